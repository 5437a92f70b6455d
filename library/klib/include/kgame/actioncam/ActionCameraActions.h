#pragma once
// Trigger actions that ask the action-camera detector ("ActionCameraDetector")
// for an event camera or a slow-motion ramp. Both do nothing without one.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KENGINE {
class GameClientServerBase;
}
namespace KVISUAL {
class TriggerManager;
}

namespace KGAME {

class ActionCameraDetector;

// An event camera: placed at an object or a position, looking at an object
// or at the player's car ("Player"), with optional slow motion, field of
// view, tilt, paused cars and depth of field.
class CameraTargetAction final : public KVISUAL::SceneTriggerActionBase {
 public:
  static constexpr const char* kPlayer = "Player";

  explicit CameraTargetAction(KENGINE::GameClientServerBase* owner) : owner_(owner) {}
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "CameraTargetAction"; }

  // "Duration" in whole milliseconds (truncated; negative or NaN: 0).
  static uint32_t DurationMs(float seconds);
  ActionCameraDetector* GetDetector() const { return detector_; }
  void SetDetector(ActionCameraDetector* detector) { detector_ = detector; }

 private:
  KENGINE::GameClientServerBase* owner_;
  ActionCameraDetector* detector_ = nullptr;
  KCORE::Property<KCORE::String> positionObjectName_;
  KCORE::Property<KCORE::String> targetObjectName_;
  KCORE::Property<float> distance_;
  KCORE::Property<float> duration_;
  KCORE::Property<KCORE::Vector3> cameraOffset_;
  KCORE::Property<KCORE::Vector3> cameraPos_;
  KCORE::Property<float> cameraTilt_;
  KCORE::Property<bool> slowMotion_;
  KCORE::Property<float> fov_;
  KCORE::Property<bool> pauseCars_;
  KCORE::Property<bool> warpFov_;
  KCORE::Property<bool> warpOffsetCamera_;
  KCORE::Property<float> focusDist_;
  KCORE::Property<float> nearBlurDist_;
  KCORE::Property<float> farBlurDist_;
  KCORE::Property<float> blurPower_;
};

// A slow-motion ramp to "TimeDividend" : "TimeDivisor" for "Duration" s.
class SlowdownAction final : public KVISUAL::SceneTriggerActionBase {
 public:
  explicit SlowdownAction(KENGINE::GameClientServerBase* owner) : owner_(owner) {}
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "SlowdownAction"; }
  void SetDetector(ActionCameraDetector* detector) { detector_ = detector; }
  ActionCameraDetector* GetDetector() const { return detector_; }

 private:
  KENGINE::GameClientServerBase* owner_;
  ActionCameraDetector* detector_ = nullptr;
  KCORE::Property<float> duration_;
  KCORE::Property<int32_t> timeDividend_;
  KCORE::Property<int32_t> timeDivisor_;
};

// "CameraTargetAction" and "SlowdownAction", made with the race actions' game.
void RegisterActionCameraActionClasses(KVISUAL::TriggerManager& triggers);

}  // namespace KGAME
