/*
 * Mirrors synchronised integer statistics into properties and back. Init finds the value manager
 * and the storage task, and Activate binds one property per matching value. The two copy methods
 * then move values in either direction, looking each one up again by set name and id. Until
 * Activate has run there are no bound sets, and both copies do nothing.
 */
#include "kengine/components/StatisticValueSynchronizer.h"

#include <cstdio>

#include "kcore/property/PropertyPool.h"
#include "kengine/components/StatisticValueManager.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/online/KStorageTaskComponent.h"

namespace KENGINE {

StatisticValueSynchronizer::BoundSet::~BoundSet() {
  for (std::size_t i = 0; i < properties.Size(); ++i) delete properties[i];
}

namespace {
StatisticValueSynchronizer* g_statisticSynchronizer = nullptr;
}  // namespace

StatisticValueSynchronizer* StatisticValueSynchronizer::Get() { return g_statisticSynchronizer; }

StatisticValueSynchronizer::~StatisticValueSynchronizer() {
  // A synchronizer initialised later may have taken the global slot, and then it keeps it.
  if (g_statisticSynchronizer == this) g_statisticSynchronizer = nullptr;
  // The request was built on the storage component's task, so it goes before the reference to that
  // component is released.
  request_.reset();
  if (task_) task_->Release();
  task_ = nullptr;
  for (std::size_t i = 0; i < sets_.Size(); ++i) delete sets_[i];
}

void StatisticValueSynchronizer::Init() {
  GameComponent::Init();
  g_statisticSynchronizer = this;
  SetUpdateMask(0);
  GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  const KCORE::PropertyPath taskPath = KCORE::ReadPathOrText(GetFullPath() + KCORE::PropertyPath("KStorageTask"));
  if (!taskPath.IsEmpty()) {
    if (GameComponent* task = owner->GetComponent(taskPath)) {
      task_ = task;
      task_->AddRef();
    }
  }
  manager_ = dynamic_cast<StatisticValueManager*>(owner->GetComponent(KCORE::PropertyPath("Statistic.ValueManager")));
  auto* storage = dynamic_cast<NETWORK::KStorageTaskComponent*>(task_);
  // A task component of another type is still held in task_, but the request then gets a null
  // task.
  request_ = std::make_unique<NETWORK::KStorageRequestRecord>(storage ? storage->GetTask() : nullptr);
}

void StatisticValueSynchronizer::Activate(const FrameRecord& frame) {
  GameComponent::Activate(frame);
  if (!manager_) return;
  const KCORE::Array<StatisticValueGroup*>& groups = manager_->GetGroups();
  for (std::size_t g = 0; g < groups.Size(); ++g) {
    const StatisticValueGroup* set = groups[g];
    if (!set) continue;
    // One synchronised value is enough to give the set a record; Bind then picks the values that
    // qualify.
    bool synchronised = false;
    for (const StatisticValueBase* value : set->GetValues())
      synchronised = synchronised || (value && (value->GetFlags() & kFlagSynchronised) != 0);
    if (!synchronised) continue;
    bool bound = false;
    // Sets are recognised by name, so a repeated activation does not bind a set twice. Values
    // added to a bound set later are not picked up.
    for (std::size_t s = 0; s < sets_.Size() && !bound; ++s) bound = sets_[s]->name.View() == set->GetName().View();
    if (bound) continue;
    auto* record = new BoundSet();
    sets_.PushBack(record);
    Bind(*record, *set);
  }
  manager_->SetSynchronised(true);
}

// Builds the section, the set name with each slash turned into a dot, and the id: set
// \"Solo/Race\" with id 7 ends in \".Solo.Race.int.7\". The id is printed as a signed int, so at
// most 16 characters go into tail.
KCORE::String StatisticValueSynchronizer::MakePath(const KCORE::String& setName, uint32_t id) {
  std::string path = kSection;
  path += '.';
  for (char c : setName.View()) path += c == '/' ? '.' : c;
  char tail[32];
  std::snprintf(tail, sizeof tail, ".int.%i", static_cast<int>(id));
  path += tail;
  return KCORE::String(path.c_str());
}

void StatisticValueSynchronizer::Bind(BoundSet& record, const StatisticValueGroup& set) {
  record.name = set.GetName();
  for (const StatisticValueBase* value : set.GetValues()) {
    if (!value) continue;
    const uint32_t flags = value->GetFlags();
    // Both flags are required; a synchronised value that is not an integer gets no property.
    if ((flags & kFlagSynchronised) == 0 || (flags & kFlagInteger) == 0) continue;
    auto* property = new KCORE::Property<int>();
    // An existing property (a loaded save) keeps its value.
    property->Bind(KCORE::PropertyPath(MakePath(record.name, value->GetId()).c_str()), 0,
                   KCORE::PropertyPoolCreation::Reader);
    // ids and properties are filled in step, since the copy methods use one index for both.
    record.ids.PushBack(static_cast<int>(value->GetId()));
    record.properties.PushBack(property);
  }
}

namespace {

// The bound int value of a set, or null (a value of another type is not one).
StatisticValue<int>* StatisticSynchronizerValue(StatisticValueManager* manager, const KCORE::String& set, int id) {
  // A missing manager, group or value yields null, and the copy methods skip that entry.
  StatisticValueGroup* group = manager ? manager->FindValue(set.c_str()) : nullptr;
  return group ? dynamic_cast<StatisticValue<int>*>(group->FindValueById(static_cast<uint32_t>(id))) : nullptr;
}

}  // namespace

void StatisticValueSynchronizer::CopyValuesToProperties() {
  for (BoundSet* set : sets_) {
    for (std::size_t i = 0; i < set->ids.Size(); ++i) {
      StatisticValue<int>* value = StatisticSynchronizerValue(manager_, set->name, set->ids[i]);
      // Writes only where the numbers differ, so unchanged statistics cause no property writes.
      // The opposite direction sets each bound value without comparing.
      if (value && set->properties[i]->IsBound() && set->properties[i]->Get() != value->Get())
        set->properties[i]->Set(value->Get());
    }
  }
}

void StatisticValueSynchronizer::CopyPropertiesToValues() {
  for (BoundSet* set : sets_) {
    for (std::size_t i = 0; i < set->ids.Size(); ++i) {
      StatisticValue<int>* value = StatisticSynchronizerValue(manager_, set->name, set->ids[i]);
      if (value && set->properties[i]->IsBound()) value->Set(set->properties[i]->Get());
    }
  }
}

}  // namespace KENGINE
