#pragma once
// Allocators of the core containers: thin, stateless front ends of the
// memory manager that tag their blocks with the container kind.

#include <cstddef>

namespace KCORE {

// Storage of arrays and maps. Blocks are 16-byte aligned and Reallocate keeps
// the contents, so records that begin with four-float vectors stay aligned.
struct DefaultAllocator {
  static void* Allocate(std::size_t bytes);
  static void* Reallocate(void* block, std::size_t bytes);
  static void Free(void* block);
};

// Heap text of the engine strings.
struct StringAllocator {
  static void* Allocate(std::size_t bytes);
  static void Free(void* block, std::size_t bytes);
};

}  // namespace KCORE
