/*
 * Reads the upgrade slots, parts and bundles from the current property pool into plain arrays,
 * then prices parts or picks them at random. Rebuild replaces everything in one pass and resolves
 * bundles last, since they look their parts up in parts_. The slot list is also copied to one
 * process-wide array, which the static FindSlot and GetGlobalSlots read, so the last database
 * rebuilt decides it for all. Pointers from FindPart and FindBundle point into the arrays and must
 * not be kept across a Rebuild.
 */
#include "kgame/car/upgrade/CarUpgradeDatabase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

KCORE::Array<CarUpgradeSlot>& GlobalSlots() {
  static KCORE::Array<CarUpgradeSlot> slots;
  return slots;
}

// A plain (not array) value of the table's child `name`, or null.
template <class T>
const T* Value(const KCORE::PropertyBlockTable* table, const char* name) {
  if (!table) return nullptr;
  const KCORE::PropertyBlockBase* block = table->FindProperty(KCORE::PropertyPath(name));
  // The type must match exactly: a whole number stored where a float is asked for gives null, and
  // Copy then leaves the part's default in place.
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<T>::value) return nullptr;
  return &static_cast<const KCORE::PropertyBlock<T>*>(block)->GetValue();
}

template <class T>
void Copy(const KCORE::PropertyBlockTable* table, const char* name, T& out) {
  if (const T* value = Value<T>(table, name)) out = *value;
}

// Child tables in the byte order of their names: the pool keeps them in the
// order their names were first interned, which depends on what the process
// read before, so the walk (and the random picks over it) would not repeat.
std::vector<const KCORE::PropertyBlockTable*> SortedTables(const KCORE::PropertyBlockTable* table) {
  std::vector<const KCORE::PropertyBlockTable*> out;
  if (!table) return out;
  for (const KCORE::PropertyBlockTable* child : table->GetTables()) out.push_back(child);
  std::sort(out.begin(), out.end(), [](const KCORE::PropertyBlockTable* a, const KCORE::PropertyBlockTable* b) {
    return a->GetPath().GetLastPartName() < b->GetPath().GetLastPartName();
  });
  return out;
}

// A slot is required unless its table says otherwise: a missing or wrongly typed value counts as
// true.
bool Required(const KCORE::PropertyBlockTable* table) {
  const bool* value = Value<bool>(table, "Required");
  return value ? *value : true;
}

// A part table has no sub-tables, or carries its sounds in "Audio".
bool IsPart(const KCORE::PropertyBlockTable* table) {
  if (table->GetTables().IsEmpty()) return true;
  return table->FindTable(KCORE::PropertyPath("Audio")) != nullptr;
}

// u in [0, 1) from the calling thread's generator.
float DrawUnit() {
  const uint32_t r = KCORE::GetThreadRandomMT().Next();
  // The largest draw, 4294967295, rounds up to 2^32 as a float, and the first factor turns that
  // into 1. The second factor pulls it down to 0.99999988, so the result stays below 1.
  return static_cast<float>(r) * 2.3283064e-10f * 0.99999988f;
}

}  // namespace

// Turns sport_exhaust into Sport exhaust. A leading underscore is kept, and only a first letter
// from a to z is raised.
void MakeDisplayName(const KCORE::String& name, KCORE::WString& out) {
  out.Clear();
  for (std::size_t i = 0; i < name.Size(); ++i) {
    char c = name[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c == '_') c = ' ';
    out.PushBack(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
}

CarUpgradeDatabase::CarUpgradeDatabase(const KCORE::PropertyPath& dataPath, const KCORE::PropertyPath& bundlePath)
    : dataPath_(dataPath), bundlePath_(bundlePath) {}

void CarUpgradeDatabase::Init() {
  minStoreDurabilityFactor_.Bind(KCORE::PropertyPath("Data.Career.MinStoreDurabilityFactor"), 1.0f, 2);
  durabilityPriceFactor_.Bind(KCORE::PropertyPath("Data.Career.DurabilityPriceFactor"), 1.0f, 2);
}

const KCORE::Array<CarUpgradeSlot>& CarUpgradeDatabase::GetGlobalSlots() { return GlobalSlots(); }
void CarUpgradeDatabase::ClearGlobalSlots() { GlobalSlots().Clear(); }

const CarUpgradeSlot& CarUpgradeDatabase::FindSlot(const KCORE::String& name) {
  for (const CarUpgradeSlot& slot : GlobalSlots()) {
    if (slot.Name == name) return slot;
  }
  // Callers get a valid reference even for an unknown name; this slot has no parent and counts as
  // required.
  static const CarUpgradeSlot kErrorSlot{"ERRORSLOT", KCORE::String(), 1};
  return kErrorSlot;
}

void CarUpgradeDatabase::ReadPart(const KCORE::PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* t = pool ? pool->FindTable(path) : nullptr;
  const KCORE::PropertyBlockTable* parent = pool ? pool->FindTable(path.GetParent()) : nullptr;
  CarUpgradePart part;
  part.Name = path.GetLastPartName();
  MakeDisplayName(part.Name, part.DisplayName);
  if (const KCORE::String* maker = Value<KCORE::String>(t, "Manufacturer")) {
    part.Manufacturer = *maker;
    MakeDisplayName(part.Manufacturer, part.ManufacturerDisplayName);
    manufacturers_.PushBack(part.Manufacturer);
  }
  part.Slot = path.GetParent().GetLastPartName();
  // A part sits at root.slot.part or root.slot.subslot.part, so two levels up is the root for the
  // first kind only. The test depends on the root's last name being UpgradeParts.
  part.InTopSlot = path.GetParent().GetParent().GetLastPartName() == "UpgradeParts" ? 1 : 0;
  if (const KCORE::String* parents = Value<KCORE::String>(t, "Parents")) {
    std::size_t start = 0;
    // Splits at semicolons and skips empty pieces, so A;;B; gives A and B. Spaces are kept. After
    // the last piece, end + 1 lies past Size() and ends the loop.
    while (start <= parents->Size()) {
      std::size_t end = parents->Find(';', start);
      if (end == KCORE::String::npos) end = parents->Size();
      if (end > start) part.Parents.PushBack(parents->SubString(start, end - start));
      start = end + 1;
    }
  }
  Copy(t, "CorePart", part.CorePart);
  Copy(t, "Description", part.Description);
  Copy(t, "Durability", part.Durability);
  Copy(t, "WearRate", part.WearRate);
  Copy(t, "Price", part.Price);
  Copy(t, "Heat", part.Heat);
  Copy(t, "Power", part.Power);
  Copy(t, "Skin", part.Skin);
  Copy(t, "Mass", part.Mass);
  if (const KCORE::HermiteCurve* own = Value<KCORE::HermiteCurve>(t, "PerformanceDegradation")) {
    part.PerformanceDegradation = *own;
  } else if (const KCORE::HermiteCurve* slot = Value<KCORE::HermiteCurve>(parent, "PerformanceDegradation")) {
    part.PerformanceDegradation = *slot;
  } else {
    // Neither the part nor its slot has a curve, so a single key with value 1 at 0 stands in.
    part.PerformanceDegradation.AddKey(0.0f, 1.0f);
  }
  parts_.PushBack(part);
}

void CarUpgradeDatabase::Rebuild() {
  GlobalSlots().Clear();
  slots_.Clear();
  parts_.Clear();
  manufacturers_.Clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* root = pool ? pool->FindTable(dataPath_) : nullptr;
  for (const KCORE::PropertyBlockTable* slot : SortedTables(root)) {
    slots_.PushBack(CarUpgradeSlot{slot->GetPath().GetLastPartName(), KCORE::String(), Required(slot) ? uint8_t{1} : uint8_t{0}});
    for (const KCORE::PropertyBlockTable* child : SortedTables(slot)) {
      if (IsPart(child)) {
        ReadPart(child->GetPath());
        continue;
      }
      // Whatever is not a part is a sub-slot, and its children are read as parts without a further
      // test; nothing deeper is searched.
      slots_.PushBack(CarUpgradeSlot{child->GetPath().GetLastPartName(), slot->GetPath().GetLastPartName(),
                                     Required(child) ? uint8_t{1} : uint8_t{0}});
      for (const KCORE::PropertyBlockTable* part : SortedTables(child)) ReadPart(part->GetPath());
    }
  }
  GlobalSlots() = slots_;

  bundles_.Clear();
  const KCORE::PropertyBlockTable* career =
      pool ? pool->FindTable(bundlePath_ + KCORE::PropertyPath("Career")) : nullptr;
  for (const KCORE::PropertyBlockTable* table : SortedTables(career)) {
    CarUpgradeBundle bundle;
    bundle.Name = table->GetPath().GetLastPartName();
    MakeDisplayName(bundle.Name, bundle.DisplayName);
    const KCORE::PropertyBlockBase* names = table->FindProperty(KCORE::PropertyPath("Parts"));
    if (names && names->GetType() == KCORE::PROPERTY_POOLSTRING) {
      for (int i = 0; i < names->GetElementCount(); ++i) {
        const auto* name = static_cast<const KCORE::String*>(names->GetValueAddress(i));
        if (const CarUpgradePart* part = name ? FindPart(*name) : nullptr) bundle.Parts.PushBack(*part);
      }
    }
    bundles_.PushBack(bundle);
  }

  // Sorting puts equal names side by side, so comparing with the last kept name is enough to drop
  // repeats.
  std::sort(manufacturers_.begin(), manufacturers_.end());
  KCORE::Array<KCORE::String> unique;
  for (const KCORE::String& name : manufacturers_) {
    if (unique.IsEmpty() || unique.Back() != name) unique.PushBack(name);
  }
  manufacturers_ = unique;
}

const CarUpgradePart* CarUpgradeDatabase::FindPart(const KCORE::String& name) const {
  for (const CarUpgradePart& part : parts_) {
    if (part.Name == name) return &part;
  }
  return nullptr;
}

const CarUpgradeBundle* CarUpgradeDatabase::FindBundle(const KCORE::String& name) const {
  for (const CarUpgradeBundle& bundle : bundles_) {
    if (bundle.Name == name) return &bundle;
  }
  return nullptr;
}

float CarUpgradeDatabase::Factor(const KCORE::Property<float>& property, const char* path) const {
  // While the property is not bound, the value is read from the pool directly; 1 is the last
  // resort.
  if (property.IsBound()) return property.Get();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* value = pool ? pool->GetValuePtr<float>(KCORE::PropertyPath(path)) : nullptr;
  return value ? *value : 1.0f;
}

bool CarUpgradeDatabase::PriceForDurability(CarUpgradePart& part) const {
  const float d = Factor(durabilityPriceFactor_, "Data.Career.DurabilityPriceFactor");
  const CarUpgradePart* base = FindPart(part.Name);
  // A record without a durability has nothing to scale the price by.
  if (!base || !(base->Durability > 0.0f)) return false;
  const float r = part.Durability / base->Durability;
  // Works from the record's price and not the part's, so repeated calls do not compound. With
  // price 1000, half the durability left and a factor of 0.5, floor(0.5 * 1000 * 0.5) = 250 comes
  // off and 750 remains.
  const int32_t p = base->Price - static_cast<int32_t>(std::floor((1.0f - r) * static_cast<float>(base->Price) * d));
  part.Price = p <= 1 ? 1 : p;
  return true;
}

void CarUpgradeDatabase::RandomizeStoreDurability(CarUpgradePart& part) const {
  const float m = Factor(minStoreDurabilityFactor_, "Data.Career.MinStoreDurabilityFactor");
  // With m = 0.5 and a draw of 0.5, f is 0.75, which turns durability 80 into 60 and, at a price
  // factor of 1, price 1000 into 750. Both are scaled in place, so a second call would lower them
  // again.
  const float f = m + DrawUnit() * (1.0f - m);
  part.Durability *= f;
  if (part.Durability < 1.0f) part.Durability = 1.0f;
  const float d = Factor(durabilityPriceFactor_, "Data.Career.DurabilityPriceFactor");
  part.Price -= static_cast<int32_t>(std::floor((1.0f - f) * static_cast<float>(part.Price) * d));
  if (part.Price <= 1) part.Price = 1;
}

void CarUpgradeDatabase::GetRandomParts(CarPartList& out, int32_t count) const {
  if (parts_.IsEmpty() || count < 1) return;
  for (int32_t i = 0; i < count; ++i) {
    std::size_t index = static_cast<std::size_t>(std::floor(DrawUnit() * static_cast<float>(parts_.Size())));
    if (index >= parts_.Size()) index = parts_.Size() - 1;
    // Draws are independent, so a part can appear more than once. Working on a copy keeps the wear
    // out of parts_.
    CarUpgradePart copy = parts_[index];
    RandomizeStoreDurability(copy);
    out.Add(copy);
  }
}

}  // namespace KGAME
