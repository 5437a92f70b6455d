#pragma once
// The car's forces of the sub-step that the physics world integrates with
// collisions: applied once per tick, just before the world steps (the update
// order puts "Cars.Car*.Forces" before "Engine.Physics.Integrator").

#include "kengine/component/GameComponent.h"

namespace KC {
class World;
}

namespace KGAME {

class Car;

class CarForces : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarForces";

  CarForces(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // For cars assembled in code.
  void Bind(Car* car, KC::World* world) {
    car_ = car;
    world_ = world;
  }
  Car* GetCar() const { return car_; }

 private:
  Car* car_ = nullptr;
  KC::World* world_ = nullptr;
};

}  // namespace KGAME
