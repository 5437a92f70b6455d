/*
 * Reads a car's position, orientation, velocity, volume, mass, heading, wreck state and health for
 * the AI through small components. Most of them find the car at their parent path in Init and then
 * ask it on each call, so nothing is cached and the caller gets the present state. The heading
 * getter builds on the velocity and orientation getters instead of the car. When the source is
 * missing, the getters return a neutral value such as a zero vector, so callers need no check of
 * their own.
 */
#include "kai/observe/AIGetters.h"

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/reset/CarLife.h"

namespace KAI {

// Builds the full path from the caller's parent path, so the name can itself hold several levels.
// Without an owner there is nothing to search and the result is null.
KENGINE::GameComponent* FindAISibling(const KENGINE::GameComponent& self, const char* name) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  if (!owner) return nullptr;
  return owner->GetComponent(self.GetParentPath() + KCORE::PropertyPath(name));
}

// Puts the owner's base path in front, so the same relative path leads to the properties of the
// caller's own client or server. Without an owner the path stays relative.
KCORE::PropertyPath AIOwnerPath(const KENGINE::GameComponent& self, const char* path) {
  const KCORE::PropertyPath relative(path);
  return self.GetOwner() ? self.GetOwner()->GetBasePath() + relative : relative;
}

// Accepts a null getter and returns zero, so callers can pass an unresolved pointer straight in.
float GetVectorLength(const AIGetterVelocity* getter) { return getter ? getter->GetVelocity().Length() : 0.0f; }
float GetVectorLength(const AIGetterPosition* getter) { return getter ? getter->GetPosition().Length() : 0.0f; }

AIGetterCarBase::AIGetterCarBase(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIGetterCarBase::Init() {
  ClientComponent::Init();
  // A car that was set beforehand is kept. The cast leaves null when the parent component is not a
  // car.
  if (!car_ && GetOwner()) car_ = dynamic_cast<KGAME::Car*>(GetOwner()->GetComponent(GetParentPath()));
}

void AIGetterCarPosition::Init() {
  AIGetterCarBase::Init();
  // Without a car the tire models cannot be read, and the radius keeps its initial value.
  if (!car_) return;
  // The midpoint of the first two tires' mounts, in the body frame.
  const KCORE::Vector3 p1 = car_->GetTireModel(0).mountPoint;
  const KCORE::Vector3 p2 = car_->GetTireModel(1).mountPoint;
  // The mounts are relative to the body, so this length is the distance from the body's origin to
  // the middle between them: mounts at (-1, 0, 2) and (1, 0, 2) give 2.
  referenceRadius_ = ((p1 + p2) * 0.5f).Length();
}

KCORE::Vector3 AIGetterCarPosition::GetPosition() const { return car_ ? car_->GetPosition() : KCORE::Vector3(); }

KCORE::Matrix4 AIGetterCarOrientation::GetOrientation() const {
  return car_ ? car_->GetTransform() : KCORE::Matrix4::Identity();
}

KCORE::Vector3 AIGetterCarOrientation::GetForward() const {
  // Row 2 of the transform is the car's forward axis. Without a car, the Z axis stands in, which
  // matches the identity matrix returned above.
  return car_ ? car_->GetTransform().GetRow3(2) : KCORE::Vector3(0.0f, 0.0f, 1.0f);
}

KCORE::Vector3 AIGetterCarVelocity::GetVelocity() const { return car_ ? car_->GetVelocity() : KCORE::Vector3(); }

AIBodyVolume AIGetterCarBodyVolume::GetBodyVolume() const {
  AIBodyVolume volume;
  const KC::kpShape* shape = car_ ? car_->GetBody().shape : nullptr;
  // A body without a shape yields the default volume, as does a missing car.
  if (!shape) return volume;
  volume.centre = KCORE::Vector3(shape->boundsCentre[0], shape->boundsCentre[1], shape->boundsCentre[2]);
  volume.halfExtents =
      KCORE::Vector3(shape->boundsHalfExtents[0], shape->boundsHalfExtents[1], shape->boundsHalfExtents[2]);
  return volume;
}

float AIGetterCarMass::GetMass() const { return car_ ? car_->GetMass(2) : 0.0f; }

AIGetterCarHeading::AIGetterCarHeading(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIGetterCarHeading::Init() {
  ClientComponent::Init();
  if (!velocity_) velocity_ = FindAISiblingAs<AIGetterVelocity>(*this, "AIGetterVelocity");
  if (!orientation_) orientation_ = FindAISiblingAs<AIGetterOrientation>(*this, "AIGetterOrientation");
  // The hook is set but has no body: readers ask on demand.
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Prefers the direction of travel over where the nose points, so a sliding car heads where it
// moves. A velocity of (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
void AIGetterCarHeading::GetHeading(KCORE::Vector3* out) const {
  const KCORE::Vector3 v = velocity_ ? velocity_->GetVelocity() : KCORE::Vector3();
  const float length = v.Length();
  // Below this speed the direction of the velocity means little, and at a standstill the division
  // would be by zero, so the car's forward axis is used.
  if (length > kMinimumSpeed) {
    *out = v * (1.0f / length);
    return;
  }
  *out = orientation_ ? orientation_->GetForward() : KCORE::Vector3(0.0f, 0.0f, 1.0f);
}

void AIGetterCarHeading::GetHeadingFlat(KCORE::Vector3* out) const {
  const KCORE::Vector3 v = velocity_ ? velocity_->GetVelocity() : KCORE::Vector3();
  const KCORE::Vector3 flat(v.x, 0.0f, v.z);
  // Measured after the vertical part is dropped, so a car that falls straight down takes the
  // fallback although its full speed is high.
  const float length = flat.Length();
  if (length > kMinimumSpeed) {
    *out = flat * (1.0f / length);
    return;
  }
  KCORE::Vector3 forward = orientation_ ? orientation_->GetForward() : KCORE::Vector3(0.0f, 0.0f, 1.0f);
  // The fallback is flattened but not scaled: on a slope a forward of (0, 0.6, 0.8) becomes (0, 0,
  // 0.8).
  forward.y = 0.0f;
  *out = forward;
}

AIGetterWrecked::AIGetterWrecked(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIGetterWrecked::Init() {
  ClientComponent::Init();
  health_ = FindAISiblingAs<KGAME::CarHealth>(*this, "CarHealth");
}

// A car without a health component counts as not wrecked.
bool AIGetterWrecked::IsWrecked() const { return health_ && health_->IsWrecked(); }

AIGetterCarHealth::AIGetterCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIGetterCarHealth::Init() {
  ClientComponent::Init();
  // Health comes from the damage rules' property below the car's path, not from the CarHealth
  // component that the wreck getter asks.
  health_.Bind(GetParentPath() + KCORE::PropertyPath("DamageRules.HealthLevel"), 0.0f);
}

}  // namespace KAI
