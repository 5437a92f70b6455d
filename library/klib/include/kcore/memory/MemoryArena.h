#pragma once
// Memory arenas: allocators for one kind of object, gathered by id in the
// KCORE::MemoryArenaPool. An arena flagged must-succeed turns a failed
// request into the fatal error "Out of arena pool memory" (raised by the
// pool); otherwise the caller gets null.

#include "kcore/memory/PoolMemoryManager.h"

#include <cstddef>
#include <mutex>

namespace KCORE {

class MemoryArena {
 public:
  explicit MemoryArena(bool mustSucceed) : mustSucceed_(mustSucceed) {}
  virtual ~MemoryArena() = default;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  virtual void* Allocate(std::size_t size) = 0;
  // Null when the arena cannot give that alignment.
  virtual void* AllocateAligned(std::size_t alignment, std::size_t size) = 0;
  // Null block: Allocate; zero size: Free and null. On failure null, and the
  // old block stays.
  virtual void* Reallocate(void* block, std::size_t size) = 0;
  // Null is ignored; a block the arena does not own is a fatal error.
  virtual void Free(void* block) = 0;

  bool IsMustSucceed() const { return mustSucceed_; }

 private:
  bool mustSucceed_;
};

// One block of a fixed size, allocated at construction, lent to one object
// at a time.
class SingleObjectMemoryArenaBase : public MemoryArena {
 public:
  SingleObjectMemoryArenaBase(bool mustSucceed, std::size_t size);
  ~SingleObjectMemoryArenaBase() override;

  void* Allocate(std::size_t size) override;
  void* AllocateAligned(std::size_t alignment, std::size_t size) override;
  void* Reallocate(void* block, std::size_t size) override;
  void Free(void* block) override;

  std::size_t GetSize() const { return size_; }
  bool IsInUse() const { return inUse_; }

 private:
  void* block_;
  std::size_t size_;
  bool inUse_ = false;
  std::mutex lock_;
};

// Objects of any size from a KCORE::PoolMemoryManager of the given size.
class VariableSizeObjectMemoryArena : public MemoryArena {
 public:
  VariableSizeObjectMemoryArena(bool mustSucceed, std::size_t size, bool threadSafe);

  void* Allocate(std::size_t size) override { return pool_.Allocate(size); }
  void* AllocateAligned(std::size_t alignment, std::size_t size) override {
    return pool_.AllocateAligned(alignment, size);
  }
  void* Reallocate(void* block, std::size_t size) override { return pool_.Reallocate(block, size); }
  void Free(void* block) override { pool_.Free(block); }

  PoolMemoryManager& GetPool() { return pool_; }

 private:
  PoolMemoryManager pool_;
};

// Equal blocks carved from chunks of objectsPerChunk objects. The object
// size is rounded up to 16 so that every object is aligned for any type.
// preparedChunks chunks are allocated at construction; further chunks are
// added as needed, up to maxChunks when that is not 0.
class FixedSizeObjectMemoryArena : public MemoryArena {
 public:
  FixedSizeObjectMemoryArena(bool mustSucceed, std::size_t objectSize, std::size_t objectsPerChunk,
                             std::size_t preparedChunks, std::size_t maxChunks = 0);
  ~FixedSizeObjectMemoryArena() override;

  // Null when size exceeds the object size or the chunk limit is reached.
  void* Allocate(std::size_t size) override;
  void* AllocateAligned(std::size_t alignment, std::size_t size) override;
  // Stays in place while size fits one object; null otherwise.
  void* Reallocate(void* block, std::size_t size) override;
  void Free(void* block) override;

  std::size_t GetObjectSize() const { return objectSize_; }
  std::size_t GetChunkCount() const;
  std::size_t GetLiveObjectCount() const;

 private:
  struct Chunk;
  struct FreeObject {
    FreeObject* next;
  };
  bool AddChunk();
  bool IsObjectStart(const void* block) const;

  std::size_t objectSize_;
  std::size_t objectsPerChunk_;
  std::size_t maxChunks_;
  std::size_t chunkCount_ = 0;
  std::size_t liveObjects_ = 0;
  Chunk* chunks_ = nullptr;
  FreeObject* freeList_ = nullptr;
  mutable std::mutex lock_;
};

}  // namespace KCORE
