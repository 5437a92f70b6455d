#pragma once
// A heap of byte offsets over a fixed range, for memory the heap cannot touch
// itself (device buffers). Blocks are placed one after another at the top;
// when a block does not fit, the heap compacts, moving live blocks down in
// address order through the copy callback and reporting each move through the
// relocation callback, and tries again. When it still does not fit, the
// out-of-memory callback runs and then the fatal error "Out of memory!".

#include <cstdint>
#include <vector>

namespace KCORE {

class CompactingMemoryManager {
 public:
  // Moves size bytes from source to destination (ranges may overlap).
  using CopyCallback = void (*)(void* user, uint32_t source, uint32_t destination, uint32_t size);
  // Reports that the block at oldOffset now lies at newOffset.
  using RelocateCallback = void (*)(void* user, uint32_t oldOffset, uint32_t newOffset);
  using OutOfMemoryCallback = void (*)(void* user);

  static constexpr uint32_t kInvalid = UINT32_MAX;

  // The range base to base + size, at most maxBlocks live blocks, every block
  // aligned to at least minAlignment (a power of two).
  CompactingMemoryManager(uint32_t base, uint32_t size, uint32_t maxBlocks, uint32_t minAlignment);
  CompactingMemoryManager(const CompactingMemoryManager&) = delete;
  CompactingMemoryManager& operator=(const CompactingMemoryManager&) = delete;

  void SetCallbacks(CopyCallback copy, RelocateCallback relocate, OutOfMemoryCallback outOfMemory, void* user);

  // The offset (base included) of a new block aligned to max(alignment, the
  // minimum), or kInvalid when it cannot be had even after compaction and the
  // fatal handler returns. A size of 0 takes one byte, so every live block has
  // an offset of its own.
  uint32_t Allocate(uint32_t alignment, uint32_t size, uint32_t tag);
  // Frees the block at the offset; false when no live block starts there.
  bool Free(uint32_t offset);
  // Moves every live block down as far as its alignment allows.
  void Compact();

  uint32_t GetBase() const { return base_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetBlockCount() const { return live_; }
  uint32_t GetUsedBytes() const { return usedBytes_; }
  // The end of the highest block, where the next block goes.
  uint32_t GetTop() const { return top_; }
  // The size and tag of the live block at the offset; false when none starts there.
  bool GetBlock(uint32_t offset, uint32_t* size, uint32_t* tag) const;

 private:
  struct Block {
    uint32_t offset;
    uint32_t size;
    uint32_t alignment;
    uint32_t tag;
    bool live;
  };

  // Index of the block starting at offset, or -1.
  int FindBlock(uint32_t offset) const;
  uint32_t TryPlace(uint32_t alignment, uint32_t size) const;

  uint32_t base_;
  uint32_t size_;
  uint32_t maxBlocks_;
  uint32_t minAlignment_;
  uint32_t top_;
  uint32_t live_ = 0;
  uint32_t usedBytes_ = 0;
  std::vector<Block> blocks_;  // in address order, freed blocks kept until compaction
  CopyCallback copy_ = nullptr;
  RelocateCallback relocate_ = nullptr;
  OutOfMemoryCallback outOfMemory_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace KCORE
