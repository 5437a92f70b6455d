// This program links only the core library; the global operator new must
// still be the memory manager's.
#include "kcore/text/String.h"
#include "kmemory/heap/MemoryManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(AllocationRoute, GlobalNewReachesTheMemoryManager) {
  auto value = std::make_unique<long>(3);
  EXPECT_STREQ(MemoryManager::GetBlockFile(value.get()), "operator new");

  KCORE::String heapText("a text that needs a heap block");
  EXPECT_STREQ(MemoryManager::GetBlockFile(heapText.c_str()), "kcore/StringAllocator");
}

}  // namespace
