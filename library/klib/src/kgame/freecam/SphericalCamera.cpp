#include "kgame/freecam/SphericalCamera.h"

#include "kcollide/body/Body.h"
#include "kcore/math/Quaternion.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/freecam/FreeCameraLook.h"
#include "kgame/level/Level.h"
#include "kgraphics/device/Material.h"

#include <algorithm>
#include <cmath>

namespace KGAME {

namespace {

const FreeCameraSettings kSphericalCameraDefaultSettings;

float SphericalCameraClamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

}  // namespace

// The base lens (0.1 to 1000) until the first update takes the settings'.
SphericalCamera::SphericalCamera() = default;

BaseCameraPtr SphericalCamera::Clone() const {
  auto copy = std::shared_ptr<SphericalCamera>(new SphericalCamera(*this));
  copy->self = copy;
  return copy;
}

float SphericalCamera::ClampElevation(float e) const { return SphericalCameraClamp(e, minElevation_, maxElevation_); }

void SphericalCamera::SetDistance(float d) {
  distanceLocked_ = true;
  distance_ = d;
}

void SphericalCamera::Rotate(float yaw, float pitch) {
  azimuth_ += yaw;
  targetAzimuth_ += yaw;
  elevation_ = ClampElevation(elevation_ + pitch);
  targetElevation_ = ClampElevation(targetElevation_ + pitch);
}

void SphericalCamera::SetAngles(float yaw, float pitch) {
  azimuth_ = targetAzimuth_ = yaw;
  elevation_ = targetElevation_ = ClampElevation(pitch);
}

void SphericalCamera::RotateTarget(float yaw, float pitch) {
  targetAzimuth_ += yaw;
  targetElevation_ = ClampElevation(targetElevation_ + pitch);
}

void SphericalCamera::Zoom(float delta) {
  distance_ = SphericalCameraClamp(distance_ + delta, minDistance_, maxDistance_);
}

void SphericalCamera::SetGroundLevel(const Level* level) {
  if (!level) {
    ground_ = nullptr;
    return;
  }
  ground_ = [level](const KCORE::Vector3& point, int mode) { return level->GetGroundHeight(point, mode); };
}

void SphericalCamera::SetFromMatrix(const KCORE::Matrix4& world) {
  position_ = world.GetTranslation();
  // The offset from the body in world axes: the orbit is laid out in world
  // axes, so an offset in the body's own axes would jump the camera round by
  // the car's heading on the first frame.
  KCORE::Vector3 offset = position_;
  if (const KC::Body* body = GetCameraPublished().body1) offset = position_ - body->GetPosition();
  distance_ = offset.Length();
  azimuth_ = targetAzimuth_ = std::atan2(offset.z, offset.x);
  const float cosine = distance_ > 0.0f ? offset.y / distance_ : 1.0f;
  elevation_ = targetElevation_ = std::acos(SphericalCameraClamp(cosine, -1.0f, 1.0f));
  distanceLocked_ = false;
  autoOrbit_ = false;
}

bool SphericalCamera::KeepAboveGround() {
  if (!ground_) return false;
  float height = ground_(position_, kGroundBelowOrLowest);
  if (!(std::fabs(height) < 1e37f)) {
    height = ground_(position_, kGroundLowest);
    if (!(std::fabs(height) < 1e37f)) height = 0.0f;
  }
  const float floor = height + kGroundClearance;
  if (floor <= position_.y) return false;
  position_.y = floor;
  return true;
}

void SphericalCamera::Update(const CameraFrameContext& context) {
  const FreeCameraSettings& s = settings_ ? *settings_ : kSphericalCameraDefaultSettings;
  const float dt = context.stepSeconds;

  if (followTarget_) {
    if (const KC::Body* body = GetCameraPublished().body1) {
      const float lookAhead = FreeCameraLookAhead(context);
      pivot_ = body->GetPosition() + body->motion.linearVelocity * lookAhead;
      const KCORE::Quaternion q = body->motion.orientation;
      const KCORE::Vector3 w = body->motion.angularVelocity;
      KCORE::Quaternion ahead = q + (KCORE::Quaternion(w.x, w.y, w.z, 0.0f) * q) * (lookAhead * 0.5f);
      ahead.Normalize();
      targetOrientation_ = KCORE::Matrix4::FromQuaternion(ahead);
    }
  }

  azimuth_ += (targetAzimuth_ - azimuth_) * kSmoothing;
  elevation_ = ClampElevation(elevation_ + (targetElevation_ - elevation_) * kSmoothing);

  float azimuthRate = 0.0f, elevationRate = 0.0f;
  if (autoOrbit_) {
    azimuthRate = s.sphericalSpeed * kAutoOrbitShare * dt * kPi;
    // The orbit carries its target along; the easing would otherwise pull
    // the camera back to a standing offset instead of circling.
    targetAzimuth_ += azimuthRate;
  } else {
    azimuthRate = yawInput_ * s.sphericalSpeed * dt * kPi;
    if (!distanceLocked_) elevationRate = pitchInput_ * s.sphericalSpeed * dt * kPi;
  }

  const auto step = [&](float input) {
    return SphericalCameraClamp(input * s.acceleration * dt, -s.gear1Speed, s.gear1Speed);
  };
  const float panRight = step(panInput_.x), zoom = step(panInput_.y), panUp = step(panInput_.z);

  azimuth_ += azimuthRate;
  elevation_ = ClampElevation(elevation_ + elevationRate);
  const float distance = SphericalCameraClamp(distance_, minDistance_, maxDistance_);

  // A locked distance keeps the camera level with the pivot: it circles at
  // that distance in the horizontal plane (flattening the sphere's point
  // instead would shrink the circle to distance x sin(elevation), down into
  // the car for a view taken from high above).
  const float across = distanceLocked_ ? 1.0f : std::sin(elevation_);
  const float height = distanceLocked_ ? 0.0f : std::cos(elevation_);
  position_ = pivot_ + KCORE::Vector3(std::cos(azimuth_) * across, height, std::sin(azimuth_) * across) * distance;
  KCORE::Vector3 fromPivot = position_ - pivot_;
  const float length = fromPivot.Length();
  if (length < minDistance_) {
    if (length > 0.0f)
      position_ = pivot_ + fromPivot * (minDistance_ / length);
    else
      position_ = pivot_ + KCORE::Vector3(0.0f, minDistance_, 0.0f);
  }

  KeepAboveGround();

  if (!distanceLocked_)
    distance_ -= zoom;
  else
    position_.y = pivot_.y;

  KCORE::Vector3 forward = pivot_ - position_;
  if (forward.LengthSquared() < 1e-12f) forward = KCORE::Vector3(0.0f, 0.0f, 1.0f);
  forward.Normalize();
  KCORE::Vector3 right, up;
  FreeCameraAxesFromForward(forward, right, up);

  nearClip = s.nearClip;
  farClip = s.farClip;
  if (KCORE::Camera* output = GetCameraPublished().camera) {
    output->matrix = KCORE::Matrix4::FromAxes(right, up, forward);
    output->matrix.SetTranslation(position_);
    output->zNear = s.nearClip;
    output->zFar = s.farClip;
    output->fov = fieldOfView_ * FreeCamera::kDegreesToRadians;
    output->staticFar = lensExtra;
  }

  pivot_ += right * panRight + up * panUp;
}

}  // namespace KGAME
