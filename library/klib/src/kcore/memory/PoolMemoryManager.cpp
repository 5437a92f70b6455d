/*
 * Manages one region as a gapless row of tagged blocks from first_ to sentinel_, with the free
 * ones also linked in bins by size. Allocation takes a free block that fits and returns what is
 * left over; freeing merges a block with free neighbours, so no two free blocks ever touch. The
 * public calls that read or change blocks take the Guard, and the Locked methods and list helpers
 * count on it being held. The tags, bins_, freeBytes_ and liveBlocks_ must change together, and
 * Validate checks that they agree.
 */
#include "kcore/memory/PoolMemoryManager.h"

#include "kcore/debug/Fatal.h"
#include "kmemory/heap/MemoryManager.h"

#include <cstdint>
#include <cstring>

namespace KCORE {

// Every block starts with this tag. Sizes count the tag and are multiples
// of 16; bit 0 of sizeAndUsed marks a block in use. A free block keeps its
// list links in its first payload bytes.
struct PoolMemoryManager::Header {
  // Lets a block find its lower neighbour without searching, so it must be updated whenever that
  // neighbour changes size.
  std::size_t prevSize;     // size of the block just below, 0 for the first
  std::size_t sizeAndUsed;

  std::size_t Size() const { return sizeAndUsed & ~std::size_t{15}; }
  bool Used() const { return (sizeAndUsed & 1) != 0; }
  // The size has to be a multiple of 16 to leave bit 0 free: 48 bytes in use are stored as 49.
  void Set(std::size_t size, bool used) { sizeAndUsed = size | (used ? 1 : 0); }
  Header*& NextFree() { return reinterpret_cast<Header**>(this + 1)[0]; }
  Header*& PrevFree() { return reinterpret_cast<Header**>(this + 1)[1]; }
  unsigned char* Payload() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {
constexpr std::size_t kAlign = 16;
constexpr std::size_t kHeader = 16;
constexpr std::size_t kMinBlock = 32;  // tag plus the two free-list links

// Works for powers of two only, because it masks the low bits.
std::size_t RoundUp(std::size_t value, std::size_t to) { return (value + to - 1) & ~(to - 1); }
}  // namespace

class PoolMemoryManager::Guard {
 public:
  // The choice is remembered in locked_, so the unlock matches the lock.
  explicit Guard(const PoolMemoryManager& pool) : pool_(pool), locked_(pool.threadSafe) {
    if (locked_) pool_.lock_.lock();
  }
  ~Guard() {
    if (locked_) pool_.lock_.unlock();
  }

 private:
  const PoolMemoryManager& pool_;
  bool locked_;
};

PoolMemoryManager::PoolMemoryManager(std::size_t size, bool safe) : threadSafe(safe) {
  void* buffer = MemoryManager::AllocateAligned(kAlign, size, __FILE__, __LINE__);
  ownsRegion_ = true;
  Init(buffer, size);
}

PoolMemoryManager::PoolMemoryManager(void* buffer, std::size_t size, bool safe) : threadSafe(safe) {
  Init(buffer, size);
}

PoolMemoryManager::~PoolMemoryManager() {
  // A buffer passed in by the caller stays the caller's to release.
  if (ownsRegion_) MemoryManager::Free(region_, __FILE__, __LINE__);
}

void PoolMemoryManager::Init(void* buffer, std::size_t size) {
  region_ = static_cast<unsigned char*>(buffer);
  regionSize_ = buffer ? size : 0;
  // Start is rounded up and end down. A 256-byte buffer at 0x1008 gives 0x1010 to 0x1100, the
  // sentinel at 0x10F0 and a first block of 224 bytes.
  const std::uintptr_t start = RoundUp(reinterpret_cast<std::uintptr_t>(buffer), kAlign);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buffer) + regionSize_) & ~std::uintptr_t{kAlign - 1};
  if (!buffer || end < start + kMinBlock + kHeader) {
    return;  // too small for even one block: every request fails
  }
  first_ = reinterpret_cast<Header*>(start);
  sentinel_ = reinterpret_cast<Header*>(end - kHeader);
  const std::size_t firstSize = static_cast<std::size_t>(end - kHeader - start);
  first_->prevSize = 0;
  first_->Set(firstSize, false);
  sentinel_->prevSize = firstSize;
  // Marked used with size 0, the sentinel stops merging at the top of the region without a special
  // case.
  sentinel_->Set(0, true);
  InsertFree(first_);
}

PoolMemoryManager::Header* PoolMemoryManager::Next(Header* block) const {
  return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(block) + block->Size());
}

PoolMemoryManager::Header* PoolMemoryManager::Prev(Header* block) const {
  if (block == first_) return nullptr;
  return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(block) - block->prevSize);
}

int PoolMemoryManager::BinOf(std::size_t blockSize) {
  // Small bins hold one exact size each, so 48 bytes go to bin 3. Above that a bin covers a
  // doubling: 1,500 bytes fall in the first large bin and 3,000 in the next. The last bin takes
  // whatever is bigger.
  if (blockSize < kSmallBins * kAlign) return static_cast<int>(blockSize / kAlign);
  int log2 = 0;
  while ((blockSize >> (log2 + 1)) != 0) ++log2;
  const int bin = kSmallBins + (log2 - 10);  // 1,024 bytes is log2 10
  return bin < kBinCount ? bin : kBinCount - 1;
}

// The bin and freeBytes_ follow from the block's size, so Set must come before this call, and
// RemoveFree must come before any later size change.
void PoolMemoryManager::InsertFree(Header* block) {
  Header*& head = bins_[BinOf(block->Size())];
  block->PrevFree() = nullptr;
  block->NextFree() = head;
  if (head) head->PrevFree() = block;
  head = block;
  freeBytes_ += block->Size();
}

void PoolMemoryManager::RemoveFree(Header* block) {
  if (block->PrevFree()) {
    block->PrevFree()->NextFree() = block->NextFree();
  } else {
    bins_[BinOf(block->Size())] = block->NextFree();
  }
  if (block->NextFree()) block->NextFree()->PrevFree() = block->PrevFree();
  freeBytes_ -= block->Size();
}

// Cuts a used block down to `keep` bytes; the rest becomes free (merged with
// a free block above).
void PoolMemoryManager::SplitTail(Header* block, std::size_t keep) {
  const std::size_t size = block->Size();
  // A rest below 32 bytes could not hold a tag and links, so it stays in the block: cutting 96 to
  // 80 does nothing, cutting it to 48 frees 48. Keep must not exceed the block's size.
  if (size - keep < kMinBlock) return;
  block->Set(keep, true);
  Header* rest = Next(block);
  rest->prevSize = keep;
  std::size_t restSize = size - keep;
  Header* after = reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(rest) + restSize);
  // The block above may be free when a used block shrinks, and merging here keeps free blocks from
  // touching.
  if (!after->Used()) {
    RemoveFree(after);
    restSize += after->Size();
    after = reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(rest) + restSize);
  }
  rest->Set(restSize, false);
  after->prevSize = restSize;
  InsertFree(rest);
}

void* PoolMemoryManager::AllocateLocked(std::size_t alignment, std::size_t size) {
  // Rules out oversized requests before the tag is added, so the sum below cannot overflow.
  if (size > regionSize_) return nullptr;
  // The tag is counted in: 20 bytes need 36, rounded to 48, and an empty request still takes 32.
  const std::size_t need = RoundUp(size + kHeader < kMinBlock ? kMinBlock : size + kHeader, kAlign);
  for (int bin = BinOf(need); bin < kBinCount; ++bin) {
    for (Header* block = bins_[bin]; block; block = block->NextFree()) {
      const std::uintptr_t payload = reinterpret_cast<std::uintptr_t>(block->Payload());
      std::uintptr_t aligned = RoundUp(payload, alignment);
      // A leading gap must be able to stand as a free block of its own.
      while (aligned != payload && aligned - payload < kMinBlock) aligned += alignment;
      // With the payload at 0x1010 and alignment 32, 0x1020 leaves a gap of 16, too small, so
      // 0x1040 with a gap of 48 is used.
      const std::size_t gap = static_cast<std::size_t>(aligned - payload);
      // Checked for each block, since large bins mix sizes and the gap takes room too. The first
      // fit wins.
      if (gap + need <= block->Size()) return Carve(block, gap, need);
    }
  }
  return nullptr;
}

// Takes need bytes from a free block, gap bytes above its start; the gap and
// the rest stay free.
void* PoolMemoryManager::Carve(Header* block, std::size_t gap, std::size_t need) {
  // Must happen while the block still has its old size, which selects its bin.
  RemoveFree(block);
  Header* used = block;
  if (gap) {
    const std::size_t total = block->Size();
    block->Set(gap, false);
    used = Next(block);
    used->prevSize = gap;
    used->Set(total - gap, true);
    // Needed even though SplitTail follows, because that returns early when the rest is too small.
    Next(used)->prevSize = total - gap;
    // No merge is needed, as the block below a free block is always in use.
    InsertFree(block);
  }
  used->Set(used->Size(), true);
  SplitTail(used, need);
  ++liveBlocks_;
  return used->Payload();
}

PoolMemoryManager::Header* PoolMemoryManager::CheckedHeader(const void* block) const {
  const auto* p = static_cast<const unsigned char*>(block);
  auto* header = reinterpret_cast<Header*>(const_cast<unsigned char*>(p) - kHeader);
  // The position is tested first, so a tag outside the region is never read.
  const bool inside = first_ && header >= first_ && header < sentinel_ &&
                      (reinterpret_cast<std::uintptr_t>(p) % kAlign) == 0;
  if (!inside || !header->Used() || header->Size() < kMinBlock ||
      reinterpret_cast<unsigned char*>(header) + header->Size() > reinterpret_cast<unsigned char*>(sentinel_)) {
    K_FATAL("PoolMemoryManager: %p is not a live block of this pool", block);
    return nullptr;
  }
  return header;
}

void PoolMemoryManager::FreeLocked(void* block) {
  Header* header = CheckedHeader(block);
  if (!header) return;
  --liveBlocks_;
  std::size_t size = header->Size();
  header->Set(size, false);  // a second free of this block is caught
  Header* next = Next(header);
  // One look each way is enough, since free blocks never touch. Freeing 48 bytes between free
  // blocks of 64 and 32 gives one of 144.
  if (!next->Used()) {
    RemoveFree(next);
    size += next->Size();
  }
  Header* prev = Prev(header);
  if (prev && !prev->Used()) {
    RemoveFree(prev);
    size += prev->Size();
    header = prev;
  }
  header->Set(size, false);
  // Next steps by the stored size, so the merged size has to be set first.
  Next(header)->prevSize = size;
  InsertFree(header);
}

void* PoolMemoryManager::ReallocateLocked(void* block, std::size_t size) {
  Header* header = CheckedHeader(block);
  if (!header) return nullptr;
  if (size > regionSize_) return nullptr;
  const std::size_t need = RoundUp(size + kHeader < kMinBlock ? kMinBlock : size + kHeader, kAlign);
  // Shrinking, or growing within slack left by an earlier split, keeps the address.
  if (need <= header->Size()) {
    SplitTail(header, need);
    return block;
  }
  Header* next = Next(header);
  // Taking in the free block above avoids a copy; what is not needed is split off again.
  if (!next->Used() && header->Size() + next->Size() >= need) {
    RemoveFree(next);
    const std::size_t merged = header->Size() + next->Size();
    header->Set(merged, true);
    Next(header)->prevSize = merged;
    SplitTail(header, need);
    return block;
  }
  // A moved block is aligned to 16 only, whatever alignment it was allocated with. If this fails,
  // the old block remains valid.
  void* fresh = AllocateLocked(kAlign, size);
  if (!fresh) return nullptr;
  // The new block is larger here, so the whole old payload fits. It is copied before the free,
  // which writes list links into it.
  std::memcpy(fresh, block, header->Size() - kHeader);
  FreeLocked(block);
  return fresh;
}

void* PoolMemoryManager::Allocate(std::size_t size) {
  Guard guard(*this);
  return AllocateLocked(kAlign, size);
}

void* PoolMemoryManager::AllocateAligned(std::size_t alignment, std::size_t size) {
  // The rounding masks bits, so only powers of two are accepted.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  Guard guard(*this);
  return AllocateLocked(alignment < kAlign ? kAlign : alignment, size);
}

void* PoolMemoryManager::Reallocate(void* block, std::size_t size) {
  // Allocate and Free take the guard themselves, so these cases are settled before it is taken
  // here.
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  Guard guard(*this);
  return ReallocateLocked(block, size);
}

void PoolMemoryManager::Free(void* block) {
  if (!block) return;
  Guard guard(*this);
  FreeLocked(block);
}

// Tells whether an address lies in the region, not whether it is a live block. No guard is needed,
// as both bounds are set during construction.
bool PoolMemoryManager::Owns(const void* block) const {
  const auto* p = static_cast<const unsigned char*>(block);
  return first_ && p >= reinterpret_cast<const unsigned char*>(first_) &&
         p < reinterpret_cast<const unsigned char*>(sentinel_);
}

std::size_t PoolMemoryManager::GetBlockSize(const void* block) const {
  Guard guard(*this);
  const Header* header = CheckedHeader(block);
  // Can exceed the size asked for: a 20-byte request sits in a 48-byte block and reports 32.
  return header ? header->Size() - kHeader : 0;
}

std::size_t PoolMemoryManager::GetFreeBytes() const {
  Guard guard(*this);
  // Includes the tags of the free blocks, so it is more than callers could actually obtain.
  return freeBytes_;
}

std::size_t PoolMemoryManager::GetLargestFreeBlock() const {
  Guard guard(*this);
  std::size_t largest = 0;
  for (Header* bin : bins_) {
    for (Header* block = bin; block; block = block->NextFree()) {
      if (block->Size() > largest) largest = block->Size();
    }
  }
  return largest > kHeader ? largest - kHeader : 0;
}

std::size_t PoolMemoryManager::GetLiveBlockCount() const {
  Guard guard(*this);
  return liveBlocks_;
}

bool PoolMemoryManager::Validate() const {
  Guard guard(*this);
  if (!first_) return liveBlocks_ == 0 && freeBytes_ == 0;
  std::size_t freeBytes = 0, freeBlocks = 0, used = 0, prevSize = 0;
  bool prevFree = false;
  for (Header* block = first_; block != sentinel_; block = Next(block)) {
    // The minimum size also ensures that each step moves forward, so a damaged tag of size 0
    // cannot loop forever.
    if (block->prevSize != prevSize || block->Size() < kMinBlock || block > sentinel_) return false;
    if (!block->Used()) {
      if (prevFree) return false;
      freeBytes += block->Size();
      ++freeBlocks;
    } else {
      ++used;
    }
    prevFree = !block->Used();
    prevSize = block->Size();
    // Stops before the walk would step past the sentinel and read a tag there.
    if (Next(block) > sentinel_) return false;
  }
  if (sentinel_->prevSize != prevSize) return false;
  std::size_t binned = 0;
  for (int bin = 0; bin < kBinCount; ++bin) {
    for (Header* block = bins_[bin]; block; block = block->NextFree()) {
      if (block->Used() || BinOf(block->Size()) != bin) return false;
      ++binned;
    }
  }
  // Comparing the two counts shows a free block missing from the bins, which neither walk could
  // notice alone.
  return binned == freeBlocks && freeBytes == freeBytes_ && used == liveBlocks_;
}

}  // namespace KCORE
