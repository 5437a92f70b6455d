#pragma once
// A whole race without a window: the event written into the event settings,
// a server and a client of one process joined by the loop-back link, the
// cars on the grid of the track's start points driven round the course's
// racing line by the pure-pursuit test driver, the countdown, the race and
// its rules, and every player's results record. Racing, derby and the demo
// run the same way; the demo never ends by itself and stops after a given
// time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kengine/engine/FrameRecord.h"
#include "kgame/race/results/RaceResults.h"

namespace KC {
class World;
}
namespace KENGINE {
class GameClient;
}
namespace KCORE {
class PropertyDb;
}

namespace KGAME {

class Car;
class CarControlPort;
class SectorStatus;
class Track;

// What a driver set gets of each car.
struct HeadlessRaceCarParts {
  Car* car = nullptr;
  SectorStatus* status = nullptr;
  CarControlPort* port = nullptr;
};

// Drives every car instead of the pure-pursuit test driver (the AI drivers
// of a library above this one plug in here).
class HeadlessRaceDrivers {
 public:
  virtual ~HeadlessRaceDrivers() = default;
  // Once every car stands on the grid; false stops the run.
  virtual bool Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) = 0;
  // Every tick, ahead of the cars' step.
  virtual void Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) = 0;
  // Before the cars and the client go.
  virtual void Detach() {}
};

// Runs beside the cars (boost, scores and the like): attached once the cars
// stand on the grid, ticked every tick after the drivers and ahead of the
// cars' step, detached before the cars and the client go.
class HeadlessRaceCompanions {
 public:
  virtual ~HeadlessRaceCompanions() = default;
  virtual bool Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) = 0;
  virtual void Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) = 0;
  virtual void Detach() {}
};

struct HeadlessRaceOptions {
  int gameMode = 1;      // 1 racing, 4 derby, 6 demo
  int cars = 8;          // one human (car 0) and the rest AI
  int laps = 3;
  int countdownMs = 3000;
  int derbyTimerMs = 60000;    // the derby's clock
  int demoMs = 30000;          // how long the demo is watched
  int maxRaceMs = 15 * 60000;  // a race not over by then is a failure
  // Derby: cars killed at these race times (ms), in this order (car ids).
  std::vector<std::pair<int, int>> derbyKills;
  const char* carType = "Data.Cars.Coupe";
  // Drives the cars when set (not owned).
  HeadlessRaceDrivers* drivers = nullptr;
  // Runs beside the cars when set (not owned).
  HeadlessRaceCompanions* companions = nullptr;
};

struct HeadlessRaceCar {
  int carId = 0;
  bool finished = false;
  uint32_t finishTimeMs = 0;   // race time at the last lap
  int crossing = 0;            // 1 = first over the finish line
  std::vector<int> lapTimes;
  uint32_t raceTimeMs = 0;
  float raceDistance = 0.0f;
  int position = 0;            // the server's place at the end
};

struct HeadlessRaceResult {
  bool ok = false;
  std::string error;
  int ticks = 0;               // simulated 16 ms ticks, from the first
  int countdownTicks = 0;      // ticks from the pre-race to the start
  int raceTicks = 0;           // ticks the race clocks ran, up to the close's tick
  bool raceStarted = false;
  bool raceFinished = false;
  int finishCalls = 0;         // the server's race-finished events
  std::vector<HeadlessRaceCar> cars;
  std::vector<RaceResults> results;  // one per player, in car order
  std::vector<int> deathOrder;       // derby and demo
};

// The cars' setups come from the database root; the level (its ground in
// `world`, its course in `track`) is loaded by the caller, whose
// `stepLevel` steps the world (and the level's objects) once a tick; null
// steps the world alone. A property pool of its own must be current (the
// race leaves its server's and client's values in it).
HeadlessRaceResult RunHeadlessRace(const HeadlessRaceOptions& options, KCORE::PropertyDb* database, KC::World* world,
                                   Track* track, const std::function<void(KENGINE::FrameRecord&)>& stepLevel = {});

// The results as a table, one line per place. A car that had not finished
// when the race closed shows its estimated finish time, marked "~".
std::string FormatResultsTable(const HeadlessRaceResult& result);

}  // namespace KGAME
