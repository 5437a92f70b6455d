/*
 * Runs one networked game session from creation or join to leaving, as host or as a joined
 * machine. The replicated session object, found through dataId_, is the shared state; players_
 * holds local behaviours that Update rebuilds from its player list. Initialise comes first, then
 * Create or Join, which only begin the work: Update pumps the peer and the link, and StateStep
 * finishes it. The host decides on admission, slots, ready flags, leader and kick votes, and the
 * others receive the results by replication. RequestStart on the host leads to StartGame there and
 * on the machines that take its start message.
 */
#include "knet/gamesession/GameSession.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "knet/lobby/LinkSession.h"
#include "knet/message/MessageFrame.h"
#include "knet/peer/Peer.h"
#include "knet/settings/NetworkSettings.h"
#include "knet/time/NetworkTime.h"
#include "knet/voice/VoiceManager.h"

namespace NETWORK {

GameSessionBase::GameSessionBase() : alive_(std::make_shared<Alive>(Alive{this})) {
  joinMessage_[0] = kKindSessionJoinRequest;
  // The second byte of a message counts what follows the kind and length bytes, hence the 2;
  // HandleMessage adds the same 2 back to get the whole size.
  joinMessage_[1] = kSessionJoinRequestBytes - 2;
}

GameSessionBase::~GameSessionBase() {
  // Cleared before anything else, so events the peer raises during the updates below no longer
  // reach a session that is being destroyed.
  alive_->session = nullptr;
  if (IsHost() && IsActive()) Leave();
  // Leaving needs updates to finish. At most 1000 run here, so a link that stays in kLeaving
  // cannot hang the destructor.
  for (int i = 0; i < 1000 && state_ == SessionState::kLeaving && peer_; ++i) Update(1);
  if (peer_) peer_->DisconnectAll();
  extensions_.clear();
  ClearPlayers();
  if (peer_) {
    peer_->RemoveMessageCallback(callbackToken_);
    Peer::Events& e = peer_->GetEvents();
    e.joinRequest = nullptr;
    e.peerAdded = nullptr;
    e.peerRemoved = nullptr;
    e.becameHost = nullptr;
  }
  StopApplicationTimer();
  if (time_) {
    time_->ResetSync();
    time_->SetAuthoritative(true);
    time_->SetUseGroupTime(false);
    time_->SetGroupTime(nullptr, -1);
  }
}

// localPlayers_ holds bare pointers into players_, so it is emptied before the behaviours are
// destroyed.
void GameSessionBase::ClearPlayers() {
  localPlayers_.clear();
  for (auto& p : players_) {
    p->DestroyVoice();
    p->Detach();
  }
  players_.clear();
}

ReplicatedObjectCollection& GameSessionBase::Objects() { return peer_->GetObjects(0); }

// Looks the object up by id on each call, so the answer follows what the collection holds now. It
// is null before Create or an accepted join, and callers must check for that.
ReplicatedSession* GameSessionBase::GetData() {
  if (!peer_ || dataId_ == kNullObjectId) return nullptr;
  return dynamic_cast<ReplicatedSession*>(Objects().FindObject(dataId_));
}

// Without a time provider the session falls back on ownTime_, the sum of the update steps, which
// restarts at 0 when a join begins to connect.
uint32_t GameSessionBase::NetworkNow() { return time_ ? time_->GetNetworkTimeMs() : ownTime_; }

// Must run before Create, Join or Update. The pointers are not deleted here and are used until the
// destructor ends, so the peer and the time provider must outlive this object.
void GameSessionBase::Initialise(Peer* peer, NetworkTimeProvider* time, SessionBroadcasterBroadcast* broadcaster,
                                 VoiceManagerBase* voice) {
  peer_ = peer;
  time_ = time;
  broadcaster_ = broadcaster;
  voice_ = voice;
  chat_ = std::make_unique<TextChat>([peer](const uint8_t* m, uint32_t) { peer->SendToAllPeers(m); },
                                     [this] { return NetworkNow(); });
  std::weak_ptr<Alive> alive = alive_;
  // The callbacks hold only a weak reference to the alive_ record. One that is called during or
  // after the destructor finds the pointer cleared or the record gone, and does nothing.
  callbackToken_ = peer_->AddMessageCallback([alive](const uint8_t* m, const SenderRecord& sender) {
    if (auto a = alive.lock(); a && a->session) a->session->HandleMessage(m, sender);
  });
  Peer::Events& e = peer_->GetEvents();
  e.joinRequest = [alive](const uint8_t* m, bool* accepted, bool probe) {
    if (auto a = alive.lock(); a && a->session) a->session->OnJoinRequest(m, accepted, probe);
  };
  e.peerAdded = [alive](int32_t connection) {
    if (auto a = alive.lock(); a && a->session) a->session->OnPeerAdded(connection);
  };
  e.peerRemoved = [alive](int32_t peerId) {
    if (auto a = alive.lock(); a && a->session) a->session->OnPeerRemoved(peerId);
  };
  e.becameHost = [alive](int32_t peerId) {
    if (auto a = alive.lock(); a && a->session) a->session->OnHostChanged(peerId);
  };
  flags_ = 0;
  state_ = SessionState::kIdle;
  disconnectCounter_ = 0;
  events_.sessionInitialised.Fire();
}

void GameSessionBase::SetHostSettings(const std::string& name, uint32_t publicSlots, uint32_t privateSlots,
                                      bool sessionOption) {
  hostName_ = name;
  hostPublicSlots_ = std::min(publicSlots, kMaxSlots);
  hostPrivateSlots_ = std::min(privateSlots, kMaxSlots);
  hostOption_ = sessionOption;
}

// Zero means no invitation in Join and in AcceptJoinRequest, so a zero draw is repeated. The value
// stays in invitations_ until OnJoinRequest accepts a join that carries it.
uint64_t GameSessionBase::IssueInvitation() {
  std::random_device device;
  uint64_t value = 0;
  while (value == 0) value = (uint64_t(device()) << 32) | device();
  invitations_.push_back(value);
  return value;
}

ReplicatedSession* GameSessionBase::CreateSessionData() { return new ReplicatedSession; }

std::unique_ptr<SessionPlayerBase> GameSessionBase::CreatePlayer() { return std::make_unique<SessionPlayerBase>(); }

// Makes the replicated player and its local behaviour, but leaves the session's player list alone.
// The caller must insert the data there before the next SyncPlayers, which drops a behaviour whose
// data is not listed.
SessionPlayerBase* GameSessionBase::AddNewPlayer() {
  ReplicatedSession* s = GetData();
  std::unique_ptr<SessionPlayerBase> behaviour = CreatePlayer();
  if (!s || !behaviour) return nullptr;
  auto* data = new ReplicatedPlayer;
  if (!Objects().AddObject(data)) {
    delete data;
    return nullptr;
  }
  data->session.Set(WeakReplicatedObjectHandle(s));
  behaviour->Attach(data, this);
  SessionPlayerBase* raw = behaviour.get();
  players_.push_back(std::move(behaviour));
  raw->CreateCompanionObjects();
  return raw;
}

// Builds the session's objects on the host, still closed for joining, and starts the link. A true
// result means only that creation has begun: StateStep calls OnCreateFinished when the link has
// answered, and sessionCreated tells the outcome.
bool GameSessionBase::Create(uint64_t localPlayerId, int32_t) {
  if (!peer_) return false;
  if (time_) {
    time_->ResetSync();
    time_->SetAuthoritative(true);
  }
  peer_->Host(localPlayerId);
  ReplicatedSession* s = CreateSessionData();
  if (!Objects().AddObject(s)) {
    delete s;
    return false;
  }
  data_ = ReplicatedObjectHandle(s);
  dataId_ = s->GetId();
  s->open.Set(false);
  s->gameInProgress.Set(false);
  s->sessionOption.Set(hostOption_);
  s->name.Set(KCORE::String(hostName_.c_str()));
  s->publicSlots.Set(hostPublicSlots_);
  s->privateSlots.Set(hostPrivateSlots_);
  s->publicSlotsUsed.Set(0);
  s->privateSlotsUsed.Set(0);
  // The password stays here; the replicated field only ever says nothing.
  s->password.Set(KCORE::String(""));
  s->readyFlags.Resize(kReadyFlagEntries);
  for (uint32_t i = 0; i < kReadyFlagEntries; ++i) s->readyFlags.Set(i, false);
  s->value18.Set(0);
  s->value19.Set(0);
  s->gameNumber.Set(int32_t(peer_->GetObjects(1).GetCollectionId()));

  auto* race = new ReplicatedRaceStatus;
  Objects().AddObject(race);
  race->beforeStart.Set(true);
  s->raceStatus.Set(ReplicatedObjectHandle(race));
  auto* relays = new ReplicatedRelays;
  Objects().AddObject(relays);
  s->relays.Set(ReplicatedObjectHandle(relays));
  auto* userData = new ReplicatedUserData;
  Objects().AddObject(userData);
  s->userData.Set(ReplicatedObjectHandle(userData));
  s->ownerObjectId.Set(dataId_);
  flags_ |= kIsHost;

  SessionPlayerBase* player = AddNewPlayer();
  if (!player) return false;
  ReplicatedPlayer* p = player->GetData();
  p->playerId.Set({int64_t(localPlayerId)});
  p->peerId.Set(peer_->GetHostId());
  p->SetOwnerPeer(peer_->GetHostId());
  s->players.Insert(s->players.Count(), ReplicatedObjectHandle(p));
  localPlayers_.push_back(player);
  AddLocalPlayer(0);
  p->joinTime.Set(NetworkNow());

  RefreshReadyFlags();
  const uint32_t locals = uint32_t(localPlayers_.size());
  const uint32_t privateUsed = std::min(hostPrivateSlots_, locals);
  // The host's own players take the private slots first.
  p->privateSlot.Set(privateUsed > 0);
  // The host's own record of the slot kind, which RemovePlayerAt prefers to the replicated
  // privateSlot, since a player object also takes its own machine's writes. With one host player
  // and two private slots, the private count is 1 and the public count 0; with public slots only,
  // they are 0 and 1.
  slotKinds_.assign(1, {int64_t(localPlayerId), privateUsed > 0});
  s->privateSlotsUsed.Set(privateUsed);
  s->publicSlotsUsed.Set(std::min(hostPublicSlots_, locals - privateUsed));
  s->hostAddress.Set({peer_->GetLocalRecord()});

  auto* kick = new ReplicatedKickVote;
  Objects().AddObject(kick);
  kick->inProgress.Set(false);
  s->kickVote.Set(ReplicatedObjectHandle(kick));
  auto* score = new ReplicatedScoreUpdateHelper;
  Objects().AddObject(score);
  s->scoreUpdater.Set(ReplicatedObjectHandle(score));

  state_ = SessionState::kCreating;
  clock_ = NetworkNow();
  link_.Create();
  return true;
}

// The session opens for joins only here, once the link has its id. state_ returns to kIdle even on
// success: a host that created its session is known by kIsActive, not by kInSession.
void GameSessionBase::OnCreateFinished(bool success) {
  ReplicatedSession* s = GetData();
  if (success && s) {
    flags_ |= kIsActive;
    s->sessionId.Set({int32_t(link_.GetSessionId())});
    s->hostAddress.Set({peer_->GetLocalRecord()});
    s->linkValue.Set(link_.GetSessionId());
    s->open.Set(true);
    if (broadcaster_) broadcaster_->Enable();
  }
  events_.sessionCreated.Fire(success);
  state_ = SessionState::kIdle;
}

// Only prepares the request and starts the link; StateStep sends joinMessage_ once the link is in
// session. An invitation wins over a password, and only an invitation asks for a private slot. The
// password itself stays out of the message, which carries a value computed from it and the session
// id.
bool GameSessionBase::Join(const SessionDescription& d, uint64_t playerId, int32_t connectParameter,
                           uint64_t invitation, const std::string& password) {
  if (!peer_) return false;
  flags_ &= uint8_t(~kIsHost);
  state_ = SessionState::kJoining;
  connectParameter_ = connectParameter;
  SessionJoinRequest r;
  r.userCount = 1;
  r.playerIds[0] = playerId;
  r.sessionId = d.sessionId;
  if (invitation != 0) {
    r.passValue = invitation;
    r.privateSlot[0] = 1;
  } else if (!password.empty()) {
    r.passValue = PasswordProofValue(d.sessionId, password);
  }
  r.Write(joinMessage_);
  std::memcpy(joinMessage_ + 2, &peer_->GetLocalRecord(), sizeof(NETID));
  hostRecord_ = d.hostRecord;
  link_.JoinFrom(d.sessionId, d.hostAddress);
  return true;
}

void GameSessionBase::Leave() {
  if (broadcaster_) broadcaster_->Disable();
  // The others hear of it at once instead of waiting for the silence.
  if (peer_ && IsActive()) peer_->Leave();
  // From here StateStep copies the link's state on each Update, so leaving finishes only if the
  // updates go on.
  state_ = SessionState::kLeaving;
  link_.Close();
  flags_ &= uint8_t(~kIsActive);
  StopApplicationTimer();
}

void GameSessionBase::OnJoinFinished(bool) { OnUpdated(); }

void GameSessionBase::SetOwners() {
  // A player object takes its own machine's writes (joined, ready request,
  // leaving, its vote) besides the host's; so does its relay report, which
  // only that machine can measure.
  ReplicatedObjectCollection& objects = Objects();
  for (uint32_t i = 0; i < objects.GetObjectCount(); ++i) {
    auto* p = dynamic_cast<ReplicatedPlayerBase*>(objects.GetObject(i));
    if (!p || p->peerId.Get() <= 0) continue;
    p->SetOwnerPeer(p->peerId.Get());
    if (ReplicatedObject* report = p->relayInformation.Resolve()) report->SetOwnerPeer(p->peerId.Get());
  }
  // A group-time entry takes the time its player's machine reports.
  for (uint32_t i = 0; i < objects.GetObjectCount(); ++i) {
    auto* entry = dynamic_cast<ReplicatedNetworkGroupTimePlayer*>(objects.GetObject(i));
    if (entry && entry->peerId.Get() > 0) entry->SetOwnerPeer(entry->peerId.Get());
  }
}

// Rebuilds players_ in the order of the replicated list, moving over the behaviours whose data is
// still listed and making new ones for new players. The rest are destroyed, so a SessionPlayerBase
// pointer must not be used after this call without looking it up again. Without a session object
// all behaviours go.
void GameSessionBase::SyncPlayers() {
  ReplicatedSession* s = GetData();
  std::vector<std::unique_ptr<SessionPlayerBase>> kept;
  if (s) {
    for (uint32_t i = 0; i < s->players.Count(); ++i) {
      auto* data = dynamic_cast<ReplicatedPlayer*>(s->GetPlayer(i));
      if (!data) continue;
      auto it = std::find_if(players_.begin(), players_.end(),
                             [data](const std::unique_ptr<SessionPlayerBase>& p) { return p && p->GetData() == data; });
      if (it != players_.end()) {
        kept.push_back(std::move(*it));
      } else if (std::unique_ptr<SessionPlayerBase> b = CreatePlayer()) {
        b->Attach(data, this);
        kept.push_back(std::move(b));
      }
    }
  }
  // Entries moved to kept are null by now, so a non-null one has left the session. Its bare
  // pointer must leave localPlayers_ before the clear below destroys it.
  for (auto& gone : players_) {
    if (!gone) continue;
    localPlayers_.erase(std::remove(localPlayers_.begin(), localPlayers_.end(), gone.get()), localPlayers_.end());
  }
  players_.clear();
  players_ = std::move(kept);
  for (auto& p : players_) p->OnPropertiesChanged();
}

// The index counts the replicated list, not players_. The two can differ when a listed entry has
// no data yet, so the match goes by data pointer.
SessionPlayerBase* GameSessionBase::GetPlayerAt(uint32_t index) {
  ReplicatedSession* s = GetData();
  ReplicatedPlayerBase* data = s ? s->GetPlayer(index) : nullptr;
  if (!data) return nullptr;
  for (auto& p : players_) {
    if (p->GetData() == data) return p.get();
  }
  return nullptr;
}

uint32_t GameSessionBase::GetPlayerCount() {
  ReplicatedSession* s = GetData();
  return s ? s->players.Count() : 0;
}

int32_t GameSessionBase::FindPlayerIndexById(uint64_t playerId) {
  ReplicatedSession* s = GetData();
  if (!s) return -1;
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    if (p && uint64_t(p->playerId.Get().value) == playerId) return int32_t(i);
  }
  return -1;
}

SessionPlayerBase* GameSessionBase::FindPlayerById(uint64_t playerId) {
  const int32_t i = FindPlayerIndexById(playerId);
  return i < 0 ? nullptr : GetPlayerAt(uint32_t(i));
}

// Gives the first match only. One connection can bring several players, so OnPeerRemoved repeats
// the search until it returns -1.
int32_t GameSessionBase::FindPlayerIndexByPeer(int32_t peerId) {
  ReplicatedSession* s = GetData();
  if (!s) return -1;
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    if (p && p->peerId.Get() == peerId) return int32_t(i);
  }
  return -1;
}

SessionPlayerBase* GameSessionBase::FindPlayerByPeer(int32_t peerId) {
  const int32_t i = FindPlayerIndexByPeer(peerId);
  return i < 0 ? nullptr : GetPlayerAt(uint32_t(i));
}

uint32_t GameSessionBase::CountConnectedPlayers() {
  uint32_t n = 0;
  for (auto& p : players_) n += p->IsLocal() || peer_->IsPeerConnected(uint32_t(p->GetPeerId()));
  return n;
}

uint32_t GameSessionBase::ReadyFlagCount() const {
  ReplicatedSession* s = const_cast<GameSessionBase*>(this)->GetData();
  return s ? s->readyFlags.Count() : 0;
}

void GameSessionBase::EnsureReadyFlags(uint32_t count) {
  // Every slot the session allows has its flag, beyond the first twelve.
  ReplicatedSession* s = GetData();
  if (!s || s->readyFlags.Count() >= count) return;
  while (s->readyFlags.Count() < count) s->readyFlags.Insert(s->readyFlags.Count(), false);
}

bool GameSessionBase::GetReadyFlag(uint32_t index) {
  ReplicatedSession* s = GetData();
  return s && index < s->readyFlags.Count() && s->readyFlags[index];
}

void GameSessionBase::SetReadyFlag(uint32_t index, bool ready) {
  ReplicatedSession* s = GetData();
  if (!s || !IsHost()) return;
  EnsureReadyFlags(index + 1);
  if (s->readyFlags[index] != ready) s->readyFlags.Set(index, ready);
}

// Turns each player's readyRequest into the flag at the same list position. Flags belong to
// positions, not to players, so this must run again when the list changes. If A, B and C have the
// flags 0, 1, 1 and A leaves, B and C move down and the flags become 1, 1, 0.
void GameSessionBase::RefreshReadyFlags() {
  ReplicatedSession* s = GetData();
  if (!s || !IsHost()) return;
  EnsureReadyFlags(s->players.Count());
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    const bool request = p && p->readyRequest.Get();
    if (s->readyFlags[i] != request) s->readyFlags.Set(i, request);
  }
  // Flags past the players describe nobody.
  for (uint32_t i = s->players.Count(); i < s->readyFlags.Count(); ++i) {
    if (s->readyFlags[i]) s->readyFlags.Set(i, false);
  }
}

// The index counts localPlayers_, so the player must be in there already. It is marked local
// before playerAdded fires, so listeners see it as local; joined comes last, and StartGame leaves
// players without it out of its lists.
void GameSessionBase::AddLocalPlayer(uint32_t index) {
  SessionPlayerBase* player = GetLocalPlayer(index);
  if (!player) return;
  player->MarkLocal();
  ReplicatedPlayer* p = player->GetData();
  if (!p) return;
  if (index == 0) p->firstLocalPlayer.Set(true);
  events_.playerAdded.Fire(player, index);
  player->CreateVoice();
  p->joined.Set(true);
}

// Undoes an admission: voice and connection first, then the list entry, then on the host the flags
// and the slot count. SyncPlayers comes last because it destroys the behaviour that player points
// to.
void GameSessionBase::RemovePlayerAt(uint32_t index) {
  ReplicatedSession* s = GetData();
  if (!s || index >= s->players.Count()) return;
  SessionPlayerBase* player = GetPlayerAt(index);
  ReplicatedPlayerBase* data = s->GetPlayer(index);
  // The replicated value serves when slotKinds_ has no entry, as on a machine that became host
  // after another had admitted the player.
  bool wasPrivate = data && data->privateSlot.Get();
  if (data) {
    const int64_t id = data->playerId.Get().value;
    const auto kind = std::find_if(slotKinds_.begin(), slotKinds_.end(), [id](const auto& k) { return k.first == id; });
    if (kind != slotKinds_.end()) {
      wasPrivate = kind->second;
      slotKinds_.erase(kind);
    }
  }
  if (player) {
    player->DestroyVoice();
    player->DropConnection();
  }
  s->players.Erase(index);
  if (IsHost()) {
    RefreshReadyFlags();
    if (wasPrivate) {
      s->privateSlotsUsed.Set(s->privateSlotsUsed.Get() > 0 ? s->privateSlotsUsed.Get() - 1 : 0);
    } else {
      s->publicSlotsUsed.Set(s->publicSlotsUsed.Get() > 0 ? s->publicSlotsUsed.Get() - 1 : 0);
    }
  }
  SyncPlayers();
}

// Keeps the present leader while it has at least the in-game status and its behaviour is not gone.
// Otherwise the first such player in list order takes over, and if there is none, this machine's
// first local player does. The handle is written only when the choice differs.
void GameSessionBase::ChooseLeader() {
  ReplicatedSession* s = GetData();
  if (!s) return;
  auto* current = dynamic_cast<ReplicatedPlayerBase*>(s->leader.Resolve());
  if (current && current->status.Get() >= SessionPlayerBase::kStatusInGame) {
    for (auto& p : players_) {
      if (p->GetData() == current && !p->IsGone()) return;
    }
  }
  ReplicatedPlayerBase* choice = nullptr;
  for (uint32_t i = 0; i < s->players.Count() && !choice; ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    if (p && p->status.Get() >= SessionPlayerBase::kStatusInGame) choice = p;
  }
  if (!choice && GetLocalPlayer(0)) choice = GetLocalPlayer(0)->GetData();
  if (choice != current) s->leader.Set(ReplicatedObjectHandle(choice));
}

// The voters are the listed players except the target. Old votes are wiped first, since a vote
// lives on the player object and would otherwise count again. Refused off the host, while another
// vote runs, or when the target is not in the session.
bool GameSessionBase::StartKickVote(uint64_t targetId) {
  ReplicatedSession* s = GetData();
  auto* kick = s ? dynamic_cast<ReplicatedKickVote*>(s->kickVote.Resolve()) : nullptr;
  if (!IsHost() || !kick || kick->inProgress.Get() || FindPlayerIndexById(targetId) < 0) return false;
  kick->voters.Clear();
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    if (!p) continue;
    p->kickVote.Set(SessionPlayerBase::kVoteNone);
    if (uint64_t(p->playerId.Get().value) != targetId) kick->voters.Insert(kick->voters.Count(), p->playerId.Get());
  }
  kick->targetId.Set({int64_t(targetId)});
  kick->result.Set(false);
  kick->inProgress.Set(true);
  kickVoteTimer_ = 0;
  return true;
}

// Called on each Update while a vote runs. The vote fails at once if the target has left;
// otherwise it ends when the voters still present have all answered, or when kKickVoteMs has
// passed. Voters who left are not waited for.
void GameSessionBase::RunKickVote() {
  ReplicatedSession* s = GetData();
  auto* kick = s ? dynamic_cast<ReplicatedKickVote*>(s->kickVote.Resolve()) : nullptr;
  if (!kick || !kick->inProgress.Get()) return;
  const uint64_t targetId = uint64_t(kick->targetId.Get().value);
  const int32_t target = FindPlayerIndexById(targetId);
  if (target < 0) {
    kick->result.Set(false);
    kick->inProgress.Set(false);
    kick->voters.Clear();
    return;
  }
  uint32_t voters = 0, answered = 0, yes = 0;
  for (uint32_t i = 0; i < kick->voters.Count(); ++i) {
    const int32_t index = FindPlayerIndexById(uint64_t(kick->voters[i].value));
    if (index < 0) continue;
    ++voters;
    const uint32_t vote = s->GetPlayer(uint32_t(index))->kickVote.Get();
    answered += vote != SessionPlayerBase::kVoteNone;
    yes += vote == SessionPlayerBase::kVoteYes;
  }
  if (answered != voters && kickVoteTimer_ < kKickVoteMs) return;
  kick->voters.Clear();
  kick->targetName.Set(s->GetPlayer(uint32_t(target))->name.Get());
  // Half the voters present, and never fewer than one vote: a vote whose
  // voters have all left kicks nobody.
  const uint32_t threshold = std::max<uint32_t>(1, (voters + 1) / 2);
  // Four voters present need (4 + 1) / 2 = 2 yes votes, so an even split passes; five need 3. A
  // voter who gave no answer still counts in voters and so raises the threshold.
  const bool pass = yes >= threshold;
  kick->result.Set(pass);
  kick->inProgress.Set(false);
  if (pass) KickPlayer(targetId);
}

void GameSessionBase::KickPlayer(uint64_t playerId) {
  const int32_t i = FindPlayerIndexById(playerId);
  ReplicatedSession* s = GetData();
  if (i >= 0 && s) s->GetPlayer(uint32_t(i))->kicked.Set(true);
}

// On an active machine that is not the host, Update counts the updates with this flag set and
// drops all connections at kDisconnectUpdates, which leaves time for the flag to reach the others.
void GameSessionBase::SetLocalPlayerFlag() {
  if (SessionPlayerBase* p = GetLocalPlayer(0)) {
    if (ReplicatedPlayer* d = p->GetData()) d->leaving.Set(true);
  }
}

// The order matters. The peer runs first so that its messages are applied, then owners and
// behaviours are brought in line with the objects, then come the link, the active session's work
// and StateStep, which thus sees the link state of this same update.
bool GameSessionBase::Update(int32_t ms) {
  if (!peer_) return true;
  const uint32_t dt = uint32_t(std::max(ms, 0));
  ownTime_ += dt;
  peer_->Update(dt);
  if (time_) time_->Update();
  // A timer this session started is not the engine's frame clock (the race
  // runs its own): its start steps run here, as they would in its frame.
  if (startedTimer_) time_->GetApplicationTimer()->StepStart();
  SetOwners();
  SyncPlayers();
  UpdateGroupTime();
  if (IsHost()) {
    clock_ = NetworkNow();
  } else {
    clock_ += dt;
    if (time_ && (time_->IsAuthoritative() || time_->HasFirstSample())) {
      const uint32_t target = time_->GetNetworkTimeMs();
      const int64_t diff = int64_t(target) - int64_t(clock_);
      const uint64_t d = uint64_t(diff < 0 ? -diff : diff);
      if (d > kSlewLimitMs) {
        clock_ = target;
      } else {
        // Small drift is worked off in proportion to the difference and to the step, so the clock
        // does not jump. A difference of 300 ms at a 20 ms step gives 1.2, cut to 1; 200 ms gives
        // 0.8, cut to 0, so a small rest stays uncorrected.
        const uint32_t step = uint32_t(float(d) * 0.0002f * float(dt));
        clock_ = diff > 0 ? clock_ + step : clock_ - step;
      }
    }
  }
  link_.Update(dt);
  if (IsActive()) {
    if (IsHost()) {
      ChooseLeader();
      ReplicatedSession* s = GetData();
      auto* kick = s ? dynamic_cast<ReplicatedKickVote*>(s->kickVote.Resolve()) : nullptr;
      if (kick && kick->inProgress.Get()) {
        kickVoteTimer_ += ms;
        RunKickVote();
      }
      RefreshReadyFlags();
    } else if (SessionPlayerBase* local = GetLocalPlayer(0)) {
      ReplicatedPlayer* d = local->GetData();
      if (d && d->leaving.Get() && ++disconnectCounter_ == kDisconnectUpdates) peer_->DisconnectAll();
    }
    // A player's update may drop a connection, which may remove players.
    std::vector<SessionPlayerBase*> snapshot;
    for (auto& p : players_) snapshot.push_back(p.get());
    for (SessionPlayerBase* p : snapshot) {
      // The pointer is only compared until it is found in players_ again, because an earlier
      // player's update may have destroyed the behaviour.
      if (std::any_of(players_.begin(), players_.end(), [p](const auto& q) { return q.get() == p; })) p->Update(ms);
    }
    for (auto& e : extensions_) e->Update(ms);
    // With no extensions this test and the one for the end both hold at once: a start completes in
    // the first active update after StartGame, and a game ends in the first one after EndGame.
    if ((flags_ & kStartPending) && AreExtensionsStarted()) {
      flags_ &= uint8_t(~kStartPending);
      OnGameStartComplete();
    }
    if ((flags_ & kGameEnding) && AreExtensionsFinished()) OnGameEnded();
    if (broadcaster_) broadcaster_->Update();
    OnUpdated();
  }
  StateStep();
  return true;
}

void GameSessionBase::StateStep() {
  switch (state_) {
    case SessionState::kJoining:
      if (link_.GetState() == SessionState::kInSession) {
        if (time_) {
          time_->ResetSync();
          time_->SetAuthoritative(false);
        }
        peer_->Join(hostRecord_, joinMessage_);
        state_ = SessionState::kConnecting;
        // Reused as the time spent connecting, which the next case compares with its limit.
        ownTime_ = 0;
        // Reset so that OnUpdated takes the new session's id as a change, joins the link to it and
        // fires sessionUpdated.
        lastSessionId_ = 0;
      } else if (link_.GetState() == SessionState::kFailed) {
        state_ = SessionState::kFailed;
        OnJoinFinished(true);
        events_.sessionJoined.Fire(false);
      }
      return;
    case SessionState::kConnecting: {
      // kLost and kNone fail the join at once, kJoined waits for the acceptance that sets
      // kIsActive, and other states just wait.
      const JoinState js = peer_->GetJoinState();
      bool failed = js == JoinState::kLost || js == JoinState::kNone;
      if (js == JoinState::kJoined) {
        if (IsActive() && peer_->IsConnectedToHost()) {
          state_ = SessionState::kInSession;
          OnJoinFinished(false);
          events_.sessionJoined.Fire(true);
          return;
        }
        // The host's answer travels with the join's last step; a host that
        // never admitted us fails the join.
        failed = ownTime_ > kSlewLimitMs;
      }
      if (failed) {
        state_ = SessionState::kFailed;
        OnJoinFinished(true);
        events_.sessionJoined.Fire(false);
      }
      return;
    }
    case SessionState::kCreating:
      if (link_.GetState() == SessionState::kInSession || link_.GetState() == SessionState::kFailed) {
        OnCreateFinished(link_.GetState() == SessionState::kInSession);
      }
      return;
    case SessionState::kLeaving:
      state_ = link_.GetState();
      return;
    case SessionState::kInSession:
      // Set by OnHostChanged when this machine takes over as host. The new address and ids are
      // published once, and the link's state is not judged in that update.
      if (flags_ & kLinkRefreshPending) {
        flags_ &= uint8_t(~kLinkRefreshPending);
        if (IsHost()) {
          if (ReplicatedSession* s = GetData()) {
            s->hostAddress.Set({peer_->GetLocalRecord()});
            s->sessionId.Set({int32_t(link_.GetSessionId())});
            s->linkValue.Set(link_.GetSessionId());
          }
          if (broadcaster_) broadcaster_->Enable();
        }
      } else if (link_.GetState() != SessionState::kInSession) {
        SetLocalPlayerFlag();
        state_ = SessionState::kFailed;
      }
      return;
    default:
      return;
  }
}

// Compares the session id and host address with the last ones seen. On a change, a machine that is
// not the host moves its link to the new address, and sessionUpdated fires. The broadcast runs
// only with a free public slot and no game in progress; free private slots do not count.
void GameSessionBase::OnUpdated() {
  ReplicatedSession* s = GetData();
  if (!s || !IsActive()) return;
  const uint32_t sessionId = uint32_t(s->sessionId.Get().value);
  const bool idChanged = sessionId != lastSessionId_;
  const bool hostChanged = !(s->hostAddress.Get().value == lastHostAddress_);
  lastSessionId_ = sessionId;
  lastHostAddress_ = s->hostAddress.Get().value;
  AdoptGroupTime();
  if (IsHost() && s->open.Get() && broadcaster_) {
    if (s->publicSlotsUsed.Get() >= s->publicSlots.Get() || s->gameInProgress.Get()) {
      broadcaster_->Disable();
    } else {
      broadcaster_->Enable();
    }
  }
  if (!IsHost() && (idChanged || hostChanged)) link_.JoinFrom(sessionId, s->hostAddress.Get().value);
  if (idChanged || hostChanged) events_.sessionUpdated.Fire();
}

// Called on each active update, and by StartGame before it starts the timer, so that the timer
// reports to this game's group and not to the last one.
void GameSessionBase::AdoptGroupTime() {
  ReplicatedSession* s = GetData();
  if (!s) return;
  const uint16_t groupId = s->groupTime.Get().GetId();
  if (groupId == lastGroupTimeId_) return;
  auto* group = dynamic_cast<NetworkGroupTime*>(s->groupTime.Resolve());
  // A group whose object has not arrived yet is looked for again: the timer
  // waits for it meanwhile instead of starting without the group.
  if (group || groupId == kNullObjectId) lastGroupTimeId_ = groupId;
  if (!time_) return;
  time_->SetUseGroupTime(groupId != kNullObjectId);
  time_->SetGroupTime(group, peer_->GetOwnId());
}

void GameSessionBase::UpdateGroupTime() {
  ReplicatedSession* s = GetData();
  auto* group = s ? dynamic_cast<NetworkGroupTime*>(s->groupTime.Resolve()) : nullptr;
  if (!group) return;
  // The host made the group and its entries, and only its writes of them
  // reach every machine: it marks the leavers and settles the start, once
  // per update for its first player's entry (further entries of its own
  // players add nothing).
  if (IsHost()) {
    bool hasLocalEntry = false;
    for (uint32_t i = 0; i < group->players.Count() && !hasLocalEntry; ++i) {
      auto* entry = group->players.At(i).ResolveAs<ReplicatedNetworkGroupTimePlayer>();
      SessionPlayerBase* player = entry ? FindPlayerByPeer(entry->peerId.Get()) : nullptr;
      hasLocalEntry = player && player->IsLocal();
    }
    if (hasLocalEntry) {
      // A player who left never reports: its entry no longer counts.
      for (uint32_t i = 0; i < group->players.Count(); ++i) {
        auto* entry = group->players.At(i).ResolveAs<ReplicatedNetworkGroupTimePlayer>();
        if (entry && !entry->excluded.Get() && FindPlayerIndexByPeer(entry->peerId.Get()) < 0) {
          entry->excluded.Set(true);
        }
      }
      group->Update();
    }
  }
  // Copied again on each update, since the start time can still be 0 when StartGame takes its
  // first copy.
  if (IsGameStarted()) matchStart_.groupStartTimeMs = group->GetStartTime();
}

// Starts the timer only from kLocal, so one that is already running is left alone. startedTimer_
// records that this session started it, and StopApplicationTimer acts only in that case.
void GameSessionBase::StartApplicationTimer() {
  NetworkApplicationTimer* timer = time_ ? time_->GetApplicationTimer() : nullptr;
  if (!timer || timer->GetState() != NetworkApplicationTimer::kLocal) return;
  timer->Start();
  startedTimer_ = true;
}

void GameSessionBase::StopApplicationTimer() {
  if (!startedTimer_) return;
  startedTimer_ = false;
  time_->GetApplicationTimer()->Stop();
}

// A machine that is not active yet only marks its player as leaving. If another peer took over,
// nothing is done here, as OnUpdated follows the new address once it is replicated. If this
// machine did, it takes the host flag at once and leaves publishing its address to StateStep.
void GameSessionBase::OnHostChanged(int32_t newHostPeerId) {
  if (!IsActive()) {
    SetLocalPlayerFlag();
    return;
  }
  if (newHostPeerId != peer_->GetOwnId()) return;
  flags_ |= kIsHost | kLinkRefreshPending;
  ReplicatedSession* s = GetData();
  SessionPlayerBase* local = GetLocalPlayer(0);
  if (s && local && local->GetData()) s->name.Set(local->GetData()->name.Get());
  link_.Refresh(uint32_t(newHostPeerId), true);
  clock_ = NetworkNow();
}

void GameSessionBase::RaisePeerEvent(int32_t value) { events_.peerEvent.Fire(value, IsHost()); }

void GameSessionBase::OnPlayerJoined(SessionPlayerBase* player) { events_.playerJoined.Fire(player); }

void GameSessionBase::OnPlayerLeft(SessionPlayerBase* player) { events_.playerLeft.Fire(player); }

bool GameSessionBase::AreExtensionsStarted() const {
  if (!(flags_ & kStartPending)) return true;
  return std::all_of(extensions_.begin(), extensions_.end(), [](const auto& e) { return e->IsStarted(); });
}

bool GameSessionBase::AreExtensionsFinished() const {
  return std::all_of(extensions_.begin(), extensions_.end(), [](const auto& e) { return e->IsFinished(); });
}

void GameSessionBase::PublishSessionInfo() {
  ReplicatedSession* s = GetData();
  auto* score = s ? dynamic_cast<ReplicatedScoreUpdateHelper*>(s->scoreUpdater.Resolve()) : nullptr;
  if (!score) return;
  score->linkValue.Set(s->linkValue.Get());
  score->sessionId.Set(s->sessionId.Get());
  score->hostAddress.Set(s->hostAddress.Get());
}

// Host only, and without effect while a game is started. Each call makes a new time group with an
// entry for each listed player, ready or not, so reports from an earlier game do not count in this
// one.
void GameSessionBase::RequestStart() {
  ReplicatedSession* s = GetData();
  if (!IsHost() || !s || IsGameStarted()) return;
  s->value9.Set(false);
  s->randomSeed.Set(KCORE::GetTimerTicks());
  s->gameNumber.Set(s->gameNumber.Get() + 1);
  auto* group = new NetworkGroupTime;
  Objects().AddObject(group);
  group->session.Set(WeakReplicatedObjectHandle(s));
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    if (!p) continue;
    if (auto* ingame = dynamic_cast<IngamePlayerData*>(p->ingameData.Resolve())) ingame->flag.Set(false);
    auto* entry = new ReplicatedNetworkGroupTimePlayer;
    Objects().AddObject(entry);
    entry->peerId.Set(p->peerId.Get());
    entry->excluded.Set(false);
    group->ResetPlayer(entry);
    group->players.Insert(group->players.Count(), ReplicatedObjectHandle(entry));
  }
  // The start stays 0 until every player's timer has reported its time.
  s->groupTime.Set(ReplicatedObjectHandle(group));
  if (auto* race = dynamic_cast<ReplicatedRaceStatus*>(s->raceStatus.Resolve())) race->beforeStart.Set(false);
  if (SessionPlayerBase* local = GetLocalPlayer(0)) s->leader.Set(ReplicatedObjectHandle(local->GetData()));
  PublishSessionInfo();
  events_.startRequested.Fire();
  // The seed, the group time and the ready flags go before the start
  // message in this machine's command, so every peer starts from them.
  RefreshReadyFlags();
  Objects().SendChanges();
  SessionStart start;
  KCORE::GetLocalDateTime(&start.time);
  uint8_t m[kSessionStartBytes] = {};
  start.Write(m);
  peer_->QueueCommandMessage(m);
  // The host starts itself directly, because HandleMessage acts on a start message only on a
  // machine that is not the host.
  StartGame(start.time, start.value);
}

// Runs on the host from RequestStart and elsewhere from OnStartMessage. Seed, game number and
// group are read from the replicated session, so their changes must arrive before the start
// message. The shared seed gives the machines the same random sequence as long as they draw in the
// same order.
void GameSessionBase::StartGame(const KCORE::LocalDateTime& time, uint16_t value) {
  ReplicatedSession* s = GetData();
  if (!s) return;
  flags_ &= uint8_t(~kGameEnding);
  flags_ |= kGameStarted | kStartPending;
  if (IsHost()) s->gameInProgress.Set(true);
  random_.Seed(s->randomSeed.Get());
  if (SessionPlayerBase* local = GetLocalPlayer(0)) {
    if (ReplicatedPlayer* d = local->GetData()) d->status.Set(SessionPlayerBase::kStatusInGame);
  }
  // RequestStart raises gameNumber by 1 for each game, so the per-game collection opens under a
  // new id each time, 6 after 5, and under the same one on the other machines.
  peer_->GetObjects(1).Open(uint32_t(s->gameNumber.Get()));
  for (auto& e : extensions_) {
    e->startTime = time;
    e->OnStart(value);
    e->OnStarted(s->sessionOption.Get(), *this);
  }
  matchStart_ = SessionMatchStart();
  matchStart_.seed = s->randomSeed.Get();
  matchStart_.gameNumber = s->gameNumber.Get();
  matchStart_.startRecord = time;
  if (auto* group = dynamic_cast<NetworkGroupTime*>(s->groupTime.Resolve())) {
    matchStart_.groupStartTimeMs = group->GetStartTime();
  }
  // Every machine's timer reports when it started to the game's group.
  AdoptGroupTime();
  StartApplicationTimer();
  std::vector<SessionPlayerBase*> starting;
  for (uint32_t i = 0; i < s->players.Count(); ++i) {
    ReplicatedPlayerBase* p = s->GetPlayer(i);
    // A player who has not joined or is not ready is left out of the lists. starting can be
    // shorter than playerIds, because a player without a local behaviour is listed by id only.
    if (!p || !p->joined.Get() || !GetReadyFlag(i)) continue;
    matchStart_.playerIds.push_back(uint64_t(p->playerId.Get().value));
    matchStart_.peerIds.push_back(p->peerId.Get());
    if (SessionPlayerBase* b = GetPlayerAt(i)) starting.push_back(b);
  }
  events_.gameStarted.Fire(starting);
}

// Only begins the end: OnGameEnded follows from Update once the extensions have finished.
// kGameStarted stays set until then, so RequestStart cannot begin another game in between.
void GameSessionBase::EndGame() {
  flags_ |= kGameEnding;
  for (SessionPlayerBase* local : localPlayers_) {
    if (ReplicatedPlayer* d = local->GetData()) d->status.Set(SessionPlayerBase::kStatusEnding);
  }
  for (auto& e : extensions_) e->OnEnd();
  if (peer_) peer_->GetObjects(1).Close();
}

// Clearing gameInProgress on the host makes AcceptJoinRequest admit players again and lets
// OnUpdated turn the broadcast back on.
void GameSessionBase::OnGameEnded() {
  StopApplicationTimer();
  flags_ &= uint8_t(~(kGameStarted | kGameEnding));
  if (ReplicatedSession* s = GetData(); s && IsHost()) s->gameInProgress.Set(false);
  events_.gameEnded.Fire();
}

// m[0] is the kind and m[1] the number of bytes after these two. Kinds without a case here go to
// the chat.
void GameSessionBase::HandleMessage(const uint8_t* m, const SenderRecord& sender) {
  switch (m[0]) {
    case kKindSessionJoinAccepted:
      // Only the host admits.
      if (!IsHost() && sender.peerId == peer_->GetHostId() && state_ == SessionState::kConnecting) {
        SessionJoinAccepted accepted;
        if (!accepted.Read(m)) return;
        // From here GetData looks for the session object, which the host sends ahead of this
        // answer. If it is not there, or none of the listed players is ours, the machine stays
        // inactive and StateStep fails the join after its wait.
        dataId_ = accepted.sessionObjectId;
        SetOwners();
        SyncPlayers();
        ReplicatedSession* s = GetData();
        if (!s) return;
        SessionJoinRequest request;
        request.Read(joinMessage_);
        for (uint32_t i = 0; i < accepted.userCount && i < request.userCount; ++i) {
          // Only the users this machine asked for become its own.
          ReplicatedPlayerBase* data = s->GetPlayer(accepted.playerIndex[i]);
          SessionPlayerBase* player = data ? GetPlayerAt(accepted.playerIndex[i]) : nullptr;
          if (!player || uint64_t(data->playerId.Get().value) != request.playerIds[i] || player->IsLocal()) continue;
          localPlayers_.push_back(player);
          AddLocalPlayer(uint32_t(localPlayers_.size() - 1));
        }
        if (localPlayers_.empty()) return;
        if (SessionPlayerBase* local = GetLocalPlayer(0)) {
          // The session clock begins at the host's time of admission, and Update then moves it
          // toward network time.
          if (ReplicatedPlayer* d = local->GetData()) clock_ = d->joinTime.Get();
        }
        flags_ |= kIsActive;
      }
      return;
    case kKindSessionStart:
      if (sender.peerId == peer_->GetHostId() && !IsHost()) OnStartMessage(m, sender);
      return;
    case kKindVoiceState:
      HandleVoiceState(m);
      return;
    case kMessageCreate:
    case kMessageCreateSnapshot:
    case kMessageUpdateAll:
    case kMessageUpdateChanged:
      // A player made or changed just now takes its machine's writes from
      // the next message on, which may be in this same pass.
      SetOwners();
      return;
    default:
      if (chat_) chat_->OnMessage(m, uint32_t(m[1]) + 2);
      return;
  }
}

// Only the host relays, and only when byte 10 has the bit 0x04. With 0x08 as well, so 0x0C, the
// message goes to all peers; with 0x04 alone, bytes 11 to 14 give one recipient. Relayed or not,
// it is also handled on this machine.
void GameSessionBase::HandleVoiceState(const uint8_t* m) {
  if (!voice_ || m[1] < kVoiceStateMinLength) return;
  if (IsHost() && (m[10] & 0x04)) {
    if (m[10] & 0x08) {
      peer_->SendToAllPeers(m);
    } else {
      const int32_t recipient = int32_t(ReadU32LE(m + 11));
      // Relayed only to a peer of the session.
      if (recipient != peer_->GetOwnId() && peer_->GetPeerList().FindPeerIndex(uint32_t(recipient)) >= 0) {
        peer_->SendToConnection(recipient, m, true);
      }
    }
  }
  voice_->HandleVoiceStatus(m, uint32_t(m[1]) + 2);
}

void GameSessionBase::OnStartMessage(const uint8_t* m, const SenderRecord&) {
  SessionStart start;
  if (!start.Read(m)) return;
  ReplicatedSession* s = GetData();
  // A machine whose player is not ready still starts with the others (as
  // one who watches): it must not be left behind in the lobby while the
  // rest of the session races.
  if (s && s->open.Get() && GetLocalPlayer(0)) StartGame(start.time, start.value);
}

// A probe only asks for the answer: it leaves the pending join, the invitations and the refusal
// count untouched. A real request stores its ids and slot kinds for OnPeerAdded, and a refused one
// clears pendingCount_ so that no earlier request is admitted in its place.
void GameSessionBase::OnJoinRequest(const uint8_t* message, bool* accepted, bool probe) {
  uint8_t flags[kMaxJoiningUsers] = {};
  if (probe) {
    *accepted = AcceptJoinRequest(message, flags);
    return;
  }
  *accepted = AcceptJoinRequest(message, pendingPrivate_);
  if (!*accepted) {
    ++refusedJoins_;
    pendingCount_ = 0;
    return;
  }
  SessionJoinRequest r;
  r.Read(message);
  pendingCount_ = r.userCount;
  for (uint32_t i = 0; i < kMaxJoiningUsers; ++i) pendingIds_[i] = r.playerIds[i];
  // An invitation opens one join.
  invitations_.erase(std::remove(invitations_.begin(), invitations_.end(), r.passValue), invitations_.end());
}

// Decides on a join without changing the session. privateFlags is the only other output and may be
// partly filled on a refusal. The users of a request are taken together: if one fails, none gets
// in.
bool GameSessionBase::AcceptJoinRequest(const uint8_t* message, uint8_t* privateFlags) {
  SessionJoinRequest r;
  ReplicatedSession* s = GetData();
  if (!r.Read(message) || !IsHost() || !s || !s->open.Get() || s->gameInProgress.Get()) return false;
  const uint32_t sessionId = uint32_t(s->sessionId.Get().value);
  if (r.sessionId != sessionId) return false;
  const bool invited =
      r.passValue != 0 && std::find(invitations_.begin(), invitations_.end(), r.passValue) != invitations_.end();
  if (!password_.empty() && !invited && r.passValue != PasswordProofValue(sessionId, password_)) return false;
  const NetworkSettings& settings = GetNetworkSettings();
  const bool windowOpen =
      settings.broadcast && s->players.Count() < settings.playerLimit && clock_ < kLateJoinWindowMs;
  if (windowOpen && !invited) return false;
  // The min keeps the unsigned subtraction from wrapping: with 8 slots and 9 used it gives 8 - 8 =
  // 0, not a huge number.
  const uint32_t publicFree = s->publicSlots.Get() - std::min(s->publicSlots.Get(), s->publicSlotsUsed.Get());
  const uint32_t privateFree = s->privateSlots.Get() - std::min(s->privateSlots.Get(), s->privateSlotsUsed.Get());
  if (r.userCount > publicFree + privateFree) return false;
  uint32_t publicNeeded = 0, privateTaken = 0;
  for (uint32_t u = 0; u < r.userCount; ++u) {
    privateFlags[u] = 0;
    // A player of the session is never taken over by another connection.
    if (FindPlayerIndexById(r.playerIds[u]) >= 0) return false;
    for (uint32_t v = 0; v < u; ++v) {
      if (r.playerIds[v] == r.playerIds[u]) return false;
    }
    // Only the host's own invitation opens a private slot.
    if (r.privateSlot[u] && invited && privateFree > privateTaken) {
      privateFlags[u] = 1;
      ++privateTaken;
    } else {
      ++publicNeeded;
    }
  }
  // The earlier test of the sum is not enough. One user without an invitation, with 0 public and 1
  // private slots free, passes it as 1 against 1, but needs a public slot and is refused here.
  return publicNeeded <= publicFree && privateTaken <= privateFree;
}

// Admits the users stored by OnJoinRequest once their connection stands, then sends the joining
// machine the session object's id and its players' list positions. pendingCount_ is cleared at
// once, so one accepted request serves one connection.
void GameSessionBase::OnPeerAdded(int32_t connection) {
  ReplicatedSession* s = GetData();
  if (!IsHost() || !s || pendingCount_ == 0) return;
  const uint32_t n = pendingCount_;
  pendingCount_ = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Never admitted: its connection goes rather than hang without an answer.
    if (FindPlayerIndexById(pendingIds_[i]) >= 0) {
      peer_->DisconnectPeer(uint32_t(connection), false);
      return;
    }
    listedPlayerIds_.erase(std::remove(listedPlayerIds_.begin(), listedPlayerIds_.end(), pendingIds_[i]),
                           listedPlayerIds_.end());
  }
  SessionJoinAccepted accepted;
  accepted.userCount = n;
  accepted.sessionObjectId = dataId_;
  for (uint32_t i = 0; i < n; ++i) {
    SessionPlayerBase* player = AddNewPlayer();
    ReplicatedPlayer* p = player ? player->GetData() : nullptr;
    if (!p) {
      peer_->DisconnectPeer(uint32_t(connection), false);
      return;
    }
    p->playerId.Set({int64_t(pendingIds_[i])});
    p->name.Set(KCORE::String(""));
    p->peerId.Set(connection);
    p->SetOwnerPeer(connection);
    p->privateSlot.Set(pendingPrivate_[i] != 0);
    slotKinds_.emplace_back(int64_t(pendingIds_[i]), pendingPrivate_[i] != 0);
    p->joinTime.Set(NetworkNow());
    if (pendingPrivate_[i]) {
      s->privateSlotsUsed.Set(s->privateSlotsUsed.Get() + 1);
    } else {
      s->publicSlotsUsed.Set(s->publicSlotsUsed.Get() + 1);
    }
    // The player enters the list before its ready flag is set and its index is taken, since both
    // use the last position, Count() - 1.
    s->players.Insert(s->players.Count(), ReplicatedObjectHandle(p));
    SetReadyFlag(s->players.Count() - 1, false);
    player->OnAdmitted();
    RefreshReadyFlags();
    accepted.playerIndex[i] = uint16_t(s->players.Count() - 1);
  }
  // Sent before the answer is queued, because the joining machine looks up the session object and
  // its players as soon as it handles the answer.
  if (!Objects().IsClosed()) Objects().SendChanges();
  uint8_t m[kSessionJoinAcceptedBytes] = {};
  accepted.Write(m);
  peer_->QueueCommandMessage(m, connection);
}

// Only the host edits the list; the others follow by replication and SyncPlayers. The search
// starts afresh after each removal, because the later positions shift down.
void GameSessionBase::OnPeerRemoved(int32_t peerId) {
  if (!IsHost()) return;
  for (int32_t i = FindPlayerIndexByPeer(peerId); i >= 0; i = FindPlayerIndexByPeer(peerId)) {
    RemovePlayerAt(uint32_t(i));
  }
}

}  // namespace NETWORK
