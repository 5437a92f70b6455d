#pragma once
// A cheap, ready-made view of a car for the AI and the HUD: flattened
// position, heading, side and motion directions, horizontal speed, smoothed
// acceleration, and the engine's rpm values as int properties.

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;

class CarStatus : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarStatus";

  CarStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void Bind(Car* car) { car_ = car; }

  KCORE::Vector3 flatPosition;
  KCORE::Vector3 heading{0.0f, 0.0f, 1.0f};
  KCORE::Vector3 side{1.0f, 0.0f, 0.0f};
  KCORE::Vector3 motionDirection{0.0f, 0.0f, 1.0f};
  KCORE::Vector3 steeringDirection{0.0f, 0.0f, 1.0f};
  KCORE::Vector3 lastVelocity;
  KCORE::Vector3 acceleration;
  float horizontalSpeed = 0.0f;
  KCORE::Property<int32_t> rpm;
  KCORE::Property<int32_t> rpmRedline;
  KCORE::Property<int32_t> rpmMax;

 private:
  Car* car_ = nullptr;
};

}  // namespace KGAME
