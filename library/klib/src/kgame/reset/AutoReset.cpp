/*
 * Asks for a respawn reset when the parent car has been stuck for long enough or has left the
 * allowed height range. Init looks up the car and its CarHealth and CarReset siblings and reads
 * which checks are switched on. Update then runs those checks each tick and passes the request to
 * CarReset, with stuckTime_ as the state carried between ticks.
 */
#include "kgame/reset/AutoReset.h"

#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/reset/CarLife.h"

namespace KGAME {

AutoReset::AutoReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AutoReset::Init() {
  ClientComponent::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    const KCORE::PropertyPath player = GetParentPath();
    // A pointer that is already set is kept, so partners assigned before Init win over the lookup.
    if (!car_) car_ = dynamic_cast<Car*>(owner->GetComponent(player));
    if (!health_) health_ = dynamic_cast<CarHealth*>(owner->GetComponent(player + KCORE::PropertyPath("CarHealth")));
    if (!reset_) reset_ = dynamic_cast<CarReset*>(owner->GetComponent(player + KCORE::PropertyPath("CarReset")));
  }
  // IsOutOfWorld skips a limit that is unbound or still a placeholder, so this default of 0 is not
  // taken for a real limit then.
  minimumHeight_.Bind(KCORE::PropertyPath(kMinimumHeightPath), 0.0f);
  maximumHeight_.Bind(KCORE::PropertyPath(kMaximumHeightPath), 0.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
  checkTires_ = MakePropertyBool("CheckForTiresOnGround").Get();
  checkOrientation_ = MakePropertyBool("CheckForCarOrientation").Get();
  checkOutOfWorld_ = MakePropertyBool("CheckForOutOfWorld").Get();
  stuckTime_ = 0;
}

bool AutoReset::IsStuck() const {
  if (!car_ || car_->GetSpeed() >= kMovingSpeed) return false;
  bool stuck = false;
  if (checkTires_) {
    int present = 0;
    int airborne = 0;
    for (int i = 0; i < Car::kTireSlots; ++i) {
      const TireModel& tire = car_->GetTireModel(i);
      if (!tire.inUse || tire.released != 0) continue;
      ++present;
      if (!tire.contact) ++airborne;
    }
    // Every remaining tire in the air (a car without tires too).
    stuck = present == airborne;
  }
  // Row 1 is the car's up axis: its y is 1 when upright and -1 on the roof. This check can only
  // add a stuck verdict, it does not clear the one from the tires.
  if (checkOrientation_ && car_->GetTransform().GetRow3(1).y < kUprightLimit) stuck = true;
  return stuck;
}

bool AutoReset::IsOutOfWorld() const {
  if (!car_) return false;
  const float height = car_->GetPosition().y;
  if (minimumHeight_.IsBound() && !minimumHeight_.IsPlaceholder() && height < minimumHeight_.Get()) return true;
  if (maximumHeight_.IsBound() && !maximumHeight_.IsPlaceholder() && height > maximumHeight_.Get()) return true;
  return false;
}

void AutoReset::Update(const KENGINE::FrameRecord& frame) {
  if (!car_ || (health_ && health_->IsWrecked())) return;
  const bool stuck = IsStuck();
  if (checkOutOfWorld_ && IsOutOfWorld()) {
    if (reset_) reset_->ResetWithRespawn();
    return;
  }
  if (!stuck) {
    stuckTime_ = 0;
    return;
  }
  // Milliseconds add up over stuck ticks, and a tick that finds the car free starts again from 0.
  stuckTime_ += static_cast<int32_t>(frame.gameTicks.tickStepMs);
  // Asked again every tick while stuck; the request holds while pending.
  if (stuckTime_ >= kStuckMs && reset_) reset_->ResetWithRespawn();
}

}  // namespace KGAME
