#pragma once
// The AIv1 derby driver's per-car components, next to the racing driver's
// controller and sensor:
//   "<car>.AIv1Navigation"  AIv1NavigationDerby  (wraps AIv1DerbyNav)
//   "<car>.AIv1State"       AIv1StateDerby       (wraps AIv1DerbyStates)
// The state machine runs in the fixed-tick Update hook, gathers the field
// of cars through the navigation and drives it. The arena comes from
// "Data.CurrentAI.Arena" ("Center", "Radius"), which a derby event sets in
// its "AI" table.

#include <cstdint>
#include <vector>

#include "kai/derby/AIv1DerbyNav.h"
#include "kai/derby/AIv1DerbyStates.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class Car;
}

namespace KAI {

class AIv1FullController;
class AIObserverAIv1Sensor;
class AIv1Profile;
class PlayerInterface;

// The derby's view of a car from its player interface.
AIv1DerbyCar MakeAIv1DerbyCar(const PlayerInterface& player);

class AIv1NavigationDerby : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIv1NavigationDerby";
  static constexpr const char* kArenaCentrePath = "Data.CurrentAI.Arena.Center";
  static constexpr const char* kArenaRadiusPath = "Data.CurrentAI.Arena.Radius";

  AIv1NavigationDerby(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  // Samples every car of the race (the AI interface's players) and the own
  // one into the navigation's field; false without the own car.
  bool Gather();
  // For use without the component tree: the field given directly.
  void SetField(const AIv1DerbyCar& self, std::vector<AIv1DerbyCar> cars);

  AIv1DerbyNav navigation;
  KCORE::Property<int32_t> takingLinkAt;

 private:
  PlayerInterface* player_ = nullptr;
  AIv1DerbyCar self_;
  std::vector<AIv1DerbyCar> cars_;
};

class AIv1StateDerby : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIv1StateDerby";

  AIv1StateDerby(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void Tick(uint32_t stepMs);

  void OnMomentum(float momentum, int source) { states.OnMomentum(momentum, source); }
  // The pause: the car stops and its machine sleeps until EnableAI.
  void DisableAI();
  void EnableAI();
  int32_t GetState() const { return states.state; }
  // For use without the component tree (the field is then set on the
  // navigation by the caller before each tick).
  void Bind(KGAME::Car* car, AIv1FullController* controller, AIv1NavigationDerby* navigation, bool gather);
  void SetRaceStarted(bool started) { raceStartedOverride_ = started ? 1 : 0; }
  void SetRaceStatus(int32_t status) { raceStatusOverride_ = status; }

  AIv1DerbyStates states;

 private:
  bool Ready();
  AIv1RacingCar MakeView();

  KGAME::Car* car_ = nullptr;
  PlayerInterface* player_ = nullptr;
  AIv1FullController* controller_ = nullptr;
  AIObserverAIv1Sensor* sensor_ = nullptr;
  AIv1NavigationDerby* navigation_ = nullptr;
  AIv1Profile* profile_ = nullptr;
  KCORE::Property<bool> raceStarted_;
  int raceStartedOverride_ = -1;
  int32_t raceStatusOverride_ = -1;
  bool gather_ = true;
  bool reported_ = false;
};

void RegisterAIv1DerbyComponents(KENGINE::ComponentFactory& factory);

}  // namespace KAI
