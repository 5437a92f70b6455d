#pragma once
// "ActionCameraDetector": decides each frame whether the local player's
// viewport leaves the in-game camera for a short action camera (a frag of
// the local car, its own wreck, or an event camera a level trigger asks
// for), starts and ends the slot's special-event directors, runs the slow
// motion of those cameras and of the slowdown trigger through the engine's
// time control (asked every frame: the slowest request of a frame wins), and
// freezes the cars for event cameras that ask for it.

#include <cstdint>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/damage/FragInfo.h"
#include "kgame/eventcam/FragCameraTracker.h"
#include "kgame/music/ActionCameraAudioQuery.h"
#include "kgame/viewport/CameraSkip.h"

namespace KENGINE {
class TimeControl;
}
namespace KVISUAL {
class DynamicObject;
}

namespace KGAME {

class Car;
class CameraTarget;
class EventCameraDirector;
class FragCameraDirector;
class SpecialEventCameraDirector;
class ViewportCameraSlot;
class ViewportManager;
class WreckCameraDirector;

class VLDActionCameraDetector : public ActionCameraDetector,
                                public ActionCameraSkipper,
                                public FragCameraDetectorLink,
                                public ActionCameraAudioQuery {
 public:
  static constexpr const char* kClassName = "VLDActionCameraDetector";
  static constexpr const char* kSettingsTable = "Settings.Camera.ActionCamera";
  // Camera kinds.
  static constexpr int kNone = 0;
  static constexpr int kEvent = 1;
  static constexpr int kFrag = 2;
  static constexpr int kWreck = 3;
  static constexpr float kFragDistance = 35.0f;
  static constexpr int32_t kFragRequestCooldownMs = 1000;
  static constexpr int32_t kSuppressedFragCooldownMs = 150;
  static constexpr int32_t kLongFragMs = 1000;
  static constexpr uint32_t kWreckDurationMs = 99999999u;
  static constexpr int32_t kRampSteps = 20;

  VLDActionCameraDetector(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  ~VLDActionCameraDetector() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  // A trigger's event camera. Null target: the local car. A zero duration
  // takes the default trigger camera duration.
  void RequestEventCamera(const KVISUAL::DynamicObject* positionObject, const KVISUAL::DynamicObject* targetObject,
                          float maxDistance, const KCORE::Vector3* cameraOffset, const KCORE::Vector3* cameraPosition,
                          bool fixedPosition, bool slowMotion, float fovDegrees, bool pauseCars, float tiltDegrees,
                          bool warpFov, bool warpOffset, uint32_t durationMs) override;
  void SetDepthOfField(float focus, float nearBlur, float farBlur, float blurPower) override;
  // A slow-motion ramp: in over 20 frames to dividend : divisor, held for
  // `seconds` of game time, out over 20 frames.
  void StartSlowdown(float seconds, int32_t dividend, int32_t divisor) override;

  // Event handlers (linked by the rules).
  void OnFrag(const FragInfo& info);
  void OnRaceStateChanged(bool value);
  void OnRaceFinished(bool completed);
  void OnRaceRestarting();
  void OnPauseMenu();

  // ActionCameraSkipper.
  void SkipWhenAllowed() override;
  void SkipNow() override;
  // The frag tracker's shots are used up: the camera may end.
  void MarkFinished() { finished_ = true; }
  // FragCameraDetectorLink: the frag tracker's view of the running camera.
  uint32_t GetFragCameraRemainingMs() const override { return static_cast<uint32_t>(remaining_); }
  void MarkFragCameraFinished() override { MarkFinished(); }

  int GetActiveCameraKind() const;
  // The in-game audio state asks which action camera shows.
  ActionCameraKind GetCurrentActionCamera() const override;
  int32_t GetRemaining() const { return remaining_; }
  Car* GetFragVictim() const;
  const KC::Body* GetFragVictimBody() const;
  bool IsActive() const { return active_; }
  bool AreCarsFrozen() const { return carsFrozen_; }
  bool IsSlowMotion() const { return slowMotion_; }
  bool IsFragPending() const { return fragPending_; }
  bool IsEventPending() const { return eventPending_; }
  const float* GetDepthOfField() const { return depthOfField_; }

  // The last time-scale request of the last frame (1 : 1 when none was
  // made) and whether one was made: what the engine was asked for.
  int32_t GetAskedDividend() const { return askedDividend_; }
  int32_t GetAskedDivisor() const { return askedDivisor_; }
  bool WasTimeScaleAsked() const { return asked_; }

  // Companions, found at Init; tests hand them in. The bodies are indexed
  // by car id (null entries allowed); cars may be empty.
  void SetCompanions(ViewportCameraSlot* slot, KENGINE::TimeControl* timeControl, CameraTarget* cameraTarget);
  void SetCarBodies(KC::Body* localBody, std::vector<KC::Body*> bodies, std::vector<Car*> cars = {});
  void SetFlags(bool disableSlowdown, bool networkMode, bool fragCameraEnabled);
  // The player's frag-camera option.
  void SetFragCameraEnabled(bool on) { fragCameraEnabled_ = on; }
  bool IsFragCameraEnabled() const { return fragCameraEnabled_; }

  // Events.
  KENGINE::Event actionCameraStarted;
  KENGINE::Event wreckCameraStarted;
  KENGINE::Event fragCameraStarted;
  KENGINE::Event slowFragCameraStarted;
  KENGINE::Event actionCameraEndedQuietly;
  KENGINE::Event actionCameraEnded;
  KENGINE::Event eventCameraStarted;
  KENGINE::Event longFragCameraEnded;
  KENGINE::Event slowMotionChanged;

 private:
  struct CarSnapshot {
    KC::MotionState motion;
    bool saved = false;
  };

  void FindDirectors();
  void FindCars();
  bool InRace() const;
  int ActiveDirectorType() const;
  int GetWantedCamera() const;
  void RequestFragCamera(int carId);
  void StartFragCamera();
  void StartEventCamera();
  void BeginWreckCamera();
  void EndActionCamera(bool replaced, bool force);
  void EndAnyActionCamera();
  void ClearRequest();
  void UpdateSlowdown(const KENGINE::FrameRecord& frame);
  void AskTimeScale(int32_t dividend, int32_t divisor);
  void SaveCars();
  void RestoreCars();
  // A director that did not start (no camera to take over) runs no special
  // event: the request is dropped.
  void DropUnstartedCamera();
  int32_t FragCameraDurationMs() const;
  int32_t SettingMs(const KCORE::Property<int32_t>& value, int32_t fallback) const;

  // Companions.
  ViewportCameraSlot* slot_ = nullptr;
  KENGINE::TimeControl* timeControl_ = nullptr;
  CameraTarget* cameraTarget_ = nullptr;
  KC::Body* localBody_ = nullptr;
  std::vector<KC::Body*> bodies_;
  std::vector<Car*> cars_;
  std::vector<CarSnapshot> snapshots_;
  FragCameraDirector* fragDirector_ = nullptr;
  WreckCameraDirector* wreckDirector_ = nullptr;
  EventCameraDirector* eventDirector_ = nullptr;
  bool directorsFound_ = false;
  KCORE::PropertyPath allCarsPath_;
  KCORE::PropertyPath localCarPath_;
  bool carsFound_ = false;

  // Settings.
  KCORE::Property<int32_t> fragCameraDuration_;
  KCORE::Property<int32_t> fragCameraUnskippableTime_;
  KCORE::Property<int32_t> defaultTriggerCameraDuration_;
  bool disableSlowdown_ = false;
  bool networkMode_ = false;
  bool fragCameraEnabled_ = true;

  // Request state.
  const KC::Body* targetBody_ = nullptr;
  const KC::Body* positionObjectBody_ = nullptr;
  int fragVictim_ = -1;
  uint32_t duration_ = 0;
  uint32_t startTime_ = 0;
  int32_t remaining_ = 0;
  KCORE::Vector3 cameraOffset_;
  KCORE::Vector3 cameraPosition_;
  float tilt_ = 0.0f;
  bool fixedPosition_ = false;
  bool warpOffset_ = false;
  bool slowMotion_ = false;
  bool halfSpeed_ = false;
  float fov_ = 0.0f;
  bool carsFrozen_ = false;
  bool finished_ = false;
  bool fragPending_ = false;
  bool eventPending_ = false;
  const KC::Body* beginFirst_ = nullptr;
  const KC::Body* beginSecond_ = nullptr;
  const KC::Body* beginPositionObject_ = nullptr;
  int lastWanted_ = kNone;
  bool active_ = false;
  bool interrupted_ = false;
  SpecialEventCameraDirector* activeDirector_ = nullptr;
  int32_t fragRealMs_ = 0;
  bool endedThisFrame_ = false;

  // Timers (ms of game time).
  int32_t fragCooldown_ = 0;
  int32_t fragRequestCooldown_ = 0;
  int32_t unskippable_ = 0;

  // Slow motion.
  float slowRemaining_ = -1.0f;
  float slowDuration_ = 0.0f;
  int32_t divisorMs_ = 1000;
  int32_t dividendMs_ = 1000;
  int32_t rampValue_ = 1000;
  int32_t rampStart_ = 1000;
  int32_t rampStep_ = 0;
  int32_t rampSteps_ = kRampSteps;

  float depthOfField_[4] = {-1.0f, 0.0f, 0.0f, 0.0f};

  int32_t askedDividend_ = 1;
  int32_t askedDivisor_ = 1;
  bool asked_ = false;
};

}  // namespace KGAME
