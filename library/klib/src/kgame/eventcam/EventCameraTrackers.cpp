/*
 * Builds camera poses for special events around two tracked bodies. One tracker holds a given spot
 * or stands beyond the first body, looking at the second. The other watches the second body from a
 * random unobstructed spot, or drifts around it when the search finds none. Configure and OnBegin
 * store the choices that the Direct methods read on each call, together with the previous pose
 * that their smoothing builds on. The result is left in pose.
 */
#include "kgame/eventcam/EventCameraTrackers.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcore/math/MathRandom.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/race/grid/RaceStateHelper.h"

namespace KGAME {

using KCORE::Vector3;

namespace {
constexpr float kEventCamDegrees = 0.017453292f;
constexpr float kEventCamTiny = 0.0001f;

// The point `beyond` past `to` on the line from `from` (probes end there so
// that an obstacle right behind the camera counts).
Vector3 EventCamBeyond(const Vector3& from, const Vector3& to, float beyond) {
  // Coinciding points have no direction, so the result is then `from` itself, without the extra
  // length. Otherwise (0,0,0) to (10,0,0) with beyond 1.5 gives (11.5,0,0).
  const Vector3 d = to - from;
  const float len = d.Length();
  const Vector3 dir = len > 0.0f ? d * (1.0f / len) : Vector3();
  return from + dir * (len + beyond);
}
}  // namespace

// ---------------------------------------------------------------- event

EventCameraTracker::EventCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner)
    : SpecialEventCameraTracker(ownerCamera, owner) {}

std::unique_ptr<AnimatedCameraTracker> EventCameraTracker::Clone() const {
  return std::make_unique<EventCameraTracker>(*this);
}

// A null vector pointer means zero. The body is kept rather than its position, so a fixed camera
// follows it as it moves, and it takes precedence over `position`. The offset and warp have no
// effect on a fixed camera. Both angles are in degrees, and a fov of zero or less selects
// automatic framing.
void EventCameraTracker::Configure(bool fixed, bool warp, const Vector3* position, const Vector3* offsetSource,
                                   float tilt, float fov, const KC::Body* object) {
  fixedPosition = fixed;
  warpOffset = warp;
  cameraPosition = position ? *position : Vector3();
  offset = offsetSource ? *offsetSource : Vector3();
  tiltDegrees = tilt;
  fovDegrees = fov;
  positionObject = object;
}

void EventCameraTracker::Direct(const CameraFrameContext&, KCORE::Camera*) {
  const Vector3 p1 = firstPosition, p2 = secondPosition;
  const float h1 = BodyTopTwice(first);
  const float s1 = firstSize;
  Vector3 look = p2;
  Vector3 pos;
  if (fixedPosition) {
    pos = positionObject ? positionObject->GetPosition() : cameraPosition;
  } else {
    // d points from the second body to the first, so the camera ends up past the first body with
    // the second one beyond it in the view.
    Vector3 d = p1 - p2;
    if (d.LengthSquared() > kEventCamTiny) d.Normalize();
    pos = p1 + d * kFollowDistance;
    pos.y += h1 + 1.0f;
    Vector3 f(d.x, 0.0f, d.z);
    if (f.LengthSquared() > kEventCamTiny) f.Normalize();
    // The offset is applied in a level frame: x along side, y straight up, z along f, away from
    // the second body. With f on +Z, side is +X.
    const Vector3 side = Vector3(0.0f, 1.0f, 0.0f).Cross(f).Normalized();
    pos += side * offset.x + Vector3(0.0f, offset.y, 0.0f) + f * offset.z;
    // Warping skips the blend so that the offset takes full effect at once. The blend weights
    // apply per call and are not scaled by the frame time.
    if (!warpOffset) {
      pos = pos * kPositionBlend + previousPosition * (1.0f - kPositionBlend);
      look = look * kLookAtBlend + previousLookAt * (1.0f - kLookAtBlend);
    }
  }
  const float tilt = tiltDegrees * kEventCamDegrees;
  pose.up = Vector3(std::sin(tilt), std::cos(tilt), 0.0f);
  // Has to follow the blending, which could pull the camera too close again, and precede the
  // framing, which depends on the final position. A first body of size 5 gives (5 + 5) * 0.4 = 4.
  CameraMath::KeepDistanceXZ(pos, look, (s1 + 5.0f) * 0.4f);
  pose.fov = fovDegrees > 0.0f ? fovDegrees * kEventCamDegrees
                               : CameraMath::FramingAngle(pos, p1, s1 + 12.0f, p2, 17.0f, 0.0f);
  pose.position = pos;
  pose.lookAt = look;
}

// ---------------------------------------------------------------- wreck

WreckCameraTracker::WreckCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner)
    : SpecialEventCameraTracker(ownerCamera, owner) {}

std::unique_ptr<AnimatedCameraTracker> WreckCameraTracker::Clone() const {
  return std::make_unique<WreckCameraTracker>(*this);
}

// Sets up the drifting fallback first, then looks for a fixed spot. Without event history it
// returns early with foundSpot false, so Direct drifts from the previous camera position.
void WreckCameraTracker::OnBegin() {
  const Vector3 p2 = secondPosition;
  const Vector3 v = BodyVelocity(second);
  pose.position = previousPosition;
  pose.lookAt = p2;
  startWreckMatrix = second ? second->GetTransform() : KCORE::Matrix4::Identity();
  blocked = false;
  orbitPoint = pose.position;
  KCORE::RandomMT& random = CameraMath::CameraRandom();
  orbitSign = CameraMath::SignFromBitOne(random.Next()) > 0.0f ? 1 : -1;
  lookVelocity = Vector3();
  settle = 0.0f;
  foundSpot = false;
  if (!GetSpecialEventUpdate()) return;

  const KC::World* world = GetWorld();
  for (int i = 0; i < kSpotTries; ++i) {
    // With both uniform draws at 0.5 the candidate is 11 away on each horizontal axis and 2.5
    // above the body.
    const float mx = CameraMath::UniformFromWord(random.Next()) * 8.0f + 7.0f;
    const float sx = CameraMath::SignFromBitOne(random.Next());
    const float mz = CameraMath::UniformFromWord(random.Next()) * 8.0f + 7.0f;
    const float sz = CameraMath::SignFromBitOne(random.Next());
    const float y = CameraMath::UniformFromWord(random.Next()) * 2.0f + 1.5f;
    const Vector3 candidate = p2 + Vector3(sx * mx, y, sz * mz);
    const Vector3 end = EventCamBeyond(p2, candidate, 1.5f);
    float fraction = 1.0f;
    // A candidate blocked from the body is dropped. A clear one is stored at once, and the search
    // goes on only to find one that is also clear from p2 + v, one second of travel ahead. If none
    // passes both tests, the last clear candidate stays.
    if (CameraMath::ProbeOcclusion(world, p2, end, fraction, nullptr) >= 1) continue;
    pose.position = candidate;
    foundSpot = true;
    kickStart = Vector3();
    kickEnd = v * 0.05f;
    shake = true;
    shakeAmplitude = 5.0f;
    shakeFrequency = 0.25f;
    // Also clear from where the wreck is heading: good enough to stop.
    if (CameraMath::ProbeOcclusion(world, p2 + v, end, fraction, nullptr) < 1) break;
  }
}

void WreckCameraTracker::Direct(const CameraFrameContext& context, KCORE::Camera*) {
  const float dt = context.stepSeconds;
  const Vector3 p2 = secondPosition;
  const Vector3 v = BodyVelocity(second);
  if (foundSpot) {
    // The kick swings the look-at point along the wreck's velocity and back: it grows until 0.2 s
    // and is gone at 0.4 s. At 40 units/s kickEnd is 2, so the peak is 2 * 0.667 * 0.5, about
    // 0.67.
    const float e1 = std::min(elapsed, 0.3f);
    const float e2 = std::min(elapsed, 0.4f);
    const Vector3 kick = (kickStart * (0.3f - e1) + kickEnd * e1) * 3.3333333f * (0.4f - e2) * 2.5f;
    // Once the wreck is slower than 4 units/s, settle grows by 60 per second up to its cap, which
    // shrinks the framed size below and so zooms in. It does not fall again if the wreck speeds
    // up.
    if (elapsed > 0.5f && v.LengthSquared() < 16.0f) settle = std::min(settle + dt * 60.0f, kSettleMax);
    Vector3 h1 = p2, h2;
    if (const SpecialEventUpdate* history = GetSpecialEventUpdate()) {
      h1 = history->GetPositions()[SpecialEventUpdate::kHistory - 1];
      h2 = history->GetVelocities()[SpecialEventUpdate::kHistory - 1];
    }
    const Vector3 target = p2 * 0.9f + h1 * 0.1f + Vector3(h2.x * 0.045f, 0.0f, h2.z * 0.045f) + kick;
    const Vector3 e = target - previousLookAt;
    if (e.Length() > 0.0001f) {
      // A damped spring: the error accelerates the look-at point, and 14% of its speed is lost on
      // every call, so the damping depends on the call rate.
      lookVelocity += e * 300.0f * dt;
      lookVelocity *= 0.86f;
      pose.lookAt = previousLookAt + lookVelocity * dt;
    } else {
      pose.lookAt = target;
    }
  } else {
    pose.lookAt = p2;
    const Vector3 r = BodyAxis(second, 0), f = BodyAxis(second, 2);
    const float sideways = static_cast<float>(orbitSign) * 7.0f * dt;
    orbitPoint += Vector3(0.0f, 2.0f * dt, 0.0f) + Vector3(r.x, 0.0f, r.z) * sideways +
                  Vector3(f.x, 0.0f, f.z) * (2.0f * dt);
    // The first obstacle ends the drift for good: the position is no longer taken from orbitPoint,
    // while the look-at point keeps following the wreck.
    if (!blocked) {
      const Vector3 end = EventCamBeyond(p2, orbitPoint, 1.5f);
      float fraction = 1.0f;
      if (CameraMath::LineOfSight(GetWorld(), p2, end, fraction))
        blocked = true;
      else
        pose.position = orbitPoint;
    }
    CameraMath::KeepDistanceXZ(pose.position, pose.lookAt, secondSize);
  }
  const float framing = CameraMath::SubtendedAngle(pose.position, pose.lookAt, secondSize + 20.0f - settle);
  // Moves a fifth of the way to the wanted angle per call, so a change in distance or settle
  // doesn't jump the zoom.
  pose.fov = pose.fov * 0.8f + framing * 0.2f;
  pose.up = Vector3(0.0f, 1.0f, 0.0f);
}

}  // namespace KGAME
