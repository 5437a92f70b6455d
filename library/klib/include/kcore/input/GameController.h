#pragma once
// One DirectInput device, typically a wheel with pedals, as an input
// controller: controls bound to axes, buttons or keyboard keys, stored in
// the device's action-map file; pedal and steering values through the
// device's response curve; events like the other controllers; rebinding by
// key, button or axis movement; and the force-feedback operations.

#include <cstdint>

#include "kcore/input/InputController.h"
#include "platform/input/DirectInput.h"

namespace KCORE {

class DirectInputFront;

class GameController : public InputController {
 public:
  GameController(DirectInputFront* front, uint32_t device);

  bool Init(uint32_t player) override;
  void Shutdown() override;
  void ApplySettings() override;
  void ResetFeedback() override;
  void EndTick() override;
  bool ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch) override;
  uint32_t IsControlDown(uint32_t control) const override;
  bool WasControlPressed(uint32_t control) const override;
  bool WasActionPressed(uint32_t action) const override;
  uint32_t IsActionActive(uint32_t action) const override;
  float GetThrottleValue() const override;
  float GetBrakeValue() const override;
  float GetSteerValue() const override;
  bool GetAxis(uint32_t axis, float* value) const override;
  void StartCapture(uint32_t control) override;
  int32_t PollCapture() override;
  void CancelCapture() override { capture_ = -1; }

  void SetFeedbackGain(uint32_t percent) override;
  void SetAutoCenter(bool on) override;
  void SetSpring(int32_t offset, int32_t saturation, int32_t coefficient) override;
  void SetDirectionalForce(int32_t magnitude, int32_t angle) override;
  void SetConstantForce(int32_t magnitude) override;
  void SetDamper(int32_t coefficient) override;
  void PauseFeedback() override;
  void Bump(int32_t magnitude) override;
  void PlayVibration(uint32_t kind, float magnitude, uint32_t period) override;
  void StopSpring() override;
  void StopConstantForce() override;
  void StopDamper() override;
  void ResumeFeedback() override;
  void StopVibration() override;
  void StopBump() override;
  uint8_t GetDeviceFlag() const override;
  uint32_t IsForceSideWinder() const override { return sideWinder_; }

  // Keyboard preset 0, the tuning of the device kind and what the device
  // tells of itself (a wheel steers with its X axis).
  void MakeDefaultBindings();
  // A binding's value: an axis's travel from "from" to "to" (0 to 1), a
  // button or key 1 while down.
  float GetBindingValue(uint32_t control) const;
  int32_t GetRawAxis(uint32_t axis) const;
  bool IsFeedbackOn() const { return feedback_ != 0; }
  uint32_t GetDevice() const { return device_; }

 private:
  float Pedal(uint32_t control) const;
  bool HasAxisBinding(uint32_t control) const { return bindings_[control].kind == ControlBinding::Axis; }
  // Whether this controller's binding of the control is the keyboard's key.
  bool SharesKeyboardKey(uint32_t control) const;
  void AssignCaptured(const ControlBinding& binding);
  void StopKind(uint32_t kind);

  DirectInputFront* front_;
  uint32_t device_;
  PLATFORM::DIJOYSTATE2 snapshot_;
  uint32_t snapshotRetaken_ = 0;
  uint32_t feedback_ = 0;
  uint8_t axisDown_[kControlCount] = {};
  uint8_t axisPressed_[kControlCount] = {};
  uint32_t cleared_[4] = {};
  uint32_t sideWinder_ = 0;
};

}  // namespace KCORE
