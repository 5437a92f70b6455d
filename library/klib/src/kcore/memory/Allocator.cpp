#include "kcore/memory/Allocator.h"

#include "kmemory/heap/MemoryManager.h"

namespace KCORE {

namespace {
constexpr const char* kContainerTag = "kcore/DefaultAllocator";
constexpr const char* kStringTag = "kcore/StringAllocator";
}  // namespace

void* DefaultAllocator::Allocate(std::size_t bytes) { return MemoryManager::Allocate(bytes, kContainerTag, 0); }

void* DefaultAllocator::Reallocate(void* block, std::size_t bytes) {
  return MemoryManager::Reallocate(block, bytes, kContainerTag, 0);
}

void DefaultAllocator::Free(void* block) { MemoryManager::Free(block, kContainerTag, 0); }

void* StringAllocator::Allocate(std::size_t bytes) { return MemoryManager::Allocate(bytes, kStringTag, 0); }

// The size is ignored; the block pointer and the tag are enough for the heap call.
void StringAllocator::Free(void* block, std::size_t) { MemoryManager::Free(block, kStringTag, 0); }

}  // namespace KCORE
