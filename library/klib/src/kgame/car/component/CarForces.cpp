/*
 * Each tick, pushes the parent car's forces and then its drivetrain forces, both with the same
 * sub-step length. Init looks the car up by parent path; if that yields no Car, Update does
 * nothing.
 */
#include "kgame/car/component/CarForces.h"

#include "kcollide/world/World.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

CarForces::CarForces(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void CarForces::Init() {
  ClientComponent::Init();
  if (!car_ && GetOwner()) car_ = dynamic_cast<Car*>(GetOwner()->GetComponent(GetParentPath()));
  SetUpdateMask(KENGINE::HookBits::Update);
}

void CarForces::Update(const KENGINE::FrameRecord& frame) {
  // Zero-length ticks and any reload state other than idle apply no forces.
  if (!car_ || frame.gameTicks.tickStepMs == 0 || car_->GetReloadState() != kReloadIdle) return;
  // An explicitly set world_ takes precedence over the car's own.
  KC::World* world = world_ ? world_ : car_->GetWorld();
  if (!world || !car_->IsInWorld()) return;
  const float h = world->stepLength / static_cast<float>(kSubStepsPerTick);
  car_->ApplyForces(world, h, false);
  car_->StepDrivetrainForces(world, h);
}

}  // namespace KGAME
