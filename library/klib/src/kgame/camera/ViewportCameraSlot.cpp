/*
 * Holds the directors of one viewport and turns the active one's camera into the camera that is
 * rendered. Update steps the active director and shifts its result through previous_ and current_,
 * and SyncFrame blends the two into render_. The in-game director keeps running while another kind
 * is active. Reset only marks a resync, which the next EndFrame carries out on all directors.
 */
#include "kgame/camera/ViewportCameraSlot.h"

#include "kcore/debug/Debug.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/IngameDirector.h"

namespace KGAME {

// free_, ingame_ and active_ are plain pointers to directors that directors_ owns. The in-game
// director is the starting choice when there is one, otherwise the free camera is, so active_ is
// set from the start.
ViewportCameraSlot::ViewportCameraSlot(bool withIngameDirector) {
  auto freeDirector = std::make_unique<FreeCameraDirector>(this);
  free_ = freeDirector.get();
  active_ = free_;
  directors_.emplace(kFreeCameraDirector, std::move(freeDirector));
  if (withIngameDirector) {
    auto ingame = std::make_unique<IngameDirector>(this);
    ingame_ = ingame.get();
    active_ = ingame_;
    directors_.emplace(kIngameDirector, std::move(ingame));
  }
}

// The directors go before the cameras (member order).
ViewportCameraSlot::~ViewportCameraSlot() = default;

// Takes ownership. On a duplicate name the new director is destroyed on return, so the caller must
// not go on using a pointer to it.
void ViewportCameraSlot::AddDirector(const char* name, std::unique_ptr<CameraDirector> director) {
  if (!name || !director) return;
  if (directors_.count(name)) {
    // The slot's switches may already point at the one there.
    KCORE::DebugOut("Camera slot: a director named \"%s\" exists already; the new one is dropped\n", name);
    return;
  }
  directors_.emplace(name, std::move(director));
}

CameraDirector* ViewportCameraSlot::GetDirector(const char* name) const {
  if (!name) return nullptr;
  const auto found = directors_.find(name);
  return found == directors_.end() ? nullptr : found->second.get();
}

void ViewportCameraSlot::InitDirectors(KENGINE::GameComponent* component) {
  if (ingame_) ingame_->Init(component);
  free_->Init(component);
}

// True when an in-game director exists and the active one is of another type. Testing the type
// keeps the active in-game director from being stepped twice in a frame.
bool ViewportCameraSlot::IngameInBackground() const {
  return ingame_ && active_->GetDirectorType() != CameraDirector::kTypeIngame;
}

void ViewportCameraSlot::BeginFrame(const KENGINE::FrameRecord& frame) {
  const CameraFrameContext f = MakeDirectorFrame(frame, active_->UsesRealTime());
  active_->BeginFrame(f);
  if (IngameInBackground()) ingame_->BeginFrame(f);
}

void ViewportCameraSlot::Update(const KENGINE::FrameRecord& frame) {
  const CameraFrameContext f = MakeDirectorFrame(frame, active_->UsesRealTime());
  // A paused time line moves nothing.
  if (f.stepMs == 0) return;
  // The last view is saved before the director moves, which gives SyncFrame the two ends of its
  // blend. The early return above leaves both ends as they were during a pause.
  previous_ = current_;
  active_->Update(f);
  current_ = *active_->GetCamera();
  if (active_->IsCut()) {
    // No blending across a cut.
    previous_ = current_;
    active_->SetCut(false);
  }
  // The background director gets the same frame context, so its time line follows the active
  // director's choice of real or game time.
  if (IngameInBackground()) ingame_->Update(f);
  // Cleared only after current_ has taken its copy above, so the mark does not carry over into the
  // next step.
  active_->GetCamera()->cut = false;
}

void ViewportCameraSlot::EndFrame(const KENGINE::FrameRecord& frame) {
  if (resyncPending_) {
    for (auto& entry : directors_) entry.second->ResyncCamera();
    resyncPending_ = false;
  }
  const CameraFrameContext f = MakeDirectorFrame(frame, active_->UsesRealTime());
  active_->EndFrame(f);
  if (IngameInBackground()) ingame_->EndFrame(f);
}

void ViewportCameraSlot::SyncFrame(const KENGINE::FrameRecord& frame) {
  // The fraction must come from the same time line that Update stepped, or the blend would run on
  // while that line is paused.
  const float t = active_->UsesRealTime() ? frame.realPhaseFraction : frame.gamePhaseFraction;
  render_.Blend(previous_, current_, t);
  // What the blend leaves alone follows the newest view.
  render_.flags = current_.flags;
  render_.PushHistory();
}

void ViewportCameraSlot::Reset(const KENGINE::FrameRecord& frame) {
  (void)frame;
  for (auto& entry : directors_) entry.second->Reset(0);
  resyncPending_ = true;
}

// Clears the new camera's history before the switch. SetActiveDirectorKeepCamera makes the same
// switch but leaves the history alone.
void ViewportCameraSlot::SetCameraDirector(CameraDirector* director) {
  if (!director || director == active_) return;
  director->GetCamera()->ResetHistory();
  active_ = director;
}

void ViewportCameraSlot::SetActiveDirectorKeepCamera(CameraDirector* director) {
  if (!director || director == active_) return;
  active_ = director;
}

// Without an in-game director this passes null, which SetCameraDirector ignores, so the active
// director stays.
void ViewportCameraSlot::RestoreIngameDirector() { SetCameraDirector(ingame_); }

void ViewportCameraSlot::SwitchToFreeCamera() {
  // The free camera takes over the active view before the switch, while active_ still names the
  // director being left.
  free_->PlaceAt(*active_->GetCamera());
  SetCameraDirector(free_);
}

}  // namespace KGAME
