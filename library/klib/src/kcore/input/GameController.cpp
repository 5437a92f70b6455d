/*
 * Turns one DirectInput device into the game's controls, actions and analogue values, and sends it
 * force feedback. Raw states come from the front, bindings map them to controls, and the keyboard
 * controller is consulted alongside. The front needs fresh states before ProcessInput, which
 * updates the axis flags the down and pressed queries read; EndTick clears the presses.
 * ResetFeedback decides whether effects may start, and the effect setters do nothing until it has
 * allowed them.
 */
#include "kcore/input/GameController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kcore/input/DirectInputFront.h"
#include "kcore/input/InputManager.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/time/FrameRecord.h"

namespace KCORE {
namespace {

// Controller 0 counts only if it really is a keyboard; PollCapture relies on that check for its
// cast. Callers must expect null.
InputController* Keyboard() {
  InputManager* manager = InputManager::GetInstance();
  InputController* keyboard = manager ? manager->GetController(0) : nullptr;
  return keyboard && keyboard->GetType() == InputController::KeyboardType ? keyboard : nullptr;
}

// Splits an axis into three zones with borders at half deflection: -5000 gives -1, 4999 gives 0
// and 5000 gives 1.
int32_t Reduce(int32_t v) { return v < -4999 ? -1 : v >= 5000 ? 1 : 0; }

// Maps -1..1 to 0..1023, with 0 at index 511, the centre of the curve. There is no lower limit, so
// v must not fall below -1; the callers pass 0 to 1 and use the upper half.
int32_t CurveIndex(float v) { return std::min(static_cast<int32_t>((v + 1.0f) * 511.5f), 1023); }

}  // namespace

// The kinds are tried in order and the first match wins.
GameController::GameController(DirectInputFront* front, uint32_t device) : front_(front), device_(device & 1) {
  if (front_->IsKind(device_, 0))
    type_ = DrivingDevice;
  else if (front_->IsKind(device_, 1))
    type_ = DirectInputJoystick;
  else if (front_->IsKind(device_, 2))
    type_ = DirectInputGamepad;
  else
    type_ = PlainDevice;
  hasForceFeedback_ = front_->HasForceFeedback(device_);
  const char* name = front_->GetProductName(device_);
  sideWinder_ = std::strstr(name, "Microsoft") && std::strstr(name, "SideWinder") && std::strstr(name, "Force");
}

bool GameController::Init(uint32_t player) {
  player_ = player;
  SetName(front_->GetProductName(device_));
  std::memcpy(identity_, front_->GetProductIdentity(device_), 16);
  hooked_ = 1;
  connected_ = 1;
  blocking_ = 0;
  // Bindings come first because making the defaults also sets the sensitivity and dead zone that
  // the next steps send to the device.
  if (!LoadActionMap()) {
    MakeDefaultBindings();
    SaveActionMap();
  }
  // Higher sensitivity means a straighter curve: 90 asks for 10 percent of the cubic part.
  front_->SetResponseCurve(device_, 100 - static_cast<int32_t>(std::min<uint32_t>(sensitivity_, 100)));
  // The setting counts tenths of a percent of the axis range: 50 becomes 500 out of 10000, or 5
  // percent.
  front_->SetDeadZone(device_, deadZone_ * 10);
  SetLayout(GetDefaultButtonLayout());
  UpdateAllBindingNames();
  std::memset(axisDown_, 0, sizeof(axisDown_));
  std::memset(axisPressed_, 0, sizeof(axisPressed_));
  std::memset(cleared_, 0, sizeof(cleared_));
  return true;
}

// With hooked_ cleared, ProcessInput refuses to run until Init is called again. A second call does
// nothing.
void GameController::Shutdown() {
  if (!hooked_) return;
  hooked_ = 0;
  connected_ = 0;
}

void GameController::MakeDefaultBindings() {
  // The complete default set goes in first, so whatever the action mapper does not replace below
  // is still bound.
  SetDefaultBindings(0);
  if (type_ == DrivingDevice) {
    deadZone_ = 0;
    sensitivity_ = 90;
    saturation_ = 90;
  } else {
    deadZone_ = 50;
    sensitivity_ = 80;
    saturation_ = 90;
  }
  // The action mapper's defaults for a driving game; an action it leaves
  // unmapped (or a failed query) keeps the keyboard's key.
  PLATFORM::DIACTIONA actions[13];
  const uint32_t semantics[13] = {0x01008A01, 0x01014A04, 0x01039202, 0x01041203, 0x01004C04, 0x01004408, 0x01001C03,
                                  0x01000C01, 0x01000C02, 0xFF004400, 0xFF004401, 0x010044FC, 0xFF004402};
  const char* const names[13] = {"Steer",     "Accelerate/Brake", "Accelerate",     "Brake", "Handbrake",
                                 "Nitro / Eject", "Change View",  "Shift Up",       "Shift Down",
                                 "Reverse Camera", "Reset",       "Pause",          "Player List"};
  for (int i = 0; i < 13; ++i) {
    actions[i].semantic = semantics[i];
    actions[i].name = names[i];
  }
  // Any failure yields false and leaves the defaults untouched.
  const bool built = front_->Locked([&](DirectInputManager& m) {
    PLATFORM::DirectInputDevice* device = m.GetList().devices[device_];
    PLATFORM::DIDEVICEINSTANCEA info;
    if (!device || !PLATFORM::Succeeded(device->GetDeviceInfo(&info))) return false;
    return PLATFORM::Succeeded(device->BuildActionMap(actions, 13));
  });
  if (built) {
    // Axis numbers as the joystick state orders them: X, Y, Z, Rx, Ry, Rz, sliders.
    auto axisOf = [](const PLATFORM::DIACTIONA& a) -> uint32_t {
      switch (a.object) {
        case PLATFORM::DeviceObject::XAxis: return 0;
        case PLATFORM::DeviceObject::YAxis: return 1;
        case PLATFORM::DeviceObject::ZAxis: return 2;
        case PLATFORM::DeviceObject::RxAxis: return 3;
        case PLATFORM::DeviceObject::RyAxis: return 4;
        case PLATFORM::DeviceObject::RzAxis: return 5;
        // Sliders follow the six axes as 6 and 7; other objects or higher instances fall back to
        // 6.
        default: return a.instance < 2 ? 6 + a.instance : 6;
      }
    };
    // Button actions in format order: the control each one drives.
    const int32_t buttonControl[13] = {-1, -1, -1, -1, 0, 1, 3, 23, 22, 4, 5, 9, 7};
    for (int i = 0; i < 13; ++i) {
      const PLATFORM::DIACTIONA& a = actions[i];
      if (!a.mapped) continue;
      if (a.object == PLATFORM::DeviceObject::Button) {
        // The joystick state holds 128 buttons, so higher numbers could not be read.
        if (buttonControl[i] < 0 || a.instance > 127) continue;
        const uint32_t c = static_cast<uint32_t>(buttonControl[i]);
        bindings_[c] = ControlBinding{c, a.instance, ControlBinding::Button, 0, 0};
        continue;
      }
      if (a.object == PLATFORM::DeviceObject::None) continue;
      const uint32_t axis = axisOf(a);
      switch (i) {
        // One axis serves both steering controls with opposite ranges from the centre: a raw -5000
        // reads 0.5 on control 12 and -0.5 on 13, and readers discard the negative one.
        case 0:
          bindings_[12] = ControlBinding{12, axis, ControlBinding::Axis, 0, -10000};
          bindings_[13] = ControlBinding{13, axis, ControlBinding::Axis, 0, 10000};
          break;
        // A combined pedal axis is split at its centre in the same way.
        case 1:
          bindings_[10] = ControlBinding{10, axis, ControlBinding::Axis, 0, -10000};
          bindings_[11] = ControlBinding{11, axis, ControlBinding::Axis, 0, 10000};
          break;
        // A separate pedal uses the full travel: 10000 is released, 0 reads 0.5 and -10000 reads
        // 1. Coming later in the loop, it replaces the combined binding.
        case 2: bindings_[10] = ControlBinding{10, axis, ControlBinding::Axis, 10000, -10000}; break;
        case 3: bindings_[11] = ControlBinding{11, axis, ControlBinding::Axis, 10000, -10000}; break;
        default: break;
      }
    }
  }
  UpdateAllBindingNames();
}

// Without an input manager the present values are sent again. The limits to 0..100 keep the curve
// and dead zone calculations in range.
void GameController::ApplySettings() {
  if (InputManager* manager = InputManager::GetInstance()) {
    const ControlSettings& s = manager->GetSettings();
    SetLayout(s.layout);
    sensitivity_ = static_cast<uint32_t>(std::clamp<int32_t>(s.sensitivity, 0, 100));
    deadZone_ = static_cast<uint32_t>(std::clamp<int32_t>(s.deadZone, 0, 100));
    saturation_ = static_cast<uint32_t>(std::clamp<int32_t>(s.saturation, 0, 100));
  }
  front_->SetResponseCurve(device_, 100 - static_cast<int32_t>(sensitivity_));
  front_->SetDeadZone(device_, deadZone_ * 10);
  EndTick();
  ResetFeedback();
}

// Leaves the device without running effects, then decides whether new ones are allowed.
void GameController::ResetFeedback() {
  if (!hasForceFeedback_) {
    feedback_ = 0;
    return;
  }
  StopBump();
  front_->Locked([&](DirectInputManager& m) {
    // Resuming must come first: StopEffect ignores effects held by a pause, and they would return
    // with a later resume.
    m.Resume(device_);
    m.StopEffect(device_, kSpring);
    m.StopEffect(device_, kConstantForce);
    m.StopEffect(device_, kDamper);
    m.StopVibrations(device_);
    return 0;
  });
  InputManager* manager = InputManager::GetInstance();
  // A true result implies that the manager exists, which the gain line below relies on.
  feedback_ = manager && manager->GetFeedbackSwitch() && manager->GetSettings().forceFeedback != 0;
  if (feedback_) {
    front_->SetAutoCenter(device_, false);
    SetFeedbackGain(static_cast<uint32_t>(std::clamp<int32_t>(manager->GetSettings().forceMagnitude, 0, 100)));
  } else {
    // With the game's forces off, the device's own centring takes over; with them on, it would
    // interfere.
    front_->SetAutoCenter(device_, true);
  }
}

void GameController::EndTick() { std::memset(axisPressed_, 0, sizeof(axisPressed_)); }

// The numbering matches axisOf in MakeDefaultBindings and the arrays in PollCapture; all three
// must change together.
int32_t GameController::GetRawAxis(uint32_t axis) const {
  const PLATFORM::DIJOYSTATE2& s = front_->GetState(device_);
  switch (axis) {
    case 0: return s.lX;
    case 1: return s.lY;
    case 2: return s.lZ;
    case 3: return s.lRx;
    case 4: return s.lRy;
    case 5: return s.lRz;
    case 6: return s.rglSlider[0];
    case 7: return s.rglSlider[1];
    default: return 0;
  }
}

float GameController::GetBindingValue(uint32_t control) const {
  const ControlBinding& b = bindings_[control % kControlCount];
  switch (b.kind) {
    case ControlBinding::Axis:
      if (b.to == b.from) return 0.0f;
      // Linear position between from and to, not limited to 0..1: raw -3000 on a range from 0 to
      // 10000 gives -0.3. Callers use the sign to tell the halves of an axis apart.
      return static_cast<float>(GetRawAxis(b.code) - b.from) / static_cast<float>(b.to - b.from);
    case ControlBinding::Button: return front_->IsButtonDown(device_, b.code) ? 1.0f : 0.0f;
    default: {
      InputController* keyboard = Keyboard();
      return keyboard && keyboard->IsKeyDown(b.code) ? 1.0f : 0.0f;
    }
  }
}

// Tells whether the same key drives this control here and on the keyboard, so that the callers do
// not count it twice. Code 0 never counts as shared.
bool GameController::SharesKeyboardKey(uint32_t control) const {
  InputController* keyboard = Keyboard();
  const ControlBinding& own = bindings_[control % kControlCount];
  return keyboard && own.kind == ControlBinding::Key && own.code != 0 &&
         own.code == keyboard->GetBinding(control).code;
}

// The control is down if either the keyboard's binding or this controller's own binding holds it.
// For an axis the answer is as old as the last ProcessInput.
uint32_t GameController::IsControlDown(uint32_t control) const {
  control %= kControlCount;
  bool down = false;
  InputController* keyboard = Keyboard();
  if (keyboard && !SharesKeyboardKey(control)) down = keyboard->IsControlDown(control) != 0;
  const ControlBinding& b = bindings_[control];
  switch (b.kind) {
    case ControlBinding::Key: down = down || (keyboard && keyboard->IsKeyDown(b.code)); break;
    case ControlBinding::Axis: down = down || axisDown_[control]; break;
    case ControlBinding::Button: down = down || front_->IsButtonDown(device_, b.code); break;
    default: break;
  }
  return down ? 1 : 0;
}

bool GameController::WasControlPressed(uint32_t control) const {
  control %= kControlCount;
  const ControlBinding& b = bindings_[control];
  // An axis has no press of its own, so ProcessInput's flag is used; for a button the front
  // compares its last two states.
  if (b.kind == ControlBinding::Axis) return axisPressed_[control] != 0;
  if (b.kind == ControlBinding::Button) return front_->WasButtonPressed(device_, b.code);
  return false;
}

// The keyboard and this controller each have an action map, so one action may lead to different
// controls; both are looked up.
bool GameController::WasActionPressed(uint32_t action) const {
  bool pressed = false;
  InputController* keyboard = Keyboard();
  if (keyboard) {
    const uint8_t kc = keyboard->GetActionControl(action);
    if (kc != kUnmapped && !SharesKeyboardKey(kc)) pressed = keyboard->WasControlPressed(kc);
  }
  const uint8_t c = GetActionControl(action);
  return pressed || (c != kUnmapped && WasControlPressed(c));
}

uint32_t GameController::IsActionActive(uint32_t action) const {
  bool active = false;
  InputController* keyboard = Keyboard();
  if (keyboard) {
    const uint8_t kc = keyboard->GetActionControl(action);
    if (kc != kUnmapped && !SharesKeyboardKey(kc)) active = keyboard->IsControlDown(kc) != 0;
  }
  // IsControlDown also asks the keyboard, but about control c; the lookup above covers the control
  // named by the keyboard's own map.
  const uint8_t c = GetActionControl(action);
  return (active || (c != kUnmapped && IsControlDown(c))) ? 1 : 0;
}

// Keys and buttons give a plain 0 or 1. An axis value outside 0..1 belongs to the other half of a
// shared axis and counts as released: on a combined axis, raw 5000 is -0.5 for the throttle and
// 0.5 for the brake.
float GameController::Pedal(uint32_t control) const {
  const float v = GetBindingValue(control);
  if (!HasAxisBinding(control)) return v;
  if (v < 0.0f || v > 1.0f) return 0.0f;
  return front_->GetCurveValue(device_, static_cast<uint32_t>(CurveIndex(v))) * 0.0001f;
}

float GameController::GetThrottleValue() const { return Pedal(10); }
float GameController::GetBrakeValue() const { return Pedal(11); }

float GameController::GetSteerValue() const {
  // Unless both sides are axes, steering is the plain difference without curve or saturation.
  if (!HasAxisBinding(12) || !HasAxisBinding(13)) return GetBindingValue(13) - GetBindingValue(12);
  float result = 0.0f;
  for (uint32_t control : {12u, 13u}) {
    const float v = GetBindingValue(control);
    // Away from the centre one of two opposite halves is negative and drops out; at the centre
    // both contribute the curve's 0.
    if (v < 0.0f || v > 1.0f) continue;
    // A saturation of 0 would divide by zero, so it counts as 1 percent.
    const float scale = saturation_ ? saturation_ * 0.01f : 0.01f;
    // Stretches the value about 0.5: at 90 percent, 0.4 becomes 0.389, 0.05 or less becomes 0 and
    // 0.95 or more becomes 1.
    const float shaped = std::clamp((v - 0.5f) / scale + 0.5f, 0.0f, 1.0f);
    const float contribution =
        front_->GetCurveValue(device_, static_cast<uint32_t>(CurveIndex(shaped))) * 0.0001f;
    result += control == 12 ? -contribution : contribution;
  }
  return result;
}

// The value is written in every case; the result only tells whether an axis stands behind it.
bool GameController::GetAxis(uint32_t axis, float* value) const {
  switch (axis) {
    case 0:
    case 4:
      *value = GetSteerValue();
      return HasAxisBinding(12) && HasAxisBinding(13);
    case 2:
      *value = GetThrottleValue();
      return HasAxisBinding(10);
    case 3:
      *value = GetBrakeValue();
      return HasAxisBinding(11);
    // Joins both pedals on one axis, where the stronger wins and the brake is negative: throttle
    // 0.3 with brake 0.6 gives -0.6. A tie goes to the brake.
    case 5: {
      const float throttle = GetThrottleValue(), brake = GetBrakeValue();
      if (std::fabs(throttle) > std::fabs(brake)) {
        *value = throttle;
        return HasAxisBinding(10);
      }
      *value = -brake;
      return HasAxisBinding(11);
    }
    default:
      *value = 0.0f;
      return false;
  }
}

// Refreshes the axis flags for all controls and reports changes as events. Pad samples are taken
// before the presence check, so they are consumed even if this device is missing.
bool GameController::ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) {
  if (InputManager* manager = InputManager::GetInstance())
    if (manager->GetReader()) manager->GetReader()->TakePadSamples(frame);
  if (!front_->IsPresent(device_) || !hooked_) {
    connected_ = 0;
    return false;
  }
  connected_ = 1;
  const bool send = dispatch && handler_;
  for (uint32_t c = 0; c < kControlCount; ++c) {
    const bool was = axisDown_[c] != 0;
    bool down = false, pressed = false;
    switch (bindings_[c].kind) {
      case ControlBinding::Axis:
        // An axis acts as a button past half its range: on 0 to 10000, a raw 5000 is still up and
        // 5001 is down.
        down = GetBindingValue(c) > 0.5f;
        pressed = down && !was;
        break;
      case ControlBinding::Button:
        down = IsControlDown(c) != 0;
        pressed = WasControlPressed(c);
        break;
      default: break;
    }
    // Stored before the send check, so changes made while dispatch is off are absorbed and not
    // reported late.
    axisDown_[c] = down;
    axisPressed_[c] = pressed;
    if (down == was || !send) continue;
    // A true result for the control event ends its handling; otherwise the actions bound to the
    // control get their events.
    if (Send(frame, down ? InputEvent::ControlDown : InputEvent::ControlUp, InputEvent::kNone, c, 0)) continue;
    for (uint32_t a : controlActions_[c]) Send(frame, down ? InputEvent::ActionDown : InputEvent::ActionUp, a, c, 0);
  }
  if (send) Send(frame, InputEvent::EndOfInput, InputEvent::kNone, InputEvent::kNone, 0);
  return true;
}

// The state at this moment is the baseline against which PollCapture looks for axis movement.
void GameController::StartCapture(uint32_t control) {
  capture_ = static_cast<int32_t>(control % kControlCount);
  snapshot_ = front_->GetState(device_);
  snapshotRetaken_ = 0;
}

// Needs a running capture, since capture_ is used as an index. The control in the passed binding
// is only a placeholder and is filled in here.
void GameController::AssignCaptured(const ControlBinding& binding) {
  const uint32_t control = static_cast<uint32_t>(capture_);
  bindings_[control] = binding;
  bindings_[control].control = control;
  AssignBinding(control);
  capture_ = -1;
}

// Returns 1 when the capture has ended, by an assignment or by Escape, 0 while it waits, and -1
// when none runs or several axes moved. Keys are tried first, then buttons, then axes.
int32_t GameController::PollCapture() {
  if (capture_ < 0) return -1;
  if (KeyboardController* keyboard = static_cast<KeyboardController*>(Keyboard())) {
    const uint32_t key = keyboard->FindPressedKey();
    if (key) {
      if (key == PLATFORM::VK_ESCAPE)
        capture_ = -1;
      else
        AssignCaptured(ControlBinding{0, key, ControlBinding::Key, 0, 0});
      return 1;
    }
  }
  for (uint32_t button = 0; button < 128; ++button) {
    if (!front_->WasButtonPressed(device_, button)) continue;
    AssignCaptured(ControlBinding{0, button, ControlBinding::Button, 0, 0});
    return 1;
  }
  const PLATFORM::DIJOYSTATE2& now = front_->GetState(device_);
  const int32_t before[8] = {snapshot_.lX,  snapshot_.lY,  snapshot_.lZ,           snapshot_.lRx,
                             snapshot_.lRy, snapshot_.lRz, snapshot_.rglSlider[0], snapshot_.rglSlider[1]};
  const int32_t after[8] = {now.lX, now.lY, now.lZ, now.lRx, now.lRy, now.lRz, now.rglSlider[0], now.rglSlider[1]};
  int changed = 0, axis = -1;
  for (int a = 0; a < 8; ++a) {
    if (Reduce(before[a]) == Reduce(after[a])) continue;
    ++changed;
    if (axis < 0) axis = a;
  }
  if (changed == 0) return 0;
  if (changed == 1) {
    // The zone at the baseline sets the range. A pedal resting at 10000 gives 10000 to -10000; a
    // centred stick pushed to -6000 gives 0 to -10000.
    const int16_t from = static_cast<int16_t>(Reduce(before[axis]) * 10000);
    const int16_t to = static_cast<int16_t>(from == 0 ? Reduce(after[axis]) * 10000 : -from);
    AssignCaptured(ControlBinding{0, static_cast<uint32_t>(axis), ControlBinding::Axis, from, to});
    return 1;
  }
  // When several axes moved, the baseline is taken again once, so axes that stay where they are
  // now stop counting. If it happens again the result is -1, but capture_ stays set and a later
  // call can still succeed.
  if (!snapshotRetaken_) {
    snapshot_ = now;
    snapshotRetaken_ = 1;
    return 0;
  }
  return -1;
}

void GameController::SetFeedbackGain(uint32_t percent) {
  front_->Locked([&](DirectInputManager& m) { return m.SetGain(device_, percent); });
}

void GameController::SetAutoCenter(bool on) { front_->SetAutoCenter(device_, on); }

// This and the other effect setters do nothing while feedback is off; the stop and resume calls
// skip that test, so effects can still be ended.
void GameController::SetSpring(int32_t offset, int32_t saturation, int32_t coefficient) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) { return m.SetSpring(device_, offset, saturation, coefficient); });
}

void GameController::SetDirectionalForce(int32_t magnitude, int32_t angle) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) { return m.SetDirectionalForce(device_, magnitude, angle); });
}

void GameController::SetConstantForce(int32_t magnitude) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) { return m.SetConstantForce(device_, magnitude); });
}

void GameController::SetDamper(int32_t coefficient) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) { return m.SetDamper(device_, coefficient); });
}

void GameController::PauseFeedback() {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) {
    m.Pause(device_);
    return 0;
  });
}

void GameController::Bump(int32_t magnitude) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) { return m.Bump(device_, magnitude); });
}

void GameController::PlayVibration(uint32_t kind, float magnitude, uint32_t period) {
  if (!feedback_) return;
  front_->Locked([&](DirectInputManager& m) {
    // The fraction of the magnitude is cut off; kind follows the numbering in PlayVibrationKind,
    // and period is in milliseconds.
    return m.PlayVibrationKind(device_, kind, static_cast<int32_t>(magnitude), period);
  });
}

void GameController::StopSpring() { StopKind(kSpring); }

void GameController::StopConstantForce() { StopKind(kConstantForce); }

void GameController::StopDamper() { StopKind(kDamper); }

void GameController::StopBump() { StopKind(kBump); }

void GameController::ResumeFeedback() {
  front_->Locked([&](DirectInputManager& m) {
    m.Resume(device_);
    return 0;
  });
}

void GameController::StopVibration() {
  front_->Locked([&](DirectInputManager& m) {
    m.StopVibrations(device_);
    return 0;
  });
}

// Stopping an effect that is not playing has no effect, so callers need not check first.
void GameController::StopKind(uint32_t kind) {
  front_->Locked([&](DirectInputManager& m) {
    m.StopEffect(device_, kind);
    return 0;
  });
}

// Only the low byte of the device word is kept.
uint8_t GameController::GetDeviceFlag() const { return static_cast<uint8_t>(front_->GetDeviceWord()); }

}  // namespace KCORE
