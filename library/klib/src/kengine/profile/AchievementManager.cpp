/*
 * Keeps the achievement entries and links them to components with matching ids. AddEntry fills the
 * list, and BindComponents then finds the components under the client's base path in the property
 * table; entries added later stay unlinked until it runs again. Reset undoes the links and empties
 * the list.
 */
#include "kengine/profile/AchievementManager.h"

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KENGINE {

AchievementManagerPC::AchievementManagerPC(GameClientServerBase* client) : client_(client) {
  entries_.reserve(kReservedEntries);
}

// The components may be gone by now: they are not touched.
AchievementManagerPC::~AchievementManagerPC() = default;

// Each entry has its own allocation, so the returned reference and the components' pointers stay
// valid when the vector grows.
AchievementEntry& AchievementManagerPC::AddEntry(uint32_t id) {
  entries_.push_back(std::make_unique<AchievementEntry>());
  entries_.back()->id = id;
  return *entries_.back();
}

std::size_t AchievementManagerPC::BindComponents() {
  if (!client_) return 0;
  const KCORE::PropertyPath pattern =
      client_->GetBasePath() + KCORE::PropertyPath("Achievements.*") + KCORE::PropertyPath("@ComponentInstance");
  KCORE::PropertyMatchList matches;
  KCORE::PropertyTable::FindMatching(pattern, matches);
  std::size_t linked = 0;
  for (const KCORE::PropertyMatch& match : matches) {
    const KCORE::PropertyBlockBase* block = match.block;
    // The property must be a single uint64_t, as its value is taken as a GameComponent pointer;
    // dynamic_cast then leaves out other kinds of component.
    if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<uint64_t>::value) continue;
    const uint64_t value = static_cast<const KCORE::PropertyBlock<uint64_t>*>(block)->GetValue();
    auto* component =
        dynamic_cast<AchievementComponent*>(reinterpret_cast<GameComponent*>(static_cast<uintptr_t>(value)));
    if (!component) continue;
    const uint32_t id = component->GetAchievementId();
    for (const auto& entry : entries_) {
      if (entry->id != id) continue;
      entry->component = component;
      component->SetEntry(entry.get());
      ++linked;
      break;
    }
  }
  return linked;
}

bool AchievementManagerPC::Init() {
  for (const auto& entry : entries_) entry->unlocked = false;
  return true;
}

void AchievementManagerPC::Reset() {
  // Components lose their pointers before the entries are freed, so the linked components must
  // still exist when this is called.
  for (const auto& entry : entries_) {
    if (entry->component) entry->component->SetEntry(nullptr);
  }
  entries_.clear();
  profile_ = nullptr;
}

}  // namespace KENGINE
