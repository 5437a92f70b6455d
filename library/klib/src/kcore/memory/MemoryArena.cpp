/*
 * Provides arenas that lend memory from a reserve: one block lent to a single user at a time, a
 * variable-size pool, and equal objects cut from chunks. The single and fixed arenas return null
 * when a request does not fit, and guard their state with lock_. In the fixed arena, Allocate pops
 * the free list and adds a chunk when it is empty, while Free pushes the object back.
 */
#include "kcore/memory/MemoryArena.h"

#include "kcore/debug/Fatal.h"
#include "kmemory/heap/MemoryManager.h"

#include <cstdint>

namespace KCORE {

// ---- single object ----

SingleObjectMemoryArenaBase::SingleObjectMemoryArenaBase(bool mustSucceed, std::size_t size)
    : MemoryArena(mustSucceed), block_(MemoryManager::Allocate(size, __FILE__, __LINE__)), size_(size) {}

SingleObjectMemoryArenaBase::~SingleObjectMemoryArenaBase() { MemoryManager::Free(block_, __FILE__, __LINE__); }

void* SingleObjectMemoryArenaBase::Allocate(std::size_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  // The size is fixed at construction, so a larger request fails even when the block is idle.
  if (inUse_ || size > size_) return nullptr;
  inUse_ = true;
  return block_;
}

void* SingleObjectMemoryArenaBase::AllocateAligned(std::size_t alignment, std::size_t size) {
  // The block cannot be shifted, so the request succeeds only if its address already fits. A zero
  // alignment is refused before the modulo.
  if (alignment == 0 || reinterpret_cast<std::uintptr_t>(block_) % alignment != 0) return nullptr;
  return Allocate(size);
}

void* SingleObjectMemoryArenaBase::Reallocate(void* block, std::size_t size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (block != block_) {
    K_FATAL("Single object arena: %p is not its block", block);
    return nullptr;
  }
  // Shrinking keeps the same address. When growth fails, the block stays lent and the caller still
  // has to free it.
  return size <= size_ ? block : nullptr;
}

void SingleObjectMemoryArenaBase::Free(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (block != block_ || !inUse_) {
    K_FATAL("Single object arena: %p is not its lent block", block);
    return;
  }
  inUse_ = false;
}

// ---- variable size ----

VariableSizeObjectMemoryArena::VariableSizeObjectMemoryArena(bool mustSucceed, std::size_t size, bool threadSafe)
    : MemoryArena(mustSucceed), pool_(size, threadSafe) {}

// ---- fixed size ----

struct FixedSizeObjectMemoryArena::Chunk {
  // The record lives apart from the objects it describes, so the object memory holds nothing but
  // objects.
  Chunk* next;
  unsigned char* objects;
  std::size_t bytes;
};

// Each object must hold a free-list link, and its size is rounded up to 16, so 20 bytes become 32.
// Zero objects per chunk counts as one.
FixedSizeObjectMemoryArena::FixedSizeObjectMemoryArena(bool mustSucceed, std::size_t objectSize,
                                                       std::size_t objectsPerChunk, std::size_t preparedChunks,
                                                       std::size_t maxChunks)
    : MemoryArena(mustSucceed),
      objectSize_(((objectSize < sizeof(FreeObject) ? sizeof(FreeObject) : objectSize) + 15) & ~std::size_t{15}),
      objectsPerChunk_(objectsPerChunk ? objectsPerChunk : 1),
      maxChunks_(maxChunks) {
  std::lock_guard<std::mutex> guard(lock_);
  // AddChunk expects lock_ to be held. The loop ends early once maxChunks_ is reached.
  for (std::size_t i = 0; i < preparedChunks && AddChunk(); ++i) {
  }
}

FixedSizeObjectMemoryArena::~FixedSizeObjectMemoryArena() {
  while (chunks_) {
    // The link is read before its record is deleted. Objects still lent go away with their chunk.
    Chunk* next = chunks_->next;
    MemoryManager::Free(chunks_->objects, __FILE__, __LINE__);
    delete chunks_;
    chunks_ = next;
  }
}

bool FixedSizeObjectMemoryArena::AddChunk() {
  // A maxChunks_ of zero means no limit.
  if (maxChunks_ && chunkCount_ >= maxChunks_) return false;
  const std::size_t bytes = objectSize_ * objectsPerChunk_;
  auto* objects = static_cast<unsigned char*>(MemoryManager::Allocate(bytes, __FILE__, __LINE__));
  chunks_ = new Chunk{chunks_, objects, bytes};
  ++chunkCount_;
  // Thread the new objects onto the free list, lowest address first.
  for (std::size_t i = objectsPerChunk_; i-- > 0;) {
    auto* object = reinterpret_cast<FreeObject*>(objects + i * objectSize_);
    object->next = freeList_;
    freeList_ = object;
  }
  return true;
}

void* FixedSizeObjectMemoryArena::Allocate(std::size_t size) {
  if (size > objectSize_) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  if (!freeList_ && !AddChunk()) return nullptr;
  FreeObject* object = freeList_;
  freeList_ = object->next;
  ++liveObjects_;
  return object;
}

void* FixedSizeObjectMemoryArena::AllocateAligned(std::size_t alignment, std::size_t size) {
  // Objects are spaced in multiples of 16 bytes, so a stricter alignment could not hold for each
  // of them.
  if (alignment == 0 || alignment > 16 || (alignment & (alignment - 1)) != 0) return nullptr;
  return Allocate(size);
}

bool FixedSizeObjectMemoryArena::IsObjectStart(const void* block) const {
  const auto* p = static_cast<const unsigned char*>(block);
  for (const Chunk* c = chunks_; c; c = c->next) {
    if (p >= c->objects && p < c->objects + c->bytes) {
      // Pointers into the middle of an object are turned down: with 32-byte objects, offset 64
      // passes and 72 does not. Callers must hold lock_, since the chunk list may grow.
      return static_cast<std::size_t>(p - c->objects) % objectSize_ == 0;
    }
  }
  return false;
}

void* FixedSizeObjectMemoryArena::Reallocate(void* block, std::size_t size) {
  if (!block) return Allocate(size);
  // Allocate and Free take lock_ themselves, so both are called before it is locked here; the
  // mutex is not recursive.
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!IsObjectStart(block)) {
      K_FATAL("Fixed size arena: %p is not one of its objects", block);
      return nullptr;
    }
  }
  return size <= objectSize_ ? block : nullptr;
}

void FixedSizeObjectMemoryArena::Free(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsObjectStart(block)) {
    K_FATAL("Fixed size arena: %p is not one of its objects", block);
    return;
  }
  auto* object = static_cast<FreeObject*>(block);
  // The link overwrites the first bytes of the object, so its content is gone after this. The
  // object freed last is lent out first.
  object->next = freeList_;
  freeList_ = object;
  --liveObjects_;
}

std::size_t FixedSizeObjectMemoryArena::GetChunkCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return chunkCount_;
}

std::size_t FixedSizeObjectMemoryArena::GetLiveObjectCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return liveObjects_;
}

}  // namespace KCORE
