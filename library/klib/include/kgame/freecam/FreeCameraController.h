#pragma once
// The developer free-camera controller ("Debug.DevMenu.FreeCameraController"):
// switches viewport 0 to its free-camera director and back, and drives the
// director's cameras from a pad: the left stick flies, the right stick
// looks, the triggers boost and slow the free camera, the d-pad climbs and
// tilts. Under the free camera the player's car is locked; under the
// orbiting camera it stays drivable.

#include "kengine/component/GameComponent.h"
#include "kcore/math/Vector.h"

namespace KCORE {
class InputController;
}
namespace KENGINE {
class TimeControl;
}

namespace KGAME {

class FreeCameraDirector;
class ViewportCameraSlot;
class ViewportManager;

class FreeCameraController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "FreeCameraController";
  // Pad buttons (controller button ids) and axes it reads.
  static constexpr uint32_t kButtonLeftShoulder = 4;
  static constexpr uint32_t kButtonRightShoulder = 5;
  static constexpr uint32_t kButtonUp = 14;
  static constexpr uint32_t kButtonDown = 15;
  static constexpr uint32_t kButtonLeft = 16;
  static constexpr uint32_t kButtonRight = 17;
  static constexpr uint32_t kKeyPause = 'P';

  using ClientComponent::ClientComponent;
  ~FreeCameraController() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // On: viewport 0 shows its free-camera director from where it looks now;
  // off: back to the in-game director. The car is drivable under the
  // orbiting camera and whenever the controller is off.
  void SetActive(bool on);
  void Enable() { SetActive(true); }
  void Disable() { SetActive(false); }
  bool IsActive() const { return active_; }
  void SetInvertPitch(bool on) { invertPitch_ = on; }
  // Locks or unlocks the first car's controls when that changes what this
  // controller last asked for (it starts allowed).
  void SetCarControl(bool allowed);
  bool IsCarControlAllowed() const { return carControl_; }
  // Game speed while the time control runs unscaled: above 1 speeds up,
  // below -1 slows down by its magnitude.
  void SetTimeFactor(int factor) { timeFactor_ = factor; }
  bool IsPauseOn() const { return pause_; }

  // Viewport 0's slot and its free-camera director (null when neither exists).
  ViewportCameraSlot* GetSlot() const;
  FreeCameraDirector* GetDirector() const;

 private:
  void SwitchIn();
  void SwitchOut();
  // The per-frame pad state.
  void ReadController(const KENGINE::FrameRecord& frame, const KCORE::InputController& controller);

  bool active_ = false;
  ViewportManager* viewportManager_ = nullptr;
  KENGINE::TimeControl* timeControl_ = nullptr;
  bool invertPitch_ = false;
  bool carControl_ = true;
  bool pause_ = false;
  int timeFactor_ = 1;
};

}  // namespace KGAME
