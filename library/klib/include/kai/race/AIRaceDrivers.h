#pragma once
// The AIv1 racing driver on every car of a headless race: per car the AI
// controller (the car's base controller), the full controller, the traffic
// sensor, the racing navigation and the state machine, made on the race's
// client and fed from the cars and their sector status each tick. A reset
// the driver asks for puts the car back on the racing line of its last
// sector, facing along it (the game's reset placers do this in a full
// game). Every random draw comes from the thread's generators, so a race
// run from the same seed drives the same.

#include <cstdint>
#include <memory>
#include <vector>

#include "kai/driver/AIv1Profile.h"
#include "kai/driver/AIv1Traffic.h"
#include "kai/observe/AITrafficFeed.h"
#include "kgame/race/session/HeadlessRace.h"

namespace KAI {

class AIController;
class AIv1FullController;
class AIObserverAIv1Sensor;
class AIv1NavigationRacing;
class AIv1StateRacing;

class AIRaceDrivers : public KGAME::HeadlessRaceDrivers {
 public:
  struct Settings {
    // Car i drives with profiles[i % size]; empty: the profile defaults.
    std::vector<AIv1ProfileValues> profiles;
    // The start delay drawn for each car when the race starts.
    int32_t startDelayMinMs = 0;
    int32_t startDelayMaxMs = 600;
    // Keep a hash of every car's position and velocity bits per tick.
    bool trace = false;
  };

  explicit AIRaceDrivers(Settings settings);
  ~AIRaceDrivers() override;

  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override;
  void Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override;
  void Detach() override;

  // What the run did, per car.
  struct CarRecord {
    int resets = 0;          // resets the driver asked for
    int longestStillMs = 0;  // the longest time the car stood (below 1 m/s) between the start and its finish
    int stillMs = 0;
    int brakingTicks = 0;    // ticks the driver braked between the start and its finish
  };
  const std::vector<CarRecord>& GetRecords() const { return records_; }
  int CountCars() const { return static_cast<int>(cars_.size()); }
  // The steering the car's controller sent on the last tick (0 for no car).
  float GetSteering(int car) const;
  // Whether the car's driver sees a bend within a boost's reach.
  bool GetBendAhead(int car) const;
  // One hash per driven tick (with Settings::trace).
  const std::vector<uint64_t>& GetTrace() const { return trace_; }

 private:
  struct Driven;
  void PlaceBack(Driven& car);

  Settings settings_;
  std::vector<std::unique_ptr<Driven>> cars_;
  std::vector<CarRecord> records_;
  std::vector<uint64_t> trace_;
  std::vector<AIv1TrafficCar> field_;  // every car as the sensors see it this tick
  AITrafficFeed trafficFeed_;           // and the road traffic after the cars
  KENGINE::GameClient* client_ = nullptr;
  bool started_ = false;
};

}  // namespace KAI
