#pragma once
// The career's cars and chapters: the catalogue record of a car, the five
// garage slots of a chapter ("wrapper") with their installed parts, and the
// wrapper itself with its part inventory. Every value that survives between
// runs is a property under the wrapper's save path; StoreParts writes the
// parts held in memory there and LoadGarage reads them back.

#include <cstdint>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/car/upgrade/CarUpgradePart.h"

namespace KGAME {

class Career;

// One car of the career catalogue; also what a garage slot and the store's
// car stock hold.
struct CareerCarInfo {
  KCORE::String id;          // "<group>_<car>", stocked copies add "_<n>"
  KCORE::String careerPath;  // the car table's path: the key of garages and saves
  KCORE::String legacyPath;
  KCORE::String vehiclePath;
  KCORE::String manufacturer;
  KCORE::WString displayName = KCORE::WString(u"*Invalid car*");
  int32_t price = 0;
  int32_t skinNumber = 1;
  CarPartList defaultParts;  // in a garage slot: the installed parts

  // Fills the record from car table T inside group table G (T's parent).
  // Part names are looked up as bundles first, then as parts; unknown ones
  // are skipped. A null database gives no parts.
  void Load(const KCORE::PropertyPath& carTable, const CarUpgradeDatabase* database);
  // Appends "_" and the program-wide running number to the id.
  void MakeUnique();
  static void ResetUniqueCounterForTests();
};

class GarageCarSlot {
 public:
  static constexpr int kUpgradeSlots = 12;

  GarageCarSlot() = default;
  GarageCarSlot(const GarageCarSlot&) = delete;
  GarageCarSlot& operator=(const GarageCarSlot&) = delete;

  void Load(const KCORE::PropertyPath& savePath);
  // Copies the record into the slot. Without a database the installed parts
  // are the record's default parts, with one they are read back from the
  // slot's saved upgrade slots.
  void Assign(const CareerCarInfo& car, const CarUpgradeDatabase* database);
  void Clear();
  void StoreParts();
  // Every installed part fits the car and each required slot holds one.
  bool HasRequiredParts() const;

  const KCORE::String& GetSavedCareerPath() const;
  bool IsFree() const { return GetSavedCareerPath().IsEmpty(); }
  const KCORE::PropertyPath& GetSavePath() const { return savePath_; }

  CareerCarInfo car;
  KENGINE::Event changed;
  KCORE::Property<KCORE::String> careerPath;
  KCORE::Property<bool> locked;
  CarPartSaveEntry upgrades[kUpgradeSlots];

 private:
  KCORE::PropertyPath savePath_;
};

class CareerWrapper {
 public:
  static constexpr int kGarageSlots = 5;
  static constexpr int kInventorySlots = 100;
  static constexpr const char* kFirstWrapper = "Episode01";

  explicit CareerWrapper(const KCORE::PropertyPath& saveBase);
  ~CareerWrapper();
  CareerWrapper(const CareerWrapper&) = delete;
  CareerWrapper& operator=(const CareerWrapper&) = delete;

  // Binds the saved values and the garage from the data table; the available
  // cars are the career's early-access cars.
  void Load(const KCORE::PropertyPath& dataTable, const KCORE::Array<CareerCarInfo>* availableCars);
  // A new career: unlocked only for "Episode01", zero score, fame and
  // selection, empty inventory and garage slots.
  void Reset();
  // Rebuilds the owned cars and the inventory from the saved values; a garage
  // left empty gets the starting car.
  void LoadGarage(const CarUpgradeDatabase* database);
  // Writes the inventory and every owned car's parts into their saved slots.
  // Every part is kept: past the hundredth, further slots are bound.
  void StoreParts();

  // The first free slot gets the car with its default parts. False when five
  // cars are owned or no slot is free (a save that says otherwise).
  bool AddCar(const CareerCarInfo& car);
  void RemoveCar(GarageCarSlot* slot);
  const CareerCarInfo* FindAvailableCar(const KCORE::String& careerPath) const;
  // The owned car at "SelectedCar", or null.
  GarageCarSlot* GetSelectedCar() const;

  const KCORE::String& GetName() const { return name_; }
  const KCORE::WString& GetTitle() const { return title_; }
  const KCORE::String& GetStartingCar() const { return startingCar_; }
  const KCORE::PropertyPath& GetSavePath() const { return savePath_; }
  GarageCarSlot* GetGarageSlot(int i) const { return garage_[static_cast<std::size_t>(i)]; }
  const std::vector<GarageCarSlot*>& GetOwnedCars() const { return owned_; }
  std::size_t GetUpgradeSlotCount() const { return upgradeSlots_.size(); }

  KENGINE::Event changed;
  KCORE::Property<int> score;
  KCORE::Property<int> fame;
  KCORE::Property<bool> locked;
  KCORE::Property<int> selectedCar;
  CarPartList inventory;

 private:
  void BindUpgradeSlots(std::size_t count);

  KCORE::PropertyPath saveBase_;
  KCORE::PropertyPath savePath_;
  KCORE::String name_;
  KCORE::WString title_;
  KCORE::String startingCar_;
  const KCORE::Array<CareerCarInfo>* available_ = nullptr;
  std::vector<GarageCarSlot*> owned_;
  std::vector<GarageCarSlot*> garage_;
  std::vector<CarPartSaveEntry> upgradeSlots_;
};

}  // namespace KGAME
