#include "NetworkRaceDriver.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "Application.h"
#include "LobbyRace.h"
#include "NetworkRace.h"
#include "NetworkRaceResults.h"
#include "RunTimer.h"
#include "ApplicationOptions.h"
#include "ServerRaceHash.h"
#include "TestRunConfig.h"
#include "network/MultiplayerStarter.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPath.h"
#include "Game.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/results/ResultsTracker.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LoopbackLink.h"
#include "knet/lockstep/LockStepNetTransport.h"

namespace {

int64_t NowNs() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool RouteFor(const KCORE::PropertyPath& path, int sender, int local, int players, const NetworkRaceOwners& owners,
              KCORE::PropertyPath* routed) {
  std::string to;
  if (!RouteNetworkRaceRecord(path.ToString().c_str(), sender, local, players, owners, &to)) return false;
  *routed = KCORE::PropertyPath(to.c_str());
  return true;
}

// What no machine takes from this one is not sent at all.
KENGINE::LoopbackLink::PeerRoute SendRouteFor(int local, int players, const NetworkRaceOwners& owners) {
  return [local, players, owners](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
    if (!SendsNetworkRaceRecord(path.ToString().c_str(), local, players, owners)) return false;
    *routed = path;
    return true;
  };
}

}  // namespace

NetworkRaceDriver::NetworkRaceDriver(KENGINE::LocalLockStepLink* link, NetworkRaceLink* race, NetworkRaceClock* clock)
    : link_(link), race_(race), clock_(clock) {}

NetworkRaceDriver::~NetworkRaceDriver() { End(); }

bool NetworkRaceDriver::Start() {
  if (running_ || !link_ || !race_) return false;
  const int players = race_->GetPeerCount();
  const int local = race_->GetLocalPlayer();
  if (!link_->StartMatch(players, local, race_->GetTransport())) return false;
  running_ = true;
  groupStartSet_ = false;
  lastNetworkNs_ = lastTraceNs_ = NowNs();
  frameHashes_.clear();
  stateHashes_.clear();
  if (clock_) clock_->SetNetwork();
  KENGINE::LocalLockStepLink* link = link_;
  KENGINE::LockStepProtocol* protocol = &link_->GetProtocol();
  link_->SetPeerInputHandler([this, link, protocol, local, players](int peer, KENGINE::LockStepBitStream& stream) {
    HashPeerInput(peer, &stream);
    KENGINE::LoopbackLink* loopback = link->GetLoopback();
    if (!loopback) return;
    // The drops delivered before this frame's input name the owner: every
    // machine delivers them in the same order.
    const NetworkRaceOwners owners = NetworkRaceOwners::Of(players, protocol->GetDroppedReportedMask());
    loopback->ApplyPeerInput(stream, [&](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
      return RouteFor(path, peer, local, players, owners, routed);
    });
  });
  link_->SetSendRoute(SendRouteFor(local, players, NetworkRaceOwners{}));
  NetworkRaceLink* voting = race_;
  droppedListener_ = protocol->AddPeerDroppedListener([voting, protocol, link, local, players](int peer) {
    const NETWORK::LockStepNetTransport::Statistics& net = voting->GetTransport()->GetStatistics();
    std::printf("network race: player %d voted out at frame %d (local frame %d, simulated %d; "
                "fountain messages %llu sent, %llu received, %llu refused; %u messages, %u packets refused; next %d)\n",
                peer, static_cast<int>(protocol->GetDropFrame(peer)), static_cast<int>(protocol->GetLocalFrame()),
                static_cast<int>(protocol->GetSimulationFrame()),
                static_cast<unsigned long long>(net.fountainMessagesSent),
                static_cast<unsigned long long>(net.fountainMessagesReceived),
                static_cast<unsigned long long>(net.refused),
                link->GetCommunicator() ? link->GetCommunicator()->GetRefusedMessageCount() : 0u,
                link->GetCommunicator() ? link->GetCommunicator()->GetRefusedPacketCount() : 0u,
                static_cast<int>(protocol->GetNextFrame(peer)));
    const uint32_t dropped = protocol->GetDroppedReportedMask();
    const NetworkRaceOwners owners = NetworkRaceOwners::Of(players, dropped);
    if (owners.shared != NetworkRaceOwners::Of(players, dropped & ~(1u << peer)).shared) {
      std::printf("network race: player %d drives the shared cars and sends the rules from frame %d\n", owners.shared,
                  static_cast<int>(protocol->GetDropFrame(peer)));
    }
    std::fflush(stdout);
    link->SetSendRoute(SendRouteFor(local, players, owners));
    // The lost player's car, and the shared records when this machine
    // stood by for none, are new to its frames: their values go at once.
    if (owners.shared == local && link->GetLoopback()) link->GetLoopback()->ResendValues();
    voting->DropPlayers({peer});
  });
  checksumListener_ = protocol->AddChecksumListener([](int peer, int32_t frame, uint32_t reported, uint32_t own) {
    std::printf("network race: player %d's frame %d checksum %08x differs from ours (%08x)\n", peer,
                static_cast<int>(frame), reported, own);
  });
  return true;
}

void NetworkRaceDriver::HashPeerInput(int peer, const void* input) {
  // Every machine's server must be handed the same frames: each frame's
  // inputs are hashed, peer by peer, as they are handed over.
  const auto& stream = *static_cast<const KENGINE::LockStepBitStream*>(input);
  const int32_t frame = link_->GetProtocol().GetSimulationFrame();
  if (frame < 0 || stream.GetReadableBits() == 0) return;
  if (frameHashes_.size() <= static_cast<std::size_t>(frame)) {
    frameHashes_.resize(static_cast<std::size_t>(frame) + 1, kTestRunHashSeed);
    // The frame's first input: the server holds what the frames before it made.
    stateHashes_.resize(frameHashes_.size(), 0);
    if (const KENGINE::GameServer* server = KENGINE::GameServer::GetCurrent())
      stateHashes_[static_cast<std::size_t>(frame)] = HashServerRaceState(*server);
  }
  uint64_t& hash = frameHashes_[static_cast<std::size_t>(frame)];
  const uint32_t bits = stream.GetReadableBits();
  hash = TestRunHashBytes(hash, &peer, sizeof peer);
  hash = TestRunHashBytes(hash, &bits, sizeof bits);
  for (uint32_t at = stream.GetReadPosition(); at < stream.GetWritePosition(); at += 8) {
    const uint32_t n = stream.GetWritePosition() - at < 8 ? stream.GetWritePosition() - at : 8;
    const uint8_t byte = static_cast<uint8_t>(stream.PeekBitsAt(at, n));
    hash = TestRunHashBytes(hash, &byte, 1);
  }
}

void NetworkRaceDriver::Update(bool trace) {
  if (!running_) return;
  const int64_t now = NowNs();
  const uint32_t elapsedMs = static_cast<uint32_t>((now - lastNetworkNs_) / 1000000);
  if (elapsedMs > 0) lastNetworkNs_ = now;
  race_->Update(elapsedMs);
  if (clock_ && clock_->IsWaitingForStart()) race_->ReportLoaded();
  if (!groupStartSet_ && race_->GetGroupStartNs() != 0) {
    groupStartSet_ = true;
    if (clock_) clock_->SetGroupStart(race_->GetGroupStartNs());
    link_->Go();
  }
  link_->UpdateMatch(elapsedMs);
  if (trace && now - lastTraceNs_ >= 500000000) {
    lastTraceNs_ = now;
    TraceNetworkRace(*link_, *race_, clock_ && clock_->IsWaitingForStart(), groupStartSet_);
  }
}

void NetworkRaceDriver::End() {
  if (!running_) return;
  running_ = false;
  // The link's protocol outlives this match and its race.
  link_->GetProtocol().RemoveListener(droppedListener_);
  link_->GetProtocol().RemoveListener(checksumListener_);
  link_->SetPeerInputHandler(nullptr);
  link_->EndMatch();
}

std::string NetworkRaceDriver::FrameLog() const {
  std::string lines;
  char line[96];
  const int32_t simulated = link_ ? link_->GetProtocol().GetSimulationFrame() : 0;
  for (int32_t frame = 0; frame < simulated && static_cast<std::size_t>(frame) < frameHashes_.size(); ++frame) {
    std::snprintf(line, sizeof line, "frame=%d inputs=%016" PRIx64 " state=%016" PRIx64 "\n",
                  static_cast<int>(frame), frameHashes_[static_cast<std::size_t>(frame)],
                  stateHashes_[static_cast<std::size_t>(frame)]);
    lines += line;
  }
  return lines;
}

// ---------------------------------------------------------------------------

MenuLobbyRace::MenuLobbyRace(Application* application) : application_(application) {
  if (const ApplicationOptions* options = application_ ? application_->GetOptions() : nullptr)
    frameLogName_ = options->frameLogName;
}

MenuLobbyRace::~MenuLobbyRace() { EndLobbyRace(); }

bool MenuLobbyRace::StartLobbyRace(NetworkMatchMaking* matchMaking, const MATCHMAKING::LobbyRaceStart& race) {
  EndLobbyRace();
  KENGINE::LocalLockStepLink* link = application_ ? application_->GetLocalLockStepLink() : nullptr;
  if (!link || !matchMaking) return false;
  LobbyRaceOptions options;
  options.players = static_cast<int>(race.players.size());
  options.cars = options.players + kLobbyRaceAICars;
  options.laps = race.laps;
  lobby_ = std::make_unique<LobbyMatchStart>(matchMaking);
  if (!lobby_->Adopt(options, race)) {
    std::fprintf(stderr, "network race: the lobby's race has no match on this machine\n");
    lobby_.reset();
    return false;
  }
  clock_ = std::make_unique<RunTimer>(0u, kStartDelayMs);
  loadedSeeded_ = false;
  driver_ = std::make_unique<NetworkRaceDriver>(link, lobby_.get(), clock_.get());
  if (!driver_->Start()) {
    std::fprintf(stderr, "network race: the lockstep match did not start\n");
    driver_.reset();
    clock_.reset();
    lobby_->Detach();
    lobby_.reset();
    return false;
  }
  // Every machine's simulation draws from the match's seed.
  TestRunSeedThreadRandom(lobby_->GetSeed());
  results_ = std::make_unique<NetworkRaceResults>(lobby_->GetCars());
  application_->SetServerTickObserver([this](const KENGINE::FrameRecord& tick) {
    if (results_ && application_->GetServer())
      results_->OnServerTick(*application_->GetServer(), tick.gameTicks.tickTimeMs, tick.gameTicks.tickStepMs);
  });
  ownTimer_ = application_->GetTimer();
  application_->AttachTimer(clock_.get());
  std::printf("network race: the lobby's race started: %d players, this machine's is player %d, %d cars, %d laps\n",
              lobby_->GetPeerCount(), lobby_->GetLocalPlayer(), lobby_->GetCars(), lobby_->GetLaps());
  std::fflush(stdout);
  return true;
}

void MenuLobbyRace::Update() {
  if (!driver_) return;
  // The machines' menus and loading screens ran for frames of their own
  // count: once loaded, every machine's generators start again from the
  // match's seed, before the group's start lets the simulation tick.
  if (!loadedSeeded_ && clock_->IsWaitingForStart()) {
    loadedSeeded_ = true;
    TestRunSeedThreadRandom(lobby_->GetSeed());
  }
  driver_->Update(false);
  ApplyAgreedResults();
}

void MenuLobbyRace::ApplyAgreedResults() {
  Game* game = application_ ? application_->GetGame() : nullptr;
  if (!results_ || !results_->IsClosed() || !game) return;
  for (const TestRunCarResult& line : NetworkRaceCarLines(results_->GetRecord())) {
    const KCORE::PropertyPath path(("Cars." + line.name + ".RaceResults").c_str());
    auto* tracker = dynamic_cast<KGAME::ResultsTracker*>(game->GetComponent(path));
    if (!tracker || tracker->GetResultsFired() == 0) continue;
    const KGAME::RaceResults& shown = tracker->GetResults();
    const uint32_t finish = line.finishTimeMs != 0 ? line.finishTimeMs : KGAME::kNoFinishTime;
    if (shown.position != line.place || shown.raceTime != line.raceTimeMs || shown.finishTime != finish)
      tracker->SetAgreedStanding(line.place, line.raceTimeMs, line.finishTimeMs);
  }
}

bool MenuLobbyRace::IsRunning() const { return driver_ && driver_->IsRunning(); }

void MenuLobbyRace::WriteFrameLog() {
  if (frameLogName_.empty() || !driver_) return;
  const std::string lines = driver_->FrameLog();
  const std::string name = frameLogName_ + ".frames";
  std::string why;
  if (!KCORE::SaveWholeFile(name.c_str(), KCORE::FileFlags::UserFolder, lines.data(), lines.size(), &why))
    std::fprintf(stderr, "network race: the frame log was not written: %s\n", why.c_str());
}

void MenuLobbyRace::EndLobbyRace() {
  if (!lobby_) return;
  // The log reads the match's frames: before the match ends.
  WriteFrameLog();
  if (driver_) driver_->End();
  driver_.reset();
  if (application_) application_->SetServerTickObserver(nullptr);
  if (results_) results_->Detach(application_ ? application_->GetServer() : nullptr);
  results_.reset();
  if (ownTimer_ && application_) application_->AttachTimer(ownTimer_);
  ownTimer_ = nullptr;
  clock_.reset();
  lobby_->Detach();
  lobby_.reset();
  std::printf("network race: the lobby's race ended on this machine\n");
  std::fflush(stdout);
}
