/*
 * Edits records in place with memory from the record allocator: SetReference gives a reference a
 * tag and its own copy of a name, and AppendElement grows an array by one.
 */
#include "kvisual/scene/ModelRecordBuilder.h"

#include <cstring>

#include "kcore/record/kkMemory.h"

namespace KVISUAL {

void SetReference(RecordReference* reference, uint32_t tag, const char* name) {
  // The old name goes first, so the new one must not point into it.
  kkMemory::Release(reference->name);
  reference->name = nullptr;
  reference->length = 0;
  reference->slot = 0;
  reference->tag = tag;
  if (name == nullptr || *name == '\0') return;
  const size_t length = std::strlen(name);
  reference->name = static_cast<char*>(kkMemory::AllocateZeroed(length + 1));
  std::memcpy(reference->name, name, length + 1);
  reference->length = static_cast<uint32_t>(length);
}

bool AppendElement(RecordArray* array, uint32_t* index) {
  const uint32_t at = array->count;
  if (!KCORE::TypeRegistry::ResizeArray(array, at + 1)) return false;
  if (index) *index = at;
  return true;
}

}  // namespace KVISUAL
