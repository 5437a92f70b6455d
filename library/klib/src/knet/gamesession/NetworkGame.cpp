/*
 * Owns the network side of one game and runs it from set-up to shutdown. SetUpFromRecord() builds
 * the buffer, peer, relay and session, then the lockstep link if a protocol was given. Update()
 * steps them and must go on being called after Leave(), because leaving only starts there and
 * Update() finishes it once the session is out of its leaving state. TearDown() does that waiting
 * itself. Objects hold plain pointers to those built earlier, so they are released in the opposite
 * direction.
 */
#include "knet/gamesession/NetworkGame.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LockStepProtocol.h"
#include "knet/lobby/LinkSession.h"
#include "knet/lockstep/LockStepNetTransport.h"
#include "knet/peer/Peer.h"
#include "knet/time/NetworkTime.h"
#include "knet/transport/PacketBuffer.h"

namespace NETWORK {

NetworkGame::NetworkGame(NetworkCommunicatorBase* communicator, NetworkTimeProvider* time,
                         KENGINE::LockStepProtocol* protocol)
    : communicator_(communicator), time_(time), protocol_(protocol) {}

// TearDown() does nothing without a session, so the second call covers a set-up that stopped after
// making the buffer and peer. After a full shutdown it returns at once.
NetworkGame::~NetworkGame() {
  TearDown();
  DestroyNetworkObjects();
}

bool NetworkGame::CreateBufferAndPeer(HierarchicalPacketBuffer* parent, uint32_t identity, ClockSource clock,
                                      void* clockContext) {
  // An existing buffer refuses a second set-up until DestroyNetworkObjects() has run.
  if (buffer_) return false;
  buffer_ = std::make_unique<NetworkBuffer>(identity ? identity : MachineIdentity(), clock, clockContext);
  parent_ = parent;
  if (parent_) {
    // The parent is locked before the child, and both locks are held while they are linked. Keep
    // this order wherever both are taken, or two threads could block each other.
    parent_->Lock();
    buffer_->Lock();
    parent_->AddChild(buffer_.get());
    buffer_->Unlock();
    parent_->Unlock();
  }
  // The peer and the relay both refer to the buffer, so it must outlive them.
  peer_ = std::make_unique<Peer>(buffer_.get(), communicator_);
  relay_ = std::make_unique<RelayManager>(*buffer_);
  if (time_) {
    buffer_->SetTimeProvider(time_);
    buffer_->SetClockEchoHook(&NetworkGame::OnClockEcho, this);
  }
  return true;
}

// The host id comes from the copy Update() stores, not from the peer. Negative sender ids are
// dropped first, so they can't match a negative host id.
void NetworkGame::OnClockEcho(void* context, const uint8_t* echo, const SenderRecord& sender) {
  auto* game = static_cast<NetworkGame*>(context);
  // The host's clock is the network's: only its echoes set this machine's.
  if (!game->time_ || !game->buffer_ || sender.peerId < 0 || sender.peerId != game->hostPeerId_.load()) return;
  // The second byte holds the length without the two leading bytes: a value of 10 means 12 bytes
  // in all.
  game->time_->OnHostClockEcho(echo, uint32_t(echo[1]) + 2, game->buffer_->Now());
}

// Without a protocol the lockstep part is skipped, yet the started event still fires and the
// result is true.
bool NetworkGame::CreateLockStepLink() {
  if (!buffer_ || !session_) return false;
  if (protocol_) {
    protocol_->Reset();
    transport_ = std::make_unique<LockStepNetTransport>(buffer_.get());
    // The peer reads the buffer; the lockstep kinds reach the transport
    // through its callback.
    transport_->SetPollsEndpoint(false);
    transport_->SetWaker(communicator_);
    lockstep_ = std::make_unique<KENGINE::LockStepPeerCommunicator>(protocol_, transport_.get());
    LockStepNetTransport* transport = transport_.get();
    // The callback holds a bare transport pointer, so it has to be removed before the transport is
    // destroyed, as Update() does.
    lockstepCallback_ = peer_->AddMessageCallback([transport](const uint8_t* m, const SenderRecord& sender) {
      if (LockStepNetTransport::IsLockStepKind(m[0]) && sender.peerId >= 0) {
        transport->TakeMessage(sender.peerId, m, size_t(m[1]) + 2);
      }
    });
    session_->GetEvents().gameStarted.Add([this](const std::vector<SessionPlayerBase*>&) { StartLockStepMatch(); });
  }
  started.Fire(session_.get());
  return true;
}

// Repeated ids keep their first position. With match ids 1, 2, 2, 3 and own id 3, the list is 1,
// 2, 3 and the local index is 2.
void NetworkGame::StartLockStepMatch() {
  if (!lockstep_ || !session_) return;
  // Every machine lists the match's machines in the same order: the
  // session's players, one entry per machine.
  LockStepNetPeers peers;
  const SessionMatchStart& match = session_->GetMatchStart();
  for (int32_t id : match.peerIds) {
    if (std::find(peers.peerIds.begin(), peers.peerIds.end(), id) == peers.peerIds.end()) peers.peerIds.push_back(id);
  }
  const auto own = std::find(peers.peerIds.begin(), peers.peerIds.end(), peer_->GetOwnId());
  if (own == peers.peerIds.end()) return;  // watching only
  peers.local = int(own - peers.peerIds.begin());
  // The transport gets the peer list before the lockstep starts on top of it, and both get the
  // same parity value.
  transport_->StartMatch(peers, kLockStepParity);
  lockstep_->StartMatch(int(peers.peerIds.size()), peers.local, kLockStepParity);
}

bool NetworkGame::SetUpFromRecord(HierarchicalPacketBuffer* parent, const SetUpRecord& record, uint32_t identity,
                                  ClockSource clock, void* clockContext) {
  if (!record.createSession || !CreateBufferAndPeer(parent, identity, clock, clockContext)) return false;
  // Made before the session, which receives its pointer in Initialise().
  if (record.discoveryBuffer) broadcaster_ = std::make_unique<SessionBroadcasterBroadcast>(record.discoveryBuffer);
  session_ = record.createSession();
  // Failing here leaves the buffer and peer in place; the destructor releases them.
  if (!session_) return false;
  session_->Initialise(peer_.get(), time_, broadcaster_.get(), record.voiceManager);
  if (broadcaster_) {
    // A session that offers no summary is simply not attached.
    if (auto* summary = dynamic_cast<SummarySource*>(session_.get())) broadcaster_->Attach(summary);
  }
  if (record.initSession) record.initSession(*session_);
  return CreateLockStepLink();
}

void NetworkGame::Update(uint32_t stepMs) {
  if (!session_) return;
  nowMs_ += stepMs;
  session_->Update(int32_t(stepMs));
  // Refreshes the copy that OnClockEcho() compares senders with.
  if (peer_) hostPeerId_.store(peer_->GetHostId());
  UpdateRelays(stepMs);
  if (lockstep_) {
    lockstep_->Update(stepMs);
    transport_->Service(nowMs_);
  }
  if (time_) time_->Update();
  // Leaving is over once the state has moved on. Listeners still get a live session; then the
  // callback goes before the transport, the lockstep before the transport it points to, and the
  // session before the peer it was given.
  if (left_ && session_->GetState() != SessionState::kLeaving) {
    ended.Fire(session_.get());
    if (peer_ && lockstepCallback_) peer_->RemoveMessageCallback(lockstepCallback_);
    lockstep_.reset();
    transport_.reset();
    session_.reset();
    DestroyNetworkObjects();
    left_ = false;
  }
}

// Rebuilds the list that GetPlayer() and GetLocalRelayInformation() answer from, so their results
// are as fresh as the last update. Players with ids 3, 1, 3 give two entries, 1 and 3.
void NetworkGame::UpdateRelays(uint32_t stepMs) {
  if (!relay_ || !peer_) return;
  relayPlayers_.clear();
  // A host's session stays idle once created: its active flag tells.
  const SessionState state = session_ ? session_->GetState() : SessionState::kIdle;
  if (session_ && session_->IsActive() && state != SessionState::kLeaving && state != SessionState::kFailed) {
    for (uint32_t i = 0; i < session_->GetPlayerCount(); ++i) {
      SessionPlayerBase* player = session_->GetPlayerAt(i);
      ReplicatedPlayer* data = player ? player->GetData() : nullptr;
      const int32_t id = player ? player->GetPeerId() : -1;
      // Ids of 0 and below are left out, so the -1 that GetLocalPlayerId() gives without a peer
      // never matches an entry.
      if (!data || id <= 0) continue;
      // A machine's further players share its connection and its report.
      const bool known = std::any_of(relayPlayers_.begin(), relayPlayers_.end(),
                                     [id](const RelaySessionPlayer& p) { return p.id == id; });
      if (known) continue;
      RelaySessionPlayer entry;
      entry.id = id;
      entry.local = player->IsLocal() || id == peer_->GetOwnId();
      entry.info = dynamic_cast<ReplicatedRelayInformation*>(data->relayInformation.Resolve());
      relayPlayers_.push_back(entry);
    }
    // Sorting by id makes an entry's index independent of the order of players in the session.
    std::sort(relayPlayers_.begin(), relayPlayers_.end(),
              [](const RelaySessionPlayer& a, const RelaySessionPlayer& b) { return a.id < b.id; });
  }
  // The relay is stepped even with no players, but then gets null in place of this object.
  relay_->Update(stepMs, relayPlayers_.empty() ? nullptr : this);
}

// An index past the end yields a default entry, so callers need no bounds check.
RelaySessionPlayer NetworkGame::GetPlayer(uint32_t index) const {
  return index < relayPlayers_.size() ? relayPlayers_[index] : RelaySessionPlayer{};
}

int32_t NetworkGame::GetLocalPlayerId() const { return peer_ ? peer_->GetOwnId() : -1; }

// Null means either that this machine is not listed or that its entry has no relay information.
ReplicatedRelayInformation* NetworkGame::GetLocalRelayInformation() const {
  const int32_t own = GetLocalPlayerId();
  for (const RelaySessionPlayer& p : relayPlayers_) {
    if (p.id == own) return p.info;
  }
  return nullptr;
}

ReplicatedRelays* NetworkGame::GetRelays() const {
  ReplicatedSession* data = session_ ? session_->GetData() : nullptr;
  return data ? dynamic_cast<ReplicatedRelays*>(data->relays.Resolve()) : nullptr;
}

bool NetworkGame::IsHost() const { return session_ && session_->IsHost(); }

bool NetworkGame::NetworkHasPeer(int32_t id) const { return buffer_ && buffer_->FindPeer(id) != nullptr; }

// Only starts the process; the flag makes repeated calls harmless until Update() clears it.
void NetworkGame::Leave() {
  if (session_ && !left_) {
    session_->Leave();
    left_ = true;
  }
}

// Blocks the calling thread, stepping one millisecond at a time until Update() drops the session.
// The ended and destroyed events therefore fire inside this call.
void NetworkGame::TearDown() {
  Leave();
  while (session_) {
    Update(1);
    if (session_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Having neither buffer nor peer means there is nothing to do, so the destroyed event is not fired
// twice for one set-up.
void NetworkGame::DestroyNetworkObjects() {
  if (!buffer_ && !peer_) return;
  relayPlayers_.clear();
  relay_.reset();
  peer_.reset();
  broadcaster_.reset();
  if (parent_ && buffer_) {
    parent_->Lock();
    // The parent must forget the child before the buffer is freed, or it would keep a dangling
    // pointer.
    parent_->RemoveChild(buffer_.get());
    parent_->Unlock();
  }
  buffer_.reset();
  parent_ = nullptr;
  destroyed.Fire();
}

}  // namespace NETWORK
