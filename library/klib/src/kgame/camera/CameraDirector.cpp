/*
 * Runs the camera shown in one viewport slot and publishes it, with its target and bodies, in a
 * shared record that playing cameras write through. Each frame step publishes first and then
 * drives the current camera. The update step also runs the target's other cameras, which draw on a
 * scratch camera so that the shown one is untouched. Changing the camera or the target goes
 * through stop, start, bind and publish in that order.
 */
#include "kgame/camera/CameraDirector.h"

#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/cameratarget/CameraTarget.h"

namespace KGAME {

// Builds the frame a director works with. In real time the real clocks replace the game clocks in
// the copy, so code reading game time downstream needs no special case.
CameraFrameContext MakeDirectorFrame(const KENGINE::FrameRecord& frame, bool realTime) {
  CameraFrameContext context;
  context.frame = frame;
  KENGINE::FrameRecord& f = context.frame;
  if (realTime) {
    // Real time runs unscaled.
    f.gameTicks = frame.realTicks;
    f.gameTime = frame.realTime;
    f.gamePhaseMs = frame.realPhaseMs;
    f.gamePhaseSeconds = frame.realPhaseSeconds;
    f.gamePhaseFraction = frame.realPhaseFraction;
    f.timeScale = KENGINE::Fraction(1, 1);
    f.tickOffsetSeconds = float(f.tickOffsetUs) * 0.000001f;
  }
  // Taken after the replacement above, so the step belongs to the chosen clock: 20 ms becomes 0.02
  // s.
  context.stepMs = f.gameTicks.tickStepMs;
  context.stepSeconds = float(context.stepMs) * 0.001f;
  return context;
}

CameraDirector::CameraDirector(ViewportCameraSlot* slot) : slot_(slot) {}

CameraDirector::~CameraDirector() {
  // A camera object still playing must not write into the published camera
  // of a director that is gone.
  CameraPublished& published = GetCameraPublished();
  // The record is cleared only if it points at one of this director's own cameras; another
  // director's entry is left alone.
  if (published.camera == &camera_ || published.camera == &secondary_) published = CameraPublished();
}

void CameraDirector::PublishDirector() {
  CameraPublished& published = GetCameraPublished();
  published.camera = GetCamera();
  published.body1 = GetTargetObject1();
  published.body2 = GetTargetObject2();
  published.target = target_;
}

const KC::Body* CameraDirector::GetTargetObject1() const { return target_ ? target_->GetBody1() : nullptr; }

const KC::Body* CameraDirector::GetTargetObject2() const { return target_ ? target_->GetBody2() : nullptr; }

// Step 0 begins the frame, 1 updates, and any other value ends it. The slot's flags are masked and
// handed to the camera before each step.
void CameraDirector::RunFrameStep(int step, const CameraFrameContext& context) {
  PublishDirector();
  if (current_) {
    effectiveFlags_ = (slot_ ? slot_->GetFlags() : 0u) & flagMask_;
    current_->flags = effectiveFlags_;
    if (step == 0)
      current_->BeginFrame(context);
    else if (step == 1)
      current_->Update(context);
    else
      current_->EndFrame(context);
  }
  if (step != 1 || !target_) return;
  // The target's other cameras keep running on the scratch camera while
  // another one is shown.
  bool ranOthers = false;
  for (const AnimatedCameraPtr& other : target_->GetCameras()) {
    if (!other || other.get() == current_.get()) continue;
    GetCameraPublished().camera = &secondary_;
    other->Update(context);
    ranOthers = true;
  }
  // The loop leaves the scratch camera published, so the shown camera has to be put back for
  // whoever reads the record next.
  if (ranOthers) PublishDirector();
}

void CameraDirector::BeginFrame(const CameraFrameContext& context) { RunFrameStep(0, context); }

void CameraDirector::Update(const CameraFrameContext& context) { RunFrameStep(1, context); }

void CameraDirector::EndFrame(const CameraFrameContext& context) { RunFrameStep(2, context); }

void CameraDirector::ClearCamera() {
  PlayCamera(BaseCameraPtr(), true);
  camera_.ResetHistory();
}

// Passing the current camera again either restarts it or does nothing. A template is cloned, so
// its own state is not played. With bind false the camera starts unbound and needs a later
// RebindCamera.
void CameraDirector::PlayCamera(const BaseCameraPtr& camera, bool bind) {
  if (camera.get() == current_.get()) {
    if (!camera) return;
    // Only a camera that refers to itself restarts; a played copy does not.
    if (camera->self.lock().get() != camera.get()) return;
  }
  if (current_) current_->Stop();
  current_ = camera && camera->IsTemplate() ? camera->Clone() : camera;
  if (current_) {
    current_->Start();
    if (bind) current_->Bind(&camera_, GetTargetObject2(), GetTargetObject1());
  }
  PublishDirector();
  OnCameraChanged();
}

// The new target is stored first, so that everything published or bound during the change already
// uses it. The final rebind also publishes the target when no camera was playing, a case in which
// PlayCamera returns early.
void CameraDirector::SetTarget(CameraTarget* target) {
  if (target == target_) return;
  target_ = target;
  ClearCamera();
  RebindCamera();
}

void CameraDirector::RefreshTarget() { SetTarget(slot_ ? slot_->GetCameraTarget() : nullptr); }

void CameraDirector::RebindCamera() {
  PublishDirector();
  if (current_) current_->Bind(&camera_, GetTargetObject2(), GetTargetObject1());
}

// Publishing comes first because the target may now return other bodies. A null object refreshes
// the record but binds nothing.
void CameraDirector::OnObjectReplaced(const KC::Body* object) {
  PublishDirector();
  if (object && (object == GetTargetObject1() || object == GetTargetObject2())) RebindCamera();
}

BaseCameraPtr CameraDirector::GetCurrentAnimatedCamera() const {
  return current_ && current_->IsAnimated() ? current_ : BaseCameraPtr();
}

}  // namespace KGAME
