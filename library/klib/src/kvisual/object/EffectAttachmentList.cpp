/*
 * Holds raw pointers in a fixed-room array and keeps one shared pointer to the list in use. The
 * filled entries sit together at the front, so searches stop at count.
 */
#include "kvisual/object/EffectAttachmentList.h"

namespace KVISUAL {

namespace {
EffectAttachmentList* g_effectAttachments = nullptr;
}

bool EffectAttachmentList::Add(void* attachment) {
  if (!attachment || count >= kRoom) return false;
  entries[count++] = attachment;
  return true;
}

void EffectAttachmentList::Remove(void* attachment) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i] != attachment) continue;
    // The last entry fills the gap, so order is not kept: taking A from A, B, C leaves C, B.
    entries[i] = entries[--count];
    entries[count] = nullptr;
    return;
  }
}

bool EffectAttachmentList::Contains(const void* attachment) const {
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i] == attachment) return true;
  return false;
}

EffectAttachmentList* GetEffectAttachmentList() { return g_effectAttachments; }
void SetEffectAttachmentList(EffectAttachmentList* list) { g_effectAttachments = list; }

}  // namespace KVISUAL
