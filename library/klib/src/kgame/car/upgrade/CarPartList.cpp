/*
 * Answers questions about the parts fitted to a car and stores them as save entries. The lookups
 * and counts share two templates that walk the parts array in order and differ in their test.
 * IsValid builds on them and on the global slot list of CarUpgradeDatabase, so that list must be
 * filled first. Saves hold just a name and a durability per part; loading takes the rest from the
 * database.
 */
#include "kcore/property/PropertyPool.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/car/upgrade/CarUpgradePart.h"

namespace KGAME {

namespace {

// Only the exact pattern * matches all slots; anything longer is compared as a plain slot name.
bool Matches(const CarUpgradePart& part, const char* pattern) {
  return (pattern[0] == '*' && pattern[1] == 0) || part.Slot == pattern;
}

template <class Test>
const CarUpgradePart* FindNth(const KCORE::Array<CarUpgradePart>& parts, int n, Test test) {
  for (const CarUpgradePart& part : parts) {
    // n counts matches from 0 and drops only when the test passes, because && stops first. With n
    // = 1 the first match lowers it to 0 and the second is returned; a negative n finds nothing.
    if (test(part) && n-- == 0) return &part;
  }
  return nullptr;
}

template <class Test>
int CountIf(const KCORE::Array<CarUpgradePart>& parts, Test test) {
  int count = 0;
  for (const CarUpgradePart& part : parts) count += test(part) ? 1 : 0;
  return count;
}

}  // namespace

void CarPartSaveEntry::Bind(const KCORE::PropertyPath& table) {
  Name.Bind(table, "Name", KCORE::String(), 0);
  Durability.Bind(table, "Durability", 0.0f, 0);
}

const CarUpgradePart* CarPartList::FindByName(const KCORE::String& name, int n) const {
  return FindNth(parts, n, [&](const CarUpgradePart& p) { return p.Name == name; });
}

const CarUpgradePart* CarPartList::FindBySecondName(const KCORE::String& slot, int n) const {
  return FindNth(parts, n, [&](const CarUpgradePart& p) { return p.Slot == slot; });
}

int CarPartList::CountBySecondName(const KCORE::String& slot) const {
  return CountIf(parts, [&](const CarUpgradePart& p) { return p.Slot == slot; });
}

int CarPartList::CountTopSlotParts(const char* pattern) const {
  return CountIf(parts, [&](const CarUpgradePart& p) { return p.InTopSlot && Matches(p, pattern); });
}

const CarUpgradePart* CarPartList::FindTopSlotPart(int n, const char* pattern) const {
  return FindNth(parts, n, [&](const CarUpgradePart& p) { return p.InTopSlot && Matches(p, pattern); });
}

int CarPartList::CountSubSlotParts(const char* pattern) const {
  return CountIf(parts, [&](const CarUpgradePart& p) { return !p.InTopSlot && Matches(p, pattern); });
}

const CarUpgradePart* CarPartList::FindSubSlotPart(int n, const char* pattern) const {
  return FindNth(parts, n, [&](const CarUpgradePart& p) { return !p.InTopSlot && Matches(p, pattern); });
}

int32_t CarPartList::GetTotalPrice() const {
  int32_t total = 0;
  for (const CarUpgradePart& part : parts) total += part.Price;
  return total;
}

bool CarPartList::Remove(const CarUpgradePart* part) {
  if (parts.IsEmpty() || part < parts.begin() || part >= parts.end()) return false;
  parts.EraseAt(static_cast<std::size_t>(part - parts.begin()));
  return true;
}

bool CarPartList::CheckParents(const KCORE::String& ownerPath, const CarUpgradePart& part) const {
  // An unknown slot comes back as the error slot, whose parent is empty, so it is treated like a
  // top slot.
  const CarUpgradeSlot& slot = CarUpgradeDatabase::FindSlot(part.Slot);
  const bool hasParent = !slot.Parent.IsEmpty();
  const CarUpgradePart* holder = nullptr;
  if (hasParent) {
    // Only the first part in the parent slot counts as the holder. It must be there even when the
    // part names no parents.
    holder = FindBySecondName(slot.Parent, 0);
    if (!holder) return false;
  }
  if (part.Parents.IsEmpty()) return true;
  if (!hasParent && ownerPath.IsEmpty()) return true;
  KCORE::String key;
  if (hasParent) {
    key = holder->Name;
  } else {
    // The piece of the owner path before its last one: the car's name.
    const std::size_t last = ownerPath.RFind('.');
    if (last == KCORE::String::npos) {
      key = ownerPath;
    } else {
      // For A.B.C the key is B; for B.C there is no earlier dot and the key starts at 0, again B.
      // A dot at position 0 must not reach last - 1, which would wrap around; it gives an empty
      // key.
      const std::size_t before = last == 0 ? KCORE::String::npos : ownerPath.RFind('.', last - 1);
      const std::size_t start = before == KCORE::String::npos ? 0 : before + 1;
      key = ownerPath.SubString(start, last - start);
    }
  }
  for (const KCORE::String& parent : part.Parents) {
    if (parent == key) return true;
  }
  return false;
}

bool CarPartList::IsValid(const KCORE::String& ownerPath) const {
  for (const CarUpgradePart& part : parts) {
    if (!CheckParents(ownerPath, part)) return false;
  }
  for (const CarUpgradeSlot& slot : CarUpgradeDatabase::GetGlobalSlots()) {
    // A required slot needs exactly one part: none fails, and so do two.
    if (slot.Required && CountBySecondName(slot.Name) != 1) return false;
  }
  return true;
}

void CarPartList::SaveToEntries(CarPartSaveEntry* entries, std::size_t count) const {
  std::size_t i = 0;
  for (; i < parts.Size() && i < count; ++i) {
    if (entries[i].Name.IsBound()) entries[i].Name.Set(parts[i].Name);
    if (entries[i].Durability.IsBound()) entries[i].Durability.Set(parts[i].Durability);
  }
  // Left-over entries lose their names, or a shorter list would bring back old parts on load.
  // Their durability can stay, because LoadFromEntries skips empty names.
  for (; i < count; ++i) {
    if (entries[i].Name.IsBound()) entries[i].Name.Set(KCORE::String());
  }
}

void CarPartList::LoadFromEntries(const CarPartSaveEntry* entries, std::size_t count,
                                  const CarUpgradeDatabase& database) {
  parts.Clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!entries[i].Name.IsBound()) continue;
    const KCORE::String& name = entries[i].Name.Get();
    if (name.IsEmpty()) continue;
    if (const CarUpgradePart* part = database.FindPart(name)) {
      parts.PushBack(*part);
      parts.Back().Durability = entries[i].Durability.GetOr(0.0f);
    }
  }
}

}  // namespace KGAME
