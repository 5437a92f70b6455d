/*
 * Switches the first viewport between its ingame director and the free camera, and feeds
 * controller input to the free camera's director. SetActive does the switching and decides whether
 * the car may still be driven; HandleInput reacts only while active and passes a controller's full
 * state to ReadController. BeginFrame separately applies the chosen time factor. The slot and
 * director are looked up on each use, so both may be absent and are checked every time.
 */
#include "kgame/freecam/FreeCameraController.h"

#include "kcore/input/InputController.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/viewport/Viewport.h"

#include <cmath>

namespace KGAME {

FreeCameraController::~FreeCameraController() = default;

void FreeCameraController::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::EndFrame);
  // The configured manager comes first; the owner's component of that name is the fallback.
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  if (!viewportManager_ && GetOwner())
    viewportManager_ = dynamic_cast<ViewportManager*>(GetOwner()->GetComponent(KCORE::PropertyPath("ViewportManager")));
  if (GetOwner())
    timeControl_ =
        dynamic_cast<KENGINE::TimeControl*>(GetOwner()->GetComponent(KCORE::PropertyPath("Engine.TimeControl")));
}

// If a viewport manager exists but has no first viewport, the result is null; the camera manager
// is asked only when there is no viewport manager.
ViewportCameraSlot* FreeCameraController::GetSlot() const {
  if (viewportManager_) {
    Viewport* viewport = viewportManager_->GetViewport(0);
    return viewport ? viewport->GetSlot() : nullptr;
  }
  // Without a viewport manager: the camera manager's first slot.
  CameraManager* manager = CameraManager::Get();
  return manager ? manager->GetViewportSlot(0) : nullptr;
}

FreeCameraDirector* FreeCameraController::GetDirector() const {
  ViewportCameraSlot* slot = GetSlot();
  return slot ? slot->GetFreeCameraDirector() : nullptr;
}

// May be called repeatedly: the switch happens only on a change of state, but car control is set
// each time, so it follows the spherical mode. The car stays drivable in spherical mode and is
// locked in the other free modes.
void FreeCameraController::SetActive(bool on) {
  if (on) {
    const FreeCameraDirector* director = GetDirector();
    const bool spherical = director && director->IsSphericalCameraActive();
    if (!active_) {
      active_ = true;
      SwitchIn();
    }
    SetCarControl(spherical);
    return;
  }
  if (active_) {
    active_ = false;
    SwitchOut();
  }
  SetCarControl(true);
}

void FreeCameraController::SwitchIn() {
  if (ViewportCameraSlot* slot = GetSlot()) slot->SwitchToFreeCamera();
}

void FreeCameraController::SwitchOut() {
  if (ViewportCameraSlot* slot = GetSlot()) slot->RestoreIngameDirector();
}

void FreeCameraController::SetCarControl(bool allowed) {
  // Only a change touches the car: the race locks and unlocks the controls
  // itself (countdown, finish), and a reset of an unused free camera must
  // not unlock them.
  if (allowed == carControl_) return;
  carControl_ = allowed;
  if (!GetOwner()) return;
  auto* controller =
      dynamic_cast<BaseController*>(GetOwner()->GetComponent(KCORE::PropertyPath("Cars.Car0.BaseController")));
  if (!controller) return;
  if (allowed)
    controller->UnlockControls();
  else
    controller->LockControls();
}

// When the camera is already off and the car is free, this changes nothing.
void FreeCameraController::Reset(const KENGINE::FrameRecord&) { SetActive(false); }

// Positive factors speed up and negative ones slow down: 4 sets 4 : 1 and -4 sets 1 : 4. Values
// from -1 to 1 leave the time scale alone.
void FreeCameraController::BeginFrame(const KENGINE::FrameRecord&) {
  if (!timeControl_) return;
  if (timeFactor_ > 1)
    timeControl_->SetTimeScale(timeFactor_, 1);
  else if (timeFactor_ < -1)
    timeControl_->SetTimeScale(1, -timeFactor_);
}

bool FreeCameraController::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (!active_) return false;
  // Acts on release, so holding the key down does not toggle the pause again and again. Only the
  // low byte of the code is compared.
  if (event.type == KCORE::InputEvent::ControlUp && (event.code & 0xFFu) == kKeyPause) {
    pause_ = !pause_;
    if (GetOwner() && GetOwner()->GetEngine()) GetOwner()->GetEngine()->SetPaused(pause_);
    return false;
  }
  // The end of a controller's events of a frame carries its whole state.
  if (event.type == KCORE::InputEvent::EndOfInput && event.source) {
    FreeCameraDirector* director = GetDirector();
    const bool spherical = director && director->IsSphericalCameraActive();
    // Outside spherical mode the camera reads the controller only while the car is locked, so one
    // stick does not steer both.
    if (spherical || !carControl_) ReadController(frame, *event.source);
  }
  return false;
}

void FreeCameraController::ReadController(const KENGINE::FrameRecord&, const KCORE::InputController& controller) {
  FreeCameraDirector* director = GetDirector();
  if (!director) return;
  const bool up = controller.IsButtonDown(kButtonUp), down = controller.IsButtonDown(kButtonDown);
  // Both buttons together cancel out, just like neither.
  const float vertical = up == down ? 0.0f : (up ? 1.0f : -1.0f);
  const float left = controller.GetAxis(3), right = controller.GetAxis(2);
  // Slowing shrinks the stick input down to a tenth: half pressed gives 0.55, fully pressed 0.1.
  // The same axis also goes to SetSlowInput, while the vertical buttons are not scaled.
  const float f = 1.0f - 0.9f * left;
  director->SetMoveInput(KCORE::Vector3(controller.GetAxis(4) * f * 12.0f, vertical, controller.GetAxis(5) * f * 12.9f));
  // The fourth power keeps light presses gentle: 0.5 gives 0.625 and a full press 10.
  director->SetBoostInput(right * right * right * right * 10.0f);
  director->SetSlowInput(left);
  float yaw = 0.0f, pitch = 0.0f;
  // A keyboard leaves yaw and pitch at 0, but can still move and roll the camera.
  if (controller.GetType() != KCORE::InputController::KeyboardType) {
    yaw = controller.GetAxis(6) * f * 0.1f;
    pitch = controller.GetAxis(7) * f * 0.1f * (invertPitch_ ? -1.0f : 1.0f);
  }
  float roll = 0.0f;
  // With both buttons held, right wins because it is tested last.
  if (controller.IsButtonDown(kButtonLeft)) roll = -1.0f;
  if (controller.IsButtonDown(kButtonRight)) roll = 1.0f;
  director->SetRotateInput(KCORE::Vector3(yaw, pitch, roll));
}

}  // namespace KGAME
