#include "kgame/camera/IngameDirector.h"

#include "kgame/camera/CameraTracker.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/cameratarget/CameraTarget.h"

namespace KGAME {

namespace {
constexpr int kIngameCarTargetKind = 1;
}  // namespace

bool IngameDirector::IsCarTarget() const { return target_ && target_->GetTargetKind() == kIngameCarTargetKind; }

void IngameDirector::SelectCamera(int index) {
  // An empty set has no camera to point at.
  if (!target_ || target_->GetCameraCount() == 0) return;
  const int last = target_->GetCameraCount() - 1;
  if (index > last) index = last;
  if (index < 0) index = 0;
  selected_ = index;
  target_->SetCurrentIndex(index);
  PlayCamera(target_->GetCamera(index), true);
}

void IngameDirector::NextCamera() {
  if (!IsCarTarget() || target_->GetCameraCount() < 2) return;
  SelectCamera((target_->GetCurrentIndex() + 1) % target_->GetCameraCount());
}

void IngameDirector::SetLookActive(bool on) {
  if (!IsCarTarget() || on == lookActive_) return;
  // No blending into or out of the look.
  if (KCORE::Camera* camera = GetCameraPublished().camera) camera->ResetHistory();
  lookActive_ = on;
}

void IngameDirector::SetLookAngles(const KCORE::Vector3& angles) {
  if (!IsCarTarget()) return;
  if (angles.x == lookAngles_.x && angles.y == lookAngles_.y && angles.z == lookAngles_.z) return;
  lookAngles_ = angles;
}

void IngameDirector::Reset(int argument) {
  (void)argument;
  SelectCamera(0);
}

void IngameDirector::Update(const CameraFrameContext& context) {
  RefreshTarget();
  if (target_ && target_->GetCameraCount() > 0) {
    // The target's selection changed behind the director's back (or nothing
    // plays yet): follow it.
    if (!current_ || target_->GetCurrentIndex() != selected_) SelectCamera(target_->GetCurrentIndex());
  }
  // The played camera's tracker reads the look and plays through this slot.
  auto* animated = dynamic_cast<AnimatedCamera*>(current_.get());
  if (auto* tracker = animated ? dynamic_cast<CameraTracker*>(animated->GetTracker()) : nullptr) {
    tracker->cameraSlot = GetSlot();
    tracker->lookActive = lookActive_ ? 1 : 0;
    tracker->SetLookAngles(lookAngles_);
  }
  CameraDirector::Update(context);
}

void IngameDirector::ResyncCamera() {
  // The copy that plays stays: the target's own camera is a template that
  // is never played itself, and Reset has already chosen the camera.
  if (!current_ && target_ && target_->GetCameraCount() > 0) SelectCamera(target_->GetCurrentIndex());
  PublishDirector();
  OnCameraChanged();
  camera_.ResetHistory();
}

}  // namespace KGAME
