/*
 * Hands out offsets inside a range of base_ to base_ + size_ and never touches the memory itself;
 * moving data is left to the copy callback. New blocks go on at top_, which keeps blocks_ sorted
 * by offset for the binary search in FindBlock. Freed blocks below the top leave holes until
 * Compact slides the live ones down. Allocate may compact, so owners must follow the relocate
 * callback to keep their offsets current.
 */
#include "kcore/memory/CompactingMemoryManager.h"

#include <algorithm>

#include "kcore/debug/Fatal.h"

namespace KCORE {
namespace {

// Needs a power-of-two alignment; 100 aligned to 16 gives 112. The 64-bit sum cannot wrap near the
// top of the 32-bit range.
uint64_t AlignUp(uint64_t value, uint32_t alignment) { return (value + alignment - 1) & ~uint64_t{alignment - 1}; }

uint32_t PowerOfTwoAtLeast(uint32_t value) {
  uint32_t p = 1;
  while (p < value && p < 0x80000000u) p <<= 1;
  return p;
}

}  // namespace

CompactingMemoryManager::CompactingMemoryManager(uint32_t base, uint32_t size, uint32_t maxBlocks,
                                                 uint32_t minAlignment)
    : base_(base),
      size_(size),
      maxBlocks_(maxBlocks),
      minAlignment_(PowerOfTwoAtLeast(std::max(minAlignment, 1u))),
      top_(base) {
  blocks_.reserve(std::min<uint32_t>(maxBlocks, 1024));
}

void CompactingMemoryManager::SetCallbacks(CopyCallback copy, RelocateCallback relocate,
                                           OutOfMemoryCallback outOfMemory, void* user) {
  copy_ = copy;
  relocate_ = relocate;
  outOfMemory_ = outOfMemory;
  user_ = user;
}

uint32_t CompactingMemoryManager::TryPlace(uint32_t alignment, uint32_t size) const {
  // Compacting cannot help against this limit, as dead records are not counted in live_.
  if (live_ >= maxBlocks_) return kInvalid;
  const uint64_t at = AlignUp(top_, alignment);
  if (at + size > uint64_t{base_} + size_) return kInvalid;
  return static_cast<uint32_t>(at);
}

uint32_t CompactingMemoryManager::Allocate(uint32_t alignment, uint32_t size, uint32_t tag) {
  alignment = std::max(PowerOfTwoAtLeast(std::max(alignment, 1u)), minAlignment_);
  // A block of at least one byte gives each live block an offset of its own, which serves as its
  // key.
  size = std::max(size, 1u);
  uint32_t at = TryPlace(alignment, size);
  if (at == kInvalid) {
    Compact();
    at = TryPlace(alignment, size);
  }
  if (at == kInvalid) {
    if (outOfMemory_) outOfMemory_(user_);
    K_FATAL("Out of memory!");
    return kInvalid;
  }
  blocks_.push_back({at, size, alignment, tag, true});
  top_ = at + size;
  ++live_;
  usedBytes_ += size;
  return at;
}

int CompactingMemoryManager::FindBlock(uint32_t offset) const {
  auto found = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                                [](const Block& block, uint32_t value) { return block.offset < value; });
  // Freed blocks may share an offset with nothing live; look for the live one.
  for (; found != blocks_.end() && found->offset == offset; ++found) {
    if (found->live) return static_cast<int>(found - blocks_.begin());
  }
  return -1;
}

bool CompactingMemoryManager::Free(uint32_t offset) {
  const int index = FindBlock(offset);
  if (index < 0) return false;
  Block& block = blocks_[index];
  block.live = false;
  --live_;
  // The size must be read before the pops below, which can destroy the record that block refers
  // to.
  usedBytes_ -= block.size;
  // Freed blocks at the top give their room back at once.
  while (!blocks_.empty() && !blocks_.back().live) blocks_.pop_back();
  top_ = blocks_.empty() ? base_ : blocks_.back().offset + blocks_.back().size;
  return true;
}

void CompactingMemoryManager::Compact() {
  uint64_t next = base_;
  size_t kept = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block block = blocks_[i];
    if (!block.live) continue;
    // Blocks are visited in rising order and only move down, so no block still waiting is
    // overwritten. A move shorter than the block overlaps itself, which the copy callback must
    // handle.
    const uint32_t destination = static_cast<uint32_t>(AlignUp(next, block.alignment));
    if (destination != block.offset) {
      // Data is copied before the owner hears of the new offset. The list is half rewritten at
      // this point, so neither callback may call back into the manager.
      if (copy_) copy_(user_, block.offset, destination, block.size);
      if (relocate_) relocate_(user_, block.offset, destination);
      block.offset = destination;
    }
    next = uint64_t{block.offset} + block.size;
    blocks_[kept++] = block;
  }
  blocks_.resize(kept);
  top_ = static_cast<uint32_t>(next);
}

bool CompactingMemoryManager::GetBlock(uint32_t offset, uint32_t* size, uint32_t* tag) const {
  const int index = FindBlock(offset);
  if (index < 0) return false;
  if (size) *size = blocks_[index].size;
  if (tag) *tag = blocks_[index].tag;
  return true;
}

}  // namespace KCORE
