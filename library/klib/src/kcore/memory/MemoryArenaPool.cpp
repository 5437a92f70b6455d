/*
 * Routes memory requests by arena id to an arena or to the general heap. A slot holds either an
 * arena pointer or a small number, which leads to another slot or to the heap; Resolve follows
 * these until it knows. The static request methods go through the current instance and use the
 * heap when there is none. Since each call resolves afresh, an id must lead to the same place when
 * a block is freed as when it was allocated.
 */
#include "kcore/memory/MemoryArenaPool.h"

#include "kcore/debug/Fatal.h"
#include "kmemory/heap/MemoryManager.h"

#include <cstring>

namespace KCORE {

namespace {
constexpr const char* kSource = "kcore/MemoryArenaPool";
constexpr const char* kOutOfArenaMemory = "Out of arena pool memory";

// Values below the slot count are ids or markers; larger ones are taken as arena addresses.
bool IsArenaValue(std::uintptr_t value) { return value >= MemoryArenaPool::kSlotCount; }

MemoryArena* ResolveThroughInstance(std::size_t id) {
  MemoryArenaPool* pool = MemoryArenaPool::GetInstance();
  return pool ? pool->Resolve(id) : nullptr;
}
}  // namespace

// Zero sends a slot to the general heap.
MemoryArenaPool::MemoryArenaPool() { std::memset(slots_, 0, sizeof slots_); }

MemoryArenaPool::~MemoryArenaPool() {
  for (std::uintptr_t& slot : slots_) {
    if (IsArenaValue(slot)) delete reinterpret_cast<MemoryArena*>(slot);
    slot = 0;
  }
}

// Takes ownership, even when the id is refused. An arena may sit in one slot only, or it would be
// deleted twice; other ids can share it through SetSlot. A null arena sends the id to the heap.
void MemoryArenaPool::SetArena(MemoryArena* arena, std::size_t id) {
  if (id >= kSlotCount) {
    K_FATAL("Arena id %zu out of range", id);
    delete arena;
    return;
  }
  // Setting the same arena again must not delete it.
  if (IsArenaValue(slots_[id]) && slots_[id] != reinterpret_cast<std::uintptr_t>(arena)) {
    delete reinterpret_cast<MemoryArena*>(slots_[id]);
  }
  slots_[id] = reinterpret_cast<std::uintptr_t>(arena);
}

void MemoryArenaPool::SetSlot(std::size_t id, std::uintptr_t value) {
  if (id >= kSlotCount || IsArenaValue(value)) {
    K_FATAL("Arena slot %zu cannot take the value %zu", id, static_cast<std::size_t>(value));
    return;
  }
  if (IsArenaValue(slots_[id])) delete reinterpret_cast<MemoryArena*>(slots_[id]);
  slots_[id] = value;
}

std::uintptr_t MemoryArenaPool::GetSlot(std::size_t id) const { return id < kSlotCount ? slots_[id] : 0; }

MemoryArena* MemoryArenaPool::Resolve(std::size_t id) const {
  // An id chain longer than the slot count has a loop: serve it generally.
  for (std::size_t steps = 0; steps < kSlotCount && id < kSlotCount; ++steps) {
    const std::uintptr_t value = slots_[id];
    if (IsArenaValue(value)) return reinterpret_cast<MemoryArena*>(value);
    if (value <= kGeneralAllocator) return nullptr;
    id = value;
  }
  return nullptr;
}

void* MemoryArenaPool::Allocate(std::size_t id, std::size_t size) {
  MemoryArena* arena = ResolveThroughInstance(id);
  if (!arena) return MemoryManager::Allocate(size, kSource, __LINE__);
  void* block = arena->Allocate(size);
  // A full arena does not fall back to the heap: the caller gets null, or a fatal error if the
  // arena must succeed.
  if (!block && arena->IsMustSucceed()) FatalError(kSource, __LINE__, "%s", kOutOfArenaMemory);
  return block;
}

void* MemoryArenaPool::AllocateAligned(std::size_t id, std::size_t alignment, std::size_t size) {
  MemoryArena* arena = ResolveThroughInstance(id);
  if (!arena) return MemoryManager::AllocateAligned(alignment, size, kSource, __LINE__);
  void* block = arena->AllocateAligned(alignment, size);
  if (!block && arena->IsMustSucceed()) FatalError(kSource, __LINE__, "%s", kOutOfArenaMemory);
  return block;
}

void* MemoryArenaPool::Reallocate(std::size_t id, void* block, std::size_t size) {
  MemoryArena* arena = ResolveThroughInstance(id);
  if (!arena) return MemoryManager::Reallocate(block, size, kSource, __LINE__);
  void* result = arena->Reallocate(block, size);
  // Null is the normal result for size 0, so it is not treated as running out.
  if (!result && size != 0 && arena->IsMustSucceed()) FatalError(kSource, __LINE__, "%s", kOutOfArenaMemory);
  return result;
}

void MemoryArenaPool::Free(std::size_t id, void* block) {
  if (!block) return;
  MemoryArena* arena = ResolveThroughInstance(id);
  if (!arena) {
    MemoryManager::Free(block, kSource, __LINE__);
    return;
  }
  arena->Free(block);
}

}  // namespace KCORE
