#pragma once
// The catalogue of car parts: slots, parts, bundles and manufacturers, built
// from the property data under "Data.UpgradeParts" and "Data.UpgradeBundles"
// of the current property pool.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kgame/car/upgrade/CarUpgradePart.h"

namespace KGAME {

struct CarUpgradeSlot {
  KCORE::String Name;
  KCORE::String Parent;  // empty for a top-level slot
  uint8_t Required = 1;
};

struct CarUpgradeBundle {
  KCORE::Array<CarUpgradePart> Parts;
  KCORE::String Name;
  KCORE::WString DisplayName;
};

// "front_bumper" is shown as "Front bumper".
void MakeDisplayName(const KCORE::String& name, KCORE::WString& out);

class CarUpgradeDatabase {
 public:
  static constexpr const char* kDataPath = "Data.UpgradeParts";
  static constexpr const char* kBundlePath = "Data.UpgradeBundles";

  CarUpgradeDatabase(const KCORE::PropertyPath& dataPath = KCORE::PropertyPath(kDataPath),
                     const KCORE::PropertyPath& bundlePath = KCORE::PropertyPath(kBundlePath));

  // Binds the two career price factors (get-or-create) in the current pool.
  void Init();
  // Rebuilds everything from the current pool and replaces the process-wide
  // slot list. Pointers handed out before stay valid only until then.
  void Rebuild();

  const CarUpgradePart* FindPart(const KCORE::String& name) const;
  const CarUpgradeBundle* FindBundle(const KCORE::String& name) const;
  // The process-wide slot of that name, or the required "ERRORSLOT".
  static const CarUpgradeSlot& FindSlot(const KCORE::String& name);
  static const KCORE::Array<CarUpgradeSlot>& GetGlobalSlots();
  // Tests only: empties the process-wide slot list.
  static void ClearGlobalSlots();

  // The part's price from the catalogue record of its name and its
  // durability. False, leaving the part as it was, when the catalogue has no
  // such part or its record has no durability to compare with.
  bool PriceForDurability(CarUpgradePart& part) const;
  // A used part offered by the store: lower durability and price at random
  // (the calling thread's generator).
  void RandomizeStoreDurability(CarUpgradePart& part) const;
  void GetRandomParts(CarPartList& out, int32_t count) const;

  const KCORE::Array<CarUpgradePart>& GetParts() const { return parts_; }
  const KCORE::Array<CarUpgradeBundle>& GetBundles() const { return bundles_; }
  const KCORE::Array<KCORE::String>& GetManufacturers() const { return manufacturers_; }
  const KCORE::Array<CarUpgradeSlot>& GetSlots() const { return slots_; }

 private:
  void ReadPart(const KCORE::PropertyPath& table);
  float Factor(const KCORE::Property<float>& property, const char* path) const;

  KCORE::PropertyPath dataPath_;
  KCORE::PropertyPath bundlePath_;
  KCORE::Array<CarUpgradePart> parts_;
  KCORE::Array<CarUpgradeBundle> bundles_;
  KCORE::Array<KCORE::String> manufacturers_;
  KCORE::Array<CarUpgradeSlot> slots_;
  KCORE::Property<float> minStoreDurabilityFactor_;
  KCORE::Property<float> durabilityPriceFactor_;
};

}  // namespace KGAME
