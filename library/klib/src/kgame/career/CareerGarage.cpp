/*
 * Builds car records from career data and ties a career's garage, spare parts and progress to
 * saved properties. CareerWrapper::Load has to run first, since it binds the properties and
 * creates the slots; LoadGarage then matches saved car paths with the available cars and fills the
 * slots. garage_ owns the slots, while owned_ only points at slots within it, and selectedCar is
 * an index into owned_, not a slot number. Edits to the live part lists reach the saved entries
 * through StoreParts.
 */
#include "kgame/career/CareerGarage.h"

#include <algorithm>
#include <cstdio>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/career/CareerData.h"

namespace KGAME {

namespace {

// Shared by all records and not saved, so numbering starts at 0 again in each run.
int gCareerCarUniqueCounter = 0;

// The format must contain exactly one unsigned conversion. For example, "Car%u" with 2 gives the
// child Car2 under base.
KCORE::PropertyPath CareerGarageNumbered(const KCORE::PropertyPath& base, const char* format, unsigned n) {
  char name[32];
  std::snprintf(name, sizeof name, format, n);
  return base + KCORE::PropertyPath(name);
}

}  // namespace

// ---------------------------------------------------------------- car record

void CareerCarInfo::Load(const KCORE::PropertyPath& carTable, const CarUpgradeDatabase* database) {
  // The parent table holds what its variants share, such as paths, maker and base price; carTable
  // adds name, skin and parts. A table Red under Falcon gets the id Falcon_Red.
  const KCORE::PropertyPath group = carTable.GetParent();
  id = group.GetLastPartName();
  id.Append("_");
  id.Append(carTable.GetLastPartName());
  careerPath = carTable.ToString();
  legacyPath = CareerData::ReadString(group, "LegacyPath");
  vehiclePath = CareerData::ReadString(group, "Path");
  price = CareerData::ReadInt(group, "Price", 0);
  manufacturer = CareerData::ReadString(group, "Manufacturer");
  displayName = CareerData::ReadWide(carTable, "Name");
  skinNumber = CareerData::ReadInt(carTable, "SkinNumber", 1);
  defaultParts.Clear();
  // Part names cannot be resolved without a database, so the record then keeps the base price and
  // an empty part list.
  if (!database) return;
  for (const KCORE::String& name : CareerData::ReadStrings(carTable, "Parts")) {
    // A name is looked up as a bundle first, so a bundle wins over a part with the same name.
    // Prices add up: a base of 1000 and a bundle with parts at 200 and 300 give 1500. A name that
    // matches neither is skipped.
    if (const CarUpgradeBundle* bundle = database->FindBundle(name)) {
      for (const CarUpgradePart& part : bundle->Parts) {
        defaultParts.Add(part);
        price += part.Price;
      }
    } else if (const CarUpgradePart* part = database->FindPart(name)) {
      defaultParts.Add(*part);
      price += part->Price;
    }
  }
}

// Appends to the id, so Falcon_Red becomes Falcon_Red_0 when the counter is at 0, and a second
// call on the same record adds another suffix. careerPath is untouched, so lookups by path still
// work.
void CareerCarInfo::MakeUnique() {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "_%d", gCareerCarUniqueCounter++);
  id.Append(suffix);
}

void CareerCarInfo::ResetUniqueCounterForTests() { gCareerCarUniqueCounter = 0; }

// ---------------------------------------------------------------- garage slot

void GarageCarSlot::Load(const KCORE::PropertyPath& savePath) {
  savePath_ = savePath;
  careerPath.Bind(savePath, "CareerPath", KCORE::String(), 0);
  locked.Bind(savePath, "Locked", true, 0);
  const KCORE::PropertyPath upgradesPath = savePath + KCORE::PropertyPath("Upgrades");
  for (unsigned i = 0; i < kUpgradeSlots; ++i) upgrades[i].Bind(CareerGarageNumbered(upgradesPath, "%u", i));
}

const KCORE::String& GarageCarSlot::GetSavedCareerPath() const {
  // The function returns a reference, so the unbound case needs a string that outlives the call.
  static const KCORE::String kNone;
  return careerPath.IsBound() ? careerPath.Get() : kNone;
}

void GarageCarSlot::Assign(const CareerCarInfo& record, const CarUpgradeDatabase* database) {
  car.id = record.id;
  car.careerPath = record.careerPath;
  car.legacyPath = record.legacyPath;
  car.vehiclePath = record.vehiclePath;
  car.manufacturer = record.manufacturer;
  car.displayName = record.displayName;
  car.price = record.price;
  car.skinNumber = record.skinNumber;
  if (careerPath.IsBound()) careerPath.Set(record.careerPath);
  // With a database the parts come from this slot's saved entries and the record's own parts are
  // ignored, which suits restoring a save. AddCar passes null to give a new car the record's
  // default parts.
  if (database) {
    car.defaultParts.LoadFromEntries(upgrades, kUpgradeSlots, *database);
  } else {
    car.defaultParts = record.defaultParts;
  }
}

void GarageCarSlot::Clear() {
  if (locked.IsBound()) locked.Set(true);
  if (careerPath.IsBound()) careerPath.Set(KCORE::String());
  car = CareerCarInfo();
  // Names left here would still be present when a later Assign reads these entries for a different
  // car.
  for (CarPartSaveEntry& entry : upgrades) {
    if (entry.Name.IsBound()) entry.Name.Set(KCORE::String());
  }
}

void GarageCarSlot::StoreParts() { car.defaultParts.SaveToEntries(upgrades, kUpgradeSlots); }

bool GarageCarSlot::HasRequiredParts() const { return car.defaultParts.IsValid(car.careerPath); }

// ---------------------------------------------------------------- wrapper

CareerWrapper::CareerWrapper(const KCORE::PropertyPath& saveBase) : saveBase_(saveBase) {}

CareerWrapper::~CareerWrapper() {
  for (GarageCarSlot* slot : garage_) delete slot;
}

void CareerWrapper::Load(const KCORE::PropertyPath& dataTable, const KCORE::Array<CareerCarInfo>* availableCars) {
  name_ = dataTable.GetLastPartName();
  savePath_ = saveBase_ + KCORE::PropertyPath(name_.c_str());
  score.Bind(savePath_, "Score", 0, 0);
  fame.Bind(savePath_, "Fame", 0, 0);
  locked.Bind(savePath_, "Locked", true, 0);
  selectedCar.Bind(savePath_, "SelectedCar", 0, 0);
  title_ = CareerData::ReadWide(dataTable, "Title");
  // The array is borrowed, not copied. It must outlive its use here, because FindAvailableCar
  // returns pointers into it.
  available_ = availableCars;
  startingCar_ = CareerData::ReadString(dataTable, "StartingCar");
  // Load may run again on the same wrapper. owned_ has to be emptied along with the slots, or it
  // would keep pointers to deleted ones.
  for (GarageCarSlot* slot : garage_) delete slot;
  garage_.clear();
  owned_.clear();
  for (unsigned i = 0; i < kGarageSlots; ++i) {
    garage_.push_back(new GarageCarSlot());
    garage_.back()->Load(CareerGarageNumbered(savePath_, "Car%u", i));
  }
  upgradeSlots_.clear();
  BindUpgradeSlots(kInventorySlots);
}

void CareerWrapper::BindUpgradeSlots(std::size_t count) {
  const KCORE::PropertyPath upgradesPath = savePath_ + KCORE::PropertyPath("Upgrades");
  // The list only grows, and entry i is always bound to child i of Upgrades. A count at or below
  // the current size changes nothing.
  while (upgradeSlots_.size() < count) {
    CarPartSaveEntry entry;
    entry.Bind(CareerGarageNumbered(upgradesPath, "%u", static_cast<unsigned>(upgradeSlots_.size())));
    upgradeSlots_.push_back(entry);
  }
}

void CareerWrapper::Reset() {
  // Only the wrapper named kFirstWrapper starts out unlocked.
  if (locked.IsBound()) locked.Set(name_ != kFirstWrapper);
  if (score.IsBound()) score.Set(0);
  if (fame.IsBound()) fame.Set(0);
  if (selectedCar.IsBound()) selectedCar.Set(0);
  inventory.Clear();
  inventory.SaveToEntries(upgradeSlots_.data(), upgradeSlots_.size());
  // This empties the saved car paths but leaves owned_ alone. A following LoadGarage rebuilds
  // owned_ and, finding no saved car, tries the starting car.
  for (GarageCarSlot* slot : garage_) slot->Clear();
}

void CareerWrapper::LoadGarage(const CarUpgradeDatabase* database) {
  owned_.clear();
  for (GarageCarSlot* slot : garage_) {
    if (slot->IsFree()) continue;
    // A slot whose car is not among the available ones is passed over: it keeps its saved path but
    // does not enter owned_.
    if (const CareerCarInfo* car = FindAvailableCar(slot->GetSavedCareerPath())) {
      slot->Assign(*car, database);
      owned_.push_back(slot);
    }
  }
  if (owned_.empty()) {
    if (const CareerCarInfo* car = FindAvailableCar(startingCar_)) AddCar(*car);
  }
  // A save may hold more than the hundred slots bound at load: bind every
  // slot it names, so no part is left behind.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyPath upgradesPath = savePath_ + KCORE::PropertyPath("Upgrades");
  // Counting goes on from the bound slots and stops at the first missing number, so extra entries
  // must be numbered without gaps. With 100 bound and children 100 and 101 present, the count ends
  // at 102.
  std::size_t count = upgradeSlots_.size();
  while (pool && pool->Exists(CareerGarageNumbered(upgradesPath, "%u", static_cast<unsigned>(count)))) ++count;
  BindUpgradeSlots(count);
  inventory.Clear();
  if (database) inventory.LoadFromEntries(upgradeSlots_.data(), upgradeSlots_.size(), *database);
}

void CareerWrapper::StoreParts() {
  // Slots are added before saving so that each part has an entry: 130 parts need 130 slots. The
  // full slot list is passed even when the inventory has shrunk, which puts the surplus entries
  // within reach of the save.
  BindUpgradeSlots(std::max<std::size_t>(kInventorySlots, inventory.Size()));
  inventory.SaveToEntries(upgradeSlots_.data(), upgradeSlots_.size());
  for (GarageCarSlot* slot : owned_) slot->StoreParts();
}

bool CareerWrapper::AddCar(const CareerCarInfo& car) {
  if (owned_.size() >= kGarageSlots) return false;
  for (GarageCarSlot* slot : garage_) {
    if (!slot->IsFree()) continue;
    slot->Clear();
    // Only the live part list is filled here; the slot's saved part entries were just emptied and
    // get the new parts at the next StoreParts.
    slot->Assign(car, nullptr);
    owned_.push_back(slot);
    changed.Fire();
    return true;
  }
  // Fewer than five owned cars but no free slot: a save that names cars the
  // catalogue no longer has. Nothing was placed, so say so.
  return false;
}

void CareerWrapper::RemoveCar(GarageCarSlot* slot) {
  if (!slot) return;
  slot->Clear();
  owned_.erase(std::remove(owned_.begin(), owned_.end(), slot), owned_.end());
  // Keeps the index inside the shortened list. With three cars and index 2, a removal leaves two,
  // so the index drops to 1. When the last car goes, it stays at 0 and GetSelectedCar returns
  // null.
  if (selectedCar.IsBound() && selectedCar.Get() >= static_cast<int>(owned_.size())) {
    selectedCar.Set(selectedCar.Get() - 1 < 0 ? 0 : selectedCar.Get() - 1);
  }
  changed.Fire();
}

const CareerCarInfo* CareerWrapper::FindAvailableCar(const KCORE::String& careerPath) const {
  if (!available_ || careerPath.IsEmpty()) return nullptr;
  for (const CareerCarInfo& car : *available_) {
    if (car.careerPath == careerPath) return &car;
  }
  return nullptr;
}

GarageCarSlot* CareerWrapper::GetSelectedCar() const {
  const int index = selectedCar.IsBound() ? selectedCar.Get() : 0;
  // The index comes from the save, so it is checked at both ends before use; callers must expect
  // null.
  if (index < 0 || static_cast<std::size_t>(index) >= owned_.size()) return nullptr;
  return owned_[static_cast<std::size_t>(index)];
}

}  // namespace KGAME
