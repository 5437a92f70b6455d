#pragma once
// The common base of every input device: 40 controls a device can hold down,
// 42 actions the game asks about, the layout mapping actions to controls,
// a binding per control (key, axis direction or button) with its readable
// name, three tuning values, rebinding and the per-device action-map file.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/input/InputHandler.h"

namespace KCORE {

constexpr uint32_t kControlCount = 40;
constexpr uint32_t kActionCount = 42;
constexpr uint8_t kUnmapped = 255;

struct ControlBinding {
  enum Kind : uint32_t { Key = 0, Axis = 1, Button = 2 };
  uint32_t control = 0;
  uint32_t code = 0;  // virtual key, axis 0..7 or button index
  uint32_t kind = Key;
  int16_t from = 0;  // axis: raw value counted as released
  int16_t to = 0;    // axis: raw value counted as fully down
};

bool operator==(const ControlBinding& a, const ControlBinding& b);

class InputController {
 public:
  enum Type : uint32_t {
    PlainDevice = 0,
    DirectInputGamepad = 1,
    KeyboardType = 2,
    DrivingDevice = 3,
    DirectInputJoystick = 4,
    XInputPad = 5,
  };
  static constexpr uint32_t kActionMapVersion = 0x10002;
  static constexpr std::size_t kActionMapSize = 656;

  InputController();
  virtual ~InputController();
  InputController(const InputController&) = delete;
  InputController& operator=(const InputController&) = delete;

  virtual void ApplySettings() {}
  virtual void ResetFeedback() {}
  virtual void EndTick() {}
  virtual void UpdateFrame() {}
  virtual bool ProcessInput(const KENGINE::FrameRecord& frame, bool dispatch);
  virtual uint32_t IsConnected() const { return connected_; }
  virtual bool IsBlocked() const { return blocking_ > 0; }
  virtual bool IsAvailable() const { return true; }
  virtual uint32_t GetReserved() const { return 0; }
  virtual bool WasMenuControlPressed(uint32_t control) const;
  virtual bool WasControlPressed(uint32_t) const { return false; }
  virtual uint32_t IsControlDown(uint32_t) const { return 0; }
  virtual uint32_t GetPlayerLimit() const { return 3; }
  virtual uint32_t GetLayout() const { return layout_; }
  // Signed: a layout below 0 (a "-1" from settings) is out of range like one
  // above 2, never a large unsigned number.
  virtual void SetLayout(int32_t layout);
  // The button layout game controllers take when they initialise (the saved
  // pad preset + 1; 1 until options are applied).
  static void SetDefaultButtonLayout(int32_t layout) { defaultButtonLayout_ = layout; }
  static int32_t GetDefaultButtonLayout() { return defaultButtonLayout_; }
  virtual bool WasActionPressed(uint32_t action) const = 0;
  virtual uint32_t IsActionActive(uint32_t action) const = 0;
  virtual bool GetAxis(uint32_t axis, float* value) const;
  virtual float GetBrakeValue() const { return 0.0f; }
  virtual float GetThrottleValue() const { return 0.0f; }
  virtual float GetSteerValue() const { return 0.0f; }
  virtual float GetStickY() const { return 0.0f; }
  virtual float GetPointerX() const { return 0.0f; }
  virtual float GetPointerY() const { return 0.0f; }
  virtual void SetDefaultBindings(uint32_t preset);
  virtual void StartCapture(uint32_t) {}
  virtual int32_t PollCapture() { return 1; }
  virtual void CancelCapture() {}
  virtual uint32_t GetSensitivity() const { return sensitivity_; }
  virtual void SetSensitivity(uint32_t v) { sensitivity_ = v; }
  virtual uint32_t GetDeadZone() const { return deadZone_; }
  virtual void SetDeadZone(uint32_t v) { deadZone_ = v; }
  virtual uint32_t GetSaturation() const { return saturation_; }
  virtual void SetSaturation(uint32_t v) { saturation_ = v; }
  virtual void SetFeedbackGain(uint32_t) {}
  virtual void SetAutoCenter(bool) {}
  virtual void SetSpring(int32_t, int32_t, int32_t) {}
  virtual void SetDirectionalForce(int32_t, int32_t) {}
  virtual void SetConstantForce(int32_t) {}
  virtual void SetDamper(int32_t) {}
  virtual void PauseFeedback() {}
  virtual void Bump(int32_t) {}
  virtual void PlayVibration(uint32_t, float, uint32_t) {}
  virtual void StopSpring() {}
  virtual void StopConstantForce() {}
  virtual void StopDamper() {}
  virtual void ResumeFeedback() {}
  virtual void StopVibration() {}
  virtual void StopBump() {}
  virtual uint8_t GetDeviceFlag() const { return 0; }
  virtual void UpdateVibration() {}
  virtual uint32_t IsForceSideWinder() const { return 0; }
  virtual void StartVibrationClock() {}
  virtual bool Init(uint32_t player) = 0;
  virtual void Shutdown() = 0;

  // Convenience queries.
  float GetAxis(uint32_t axis) const;
  bool IsActive(uint32_t action) const { return IsActionActive(action) > 0; }
  bool IsButtonDown(uint32_t control) const { return IsControlDown(control) > 0; }
  // Only for the keyboard: whether the key is down.
  virtual bool IsKeyDown(uint32_t) const { return false; }
  void SetHandler(InputHandler* handler) { handler_ = handler; }
  InputHandler* GetHandler() const { return handler_; }

  // The action-map file of the device in the user folder's "Savegame".
  std::string GetActionMapPath() const;
  bool LoadActionMap();
  bool SaveActionMap() const;
  // Reads an action map image; false (and nothing changed) for a wrong
  // size or version, with the reason in *error.
  bool ReadActionMap(const uint8_t* data, std::size_t size, std::string* error);
  void WriteActionMap(uint8_t out[kActionMapSize]) const;

  void UpdateBindingName(uint32_t control);
  void UpdateAllBindingNames();
  // Names the control and unbinds every other control with the same binding.
  void AssignBinding(uint32_t control);

  uint32_t GetType() const { return type_; }
  const uint8_t* GetIdentity() const { return identity_; }
  const char* GetName() const { return name_; }
  const char* GetBindingName(uint32_t control) const { return control < kControlCount ? bindingNames_[control] : ""; }
  const ControlBinding& GetBinding(uint32_t control) const { return bindings_[control % kControlCount]; }
  void SetBinding(uint32_t control, const ControlBinding& binding);
  uint8_t GetActionControl(uint32_t action) const { return action < kActionCount ? actionMap_[action] : kUnmapped; }
  const std::vector<uint32_t>& GetControlActions(uint32_t control) const { return controlActions_[control]; }
  uint32_t GetPlayer() const { return player_; }
  int32_t GetCaptureControl() const { return capture_; }

  // The identity as 32 lowercase hex digits, last byte first.
  static std::string IdentityText(const uint8_t identity[16]);

 protected:
  // Sends one event to the handler; answers whether it was consumed.
  bool Send(const KENGINE::FrameRecord& frame, uint32_t type, uint32_t action, uint32_t control, uint32_t code);
  // Applies the layout table (already clamped by the caller).
  void ApplyLayout(uint32_t layout);
  void SetName(const char* name);

  uint32_t type_ = PlainDevice;
  uint8_t identity_[16] = {};
  char name_[260] = {};
  uint32_t hasForceFeedback_ = 0;
  uint32_t hooked_ = 0;
  uint32_t connected_ = 0;
  uint32_t blocking_ = 0;
  uint32_t sensitivity_ = 50;
  uint32_t deadZone_ = 0;
  uint32_t saturation_ = 100;
  uint32_t player_ = 0;
  char bindingNames_[kControlCount][64] = {};
  ControlBinding bindings_[kControlCount] = {};
  int32_t capture_ = -1;
  uint32_t layout_ = 0;
  static inline int32_t defaultButtonLayout_ = 1;
  uint8_t actionMap_[kActionCount];
  std::vector<uint32_t> controlActions_[kControlCount];
  InputHandler* handler_ = nullptr;
};

}  // namespace KCORE
