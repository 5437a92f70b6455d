/*
 * Equips viewports with camera directors and steers them from player input. CameraInitialize runs
 * once, giving each viewport's slot its set of directors. CarCameraController then looks up the
 * slot of its own viewport for each event and acts on whichever director is active: it changes the
 * car camera, looks back, skips a camera or turns the view with the stick. Both find the viewport
 * manager through a component setting, and without it neither does anything to a camera.
 */
#include "kgame/viewport/CameraInitialize.h"

#include "kcore/input/InputController.h"
#include "kcore/input/InputHandler.h"
#include "kcore/input/InputManager.h"
#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CutsceneDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/CameraSkip.h"
#include "kgame/viewport/Viewport.h"

#include <cmath>
#include <memory>

namespace KGAME {

// A missing property counts as false, so the start camera is shown unless the setting exists and
// says otherwise.
bool CameraInitialize::GetSkipStartCamera() const {
  KCORE::Property<bool> skip;
  return skip.BindExisting(GetFullPath() + KCORE::PropertyPath("SkipStartCamera")) ? skip.Get() : false;
}

bool CameraInitialize::GetNetworkMode() const {
  KCORE::Property<bool> network;
  return network.BindExisting(GetFullPath() + KCORE::PropertyPath("NetworkMode")) ? network.Get() : false;
}

// Viewports without a slot are passed over. Each slot gets its own director objects, because a
// director is built for one slot and ownership moves into it.
void CameraInitialize::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  if (!viewportManager_) return;
  for (int i = 0; i < viewportManager_->GetViewportCount(); ++i) {
    const Viewport* viewport = viewportManager_->GetViewport(i);
    ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
    if (!slot) continue;
    // The other named directors (editor, action, start and end cameras)
    // join here as they are built.
    auto cutscene = std::make_unique<CutsceneDirector>(slot);
    // Has to come before the move, which leaves the local pointer empty. The same goes for the
    // results director below.
    cutscene->Init(this);
    slot->AddDirector(kCutsceneDirector, std::move(cutscene));
    const bool skip = GetSkipStartCamera();
    slot->AddDirector(StartCameraDirector::kName, std::make_unique<StartCameraDirector>(slot, this, skip));
    slot->AddDirector(EndCameraDirector::kName,
                      std::make_unique<EndCameraDirector>(slot, this, skip, GetNetworkMode()));
    auto results = std::make_unique<ResultsCutsceneDirector>(slot);
    results->Init(this);
    slot->AddDirector(ResultsCutsceneDirector::kName, std::move(results));
    slot->AddDirector(EventCameraDirector::kName, std::make_unique<EventCameraDirector>(slot, GetOwner()));
    slot->AddDirector(WreckCameraDirector::kName, std::make_unique<WreckCameraDirector>(slot, GetOwner()));
    slot->AddDirector(FragCameraDirector::kName, std::make_unique<FragCameraDirector>(slot, GetOwner()));
    // The editor flies viewport 0's camera only.
    if (i == 0) slot->AddDirector(EditorCameraDirector::kName, std::make_unique<EditorCameraDirector>(slot));
  }
}

// Stores -1 when no viewport index is set. The active controller is read only here, so HandleInput
// compares against the value from initialisation.
void CarCameraController::Init() {
  KCORE::Property<int32_t> index;
  viewportIndex_ = index.BindExisting(GetFullPath() + KCORE::PropertyPath("ViewportIndex")) ? index.Get() : -1;
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  skipper_ = GetSkipper();
  if (const KCORE::InputManager* input = KCORE::InputManager::GetInstance())
    activeController_ = static_cast<int>(input->GetActiveController());
  ClientComponent::Init();
}

// Returns null while the setting resolves to nothing or to a component of another type, so callers
// have to check.
ActionCameraSkipper* CarCameraController::GetSkipper() {
  // The detector may be made after this controller: looked for again until found.
  if (!skipper_) skipper_ = dynamic_cast<ActionCameraSkipper*>(ResolveComponentSetting(*this, "ActionCameraDetector"));
  return skipper_;
}

// Returns true when the event was used. Pressing next camera or look back counts only while the
// car camera is active, whereas releasing look back is accepted more widely. Stick look falls
// through to false, leaving the end-of-input event for others.
bool CarCameraController::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  const Viewport* viewport = viewportManager_ ? viewportManager_->GetViewportByIndex(viewportIndex_) : nullptr;
  ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  if (!slot) return false;
  CameraDirector* active = slot->GetActiveDirector();
  IngameDirector* ingame = slot->GetIngameDirector();
  if (!ingame) return false;
  if (event.type == KCORE::InputEvent::ActionDown && active == ingame) {
    if (event.action == kActionNextCamera) {
      ingame->NextCamera();
      return true;
    }
    if (event.action == kActionLookBack) {
      ingame->SetLookActive(true);
      return true;
    }
  }
  if (event.type == KCORE::InputEvent::ActionUp && event.action == kActionLookBack) {
    // With the first controller the look also ends under a start or event
    // camera, so that it is not stuck when the car camera returns.
    const CameraDirector* d = activeController_ == 0 && active && active->GetDirectorType() == CameraDirector::kTypeOther
                                  ? ingame
                                  : active;
    if (d && d->GetDirectorType() == CameraDirector::kTypeIngame) {
      if (ingame->IsLookActive()) ingame->SetLookActive(false);
      return true;
    }
  }
  if (event.type == KCORE::InputEvent::ControlDown && event.control == kControlSkip && HandleSkip(*slot, active))
    return true;
  // The events carry no axis value: the end of a controller's events of a
  // frame hands over the controller, whose state is read here. Only a pad's
  // stick, and not the first controller's, whose look is the look-back.
  if (event.type == KCORE::InputEvent::EndOfInput && event.source && active == ingame && activeController_ > 0) {
    const uint32_t type = event.source->GetType();
    if (type == KCORE::InputController::XInputPad || type == KCORE::InputController::DirectInputGamepad)
      HandleStickLook(*event.source, *ingame);
  }
  return false;
}

// Compares the active director with the slot's named ones. The null check comes first, since a
// null active director would otherwise match a name the slot does not have. Frag cameras are
// skipped when allowed, event cameras at once. Other directors, or a skipper that cannot be found,
// give false, so the key press is not used up.
bool CarCameraController::HandleSkip(ViewportCameraSlot& slot, CameraDirector* active) {
  if (!active) return false;
  if (active == slot.GetDirector(kFragCameraDirector)) {
    if (ActionCameraSkipper* skipper = GetSkipper()) {
      skipper->SkipWhenAllowed();
      return true;
    }
  } else if (active == slot.GetDirector(kEventCameraDirector)) {
    if (ActionCameraSkipper* skipper = GetSkipper()) {
      skipper->SkipNow();
      return true;
    }
  } else if (active == slot.GetDirector(kStartCameraDirector)) {
    if (auto* start = dynamic_cast<SkippableCameraDirector*>(active)) {
      start->Skip(true);
      return true;
    }
  }
  return false;
}

// Runs at the end of each input round, so letting go of the stick also ends the look. Both axes
// are negated: raw axes (0, -1) become (0, 1) and a yaw of 0, while (-1, 0) becomes (1, 0) and a
// yaw of a quarter turn.
void CarCameraController::HandleStickLook(const KCORE::InputController& controller, IngameDirector& ingame) {
  float x = -controller.GetAxis(kAxisLookX);
  float y = -controller.GetAxis(kAxisLookY);
  const float m = std::sqrt(x * x + y * y);
  bool look = false;
  // The threshold has to stay above zero, or a centred stick would divide by zero.
  if (m >= kStickLookThreshold) {
    x /= m;
    y /= m;
    // Axes within -1 to 1 reach a length of 1.41 at most, so the limit only rejects readings
    // outside that range.
    look = m < 2.0f;
  } else {
    // Inside the dead zone this direction gives atan2(0, 1) = 0, which turns the view straight
    // ahead again.
    x = 0.0f;
    y = 1.0f;
  }
  ingame.SetLookActive(look);
  // A yaw only: the stick turns the camera about the car.
  ingame.SetLookAngles(KCORE::Vector3(0.0f, std::atan2(x, y), 0.0f));
}

}  // namespace KGAME
