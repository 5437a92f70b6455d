#pragma once
// Storage of the lockstep protocol's frame records and bit-stream buffers.
// Without a pool every block comes from the heap. With a pool installed (a
// byte budget for the match) blocks are counted against it; running past it
// is fatal: "Out of LockStep Protocol memory".

#include <cstddef>

namespace KENGINE {

struct LockStepAllocator {
  static void* Allocate(std::size_t bytes);
  static void Free(void* block);

  // Installs a budget of `bytes` (0 removes it). Blocks allocated before
  // keep their accounting.
  static void SetPoolBudget(std::size_t bytes);
  static std::size_t GetBytesInUse();
};

}  // namespace KENGINE
