#pragma once
// Two race components that take viewport 0 away from the car camera for a
// while. The pause camera freezes the race and circles the player's car with
// the orbiting camera on real time until a button is pressed; the race then
// goes on from where it stopped. The slow-motion camera controller keeps the
// depth-of-field and motion-blur switches and gives them, the cameras and
// the audio state back when the race finishes while it runs.

#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {
class TimeControl;
}

namespace KGAME {

class FreeCameraController;
class FreeCameraDirector;
class GameRules;
class ViewportCameraSlot;
class ViewportManager;

class PauseCameraController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PauseCameraController";
  // Real time without stick input after which the orbit resumes.
  static constexpr int kIdleOrbitMs = 2000;
  // Right-stick deflection beyond which the player steers the orbit.
  static constexpr float kStickThreshold = 0.2f;
  // The control whose press ends the pause camera.
  static constexpr uint32_t kEndControl = 0;

  using ClientComponent::ClientComponent;
  // A pause camera still shown un-pauses the engine it paused.
  ~PauseCameraController() override;

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // The spherical-camera trigger action's entry: pauses the race and orbits
  // the player's car at the distance; finishAfter ends the race when the
  // player leaves the pause camera.
  void StartSphericalCamera(float distance, bool finishAfter);
  void StopSphericalCamera();

  bool IsEngaged() const { return engaged_; }
  bool WillFinishAfter() const { return finishAfter_; }
  int GetIdleTime() const { return idleMs_; }

 private:
  ViewportCameraSlot* GetSlot() const;
  FreeCameraDirector* GetDirector() const;
  void SetEnginePaused(bool paused);

  ViewportManager* viewportManager_ = nullptr;
  FreeCameraController* freeCameraController_ = nullptr;
  GameRules* gameRules_ = nullptr;
  bool engaged_ = false;
  bool finishAfter_ = false;
  int idleMs_ = 0;
};

class UberSlowdownCameraController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "UberSlowdownCameraController";
  static constexpr const char* kDepthOfFieldPath = "Client.Debug.DevMenu.Visual.DepthOfField.Enabled";
  static constexpr const char* kMotionBlurPath = "Client.Debug.DevMenu.Visual.MotionBlur.Enabled";

  UberSlowdownCameraController(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name);
  ~UberSlowdownCameraController() override;

  void Init() override;
  // Half speed while active.
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  virtual void Stop();
  // Nothing in the race starts the slow-motion camera yet; this is the
  // activation Deactivate undoes (Engage): saves the two switches, marks the
  // orbiting camera and runs the half-speed hook. Refused while disabled.
  void Engage();
  // Linked to the game rules' race-finished event; the pause menu's exit
  // from the race calls it too.
  void OnRaceFinished(bool completed);
  void Deactivate();

  bool IsActive() const { return active_; }
  bool IsEnabled() const { return enabled_; }

  // "SlowdownChanged": fires the new state of the slow-motion camera (the
  // in-game audio state listens).
  KENGINE::Event slowdownChanged;

 private:
  FreeCameraDirector* GetDirector() const;

  bool enabled_ = true;
  ViewportManager* viewportManager_ = nullptr;
  FreeCameraController* freeCameraController_ = nullptr;
  KENGINE::TimeControl* timeControl_ = nullptr;
  bool active_ = false;
  KCORE::Property<bool> depthOfField_;
  KCORE::Property<bool> motionBlur_;
  bool savedDepthOfField_ = true;
  bool savedMotionBlur_ = true;
};

}  // namespace KGAME
