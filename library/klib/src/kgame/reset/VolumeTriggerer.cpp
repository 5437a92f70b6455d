/*
 * Enrols cars and cameras as activators of volume triggers and reports their positions on request.
 * Init enters the object in the current trigger manager and in each matching trigger of the
 * current scene list; the destructor takes it out again, as both work with its raw pointer.
 * Derived classes find their position source first, then run the base Init.
 */
#include "kgame/reset/VolumeTriggerer.h"

#include "kvisual/trigger/TriggerManager.h"

#include <algorithm>
#include <atomic>

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/viewport/Viewport.h"
#include "kcore/property/Property.h"

namespace KGAME {

namespace {
std::atomic<SceneTriggerList*> gCurrentSceneTriggers{nullptr};
}  // namespace

SceneTriggerList::~SceneTriggerList() {
  // The exchange needs a modifiable copy of this, and it clears the global only if this list is
  // still the current one.
  SceneTriggerList* self = this;
  gCurrentSceneTriggers.compare_exchange_strong(self, nullptr);
}

void SceneTriggerList::Forget(const VolumeTriggerActivator* activator) {
  for (SceneTrigger& trigger : triggers_) {
    auto& list = trigger.activators;
    list.erase(std::remove(list.begin(), list.end(), activator), list.end());
  }
}

SceneTriggerList* SceneTriggerList::GetCurrent() { return gCurrentSceneTriggers.load(); }
void SceneTriggerList::SetCurrent(SceneTriggerList* list) { gCurrentSceneTriggers.store(list); }

VolumeTriggererObjectBase::~VolumeTriggererObjectBase() {
  // A trigger must not keep an activator that is gone.
  if (list_ && list_ == SceneTriggerList::GetCurrent()) list_->Forget(this);
  if (triggers_) triggers_->RemoveActivator(this);
}

void VolumeTriggererObjectBase::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  if (KVISUAL::TriggerManager* triggers = KVISUAL::TriggerManager::GetCurrent()) {
    if (triggers_ && triggers_ != triggers) triggers_->RemoveActivator(this);
    triggers_ = triggers;
    triggers_->AddActivator(this, GetActivatorMask());
  }
  SceneTriggerList* list = SceneTriggerList::GetCurrent();
  if (!list) return;
  if (list_ == list) list->Forget(this);  // Init again: enrol once
  list_ = list;
  enrolments_ = 0;
  const uint32_t mask = GetActivatorMask();
  for (SceneTrigger& trigger : list->Triggers()) {
    // One shared bit is enough: trigger mask 6 matches activator mask 2, but not 1.
    if (trigger.type != SceneTrigger::kVolume || (trigger.activatorMask & mask) == 0) continue;
    trigger.activators.push_back(this);
    ++enrolments_;
  }
}

void CarVolumeTriggererObject::Init() {
  if (KENGINE::GameClientServerBase* owner = GetOwner()) car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
  VolumeTriggererObjectBase::Init();
}

KCORE::Vector3 CarVolumeTriggererObject::GetActivatorPosition() const {
  return car_ ? car_->GetPosition() : KCORE::Vector3();
}

void CameraVolumeTriggerObject::Init() {
  viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  const KCORE::Property<int> index(GetFullPath() + KCORE::PropertyPath("ViewportIndex"), 0);
  // Falls back to the first index, 0, when the property cannot be bound.
  viewportIndex_ = index.IsBound() ? index.Get() : 0;
  VolumeTriggererObjectBase::Init();
}

KCORE::Vector3 CameraVolumeTriggerObject::GetActivatorPosition() const {
  const Viewport* viewport = viewports_ ? viewports_->GetViewportByIndex(viewportIndex_) : nullptr;
  const ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  // The camera's position is the matrix's row 3; without a viewport or slot a default vector is
  // returned.
  return slot ? slot->GetCurrentCamera().matrix.GetRow3(3) : KCORE::Vector3();
}

}  // namespace KGAME
