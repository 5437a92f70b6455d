#include "kgame/damage/DeformTuning.h"

#include <cmath>

#include "kcore/property/PropertyPool.h"

namespace KGAME {

bool DeformTuning::Load(const KCORE::PropertyPath& carPath, std::string* error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return true;
  const KCORE::PropertyPath table = carPath + KCORE::PropertyPath("SbDeform");
  DeformTuning next = *this;
  std::string bad;
  auto readFloat = [&](const char* key, float& out) {
    const float* v = pool->GetValuePtr<float>(table + KCORE::PropertyPath(key));
    if (!v) return;
    if (bad.empty() && (!std::isfinite(*v) || *v < 0.0f)) bad = std::string(key) + ": must be a number of 0 or more";
    out = *v;
  };
  auto readInt = [&](const char* key, int32_t& out) {
    const int* v = pool->GetValuePtr<int>(table + KCORE::PropertyPath(key));
    if (!v) return;
    if (bad.empty() && (*v < 1 || *v > kMaxIterations)) bad = std::string(key) + ": must lie in 1..64";
    out = *v;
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
  if (bad.empty() && !(next.impactRadius > 0.0f)) bad = "ImpactRadius: must lie above 0";
  if (!bad.empty()) {
    if (error) *error = std::string(table.ToString().c_str()) + "." + bad;
    return false;
  }
  *this = next;
  return true;
}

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

}  // namespace KGAME
