/*
 * Stores statistic values in named groups and finds them by linear search. The manager deletes its
 * groups and each group its values, so whatever is added must come from new and belong to one
 * owner.
 */
#include "kengine/components/StatisticValueManager.h"

#include <cstring>

namespace KENGINE {

StatisticValueGroup::~StatisticValueGroup() {
  for (StatisticValueBase* value : values_) delete value;
}

void StatisticValueGroup::AddValue(StatisticValueBase* value) {
  // Dropping null here is what lets the loops below use each pointer unchecked.
  if (value) values_.PushBack(value);
}

StatisticValueBase* StatisticValueGroup::FindValueById(uint32_t id) const {
  for (StatisticValueBase* value : values_) {
    if (value->GetId() == id) return value;
  }
  return nullptr;
}

bool StatisticValueGroup::HasSavedValues() const {
  for (StatisticValueBase* value : values_) {
    if (value->IsSaved()) return true;
  }
  return false;
}

StatisticValueManager::~StatisticValueManager() {
  for (StatisticValueGroup* group : groups_) delete group;
}

void StatisticValueManager::AddGroup(StatisticValueGroup* group) {
  if (group) groups_.PushBack(group);
}

// Returns a whole group, despite the name. Case matters, and the first of several equal names
// wins.
StatisticValueGroup* StatisticValueManager::FindValue(const char* name) const {
  if (!name) return nullptr;
  for (StatisticValueGroup* group : groups_) {
    if (std::strcmp(group->GetName().c_str(), name) == 0) return group;
  }
  return nullptr;
}

}  // namespace KENGINE
