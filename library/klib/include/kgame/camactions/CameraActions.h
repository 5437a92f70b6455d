#pragma once
// Trigger actions that move the local player's camera: a shake of viewport
// 0's in-game camera that fades with the distance of the event from the
// first car, and the pause camera's orbit around the car. Both are made with
// the game they act in (the race actions' game).

#include <optional>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kgame/race/actions/RaceActions.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {
class TriggerManager;
}

namespace KGAME {

class CameraTarget;
class PauseCameraController;

// A property the data defines: bound, and not a placeholder made by a reader.
template <class T>
bool IsCameraActionValueSet(const KCORE::Property<T>& value) {
  return value.IsBound() && !value.IsPlaceholder();
}

class CameraShakeAction final : public RaceTriggerAction {
 public:
  static constexpr float kDefaultMaxDistance = 20.0f;
  static constexpr float kDefaultStrength = 3000000.0f;

  using RaceTriggerAction::RaceTriggerAction;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "CameraShakeAction"; }

  // The amplitude at a distance: none at or beyond maxDistance, else
  // sqrt(strength / max(distance, 1)).
  static std::optional<float> Amplitude(float distance, float maxDistance, float strength);
  // The amplitude with this action's settings (their defaults when unset).
  std::optional<float> AmplitudeAt(float distance) const;

 private:
  KCORE::Property<float> maxDistance_;
  KCORE::Property<float> strength_;
};

// Starts named shakes of the player's current camera by raising their
// "Trigger" flags in its tracker's settings ("<settings>.Shakes.<item>"),
// then waits until the tracker has consumed the last one before it runs
// again. A listed shake that does not exist disarms the action for good.
class CameraAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  const char* GetTypeName() const override { return "CameraAction"; }

  // The settings table of the tracker of the target's current camera; empty
  // without a target, a camera or a tracker.
  KCORE::PropertyPath GetTrackerSettingsPath() const;
  bool IsArmed() const { return armed_; }
  bool IsReady() const { return ready_; }
  void SetCameraTarget(CameraTarget* target) { target_ = target; }

 private:
  KCORE::PropertyArray<KCORE::PropertyPath> items_;
  CameraTarget* target_ = nullptr;
  bool armed_ = true;
  bool ready_ = true;
  KCORE::Property<bool> triggerFlag_;
};

// Hands viewport 0 to the pause camera controller's orbit at "Distance";
// with "EndAfter" the race finishes when the player leaves it.
class SphericalCameraAction final : public RaceTriggerAction {
 public:
  using RaceTriggerAction::RaceTriggerAction;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "SphericalCameraAction"; }
  PauseCameraController* GetController() const { return controller_; }

 private:
  PauseCameraController* controller_ = nullptr;
  KCORE::Property<bool> endAfter_;
  KCORE::Property<float> distance_;
};

// Registers the camera and time actions ("CameraAction", "CameraShakeAction",
// "SphericalCameraAction", "TimeControlCurveAction", and the action-camera
// detector's "CameraTargetAction" and "SlowdownAction") made with the race
// actions' game.
void RegisterCameraActionClasses(KVISUAL::TriggerManager& triggers);

}  // namespace KGAME
