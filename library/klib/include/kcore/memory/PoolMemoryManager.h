#pragma once
// A heap over one memory region: boundary tags so that freed neighbours
// merge at once, and free blocks kept in bins by size (exact bins for small
// blocks, one bin per power of two above) so that the many small blocks of
// a script heap are found and returned in constant time. Blocks are 16-byte
// aligned. Exhaustion answers null; it is never fatal here (callers decide).

#include <cstddef>
#include <mutex>

namespace KCORE {

class PoolMemoryManager {
 public:
  // Allocates its own region of `size` bytes from the memory manager.
  PoolMemoryManager(std::size_t size, bool threadSafe);
  // Works over the caller's buffer, which must outlive the pool.
  PoolMemoryManager(void* buffer, std::size_t size, bool threadSafe);
  ~PoolMemoryManager();
  PoolMemoryManager(const PoolMemoryManager&) = delete;
  PoolMemoryManager& operator=(const PoolMemoryManager&) = delete;

  // A block of at least size bytes, or null when no free block is large
  // enough. A size of 0 gives a minimal block.
  void* Allocate(std::size_t size);
  // As Allocate, at the given alignment (a power of two); null when the
  // alignment is not a power of two.
  void* AllocateAligned(std::size_t alignment, std::size_t size);
  // Grows or shrinks a block in place when it can, else moves it. Null block:
  // Allocate; zero size: Free and null. On failure returns null and the old
  // block stays valid and unchanged.
  void* Reallocate(void* block, std::size_t size);
  // Returns a block; null is ignored. A block that is not a live block of
  // this pool is a fatal error.
  void Free(void* block);

  // True when the address lies inside the pool's region.
  bool Owns(const void* block) const;
  // Usable bytes of a live block.
  std::size_t GetBlockSize(const void* block) const;

  std::size_t GetRegionSize() const { return regionSize_; }
  std::size_t GetFreeBytes() const;
  std::size_t GetLargestFreeBlock() const;
  std::size_t GetLiveBlockCount() const;

  // Walks every block and bin: tags agree with their neighbours, no two free
  // blocks touch, every free block is in its bin and the counts add up.
  bool Validate() const;

  // When set, every operation takes the pool's lock.
  bool threadSafe;

 private:
  struct Header;
  void Init(void* buffer, std::size_t size);
  void* AllocateLocked(std::size_t alignment, std::size_t size);
  void* Carve(Header* block, std::size_t gap, std::size_t need);
  void* ReallocateLocked(void* block, std::size_t size);
  void FreeLocked(void* block);
  Header* CheckedHeader(const void* block) const;
  void InsertFree(Header* block);
  void RemoveFree(Header* block);
  Header* Next(Header* block) const;
  Header* Prev(Header* block) const;
  void SplitTail(Header* block, std::size_t keep);

  class Guard;

  unsigned char* region_ = nullptr;
  std::size_t regionSize_ = 0;
  Header* first_ = nullptr;     // first block of the region
  Header* sentinel_ = nullptr;  // zero-size used block at the end
  static constexpr int kSmallBins = 64;  // blocks below 1,024 bytes, by 16
  static constexpr int kBinCount = kSmallBins + 54;
  static int BinOf(std::size_t blockSize);
  Header* bins_[kBinCount] = {};
  std::size_t freeBytes_ = 0;
  std::size_t liveBlocks_ = 0;
  bool ownsRegion_ = false;
  mutable std::recursive_mutex lock_;
};

}  // namespace KCORE
