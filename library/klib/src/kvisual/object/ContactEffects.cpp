// Contact effects of the step's collision records, by the sheets' hardness.

#include "kvisual/object/ContactEffects.h"

#include <utility>

#include "kcollide/world/Records.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KVISUAL {
namespace {

// Once set, this replaces the manager entirely: a null from it is not looked up again elsewhere.
SheetIndexSource gIndexSource = nullptr;

// An index without a sheet yields empty properties, so callers can compare without testing for
// null.
const EffectProperties& EffectsOf(uint32_t index) {
  static const EffectProperties kNone;
  const ObjectPropertySheet* sheet = LookUpSheetByIndex(index);
  return sheet ? sheet->effect : kNone;
}

}  // namespace

void SetSheetIndexSource(SheetIndexSource source) { gIndexSource = source; }

ObjectPropertySheet* LookUpSheetByIndex(uint32_t index) {
  if (gIndexSource) return gIndexSource(index);
  ObjectPropertyManager* manager = ObjectPropertyManager::GetInstance();
  return manager ? manager->GetSheetByIndex(index) : nullptr;
}

// The softer surface decides, and a tie goes to the first. Hardness 2 against 5 plays the first
// surface's effect, 5 against 2 the second's. If the softer one has no effect, nothing plays.
void StartContactEffects(std::vector<KC::CollisionRecord>& records, const KENGINE::FrameRecord& frame) {
  for (const KC::CollisionRecord& record : records) {
    const EffectProperties& a = EffectsOf(record.surfaceIds[0]);
    const EffectProperties& b = EffectsOf(record.surfaceIds[1]);
    if (a.contactEffect && a.contactHardness <= b.contactHardness) {
      StartEffect(a.contactEffect, frame, record);
    } else if (b.contactEffect && a.contactHardness > b.contactHardness) {
      // The effect's own surface is expected first, so a copy with the two sides exchanged is
      // passed on.
      KC::CollisionRecord swapped = record;
      std::swap(swapped.first, swapped.second);
      std::swap(swapped.surfaceIds[0], swapped.surfaceIds[1]);
      StartEffect(b.contactEffect, frame, swapped);
    }
  }
  // Emptying the caller's list keeps a record from being played twice.
  records.clear();
}

}  // namespace KVISUAL
