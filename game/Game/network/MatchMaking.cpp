/*
 * Drives online play on the local network: opening the sockets, searching for lobbies, creating or
 * joining one, and leaving again. Public calls mostly store their arguments and send an event;
 * entering a state runs the matching action in OnEntry, which may send the next event itself.
 * Results of searches and sessions are first parked in searchResult_ and sessionResult_, and Step
 * turns them into events once per frame, outside the callbacks that brought them. The sockets, the
 * network thread and the game live together in Online, made by OpenOnline and taken down in a
 * fixed order by CloseOnline.
 */
#include "network/MatchMaking.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "kcore/property/Property.h"
#include "kengine/engine/FrameRecord.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/peer/Peer.h"
#include "knet/session/LocalAddresses.h"
#include "knet/settings/NetworkSettings.h"
#include "knet/time/NetworkTime.h"
#include "knet/transport/NetAddress.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/transport/UdpEndpoint.h"
#include "knet/voice/VoiceCapture.h"
#include "knet/voice/VoiceManager.h"
#include "knet/voice/VoiceTrailer.h"

using MATCHMAKING::Event;
using MATCHMAKING::State;

namespace {

// The record this machine publishes while online: its identity word, its
// addresses and the game socket's port. The provider is a plain function,
// so the record lives here.
NETWORK::NETID g_matchMakingRecord{};
NETWORK::NETID MatchMakingPublishedRecord() { return g_matchMakingRecord; }

}  // namespace

// Everything that exists only while online. The communicator and the game hold plain pointers to
// the sockets and buffers here, so those must outlive their use; CloseOnline sees to the order.
// The two flags record which sockets were really added and so have to be removed.
struct NetworkMatchMaking::Online {
  std::unique_ptr<NETWORK::NetworkCommunicator> communicator;
  NETWORK::HierarchicalPacketBuffer packets;
  NETWORK::UdpEndpoint gameSocket;
  NETWORK::AddressedPacketBuffer discoveryBuffer;
  NETWORK::UdpEndpoint discoverySocket;
  bool discoveryAdded = false;
  bool gameAdded = false;
  std::unique_ptr<NETWORK::NetworkGame> game;
  uint32_t identity = 0;
};

NetworkMatchMaking::NetworkMatchMaking(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {}

NetworkMatchMaking::~NetworkMatchMaking() {
  // The starter lets go of the session first. Dropping the token then silences the session's
  // result callbacks before the teardown, and the search goes before the discovery buffer it was
  // given is destroyed.
  starter_.SetGameSession(nullptr);
  sessionToken_.reset();
  search_.reset();
  CloseOnline();
}

void NetworkMatchMaking::Init() {
  KENGINE::ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  KCORE::Property<uint32_t> timer;
  // Binds only to a setting that already exists; otherwise timer_ keeps its default handle.
  if (timer.BindExisting(GetFullPath() + KCORE::PropertyPath("Timer"))) timer_ = timer.Get();
  MakeVoiceManager();
}

void NetworkMatchMaking::MakeVoiceManager() {
  if (voice_) return;
  voice_ = std::make_unique<NETWORK::VoiceManagerSpeex>();
  // Without its codec it could neither send nor size a packet.
  if (!voice_->IsCodecReady()) {
    // Voice is optional: the null pointer left behind is what StepVoice and SetUpSession test for,
    // and the game runs without it.
    std::fprintf(stderr, "matchmaking: the voice codec could not be set up; no voice chat\n");
    voice_.reset();
  }
}

void NetworkMatchMaking::SetVoiceSource(std::unique_ptr<NETWORK::VoiceCaptureSource> source) {
  voiceSource_ = std::move(source);
  // Time saved up for the old source must not be read from the new one as a burst.
  voiceMs_ = 0;
}

NETWORK::NetworkGame* NetworkMatchMaking::GetNetworkGame() const {
  // An external game takes precedence over the one opened here, for every method that asks through
  // this getter.
  if (externalGame_) return externalGame_;
  return online_ ? online_->game.get() : nullptr;
}

NETWORK::NetworkBuffer* NetworkMatchMaking::GetDeltaPeer() {
  NETWORK::NetworkGame* game = GetNetworkGame();
  // deltaPeer_ counts only while there is no game; a game's own answer is returned even when it is
  // null.
  return game ? game->GetDeltaPeer() : deltaPeer_;
}

NETWORK::GameSessionBase* NetworkMatchMaking::GetGameSession() const {
  NETWORK::NetworkGame* game = GetNetworkGame();
  return game ? game->GetSession() : nullptr;
}

const LOBBY::LobbySessionList* NetworkMatchMaking::GetSearchResults() const {
  return search_ ? search_->GetSessionList() : nullptr;
}

bool NetworkMatchMaking::IsInSession() const {
  if (inSessionForTests_) return true;
  NETWORK::GameSessionBase* session = GetGameSession();
  return session && session->IsActive();
}

void NetworkMatchMaking::MarkLocalPlayerLeaving() {
  // Remembers whether there was a session at the time of the call. The replicated flag below is
  // set separately, as the local player or its data may not exist.
  leaving_ = IsInSession();
  NETWORK::GameSessionBase* session = GetGameSession();
  NETWORK::SessionPlayerBase* local = session ? session->GetLocalPlayer(0) : nullptr;
  if (NETWORK::ReplicatedPlayer* data = local ? local->GetData() : nullptr) data->leaving.Set(true);
}

uint16_t NetworkMatchMaking::GetGamePort() const {
  return online_ && online_->gameSocket.IsOpen() ? NETWORK::GetPort(online_->gameSocket.GetLocalAddress()) : 0;
}

uint16_t NetworkMatchMaking::GetDiscoveryPort() const {
  return online_ && online_->discoverySocket.IsOpen() ? NETWORK::GetPort(online_->discoverySocket.GetLocalAddress())
                                                      : 0;
}

// ---------------------------------------------------------------------------
// Operations

void NetworkMatchMaking::StartOnline() { Send(Event::StartOnline); }
void NetworkMatchMaking::StopOnline() { Send(Event::StopOnline); }

void NetworkMatchMaking::SearchLobbies(std::unique_ptr<LOBBY::LobbyParameters> parameters) {
  parameters_ = std::move(parameters);
  Send(Event::SearchLobbies);
}

void NetworkMatchMaking::CreateLobby(std::unique_ptr<LOBBY::LobbyParameters> parameters) {
  // Checked before parameters_ is replaced, so a call in another state leaves the parameters of
  // the running operation alone.
  if (GetState() != State::OnlineStarted && GetState() != State::LobbySearchingFinished) return;
  parameters_ = std::move(parameters);
  Send(Event::CreateLobby);
}

void NetworkMatchMaking::JoinLobby(uint32_t index, const std::string& password, uint64_t invitation) {
  // The index refers to the finished search's list, so it means nothing in other states. Its range
  // is checked later, in BeginJoin.
  if (GetState() != State::LobbySearchingFinished) return;
  selectedLobby_ = index;
  password_ = password;
  invitation_ = invitation;
  Send(Event::JoinLobby);
}

void NetworkMatchMaking::Cancel() { Send(Event::Canceled); }
void NetworkMatchMaking::DisconnectLobby() { Send(Event::DisconnectLobby); }
void NetworkMatchMaking::ResetOnline() { Send(Event::Reset); }

void NetworkMatchMaking::Disconnected(std::function<void()> callback) {
  // Stored before the event is sent, because entering DisconnectingLobby is what runs it.
  disconnectCallback_ = std::move(callback);
  Send(Event::Disconnected);
}

// ---------------------------------------------------------------------------
// The frame

void NetworkMatchMaking::EndFrame(const KENGINE::FrameRecord& frame) {
  const double ms = double(frame.realTime.frameSpanSeconds) * 1000.0;
  // Rounds to the nearest millisecond and limits the step: 0.0166 s gives 17, a negative span
  // gives 0 and a stall of 2.5 s counts as 1000.
  Step(ms <= 0.0 ? 0u : ms >= 1000.0 ? 1000u : uint32_t(ms + 0.5));
}

void NetworkMatchMaking::Step(uint32_t elapsedMs) {
  if (online_ && online_->game) {
    online_->game->Update(elapsedMs);
    StepVoice(elapsedMs);
    // Woken last, after the game and the voice have had their turn to queue packets for this step.
    if (online_->communicator) online_->communicator->Wake();
  }
  if (starter_.GetGameSession()) starter_.Update(int32_t(elapsedMs));
  if (search_) {
    search_->Update(elapsedMs);
    // The search's handler has only stored the number during Update, so the state can change here
    // without replacing the search inside its own callback. Any result other than found or
    // cancelled counts as a failure.
    if (searchResult_ >= 0 && GetState() == State::SearchingLobbies) {
      const int result = searchResult_;
      searchResult_ = -1;
      Send(result == LOBBY::kSearchFound ? Event::Success
           : result == LOBBY::kSearchCancelled ? Event::Canceled
                                               : Event::Failed);
    }
  }
  if (sessionResult_ >= 0) {
    const bool success = sessionResult_ == 1;
    // -1 means nothing is waiting, 1 success and 0 failure. Cleared before the call, so a result
    // stored by whatever the call sets off is kept for the next step.
    sessionResult_ = -1;
    OnSessionResult(success);
  }
}

void NetworkMatchMaking::StepVoice(uint32_t elapsedMs) {
  if (!voice_) return;
  const int32_t frameSize = voice_->GetFrameSize();
  const uint32_t frameMs = uint32_t(frameSize) * 1000u / NETWORK::VoiceManagerSpeex::kSampleRate;
  if (voiceSource_ && frameMs > 0 && GetGameSession() && voice_->IsCapturing()) {
    // Turns elapsed time into whole frames and carries the rest. If a frame lasts 20 ms, 5 ms left
    // over plus a step of 50 ms makes 55: two frames are read and 15 ms remain.
    voiceMs_ += elapsedMs;
    uint32_t frames = voiceMs_ / frameMs;
    voiceMs_ %= frameMs;
    voiceSamples_.resize(size_t(frameSize));
    // After a long frame only the ring's newest frames could still go out;
    // the older ones are read and let go, so the source keeps its pace.
    const uint32_t kept = uint32_t(NETWORK::VoiceBuffer::kOutgoingSlots);
    for (uint32_t i = 0; i < frames; ++i) {
      if (voiceSource_->Read(voiceSamples_.data(), uint32_t(frameSize)) != uint32_t(frameSize)) break;
      // With 10 frames due and 4 slots, for example, the first 6 are read and dropped and the last
      // 4 are submitted. A short read ends the loop, and the frames not read are not made up
      // later.
      if (frames - i <= kept) voice_->SubmitCapturedFrame(voiceSamples_.data());
    }
  } else {
    // Time without capture does not count, or the first captured step would ask for a burst of
    // frames.
    voiceMs_ = 0;
  }
  // Runs whether or not anything was captured.
  voice_->Update();
}

// ---------------------------------------------------------------------------
// The states' actions

void NetworkMatchMaking::OnExit(State state) {
  // End the join: its result no longer reaches the state map.
  if (state == State::JoiningLobby) sessionResult_ = -1;
}

void NetworkMatchMaking::OnEntry(State state) {
  switch (state) {
    case State::StartingOnline:
      Send(OpenOnline() ? Event::Started : Event::Disconnected);
      return;
    case State::StoppingOnline:
      // The search goes first, since it may hold a pointer to the discovery buffer that
      // CloseOnline destroys.
      search_.reset();
      CloseOnline();
      parameters_.reset();
      Send(Event::Disconnected);
      NETWORK::SetLocalAddressProvider(nullptr);
      return;
    case State::SearchingLobbies:
      BeginSearch();
      return;
    case State::LobbySearchingFinished:
      FinishOperation(nullptr, kResultSuccess);
      return;
    case State::JoiningLobby:
      BeginJoin();
      return;
    case State::CreatingLobby:
      BeginCreate();
      return;
    case State::InLobby:
      // The starter gets the session only on reaching the lobby, and from then on Step updates it;
      // LeaveOnce and CloseOnline take it away again.
      starter_.SetGameSession(GetGameSession());
      FinishOperation(GetGameSession(), kResultSuccess);
      return;
    case State::OperationFailed: {
      // The lobby is left before the listeners hear of the failure, so they can't act on a session
      // that is still joined. They receive whatever session the game still holds, which may be
      // null.
      LeaveOnce();
      FinishOperation(GetGameSession(), kResultFailed);
      Send(Event::Reset);
      return;
    }
    case State::OperationCanceled:
      if (search_) search_->Cancel();
      // Cancelling may call the search's handler at once; clearing the number afterwards keeps
      // Step from reporting the same cancel again.
      searchResult_ = -1;
      LeaveOnce();
      FinishOperation(nullptr, kResultCanceled);
      Send(Event::Reset);
      return;
    case State::DisconnectingLobby: {
      NETWORK::GameSessionBase* session = GetGameSession();
      // The flag is set on the player at index 0 before LeaveOnce, while the session has not yet
      // been left.
      if (NETWORK::SessionPlayerBase* first = session ? session->GetPlayerAt(0) : nullptr) {
        if (NETWORK::ReplicatedPlayer* data = first->GetData()) data->leaving.Set(true);
      }
      LeaveOnce();
      if (disconnectCallback_) {
        // Moved out and cleared before it runs, so the callback can call Disconnected with a new
        // callback without having it wiped on return.
        std::function<void()> callback = std::move(disconnectCallback_);
        disconnectCallback_ = nullptr;
        callback();
      }
      return;
    }
    case State::DisconnectedOnline:
      LeaveOnce();
      Send(Event::Reset);
      return;
    default:
      return;
  }
}

void NetworkMatchMaking::FinishOperation(NETWORK::GameSessionBase* session, int result) {
  // The listeners of this firing go; any a listener added stay.
  const std::size_t listening = operationFinished.listeners.Size();
  operationFinished.Fire(session, result);
  // A listener may finish another operation from inside this firing. The inner call then erases
  // nothing and leaves that to the outer one, whose loop is still walking the list.
  if (operationFinished.IsFiring()) return;
  // With two listeners at the start and a third added while firing, the first two go and the third
  // waits for the next result. The minimum covers a list that shrank meanwhile.
  const std::size_t drop = std::min(listening, operationFinished.listeners.Size());
  operationFinished.listeners.Erase(operationFinished.listeners.begin(), operationFinished.listeners.begin() + drop);
}

void NetworkMatchMaking::OnSessionResult(bool success) {
  // A result can arrive after the operation was cancelled or failed; it is then dropped rather
  // than sent into an unrelated state.
  if (GetState() != State::JoiningLobby && GetState() != State::CreatingLobby) return;
  if (success) {
    // A lobby's players are ready from the start: the host's start waits
    // for the countdown alone.
    if (NETWORK::GameSessionBase* session = GetGameSession()) {
      if (NETWORK::SessionPlayerBase* local = session->GetLocalPlayer(0)) local->SetReady(true);
    }
  }
  Send(success ? Event::Success : Event::Failed);
}

void NetworkMatchMaking::LeaveOnce() {
  starter_.SetGameSession(nullptr);
  NETWORK::NetworkGame* game = GetNetworkGame();
  // Several states call this on their way out. A session already left is not left or announced
  // again, so lobbyLeft is not fired a second time for it.
  if (game && game->GetSession() && !game->IsLeft()) {
    game->Leave();
    lobbyLeft.Fire();
  }
}

// ---------------------------------------------------------------------------
// Online start and stop

void NetworkMatchMaking::PublishLocalRecord() {
  NETWORK::NETID record = lan_.loopbackOnly ? NETWORK::NETID{} : NETWORK::GetLocalAddresses();
  record.id = online_->identity;
  if (lan_.loopbackOnly) record.addresses[0] = htonl(0x7F000001);
  // Read from the open socket, not from the setting: a setting of 0 lets the system choose, and
  // others need the port it chose.
  const uint16_t port = htons(GetGamePort());
  // The first port goes even without an address: a joiner takes the
  // address its reply came from.
  for (int i = 0; i < 4; ++i) record.ports[i] = i == 0 || record.addresses[i] != 0 ? port : 0;
  g_matchMakingRecord = record;
  NETWORK::SetLocalAddressProvider(MatchMakingPublishedRecord);
}

bool NetworkMatchMaking::OpenOnline() {
  // Opening twice keeps the running sockets and game.
  if (online_) return true;
  // A component made outside the load rules has not run Init.
  MakeVoiceManager();
  // Built in a local first: an early return destroys what was opened so far and leaves online_
  // null, so a later attempt starts afresh.
  auto online = std::make_unique<Online>();
  online->communicator = std::make_unique<NETWORK::NetworkCommunicator>();
  if (!online->communicator->IsRunning()) {
    std::fprintf(stderr, "matchmaking: the network thread did not start\n");
    return false;
  }
  const uint32_t interfaceAddress = lan_.loopbackOnly ? 0x7F000001u : 0u;
  if (!online->gameSocket.Open(NETWORK::MakeNetAddress(interfaceAddress, lan_.gamePort))) {
    std::fprintf(stderr, "matchmaking: the game socket cannot be opened on port %u: %s\n", unsigned(lan_.gamePort),
                 online->gameSocket.GetError().c_str());
    return false;
  }
  // The buffer is attached before the endpoint is added, so a packet that arrives at once has a
  // place to go.
  online->gameSocket.SetPacketBuffer(&online->packets);
  online->gameAdded = online->communicator->AddEndpoint(&online->gameSocket);
  // A host answers discovery on the discovery port; when another program
  // holds it, this machine can still search from any port.
  const uint16_t discoveryPort =
      lan_.discoveryPort ? lan_.discoveryPort : NETWORK::GetNetworkSettings().GetSecondPort();
  const bool broadcast = !lan_.loopbackOnly;
  if (!online->discoverySocket.Open(NETWORK::MakeNetAddress(interfaceAddress, discoveryPort), broadcast) &&
      !online->discoverySocket.Open(NETWORK::MakeNetAddress(interfaceAddress, 0), broadcast)) {
    std::fprintf(stderr, "matchmaking: no discovery socket: %s\n", online->discoverySocket.GetError().c_str());
  }
  // Without a discovery socket the start still succeeds; discoveryAdded stays false and
  // onlineMode_ becomes 2, in which a search gets no buffer.
  if (online->discoverySocket.IsOpen()) {
    online->discoverySocket.SetPacketBuffer(&online->discoveryBuffer);
    online->discoveryAdded = online->communicator->AddEndpoint(&online->discoverySocket);
  }
  online->identity = lan_.identity ? lan_.identity : NETWORK::MachineIdentity();
  // The session's network time is the application timer's (the "Timer"
  // setting names it): a client's follows the host's clock, and the group's
  // start is read on it.
  NETWORK::NetworkApplicationTimer* timer = NETWORK::NetworkApplicationTimer::FromHandle(timer_);
  online->game = std::make_unique<NETWORK::NetworkGame>(online->communicator.get(),
                                                        timer ? &timer->GetProvider() : nullptr, nullptr);
  NETWORK::NetworkGame* game = online->game.get();
  // The events are passed on only while this game is the one in use, so they stay quiet when an
  // external game has taken its place.
  game->started.Add([this, game](NETWORK::GameSessionBase* session) {
    if (GetNetworkGame() == game) sessionStarted.Fire(static_cast<void*>(session));
  });
  game->ended.Add([this, game](NETWORK::GameSessionBase* session) {
    if (GetNetworkGame() == game) sessionEnded.Fire(static_cast<void*>(session));
  });
  // Must precede PublishLocalRecord, which reads the identity and the game port through online_.
  online_ = std::move(online);
  PublishLocalRecord();
  // LAN play: the discovery link and the broadcaster run over the
  // discovery socket.
  onlineMode_ = online_->discoveryAdded ? 1u : 2u;
  return true;
}

void NetworkMatchMaking::CloseOnline() {
  starter_.SetGameSession(nullptr);
  if (!online_) {
    onlineMode_ = 0;
    return;
  }
  // The game is torn down while the communicator it was given still exists. The endpoints are then
  // removed and the communicator destroyed before the sockets are closed, so the network thread is
  // not left with a closed socket.
  if (online_->game) online_->game->TearDown();
  online_->game.reset();
  if (online_->communicator) {
    if (online_->gameAdded) online_->communicator->RemoveEndpoint(&online_->gameSocket);
    if (online_->discoveryAdded) online_->communicator->RemoveEndpoint(&online_->discoverySocket);
  }
  online_->communicator.reset();
  online_->gameSocket.Close();
  online_->discoverySocket.Close();
  online_.reset();
  onlineMode_ = 0;
}

// ---------------------------------------------------------------------------
// Search, join, create

void NetworkMatchMaking::BeginSearch() {
  searchResult_ = -1;
  NETWORK::AddressedPacketBuffer* buffer =
      online_ && online_->discoveryAdded && onlineMode_ == 1 ? &online_->discoveryBuffer : nullptr;
  // The most specific setting wins: a search port of 0 with a discovery port of 5000 searches on
  // 5000, and with both at 0 the network settings decide.
  const uint16_t port = lan_.searchPort ? lan_.searchPort
                        : lan_.discoveryPort ? lan_.discoveryPort
                                             : NETWORK::GetNetworkSettings().GetSecondPort();
  // Zero names no particular machine; a given address comes before the loopback choice.
  const uint32_t target = lan_.searchAddress ? lan_.searchAddress : lan_.loopbackOnly ? 0x7F000001u : 0u;
  search_ = std::make_unique<LOBBY::LobbySearch>(buffer, target, port);
  search_->SetFinishedHandler([this](int result) { searchResult_ = result; });
  // The search gets a copy, so parameters_ remains for the operations that follow.
  search_->Start(parameters_ ? std::make_unique<LOBBY::LobbyParameters>(*parameters_)
                             : std::make_unique<LOBBY::LobbyParameters>());
}

NETWORK::GameSessionBase* NetworkMatchMaking::SetUpSession() {
  if (!online_ || !online_->game) return nullptr;
  NETWORK::NetworkGame* game = online_->game.get();
  // A left session is ended and let go before a new one is made.
  if (game->GetSession() || game->GetBuffer()) game->TearDown();
  // The peer reads this machine's record as it is made.
  PublishLocalRecord();
  // Copied into the factory below, so the session's parameters don't change if parameters_ is
  // replaced later.
  LOBBY::LobbyParameters parameters = parameters_ ? *parameters_ : LOBBY::LobbyParameters();
  NETWORK::NetworkGame::SetUpRecord record;
  record.discoveryBuffer = online_->discoveryAdded ? &online_->discoveryBuffer : nullptr;
  record.createSession = [parameters] { return std::make_unique<NETWORK::MultiplayerGameSession>(parameters); };
  record.voiceManager = voice_.get();
  // The last session's voice stays with it.
  if (voice_) voice_->ResetSending();
  if (!game->SetUpFromRecord(&online_->packets, record, online_->identity)) return nullptr;
  // Comes after the set-up, which is what makes the buffer the voice is attached to.
  if (voice_ && game->GetBuffer()) NETWORK::AttachVoiceToBuffer(*game->GetBuffer(), voice_.get());
  online_->communicator->Wake();
  NETWORK::GameSessionBase* session = game->GetSession();
  // Replacing the token expires the weak copies held by an earlier session's callbacks, so a late
  // result from that session can't be taken for this one's. The destructor relies on the same
  // effect.
  sessionToken_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = sessionToken_;
  // Results wait for the next step, out of the session's update.
  auto result = [this, token](bool success) {
    if (!token.expired()) sessionResult_ = success ? 1 : 0;
  };
  // Joining and creating share one handler; OnSessionResult checks that either is still under way.
  session->GetEvents().sessionJoined.Add(result);
  session->GetEvents().sessionCreated.Add(result);
  return session;
}

void NetworkMatchMaking::BeginJoin() {
  const LOBBY::LobbySessionList* list = GetSearchResults();
  if (!list || selectedLobby_ >= list->GetCount()) return;
  // Copied: a new search may replace the list.
  const LOBBY::SessionListInfo entry = list->GetEntry(selectedLobby_);
  // Joining from a list entry needs a GameSession. A failed set-up and a session of another kind
  // both give null here and end the join as failed.
  auto* session = dynamic_cast<NETWORK::GameSession*>(SetUpSession());
  if (!session) {
    Send(Event::Failed);
    return;
  }
  // True means only that the join has begun; its outcome comes later through sessionJoined and
  // Step.
  if (!session->JoinFromListEntry(entry, entry.HostRecord(), online_->identity, invitation_, password_))
    Send(Event::Failed);
}

void NetworkMatchMaking::BeginCreate() {
  NETWORK::GameSessionBase* session = SetUpSession();
  // As with joining, a refusal is reported at once, while success is reported when sessionCreated
  // fires.
  if (!session || !session->Create(online_->identity)) Send(Event::Failed);
}
