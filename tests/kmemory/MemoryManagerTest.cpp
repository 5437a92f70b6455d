#include "kcore/debug/Fatal.h"
#include "kmemory/heap/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

bool IsAligned(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(MemoryManager, AlignmentOfEachKind) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 70000u}) {
    void* a = MemoryManager::Allocate(size, __FILE__, __LINE__);
    void* p = MemoryManager::AllocatePageAligned(size, 0, __FILE__, __LINE__);
    void* x = MemoryManager::AllocateAligned(128, size, __FILE__, __LINE__);
    void* small = MemoryManager::AllocateAligned(4, size, __FILE__, __LINE__);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(IsAligned(a, 16)) << size;
    EXPECT_TRUE(IsAligned(p, 4096)) << size;
    EXPECT_TRUE(IsAligned(x, 128)) << size;
    EXPECT_TRUE(IsAligned(small, 16)) << size;
    std::memset(a, 0xAB, size);  // the whole size is usable (ASan checks)
    std::memset(p, 0xAB, size);
    std::memset(x, 0xAB, size);
    MemoryManager::Free(a, __FILE__, __LINE__);
    MemoryManager::Free(p, __FILE__, __LINE__);
    MemoryManager::Free(x, __FILE__, __LINE__);
    MemoryManager::Free(small, __FILE__, __LINE__);
  }
  MemoryManager::Free(nullptr, __FILE__, __LINE__);
}

TEST(MemoryManager, RecordsSourceAndSize) {
  const std::size_t blocksBefore = MemoryManager::GetLiveBlockCount();
  void* p = MemoryManager::Allocate(40, "unit/source.cpp", 77);
  EXPECT_EQ(MemoryManager::GetBlockSize(p), 40u);
  EXPECT_STREQ(MemoryManager::GetBlockFile(p), "unit/source.cpp");
  EXPECT_EQ(MemoryManager::GetBlockLine(p), 77);
  EXPECT_EQ(MemoryManager::GetLiveBlockCount(), blocksBefore + 1);
  MemoryManager::Free(p, __FILE__, __LINE__);
  EXPECT_EQ(MemoryManager::GetLiveBlockCount(), blocksBefore);
}

TEST(MemoryManager, ReallocateKeepsContentsAndAlignment) {
  auto* p = static_cast<unsigned char*>(MemoryManager::AllocateAligned(256, 10, __FILE__, __LINE__));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
  p = static_cast<unsigned char*>(MemoryManager::Reallocate(p, 5000, __FILE__, __LINE__));
  EXPECT_TRUE(IsAligned(p, 256));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  p = static_cast<unsigned char*>(MemoryManager::Reallocate(p, 3, __FILE__, __LINE__));
  EXPECT_EQ(p[2], 3);
  EXPECT_EQ(MemoryManager::GetBlockSize(p), 3u);
  EXPECT_EQ(MemoryManager::Reallocate(p, 0, __FILE__, __LINE__), nullptr);  // frees

  void* fresh = MemoryManager::Reallocate(nullptr, 32, __FILE__, __LINE__);
  EXPECT_TRUE(IsAligned(fresh, 16));
  MemoryManager::Free(fresh, __FILE__, __LINE__);
}

struct alignas(64) Wide64 {
  char bytes[64];
};

TEST(MemoryManager, GlobalOperatorsGoThroughTheManager) {
  int* one = new int(5);
  EXPECT_STREQ(MemoryManager::GetBlockFile(one), "operator new");
  EXPECT_EQ(MemoryManager::GetBlockSize(one), sizeof(int));
  delete one;

  int* many = new int[10];
  EXPECT_EQ(MemoryManager::GetBlockSize(many), 10 * sizeof(int));
  delete[] many;

  auto* wide = new Wide64;
  EXPECT_TRUE(IsAligned(wide, 64));
  delete wide;
  auto* wideArray = new Wide64[3];
  EXPECT_TRUE(IsAligned(wideArray, 64));
  delete[] wideArray;

  int* quiet = new (std::nothrow) int(1);
  ASSERT_NE(quiet, nullptr);
  operator delete(quiet, std::nothrow);

  int* nothing = nullptr;
  delete nothing;  // does nothing
  delete[] nothing;
  operator delete(nullptr, std::align_val_t{64});
}

std::size_t g_requestSeen = 0;
void RecordingHandler(std::size_t size) {
  g_requestSeen = size;
  std::fputs("handler ran\n", stderr);
}

TEST(MemoryManagerDeathTest, OutOfMemoryRunsHandlersThenIsFatal) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        MemoryManager::AddOutOfMemoryHandler(&RecordingHandler);
        MemoryManager::Allocate(MemoryManager::kMaxAllocationSize + 1, __FILE__, __LINE__);
      },
      testing::ExitedWithCode(1), "handler ran.*Fatal error: OUT OF MEMORY!");
}

TEST(MemoryManagerDeathTest, OperatorNewNeverReturnsNull) {
  EXPECT_EXIT(
      {
        const volatile std::size_t huge = MemoryManager::kMaxAllocationSize + 16;
        char* p = new (std::nothrow) char[huge];
        std::printf("returned %p\n", static_cast<void*>(p));
      },
      testing::ExitedWithCode(1), "Fatal error: OUT OF MEMORY!");
}

bool g_callbackSawMessage = false;
bool CaptureOutOfMemory(const char*, int, const char* message) {
  g_callbackSawMessage = std::strcmp(message, "OUT OF MEMORY!") == 0;
  if (g_callbackSawMessage) std::fputs("callback got OUT OF MEMORY!\n", stderr);
  return false;
}

TEST(MemoryManagerDeathTest, ReportGoesThroughTheInstalledFatalCallback) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(&CaptureOutOfMemory);
        MemoryManager::AllocatePageAligned(MemoryManager::kMaxAllocationSize * 2, 0, __FILE__, __LINE__);
      },
      testing::ExitedWithCode(1), "callback got OUT OF MEMORY!");
}

}  // namespace

namespace {

// A fatal callback that itself allocates must not recurse without end when
// the allocation it reports keeps failing.
bool AllocatingCallback(const char*, int, const char* message) {
  std::fprintf(stderr, "reporting %s\n", message);
  void* again = MemoryManager::Allocate(MemoryManager::kMaxAllocationSize + 1, __FILE__, __LINE__);
  std::fprintf(stderr, "unreachable %p\n", again);
  return false;
}

TEST(MemoryManagerDeathTest, FailingAllocationInsideTheReportDoesNotRecurse) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(&AllocatingCallback);
        MemoryManager::Allocate(MemoryManager::kMaxAllocationSize + 1, __FILE__, __LINE__);
      },
      testing::ExitedWithCode(1), "reporting OUT OF MEMORY!\nFatal error: OUT OF MEMORY!");
}

}  // namespace

namespace {

TEST(MemoryManager, TrackingScopesTagBlocksAndNest) {
  void* outside = MemoryManager::Allocate(8, __FILE__, __LINE__);
  void* inFlash;
  void* inInner;
  void* afterInner;
  {
    ScopedMemoryScope flash("Flash");
    inFlash = MemoryManager::Allocate(8, __FILE__, __LINE__);
    {
      ScopedMemoryScope inner("Flash.Movie");
      inInner = MemoryManager::Allocate(8, __FILE__, __LINE__);
    }
    afterInner = MemoryManager::Allocate(8, __FILE__, __LINE__);
  }
  EXPECT_EQ(MemoryManager::GetBlockScope(outside), nullptr);
  EXPECT_STREQ(MemoryManager::GetBlockScope(inFlash), "Flash");
  EXPECT_STREQ(MemoryManager::GetBlockScope(inInner), "Flash.Movie");
  EXPECT_STREQ(MemoryManager::GetBlockScope(afterInner), "Flash");
  EXPECT_EQ(MemoryManager::GetCurrentScope(), nullptr);
  MemoryManager::LeaveScope();  // unbalanced leave is ignored
  EXPECT_EQ(MemoryManager::GetCurrentScope(), nullptr);
  for (void* p : {outside, inFlash, inInner, afterInner}) MemoryManager::Free(p, __FILE__, __LINE__);
}

}  // namespace
