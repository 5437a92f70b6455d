#pragma once
// A car body's 13 damage sectors: a direction, an opening angle around it and
// a dampening factor each. Splits an impact's armour damage into per-sector
// amounts.

#include <array>
#include <string>

#include "kcore/property/PropertyPath.h"

namespace KGAME {

namespace DamagePointEncoding {
constexpr int kSectorCount = 13;
// Either armour values or per-sector damage amounts, one per sector.
struct ArmorStatus {
  std::array<float, kSectorCount> value{};
  float& operator[](int i) { return value[static_cast<std::size_t>(i)]; }
  float operator[](int i) const { return value[static_cast<std::size_t>(i)]; }
};
}  // namespace DamagePointEncoding

class CarDamageDesc {
 public:
  static constexpr int kSectors = DamagePointEncoding::kSectorCount;
  static constexpr const char* kDirectionsKey = "CardinalDamageDirections";
  static constexpr const char* kAnglesKey = "CardinalDamageAngles";
  static constexpr const char* kDampeningKey = "CardinalDamageDampening";

  CarDamageDesc();

  // Stores the table's path and reloads. False when an array was refused.
  bool Load(const KCORE::PropertyPath& path);
  // Reads the three arrays present under the path. An array that is too
  // short, holds a non-finite value or (for the angles) an opening angle
  // not above 0 degrees or above 180 is refused whole and keeps the previous
  // values; the error names the key and element.
  bool Reload();
  const std::string& GetError() const { return error_; }

  // Per-sector damage of an impact along the unit direction (x, y, z).
  DamagePointEncoding::ArmorStatus SplitDamage(float x, float y, float z, float amount) const;

  const float* GetDirection(int sector) const { return directions_[static_cast<std::size_t>(sector)].data(); }
  float GetAngleCosine(int sector) const { return angles_[static_cast<std::size_t>(sector)]; }
  float GetDampening(int sector) const { return dampening_[static_cast<std::size_t>(sector)]; }
  const KCORE::PropertyPath& GetPath() const { return path_; }

 private:
  KCORE::PropertyPath path_;
  std::array<std::array<float, 3>, kSectors> directions_{};
  std::array<float, kSectors> angles_{};
  std::array<float, kSectors> dampening_{};
  std::string error_;
};

}  // namespace KGAME
