/*
 * Connects HUD components to named objects inside a Flash view and pushes values to them by script
 * call. Init takes a reference to the view component, reads the names and tries to attach. That
 * attempt may fail, so the rpm meter repeats it each frame before it sends anything.
 */
#include "kgame/hud/FlashHudComponent.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashViewHolder.h"
#include "kgame/car/component/CarStatus.h"

namespace KGAME {

namespace {

KCORE::String FlashHudReadString(const KCORE::PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool ? pool->GetString(path, KCORE::String()) : KCORE::String();
}

}  // namespace

FlashHudComponent::FlashHudComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// The object is detached before the reference to its view's component is given up.
FlashHudComponent::~FlashHudComponent() {
  object_.Unbind();
  if (viewComponent_) viewComponent_->Release();
}

void FlashHudComponent::Init() {
  ClientComponent::Init();
  if (KENGINE::GameComponent* view = ResolveComponentProperty("FlashView")) {
    if (viewComponent_) viewComponent_->Release();
    viewComponent_ = view;
    // This reference is the one the destructor releases.
    view->AddRef();
  }
  externalName_ = FlashHudReadString(GetFullPath() + KCORE::PropertyPath("ExternalName"));
  instanceName_ = FlashHudReadString(GetFullPath() + KCORE::PropertyPath("InstanceName"));
  BindInstance();
}

// May be called repeatedly: once attached, it only reports whether the value is an object. An
// empty instance name, a component that is no view holder or a holder without a view gives false.
bool FlashHudComponent::BindInstance() {
  if (object_.IsBound()) return object_.GetObjectValue().IsObject();
  if (instanceName_.IsEmpty()) return false;
  auto* holder = dynamic_cast<KFLASH::FlashViewHolder*>(viewComponent_);
  KFLASH::FlashView* view = holder ? holder->GetFlashView() : nullptr;
  return view && object_.Attach(*view, instanceName_.c_str());
}

void RpmMeter::Init() {
  FlashHudComponent::Init();
  const KCORE::String car = FlashHudReadString(GetFullPath() + KCORE::PropertyPath("CarPath"));
  KENGINE::GameComponent* found =
      car.IsEmpty() || !GetOwner()
          ? nullptr
          : GetOwner()->GetComponent(KCORE::PropertyPath(car.c_str()) + KCORE::PropertyPath(CarStatus::kClassName));
  // The cast of a null pointer is null, so a missing car simply leaves rpm_ unbound and SyncFrame
  // idle.
  if (auto* status = dynamic_cast<CarStatus*>(found)) {
    rpm_.Bind(status->GetFullPath() + KCORE::PropertyPath("Engine.Rpm"), 0);
  }
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

void RpmMeter::SyncFrame(const KENGINE::FrameRecord&) {
  if (!rpm_.IsBound() || !BindInstance()) return;
  GetObject().CallScript("SetRpm", {KFLASH::FlashNumber(static_cast<double>(rpm_.Get()))});
}

}  // namespace KGAME
