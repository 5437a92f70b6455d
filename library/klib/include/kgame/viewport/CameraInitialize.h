#pragma once
// "Engine.CameraInitialize": completes a race's camera set-up once the
// camera slots exist, giving every viewport's slot its named directors
// beyond the in-game and free-camera ones the slot makes itself; and the
// per-player controller that turns input into in-game director commands.

#include "kengine/component/GameComponent.h"

namespace KCORE {
class InputController;
}

namespace KGAME {

class ActionCameraSkipper;
class CameraDirector;
class IngameDirector;
class ViewportCameraSlot;
class ViewportManager;

class CameraInitialize : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CameraInitialize";
  static constexpr const char* kCutsceneDirector = "CutsceneDirector";

  using ClientComponent::ClientComponent;

  void Init() override;
  // "SkipStartCamera" as the rules wrote it; false when they did not.
  bool GetSkipStartCamera() const;
  // "NetworkMode" as the rules wrote it (the end camera then films nothing).
  bool GetNetworkMode() const;
  ViewportManager* GetViewportManager() const { return viewportManager_; }

 private:
  ViewportManager* viewportManager_ = nullptr;
};

class CarCameraController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarCameraController";
  // The actions of the input map this controller answers.
  static constexpr uint32_t kActionLookBack = 7;
  static constexpr uint32_t kActionNextCamera = 9;
  // The control whose press skips the frag, event and start cameras (the
  // menu's accept control).
  static constexpr uint32_t kControlSkip = 0;
  // The pad's right stick, read at the end of each frame's input: past half
  // its throw it turns the car camera towards where it points.
  static constexpr uint32_t kAxisLookX = 6;
  static constexpr uint32_t kAxisLookY = 7;
  static constexpr float kStickLookThreshold = 0.5f;
  // The slot's directors a skip press reaches.
  static constexpr const char* kFragCameraDirector = "FragCameraDirector";
  static constexpr const char* kEventCameraDirector = "EventCameraDirector";
  static constexpr const char* kStartCameraDirector = "StartCameraDirector";

  using ClientComponent::ClientComponent;

  void Init() override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  void SetActiveController(int controller) { activeController_ = controller; }
  // The menu overlay's device change: the controller in use from now on.
  void OnInputDeviceChanged(int controller) { activeController_ = controller; }
  int GetActiveController() const { return activeController_; }
  int GetViewportIndex() const { return viewportIndex_; }

 private:
  bool HandleSkip(ViewportCameraSlot& slot, CameraDirector* active);
  void HandleStickLook(const KCORE::InputController& controller, IngameDirector& ingame);
  ActionCameraSkipper* GetSkipper();

  int viewportIndex_ = -1;
  ViewportManager* viewportManager_ = nullptr;
  ActionCameraSkipper* skipper_ = nullptr;
  int activeController_ = 0;
};

}  // namespace KGAME
