#pragma once
// A network race's results as this machine's server decides them. Every
// machine's server is handed the same frames, so at the same server tick
// every server holds the same race, however far ahead each client ran and
// whenever it saw a car finish. The record follows the server tick by tick
// (the lap times each car's driving machine reported, the server tick each
// car finished on, its resets and wrecks) and is frozen on the server tick
// the rules close the race: the point every machine agrees on.

#include <cstdint>
#include <string>
#include <vector>

#include "TestRunConfig.h"

namespace KENGINE {
class GameServer;
}
namespace KGAME {
class ServerCarHealth;
class ServerCarReset;
class ServerDerbyRules;
class ServerGameRules;
class ServerPlayerRaceStatus;
class ServerRacePositionTracker;
}  // namespace KGAME

// One car as the server holds it. Ticks count the server's ticks from the
// match's synchronisation, the first being 1.
struct NetworkRaceCarRecord {
  int place = 0;
  bool found = false;  // the server has the car's standing
  bool finished = false;
  bool eliminated = false;  // by the rules, or out of the race
  int lap = 0;              // the lap being driven, 1 from the start line on
  std::vector<uint32_t> lapTimesMs;
  uint64_t finishTick = 0;  // 0: not over the line
  int wrecks = 0;
  int respawns = 0;  // paid resets
  int resets = 0;    // free ones
};

struct NetworkRaceRecord {
  std::vector<NetworkRaceCarRecord> cars;
  uint64_t startTick = 0;  // the race's go, 0 before it
  uint64_t closeTick = 0;  // the rules closed the race, 0 before they do
  uint64_t lastTick = 0;   // the last server tick recorded
  uint32_t tickMs = 0;
  bool derby = false;
  bool derbyClosed = false;
};

// The results file's car lines of a record, in result order (by place, the
// unplaced last): a finisher's race and finish time are its reported lap
// times' sum, the time its own race clock showed at the line; a car still
// on its way has raced from the go to the record's last tick and has no
// finish time.
std::vector<TestRunCarResult> NetworkRaceCarLines(const NetworkRaceRecord& record);

class NetworkRaceResults {
 public:
  explicit NetworkRaceResults(int cars);
  ~NetworkRaceResults();
  NetworkRaceResults(const NetworkRaceResults&) = delete;
  NetworkRaceResults& operator=(const NetworkRaceResults&) = delete;

  // After every server tick, with the tick's server time (from the match's
  // synchronisation) and length.
  void OnServerTick(KENGINE::GameServer& server, uint32_t tickTimeMs, uint32_t tickMs);
  // Lets go of the server's components (their events), when they still
  // are the server's; the record is kept.
  void Detach(const KENGINE::GameServer* server);

  bool IsClosed() const { return record_.closeTick != 0; }
  // Every car's standing was found on the server.
  bool HasStandings() const { return found_; }
  const NetworkRaceRecord& GetRecord() const { return record_; }

  // Server event handlers.
  void OnLapCompleted(int lapsRemaining, int lapTimeMs, int carId);
  void OnWrecked(int carId, uint32_t timeMs);
  void OnResetPerformed(int carId);

 private:
  struct Car {
    KGAME::ServerRacePositionTracker* standing = nullptr;
    KGAME::ServerPlayerRaceStatus* status = nullptr;
    KGAME::ServerCarHealth* health = nullptr;
    KGAME::ServerCarReset* reset = nullptr;
  };
  void Find(KENGINE::GameServer& server);
  void Take();

  std::vector<Car> cars_;
  KGAME::ServerGameRules* rules_ = nullptr;
  KGAME::ServerDerbyRules* derby_ = nullptr;
  NetworkRaceRecord record_;
  bool found_ = false;
  bool detached_ = false;
};
