#pragma once
// What runs a network race on this machine once its match is decided,
// whichever way the machines met (a test run's direct session, a lobby
// found from the command line or from the menus): it starts the lockstep
// match over the race's transport, routes every machine's records into this
// machine's server, drops the machines the lockstep votes out, and starts
// the race clock at the group's start.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NetworkRace.h"
#include "frontend/FrontEndStates.h"
#include "kengine/sync/RaceJournalFile.h"

class Application;
class LobbyMatchStart;
class NetworkRaceResults;
class NetworkRaceLink;
class RunTimer;
namespace KCORE {
class ApplicationTimer;
}
namespace KENGINE {
class LocalLockStepLink;
}

// The race clock's side of a network race: it waits for the group's start.
class NetworkRaceClock {
 public:
  virtual ~NetworkRaceClock() = default;
  // The race clock waits for the group's start from now on.
  virtual void SetNetwork() = 0;
  // The race is loaded and its clock asked for.
  virtual bool IsWaitingForStart() const = 0;
  // The group's start, in nanoseconds of the monotonic clock.
  virtual void SetGroupStart(int64_t ns) = 0;
  // Whether every machine whose inputs the simulation waits for was heard
  // within the given milliseconds (null: none is known to be).
  virtual void SetWaitedPeersHeard(std::function<bool(uint32_t)> heard) = 0;
};

class NetworkRaceDriver {
 public:
  // None is owned; each must outlive the driver.
  NetworkRaceDriver(KENGINE::LocalLockStepLink* link, NetworkRaceLink* race, NetworkRaceClock* clock);
  ~NetworkRaceDriver();
  NetworkRaceDriver(const NetworkRaceDriver&) = delete;
  NetworkRaceDriver& operator=(const NetworkRaceDriver&) = delete;

  // Starts the lockstep match. False: it did not start, and nothing is hooked.
  bool Start();
  // Once per application frame: the session, the loaded report, the group's
  // start and the match. With `trace`, a progress line every half second.
  void Update(bool trace);
  // Ends the match (again is harmless). A machine leaving before the race
  // is over first lets the others have its closed frames, for up to
  // `flushMs` (LocalLockStepLink::FlushMatch).
  void End(uint32_t flushMs = 0);
  // Every other machine whose inputs the simulation's next frame lacks (not
  // voted out, already joined) had a datagram through within `withinMs`.
  bool AreWaitedPeersHeard(uint32_t withinMs) const;
  bool IsRunning() const { return running_; }
  // Before Start: each client carries only its own player's car (see
  // NetworkRaceOwners::ownCarOnly).
  void SetOwnCarOnly(bool on) { ownCarOnly_ = on; }
  // Told of each player the lockstep votes out, after the route of its
  // records moved to the shared owner.
  void SetPlayerDroppedHandler(std::function<void(int player)> handler) { playerDropped_ = std::move(handler); }

  // The unjoined seats at a frame: bit i for player i whose join frame lies
  // past it (their cars are the shared owner's until then).
  static uint32_t UnjoinedAt(const std::vector<int32_t>& joinFrames, int32_t frame);

  // The frames every machine's server was handed: a line per simulated
  // lockstep frame with its inputs' hash, peer by peer, and the hash of the
  // race state the server held as they began to arrive.
  std::string FrameLog() const;

 private:
  void HashPeerInput(int peer, const void* stream);
  // Seats of late machines: the join frames to the protocol, and on the
  // host the frames each late player missed, as far as they are simulated.
  void ServeLateSeats();
  void KeepHanded(int peer, const void* stream);
  // The catch-up's command messages a late machine is sent at a time, and
  // how often: some 200 KB a second.
  static constexpr std::size_t kCatchUpMessagesPerUpdate = 8;
  static constexpr int64_t kCatchUpIntervalNs = 10'000'000;
  int64_t lastCatchUpNs_ = 0;
  // This machine's stream starts over for a late player, whose lane is
  // reconnected; every machine is told where.
  void RestartStreamFor(int player);
  // A late machine: the frames it missed into the link as they come, and
  // once they have run, the match's frames from its join frame.
  void CatchUp();

  KENGINE::LocalLockStepLink* link_;
  NetworkRaceLink* race_;
  NetworkRaceClock* clock_;
  bool running_ = false;
  bool ownCarOnly_ = false;
  std::function<void(int)> playerDropped_;
  bool groupStartSet_ = false;
  uint32_t droppedListener_ = 0;
  uint32_t checksumListener_ = 0;
  int64_t lastNetworkNs_ = 0;
  int64_t lastTraceNs_ = 0;
  // This machine came late: it catches up before its frames start.
  bool late_ = false;
  std::size_t catchUpTaken_ = 0;
  bool catchUpEndSet_ = false;
  bool catchUpReported_ = false;
  std::vector<bool> restartedFor_;
  std::vector<uint64_t> frameHashes_;
  // The server's race state as each frame's inputs began to arrive.
  std::vector<uint64_t> stateHashes_;
  // A race with seats for late machines: every input and vote handed to the
  // server, in order; per player, how much of it went to its late machine
  // and whether the end went too; the running checksum after each seat's
  // frame before its join frame, taken once that frame is simulated.
  bool keepsFrames_ = false;
  // Whose records this machine writes into its frames now.
  NetworkRaceOwners sendOwners_;
  std::vector<KENGINE::RaceJournal::Frame> handed_;
  std::vector<std::size_t> catchUpSent_;
  std::vector<bool> catchUpDone_;
  std::vector<uint32_t> joinChecksums_;
  std::vector<bool> joinChecksumSet_;
  // And each player's next undelivered frame as that seat's join frame began.
  std::vector<std::vector<int32_t>> joinNextFrames_;
};

// A lobby's race reached from the menus: from its start to the return to the
// menus the match runs over the lobby's session through the driver, and the
// race clock is a network one (the application's own clock, the single
// player's, comes back after). Update once per application frame. The
// results screen shows the standing the servers decided, alike on every
// machine.
class MenuLobbyRace final : public LobbyRaceRunner {
 public:
  // The engine's start delay: the race clock's reference lies that far back.
  static constexpr uint32_t kStartDelayMs = 192;
  // How long a machine leaving a race that is not over waits for the
  // others to take its last frames: several resends over a slow link.
  static constexpr uint32_t kLeaveFlushMs = 2000;

  // Not owned; it must outlive this object.
  explicit MenuLobbyRace(Application* application);
  ~MenuLobbyRace() override;
  MenuLobbyRace(const MenuLobbyRace&) = delete;
  MenuLobbyRace& operator=(const MenuLobbyRace&) = delete;

  bool StartLobbyRace(NetworkMatchMaking* matchMaking, const MATCHMAKING::LobbyRaceStart& race) override;
  void EndLobbyRace() override;
  void Update();
  bool IsRunning() const;
  // This machine's player (its car's index), -1 without a race.
  int GetLocalPlayer() const;
  // The race's frame log goes to <name>.frames in the user folder when the
  // race ends (empty: none); the application's "-frame_log" names it.
  void SetFrameLogName(const std::string& name) { frameLogName_ = name; }

 private:
  // Each car's results record takes the server's standing once the race
  // closed on the server and the record was made.
  void ApplyAgreedResults();
  void WriteFrameLog();

  Application* application_;
  std::unique_ptr<NetworkRaceResults> results_;
  std::string frameLogName_;
  std::unique_ptr<LobbyMatchStart> lobby_;
  std::unique_ptr<RunTimer> clock_;
  std::unique_ptr<NetworkRaceDriver> driver_;
  KCORE::ApplicationTimer* ownTimer_ = nullptr;
  bool loadedSeeded_ = false;
  // The monotonic clock at the last update while a race ran (0: none).
  int64_t lastUpdateNs_ = 0;
  // A quarter of a second: the lockstep votes a silent machine out after
  // some 0.8 s, and a few such frames in a row come near it.
  static constexpr int64_t kLongFrameNs = 250000000;
};
