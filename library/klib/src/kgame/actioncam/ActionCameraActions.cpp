/*
 * Turns trigger data into calls on the action camera detector: one action asks for an event
 * camera, the other for a slowdown. Load binds the tuning values below the action's own property
 * path, and Execute reads them when the trigger fires. The detector is looked up at load and, if
 * that failed, again at execution; without one an action has no effect. The registration function
 * at the end lets the trigger manager create both actions by class name.
 */
#include "kgame/actioncam/ActionCameraActions.h"

#include <cstring>

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camactions/CameraActions.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/race/actions/RaceActions.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KGAME {

namespace {

// Falls back to the current race game when the action has no owner. The cast makes a component of
// another type under that name count as not found.
ActionCameraDetector* FindActionCameraDetector(KENGINE::GameClientServerBase* owner) {
  KENGINE::GameClientServerBase* game = owner ? owner : GetRaceActionGame();
  return game ? dynamic_cast<ActionCameraDetector*>(game->GetComponent(KCORE::PropertyPath("ActionCameraDetector")))
              : nullptr;
}

}  // namespace

void CameraTargetAction::Load() {
  TriggerAction::Load();
  if (!detector_) detector_ = FindActionCameraDetector(owner_);
  const KCORE::PropertyPath& t = GetProperties().GetPath();
  positionObjectName_.Bind(t + KCORE::PropertyPath("CameraPositionObjectName"), KCORE::String());
  targetObjectName_.Bind(t + KCORE::PropertyPath("CameraTargetObjectName"), KCORE::String());
  distance_.Bind(t + KCORE::PropertyPath("Distance"), 0.0f);
  duration_.Bind(t + KCORE::PropertyPath("Duration"), 0.0f);
  cameraOffset_.Bind(t + KCORE::PropertyPath("CameraOffset"), KCORE::Vector3());
  cameraPos_.Bind(t + KCORE::PropertyPath("CameraPos"), KCORE::Vector3());
  cameraTilt_.Bind(t + KCORE::PropertyPath("CameraTilt"), 0.0f);
  slowMotion_.Bind(t + KCORE::PropertyPath("SlowMotion"), false);
  // Minus one is also what Execute passes on when the value is not set, so the detector gets the
  // same number either way.
  fov_.Bind(t + KCORE::PropertyPath("Fov"), -1.0f);
  pauseCars_.Bind(t + KCORE::PropertyPath("PauseCars"), false);
  warpFov_.Bind(t + KCORE::PropertyPath("WarpFov"), false);
  warpOffsetCamera_.Bind(t + KCORE::PropertyPath("WarpOffsetCamera"), false);
  focusDist_.Bind(t + KCORE::PropertyPath("DOF.FocusDist"), -1.0f);
  nearBlurDist_.Bind(t + KCORE::PropertyPath("DOF.NearBlurDist"), 0.0f);
  farBlurDist_.Bind(t + KCORE::PropertyPath("DOF.FarBlurDist"), 0.0f);
  blurPower_.Bind(t + KCORE::PropertyPath("DOF.BlurPower"), 0.0f);
}

// 1.5 seconds give 1500. The negated test sends NaN as well as zero and negative input to 0, and
// the upper bound is checked before the cast because converting an out-of-range double is
// undefined. A result of 0 makes the detector use its default duration.
uint32_t CameraTargetAction::DurationMs(float seconds) {
  const double ms = static_cast<double>(seconds) * 1000.0;
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(ms);
}

void CameraTargetAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  const KVISUAL::DynamicObject* positionObject = nullptr;
  if (IsCameraActionValueSet(positionObjectName_))
    positionObject = FindObject(positionObjectName_.Get().c_str());
  const KVISUAL::DynamicObject* targetObject = nullptr;
  const KCORE::String target = targetObjectName_.GetOr(KCORE::String());
  // Exactly "Player" is the local car; anything else names an object.
  if (std::strcmp(target.c_str(), kPlayer) != 0) {
    // A target name that finds nothing drops the whole request. A position object that is not
    // found does not: its pointer stays null and the camera is still asked for.
    targetObject = FindObject(target.c_str());
    if (!targetObject) return;
  }
  if (!detector_) detector_ = FindActionCameraDetector(owner_);
  if (!detector_) return;
  const float fov = IsCameraActionValueSet(fov_) ? fov_.Get() : -1.0f;
  const float tilt = IsCameraActionValueSet(cameraTilt_) ? cameraTilt_.Get() : 0.0f;
  const bool pauseCars = IsCameraActionValueSet(pauseCars_) && pauseCars_.Get();
  const bool warpFov = IsCameraActionValueSet(warpFov_) && warpFov_.Get();
  const bool warpOffset = IsCameraActionValueSet(warpOffsetCamera_) && warpOffsetCamera_.Get();
  const bool hasPos = IsCameraActionValueSet(cameraPos_) || positionObject != nullptr;
  const KCORE::Vector3 pos = IsCameraActionValueSet(cameraPos_) ? cameraPos_.Get() : KCORE::Vector3();
  const KCORE::Vector3 offset = IsCameraActionValueSet(cameraOffset_) ? cameraOffset_.Get() : KCORE::Vector3();
  // The addresses of offset and pos are valid only during this call; the detector copies both
  // vectors. For "Player" the target is null here, which the detector replaces with the local
  // car's body.
  detector_->RequestEventCamera(positionObject, targetObject, distance_.GetOr(0.0f), &offset, &pos, hasPos,
                                slowMotion_.GetOr(false), fov, pauseCars, tilt, warpFov, warpOffset,
                                DurationMs(duration_.GetOr(0.0f)));
  // Blur power acts as the switch for the whole group. The values are sent even if the detector
  // turned the camera request down, since the request reports nothing back.
  if (IsCameraActionValueSet(blurPower_)) {
    const float focus = IsCameraActionValueSet(focusDist_) ? focusDist_.Get() : -1.0f;
    detector_->SetDepthOfField(focus, nearBlurDist_.GetOr(0.0f), farBlurDist_.GetOr(0.0f), blurPower_.Get());
  }
}

void SlowdownAction::Load() {
  TriggerAction::Load();
  const KCORE::PropertyPath& t = GetProperties().GetPath();
  // Without values in the data the ramp asks for normal speed.
  duration_.Bind(t + KCORE::PropertyPath("Duration"), 0.0f);
  timeDividend_.Bind(t + KCORE::PropertyPath("TimeDividend"), 1);
  timeDivisor_.Bind(t + KCORE::PropertyPath("TimeDivisor"), 1);
  if (!detector_) detector_ = FindActionCameraDetector(owner_);
}

void SlowdownAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  if (!detector_) detector_ = FindActionCameraDetector(owner_);
  if (!detector_) return;
  detector_->StartSlowdown(duration_.GetOr(0.0f), timeDividend_.GetOr(1), timeDivisor_.GetOr(1));
}

void RegisterActionCameraActionClasses(KVISUAL::TriggerManager& triggers) {
  // The game is asked for when an action is created, not at registration, so registering does not
  // need a running race.
  triggers.RegisterActionFactory("CameraTargetAction", [] { return new CameraTargetAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("SlowdownAction", [] { return new SlowdownAction(GetRaceActionGame()); });
}

}  // namespace KGAME
