/*
 * Hands out malloc blocks while keeping a shared atomic count of bytes in use against an optional
 * budget. Allocate adds to the count and stores the size ahead of the block; Free reads that size
 * back to subtract it.
 */
#include "kengine/lockstep/LockStepAllocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kcore/debug/Fatal.h"

namespace KENGINE {

namespace {

// Each block carries its size in front, so Free can give it back to the count.
constexpr std::size_t kLockStepAllocatorHeader = 16;
// Zero means no limit.
std::atomic<std::size_t> lockStepAllocatorBudget{0};
std::atomic<std::size_t> lockStepAllocatorInUse{0};

}  // namespace

void* LockStepAllocator::Allocate(std::size_t bytes) {
  const std::size_t budget = lockStepAllocatorBudget.load(std::memory_order_relaxed);
  // Counting first and testing afterwards keeps two threads from both taking the same last bytes.
  // With budget 100 and 90 in use, a request for 20 makes 110 and ends in abort, so callers do not
  // get null.
  const std::size_t used = lockStepAllocatorInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  void* block = (budget != 0 && used > budget) ? nullptr : std::malloc(bytes + kLockStepAllocatorHeader);
  if (!block) {
    lockStepAllocatorInUse.fetch_sub(bytes, std::memory_order_relaxed);
    K_FATAL("Out of LockStep Protocol memory");
    std::abort();
  }
  std::memcpy(block, &bytes, sizeof bytes);
  return static_cast<char*>(block) + kLockStepAllocatorHeader;
}

void LockStepAllocator::Free(void* block) {
  if (!block) return;
  char* start = static_cast<char*>(block) - kLockStepAllocatorHeader;
  std::size_t bytes;
  std::memcpy(&bytes, start, sizeof bytes);
  lockStepAllocatorInUse.fetch_sub(bytes, std::memory_order_relaxed);
  std::free(start);
}

void LockStepAllocator::SetPoolBudget(std::size_t bytes) { lockStepAllocatorBudget.store(bytes); }

std::size_t LockStepAllocator::GetBytesInUse() { return lockStepAllocatorInUse.load(); }

}  // namespace KENGINE
