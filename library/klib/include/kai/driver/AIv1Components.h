#pragma once
// The AIv1 racing driver's per-car components. Each wraps one of the
// driver's parts (AIv1Drive, AIv1Traffic, AIv1RacingNav, AIv1RacingStates)
// and feeds it from the car, its sector status and the other cars:
//   "<car>.AIControllers-AIv1FullController"  AIv1FullController
//   "<car>.AIObservers-AIv1Sensor"            AIObserverAIv1Sensor
//   "<car>.AIv1Navigation"                    AIv1NavigationRacing
//   "<car>.AIv1State"                         AIv1StateRacing
// The state machine drives the navigation; sensor, state machine and
// controller run in the fixed-tick Update hook in that order. A missing
// partner stops that car's driver (reported once) instead of crashing.

#include <cstdint>
#include <vector>

#include "kai/driver/AIv1Drive.h"
#include "kai/driver/AIv1RacingNav.h"
#include "kai/driver/AIv1RacingStates.h"
#include "kai/driver/AIv1Traffic.h"
#include "kai/observe/AITrafficFeed.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class BaseController;
class Car;
class RacePositionTracker;
class SectorStatus;
}  // namespace KGAME

namespace KAI {

class AIv1Profile;
class AIv1StateRacing;
class PlayerInterface;
class AIDynamicObjectObserver;

// The sensor's view of a car from its components.
AIv1TrafficCar MakeAIv1TrafficCar(const KGAME::Car* car, const KGAME::SectorStatus* status, int id, bool human);

class AIv1FullController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIv1FullController";

  AIv1FullController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // One tick of stepMs (Update's body).
  void Tick(uint32_t stepMs);

  // Linked to the end of the countdown.
  void RandomizeStartDelay();
  void DrawStartDelay() { RandomizeStartDelay(); }
  void ResetControls() { drive.ResetControls(); }
  void RequestCarReset();
  // For use without the component tree.
  void Bind(KGAME::Car* car, KGAME::BaseController* base, AIv1StateRacing* state) {
    car_ = car;
    base_ = base;
    state_ = state;
  }
  // The state word of another machine (the derby's), read instead of the
  // racing machine's to decide where the throttle cap applies.
  void BindStateWord(const int32_t* word) { stateWord_ = word; }

  AIv1Drive drive;

 private:
  KGAME::Car* car_ = nullptr;
  KGAME::BaseController* base_ = nullptr;
  AIv1StateRacing* state_ = nullptr;
  const int32_t* stateWord_ = nullptr;
};

class AIObserverAIv1Sensor : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverAIv1Sensor";

  AIObserverAIv1Sensor(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // Scans the given cars (the AI interface's players when empty).
  void Scan(const AIv1TrafficCar& self, const std::vector<AIv1TrafficCar>& others, float routeLength);
  // The own car and every car of the race as the sensor saw them last.
  const AIv1TrafficCar& GetSelf() const { return self_; }
  const AIv1TrafficCar* FindCar(int id) const;
  float GetRouteLength() const { return routeLength_; }
  void Bind(KGAME::Car* car, KGAME::SectorStatus* status, int id) {
    car_ = car;
    status_ = status;
    id_ = id;
  }

  AIv1Traffic traffic;

 private:
  void Collect();
  // Takes the own car and its sector status from the player's observers,
  // which may only have found them after the sensor's Init.
  void ResolveOwnCar();

  PlayerInterface* player_ = nullptr;
  AIv1Profile* profile_ = nullptr;
  KGAME::Car* car_ = nullptr;
  KGAME::SectorStatus* status_ = nullptr;
  int id_ = -1;
  AIv1TrafficCar self_;
  AITrafficFeed trafficFeed_;  // road traffic joins the cars the sensor scans
  std::vector<AIv1TrafficCar> cars_;
  float routeLength_ = 0.0f;
};

class AIv1NavigationRacing : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIv1NavigationRacing";

  AIv1NavigationRacing(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;

  AIv1RacingNav navigation;
  KCORE::Property<int32_t> takingLinkAt;
};

class AIv1StateRacing : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIv1StateRacing";

  AIv1StateRacing(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void Tick(uint32_t stepMs);

  void OnMomentum(float momentum, int source) { states.OnMomentum(momentum, source); }
  void DisableAI() { SetUpdateMask(0); }
  void EnableAI();
  int32_t GetState() const { return states.state; }
  // For use without the component tree.
  void Bind(KGAME::Car* car, KGAME::SectorStatus* status, AIv1FullController* controller,
            AIObserverAIv1Sensor* sensor, AIv1NavigationRacing* navigation);
  void SetRaceFlags(bool started, bool finished) {
    raceStartedOverride_ = started ? 1 : 0;
    raceFinishedOverride_ = finished ? 1 : 0;
  }
  // The car's own finish, read from this tracker when set (found as the
  // sibling "RacePositionTracker" at Init and Bind otherwise).
  void SetFinishTracker(const KGAME::RacePositionTracker* tracker) { tracker_ = tracker; }
  // Whether the car has crossed the line on its last lap.
  bool HasCarFinished() const;

  AIv1RacingStates states;

 private:
  AIv1RacingCar MakeView() const;
  bool Ready();

  KGAME::Car* car_ = nullptr;
  KGAME::SectorStatus* status_ = nullptr;
  AIv1FullController* controller_ = nullptr;
  AIObserverAIv1Sensor* sensor_ = nullptr;
  AIv1NavigationRacing* navigation_ = nullptr;
  AIv1Profile* profile_ = nullptr;
  const AIDynamicObjectObserver* objects_ = nullptr;
  // The observer's traffic sightings as the machine reads them.
  std::vector<AIv1TrafficBody> trafficBodies_;
  const KGAME::RacePositionTracker* tracker_ = nullptr;
  KCORE::Property<bool> raceStarted_;
  KCORE::Property<bool> raceFinished_;
  int raceStartedOverride_ = -1;
  int raceFinishedOverride_ = -1;
  int32_t resetsForwarded_ = 0;
  bool reported_ = false;
};

// Registers the four classes above.
void RegisterAIv1Components(KENGINE::ComponentFactory& factory);

}  // namespace KAI
