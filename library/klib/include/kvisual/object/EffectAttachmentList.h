#pragma once
// Where dynamic objects with running effects are listed for the per-tick
// effect update. The level's environment owns the list and makes it current;
// its storage is inline, so attaching never allocates.

#include <cstdint>

namespace KVISUAL {

struct EffectAttachmentList {
  static constexpr uint32_t kRoom = 1024;
  uint32_t count = 0;
  void* entries[kRoom] = {};
  // False (nothing added) when the list is full.
  bool Add(void* attachment);
  void Remove(void* attachment);
  bool Contains(const void* attachment) const;
};

// The current environment's list, or null between levels.
EffectAttachmentList* GetEffectAttachmentList();
void SetEffectAttachmentList(EffectAttachmentList* list);

}  // namespace KVISUAL
