/*
 * Two client components that take over viewport 0's camera for special moments. The first pauses
 * the engine and circles the car with the spherical camera until the end control is pressed, then
 * restores the ingame director and may finish the race. Stick movement stops the automatic
 * circling, and a spell without it starts it again. The second slows time from Engage until Stop
 * or Deactivate by setting the time scale at the start of each frame, and Deactivate puts back the
 * two effect settings saved by Engage.
 */
#include "kgame/freecam/PauseCameraControllers.h"

#include "kcore/input/InputController.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/freecam/FreeCameraController.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/SphericalCamera.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/viewport/Viewport.h"

#include <cmath>

namespace KGAME {

namespace {

// Gives null without an owner, and also when the component at the path is absent or of another
// type, so callers test one pointer for all three cases.
template <class T>
T* PauseCameraFind(const KENGINE::GameComponent& self, const char* path) {
  return self.GetOwner() ? dynamic_cast<T*>(self.GetOwner()->GetComponent(KCORE::PropertyPath(path))) : nullptr;
}

// Viewport 0's slot: through the viewport manager, else the camera manager's
// first slot.
ViewportCameraSlot* PauseCameraSlot0(ViewportManager* viewports) {
  // Once there is a viewport manager its answer is final: a missing viewport 0 gives null and the
  // camera manager is not asked.
  if (viewports) {
    Viewport* viewport = viewports->GetViewport(0);
    return viewport ? viewport->GetSlot() : nullptr;
  }
  CameraManager* manager = CameraManager::Get();
  return manager ? manager->GetViewportSlot(0) : nullptr;
}

}  // namespace

// --- PauseCameraController ----------------------------------------------------

PauseCameraController::~PauseCameraController() {
  // Torn down while shown (the race unloads from the pause camera): the
  // engine must not stay paused for whatever comes next.
  if (engaged_) SetEnginePaused(false);
}

void PauseCameraController::Init() {
  ClientComponent::Init();
  viewportManager_ = PauseCameraFind<ViewportManager>(*this, "ViewportManager");
  freeCameraController_ = PauseCameraFind<FreeCameraController>(*this, "Debug.DevMenu.FreeCameraController");
  gameRules_ = PauseCameraFind<GameRules>(*this, "GameRules");
  engaged_ = false;
  idleMs_ = 0;
  SetUpdateMask(KENGINE::HookBits::Update);
}

ViewportCameraSlot* PauseCameraController::GetSlot() const { return PauseCameraSlot0(viewportManager_); }

FreeCameraDirector* PauseCameraController::GetDirector() const {
  ViewportCameraSlot* slot = GetSlot();
  return slot ? slot->GetFreeCameraDirector() : nullptr;
}

// Does nothing while the component has no owner or the owner has no engine.
void PauseCameraController::SetEnginePaused(bool paused) {
  if (GetOwner() && GetOwner()->GetEngine()) GetOwner()->GetEngine()->SetPaused(paused);
}

// Without a slot nothing changes, so the engine is not left paused with no camera to show.
// finishAfter is kept until StopSphericalCamera reads it.
void PauseCameraController::StartSphericalCamera(float distance, bool finishAfter) {
  ViewportCameraSlot* slot = GetSlot();
  if (!slot) return;
  engaged_ = true;
  finishAfter_ = finishAfter;
  // The orbit starts at once.
  idleMs_ = kIdleOrbitMs;
  // The controller, where present, does the switch, and StopSphericalCamera then disables it
  // again. Otherwise the slot is switched directly.
  if (freeCameraController_)
    freeCameraController_->Enable();
  else
    slot->SwitchToFreeCamera();
  if (IngameDirector* ingame = slot->GetIngameDirector()) ingame->GetCamera()->ResetHistory();
  FreeCameraDirector* director = slot->GetFreeCameraDirector();
  director->UseSphericalCamera();
  // Distance and orbit are set after the switch, because placing the spherical camera from a
  // matrix clears both.
  director->SetSphericalDistance(distance);
  director->SetSphericalAutoOrbit(true);
  SetEnginePaused(true);
}

// The unpause and the race finish stand outside the slot check, so they happen even if the
// viewport has gone in the meantime.
void PauseCameraController::StopSphericalCamera() {
  engaged_ = false;
  ViewportCameraSlot* slot = GetSlot();
  if (freeCameraController_) freeCameraController_->Disable();
  if (slot) {
    if (IngameDirector* ingame = slot->GetIngameDirector()) ingame->GetCamera()->ResetHistory();
    FreeCameraDirector* director = slot->GetFreeCameraDirector();
    director->ClearSphericalDistance();
    director->SetSphericalAutoOrbit(false);
    slot->RestoreIngameDirector();
  }
  SetEnginePaused(false);
  // The race finishes last, when the camera is restored and the engine runs again.
  if (finishAfter_ && gameRules_) gameRules_->FinishRace();
}

// Counts the time since the stick last moved. Reaching kIdleOrbitMs turns the orbit on once, after
// which the first line returns early until HandleInput resets the count.
void PauseCameraController::Update(const KENGINE::FrameRecord& frame) {
  if (!engaged_ || idleMs_ >= kIdleOrbitMs) return;
  idleMs_ += static_cast<int>(frame.realTicks.tickStepMs);
  if (idleMs_ >= kIdleOrbitMs)
    if (FreeCameraDirector* director = GetDirector()) director->SetSphericalAutoOrbit(true);
}

// Only the end control is consumed. Stick input returns false, so it stays available to other
// handlers.
bool PauseCameraController::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  if (!engaged_) return false;
  if (event.type == KCORE::InputEvent::ControlDown) {
    if (event.control != kEndControl) return false;
    StopSphericalCamera();
    return true;
  }
  // A controller's state at the end of its frame: the right stick steers.
  if (event.type == KCORE::InputEvent::EndOfInput && event.source) {
    const float x = event.source->GetAxis(6), y = event.source->GetAxis(7);
    if (std::fabs(x) > kStickThreshold || std::fabs(y) > kStickThreshold) {
      // A stick held past the threshold resets the count at each end of input, so the idle time
      // runs from its release.
      idleMs_ = 0;
      if (FreeCameraDirector* director = GetDirector()) director->SetSphericalAutoOrbit(false);
    }
  }
  return false;
}

// --- UberSlowdownCameraController -----------------------------------------------

UberSlowdownCameraController::UberSlowdownCameraController(KENGINE::GameClientServerBase* owner,
                                                           const KCORE::PropertyPath& parentPath,
                                                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  depthOfField_.Bind(KCORE::PropertyPath(kDepthOfFieldPath), true, 0);
  motionBlur_.Bind(KCORE::PropertyPath(kMotionBlurPath), true, 0);
}

UberSlowdownCameraController::~UberSlowdownCameraController() = default;

void UberSlowdownCameraController::Init() {
  ClientComponent::Init();
  viewportManager_ = PauseCameraFind<ViewportManager>(*this, "ViewportManager");
  freeCameraController_ = PauseCameraFind<FreeCameraController>(*this, "Debug.DevMenu.FreeCameraController");
  timeControl_ = PauseCameraFind<KENGINE::TimeControl>(*this, "Engine.TimeControl");
  active_ = false;
  SetUpdateMask(0);
  KCORE::Property<bool> enabled;
  // Read once here: a later change to the property has no effect until the next Init. A missing
  // property counts as enabled.
  enabled_ = enabled.BindExisting(GetFullPath() + KCORE::PropertyPath("Enabled")) ? enabled.Get() : true;
}

FreeCameraDirector* UberSlowdownCameraController::GetDirector() const {
  ViewportCameraSlot* slot = PauseCameraSlot0(viewportManager_);
  return slot ? slot->GetFreeCameraDirector() : nullptr;
}

// Runs only while the update mask holds BeginFrame, which Engage sets and both Stop and Deactivate
// clear.
void UberSlowdownCameraController::BeginFrame(const KENGINE::FrameRecord&) {
  if (timeControl_) timeControl_->SetTimeScale(1, 2);
}

// Ends only the time scaling. The marker, the signal and the saved effect settings are left to
// Deactivate, which OnRaceFinished no longer calls once active_ is false.
void UberSlowdownCameraController::Stop() {
  active_ = false;
  SetUpdateMask(0);
}

// The active_ test keeps a second call from saving over the first values, which Deactivate needs
// to restore the state from before the slowdown.
void UberSlowdownCameraController::Engage() {
  if (!enabled_ || active_) return;
  active_ = true;
  savedDepthOfField_ = depthOfField_.GetOr(true);
  savedMotionBlur_ = motionBlur_.GetOr(true);
  if (FreeCameraDirector* director = GetDirector()) director->GetSphericalCamera()->SetSlowMotionMarker(true);
  slowdownChanged.Fire(true);
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

void UberSlowdownCameraController::OnRaceFinished(bool) {
  if (active_) Deactivate();
}

// Expects an earlier Engage, since the values written back are the ones saved there.
void UberSlowdownCameraController::Deactivate() {
  active_ = false;
  if (FreeCameraDirector* director = GetDirector()) director->GetSphericalCamera()->SetSlowMotionMarker(false);
  if (freeCameraController_) freeCameraController_->SetActive(false);
  slowdownChanged.Fire(false);
  if (depthOfField_.IsBound()) depthOfField_.Set(savedDepthOfField_);
  if (motionBlur_.IsBound()) motionBlur_.Set(savedMotionBlur_);
  SetUpdateMask(0);
}

}  // namespace KGAME
