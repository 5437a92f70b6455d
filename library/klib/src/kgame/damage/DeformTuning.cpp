/*
 * Holds the tuning numbers for soft-body deformation, checks their ranges and brings them in from
 * the property pool in two ways. Load copies values once and accepts them only as a whole, after
 * Check. Map instead registers the addresses of the fields under their key names and runs no range
 * check, so Check is a separate call there. ToSettingsBlock hands part of the numbers to the
 * deformation code as a plain copy. DeformGroupTuning offers the same Check and Map for a smaller
 * set.
 */
#include "kgame/damage/DeformTuning.h"

#include <cmath>

#include "kcore/property/MappedTable.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

// 0 is accepted; NaN and the infinities fail the first test.
bool BadNumber(float v) { return !std::isfinite(v) || v < 0.0f; }

// One key to bind: its name, field and whether the field is an int.
struct Key {
  const char* name;
  void* field;
  bool isInt;
};

// Binds the keys whose stored type matches their field (one number); the
// others are left out and listed in `error`.
template <size_t N>
KCORE::MappedTable* MapKeys(const KCORE::PropertyPath& table, const Key (&keys)[N], std::string* error) {
  // Without a pool, a path or a table there is nothing to map: the result is null and error stays
  // untouched.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || table.IsEmpty() || !pool->FindTable(table)) return nullptr;
  // The extra zeroed entry ends the list, since AddMappedTable gets no count. Skipped keys leave
  // no gap, because n moves only when an entry is stored.
  KCORE::MappedEntry entries[N + 1] = {};
  size_t n = 0;
  std::string wrong;
  for (const Key& k : keys) {
    const KCORE::PropertyPath path = table + KCORE::PropertyPath(k.name);
    const KCORE::PropertyBlockBase* block = pool->FindBlock(path);
    const bool typed = k.isInt ? pool->GetValuePtr<int>(path) != nullptr : pool->GetValuePtr<float>(path) != nullptr;
    // A key that has no block at all is still mapped; only a stored value of the wrong type or an
    // array is left out, and its field keeps its number.
    if (block && (!typed || block->IsArray())) {
      wrong += wrong.empty() ? "" : ", ";
      wrong += k.name;
      continue;
    }
    entries[n++] = KCORE::MappedEntry{k.name, k.isInt ? KCORE::kMappedInt : KCORE::kMappedFloat, k.field};
  }
  if (!wrong.empty() && error)
    *error = std::string(table.ToString().c_str()) + ": keys of another type left unbound: " + wrong;
  return KCORE::AddMappedTable(table, entries, KCORE::MapTableFlag::Optional);
}

}  // namespace

// Reports the first problem only, with the floats tested in the order of the list, and leaves
// error alone on success.
bool DeformTuning::Check(std::string* error) const {
  const struct {
    const char* key;
    float value;
  } floats[] = {{"Damping", damping},
                {"DistanceStiffness", distanceStiffness},
                {"AltitudeStiffness", altitudeStiffness},
                {"CollisionStiffness", collisionStiffness},
                {"ImpactRadius", impactRadius},
                {"ImpactMaxMovement", impactMaxMovement},
                {"MinMomentum", minMomentum},
                {"ContactUpAmount", contactUpAmount},
                {"ContactUpClampPoint", contactUpClampPoint},
                {"DeformLimitNormal", deformLimitNormal},
                {"DeformLimitWreck", deformLimitWreck}};
  std::string bad;
  for (const auto& f : floats)
    if (BadNumber(f.value)) {
      bad = std::string(f.key) + ": must be a number of 0 or more";
      break;
    }
  // Both ends are allowed: 1 and kMaxIterations pass, 0 does not.
  if (bad.empty() && (qualityIteration < 1 || qualityIteration > kMaxIterations))
    bad = "QualityIteration: must lie in 1..64";
  if (bad.empty() && (stiffnessIteration < 1 || stiffnessIteration > kMaxIterations))
    bad = "StiffnessIteration: must lie in 1..64";
  // 0 has passed the loop above, but the radius needs to be larger.
  if (bad.empty() && !(impactRadius > 0.0f)) bad = "ImpactRadius: must lie above 0";
  if (bad.empty()) return true;
  if (error) *error = bad;
  return false;
}

// Works on a copy, so a failed Check leaves this object as it was. Absent keys keep the present
// value, which means that a bad number already held here can make Load fail too. Without a pool it
// succeeds and changes nothing.
bool DeformTuning::Load(const KCORE::PropertyPath& carPath, std::string* error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return true;
  const KCORE::PropertyPath table = carPath + KCORE::PropertyPath("SbDeform");
  DeformTuning next = *this;
  auto readFloat = [&](const char* key, float& out) {
    if (const float* v = pool->GetValuePtr<float>(table + KCORE::PropertyPath(key))) out = *v;
  };
  auto readInt = [&](const char* key, int32_t& out) {
    if (const int* v = pool->GetValuePtr<int>(table + KCORE::PropertyPath(key))) out = *v;
  };
  readFloat("Damping", next.damping);
  readFloat("DistanceStiffness", next.distanceStiffness);
  readFloat("AltitudeStiffness", next.altitudeStiffness);
  readFloat("CollisionStiffness", next.collisionStiffness);
  readInt("QualityIteration", next.qualityIteration);
  readInt("StiffnessIteration", next.stiffnessIteration);
  readFloat("ImpactRadius", next.impactRadius);
  readFloat("ImpactMaxMovement", next.impactMaxMovement);
  readFloat("MinMomentum", next.minMomentum);
  readFloat("ContactUpAmount", next.contactUpAmount);
  readFloat("ContactUpClampPoint", next.contactUpClampPoint);
  readFloat("DeformLimitNormal", next.deformLimitNormal);
  readFloat("DeformLimitWreck", next.deformLimitWreck);
  std::string bad;
  if (!next.Check(&bad)) {
    if (error) *error = std::string(table.ToString().c_str()) + "." + bad;
    return false;
  }
  *this = next;
  return true;
}

// The mapping gets pointers into this object, so the object must stay at its address while the
// mapping is in use.
KCORE::MappedTable* DeformTuning::Map(const KCORE::PropertyPath& table, std::string* error) {
  const Key keys[] = {{"Damping", &damping, false},
                      {"DistanceStiffness", &distanceStiffness, false},
                      {"AltitudeStiffness", &altitudeStiffness, false},
                      {"CollisionStiffness", &collisionStiffness, false},
                      {"QualityIteration", &qualityIteration, true},
                      {"StiffnessIteration", &stiffnessIteration, true},
                      {"ImpactRadius", &impactRadius, false},
                      {"ImpactMaxMovement", &impactMaxMovement, false},
                      {"MinMomentum", &minMomentum, false},
                      {"ContactUpAmount", &contactUpAmount, false},
                      {"ContactUpClampPoint", &contactUpClampPoint, false},
                      {"DeformLimitNormal", &deformLimitNormal, false},
                      {"DeformLimitWreck", &deformLimitWreck, false}};
  return MapKeys(table, keys, error);
}

// stiffnessIteration becomes subSteps. The momentum, contact-up and deform-limit values are not
// passed on, and later changes here need a new call to reach a block.
KC::DeformSettingsBlock DeformTuning::ToSettingsBlock() const {
  KC::DeformSettingsBlock b;
  b.damping = damping;
  b.distanceStiffness = distanceStiffness;
  b.altitudeStiffness = altitudeStiffness;
  b.collisionStiffness = collisionStiffness;
  b.qualityIterations = qualityIteration;
  b.subSteps = stiffnessIteration;
  b.impactRadius = impactRadius;
  b.impactMaxMovement = impactMaxMovement;
  return b;
}

bool DeformGroupTuning::Check(std::string* error) const {
  // The chain stops at the first bad field, so one name is reported even if several are wrong.
  const char* bad = BadNumber(distanceStiffness)   ? "DistanceStiffness"
                    : BadNumber(altitudeStiffness) ? "AltitudeStiffness"
                    : BadNumber(anchorStiffness)   ? "AnchorStiffness"
                                                   : nullptr;
  if (!bad) return true;
  if (error) *error = std::string(bad) + ": must be a number of 0 or more";
  return false;
}

KCORE::MappedTable* DeformGroupTuning::Map(const KCORE::PropertyPath& table, std::string* error) {
  const Key keys[] = {{"DistanceStiffness", &distanceStiffness, false},
                      {"AltitudeStiffness", &altitudeStiffness, false},
                      {"AnchorStiffness", &anchorStiffness, false}};
  return MapKeys(table, keys, error);
}

}  // namespace KGAME
