/*
 * Evaluates the position, target and zoom of an animated camera from keyed frames. The caller sets
 * frameIndex, fraction and, for world positions, timeStep; the object then picks or blends its
 * keys. Keys in car space are taken to world space with the published target transform, so that
 * must be set before evaluation. World positions run along a spline and can follow it with a
 * damped motion that keeps state between calls. The factories at the end turn a kind number into a
 * new object.
 */
#include "kgame/cameraset/CameraObjects.h"

#include <algorithm>
#include <cmath>

#include "kgame/cameraset/CameraPublished.h"

namespace KGAME {
namespace AnimatedCameraObjects {

namespace {

// Field of view (radians) of an object without frames: 60 degrees.
constexpr float kObjectsEmptyFov = 1.0471976f;

template <class Frame>
KCORE::Vector3 ObjectsKey(const Frame& frame) {
  return KCORE::Vector3(frame.x, frame.y, frame.z);
}

// The frame index clamped into the keys (evaluation never reads outside).
int ObjectsClampIndex(int index, int count) { return std::clamp(index, 0, count - 1); }

// Key interpolation over keys that `key(k)` yields (already in the space the
// result is wanted in).
template <class Value, class Key>
Value ObjectsInterpolate(int count, int index, float t, Key key) {
  // Needs at least one key, since clamping to an empty range is undefined; callers return early
  // when there are none. On the last key the fraction is ignored and that key is the result.
  const int i = ObjectsClampIndex(index, count);
  const Value p1 = key(i);
  if (i + 1 >= count) return p1;
  const Value p2 = key(i + 1);
  // Missing outer neighbours are mirrored from the two inner keys. With only the keys 10 and 20,
  // p0 becomes 0 and p3 becomes 30, so t = 0.5 gives 15.
  const Value p0 = i > 0 ? key(i - 1) : p1 * 2.0f - p2;
  const Value p3 = i + 2 < count ? key(i + 2) : p2 * 2.0f - p1;
  return CatmullRom(p0, p1, p2, p3, t);
}

}  // namespace

KCORE::Vector3 CatmullRom(const KCORE::Vector3& p0, const KCORE::Vector3& p1, const KCORE::Vector3& p2,
                          const KCORE::Vector3& p3, float t) {
  return KCORE::Vector3(CatmullRom(p0.x, p1.x, p2.x, p3.x, t), CatmullRom(p0.y, p1.y, p2.y, p3.y, t),
                        CatmullRom(p0.z, p1.z, p2.z, p3.z, t));
}

// The curve passes through p1 at t = 0 and p2 at t = 1, while p0 and p3 only shape the slopes.
// This makes neighbouring segments join without a kink.
float CatmullRom(float p0, float p1, float p2, float p3, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return p1 + t * (-0.5f * p0 + 0.5f * p2) + t2 * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
         t3 * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
}

// The base versions leave the output as the caller set it, so callers should initialise it first.
void PositionObject::GetPosition(KCORE::Vector3&) {}
void PositionObject::GetLocalOffset(KCORE::Vector3& out) { out = KCORE::Vector3(); }
void PositionObject::GetAttachedMatrix(KCORE::Matrix4&) {}

// Copies only the playback state. Each Clone adds its own frames, and a new field in this base
// class has to be added here or clones will lose it.
void PositionObject::CopyStateTo(PositionObject& to) const {
  to.frameIndex = frameIndex;
  to.fraction = fraction;
  to.timeStep = timeStep;
  to.userValue = userValue;
  to.followsCarMotion = followsCarMotion;
}

void TargetObject::CopyStateTo(TargetObject& to) const {
  to.frameIndex = frameIndex;
  to.fraction = fraction;
  to.timeStep = timeStep;
  to.userValue = userValue;
}

void ZoomObject::CopyStateTo(ZoomObject& to) const {
  to.frameIndex = frameIndex;
  to.fraction = fraction;
  to.timeStep = timeStep;
  to.userValue = userValue;
}

// --- AbsoluteWorldPosition

AbsoluteWorldPosition* AbsoluteWorldPosition::Clone() const {
  auto* copy = new AbsoluteWorldPosition();
  CopyStateTo(*copy);
  // The follower's state is copied with the spline, so a clone carries on from the same distance
  // and speed instead of starting again.
  copy->spline = spline;
  copy->followed = followed;
  copy->speed = speed;
  copy->acceleration = acceleration;
  copy->lastError = lastError;
  return copy;
}

void AbsoluteWorldPosition::SetNumFrames(int n) { spline.Get().SetKeyCount(n); }

// Discards the follower's history, so that a jump to another place on the curve is not treated as
// motion.
void AbsoluteWorldPosition::Reset() {
  followed = kNotStarted;
  speed = kNoSpeed;
}

void AbsoluteWorldPosition::GetPosition(KCORE::Vector3& out) {
  CameraWorldSpline& curve = spline.Get();
  const int n = curve.GetKeyCount();
  if (n == 0) return;
  const int i = ObjectsClampIndex(frameIndex, n);
  const float dt = timeStep;
  // Maps the frame to a curve parameter from 0 to 1: with 5 keys, frame 2 and fraction 0.5 give
  // 2.5 / 4 = 0.625. Handling the last key apart also avoids dividing by zero when there is a
  // single key.
  const float u = (i == n - 1) ? 1.0f : (static_cast<float>(i) + fraction) / static_cast<float>(n - 1);
  const float s = curve.GetDistance(u);
  float parameter = u;
  // Without following, the output is taken straight from u. Distance, speed and acceleration are
  // still measured, so following can later start from the current motion.
  if (!followsCarMotion) {
    // A zero step leaves the follower as it was (the formulas divide by it).
    if (std::fabs(dt) > 0.0000001f) {
      const float newSpeed = (s - followed) / dt;
      acceleration = (newSpeed - speed) / dt;
      speed = newSpeed;
      followed = s;
      lastError = 0.0f;
    }
  } else if (std::fabs(dt) <= 0.0000001f) {
  } else if (std::fabs(followed + 1.0f) <= 0.0001f) {
    followed = s;
  } else if (std::fabs(speed + 9999.0f) < 0.1f) {
    speed = (s - followed) / dt;
    acceleration = 0.0f;
    lastError = 0.0f;
  } else {
    // Advances the followed distance by its own motion, then steers it towards s. With dt = 0.1,
    // followed = 10, speed = 20, no acceleration or last error and s = 13, followed becomes 12 and
    // the error 1.
    followed = followed + (speed + 0.5f * acceleration * dt) * dt;
    const float e = s - followed;
    // This is the error's rate of change with its sign reversed, so subtracting it below damps the
    // motion. In the same example r is -10 and the new acceleration 30 + 300 = 330, which takes
    // effect on the next step.
    const float r = (lastError - e) / dt;
    lastError = e;
    speed = speed + acceleration * dt;
    // At the speed limit the acceleration is dropped as well, so it cannot push the speed further
    // on the next step.
    if (speed > kMaxSpeed) {
      speed = kMaxSpeed;
      acceleration = 0.0f;
    } else if (speed < -kMaxSpeed) {
      speed = -kMaxSpeed;
      acceleration = 0.0f;
    } else {
      acceleration = 30.0f * e - 30.0f * r;
    }
    // The follower works in distance along the curve, so its result must be turned back into a
    // parameter before evaluation.
    parameter = curve.GetParameter(followed);
  }
  out = curve.Evaluate(parameter);
}

void AbsoluteWorldPosition::GetLocalOffset(KCORE::Vector3& out) {
  KCORE::Vector3 position;
  GetPosition(position);
  const KCORE::Matrix4 world = GetPublishedTargetTransform();
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseAffine(inverse, world);
  out = inverse.TransformVector(world.GetTranslation() - position);
}

// --- car-relative and fixed positions

RelativeCarPosition* RelativeCarPosition::Clone() const {
  auto* copy = new RelativeCarPosition();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

void RelativeCarPosition::GetPosition(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  const KCORE::Matrix4 world = GetPublishedTargetTransform();
  // Keys are moved to world space before they are blended, all with the one transform fetched
  // above.
  out = ObjectsInterpolate<KCORE::Vector3>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                           [&](int k) { return world.TransformPoint(ObjectsKey(keys[k])); });
}

void RelativeCarPosition::GetLocalOffset(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  out = ObjectsInterpolate<KCORE::Vector3>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                           [&](int k) { return ObjectsKey(keys[k]); });
}

FixedCarPosition* FixedCarPosition::Clone() const {
  auto* copy = new FixedCarPosition();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

// Uses the indexed key alone and ignores the fraction, so the camera jumps from key to key instead
// of gliding.
void FixedCarPosition::GetPosition(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  out = GetPublishedTargetTransform().TransformPoint(
      ObjectsKey(keys[ObjectsClampIndex(frameIndex, static_cast<int>(keys.Size()))]));
}

void FixedCarPosition::GetLocalOffset(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  out = ObjectsKey(keys[ObjectsClampIndex(frameIndex, static_cast<int>(keys.Size()))]);
}

void FixedCarPosition::GetAttachedMatrix(KCORE::Matrix4& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  KCORE::Matrix4 local = KCORE::Matrix4::Identity();
  local.SetTranslation(ObjectsKey(keys[ObjectsClampIndex(frameIndex, static_cast<int>(keys.Size()))]));
  // The local offset is applied first and the car's transform second, so the result keeps the
  // car's rotation and sits at the offset point. GetWorldTarget takes its forward row from this
  // matrix.
  out = local * GetPublishedTargetTransform();
}

FixedHeadPosition* FixedHeadPosition::Clone() const {
  auto* copy = new FixedHeadPosition();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

void FixedHeadPosition::GetLocalOffset(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  out = ObjectsKey(keys[ObjectsClampIndex(frameIndex, static_cast<int>(keys.Size()))]);
}

// --- targets

AbsoluteWorldTarget* AbsoluteWorldTarget::Clone() const {
  auto* copy = new AbsoluteWorldTarget();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

void AbsoluteWorldTarget::GetTarget(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  out = ObjectsInterpolate<KCORE::Vector3>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                           [&](int k) { return ObjectsKey(keys[k]); });
}

RelativeCarTarget* RelativeCarTarget::Clone() const {
  auto* copy = new RelativeCarTarget();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

void RelativeCarTarget::GetTarget(KCORE::Vector3& out) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return;
  const KCORE::Matrix4 world = GetPublishedTargetTransform();
  out = ObjectsInterpolate<KCORE::Vector3>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                           [&](int k) { return world.TransformPoint(ObjectsKey(keys[k])); });
}

// --- zooms

FixedZoom* FixedZoom::Clone() const {
  auto* copy = new FixedZoom();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

// The distance argument has no effect here. Keys hold degrees and the result is in radians.
float FixedZoom::GetZoom(float) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return kObjectsEmptyFov;
  return ObjectsInterpolate<float>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                   [&](int k) { return keys[k].fov * kDegreesToRadians; });
}

FixedSizeZoom* FixedSizeZoom::Clone() const {
  auto* copy = new FixedSizeZoom();
  CopyStateTo(*copy);
  copy->frames = frames;
  return copy;
}

float FixedSizeZoom::GetZoom(float distance) {
  const auto& keys = frames.Get();
  if (keys.IsEmpty()) return kObjectsEmptyFov;
  // The formula below divides by the distance, so a zero or negative one falls back to the keys'
  // plain field of view.
  if (distance <= 0.0f) {
    return ObjectsInterpolate<float>(static_cast<int>(keys.Size()), frameIndex, fraction,
                                     [&](int k) { return keys[k].fov * kDegreesToRadians; });
  }
  return ObjectsInterpolate<float>(static_cast<int>(keys.Size()), frameIndex, fraction, [&](int k) {
    return std::atan(std::tan(0.5f * keys[k].fov * kDegreesToRadians) * keys[k].virtualDistance / distance);
  });
}

// --- factories

PositionObject* CreatePositionObject(int kind) {
  // An unknown kind gives null, here and in the two factories below. CameraLoader hands even that
  // null to the camera, so callers must check before using the object.
  switch (kind) {
    case kAbsoluteWorldPosition:
      return new AbsoluteWorldPosition();
    case kRelativeCarPosition:
      return new RelativeCarPosition();
    case kFixedCarPosition:
      return new FixedCarPosition();
    case kFixedHeadPosition:
      return new FixedHeadPosition();
    default:
      return nullptr;
  }
}

TargetObject* CreateTargetObject(int kind) {
  switch (kind) {
    case kAbsoluteWorldTarget:
      return new AbsoluteWorldTarget();
    case kRelativeCarTarget:
      return new RelativeCarTarget();
    default:
      return nullptr;
  }
}

ZoomObject* CreateZoomObject(int kind) {
  switch (kind) {
    case kFixedZoom:
      return new FixedZoom();
    case kFixedSizeZoom:
      return new FixedSizeZoom();
    default:
      return nullptr;
  }
}

}  // namespace AnimatedCameraObjects
}  // namespace KGAME
