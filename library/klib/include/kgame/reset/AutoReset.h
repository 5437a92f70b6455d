#pragma once
// "<player>.AutoReset": asks for a free reset when the car has been stuck
// for four seconds (slow and on its roof, or slow with no tire on the
// ground) or has left the world's height band.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;
class CarHealth;
class CarReset;

class AutoReset : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AutoReset";
  static constexpr int32_t kStuckMs = 4000;
  // At or above this speed (m/s) the car is moving, whatever its pose.
  static constexpr float kMovingSpeed = 1.5f;
  // Below this world-up component of its up axis the car lies on its side
  // or roof.
  static constexpr float kUprightLimit = 0.1f;
  static constexpr const char* kMinimumHeightPath = "Settings.CarReset.AutoResetMinimumHeight";
  static constexpr const char* kMaximumHeightPath = "Settings.CarReset.AutoResetMaximumHeight";

  AutoReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Whether the car counts as stuck this tick (the enabled checks).
  bool IsStuck() const;
  // Whether the car is outside the height band. A bound no database
  // defines is no bound: a band that reads 0 to 0 would reset every car.
  bool IsOutOfWorld() const;

  int32_t GetStuckTime() const { return stuckTime_; }
  // Companions found at Init (tests may set them before).
  void SetCompanions(Car* car, CarHealth* health, CarReset* reset) {
    car_ = car;
    health_ = health;
    reset_ = reset;
  }

 private:
  Car* car_ = nullptr;
  CarHealth* health_ = nullptr;
  CarReset* reset_ = nullptr;
  int32_t stuckTime_ = 0;
  bool checkTires_ = false;
  bool checkOrientation_ = false;
  bool checkOutOfWorld_ = false;
  KCORE::Property<float> minimumHeight_;
  KCORE::Property<float> maximumHeight_;
};

}  // namespace KGAME
