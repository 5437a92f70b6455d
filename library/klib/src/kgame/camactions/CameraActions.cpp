/*
 * Trigger actions that turn game events into camera effects, plus the registration that lets the
 * trigger manager build them by name. Two routes lead to a shake: one computes an amplitude from
 * the car's distance to the event and calls the current tracker directly, the other writes flags
 * in the tracker's property table and waits for the last one to clear. A further action starts the
 * spherical pause camera. Each action binds its properties and looks up any cached components in
 * Load, so Load has to run before Execute.
 */
#include "kgame/camactions/CameraActions.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/actioncam/ActionCameraActions.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/car/component/Car.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/viewport/Viewport.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/trigger/TimeControlCurve.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KGAME {

void CameraShakeAction::Load() {
  TriggerAction::Load();
  const KCORE::PropertyPath& table = GetProperties().GetPath();
  maxDistance_.Bind(table + KCORE::PropertyPath("MaxDistance"), kDefaultMaxDistance);
  strength_.Bind(table + KCORE::PropertyPath("Strength"), kDefaultStrength);
}

// The amplitude falls with the square root of distance. With strength 4, a distance of 16 gives
// sqrt(4 / 16) = 0.5. Distances below 1 count as 1, so an event on top of the car gives 2 instead
// of dividing by zero.
std::optional<float> CameraShakeAction::Amplitude(float distance, float maxDistance, float strength) {
  // Only events strictly nearer than the limit shake; NaN shakes nothing.
  if (!(distance < maxDistance)) return std::nullopt;
  return std::sqrt(strength / std::max(distance, 1.0f));
}

// The defaults are applied again here, so an unset value still yields a usable amplitude.
std::optional<float> CameraShakeAction::AmplitudeAt(float distance) const {
  const float maxDistance = IsCameraActionValueSet(maxDistance_) ? maxDistance_.Get() : kDefaultMaxDistance;
  const float strength = IsCameraActionValueSet(strength_) ? strength_.Get() : kDefaultStrength;
  return Amplitude(distance, maxDistance, strength);
}

// Distance is measured from the first car to the effect's object, and only the camera of viewport
// 0 is shaken. Any missing link between the owner and the tracker ends the call without effect.
void CameraShakeAction::Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) {
  if (!owner_ || !context || !context->object) return;
  Car* car = dynamic_cast<Car*>(owner_->GetComponent(KCORE::PropertyPath("Cars.Car0")));
  if (!car) return;
  const KCORE::Vector3 offset = car->GetBody().GetPosition() - context->object->GetPosition();
  const std::optional<float> amplitude = AmplitudeAt(offset.Length());
  if (!amplitude) return;
  auto* viewports = dynamic_cast<ViewportManager*>(owner_->GetComponent(KCORE::PropertyPath("ViewportManager")));
  Viewport* viewport = viewports ? viewports->GetViewport(0) : nullptr;
  ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  IngameDirector* director = slot ? slot->GetIngameDirector() : nullptr;
  if (!director) return;
  auto* camera = dynamic_cast<AnimatedCamera*>(director->GetCurrentAnimatedCamera().get());
  auto* tracker = camera ? dynamic_cast<CameraTracker*>(camera->GetTracker()) : nullptr;
  // The shake is given a game-time frame, so it follows the time scale and not the real clock.
  if (tracker) tracker->Shake(MakeDirectorFrame(frame, false), *amplitude);
}

// The target is looked up once and kept as a raw pointer. If it is absent now, the settings path
// stays empty and Execute does nothing until another Load finds it.
void CameraAction::Load() {
  TriggerAction::Load();
  items_.Bind(GetProperties().GetPath() + KCORE::PropertyPath("TriggerItems"));
  target_ = owner_ ? dynamic_cast<CameraTarget*>(owner_->GetComponent(KCORE::PropertyPath("Cars.Car0.CameraTarget")))
                   : nullptr;
}

// Resolved again on each Execute, because the target's current camera, and with it the settings
// table, can change between triggers. An empty path means that there is no animated camera with a
// suitable tracker.
KCORE::PropertyPath CameraAction::GetTrackerSettingsPath() const {
  if (!target_) return KCORE::PropertyPath();
  auto* camera = dynamic_cast<AnimatedCamera*>(target_->GetCurrentCamera().get());
  auto* tracker = camera ? dynamic_cast<CameraTracker*>(camera->GetTracker()) : nullptr;
  return tracker ? tracker->GetSettingsTable().GetPath() : KCORE::PropertyPath();
}

// Two flags gate the action: ready_ is down while a started shake is pending, and armed_ drops for
// good in this code once an item has no block in the current settings.
void CameraAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  if (!armed_ || !ready_) return;
  const KCORE::PropertyPath settings = GetTrackerSettingsPath();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // No camera with a tracker yet (a trigger during the start): nothing to
  // shake this time, but nothing to wait for either, so the action stays
  // ready instead of waiting for good.
  if (settings.IsEmpty() || !pool) return;
  ready_ = false;
  for (const KCORE::PropertyPath& item : items_) {
    const KCORE::PropertyPath shake = settings + KCORE::PropertyPath("Shakes") + item;
    if (!pool->FindBlock(shake)) {
      // The remaining items are still triggered in this run; only later calls are blocked.
      armed_ = false;
      continue;
    }
    // One property serves all items in turn, so after the loop it stays bound to the last item
    // found. That is the only flag Update watches.
    triggerFlag_.Release();
    triggerFlag_.Bind(shake + KCORE::PropertyPath("Trigger"), false);
    KCORE::Property<bool> enabled;
    const bool hasEnabled = enabled.BindExisting(shake + KCORE::PropertyPath("Enabled")) && !enabled.IsPlaceholder();
    // An item whose Enabled is true gets false written here, while one that is disabled or has no
    // Enabled value gets true.
    if (triggerFlag_.IsBound()) triggerFlag_.Set(hasEnabled ? !enabled.Get() : true);
  }
  RegisterUpdate();
}

// Polls until the watched flag reads false, then lets Execute run again and stops the updates that
// Execute registered.
void CameraAction::Update(const KENGINE::FrameRecord&) {
  // No shake was found: nothing will clear a flag, so there is nothing to
  // wait for.
  if (!triggerFlag_.IsBound() || !triggerFlag_.Get()) {
    ready_ = true;
    UnregisterUpdate();
  }
}

// The controller is looked up by class name and may be null, in which case Execute does nothing.
void SphericalCameraAction::Load() {
  TriggerAction::Load();
  controller_ = owner_ ? dynamic_cast<PauseCameraController*>(
                             owner_->GetComponent(KCORE::PropertyPath(PauseCameraController::kClassName)))
                       : nullptr;
  const KCORE::PropertyPath& table = GetProperties().GetPath();
  endAfter_.Bind(table + KCORE::PropertyPath("EndAfter"), false);
  // No distance in the data: the orbit's own minimum pushes it out.
  distance_.Bind(table + KCORE::PropertyPath("Distance"), 0.0f);
}

void SphericalCameraAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  if (!controller_) return;
  controller_->StartSphericalCamera(distance_.GetOr(0.0f), endAfter_.GetOr(false));
}

// The game is fetched inside each factory, so an action gets the game that is current when it is
// created, not the one at registration.
void RegisterCameraActionClasses(KVISUAL::TriggerManager& triggers) {
  triggers.RegisterActionFactory("CameraAction", [] { return new CameraAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("CameraShakeAction", [] { return new CameraShakeAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("TimeControlCurveAction",
                                 [] { return new KVISUAL::TimeControlCurveAction(GetRaceActionGame()); });
  triggers.RegisterActionFactory("SphericalCameraAction",
                                 [] { return new SphericalCameraAction(GetRaceActionGame()); });
  RegisterActionCameraActionClasses(triggers);
}

}  // namespace KGAME
