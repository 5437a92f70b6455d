/*
 * Turns an eye point and a target point into a camera matrix and, when settings are present, a
 * field of view. The free function builds the axes alone; the member version also records its
 * inputs and picks the field of view from the distance to the target.
 */
#include "kgame/camera/CameraAim.h"

#include "kgraphics/device/Material.h"

namespace KGAME {

namespace {
// Below this squared length a direction is taken as degenerate.
constexpr float kDegenerate = 0.0001f;
}  // namespace

// Rows 0 to 2 receive right, up and forward as unit axes. When eye and target coincide, forward
// becomes (0, 0, 0.01) and normalizes to (0, 0, 1), so no zero vector is normalized.
void PoseCameraLookAt(const KCORE::Vector3& eye, const KCORE::Vector3& target, KCORE::Camera& camera,
                      const KCORE::Vector3& up) {
  camera.matrix.SetTranslation(eye);
  KCORE::Vector3 forward = target - eye;
  if (forward.LengthSquared() < kDegenerate) forward.z = 0.01f;
  forward.Normalize();
  KCORE::Vector3 right = up.Cross(forward);
  // The cross product vanishes when the view runs along the up vector; the nudge on x then
  // supplies a sideways axis.
  if (right.LengthSquared() < kDegenerate) right.x = 0.01f;
  right.Normalize();
  camera.matrix.SetRow3(0, right);
  camera.matrix.SetRow3(1, forward.Cross(right));
  camera.matrix.SetRow3(2, forward);
}

void CameraAim::LookAt(const KCORE::Vector3& eye, const KCORE::Vector3& target, KCORE::Camera& camera,
                           const KCORE::Vector3& up) {
  lastEye = eye;
  lastTarget = target;
  lastUp = up;
  PoseCameraLookAt(eye, target, camera, up);
  const KCORE::Vector3 toTarget = target - eye;

  // Without settings the pose is still written, but both fov values keep what they had.
  if (!settings_) return;
  const float distance = toTarget.Length();
  // The distance is raised to the minimum before the lookup, and an unusable curve is read at that
  // minimum whatever the distance is.
  const float x = !settings_->IsFovCurveUsable() || distance < kMinFovDistance ? kMinFovDistance : distance;
  fov = settings_->GetFov(x) + fovOffset;
  camera.fov = fov;
}

}  // namespace KGAME
