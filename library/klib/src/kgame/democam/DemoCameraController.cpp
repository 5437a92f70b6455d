/*
 * Steers one viewport's camera from input events, in a chase, a spherical or a free mode.
 * HandleInput receives each event: the camera-change action moves to the next mode through
 * ChangeMode, the end-of-input event passes the stick, mouse and key state to HandleAxes, and held
 * keypad keys are repeated by RepeatKey. The same method skips the frag, event and start cameras
 * and toggles the object shooter. The car's controls are locked while the free camera flies, and
 * carLocked_ records whether that lock is this controller's own.
 */
#include "kgame/democam/DemoCameraController.h"

#include "kcore/input/InputController.h"
#include "kcore/input/InputHandler.h"
#include "kcore/input/InputManager.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/democam/ObjectShooter.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/SphericalCamera.h"
#include "kgame/level/Level.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/CameraSkip.h"
#include "kgame/viewport/Viewport.h"

#include <cmath>

namespace KGAME {

namespace {

// The keyboard controller of the input manager: its wheel total, and its
// cursor kept in the window while the camera is steered by the mouse.
class DemoKeyboardMouse final : public DemoMouse {
 public:
  // A running total, not a step: HandleAxes works out the movement from the difference to its last
  // reading. Without a keyboard it stays at 0.
  float GetWheel() const override {
    const KCORE::KeyboardController* keyboard = Find();
    return keyboard ? keyboard->GetWheel() : 0.0f;
  }
  void SetCapture(bool on) override {
    if (KCORE::KeyboardController* keyboard = Find()) keyboard->SetMouseCentering(on);
  }

 private:
  // Looks through the first four controllers on each call, so no pointer is kept to one that may
  // go away. The type is tested before the cast, which makes no check itself.
  static KCORE::KeyboardController* Find() {
    const KCORE::InputManager* input = KCORE::InputManager::GetInstance();
    if (!input) return nullptr;
    for (int32_t i = 0; i < 4; ++i) {
      KCORE::InputController* controller = input->GetController(i);
      if (controller && controller->GetType() == KCORE::InputController::KeyboardType)
        return static_cast<KCORE::KeyboardController*>(controller);
    }
    return nullptr;
  }
};

DemoKeyboardMouse& DemoDefaultMouse() {
  static DemoKeyboardMouse mouse;
  return mouse;
}

bool DemoIsRepeatKey(uint32_t key) {
  switch (key) {
    case DemoCarCameraController::kKeypad2:
    case DemoCarCameraController::kKeypad3:
    case DemoCarCameraController::kKeypad4:
    case DemoCarCameraController::kKeypad6:
    case DemoCarCameraController::kKeypad8:
    case DemoCarCameraController::kKeypad9: return true;
    default: return false;
  }
}

bool DemoIsPad(const KCORE::InputController& controller) {
  const uint32_t type = controller.GetType();
  return type == KCORE::InputController::XInputPad || type == KCORE::InputController::DirectInputGamepad;
}

}  // namespace

DemoCarCameraController::~DemoCarCameraController() {
  // A car left locked by the free camera is given back.
  SetCarLocked(false);
}

void DemoCarCameraController::Init() {
  KCORE::Property<int32_t> index;
  // An index of -1 stands for a component that has no ViewportIndex setting.
  viewportIndex_ = index.BindExisting(GetFullPath() + KCORE::PropertyPath("ViewportIndex")) ? index.Get() : -1;
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  // The cast gives null when the setting names something else; HandleInput then leaves the frag
  // and event cameras unskipped.
  skipper_ = dynamic_cast<ActionCameraSkipper*>(ResolveComponentSetting(*this, "ActionCameraDetector"));
  if (GetOwner())
    baseController_ =
        dynamic_cast<BaseController*>(GetOwner()->GetComponent(KCORE::PropertyPath("Cars.Car0.BaseController")));
  if (const KCORE::InputManager* input = KCORE::InputManager::GetInstance())
    activeController_ = static_cast<int>(input->GetActiveController());
  ClientComponent::Init();
}

void DemoCarCameraController::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  mode_ = kChase;
}

DemoMouse* DemoCarCameraController::Mouse() { return mouse_ ? mouse_ : &DemoDefaultMouse(); }

void DemoCarCameraController::ShowText(const char* text) { cameraChanged.Fire(KCORE::String(text)); }

void DemoCarCameraController::SetCarLocked(bool locked) {
  // Repeated calls with the same state do nothing, so callers need not track the lock. Without a
  // base controller there is nothing to lock.
  if (locked == carLocked_ || !baseController_) return;
  if (locked) {
    // A lock someone else holds (the countdown's) stays theirs to lift.
    if (baseController_->AreControlsLocked()) return;
    baseController_->LockControls();
  } else {
    // Reached only when carLocked_ is set, that is, when the lock being lifted was taken here.
    baseController_->UnlockControls();
  }
  carLocked_ = locked;
}

void DemoCarCameraController::ChangeMode(ViewportCameraSlot& slot) {
  mode_ = (mode_ + 1) % 3;
  // Starts the countdown that HandleInput runs before it blanks the text.
  textMs_ = kTextMs;
  FreeCameraDirector* free = slot.GetFreeCameraDirector();
  if (mode_ == kChase) {
    slot.RestoreIngameDirector();
    Mouse()->SetCapture(false);
    SetCarLocked(false);
    ShowText("Chase Camera");
  } else if (mode_ == kSpherical) {
    slot.SwitchToFreeCamera();
    free->UseSphericalCamera();
    Mouse()->SetCapture(true);
    // The view starts a quarter turn round, 1.5707964 being half of pi in radians.
    if (SphericalCamera* spherical = free->GetSphericalCamera()) spherical->SetAngles(1.5707964f, 1.0f);
    ShowText("Spherical Camera");
  } else {
    slot.SwitchToFreeCamera();
    free->UseFreeCamera();
    Mouse()->SetCapture(true);
    SetCarLocked(true);
    ShowText("Free Camera");
  }
}

// Passes the current axis and key state to the active camera. The result is true only when the
// keyboard moves the free camera; a pad or the mouse alone steers without claiming the event.
bool DemoCarCameraController::HandleAxes(ViewportCameraSlot& slot, const KCORE::InputController& source) {
  FreeCameraDirector* free = slot.GetFreeCameraDirector();
  SphericalCamera* spherical = free ? free->GetSphericalCamera() : nullptr;
  if (mode_ == kChase || !free) return false;
  if (!DemoIsPad(source)) {
    if (mode_ == kSpherical && spherical) {
      const float wheel = Mouse()->GetWheel();
      // A wheel total that goes from 3 to 5 zooms by (5 - 3) * -0.5 = -1.
      if (std::fabs(wheel - lastWheel_) > 0.001f) spherical->Zoom((wheel - lastWheel_) * -0.5f);
    }
    // Read in the free mode too, so that turns of the wheel made there do not arrive later as one
    // big zoom.
    lastWheel_ = Mouse()->GetWheel();
    const float x = -source.GetAxis(kAxisLookX);
    const float y = source.GetAxis(kAxisLookY);
    if (std::fabs(x) > 0.005f || std::fabs(y) > 0.005f) {
      if (mode_ == kSpherical && spherical) spherical->Rotate(x, 0.5f * y);
      // The minus undoes the one in x above. Axis values of 0.4 and 0.2 turn the spherical camera
      // by (-0.4, 0.1) and give the free camera (0.4, -0.1).
      if (mode_ == kFree) free->SetRotateInput(KCORE::Vector3(-x, -0.5f * y, 0.0f));
    }
    if (mode_ != kFree) return false;
    float forward = 0.0f, side = 0.0f;
    // Of two opposite keys held together, the first one tested wins. The two directions are
    // independent, so a diagonal is (1, 1) and is not shortened here.
    if (source.IsKeyDown('W') || source.IsKeyDown(0x26))
      forward = 1.0f;
    else if (source.IsKeyDown('S') || source.IsKeyDown(0x28))
      forward = -1.0f;
    if (source.IsKeyDown('A') || source.IsKeyDown(0x25))
      side = -1.0f;
    else if (source.IsKeyDown('D') || source.IsKeyDown(0x27))
      side = 1.0f;
    // Set with zeros as well, so that letting go of the keys reaches the camera.
    free->SetMoveInput(KCORE::Vector3(side, 0.0f, forward));
    return side * side + forward * forward > 0.01f;
  }
  const KCORE::Vector3 v(source.GetAxis(kAxisLookX) * -0.025f, source.GetAxis(kAxisLookY) * -0.025f, 0.0f);
  if (mode_ == kSpherical && spherical) {
    spherical->Rotate(v.x, v.y);
    if (source.IsControlDown(kPadZoomIn))
      spherical->Zoom(-0.1f);
    else if (source.IsControlDown(kPadZoomOut))
      spherical->Zoom(0.1f);
  } else if (mode_ == kFree) {
    // The limit applies to the scaled value: 0.002 / 0.025 means that the stick has to pass 0.08.
    if (std::fabs(v.x) > 0.002f || std::fabs(v.y) > 0.002f) free->SetRotateInput(KCORE::Vector3(-v.x, -v.y, 0.0f));
    const float mx = source.GetAxis(kAxisMoveX), my = source.GetAxis(kAxisMoveY);
    if (std::fabs(mx) > 0.01f || std::fabs(my) > 0.01f) free->SetMoveInput(KCORE::Vector3(mx, 0.0f, my));
  }
  return false;
}

void DemoCarCameraController::RepeatKey(SphericalCamera* spherical, uint32_t stepMs) {
  if (!keyHeld_) return;
  repeatMs_ += int32_t(stepMs);
  // Time left over is kept for the next call: two and a half intervals give two repeats and leave
  // half of one. A value of exactly kRepeatMs waits.
  while (repeatMs_ > kRepeatMs) {
    repeatMs_ -= kRepeatMs;
    // The time is used up even without a camera, so no backlog of repeats builds up.
    if (!spherical) continue;
    switch (heldKey_) {
      case kKeypad2: spherical->Rotate(0.0f, 0.1f); break;
      case kKeypad8: spherical->Rotate(0.0f, -0.1f); break;
      case kKeypad4: spherical->Rotate(0.1f, 0.0f); break;
      case kKeypad6: spherical->Rotate(-0.1f, 0.0f); break;
      case kKeypad3:
        spherical->Zoom(0.2f);
        spherical->Rotate(0.0f, 0.0f);
        break;
      case kKeypad9:
        spherical->Zoom(-0.2f);
        spherical->Rotate(0.0f, 0.0f);
        break;
      default: break;
    }
  }
}

bool DemoCarCameraController::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  const uint32_t stepMs = frame.gameTicks.tickStepMs;
  const Viewport* viewport = viewportManager_ ? viewportManager_->GetViewportByIndex(viewportIndex_) : nullptr;
  // The mode text goes after five seconds of game time, viewport or not.
  if (textMs_ > 0) {
    textMs_ -= int32_t(stepMs);
    // Runs once per text, since the outer test fails as soon as the countdown is no longer
    // positive.
    if (textMs_ <= 0) ShowText("");
  }
  ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  if (!slot) return false;
  CameraDirector* active = slot->GetActiveDirector();
  IngameDirector* ingame = slot->GetIngameDirector();
  FreeCameraDirector* free = slot->GetFreeCameraDirector();
  SphericalCamera* spherical = free ? free->GetSphericalCamera() : nullptr;
  if (spherical) spherical->SetGroundLevel(Level::GetCurrent());
  // The car stands still while the free camera flies.
  if (active == free && free && !free->IsSphericalCameraActive()) SetCarLocked(true);

  bool consumed = false;
  // consumed is the answer to the caller, while done also skips the key repeat at the end.
  // HandleAxes can set the first without the second.
  bool done = false;
  const uint32_t key = event.code & 0xFFu;
  switch (event.type) {
    case KCORE::InputEvent::ActionDown:
      if (event.action == kActionCameraChange) {
        // A mode change leaves consumed false, so the event is reported as not handled.
        ChangeMode(*slot);
      } else if (event.action == kActionLookBack && ingame && active == ingame) {
        ingame->SetLookActive(true);
        consumed = done = true;
      }
      break;
    case KCORE::InputEvent::ActionUp:
      if (event.action == kActionLookBack && ingame) {
        // With active controller 0, an active director of kTypeOther counts as the ingame one, so
        // releasing the key still ends the look back if such a director has taken over in the
        // meantime.
        const CameraDirector* d =
            activeController_ == 0 && active && active->GetDirectorType() == CameraDirector::kTypeOther ? ingame
                                                                                                          : active;
        if (d == ingame) {
          if (ingame->IsLookActive()) ingame->SetLookActive(false);
          consumed = done = true;
        }
      }
      break;
    case KCORE::InputEvent::ControlDown:
      if (mode_ == kSpherical) {
        // Any control pressed in this mode restarts the interval, so a newly held key waits a full
        // one before its first repeat.
        repeatMs_ = 0;
        if (DemoIsRepeatKey(key)) {
          keyHeld_ = true;
          heldKey_ = key;
        }
      }
      if (event.control == kControlSkip && active) {
        // How a camera is skipped depends on which director is active: the frag camera goes when
        // the skipper allows it, the event camera at once, and the start camera through its own
        // Skip. With any other director the event stays unconsumed.
        if (active == slot->GetDirector(CarCameraController::kFragCameraDirector) && skipper_) {
          skipper_->SkipWhenAllowed();
          consumed = done = true;
        } else if (active == slot->GetDirector(CarCameraController::kEventCameraDirector) && skipper_) {
          skipper_->SkipNow();
          consumed = done = true;
        } else if (auto* start = active == slot->GetDirector(CarCameraController::kStartCameraDirector)
                                     ? dynamic_cast<SkippableCameraDirector*>(active)
                                     : nullptr) {
          start->Skip(true);
          consumed = done = true;
        }
      }
      break;
    case KCORE::InputEvent::ControlUp:
      // Only the key held last ends the repeat. With keypad 4 down and then 6, letting go of 4
      // keeps 6 repeating.
      if (keyHeld_ && key == heldKey_) keyHeld_ = false;
      if (key == kKeyShooter || event.control == kControlShooter) {
        // Looked up at each release, so a shooter that is absent simply means no toggle.
        if (auto* shooter = GetOwner() ? dynamic_cast<ObjectShooter*>(
                                             GetOwner()->GetComponent(KCORE::PropertyPath(kShooterPath)))
                                       : nullptr)
          shooter->SetEnabled(!shooter->IsEnabled());
      }
      break;
    case KCORE::InputEvent::EndOfInput:
      if (event.source) consumed = HandleAxes(*slot, *event.source);
      break;
    default: break;
  }
  if (done) return consumed;
  RepeatKey(spherical, stepMs);
  return consumed;
}

}  // namespace KGAME
