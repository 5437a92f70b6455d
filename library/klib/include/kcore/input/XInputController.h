#pragma once
// A pad read through the XInput layer: the state the input reader picked
// for the tick becomes normalised stick and trigger values with dead zones,
// 24 digital controls and input events with auto-repeat. Connection and
// disconnection are noticed every tick; wheels (subtype 2) get their own
// steering response; the two motors get their speeds from vibration kinds.

#include <cstdint>

#include "kcore/input/InputController.h"
#include "platform/input/XInput.h"

namespace KCORE {

class ControllerXBoxBase : public InputController {
 public:
  static constexpr int32_t kRepeatDelayMs = 500;
  static constexpr int32_t kRepeatPeriodMs = 70;

  ControllerXBoxBase();

  virtual uint32_t GetPadType() const = 0;

  bool Init(uint32_t player) override;
  void Shutdown() override;
  void ApplySettings() override;
  void SetLayout(int32_t layout) override;
  bool ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) override;
  uint32_t IsControlDown(uint32_t control) const override;
  bool WasControlPressed(uint32_t control) const override;
  bool WasActionPressed(uint32_t action) const override;
  uint32_t IsActionActive(uint32_t action) const override;
  float GetSteerValue() const override;
  float GetStickY() const override { return sticks_[1]; }
  float GetPointerX() const override { return sticks_[2]; }
  float GetPointerY() const override { return sticks_[3]; }
  float GetBrakeValue() const override { return triggers_[0]; }
  float GetThrottleValue() const override { return triggers_[1]; }
  void ResetFeedback() override;
  void PlayVibration(uint32_t kind, float magnitude, uint32_t period) override;
  void UpdateVibration() override;

  uint32_t GetUserIndex() const { return user_; }
  bool IsActivePad() const { return active_; }
  const PLATFORM::XINPUT_CAPABILITIES& GetCapabilities() const { return capabilities_; }
  void GetMotorSpeeds(uint16_t* left, uint16_t* right) const {
    *left = motors_[0];
    *right = motors_[1];
  }
  float GetNormalisedStick(uint32_t i) const { return normalised_[i & 3]; }
  float GetConditionedStick(uint32_t i) const { return sticks_[i & 3]; }
  int32_t GetRepeatTimer(uint32_t control) const { return table_[control % kControlCount].repeat; }
  // Whether feedback (the manager's switch and the setting) is on.
  bool IsFeedbackEnabled() const { return feedback_ != 0; }

 protected:
  struct ControlEntry {
    uint32_t control = 0;
    uint32_t code = 0;
    uint8_t pressed = 0;
    uint32_t down = 0;
    uint32_t blocked = 0;
    int32_t repeat = 0;
  };

  uint32_t user_ = 0;
  uint32_t connectedBefore_ = 0;
  ControlEntry table_[kControlCount];
  uint8_t held_[kControlCount] = {};
  float normalised_[4] = {};
  float sticks_[4] = {};
  float triggers_[2] = {};
  PLATFORM::XINPUT_GAMEPAD pad_;
  PLATFORM::XINPUT_CAPABILITIES capabilities_;
  uint32_t lastPacket_ = 0;
  uint32_t feedback_ = 0;
  uint16_t motors_[2] = {};
  bool active_ = false;
  float curveWeight_ = 0.5f;
  float steeringScale_ = 0.9f;
  float wheelDeadZone_ = 0.24f;
};

class XInputController : public ControllerXBoxBase {
 public:
  XInputController();
  uint32_t GetPadType() const override;
};

}  // namespace KCORE
