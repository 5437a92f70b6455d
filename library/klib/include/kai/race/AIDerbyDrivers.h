#pragma once
// The AIv1 derby driver on every car of a headless derby: per car the AI
// controller, the full controller, the derby navigation and the derby
// state machine, made on the race's client and fed from the cars each
// tick. Every car sees the same field; a car the race has taken out of
// play (race status 2 or 3) stops being driven. The drivers can be paused
// and resumed like the pause menu does, and record what the cars did.

#include <cstdint>
#include <memory>
#include <vector>

#include "kai/derby/AIv1DerbyNav.h"
#include "kai/driver/AIv1Profile.h"
#include "kgame/race/session/HeadlessRace.h"

namespace KGAME {
class PlayerRaceStatus;
}

namespace KAI {

class AIDerbyDrivers : public KGAME::HeadlessRaceDrivers {
 public:
  struct Settings {
    std::vector<AIv1ProfileValues> profiles;  // car i drives with profiles[i % size]
    KCORE::Vector3 arenaCentre;
    float arenaRadius = 30.0f;
    int32_t startDelayMinMs = 0;
    int32_t startDelayMaxMs = 600;
    bool trace = false;
  };

  explicit AIDerbyDrivers(Settings settings);
  ~AIDerbyDrivers() override;

  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override;
  void Drive(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override;
  void Detach() override;

  // The pause menu's pair, for every car.
  void DisableAll();
  void EnableAll();

  struct CarRecord {
    int victimsPicked = 0;  // hunts that chose somebody
    int ramRuns = 0;        // entries into the ramming run
    int backOffs = 0;       // entries into backing off after the start
    int noVictimTicks = 0;
    int drivenTicks = 0;
    float topSpeed = 0.0f;
  };
  const std::vector<CarRecord>& GetRecords() const { return records_; }
  int CountCars() const { return static_cast<int>(cars_.size()); }
  const std::vector<uint64_t>& GetTrace() const { return trace_; }
  // The field as the drivers saw it on the last tick.
  const std::vector<AIv1DerbyCar>& GetField() const { return field_; }

 private:
  struct Driven;

  Settings settings_;
  KENGINE::GameClient* client_ = nullptr;
  std::vector<std::unique_ptr<Driven>> cars_;
  std::vector<CarRecord> records_;
  std::vector<uint64_t> trace_;
  std::vector<AIv1DerbyCar> field_;
  bool started_ = false;
};

}  // namespace KAI
