#include "kgame/viewport/CameraInitialize.h"

#include "kcore/input/InputHandler.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CutsceneDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/viewport/Viewport.h"

#include <memory>

namespace KGAME {

bool CameraInitialize::GetSkipStartCamera() const {
  KCORE::Property<bool> skip;
  return skip.BindExisting(GetFullPath() + KCORE::PropertyPath("SkipStartCamera")) ? skip.Get() : false;
}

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
    cutscene->Init(this);
    slot->AddDirector(kCutsceneDirector, std::move(cutscene));
  }
}

void CarCameraController::Init() {
  KCORE::Property<int32_t> index;
  viewportIndex_ = index.BindExisting(GetFullPath() + KCORE::PropertyPath("ViewportIndex")) ? index.Get() : -1;
  viewportManager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  ClientComponent::Init();
}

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
    const CameraDirector* d = activeController_ == 0 && active->GetDirectorType() == CameraDirector::kTypeOther
                                  ? ingame
                                  : active;
    if (d->GetDirectorType() == CameraDirector::kTypeIngame) {
      if (ingame->IsLookActive()) ingame->SetLookActive(false);
      return true;
    }
  }
  return false;
}

}  // namespace KGAME
