/*
 * Splits the back buffer into viewports and ties each one to a camera slot, a camera target and an
 * input device, as property settings name them. The manager's Init reads the lists of targets and
 * viewports, while a viewport's Init looks up its manager and target and puts that target in the
 * camera slot of its index. From then on a search for the viewport of a target asks the slot, so
 * it follows a later change there. Input handlers are found by joining the target's parent path to
 * the manager's component names, so nothing is bound until a viewport has both.
 */
#include "kgame/viewport/Viewport.h"

#include "kcore/debug/Debug.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngineState.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgraphics/device/LegacyDevice.h"

#include <cstdio>

namespace KGAME {

namespace {

// A setting that cannot be bound as an existing int32 property gives the fallback, so callers need
// no check of their own.
int ViewportReadInt(const KCORE::PropertyPath& at, int fallback) {
  KCORE::Property<int32_t> value;
  return value.BindExisting(at) ? value.Get() : fallback;
}

}  // namespace

// The setting under the component's own path may be stored as a property path or as a string, and
// the path form is tried first. The result is null without an owner, a key or a current property
// pool, and also when the setting is missing or empty.
KENGINE::GameComponent* ResolveComponentSetting(const KENGINE::GameComponent& self, const char* key) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  if (!owner || !key || !KCORE::PropertyPool::GetCurrent()) return nullptr;
  const KCORE::PropertyPath at = self.GetFullPath() + KCORE::PropertyPath(key);
  KCORE::PropertyPath target;
  KCORE::Property<KCORE::PropertyPath> path;
  KCORE::Property<KCORE::String> text;
  if (path.BindExisting(at))
    target = path.Get();
  else if (text.BindExisting(at) && !text.Get().IsEmpty())
    target = KCORE::PropertyPath(text.Get().c_str());
  return target.IsEmpty() ? nullptr : owner->GetComponent(target);
}

// Two viewports are stacked at full width and four form a 2x2 grid numbered row by row. For
// example, index 3 of 4 on 1280x720 gets x 640, y 360, width 640 and height 360. Any other count,
// 1 and 3 included, gives the whole buffer to every index.
ViewportRect Viewport::ComputeRect(int index, int count, uint32_t width, uint32_t height) {
  ViewportRect r{0, 0, width, height};
  if (count == 2) {
    r.height = height >> 1;
    if (index == 1) r.y = height >> 1;
  } else if (count == 4) {
    r.width = width >> 1;
    r.height = height >> 1;
    if (index == 1 || index == 3) r.x = r.width;
    if (index == 2 || index == 3) r.y = r.height;
  }
  return r;
}

Viewport::Viewport(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Index and NumViewports come from the viewport's own settings; without them it is viewport 0 of
  // 1 and covers the whole buffer. The rectangle is computed here from the back buffer size of
  // this moment, and is empty when no device exists yet.
  index_ = ViewportReadInt(GetFullPath() + KCORE::PropertyPath("Index"), 0);
  const int count = ViewportReadInt(GetFullPath() + KCORE::PropertyPath("NumViewports"), 1);
  const KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  const uint32_t width = device ? uint32_t(device->GetBackBufferWidth()) : 0;
  const uint32_t height = device ? uint32_t(device->GetBackBufferHeight()) : 0;
  rect_ = ComputeRect(index_, count, width, height);
}

Viewport::~Viewport() {
  // Has to come before the two releases, because DetachInput rebuilds the handler paths from
  // target_ and manager_.
  DetachInput();
  if (target_) target_->Release();
  if (manager_) manager_->Release();
}

ViewportCameraSlot* Viewport::GetSlot() const {
  // Looked up each time: a new camera update component rebuilds the slots.
  const CameraManager* cameras = CameraManager::Get();
  return cameras ? cameras->GetViewportSlot(index_) : nullptr;
}

// Gives the target the slot holds now, which may differ from the target_ that Init resolved.
CameraTarget* Viewport::GetTargetOfSlot() const {
  const ViewportCameraSlot* slot = GetSlot();
  return slot ? slot->GetCameraTarget() : nullptr;
}

void Viewport::Init() {
  manager_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  // The viewport keeps its own reference to the manager and to the target, and the destructor
  // gives both back.
  if (manager_) manager_->AddRef();
  target_ = ResolveComponentSetting<CameraTarget>(*this, "CameraTarget");
  if (target_) target_->AddRef();
  if (ViewportCameraSlot* slot = GetSlot())
    slot->SetCameraTarget(target_);
  else
    KCORE::DebugOut("%s: no camera slot %d; the viewport shows nothing\n", GetFullPath().ToString().c_str(), index_);
  ClientComponent::Init();
  SetUpdateMask(0);
}

void Viewport::AttachInput(KENGINE::GameEngineState* state, KCORE::InputController* device) {
  state_ = state;
  BindInputComponents(device);
}

void Viewport::BindInputComponents(KCORE::InputController* device) {
  // Handlers of the previous device are removed first unless input is shared; in that case they
  // stay registered and the new ones are added beside them.
  if (!sharedInput_) DetachInput();
  // The device is recorded even if the next check finds nothing to bind to.
  inputDevice_ = lastInputDevice_ = device;
  if (!state_ || !manager_ || !target_) return;
  const KCORE::PropertyPath base = target_->GetParentPath();
  for (const KCORE::PropertyPath& name : manager_->GetPlayerComponents())
    state_->AddInputHandlerByPath(GetOwner(), base + name, device);
}

// Builds the same paths as BindInputComponents, so the target's parent path and the manager's list
// must not change between the two calls. Clearing inputDevice_ at the end makes a second call do
// nothing, while lastInputDevice_ still remembers the device.
void Viewport::DetachInput() {
  if (!state_ || !inputDevice_) return;
  if (manager_ && target_) {
    const KCORE::PropertyPath base = target_->GetParentPath();
    for (const KCORE::PropertyPath& name : manager_->GetPlayerComponents())
      state_->RemoveInputHandlerByPath(GetOwner(), base + name, inputDevice_);
  }
  inputDevice_ = nullptr;
}

ViewportManager::~ViewportManager() {
  // Entries are null where a path did not resolve or no index named the place.
  for (CameraTarget* target : targets_)
    if (target) target->Release();
  if (cameraUpdate_) cameraUpdate_->Release();
}

// Pairs entry i of ViewportTargets with entry i of ViewportIndices, which gives its place in
// targets_. Indices {1, 0} with targets {A, B} store B at 0 and A at 1.
void ViewportManager::Init() {
  KENGINE::GameClientServerBase* owner = GetOwner();
  cameraUpdate_ = owner ? dynamic_cast<CameraUpdate*>(owner->GetComponent(KCORE::PropertyPath("Engine.Camera")))
                        : nullptr;
  if (cameraUpdate_) cameraUpdate_->AddRef();

  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyPath self = GetFullPath();
  const KCORE::PropertyBlockBase* indexBlock = pool ? pool->FindBlock(self + KCORE::PropertyPath("ViewportIndices")) : nullptr;
  const KCORE::PropertyBlockBase* pathBlock = pool ? pool->FindBlock(self + KCORE::PropertyPath("ViewportTargets")) : nullptr;
  // The block is checked to be an array of the expected element type before the static_cast, so a
  // setting of another type counts as absent.
  const KCORE::Array<int32_t>* indices =
      indexBlock && indexBlock->IsArray() && indexBlock->GetType() == KCORE::PropertyTypeOf<int32_t>::value
          ? &static_cast<const KCORE::PropertyArrayBlock<int32_t>*>(indexBlock)->GetValue()
          : nullptr;
  const KCORE::Array<KCORE::String>* paths =
      pathBlock && pathBlock->IsArray() && pathBlock->GetType() == KCORE::PropertyTypeOf<KCORE::String>::value
          ? &static_cast<const KCORE::PropertyArrayBlock<KCORE::String>*>(pathBlock)->GetValue()
          : nullptr;
  const size_t targetCount = paths ? paths->Size() : 0;
  targets_.assign(targetCount, nullptr);
  for (size_t i = 0; i < targetCount; ++i) {
    // An index from the rules outside the list of targets is reported, never
    // written through.
    const int index = indices && i < indices->Size() ? (*indices)[i] : -1;
    if (index < 0 || size_t(index) >= targetCount) {
      KCORE::DebugOut("%s: ViewportIndices[%zu] = %d is outside the %zu targets; \"%s\" is not followed\n",
                      self.ToString().c_str(), i, index, targetCount, (*paths)[i].c_str());
      continue;
    }
    // Only a target that was found blocks its place: if the first path resolved to nothing, a
    // later entry with the same index can still fill it.
    if (targets_[size_t(index)]) {
      KCORE::DebugOut("%s: ViewportIndices[%zu] = %d is given twice; the first target stays\n",
                      self.ToString().c_str(), i, index);
      continue;
    }
    CameraTarget* target =
        owner ? dynamic_cast<CameraTarget*>(owner->GetComponent(KCORE::PropertyPath((*paths)[i].c_str()))) : nullptr;
    if (target) target->AddRef();
    targets_[size_t(index)] = target;
  }

  // The player's own components (a car's controls) the viewports attach
  // per input device, as the rules list them.
  const KCORE::PropertyBlockBase* playerBlock =
      pool ? pool->FindBlock(self + KCORE::PropertyPath("PlayerComponents")) : nullptr;
  playerComponents_.clear();
  if (playerBlock && playerBlock->IsArray() && playerBlock->GetType() == KCORE::PropertyTypeOf<KCORE::String>::value) {
    const auto* names = static_cast<const KCORE::PropertyArrayBlock<KCORE::String>*>(playerBlock);
    for (const KCORE::String& name : names->GetValue())
      if (!name.IsEmpty()) playerComponents_.emplace_back(name.c_str());
  }

  // The fallback is 0 here, so without this setting the manager lists no viewports.
  const int count = ViewportReadInt(self + KCORE::PropertyPath("NumViewports"), 0);
  viewports_.clear();
  for (int i = 0; i < count; ++i) {
    char key[24];
    // The longest int takes 11 characters, so the key needs at most 8 + 11 + 1 = 20 of the 24
    // bytes.
    std::snprintf(key, sizeof key, "Viewport%i", i);
    // A viewport that is not found stays in the list as null, which keeps list positions equal to
    // the numbers in the keys. No reference is taken here.
    viewports_.push_back(ResolveComponentSetting<Viewport>(*this, key));
  }

  ClientComponent::Init();
  SetUpdateMask(0);
  // Listeners run once both lists are filled, but before initialised_ is set.
  viewportsReady.Fire();
  initialised_ = true;
}

Viewport* ViewportManager::GetViewport(int i) const {
  return i >= 0 && size_t(i) < viewports_.size() ? viewports_[size_t(i)] : nullptr;
}

CameraTarget* ViewportManager::GetTarget(int i) const {
  return i >= 0 && size_t(i) < targets_.size() ? targets_[size_t(i)] : nullptr;
}

// The index counts targets, not viewports: it picks a target and then searches for the viewport
// whose camera slot shows it. GetViewport, by contrast, takes the position in the viewport list.
Viewport* ViewportManager::GetViewportByIndex(int i) const {
  CameraTarget* target = GetTarget(i);
  if (!target) return nullptr;
  for (Viewport* viewport : viewports_)
    if (viewport && viewport->GetTargetOfSlot() == target) return viewport;
  return nullptr;
}

}  // namespace KGAME
