/*
 * Derives per-tick readings from the parent car's body, engine and first two wheels: engine speeds
 * for bound properties, plus flattened directions, speed and smoothed acceleration. Heading is
 * computed first because side, motion direction and steering direction build on it or fall back to
 * it.
 */
#include "kgame/car/component/CarStatus.h"

#include <cmath>

#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

using KCORE::Vector3;

CarStatus::CarStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Without a current pool the properties stay unbound, and Update then skips publishing. All
  // three bind together, so it tests rpm alone.
  if (KCORE::PropertyPool::GetCurrent()) {
    rpm.Bind(GetFullPath() + KCORE::PropertyPath("Engine.Rpm"), 0);
    rpmRedline.Bind(GetFullPath() + KCORE::PropertyPath("Engine.RpmRedline"), 0);
    rpmMax.Bind(GetFullPath() + KCORE::PropertyPath("Engine.RpmMax"), 0);
  }
}

void CarStatus::Init() {
  ClientComponent::Init();
  if (!car_ && GetOwner()) car_ = dynamic_cast<Car*>(GetOwner()->GetComponent(GetParentPath()));
  SetUpdateMask(KENGINE::HookBits::Update);
}

void CarStatus::Update(const KENGINE::FrameRecord& frame) {
  if (!car_ || frame.gameTicks.tickStepMs == 0) return;
  const KC::Body& body = car_->GetBody();
  const Vector3 rx(body.motion.rotation[0][0], body.motion.rotation[0][1], body.motion.rotation[0][2]);
  const Vector3 ry(body.motion.rotation[1][0], body.motion.rotation[1][1], body.motion.rotation[1][2]);
  const Vector3 rz(body.motion.rotation[2][0], body.motion.rotation[2][1], body.motion.rotation[2][2]);
  const Vector3 p = body.GetPosition();
  const Vector3 v = body.motion.linearVelocity;
  flatPosition = Vector3(p.x, 0.0f, p.z);

  const Engine& engine = car_->GetDrivetrain().engine;
  if (rpm.IsBound()) {
    rpm.Set(static_cast<int32_t>(engine.effectiveRpm));
    rpmRedline.Set(static_cast<int32_t>(engine.RedLineRpm));
    rpmMax.Set(static_cast<int32_t>(engine.GetCutOffRpm()));
  }

  // With the forward axis near vertical, its ground projection is too short to trust, so the up
  // axis supplies the heading, negated when the nose points up.
  if (std::fabs(rz.y) >= 0.99f) {
    heading = rz.y >= 0.0f ? Vector3(-ry.x, 0.0f, -ry.z) : Vector3(ry.x, 0.0f, ry.z);
  } else {
    heading = Vector3(rz.x, 0.0f, rz.z);
  }
  heading.Normalize();
  side = Vector3(heading.z, 0.0f, -heading.x);

  const float step = frame.gameTicks.tickStepSeconds > 0.0f ? frame.gameTicks.tickStepSeconds
                                                            : static_cast<float>(frame.gameTicks.tickStepMs) * 0.001f;
  // Blends a quarter of the old value with three quarters of the new rate: from zero, a change of
  // 0.1 over 0.01 s gives 7.5, then 9.375 if repeated. lastVelocity must be updated afterwards.
  const float k = 0.75f / step;
  acceleration = acceleration * 0.25f + (v - lastVelocity) * k;
  lastVelocity = v;

  horizontalSpeed = std::sqrt(v.x * v.x + v.z * v.z);
  // At speeds up to 1 the velocity direction is unreliable, so heading stands in.
  motionDirection = horizontalSpeed <= 1.0f ? heading : Vector3(v.x, 0.0f, v.z) * (1.0f / horizontalSpeed);

  const KCORE::Vector3 f0 = car_->GetTireModel(0).wheelFrame.GetRow3(2);
  const KCORE::Vector3 f1 = car_->GetTireModel(1).wheelFrame.GetRow3(2);
  const float sx = f0.x + f1.x, sz = f0.z + f1.z;
  // Turns the summed wheel directions from car space to world space, dropping height; normalizing
  // makes halving the sum unnecessary.
  Vector3 s(sx * rx.x + sz * rz.x, 0.0f, sx * rx.z + sz * rz.z);
  if (s.LengthSquared() > 1e-5f) {
    s.Normalize();
    steeringDirection = s;
  } else {
    steeringDirection = heading;
  }
}

}  // namespace KGAME
