#include "NetworkRaceDriver.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "Application.h"
#include "LobbyRace.h"
#include "NetworkRace.h"
#include "NetworkRaceCatchUp.h"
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
#include "kgame/car/control/CarControllers.h"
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

// Who drives what at a frame: the players voted out and the seats of late
// machines not joined yet are the shared owner's.
NetworkRaceOwners OwnersAt(const KENGINE::LockStepProtocol& protocol, int players, int32_t frame) {
  uint32_t unjoined = 0;
  for (int p = 0; p < players && p < KENGINE::LockStepProtocol::kMaxPeers; ++p) {
    if (!protocol.HasJoined(p, frame)) unjoined |= 1u << p;
  }
  return NetworkRaceOwners::Of(players, protocol.GetDroppedReportedMask() | unjoined);
}

}  // namespace

uint32_t NetworkRaceDriver::UnjoinedAt(const std::vector<int32_t>& joinFrames, int32_t frame) {
  uint32_t mask = 0;
  for (std::size_t p = 0; p < joinFrames.size() && p < 32; ++p) {
    if (frame < joinFrames[p]) mask |= 1u << p;
  }
  return mask;
}

NetworkRaceDriver::NetworkRaceDriver(KENGINE::LocalLockStepLink* link, NetworkRaceLink* race, NetworkRaceClock* clock)
    : link_(link), race_(race), clock_(clock) {}

NetworkRaceDriver::~NetworkRaceDriver() { End(); }

bool NetworkRaceDriver::Start() {
  if (running_ || !link_ || !race_) return false;
  const int players = race_->GetPeerCount();
  const int local = race_->GetLocalPlayer();
  const std::vector<int32_t> joinFrames = race_->GetMatch().joinFrames;
  late_ = local >= 0 && std::size_t(local) < joinFrames.size() && joinFrames[std::size_t(local)] != 0;
  if (late_ && !race_->GetCatchUp()) {
    std::fprintf(stderr, "network race: this machine came late, and its race link brings no missed frames\n");
    return false;
  }
  if (!link_->StartMatch(players, local, race_->GetTransport())) return false;
  // A late machine runs the frames it missed first, in place of the start.
  if (late_) link_->BeginCatchUp();
  catchUpTaken_ = 0;
  catchUpEndSet_ = catchUpReported_ = false;
  restartedFor_.assign(std::size_t(players), false);
  KENGINE::LockStepProtocol& started = link_->GetProtocol();
  for (int p = 0; p < players && p < KENGINE::LockStepProtocol::kMaxPeers; ++p)
    started.SetJoinFrame(p, std::size_t(p) < joinFrames.size() ? joinFrames[std::size_t(p)] : 0);
  // An empty seat's machine never holds the frames sent: its lane is cut, or
  // the transport's store would fill and hold everyone's frames back.
  if (NETWORK::LockStepNetTransport* transport = race_->GetTransport()) {
    for (int p = 0; p < players && std::size_t(p) < joinFrames.size(); ++p) {
      if (joinFrames[std::size_t(p)] != 0 && p != local) transport->Disconnect(p);
    }
  }
  // The host sends a late machine the frames it missed: it keeps them all.
  keepsFrames_ = local == 0 && UnjoinedAt(joinFrames, 0) != 0;
  handed_.clear();
  catchUpSent_.assign(std::size_t(players), 0);
  catchUpDone_.assign(std::size_t(players), false);
  joinChecksums_.assign(std::size_t(players), 0);
  joinChecksumSet_.assign(std::size_t(players), false);
  joinNextFrames_.assign(std::size_t(players), {});
  running_ = true;
  groupStartSet_ = false;
  lastNetworkNs_ = lastTraceNs_ = NowNs();
  frameHashes_.clear();
  stateHashes_.clear();
  if (clock_) {
    clock_->SetNetwork();
    clock_->SetWaitedPeersHeard([this](uint32_t withinMs) { return AreWaitedPeersHeard(withinMs); });
  }
  KENGINE::LocalLockStepLink* link = link_;
  KENGINE::LockStepProtocol* protocol = &link_->GetProtocol();
  link_->SetPeerInputHandler([this, link, protocol, local, players](int peer, KENGINE::LockStepBitStream& stream) {
    HashPeerInput(peer, &stream);
    if (keepsFrames_) KeepHanded(peer, &stream);
    KENGINE::LoopbackLink* loopback = link->GetLoopback();
    if (!loopback) return;
    // The drops delivered before this frame's input name the owner: every
    // machine delivers them in the same order. So are the join frames known.
    NetworkRaceOwners owners = OwnersAt(*protocol, players, protocol->GetSimulationFrame());
    owners.ownCarOnly = ownCarOnly_;
    loopback->ApplyPeerInput(stream, [&](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
      return RouteFor(path, peer, local, players, owners, routed);
    });
  });
  const bool ownCarOnly = ownCarOnly_;
  link_->SetRecordNames([local, ownCarOnly](const std::string& relative) {
    return NetworkRaceRecordName(relative, local, ownCarOnly);
  });
  link_->SetSendRoute(SendRouteFor(local, players, OwnersAt(started, players, 0)));
  sendOwners_ = OwnersAt(started, players, 0);
  NetworkRaceLink* voting = race_;
  droppedListener_ = protocol->AddPeerDroppedListener([this, voting, protocol, link, local, players](int peer) {
    if (keepsFrames_) {
      KENGINE::RaceJournal::Frame vote;
      vote.frame = static_cast<uint32_t>(protocol->GetSimulationFrame());
      vote.player = static_cast<uint32_t>(peer);
      vote.bits = NetworkRaceCatchUp::kVotedOut;
      handed_.push_back(std::move(vote));
    }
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
    sendOwners_ = OwnersAt(*protocol, players, protocol->GetLocalFrame());
    link->SetSendRoute(SendRouteFor(local, players, sendOwners_));
    // The lost player's car, and the shared records when this machine
    // stood by for none, are new to its frames: their values go at once.
    if (owners.shared == local && link->GetLoopback()) link->GetLoopback()->ResendValues();
    voting->DropPlayers({peer});
    if (playerDropped_) playerDropped_(peer);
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

void NetworkRaceDriver::KeepHanded(int peer, const void* input) {
  const auto& stream = *static_cast<const KENGINE::LockStepBitStream*>(input);
  const KENGINE::LockStepProtocol& protocol = link_->GetProtocol();
  const int32_t frame = protocol.GetSimulationFrame();
  if (frame < 0 || stream.GetReadPosition() != 0 || handed_.size() >= KENGINE::RaceJournal::kMaxFrames) return;
  KENGINE::RaceJournal::Frame kept = KENGINE::LocalLockStepLink::CaptureFrame(stream);
  kept.frame = static_cast<uint32_t>(frame);
  kept.player = static_cast<uint32_t>(peer);
  handed_.push_back(std::move(kept));
}

void NetworkRaceDriver::ServeLateSeats() {
  KENGINE::LockStepProtocol& protocol = link_->GetProtocol();
  const int players = race_->GetPeerCount();
  race_->FixJoinFrames(protocol.GetLocalFrame());
  const std::vector<int32_t>& joinFrames = race_->GetMatch().joinFrames;
  for (int p = 0; p < players && std::size_t(p) < joinFrames.size() && p < KENGINE::LockStepProtocol::kMaxPeers; ++p) {
    const int32_t joinFrame = joinFrames[std::size_t(p)];
    if (protocol.GetJoinFrame(p) == joinFrame) continue;
    // Learnt after this machine ran past it: its frames now differ from the others'.
    if (protocol.GetSimulationFrame() > joinFrame) {
      std::fprintf(stderr, "network race: player %d's join frame %d came after this machine simulated it\n", p,
                   static_cast<int>(joinFrame));
    }
    protocol.SetJoinFrame(p, joinFrame);
    if (p != race_->GetLocalPlayer() && joinFrame != NetworkMatch::kNotJoined && joinFrame > 0) RestartStreamFor(p);
  }
  // The records this machine writes now: a seat joined on this side of them
  // drives its car itself.
  const NetworkRaceOwners owners = OwnersAt(protocol, players, protocol.GetLocalFrame());
  if (owners.dropped != sendOwners_.dropped || owners.shared != sendOwners_.shared) {
    sendOwners_ = owners;
    link_->SetSendRoute(SendRouteFor(race_->GetLocalPlayer(), players, owners));
  }
  if (!keepsFrames_) return;
  const int32_t simulated = protocol.GetSimulationFrame();
  for (int p = 0; p < players && std::size_t(p) < catchUpDone_.size() && std::size_t(p) < joinFrames.size(); ++p) {
    const int32_t joinFrame = joinFrames[std::size_t(p)];
    if (catchUpDone_[std::size_t(p)] || joinFrame <= 0 || joinFrame == NetworkMatch::kNotJoined) continue;
    std::vector<std::vector<uint8_t>> messages;
    std::size_t& sent = catchUpSent_[std::size_t(p)];
    // A few at a time: a burst of them would hold the command stream, and
    // everything else the host's datagrams carry, for a long while.
    const int64_t now = NowNs();
    if (now - lastCatchUpNs_ >= kCatchUpIntervalNs) {
      lastCatchUpNs_ = now;
      sent = NetworkRaceCatchUp::EncodeBefore(handed_, sent, std::min(joinFrame, simulated), &messages,
                                              kCatchUpMessagesPerUpdate);
    }
    const bool allSent = sent == handed_.size() || int64_t(handed_[sent].frame) >= int64_t(joinFrame);
    // Every input of the frame before the join frame was handed once the
    // simulation is past it. The end goes then, not once the join frame
    // began: its simulation may wait for the late machine's first inputs.
    if (simulated >= joinFrame && !joinChecksumSet_[std::size_t(p)]) {
      // The running checksum the late machine starts from (after the frame
      // before its own), and where each player's inputs still to come begin.
      const KENGINE::LockStepFrame* first = protocol.FindFrame(joinFrame);
      if (first && protocol.FindFrame(joinFrame - 1)) {
        joinChecksums_[std::size_t(p)] = protocol.GetFrameChecksum(joinFrame - 1);
        joinNextFrames_[std::size_t(p)].assign(
            first->nextAtStart, first->nextAtStart + std::min(players, KENGINE::LockStepFrame::kMaxPeers));
        joinChecksumSet_[std::size_t(p)] = true;
      } else {
        std::fprintf(stderr, "network race: player %d's join frame %d is no longer held; it cannot catch up\n", p,
                     static_cast<int>(joinFrame));
        catchUpDone_[std::size_t(p)] = true;
      }
    }
    if (simulated >= joinFrame && joinChecksumSet_[std::size_t(p)] && allSent) {
      messages.push_back(
          NetworkRaceCatchUp::EncodeEnd(joinFrame, joinChecksums_[std::size_t(p)], joinNextFrames_[std::size_t(p)]));
      catchUpDone_[std::size_t(p)] = true;
      std::printf("network race: player %d was sent the %zu inputs of the frames before %d\n", p, sent,
                  static_cast<int>(joinFrame));
      std::fflush(stdout);
    }
    if (!messages.empty()) race_->SendCatchUp(p, messages);
  }
}

void NetworkRaceDriver::RestartStreamFor(int player) {
  if (std::size_t(player) >= restartedFor_.size() || restartedFor_[std::size_t(player)]) return;
  restartedFor_[std::size_t(player)] = true;
  const int local = race_->GetLocalPlayer();
  NetworkRaceSession::StreamEntry entry;
  entry.origin = local;
  entry.joiner = player;
  // Before the match's frames start the stream is whole from its start.
  KENGINE::LockStepPeerCommunicator* communicator = link_->GetCommunicator();
  if (communicator && link_->IsMatchRunning()) {
    const KENGINE::LockStepPeerCommunicator::StreamEntry restart = communicator->RestartStream();
    communicator->PeerEntersStream(player, restart.sequence);
    entry.sequence = restart.sequence;
    entry.frame = restart.frame;
  }
  if (NETWORK::LockStepNetTransport* transport = race_->GetTransport()) {
    transport->Reconnect(player, race_->GetPlayers()[std::size_t(player)].peerId);
    transport->PeerEntersStream(player, local, int32_t(entry.sequence));
  }
  race_->SendStreamEntry(entry);
  std::printf("network race: this machine's stream restarts for player %d at frame %d (sequence %lld)\n", player,
              static_cast<int>(entry.frame), static_cast<long long>(entry.sequence));
  std::fflush(stdout);
}

void NetworkRaceDriver::CatchUp() {
  const NetworkRaceCatchUp* catchUp = race_->GetCatchUp();
  if (!catchUp || !link_->IsCatchingUp()) return;
  if (NETWORK::LockStepNetTransport* transport = race_->GetTransport()) transport->Pump();
  if (catchUp->HasFailed()) {
    if (!catchUpReported_) {
      catchUpReported_ = true;
      std::fprintf(stderr, "network race: the frames this machine missed came broken; it cannot join the race\n");
    }
    return;
  }
  const std::vector<KENGINE::RaceJournal::Frame>& frames = catchUp->GetFrames();
  // The input still arriving in pieces waits for its last one.
  const std::size_t whole = catchUp->IsComplete() || frames.empty() ? frames.size() : frames.size() - 1;
  if (whole > catchUpTaken_) {
    link_->AddCatchUpFrames(std::vector<KENGINE::RaceJournal::Frame>(frames.begin() + std::ptrdiff_t(catchUpTaken_),
                                                                     frames.begin() + std::ptrdiff_t(whole)));
    catchUpTaken_ = whole;
  }
  const int local = race_->GetLocalPlayer();
  const std::vector<int32_t>& joinFrames = race_->GetMatch().joinFrames;
  const int32_t joinFrame = std::size_t(local) < joinFrames.size() ? joinFrames[std::size_t(local)] : 0;
  if (!catchUpEndSet_ && catchUp->IsComplete()) {
    if (catchUp->GetJoinFrame() != joinFrame) {
      if (!catchUpReported_) {
        catchUpReported_ = true;
        std::fprintf(stderr, "network race: the missed frames end at frame %d, this machine's join frame is %d\n",
                     static_cast<int>(catchUp->GetJoinFrame()), static_cast<int>(joinFrame));
      }
      return;
    }
    catchUpEndSet_ = true;
    link_->SetCatchUpEnd(joinFrame);
  }
  if (!catchUpEndSet_ || !link_->IsCaughtUp()) return;
  // Every other player of the start says where this machine enters its stream.
  const int players = race_->GetPeerCount();
  for (int p = 0; p < players && std::size_t(p) < joinFrames.size(); ++p) {
    if (p != local && joinFrames[std::size_t(p)] == 0 && race_->GetStreamEntry(p) < 0) return;
  }
  std::vector<int32_t> next(std::size_t(players), joinFrame);
  const std::vector<int32_t>& given = catchUp->GetNextFrames();
  for (std::size_t p = 0; p < given.size() && p < next.size(); ++p) next[p] = given[p];
  if (!link_->JoinMatchAt(joinFrame, catchUp->GetChecksum(), next.data())) return;
  KENGINE::LockStepPeerCommunicator* communicator = link_->GetCommunicator();
  for (int p = 0; communicator && p < players; ++p) {
    if (p != local && race_->GetStreamEntry(p) > 0) communicator->EnterStream(p, race_->GetStreamEntry(p));
  }
  // Its car is its own from here: every value of it goes in the first frame.
  sendOwners_ = OwnersAt(link_->GetProtocol(), players, joinFrame);
  link_->SetSendRoute(SendRouteFor(local, players, sendOwners_));
  if (KENGINE::LoopbackLink* loopback = link_->GetLoopback()) loopback->ResendValues();
  std::printf("network race: this machine ran the %zu inputs of the frames before %d and races from there\n",
              catchUpTaken_, static_cast<int>(joinFrame));
  std::fflush(stdout);
}

void NetworkRaceDriver::Update(bool trace) {
  if (!running_) return;
  const int64_t now = NowNs();
  const uint32_t elapsedMs = static_cast<uint32_t>((now - lastNetworkNs_) / 1000000);
  if (elapsedMs > 0) lastNetworkNs_ = now;
  race_->Update(elapsedMs);
  ServeLateSeats();
  if (clock_ && clock_->IsWaitingForStart()) race_->ReportLoaded();
  if (!groupStartSet_ && race_->GetGroupStartNs() != 0) {
    groupStartSet_ = true;
    if (clock_) clock_->SetGroupStart(race_->GetGroupStartNs());
    // A late machine's frames start at its join frame, once caught up.
    if (!late_) link_->Go();
  }
  if (late_) CatchUp();
  link_->UpdateMatch(elapsedMs);
  if (trace && now - lastTraceNs_ >= 500000000) {
    lastTraceNs_ = now;
    TraceNetworkRace(*link_, *race_, clock_ && clock_->IsWaitingForStart(), groupStartSet_);
  }
}

bool NetworkRaceDriver::AreWaitedPeersHeard(uint32_t withinMs) const {
  const NETWORK::LockStepNetTransport* transport = running_ ? race_->GetTransport() : nullptr;
  if (!transport) return false;
  const KENGINE::LockStepProtocol& protocol = link_->GetProtocol();
  const int32_t next = protocol.GetSimulationFrame();
  const int local = race_->GetLocalPlayer();
  for (int p = 0; p < protocol.GetPeerCount(); ++p) {
    if (p == local || protocol.GetDropFrame(p) <= next || protocol.GetJoinFrame(p) > next) continue;
    if (protocol.GetNextFrame(p) > next) continue;
    if (transport->GetSilenceMs(p) >= withinMs) return false;
  }
  return true;
}

void NetworkRaceDriver::End(uint32_t flushMs) {
  if (!running_) return;
  running_ = false;
  if (flushMs > 0 && !link_->FlushMatch(flushMs, [this](uint32_t ms) { race_->Update(ms); })) {
    std::printf("network race: leaving, the others did not take this machine's last frames within %u ms\n", flushMs);
    std::fflush(stdout);
  }
  if (clock_) clock_->SetWaitedPeersHeard(nullptr);
  // The link's protocol outlives this match and its race.
  link_->GetProtocol().RemoveListener(droppedListener_);
  link_->GetProtocol().RemoveListener(checksumListener_);
  link_->SetPeerInputHandler(nullptr);
  link_->SetRecordNames(nullptr);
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
  // The other players' cars are remote ones here, driven by their key frames.
  driver_->SetOwnCarOnly(true);
  // A player who left (or was voted out) drives no more: its car, which
  // the shared owner's client now sends, is braked to a stop on every
  // machine, its key frames no longer taken, and the race goes on for the
  // others.
  Application* application = application_;
  driver_->SetPlayerDroppedHandler([application](int player) {
    Game* game = application->GetGame();
    if (!game) return;
    const std::string car = "Cars.Car" + std::to_string(player);
    if (auto* framer = game->GetComponent(KCORE::PropertyPath((car + ".RemoteNetKeyframer").c_str())))
      framer->SetUpdateMask(0);
    if (auto* controller =
            dynamic_cast<KGAME::BaseController*>(game->GetComponent(KCORE::PropertyPath((car + ".BaseController").c_str())))) {
      controller->ForceFullBrake();
      if (KGAME::CarControlPort* port = controller->GetCar()) port->SetThrottle(0.0f);
    }
    std::printf("network race: player %d's car brakes to a stop\n", player);
    std::fflush(stdout);
  });
  if (!driver_->Start()) {
    std::fprintf(stderr, "network race: the lockstep match did not start\n");
    driver_.reset();
    clock_.reset();
    lobby_->Detach();
    lobby_.reset();
    return false;
  }
  // The wall clock's time, held back while the next tick would run past
  // the agreed frames: a machine whose drawing stalls holds the others
  // rather than leaving them to vote it out.
  clock_->PaceByLockStep(link);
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
  const int64_t now = NowNs();
  const int64_t frameNs = lastUpdateNs_ != 0 ? now - lastUpdateNs_ : 0;
  lastUpdateNs_ = driver_ ? now : 0;
  if (!driver_) return;
  // A frame longer than the lockstep waits for a silent machine gets this
  // one voted out by the others: the log says where the time went. (The
  // loading's long frames come before the match's first frame.)
  KENGINE::LocalLockStepLink* link = application_->GetLocalLockStepLink();
  const int32_t localFrame = link ? link->GetProtocol().GetLocalFrame() : 0;
  if (frameNs >= kLongFrameNs && localFrame > 0) {
    std::printf("network race: a frame took %lld ms (lockstep frame %d)\n", static_cast<long long>(frameNs / 1000000),
                static_cast<int>(localFrame));
    std::fflush(stdout);
  }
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

int MenuLobbyRace::GetLocalPlayer() const { return lobby_ ? lobby_->GetLocalPlayer() : -1; }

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
  // Leaving a race that is not over: the others decide this machine's last
  // frames by what it sent, which must reach them.
  if (driver_) driver_->End(results_ && results_->IsClosed() ? 0 : kLeaveFlushMs);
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
