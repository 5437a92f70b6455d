/*
 * Turns an XInput pad's state into controls that are down, pressed or repeating, and sends events
 * for the changes. ProcessInput takes a sample from the reader, or straight from XInput without
 * one, conditions sticks and triggers, fills table_ and compares it with a copy of the previous
 * tick's. ApplySettings resets that state and loads the steering values; when a pad appears,
 * capabilities_ must be read first, since the pad type depends on it. Vibration runs apart from
 * this: PlayVibration only stores motor speeds, and UpdateVibration sends them.
 */
#include "kcore/input/XInputController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kcore/input/InputManager.h"
#include "kcore/time/FrameRecord.h"

namespace KCORE {
namespace {

using namespace PLATFORM;

constexpr float kPadDeadZone = 0.24f;
// The last four entries are 0 because controls 10 to 13 come from stick positions, not from button
// bits.
constexpr uint32_t kButtonCodes[14] = {
    XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y, XINPUT_GAMEPAD_LEFT_SHOULDER,
    XINPUT_GAMEPAD_RIGHT_SHOULDER, XINPUT_GAMEPAD_LEFT_THUMB, XINPUT_GAMEPAD_RIGHT_THUMB, XINPUT_GAMEPAD_START,
    XINPUT_GAMEPAD_BACK, 0, 0, 0, 0,
};
constexpr uint16_t kDpad[4] = {XINPUT_GAMEPAD_DPAD_UP, XINPUT_GAMEPAD_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_LEFT,
                               XINPUT_GAMEPAD_DPAD_RIGHT};

// Rescales what lies beyond the dead zone so the output starts at 0 without a jump: with d = 0.24,
// 0.62 gives 0.38 / 0.76 = 0.5, and 0.2 gives 0. d must stay below 1.
float ConditionStick(float v, float d) {
  const float m = (std::fabs(v) - d) / (1.0f - d);
  return m > 0.0f ? (v < 0.0f ? -m : m) : 0.0f;
}

// A raw value of 5 or less gives 0, 128 gives about 0.52, and 243 or more gives 1, so full pull is
// reached before the end of travel.
float Trigger(uint8_t raw) {
  const float t = raw * 0.003921569f;
  const float c = (t - 0.02f) * 1.0752689f;
  return c <= 0.0f ? 0.0f : c >= 1.0f ? 1.0f : c;
}

}  // namespace

ControllerXBoxBase::ControllerXBoxBase() = default;

// Success does not mark the pad connected; ProcessInput does that with its first good sample. On
// failure active_ stays false, so Init can be tried again.
bool ControllerXBoxBase::Init(uint32_t player) {
  if (active_) return true;
  player_ = player;
  connectedBefore_ = 0;
  pad_ = XINPUT_GAMEPAD();
  motors_[0] = motors_[1] = 0;
  for (uint32_t c = 0; c < kControlCount; ++c) table_[c] = ControlEntry();
  for (uint32_t c = 0; c < 14; ++c) {
    table_[c].control = c;
    table_[c].code = kButtonCodes[c];
  }
  user_ = player & 3;
  if (XInputGetCapabilities(user_, XINPUT_FLAG_GAMEPAD, &capabilities_) != ERROR_SUCCESS) return false;
  ApplySettings();
  active_ = true;
  return true;
}

void ControllerXBoxBase::Shutdown() {
  if (!active_) return;
  connected_ = 0;
  connectedBefore_ = 0;
  active_ = false;
}

void ControllerXBoxBase::ApplySettings() {
  type_ = GetPadType();
  SetLayout(1);
  for (uint32_t c = 0; c < kControlCount; ++c) {
    table_[c].pressed = 0;
    // A blocked control keeps its down state through the reset.
    if (!table_[c].blocked) table_[c].down = 0;
    held_[c] = 0;
    table_[c].repeat = kRepeatDelayMs;
  }
  std::fill(std::begin(normalised_), std::end(normalised_), 0.0f);
  std::fill(std::begin(sticks_), std::end(sticks_), 0.0f);
  std::fill(std::begin(triggers_), std::end(triggers_), 0.0f);
  motors_[0] = motors_[1] = 0;
  if (InputManager* manager = InputManager::GetInstance()) {
    const ControlSettings& s = manager->GetSettings();
    curveWeight_ = s.sensitivity * 0.01f;
    // A saturation of 0 gives 0.5 and 100 gives 1.0; GetSteerValue divides by this, so a smaller
    // value reaches full steering with less stick.
    steeringScale_ = s.saturation * 0.005f + 0.5f;
    wheelDeadZone_ = s.deadZone * 0.001f;
  }
  EndTick();
  ResetFeedback();
}

void ControllerXBoxBase::SetLayout(int32_t layout) {
  // Pads clamp where other controllers fall back to layout 0.
  ApplyLayout(static_cast<uint32_t>(std::clamp<int32_t>(layout, 0, 2)));
}

void ControllerXBoxBase::ResetFeedback() {
  InputManager* manager = InputManager::GetInstance();
  feedback_ = manager && manager->GetFeedbackSwitch() && manager->GetSettings().forceFeedback != 0;
  motors_[0] = motors_[1] = 0;
  if (!feedback_) {
    XINPUT_VIBRATION off;
    XInputSetState(user_, &off);
  }
}

// A magnitude of 5000 gives 0.5 * 65534 = 32767 before the factors, and anything over 10000 counts
// as 10000. A new call replaces the stored speeds rather than adding to them.
void ControllerXBoxBase::PlayVibration(uint32_t kind, float magnitude, uint32_t) {
  const float m = std::min(magnitude * 0.0001f, 1.0f) * 65534.0f;
  const int set = kind == 7 ? 0 : kind == 5 ? 1 : kind == 6 ? 2 : 3;
  float factors[2] = {1.0f, 1.0f};
  if (InputManager* manager = InputManager::GetInstance()) {
    const InputVibrationFactors& s = manager->GetVibration();
    const float(*table)[2] = type_ == DrivingDevice ? s.wheelVibration : s.padVibration;
    factors[0] = table[set][0];
    factors[1] = table[set][1];
  }
  motors_[0] = static_cast<uint16_t>(static_cast<int32_t>(m * factors[0]));
  motors_[1] = static_cast<uint16_t>(static_cast<int32_t>(m * factors[1]));
}

void ControllerXBoxBase::UpdateVibration() {
  if (!feedback_ || !connected_) return;
  XINPUT_VIBRATION v;
  v.wLeftMotorSpeed = motors_[0];
  v.wRightMotorSpeed = motors_[1];
  XInputSetState(user_, &v);
}

uint32_t ControllerXBoxBase::IsControlDown(uint32_t control) const {
  return connected_ ? table_[control % kControlCount].down : 0;
}

bool ControllerXBoxBase::WasControlPressed(uint32_t control) const {
  return connected_ && table_[control % kControlCount].pressed;
}

bool ControllerXBoxBase::WasActionPressed(uint32_t action) const {
  const uint8_t c = GetActionControl(action);
  return c != kUnmapped && table_[c].pressed;
}

uint32_t ControllerXBoxBase::IsActionActive(uint32_t action) const {
  const uint8_t c = GetActionControl(action);
  if (c == kUnmapped || table_[c].blocked) return 0;
  return IsControlDown(c);
}

// Mixes a linear and a cubic response: with scale 0.75 and weight 0.5, a stick at 0.6 becomes x =
// 0.8 and then 0.4 + 0.256 = 0.656. Small movements are softened while full lock stays 1.
float ControllerXBoxBase::GetSteerValue() const {
  if (type_ != DrivingDevice) return sticks_[0];
  const float x = std::clamp(sticks_[0] / steeringScale_, -1.0f, 1.0f);
  return (1.0f - curveWeight_) * x + curveWeight_ * x * x * x;
}

bool ControllerXBoxBase::ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) {
  ControlEntry previous[kControlCount];
  std::copy(std::begin(table_), std::end(table_), previous);
  // Real ticks: repeats go on in the pause menu, where game ticks stop.
  const int32_t step = static_cast<int32_t>(frame.realTicks.tickStepMs);
  for (ControlEntry& e : table_)
    if (e.repeat >= 0) e.repeat -= step;

  XINPUT_STATE state;
  InputManager* manager = InputManager::GetInstance();
  InputReader* reader = manager ? manager->GetReader() : nullptr;
  const uint32_t result = reader ? reader->TakeXInputSample(user_, &state, frame) : XInputGetState(user_, &state);
  // On the first failure after a connection the state is reset, and the call ends before the loop
  // below, so held controls end without a ControlUp.
  if (result != ERROR_SUCCESS) {
    connectedBefore_ = 0;
    if (connected_) {
      connected_ = 0;
      pad_ = XINPUT_GAMEPAD();
      ApplySettings();
    }
    return false;
  }
  if (!connectedBefore_) {
    connectedBefore_ = 1;
    if (XInputGetCapabilities(user_, XINPUT_FLAG_GAMEPAD, &capabilities_) != ERROR_SUCCESS) return false;
    connected_ = 1;
    ApplySettings();
  }
  pad_ = state.Gamepad;

  const float d = capabilities_.SubType == XINPUT_DEVSUBTYPE_WHEEL ? wheelDeadZone_ : kPadDeadZone;
  const int16_t thumbs[4] = {pad_.sThumbLX, pad_.sThumbLY, pad_.sThumbRX, pad_.sThumbRY};
  for (int i = 0; i < 4; ++i) {
    // The half step centres the uneven 16-bit range, so -32768 gives -1 and 32767 gives 1.
    normalised_[i] = (thumbs[i] + 0.5f) * 3.0518044e-5f;
    sticks_[i] = ConditionStick(normalised_[i], d);
  }
  triggers_[0] = Trigger(pad_.bLeftTrigger);
  triggers_[1] = Trigger(pad_.bRightTrigger);

  for (uint32_t c = 0; c < 10; ++c) table_[c].down = (pad_.wButtons & kButtonCodes[c]) ? 1 : 0;
  // Must follow the stick update, since GetSteerValue reads sticks_.
  const float stickY = GetStickY(), steer = GetSteerValue(), rightY = GetPointerY(), rightX = GetPointerX();
  table_[10].down = stickY > 0.5f;
  table_[11].down = stickY < -0.5f;
  table_[12].down = steer < -0.5f;
  table_[13].down = steer > 0.5f;
  for (uint32_t i = 0; i < 4; ++i) table_[14 + i].down = (pad_.wButtons & kDpad[i]) ? 1 : 0;
  table_[18].down = rightY > 0.5f;
  table_[19].down = rightY < -0.5f;
  table_[20].down = rightX < -0.5f;
  table_[21].down = rightX > 0.5f;
  table_[22].down = pad_.bLeftTrigger > 30;
  table_[23].down = pad_.bRightTrigger > 30;
  lastPacket_ = state.dwPacketNumber;

  const bool send = dispatch && handler_;
  bool any = false;
  for (uint32_t k = 0; k < kControlCount; ++k) {
    ControlEntry& e = table_[k];
    const bool down = IsControlDown(k) != 0;
    const bool was = previous[k].down != 0;
    bool consumed = false;
    auto dispatchPair = [&](uint32_t controlType, uint32_t actionType) {
      if (!send) return;
      // A control event that Send reports as consumed suppresses the action events for the same
      // change.
      consumed = Send(frame, controlType, InputEvent::kNone, k, 0);
      if (consumed) return;
      for (uint32_t a : controlActions_[k]) Send(frame, actionType, a, k, 0);
    };
    if (down && !was) {
      e.pressed = !held_[k];
      e.repeat = kRepeatDelayMs;
      dispatchPair(InputEvent::ControlDown, InputEvent::ActionDown);
    } else if (down) {
      e.pressed = !held_[k];
      // The first repeat comes after kRepeatDelayMs and later ones after kRepeatPeriodMs, at tick
      // resolution.
      if (e.repeat < 1) {
        e.repeat = kRepeatPeriodMs;
        dispatchPair(InputEvent::ControlRepeat, InputEvent::ActionRepeat);
      }
    } else {
      e.pressed = 0;
      if (was) dispatchPair(InputEvent::ControlUp, InputEvent::ActionUp);
    }
    // A consumed press leaves held_ clear, so the next tick sets pressed once more if the control
    // is still down.
    if (!consumed) held_[k] = down;
    if (down) any = true;
  }
  if (send) Send(frame, InputEvent::EndOfInput, InputEvent::kNone, InputEvent::kNone, 0);
  return any;
}

XInputController::XInputController() {
  type_ = XInputPad;
  std::memset(identity_, 1, sizeof(identity_));
  SetName("Xbox 360 Controller");
}

// The type also selects the steering response and the vibration table, so a wheel differs from a
// pad in both.
uint32_t XInputController::GetPadType() const {
  return capabilities_.SubType == XINPUT_DEVSUBTYPE_WHEEL ? DrivingDevice : XInputPad;
}

}  // namespace KCORE
