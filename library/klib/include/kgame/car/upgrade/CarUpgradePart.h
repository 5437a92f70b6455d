#pragma once
// One car part of the upgrade catalogue, and the list of parts that a car,
// a bundle, a career car entry or the store owns.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KGAME {

class CarUpgradeDatabase;

struct CarUpgradePart {
  KCORE::String Name;
  KCORE::String Manufacturer;
  // Dotted path of the binary-database table holding the part's physics
  // group; empty for a part that changes no group.
  KCORE::String CorePart;
  KCORE::String Slot;
  KCORE::Array<KCORE::String> Parents;
  KCORE::WString DisplayName;
  KCORE::WString ManufacturerDisplayName;
  KCORE::WString Description;
  uint8_t InTopSlot = 1;
  float Durability = -1.0f;
  float WearRate = 1.0f;
  int32_t Price = 0;
  int32_t Heat = 0;
  float Power = 0.0f;
  float Mass = 0.0f;
  KCORE::HermiteCurve PerformanceDegradation;
  KCORE::String Skin;

  // The degradation curve at the part's durability.
  float GetPerformanceFactor() const { return PerformanceDegradation.Evaluate(Durability); }
};

// One saved part of a profile: "Name" and "Durability" under a table path.
struct CarPartSaveEntry {
  KCORE::Property<KCORE::String> Name;
  KCORE::Property<float> Durability;

  void Bind(const KCORE::PropertyPath& table);
};

class CarPartList {
 public:
  KCORE::Array<CarUpgradePart> parts;

  std::size_t Size() const { return parts.Size(); }
  void Add(const CarUpgradePart& part) { parts.PushBack(part); }
  void Clear() { parts.Clear(); }

  // The n-th match (from 0) in list order, or null.
  const CarUpgradePart* FindByName(const KCORE::String& name, int n = 0) const;
  const CarUpgradePart* FindBySecondName(const KCORE::String& slot, int n = 0) const;
  int CountBySecondName(const KCORE::String& slot) const;
  // A slot pattern of exactly "*" matches every part.
  int CountTopSlotParts(const char* pattern) const;
  const CarUpgradePart* FindTopSlotPart(int n, const char* pattern) const;
  int CountSubSlotParts(const char* pattern) const;
  const CarUpgradePart* FindSubSlotPart(int n, const char* pattern) const;
  int32_t GetTotalPrice() const;

  // False when the record is not one of this list's.
  bool Remove(const CarUpgradePart* part);

  // Slot and parent rules against the process-wide slot list.
  bool IsValid(const KCORE::String& ownerPath) const;
  bool CheckParents(const KCORE::String& ownerPath, const CarUpgradePart& part) const;

  // Writes one entry per part, at most `count`; later entries get an empty
  // name. Parts beyond the last entry are not saved.
  void SaveToEntries(CarPartSaveEntry* entries, std::size_t count) const;
  void LoadFromEntries(const CarPartSaveEntry* entries, std::size_t count, const CarUpgradeDatabase& database);
};

}  // namespace KGAME
