/*
 * Moves a freely steered camera and writes it to the published camera. The setters store move,
 * rotate, boost and slow input; Update turns these into velocity and angles, builds the axes from
 * the view direction, moves the position along them and fills in the output matrix and lens.
 * Settings are optional, with a shared default set standing in for them.
 */
#include "kgame/freecam/FreeCamera.h"

#include "kcollide/body/Body.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/freecam/FreeCameraLook.h"
#include "kgraphics/device/Material.h"

#include <algorithm>
#include <cmath>

namespace KGAME {

namespace {

const FreeCameraSettings kFreeCameraDefaultSettings;

// Symmetric clamp; the limit must not be negative.
float FreeCameraClamp(float value, float limit) { return std::min(std::max(value, -limit), limit); }

}  // namespace

float FreeCameraLookAhead(const CameraFrameContext& context) {
  // A paused line has no motion to look ahead along.
  return context.frame.paused ? 0.0f : context.frame.tickOffsetSeconds;
}

// Expects a unit forward, or up will not have unit length. Forward (0, 0, 1) gives right (1, 0, 0)
// and up (0, 1, 0).
void FreeCameraAxesFromForward(const KCORE::Vector3& forward, KCORE::Vector3& right, KCORE::Vector3& up) {
  // World up (0, 1, 0) crossed with the forward direction.
  right = KCORE::Vector3(forward.z, 0.0f, -forward.x);
  // Looking straight up or down leaves no horizontal part, so world X stands in for a vector that
  // cannot be normalized.
  if (right.LengthSquared() < 1e-12f) right = KCORE::Vector3(1.0f, 0.0f, 0.0f);
  right.Normalize();
  up = forward.Cross(right);
}

FreeCamera::FreeCamera() {
  // These clip distances hold until the first Update, which replaces them with those of the
  // settings.
  nearClip = 0.5f;
  farClip = 4000.0f;
  lensExtra = -1.0f;
}

FreeCamera::FreeCamera(const FreeCamera& other)
    : BaseCamera(other),
      yaw_(other.yaw_),
      pitch_(other.pitch_),
      roll_(other.roll_),
      position_(other.position_),
      velocity_(other.velocity_),
      viewDirection_(other.viewDirection_),
      up_(other.up_),
      referencePosition_(other.referencePosition_),
      fieldOfView_(other.fieldOfView_),
      lookAtTarget_(other.lookAtTarget_),
      moveInput_(other.moveInput_),
      rotateInput_(other.rotateInput_),
      settings_(other.settings_) {}

BaseCameraPtr FreeCamera::Clone() const {
  auto copy = std::shared_ptr<FreeCamera>(new FreeCamera(*this));
  // The copy's self has to refer to the copy, not to the source.
  copy->self = copy;
  return copy;
}

// Serves as the brake, since Update applies no friction: an axis whose input is zero or reversed
// stops at once. A velocity of 3 with input -1 gives -3 and is cleared, while input 1 keeps it.
void FreeCamera::SetMoveInput(const KCORE::Vector3& input) {
  moveInput_ = input;
  if (velocity_.x * input.x <= 0.0f) velocity_.x = 0.0f;
  if (velocity_.y * input.y <= 0.0f) velocity_.y = 0.0f;
  if (velocity_.z * input.z <= 0.0f) velocity_.z = 0.0f;
}

void FreeCamera::SetFromMatrix(const KCORE::Matrix4& world) {
  position_ = world.GetTranslation();
  referencePosition_ = position_;
  const KCORE::Vector3 forward = world.GetRow3(2);
  // Yaw is measured from +Z towards +X, so forward (1, 0, 0) gives about 1.571.
  yaw_ = std::atan2(forward.x, forward.z);
  // Rounding can push forward.y slightly past 1, where asin would return NaN.
  pitch_ = FreeCameraClamp(std::asin(std::min(std::max(forward.y, -1.0f), 1.0f)), kPitchLimit);
  viewDirection_ = forward.LengthSquared() > 0.0f ? forward.Normalized() : KCORE::Vector3(0.0f, 0.0f, 1.0f);
  velocity_ = KCORE::Vector3();
}

// Unlike SetFromMatrix, this keeps the current velocity.
void FreeCamera::SetPose(const KCORE::Vector3& position, float yaw, float pitch, float roll) {
  position_ = position;
  referencePosition_ = position;
  yaw_ = yaw;
  pitch_ = FreeCameraClamp(pitch, kPitchLimit);
  roll_ = FreeCameraClamp(roll, kRollLimit);
  // The horizontal part has length 1, so a height of tan(pitch) gives exactly that elevation: yaw
  // 0 and pitch 45 degrees give (0, 1, 1) before normalizing. The pitch clamp keeps tan from
  // running away near 90 degrees.
  viewDirection_ = KCORE::Vector3(std::sin(yaw_), std::tan(pitch_), std::cos(yaw_)).Normalized();
}

float FreeCamera::GetSpeedLimit() const {
  const FreeCameraSettings& s = settings_ ? *settings_ : kFreeCameraDefaultSettings;
  float base = fastMode_ ? s.gear2Speed : s.gear1Speed;
  // Any boost gives at least 7 times the gear speed: with base 10, a product of 0.5 counts as 1
  // and gives 70, while 2 gives 140.
  if (boost_ > 0.0f) base = std::max(s.boostMultiplier * boost_, 1.0f) * 7.0f * base;
  // Without slowing the full speed applies; full slowing gives the slow
  // multiplier's share of it.
  const float slow = std::min(std::max(slow_, 0.0f), 1.0f);
  // With a slow multiplier of 0.2, half slowing gives 1 - 0.5 * 0.8 = 0.6.
  const float factor = 1.0f - slow * (1.0f - s.slowMultiplier);
  return factor * base;
}

void FreeCamera::Update(const CameraFrameContext& context) {
  const FreeCameraSettings& s = settings_ ? *settings_ : kFreeCameraDefaultSettings;
  const float dt = context.stepSeconds;
  KCORE::Camera* output = GetCameraPublished().camera;
  const KCORE::Vector3 before = output ? output->matrix.GetTranslation() : position_;

  const float limit = GetSpeedLimit();
  velocity_ += moveInput_ * (s.acceleration * dt);
  // Each axis is limited by itself, so diagonal movement can be faster than the limit.
  velocity_ = KCORE::Vector3(FreeCameraClamp(velocity_.x, limit), FreeCameraClamp(velocity_.y, limit),
                             FreeCameraClamp(velocity_.z, limit));

  roll_ = FreeCameraClamp(roll_ + s.tiltSpeed * rotateInput_.z * dt, kRollLimit);
  yaw_ += rotateInput_.x * s.rotSpeed * dt;
  pitch_ = FreeCameraClamp(pitch_ + rotateInput_.y * s.rotSpeed * dt, kPitchLimit);

  if (lookAtTarget_) {
    // Without a target body the last direction stays.
    if (const KC::Body* body = GetCameraPublished().body1) {
      const KCORE::Vector3 target = body->GetPosition() + body->motion.linearVelocity * FreeCameraLookAhead(context);
      const KCORE::Vector3 toTarget = target - position_;
      // A target at the camera's own position has no direction, so the last one is kept.
      if (toTarget.LengthSquared() > 1e-12f) viewDirection_ = toTarget.Normalized();
    }
  }

  const KCORE::Vector3 forward = viewDirection_;
  KCORE::Vector3 right, up;
  FreeCameraAxesFromForward(forward, right, up);

  // Prepares the direction for the next Update; this frame's axes were already built from the
  // earlier one.
  viewDirection_ = KCORE::Vector3(std::sin(yaw_), std::tan(pitch_), std::cos(yaw_)).Normalized();

  // Right and up turn together and so stay perpendicular. Movement below uses the turned axes, so
  // a rolled camera also strafes and climbs at a tilt.
  if (roll_ != 0.0f) {
    const KCORE::Matrix4 turn = KCORE::Matrix4::FromQuaternion(KCORE::Quaternion::FromAxisAngle(viewDirection_, roll_));
    right = turn.TransformVector(right);
    up = turn.TransformVector(up);
  }
  up_ = up;

  position_ += right * velocity_.x + up * velocity_.y + forward * velocity_.z;

  nearClip = s.nearClip;
  farClip = s.farClip;
  if (output) {
    output->matrix = KCORE::Matrix4::FromAxes(right, up, forward);
    output->matrix.SetTranslation(position_);
    output->zNear = s.nearClip;
    output->zFar = s.farClip;
    // The field of view is held in degrees and published in radians: 60 becomes about 1.047.
    output->fov = fieldOfView_ * kDegreesToRadians;
    output->staticFar = lensExtra;
  }
  outputMotion_ = (position_ - before) * dt;
}

}  // namespace KGAME
