/*
 * Decides from a tire's contact, spin and sideways speed whether it leaves a skid mark and how
 * strong, then feeds or ends that tire's trail. Surface limits come from a fixed table chosen by
 * the tire's set number.
 */
#include "kvisual/skid/SkidMarkRules.h"

#include <cmath>

#include "kvisual/skid/SkidMarkTrail.h"

namespace KVISUAL {

namespace {
constexpr SkidMarkSet kSkidMarkSets[4] = {
    {2.1f, 4.0f, 0.33333334f, 8.0f, 0.25f},
    {2.1f, 4.0f, 0.33333334f, 15.0f, 0.25f},
    {2.0f, 5.0f, 0.33333334f, 8.0f, 0.25f},
    {2.1f, 4.0f, 0.33333334f, 8.0f, 0.25f},
};
}  // namespace

// Sets count from 1, and another number, such as 0, gives null, which means no mark.
const SkidMarkSet* GetSkidMarkSet(int set) { return set >= 1 && set <= 4 ? &kSkidMarkSets[set - 1] : nullptr; }

SkidMarkDecision DecideSkidMark(int slot, const SkidMarkTire& tire) {
  SkidMarkDecision d;
  const SkidMarkSet* set = GetSkidMarkSet(tire.skidSet);
  if (!tire.present || !tire.onGround || !set) return d;
  // Lifted slightly off the surface along its normal.
  d.point = tire.contactPoint + tire.contactNormal * 0.025f;
  float spin = std::fabs(tire.spinSpeed);
  if (slot < 2 && std::fabs(tire.spinRatio) < 0.8f) spin *= 0.4f;
  const float slide = std::fabs(tire.lateralSpeed);
  if (!(spin > set->spinThreshold) && !(slide > set->slideThreshold)) return d;
  const float spinTerm = (spin - set->spinThreshold) * set->spinScale;
  const float slideTerm = (slide - set->slideThreshold) * set->slideScale;
  // The stronger cause wins. With limit 2 and scale 0.5, a spin of 3 gives 0.5; a term below its
  // limit is negative and loses.
  const float intensity = spinTerm > slideTerm ? spinTerm : slideTerm;
  d.mark = true;
  d.intensity = intensity < 1.0f ? intensity : 1.0f;
  return d;
}

void UpdateSkidMarks(const SkidMarkTire* tires, SkidMarkTrail* const* trails, int slots, const float* fallbackSide) {
  for (int slot = 0; slot < slots; ++slot) {
    const SkidMarkTire& tire = tires[slot];
    SkidMarkTrail* trail = trails[slot];
    // An absent tire leaves its strip open, while a present one off the ground ends it.
    if (!tire.present || !trail) continue;
    const SkidMarkDecision d = DecideSkidMark(slot, tire);
    if (!d.mark) {
      trail->EndStrip();
      continue;
    }
    // Not null here, because a mark requires a valid set.
    const SkidMarkSet* set = GetSkidMarkSet(tire.skidSet);
    const float position[3] = {d.point.x, d.point.y, d.point.z};
    const float normal[3] = {tire.contactNormal.x, tire.contactNormal.y, tire.contactNormal.z};
    trail->AddPoint(position, normal, fallbackSide, d.intensity, set->widthFactor,
                    static_cast<uint32_t>(tire.skidSet - 1));
  }
}

}  // namespace KVISUAL
