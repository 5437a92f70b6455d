#pragma once
// The process's memory arenas by id. Each of the 1,024 slots holds nothing
// (0), the value 1 (the id uses the general allocator), another id below
// 1,024 (the id shares that id's arena) or an arena object. Ids whose slot
// is empty use the general allocator.

#include "kcore/memory/MemoryArena.h"
#include "kcore/runtime/Singleton.h"

#include <cstddef>
#include <cstdint>

namespace KCORE {

class MemoryArenaPool : public Singleton<MemoryArenaPool> {
 public:
  static constexpr std::size_t kSlotCount = 1024;
  static constexpr std::uintptr_t kGeneralAllocator = 1;

  MemoryArenaPool();
  // Deletes the arenas held in slots (values of 1,024 and above).
  ~MemoryArenaPool();

  // Puts an arena into the slot; the pool owns and later deletes it. An
  // arena that was there before is deleted.
  void SetArena(MemoryArena* arena, std::size_t id);
  // Sets a slot to 0, 1 or another id; arena objects go through SetArena.
  void SetSlot(std::size_t id, std::uintptr_t value);
  std::uintptr_t GetSlot(std::size_t id) const;
  // The arena that serves the id after following its chain of ids, or null
  // for the general allocator.
  MemoryArena* Resolve(std::size_t id) const;

  // Through the pool's instance; without one, or for ids served by the
  // general allocator, through the memory manager. A failed request of a
  // must-succeed arena is the fatal error "Out of arena pool memory".
  static void* Allocate(std::size_t id, std::size_t size);
  static void* AllocateAligned(std::size_t id, std::size_t alignment, std::size_t size);
  static void* Reallocate(std::size_t id, void* block, std::size_t size);
  static void Free(std::size_t id, void* block);

 private:
  std::uintptr_t slots_[kSlotCount];
};

}  // namespace KCORE
