#pragma once
// Helpers for code that builds model and scene records in memory: the
// converter that writes them and the set-up that appends clutter models.

#include "kvisual/scene/ModelRecords.h"

namespace KVISUAL {

// Names a record of the tag; the store resolves the name when it loads the
// referring record. An empty name leaves the reference unnamed.
void SetReference(RecordReference* reference, uint32_t tag, const char* name);

// Grows the array by one constructed element (the storage may move) and
// stores its index. False when the size does not fit; the array is unchanged.
bool AppendElement(RecordArray* array, uint32_t* index);

}  // namespace KVISUAL
