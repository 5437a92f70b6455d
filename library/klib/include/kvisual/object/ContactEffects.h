#pragma once
// The contact effects of a physics step: each collision record carries the
// property sheet indices of its two sides; of the two, the softer sheet
// (lower "ContactHardness"; the first side on a tie) plays its
// "ContactEffect" at the contact, and the other plays nothing.

#include <cstdint>
#include <vector>

namespace KENGINE {
struct FrameRecord;
}

namespace KC {
struct CollisionRecord;
}

namespace KVISUAL {

class ObjectPropertySheet;

// Where sheets are found by index: by default the object property
// manager's sheet cache; null when the index names no sheet.
using SheetIndexSource = ObjectPropertySheet* (*)(uint32_t index);
void SetSheetIndexSource(SheetIndexSource source);
ObjectPropertySheet* LookUpSheetByIndex(uint32_t index);

// Starts the contact effect of every record through the calling thread's
// effect starter (the second side's with the record's two sides swapped),
// then empties the list. A side whose index names no sheet has no effect and
// hardness 0.
void StartContactEffects(std::vector<KC::CollisionRecord>& records, const KENGINE::FrameRecord& frame);

}  // namespace KVISUAL
