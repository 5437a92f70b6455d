/*
 * Splits the damage of one impact over the fixed set of direction sectors around a car. Each
 * sector has an axis, an opening angle kept as a cosine, and a dampening factor; the constructor
 * fills in built-in values. Load remembers a property path and Reload replaces each of the three
 * tables from it, but only as a whole and only when every value passes. SplitDamage then reads
 * just these tables, so it gives results before any Load and after a refused one.
 */
#include "kgame/damage/CarDamageDesc.h"

#include <cmath>

#include "kcore/math/DetMath.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

constexpr float kDamageDescDegrees = 0.0174533f;
constexpr float kDamageDescHalfPi = 1.57079637f;
constexpr float kDamageDescQuarterPi = 0.785398185f;
constexpr float kDamageDescEighthPi = 0.392699093f;

// The array block at the path when it is an array of T with at least `count`
// elements; otherwise null with the reason in `error`.
template <class T>
KCORE::PropertyBlockBase* DamageDescArray(const KCORE::PropertyPath& path, const char* key, int count,
                                         std::string& error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(path + KCORE::PropertyPath(key)) : nullptr;
  // A missing table is no error: `error` stays empty, and that is how Reload tells "keep the
  // current values" from "refused".
  if (!block || block->IsPlaceholder()) return nullptr;
  if (!block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<T>::value) {
    error = std::string(key) + ": not an array of the expected type";
    return nullptr;
  }
  // A longer array is accepted; the callers read only its first kSectors elements.
  if (block->GetElementCount() < count) {
    error = std::string(key) + ": " + std::to_string(block->GetElementCount()) + " elements, " +
            std::to_string(count) + " needed";
    return nullptr;
  }
  return block;
}

}  // namespace

CarDamageDesc::CarDamageDesc() {
  const float diagonal = KCORE::DetMath::Sin(kDamageDescQuarterPi);
  const float diagonalZ = KCORE::DetMath::Cos(kDamageDescQuarterPi);
  // The order is the sector index shared with angles_, dampening_ and the result of SplitDamage.
  // Several sectors have the same axis, so they differ only through their angle and dampening.
  directions_ = {{{0, 0, 1},
                  {0, 0, -1},
                  {diagonal, 0, diagonalZ},
                  {diagonal, 0, -diagonalZ},
                  {-diagonal, 0, diagonalZ},
                  {-diagonal, 0, -diagonalZ},
                  {1, 0, 0},
                  {-1, 0, 0},
                  {0, 0, 1},
                  {0, 0, 1},
                  {0, 0, -1},
                  {0, 1, 0},
                  {0, 0, -1}}};
  const float wide = KCORE::DetMath::Cos(kDamageDescHalfPi);  // about -4.37e-8, not 0
  // The diagonal sectors reach 22.5 degrees to either side of their axis, a cosine of about 0.924.
  const float narrow = KCORE::DetMath::Cos(kDamageDescEighthPi);
  // The side sectors open 90 degrees like the others: an impact from the
  // front still grazes them with a tiny share.
  angles_ = {wide, wide, narrow, narrow, narrow, narrow, wide, wide, wide, wide, wide, wide, wide};
  dampening_.fill(1.0f);
}

bool CarDamageDesc::Load(const KCORE::PropertyPath& path) {
  path_ = path;
  return Reload();
}

// The three tables are judged apart: one refused table makes the result false, yet the others
// still take effect. A table that is absent keeps the values in force, which may come from an
// earlier load rather than the constructor.
bool CarDamageDesc::Reload() {
  error_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || path_.IsEmpty()) return true;
  bool ok = true;
  auto refuse = [&](std::string text) {
    // Only the first reason is kept; later ones still turn the result to false.
    if (error_.empty()) error_ = std::move(text);
    ok = false;
  };

  std::string problem;
  if (DamageDescArray<KCORE::Vector2>(path_, kDirectionsKey, kSectors, problem)) {
    const KCORE::PropertyPath key = path_ + KCORE::PropertyPath(kDirectionsKey);
    // Values are gathered here first, so a bad element halfway leaves directions_ as it was.
    std::array<std::array<float, 3>, kSectors> read{};
    bool good = true;
    for (int i = 0; i < kSectors && good; ++i) {
      const KCORE::Vector2 yawPitch = *pool->GetValuePtr<KCORE::Vector2>(key, i);
      if (!std::isfinite(yawPitch.x) || !std::isfinite(yawPitch.y)) {
        refuse(std::string(kDirectionsKey) + "[" + std::to_string(i) + "]: not a finite angle");
        good = false;
        break;
      }
      float sy, cy, sp, cp;
      KCORE::DetMath::SinCos(yawPitch.x * kDamageDescDegrees, &sy, &cy);
      KCORE::DetMath::SinCos(yawPitch.y * kDamageDescDegrees, &sp, &cp);
      // Yaw turns from +z towards +x and pitch lifts towards +y: (0, 0) gives (0, 0, 1), (90, 0)
      // gives about (1, 0, 0). The axis has unit length, which the share in SplitDamage relies on.
      read[static_cast<std::size_t>(i)] = {sy * cp, sp, cy * cp};
    }
    if (good) directions_ = read;
  } else if (!problem.empty()) {
    refuse(problem);
  }

  problem.clear();
  if (DamageDescArray<float>(path_, kAnglesKey, kSectors, problem)) {
    const KCORE::PropertyPath key = path_ + KCORE::PropertyPath(kAnglesKey);
    std::array<float, kSectors> read{};
    bool good = true;
    for (int i = 0; i < kSectors; ++i) {
      const float degrees = *pool->GetValuePtr<float>(key, i);
      // A zero opening angle makes the share's denominator 1 - cos 0 = 0.
      const float cosine = std::isfinite(degrees) ? KCORE::DetMath::Cos(degrees * kDamageDescDegrees) : 1.0f;
      // The negated comparisons also refuse NaN. The cosine is tested as well because a tiny angle
      // passes the first test: at 0.01 degrees the cosine is 1 - 1.5e-8, which rounds to 1 in a
      // float.
      if (!(degrees > 0.0f) || degrees > 180.0f || !(cosine < 1.0f)) {
        refuse(std::string(kAnglesKey) + "[" + std::to_string(i) + "]: opening angle must lie above 0 and up to 180 degrees");
        good = false;
        break;
      }
      read[static_cast<std::size_t>(i)] = cosine;
    }
    if (good) angles_ = read;
  } else if (!problem.empty()) {
    refuse(problem);
  }

  problem.clear();
  if (DamageDescArray<float>(path_, kDampeningKey, kSectors, problem)) {
    const KCORE::PropertyPath key = path_ + KCORE::PropertyPath(kDampeningKey);
    std::array<float, kSectors> read{};
    bool good = true;
    for (int i = 0; i < kSectors; ++i) {
      const float value = *pool->GetValuePtr<float>(key, i);
      // Any finite factor passes, including 0, which silences the sector.
      if (!std::isfinite(value)) {
        refuse(std::string(kDampeningKey) + "[" + std::to_string(i) + "]: not a finite factor");
        good = false;
        break;
      }
      read[static_cast<std::size_t>(i)] = value;
    }
    if (good) dampening_ = read;
  } else if (!problem.empty()) {
    refuse(problem);
  }
  return ok;
}

// Sectors overlap and are computed independently, so the shares need not add up to 1. The
// direction is not normalized here: a share of at most 1 needs a vector no longer than 1.
DamagePointEncoding::ArmorStatus CarDamageDesc::SplitDamage(float x, float y, float z, float amount) const {
  DamagePointEncoding::ArmorStatus out;
  for (int i = 0; i < kSectors; ++i) {
    const auto& d = directions_[static_cast<std::size_t>(i)];
    // Written out so that no multiply-add is contracted.
    const float xx = x * d[0];
    const float yy = y * d[1];
    const float zz = z * d[2];
    const float c = (xx + yy) + zz;
    const float angle = angles_[static_cast<std::size_t>(i)];
    // Written as a negation so that a NaN direction skips the sector too.
    if (!(c >= angle)) continue;
    // Rises linearly in the cosine from 0 at the sector's edge to 1 on its axis. With a 60 degree
    // opening (cosine 0.5), an impact 45 degrees off the axis gets (0.707 - 0.5) / 0.5, about
    // 0.41.
    const float share = (c - angle) / (1.0f - angle);
    out[i] = share * dampening_[static_cast<std::size_t>(i)] * amount;
  }
  return out;
}

}  // namespace KGAME
