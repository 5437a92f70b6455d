/*
 * Steers the editor's camera from a position, a target point, a distance, and a yaw and pitch in
 * degrees. The input methods change only this state; Update turns it into the camera's matrix.
 * While a subject is held, Update derives the position anew from the subject, the angles and the
 * distance, so other moves of the position last only until then. Without one the position stays as
 * set, and the view faces the target point.
 */
#include "kgame/editor/EditorCameraDirector.h"

#include "kcore/math/DetMath.h"

#include <algorithm>
#include <cmath>

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

float ClampPitch(float pitch) {
  return std::clamp(pitch, -EditorCameraDirector::kPitchLimit, EditorCameraDirector::kPitchLimit);
}

}  // namespace

EditorCameraDirector::EditorCameraDirector(ViewportCameraSlot* slot) : CameraDirector(slot) {
  const KCORE::PropertyPath settings(kSettingsPath);
  heightMin_.Bind(settings, "CameraHeightMin", kDefaultHeightMin);
  heightMax_.Bind(settings, "CameraHeightMax", kDefaultHeightMax);
  camera_.zFar = kFarClip;
}

// The two setting handles go with the members, before the base director.
EditorCameraDirector::~EditorCameraDirector() = default;

// Row 2 of the result is the view direction and row 0 its right side, which is how the other
// methods read it. With pitch as the left factor, row 0 stays level however far the camera tilts.
Matrix4 EditorCameraDirector::RotationMatrix() const {
  return Matrix4::RotationX(pitch_ * kDegreesToRadians) * Matrix4::RotationY(yaw_ * kDegreesToRadians);
}

// Only the yaw is used, so the camera's tilt does not carry over to the placement.
Matrix4 EditorCameraDirector::PlacementMatrix() const {
  Matrix4 placement = Matrix4::RotationY(yaw_ * kDegreesToRadians);
  placement.SetTranslation(targetPoint_);
  return placement;
}

// Keeps the camera one unit under the limit: a maximum of 50 allows heights up to 49.
void EditorCameraDirector::ApplyHeightLimit() { position_.y = std::min(position_.y, GetHeightMax() - 1.0f); }

// Positive pitch looks down: a point 10 below and 10 ahead gives 45 degrees. When the point is the
// camera's own position there is no direction, and the output is left untouched, which Update
// relies on when it passes the live pitch.
bool EditorCameraDirector::PitchTowards(const Vector3& point, float* pitch) const {
  const Vector3 d = point - position_;
  const float length = d.Length();
  if (length == 0.0f) return false;
  const float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
  *pitch = -KCORE::DetMath::Atan2(d.y / length, horizontal / length) * kRadiansToDegrees;
  return true;
}

void EditorCameraDirector::SetView(const Vector3& target, float yaw, float pitch, float distance) {
  targetPoint_ = target;
  yaw_ = yaw;
  pitch_ = pitch;
  distance_ = distance;
  position_ = target - RotationMatrix().GetRow3(2) * distance;
  // The cap comes last, so a lowered camera no longer stands exactly at the given distance.
  ApplyHeightLimit();
}

// With an object, the target is its own position, and the offset remembers where on it the point
// lay. Update asks the object for its position again, so it must stay alive until another target
// is set.
void EditorCameraDirector::SetTarget(const Vector3& point, const EditorCameraSubject* object) {
  held_ = object;
  if (object) {
    targetPoint_ = object->GetCameraSubjectPosition();
    offset_ = point - targetPoint_;
  } else {
    targetPoint_ = point;
    offset_ = Vector3();
  }
  lastTarget_ = targetPoint_ + offset_;
  distance_ = (point - position_).Length();
}

void EditorCameraDirector::Orbit(float pitchChange, float yawChange) {
  float towards = 0.0f;
  // On top of the target there is no straight look to measure from, so the whole change is
  // dropped, yaw included.
  if (!PitchTowards(targetPoint_, &towards)) return;
  // A change that takes the pitch further from the straight look is refused
  // once it is a degree or more off on that side.
  if (pitchChange > 0.0f && !(pitch_ >= towards + 1.0f)) pitch_ += pitchChange;
  // With a straight look of 20 degrees, a pitch of 21 takes only downward-going changes of the
  // number and 19 only upward ones; between them both are accepted.
  if (pitchChange < 0.0f && !(pitch_ <= towards - 1.0f)) pitch_ += pitchChange;
  pitch_ = ClampPitch(pitch_);
  yaw_ += yawChange;
  changed_ = true;
}

// Turns the camera on the spot: the position stays and the target point swings round it at the
// current distance.
void EditorCameraDirector::Look(float pitchChange, float yawChange) {
  pitch_ = ClampPitch(pitch_ + pitchChange);
  yaw_ += yawChange;
  targetPoint_ = position_ + RotationMatrix().GetRow3(2) * distance_;
  changed_ = true;
}

// Forward follows the view itself, so a tilted camera also gains or loses height, up to the limit.
void EditorCameraDirector::Pan(float forward, float right) {
  const Matrix4 rotation = RotationMatrix();
  position_ += rotation.GetRow3(2) * forward + rotation.GetRow3(0) * right;
  ApplyHeightLimit();
  changed_ = true;
}

void EditorCameraDirector::Raise(float amount) {
  position_.y += amount;
  ApplyHeightLimit();
  changed_ = true;
}

void EditorCameraDirector::SetCameraPosition(const Vector3& position) {
  position_ = position;
  ApplyHeightLimit();
}

void EditorCameraDirector::Zoom(float amount) {
  // The upper bound wins over a held object's minimum beyond it.
  distance_ = std::min(std::max(distance_ + amount, MinDistance()), kMaxDistance);
  changed_ = true;
}

float EditorCameraDirector::MinDistance() const {
  if (!held_) return kMinDistance;
  float radius = held_->GetCameraSubjectHalfExtents().Length();
  // Written as a negated range so that a NaN radius also falls back, along with zero and oversized
  // ones.
  if (!(radius > 0.0f && radius <= kMaxDistance)) radius = kMinDistance;
  // A tenth is added as margin: half extents of (3, 4, 0) have length 5, and with an offset of
  // length 1 the result is 6.6, unless kMinDistance is larger.
  return std::max((radius + offset_.Length()) * 1.1f, kMinDistance);
}

// The stored distance is not raised, so the chosen value counts again once the minimum drops.
float EditorCameraDirector::EffectiveDistance() const { return std::max(MinDistance(), distance_); }

void EditorCameraDirector::StoreState() {
  stored_.pitch = pitch_;
  stored_.distance = distance_;
  stored_.yaw = yaw_;
  stored_.target = targetPoint_;
}

// Reads the matrix left by the last Update, so angle changes made since then do not show here yet.
Vector3 EditorCameraDirector::FlattenedDirection(float u, float w) const {
  const Vector3 forward = camera_.matrix.GetRow3(2);
  const Vector3 right = camera_.matrix.GetRow3(0);
  // Normalising a zero vector leaves it zero, so a vertical row adds nothing.
  return Vector3(forward.x, 0.0f, forward.z).Normalized() * u + Vector3(right.x, 0.0f, right.z).Normalized() * w;
}

void EditorCameraDirector::Update(const CameraFrameContext& context) {
  // Leaves before anything is touched, so the offset does not fade and the matrix keeps its last
  // value meanwhile.
  if (client_ && (client_->IsEditorPaused() || client_->IsTestDriving())) return;
  if (held_) {
    const Vector3 target = held_->GetCameraSubjectPosition() + offset_;
    if (target.y != lastTarget_.y) {
      // Only lifted: the camera tilts to follow rather than rising with it.
      if (target.x == lastTarget_.x && target.z == lastTarget_.z) PitchTowards(target, &pitch_);
      lastTarget_ = target;
    }
    targetPoint_ = target;
    // Uses the pitch, so the tilt correction above has to come first.
    SetCameraPosition(target - RotationMatrix().GetRow3(2) * EffectiveDistance());
  }
  // Scaled after use, so this frame still has the full offset. With a factor below one, the target
  // slides from the picked point to the subject's own position.
  offset_ *= kOffsetFade;

  // The view is aimed from the real position rather than taken from the angles, so a camera held
  // down by the height limit still faces its target. If both points coincide, the previous
  // rotation is kept.
  Vector3 forward = targetPoint_ - position_;
  if (forward.Normalize() > 0.0f) {
    Vector3 right(forward.z, 0.0f, -forward.x);
    // Straight up or down there is no horizontal right: the view's own
    // right keeps the rows a rotation.
    if (right.Normalize() == 0.0f) right = RotationMatrix().GetRow3(0);
    camera_.matrix.SetRow3(0, right);
    camera_.matrix.SetRow3(1, forward.Cross(right));
    camera_.matrix.SetRow3(2, forward);
  }
  camera_.matrix.SetTranslation(position_);
  camera_.zFar = kFarClip;
  CameraDirector::Update(context);
}

}  // namespace KGAME
