#pragma once
// The demo player's camera controller: the car camera controller's look
// back and skip presses, plus a camera-change action that cycles the
// viewport through the chase camera, the orbiting camera and the free
// camera, steered by keyboard and mouse or by a pad. Each mode names itself
// through cameraChanged for five seconds of game time. A key switches the
// object shooter.
//
// Keys are the input layer's virtual-key codes (the low byte of an event's
// code, and the keyboard controller's key state).

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

#include <cstdint>

namespace KCORE {
class InputController;
}

namespace KGAME {

class ActionCameraSkipper;
class BaseController;
class SphericalCamera;
class ViewportCameraSlot;
class ViewportManager;

// The mouse as the demo controller reads it: the wheel total in notches,
// and the capture that keeps the cursor in the window while the orbiting
// or free camera is steered by it.
class DemoMouse {
 public:
  virtual ~DemoMouse() = default;
  virtual float GetWheel() const = 0;
  virtual void SetCapture(bool on) = 0;
};

class DemoCarCameraController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DemoCarCameraController";
  enum Mode : int { kChase = 0, kSpherical = 1, kFree = 2 };
  static constexpr int32_t kTextMs = 5000;
  static constexpr int32_t kRepeatMs = 50;
  static constexpr uint32_t kActionLookBack = 7;
  static constexpr uint32_t kActionCameraChange = 9;
  static constexpr uint32_t kControlSkip = 0;
  // The shooter switch: the V key or control 9.
  static constexpr uint32_t kKeyShooter = 0x56;
  static constexpr uint32_t kControlShooter = 9;
  // Keypad 2, 3, 4, 6, 8, 9: orbit steps repeated while held.
  static constexpr uint32_t kKeypad2 = 0x62, kKeypad3 = 0x63, kKeypad4 = 0x64, kKeypad6 = 0x66, kKeypad8 = 0x68,
                            kKeypad9 = 0x69;
  static constexpr uint32_t kAxisMoveX = 0, kAxisMoveY = 1, kAxisLookX = 6, kAxisLookY = 7;
  static constexpr uint32_t kPadZoomIn = 14, kPadZoomOut = 15;
  static constexpr const char* kShooterPath = "Debug.DevMenu.ObjectShooter";

  using ClientComponent::ClientComponent;
  ~DemoCarCameraController() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  void SetActiveController(int controller) { activeController_ = controller; }
  void OnInputDeviceChanged(int controller) { activeController_ = controller; }
  // The mouse read; null returns to the keyboard controller's.
  void SetMouse(DemoMouse* mouse) { mouse_ = mouse; }

  int GetMode() const { return mode_; }
  int32_t GetTextTimeMs() const { return textMs_; }
  bool IsKeyHeld() const { return keyHeld_; }
  int32_t GetRepeatTimeMs() const { return repeatMs_; }

  // The mode's name, and "" when the text is cleared (a KCORE::String).
  KENGINE::Event cameraChanged;

 private:
  DemoMouse* Mouse();
  void ShowText(const char* text);
  void SetCarLocked(bool locked);
  void ChangeMode(ViewportCameraSlot& slot);
  bool HandleAxes(ViewportCameraSlot& slot, const KCORE::InputController& source);
  void RepeatKey(SphericalCamera* spherical, uint32_t stepMs);

  int viewportIndex_ = -1;
  int mode_ = kChase;
  ViewportManager* viewportManager_ = nullptr;
  ActionCameraSkipper* skipper_ = nullptr;
  BaseController* baseController_ = nullptr;
  DemoMouse* mouse_ = nullptr;
  float lastWheel_ = 0.0f;
  int activeController_ = 0;
  bool keyHeld_ = false;
  int32_t repeatMs_ = -1;
  int32_t textMs_ = -1;
  uint32_t heldKey_ = 0;
  // The car's controls were locked by this controller (and only then
  // unlocked by it).
  bool carLocked_ = false;
};

}  // namespace KGAME
