/*
 * Takes a race from a LAN lobby to a start moment shared by every machine, then keeps its network
 * stepping. Open hosts or searches and WaitForDecision pumps the matchmaking component until
 * OnRaceStart fills match_ and builds the lockstep transport; Adopt enters with a race already
 * decided. From then on Update does the stepping: the host gathers the loaded messages and sends
 * the go message, from which each joiner works out its own startNs. Incoming messages reach
 * OnMessage through one callback on the current peer. Close and Detach both let go of the
 * component, but only Close leaves the lobby.
 */
#include "LobbyRace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "global/NetworkStandIns.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/datagram/PlayerBuffer.h"
#include "knet/gamesession/GameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/gamesession/SessionPlayer.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/lockstep/LockStepNetTransport.h"
#include "knet/peer/Peer.h"
#include "knet/replication/ReplicatedClasses.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/time/NetworkTime.h"
#include "knet/voice/VoiceCapture.h"
#include "knet/voice/VoiceManager.h"

namespace {

// Steady-clock time counts from an arbitrary point, so the value means something on this machine
// alone. That is why the go message carries network time and a lead, and each machine derives its
// own startNs.
int64_t LobbyRaceNowNs() {
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

// Least significant byte first whatever the processor's order, and without needing alignment: 10
// 27 00 00 (hex) gives 10000. Four readable bytes are required, so OnMessage checks the message
// size before calling.
uint32_t ReadGoWord(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void WriteGoWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The clock is brought up to date before it is read. A missing provider gives 0, which looks like
// a real time, so a caller that has to tell them apart tests the pointer itself, as CheckLoaded
// does.
uint32_t NetworkNowOf(NETWORK::NetworkTimeProvider* time) {
  if (!time) return 0;
  time->Update();
  return time->GetNetworkTimeMs();
}

}  // namespace

// Picks the session's group start if it is later than now plus kStartLeadMs, by no more than
// kMaxStartLeadMs; otherwise that earliest moment itself. Without a session, its data or a group
// time object, groupStart stays 0, which counts as not set. The signed difference survives the
// clock's wrap: with earliest 0xFFFFFF00 and a group start of 0x100 it is 512, so the smaller
// number is rightly the later time.
uint32_t LobbyRaceStartTime(NETWORK::NetworkTimeProvider* time, NETWORK::GameSessionBase* session) {
  const uint32_t earliest = NetworkNowOf(time) + LobbyMatchStart::kStartLeadMs;
  NETWORK::ReplicatedSession* data = session ? session->GetData() : nullptr;
  auto* group = data ? dynamic_cast<NETWORK::NetworkGroupTime*>(data->groupTime.Resolve()) : nullptr;
  const uint32_t groupStart = group ? group->GetStartTime() : 0;
  // Wrapping milliseconds: "later" is a positive difference.
  if (groupStart != 0 && int32_t(groupStart - earliest) > 0 &&
      groupStart - earliest <= LobbyMatchStart::kMaxStartLeadMs)
    return groupStart;
  return earliest;
}

// The component is borrowed and must live until Close or Detach. Null is accepted here: Open and
// Adopt then return false, and Update, Close and Detach do nothing.
LobbyMatchStart::LobbyMatchStart(NetworkMatchMaking* matchMaking) : matchMaking_(matchMaking) {}

// Leaves the lobby unless Detach or Close came first, since both clear matchMaking_ and Close then
// returns at once.
LobbyMatchStart::~LobbyMatchStart() { Close(); }

// Configures the component, goes online, then asks for a lobby or a search. True means only that
// the request was made; WaitForDecision has to drive it further. `error` must not be null. After a
// failure past the first check the frame step stays off and the race handler installed until Close
// undoes both.
bool LobbyMatchStart::Open(const LobbyRaceOptions& options, std::string* error) {
  options_ = options;
  if (!matchMaking_) {
    *error = "the application has no matchmaking component";
    return false;
  }
  // This loop steps the component at the wall clock's pace, as the race's
  // network does; the frames' own step would run it twice.
  matchMaking_->SetUpdateMask(0);
  NetworkMatchMaking::LanSettings lan;
  lan.loopbackOnly = options.loopbackOnly;
  lan.discoveryPort = options.discoveryPort;
  lan.searchAddress = options.searchAddress;
  lan.searchPort = options.discoveryPort;
  matchMaking_->SetLanSettings(lan);
  // The handler captures this object, so Close takes it out again before the object goes.
  matchMaking_->GetStarter().SetRaceHandler([this](const MATCHMAKING::LobbyRaceStart& race) { OnRaceStart(race); });
  // The race starts as soon as every machine has come (the host's
  // StartNow), not at the end of a countdown. A countdown of 0 would start
  // it with the first two ready machines and leave the later ones out.
  matchMaking_->GetStarter().SetLobbyCountdownLength(MATCHMAKING::MultiplayerRacingStarter::kLobbyCountdownMs);
  if (options.voice) matchMaking_->SetVoiceSource(std::make_unique<NETWORK::GeneratedVoiceSource>());
  matchMaking_->StartOnline();
  if (!matchMaking_->IsOnline()) {
    *error = "the network could not be started";
    return false;
  }
  if (options.host) {
    // Joiners search on the agreed port, so a host that ended up on a different one would not be
    // found; better to fail here than to wait for players until the time runs out.
    if (matchMaking_->GetDiscoveryPort() != options.discoveryPort) {
      *error = "the discovery port " + std::to_string(options.discoveryPort) + " cannot be opened";
      return false;
    }
    auto parameters = std::make_unique<LOBBY::LobbyParameters>();
    parameters->Name = options.name;
    // Clamped before the narrowing to a byte: 300 laps become 50, where a bare cast would leave
    // 44.
    parameters->MaxPublicSlots = static_cast<uint8_t>(std::clamp(options.players, 2, 15));
    parameters->GameMode = LOBBY::kGameModeRace;
    parameters->Laps = static_cast<uint8_t>(std::clamp(options.laps, 1, 50));
    matchMaking_->CreateLobby(std::move(parameters));
    std::printf("testrun: hosting a LAN lobby for %d players, discovery on port %u, game on port %u\n",
                options.players, unsigned(matchMaking_->GetDiscoveryPort()), unsigned(matchMaking_->GetGamePort()));
  } else {
    matchMaking_->SearchLobbies(std::make_unique<LOBBY::LobbyParameters>());
    std::printf("testrun: searching for LAN lobbies at %u.%u.%u.%u:%u\n", options.searchAddress >> 24,
                (options.searchAddress >> 16) & 0xFF, (options.searchAddress >> 8) & 0xFF,
                options.searchAddress & 0xFF, unsigned(options.discoveryPort));
  }
  // Output sent to a file or pipe is usually block buffered; the flush lets whoever watches the
  // run see the line at once.
  std::fflush(stdout);
  return true;
}

// Blocks until OnRaceStart sets match_.decided, or until the time runs out or the lobby fails.
// Open must have succeeded, as matchMaking_ is used unchecked. Each pass judges the state left by
// the previous step, acts on it, then steps the component again.
bool LobbyMatchStart::WaitForDecision(double seconds, std::string* error) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto last = Clock::now();
  // Does two jobs: it limits the wait to one join, and it gives OnlineStarted its meaning below,
  // since that state is a failed join only after a join was asked for.
  bool joinAsked = false;
  while (!match_.decided) {
    const auto now = Clock::now();
    if (now > end) {
      *error = options_.host ? "not every player came within " + std::to_string(int(seconds)) + " s"
                             : "no lobby's race started within " + std::to_string(int(seconds)) + " s";
      return false;
    }
    // OnRaceStart runs as a callback and cannot return an error, so it leaves this flag for the
    // next pass to find.
    if (failed_) {
      *error = "the lobby's race has no player of this machine";
      return false;
    }
    const MATCHMAKING::State state = matchMaking_->GetState();
    if (options_.host) {
      NETWORK::GameSessionBase* session = matchMaking_->GetGameSession();
      if (state != MATCHMAKING::State::CreatingLobby && state != MATCHMAKING::State::InLobby) {
        *error = "the lobby could not be created";
        return false;
      }
      // Every machine has come: the countdown ends now, and the starter
      // starts once they are ready.
      if (state == MATCHMAKING::State::InLobby && session && EveryMachineMeshed()) {
        // Asked again on each pass for as long as the condition holds, until the race is decided.
        matchMaking_->GetStarter().StartNow();
      }
    } else if (state == MATCHMAKING::State::LobbySearchingFinished && !joinAsked) {
      const LOBBY::LobbySessionList* list = matchMaking_->GetSearchResults();
      if (!list || list->GetCount() == 0) {
        // Nobody answered yet: ask again.
        matchMaking_->SearchLobbies(std::make_unique<LOBBY::LobbyParameters>());
      } else {
        std::printf("testrun: joining the lobby \"%s\"\n", list->GetEntry(0).Name.c_str());
        std::fflush(stdout);
        joinAsked = true;
        // The first lobby listed is taken, whatever its name.
        matchMaking_->JoinLobby(0);
      }
    } else if (state == MATCHMAKING::State::OnlineStarted && joinAsked) {
      *error = "the lobby refused the join or could not be reached";
      return false;
    }
    // The order matters: the step may bring a new peer, HookMessages then listens to it in the
    // same pass, and ReportMesh runs after the hook has reset the counts that belonged to the
    // former peer.
    matchMaking_->Step(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
    HookMessages();
    ReportMesh();
    ReportVoice();
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("testrun: the lobby's race started: %zu players, this machine's is player %d, seed %u, %d cars, %d laps\n",
              match_.players.size(), match_.localPlayer, match_.seed, match_.cars, match_.laps);
  std::fflush(stdout);
  return true;
}

// Turns the starter's decision into match_ and the lockstep transport. Everything that can fail is
// tested before match_ is touched, so match_ is either still undecided or complete. A second call
// after a decision is ignored.
void LobbyMatchStart::OnRaceStart(const MATCHMAKING::LobbyRaceStart& race) {
  if (match_.decided) return;
  std::vector<NetworkRacePlayer> players;
  for (const MATCHMAKING::LobbyRacePlayer& p : race.players) players.push_back({p.peerId});
  // A race needs this machine among its players and at least one opponent.
  if (race.localPlayer < 0 || players.size() < 2) {
    failed_ = true;
    return;
  }
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer || !game->GetBuffer()) {
    failed_ = true;
    return;
  }
  match_.players = std::move(players);
  match_.localPlayer = race.localPlayer;
  match_.seed = race.seed;
  match_.laps = std::max(race.laps, 1);
  // At least one car for each player, within 2 to 8: an option of 1 with three players gives 3
  // cars, an option of 12 gives 8.
  match_.cars = std::clamp(std::max(options_.cars, static_cast<int>(match_.players.size())), 2, 8);
  transport_ = std::make_unique<NETWORK::LockStepNetTransport>(game->GetBuffer());
  // The peer reads the session's connections; it hands the lockstep's
  // messages over (HookMessages, once the peer's dispatch has returned).
  transport_->SetPollsEndpoint(false);
  transport_->SetWaker(game->GetCommunicator());
  transport_->StartMatch(match_.LockStepPeers(), NETWORK::NetworkGame::kLockStepParity);
  // Set last, because other methods take it as the sign that match_ and transport_ are ready.
  match_.decided = true;
}

// Called after every step and returns at once while the hooked peer is still the current one. On a
// new peer the mesh counts start afresh, as they described the old connections; -1 differs from
// any real count, so even a count of 0 is reported again.
void LobbyMatchStart::HookMessages() {
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer || (callback_ && peer == hookedPeer_)) return;
  // A peer made for a later join: the earlier one's callback went with it.
  hookedPeer_ = peer;
  meshReported_ = -1;
  meshOf_.clear();
  callback_ = peer->AddMessageCallback([this](const uint8_t* m, const NETWORK::SenderRecord& sender) {
    OnMessage(m, sender.peerId);
  });
}

// Counts the other machines in the session to which this one has an open link. -1 means that it
// cannot be told yet, which callers must keep apart from 0, nobody connected.
int LobbyMatchStart::CountConnectedPeers() {
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  NETWORK::NetworkBuffer* buffer = game ? game->GetBuffer() : nullptr;
  NETWORK::GameSessionBase* session = matchMaking_->GetGameSession();
  if (!peer || !buffer || !session) return -1;
  int connected = 0;
  // The network thread opens and closes the links under the buffer's lock.
  NETWORK::ScopedPacketBufferLock lock(*buffer);
  for (uint32_t i = 0; i < session->GetPlayerCount(); ++i) {
    NETWORK::SessionPlayerBase* player = session->GetPlayerAt(i);
    if (!player || player->IsLocal() || player->GetPeerId() == peer->GetOwnId()) continue;
    const NETWORK::PlayerBuffer* link = buffer->FindPeer(player->GetPeerId());
    if (link && link->connected && !link->closed) ++connected;
  }
  return connected;
}

// Tells the host how many machines this joiner reaches, and only when the number changes.
// meshReported_ is set after the lobby state test, so a count seen too early is still sent later.
void LobbyMatchStart::ReportMesh() {
  if (options_.host || match_.decided) return;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  const int connected = CountConnectedPeers();
  if (!peer || connected < 0 || connected == meshReported_) return;
  if (matchMaking_->GetState() != MATCHMAKING::State::InLobby) return;
  meshReported_ = connected;
  // The second byte is the length of what follows the two-byte header, the form OnMessage expects.
  // In a session of three, a joiner that reaches both others sends 2.
  const uint8_t m[3] = {kKindLobbyRaceMeshed, 1, static_cast<uint8_t>(std::min(connected, 255))};
  peer->QueueCommandMessage(m);
}

// Host's test for starting. With three players asked for, the session must hold 3, the host must
// have 2 open links, and each of the two joiners must have reported at least 2. If more machines
// came than were asked for, the actual number counts.
bool LobbyMatchStart::EveryMachineMeshed() {
  NETWORK::GameSessionBase* session = matchMaking_->GetGameSession();
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!session || !peer || int(session->GetPlayerCount()) < options_.players) return false;
  const int others = int(session->GetPlayerCount()) - 1;
  if (CountConnectedPeers() < others) return false;
  // A machine that cannot yet reach another would be voted out by it as
  // soon as the race's frames went missing: the race waits until each
  // joiner reaches every other machine, directly or through a relay.
  for (uint32_t i = 0; i < session->GetPlayerCount(); ++i) {
    NETWORK::SessionPlayerBase* player = session->GetPlayerAt(i);
    if (!player || player->IsLocal() || player->GetPeerId() == peer->GetOwnId()) continue;
    const int32_t id = player->GetPeerId();
    const auto found = std::find_if(meshOf_.begin(), meshOf_.end(), [id](const auto& e) { return e.first == id; });
    // A joiner that has not reported yet holds the start back just like one that reaches too few.
    if (found == meshOf_.end() || found->second < others) return false;
  }
  return true;
}

// Sorts the peer's messages by kind: lockstep traffic goes to the transport, the lobby race's own
// messages change meshOf_ or match_. The size is the length byte plus the header, so a go message
// has 8 + 2 = 10 bytes; a lobby-race message of another size is ignored.
void LobbyMatchStart::OnMessage(const uint8_t* m, int32_t sender) {
  const std::size_t size = std::size_t(m[1]) + 2;
  if (NETWORK::LockStepNetTransport::IsLockStepKind(m[0])) {
    const int player = match_.PlayerOf(sender);
    // Dropped when no transport exists, when the sender is not one of the race's players, or when
    // it is this machine itself.
    if (transport_ && player >= 0 && player != match_.localPlayer) transport_->TakeMessage(player, m, size);
    return;
  }
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer) return;
  if (m[0] == kKindLobbyRaceMeshed && size == 3) {
    if (!options_.host || sender == peer->GetOwnId()) return;
    const auto found =
        std::find_if(meshOf_.begin(), meshOf_.end(), [sender](const auto& e) { return e.first == sender; });
    if (found != meshOf_.end()) {
      // The newest report replaces the old one, so a link that is lost again lowers the count and
      // can hold the start back.
      found->second = m[2];
    } else {
      meshOf_.emplace_back(sender, m[2]);
    }
  } else if (m[0] == kKindLobbyRaceLoaded && size == 2) {
    // Every machine notes who has loaded, but only the host acts on it, in CheckLoaded.
    match_.MarkLoaded(sender);
  } else if (m[0] == kKindLobbyRaceGo && size == 10) {
    // From the host alone, once.
    if (options_.host || sender != peer->GetHostId() || match_.startNs != 0) return;
    const uint32_t start = ReadGoWord(m + 2);
    const uint32_t lead = ReadGoWord(m + 6);
    int64_t untilMs = lead;
    // On the network's clock every machine meets the start at the same
    // moment; without it yet, the host's lead (late by the one-way delay).
    if (NETWORK::NetworkTimeProvider* time = game->GetTimeProvider(); time && time->HasFirstSample()) {
      time->Update();
      // The signed difference handles both the wrap and a start already past: start 500 at network
      // time 700 gives -200, which the clamp below turns into 0, an immediate start.
      untilMs = int32_t(start - time->GetNetworkTimeMs());
    }
    match_.startNs = LobbyRaceNowNs() + std::clamp<int64_t>(untilMs, 0, kMaxStartLeadMs) * 1'000'000;
  }
}

// To be called regularly once the race is decided, with the wall-clock milliseconds since the last
// call. CheckLoaded follows the step so that loaded messages just delivered can release the start
// in the same call.
void LobbyMatchStart::Update(uint32_t elapsedMs) {
  if (!matchMaking_) return;
  matchMaking_->Step(elapsedMs);
  HookMessages();
  CheckLoaded();
  ReportVoice();
}

// Prints one line for each remote player whose voice arrives; voiceHeard_ remembers the peers
// already reported, so later calls stay quiet about them.
void LobbyMatchStart::ReportVoice() {
  const NETWORK::VoiceManagerSpeex* voice = matchMaking_->GetVoiceManager();
  NETWORK::GameSessionBase* session = matchMaking_->GetGameSession();
  if (!voice || !session) return;
  // A fifth of a second of speech, so that a stray frame does not count.
  constexpr uint32_t kHeardFrames = 10;
  for (uint32_t i = 0; i < session->GetPlayerCount(); ++i) {
    NETWORK::SessionPlayerBase* player = session->GetPlayerAt(i);
    const NETWORK::VoicePlayer* talker = player && !player->IsLocal() ? player->GetVoice() : nullptr;
    if (!talker) continue;
    const int32_t peer = player->GetPeerId();
    const uint32_t frames = voice->GetFramesStoredFor(talker);
    if (frames < kHeardFrames || std::find(voiceHeard_.begin(), voiceHeard_.end(), peer) != voiceHeard_.end()) continue;
    voiceHeard_.push_back(peer);
    // Asked for without a player, so the packets printed are the voice manager's total and not a
    // figure for this peer.
    const NETWORK::VoiceManagerSpeex::Traffic traffic = voice->GetTraffic();
    std::printf("testrun: the lobby's voice from peer %d reached this machine: %u frames (%u voice packets sent)\n",
                peer, frames, traffic.packetsSent);
    std::fflush(stdout);
  }
}

// Announces that this machine has loaded its race. Further calls do nothing once it is sent;
// without a peer the flag stays clear, so the call can be repeated.
void LobbyMatchStart::ReportLoaded() {
  if (loadedSent_ || !match_.decided) return;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer) return;
  loadedSent_ = true;
  const uint8_t m[2] = {kKindLobbyRaceLoaded, 0};
  peer->QueueCommandMessage(m);
  // The own mark is set directly rather than awaited as a message; the host's AllLoaded test
  // depends on it.
  match_.MarkLoaded(peer->GetOwnId());
}

// On the host, sends the go message once, when all players are marked loaded. A joiner gets its
// startNs from that message in OnMessage instead.
void LobbyMatchStart::CheckLoaded() {
  if (!options_.host || goSent_ || !match_.decided || match_.startNs != 0) return;
  if (!match_.AllLoaded()) return;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer) return;
  // The start is a moment of network time, every machine's clock following
  // the host's: the session's group start when it still lies ahead, else the
  // lead from now. The lead goes too, for a machine whose clock has not
  // heard the host yet.
  const uint32_t start = LobbyRaceStartTime(game->GetTimeProvider(), matchMaking_->GetGameSession());
  const uint32_t now = NetworkNowOf(game->GetTimeProvider());
  // The clock is read anew after the start was chosen, so the lead is what really remains: start
  // 12000 at 11000 gives 1000 ms. Without a clock there is nothing to subtract and the fixed lead
  // is used.
  const uint32_t lead =
      game->GetTimeProvider() ? uint32_t(std::clamp<int64_t>(int32_t(start - now), 0, kMaxStartLeadMs)) : kStartLeadMs;
  // Two header bytes, then the start at offset 2 and the lead at offset 6, as OnMessage reads
  // them.
  uint8_t m[10] = {kKindLobbyRaceGo, 8};
  WriteGoWord(m + 2, start);
  WriteGoWord(m + 6, lead);
  peer->QueueCommandMessage(m);
  // The host ignores go messages in OnMessage, so it has to set its own start here. Widening comes
  // before the multiplication because 5000 ms is already 5,000,000,000 ns, more than 32 bits hold.
  match_.startNs = LobbyRaceNowNs() + int64_t(lead) * 1'000'000;
  std::printf("network race: the race starts at network time %u ms, %u ms from now\n", start, lead);
  std::fflush(stdout);
  goSent_ = true;
}

// Only the host drops players, given by their numbers in the race; on a joiner, or after Close or
// Detach, the call does nothing.
void LobbyMatchStart::DropPlayers(const std::vector<int>& players) {
  NETWORK::NetworkGame* game = matchMaking_ ? matchMaking_->GetNetworkGame() : nullptr;
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer || !options_.host) return;
  const std::vector<uint32_t> ids = match_.PeerIdsOf(players);
  if (!ids.empty()) peer->DropPeers(ids);
}

// Undoes Open in an order that matters: the callback and the transport go while the network still
// exists, then the lobby is left, and last the frames' own step is switched on again. Clearing
// matchMaking_ makes a second call harmless. match_ keeps its contents.
void LobbyMatchStart::Close() {
  if (!matchMaking_) return;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  // The callback number belongs to the peer that issued it, so it is not handed to a peer that has
  // since taken its place.
  if (NETWORK::Peer* peer = game ? game->GetPeer() : nullptr; peer && callback_ && peer == hookedPeer_)
    peer->RemoveMessageCallback(callback_);
  callback_ = 0;
  hookedPeer_ = nullptr;
  transport_.reset();
  matchMaking_->GetStarter().SetRaceHandler(nullptr);
  matchMaking_->SetVoiceSource(nullptr);
  // The lobby is left and the network let go of.
  matchMaking_->Disconnected();
  matchMaking_->SetUpdateMask(KENGINE::HookBits::EndFrame);
  matchMaking_ = nullptr;
}

// Takes over a race whose lobby was run elsewhere, in place of Open and WaitForDecision. After a
// false return the component is still held: Detach releases it with the lobby intact, while the
// destructor would leave the lobby.
bool LobbyMatchStart::Adopt(const LobbyRaceOptions& options, const MATCHMAKING::LobbyRaceStart& race) {
  options_ = options;
  if (!matchMaking_) return false;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  NETWORK::Peer* peer = game ? game->GetPeer() : nullptr;
  if (!peer) return false;
  // The role comes from the network, overriding options.host, because the host alone may send the
  // go message and drop players.
  options_.host = peer->GetOwnId() == peer->GetHostId();
  OnRaceStart(race);
  if (!match_.decided) return false;
  // Stepped by Update at the wall clock's pace from here, as Open does.
  matchMaking_->SetUpdateMask(0);
  HookMessages();
  return true;
}

// Lets go of the component without disconnecting it, so the lobby can go on after the race; the
// component is again stepped by the frames.
void LobbyMatchStart::Detach() {
  if (!matchMaking_) return;
  NETWORK::NetworkGame* game = matchMaking_->GetNetworkGame();
  if (NETWORK::Peer* peer = game ? game->GetPeer() : nullptr; peer && callback_ && peer == hookedPeer_)
    peer->RemoveMessageCallback(callback_);
  callback_ = 0;
  hookedPeer_ = nullptr;
  transport_.reset();
  matchMaking_->SetUpdateMask(KENGINE::HookBits::EndFrame);
  matchMaking_ = nullptr;
}

// A network race's lockstep progress: frames made, simulated and held of
// each peer; the reliable layer's sequences; the lane's counts.
void TraceNetworkRace(KENGINE::LocalLockStepLink& link, NetworkRaceLink& race, bool waitingForStart, bool go) {
  // Builds the whole line first and prints it in one call. Each piece goes through a fixed buffer,
  // where snprintf cuts an overlong piece instead of writing past the end.
  KENGINE::LockStepProtocol& protocol = link.GetProtocol();
  std::string line;
  char part[192];
  std::snprintf(part, sizeof part, "testrun: net trace: %s local %d simulated %d;", waitingForStart ? "waiting" : (go ? "go" : "loading"),
                static_cast<int>(protocol.GetLocalFrame()), static_cast<int>(protocol.GetSimulationFrame()));
  line += part;
  for (int peer = 0; peer < protocol.GetPeerCount(); ++peer) {
    std::snprintf(part, sizeof part, " p%d next %d drop %d", peer, static_cast<int>(protocol.GetNextFrame(peer)),
                  static_cast<int>(protocol.GetDropFrame(peer)));
    line += part;
    if (const KENGINE::LockStepPeerCommunicator* communicator = link.GetCommunicator()) {
      // This machine has no link to itself, so acknowledgement figures are shown for the other
      // peers only.
      if (peer != protocol.GetOwnPeerNumber()) {
        const KENGINE::LockStepPeerCommunicator::Progress progress = communicator->GetProgress(peer);
        std::snprintf(part, sizeof part, " (acked %lld offered %lld delivered %lld; ours %lld..%lld)",
                      static_cast<long long>(progress.acked), static_cast<long long>(progress.offered),
                      static_cast<long long>(progress.delivered), static_cast<long long>(progress.firstStored),
                      static_cast<long long>(progress.lastSequence));
        line += part;
      }
    }
    line += ";";
  }
  if (NETWORK::LockStepNetTransport* transport = race.GetTransport()) {
    const NETWORK::LockStepNetTransport::Statistics& net = transport->GetStatistics();
    std::snprintf(part, sizeof part, " lane: %llu sent, %llu received, %llu refused, data %llu resent %llu, %llu bytes",
                  static_cast<unsigned long long>(net.fountainMessagesSent),
                  static_cast<unsigned long long>(net.fountainMessagesReceived),
                  static_cast<unsigned long long>(net.refused), static_cast<unsigned long long>(net.dataSent),
                  static_cast<unsigned long long>(net.dataResent), static_cast<unsigned long long>(net.laneBytes));
    line += part;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
