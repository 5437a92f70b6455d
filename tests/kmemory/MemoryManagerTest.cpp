/*
 * Checks the memory manager from both of its entrances: direct calls to MemoryManager and the
 * global new and delete operators that feed into it. Ordinary tests allocate, read back what is
 * recorded for the block (size, source position, scope) and free it, comparing live counts with a
 * baseline taken beforehand. Failures that end the process run as death tests, in a child process,
 * so handlers installed there do not reach other tests and the evidence has to travel through
 * stderr and the exit code. Sanitizer macros near the end leave out checks that do not apply to
 * such builds.
 */
#include "kcore/debug/Fatal.h"
#include "kmemory/heap/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

bool IsAligned(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(MemoryManager, AlignmentOfEachKind) {
  // Zero is a valid size that still yields a block to be freed. 15, 16 and 17 straddle the minimum
  // alignment, and 70000 spans many pages.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 70000u}) {
    void* a = MemoryManager::Allocate(size, __FILE__, __LINE__);
    void* p = MemoryManager::AllocatePageAligned(size, 0, __FILE__, __LINE__);
    void* x = MemoryManager::AllocateAligned(128, size, __FILE__, __LINE__);
    // An alignment below 16 is raised to it, so asking for 4 must still give 16.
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
  // The count covers the whole process, including whatever came through operator new, so only the
  // difference from this baseline means anything.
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
  // Reallocate is not told the alignment; the 256 asked for at first must survive the change of
  // size.
  EXPECT_TRUE(IsAligned(p, 256));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  p = static_cast<unsigned char*>(MemoryManager::Reallocate(p, 3, __FILE__, __LINE__));
  // Shrinking keeps the leading bytes, here 1, 2, 3.
  EXPECT_EQ(p[2], 3);
  EXPECT_EQ(MemoryManager::GetBlockSize(p), 3u);
  EXPECT_EQ(MemoryManager::Reallocate(p, 0, __FILE__, __LINE__), nullptr);  // frees

  // Reallocating null acts as a plain allocation with the default alignment of 16.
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
  // An int array carries no element count in front, so many is the start of the block and its size
  // is exactly 10 * sizeof(int).
  EXPECT_EQ(MemoryManager::GetBlockSize(many), 10 * sizeof(int));
  delete[] many;

  // A type aligned beyond the default makes the compiler choose the operator overloads that take
  // std::align_val_t, for arrays as well.
  auto* wide = new Wide64;
  EXPECT_TRUE(IsAligned(wide, 64));
  delete wide;
  auto* wideArray = new Wide64[3];
  EXPECT_TRUE(IsAligned(wideArray, 64));
  delete[] wideArray;

  int* quiet = new (std::nothrow) int(1);
  ASSERT_NE(quiet, nullptr);
  // Called by name because a delete expression would pick the ordinary operator and leave the
  // nothrow form untested.
  operator delete(quiet, std::nothrow);

  int* nothing = nullptr;
  delete nothing;  // does nothing
  delete[] nothing;
  operator delete(nullptr, std::align_val_t{64});
}

std::size_t g_requestSeen = 0;
// The line on stderr is what the death test looks for, as the variable changes only in the child
// process.
void RecordingHandler(std::size_t size) {
  g_requestSeen = size;
  std::fputs("handler ran\n", stderr);
}

// One byte over the limit fails for certain without using up real memory. The pattern requires the
// handler's line before the fatal one, and exit code 1 shows an orderly exit, not a signal.
TEST(MemoryManagerDeathTest, OutOfMemoryRunsHandlersThenIsFatal) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        MemoryManager::AddOutOfMemoryHandler(&RecordingHandler);
        MemoryManager::Allocate(MemoryManager::kMaxAllocationSize + 1, __FILE__, __LINE__);
      },
      testing::ExitedWithCode(1), "handler ran.*Fatal error: OUT OF MEMORY!");
}

// Even the nothrow form must end the process. If it returned null, the child would run on past the
// printf and the test would fail. The volatile size keeps the compiler from working out the
// request in advance.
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
// Prints only when the message matches exactly, so the expected text on stderr proves both the
// call and its argument. Returning false still leads to exit code 1.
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
  // Fails while the first failure is being reported. The process is expected to end inside this
  // call, so the line after it is not reached.
  void* again = MemoryManager::Allocate(MemoryManager::kMaxAllocationSize + 1, __FILE__, __LINE__);
  std::fprintf(stderr, "unreachable %p\n", again);
  return false;
}

// The pattern wants the fatal line directly after the callback's own: the nested failure goes
// straight to the end instead of calling the callback again.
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
    // The scope must be a named variable, since a temporary would leave it again at the end of the
    // statement.
    ScopedMemoryScope flash("Flash");
    inFlash = MemoryManager::Allocate(8, __FILE__, __LINE__);
    {
      ScopedMemoryScope inner("Flash.Movie");
      inInner = MemoryManager::Allocate(8, __FILE__, __LINE__);
    }
    afterInner = MemoryManager::Allocate(8, __FILE__, __LINE__);
  }
  // Read after both scopes have closed: a block keeps the tag that was current when it was
  // allocated. afterInner shows that leaving the inner scope brings back the outer one.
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

namespace {

// Blocks change threads: allocated on one, checked and freed on another,
// some left behind by a thread that has ended. The live counts are the
// process's whichever thread counted them.
TEST(MemoryManager, BlocksMoveBetweenThreadsAndCountsStayWhole) {
  std::vector<void*> made;
  // Both vectors take their storage before the baseline, because it comes from operator new and is
  // counted too. Growing later would add blocks of their own to the comparisons below.
  made.reserve(601);
  std::vector<std::thread> churners;
  churners.reserve(4);
  std::size_t bytes = 0;
  const std::size_t blocksBefore = MemoryManager::GetLiveBlockCount();
  const std::size_t bytesBefore = MemoryManager::GetLiveBytes();
  std::thread maker([&] {
    for (std::size_t size = 0; size <= 600; ++size) {
      // Sizes 0 to 600 make 601 blocks, so a block's index is its size and its line is the size
      // plus one. The checks below rely on this.
      made.push_back(MemoryManager::Allocate(size, "maker.cpp", static_cast<int>(size) + 1));
      std::memset(made.back(), 0x5A, size);
      bytes += size;
    }
  });
  maker.join();
  EXPECT_EQ(MemoryManager::GetLiveBlockCount(), blocksBefore + made.size());
  EXPECT_EQ(MemoryManager::GetLiveBytes(), bytesBefore + bytes);
  for (std::size_t size = 0; size < made.size(); ++size) {
    ASSERT_TRUE(IsAligned(made[size], 16)) << size;
    EXPECT_EQ(MemoryManager::GetBlockSize(made[size]), size);
    EXPECT_STREQ(MemoryManager::GetBlockFile(made[size]), "maker.cpp");
    EXPECT_EQ(MemoryManager::GetBlockLine(made[size]), static_cast<int>(size) + 1);
  }
  // Another thread frees half; this one the rest.
  std::thread freer([&] {
    // Takes the even indices, 301 blocks; the 300 odd ones are left for the main thread.
    for (std::size_t i = 0; i < made.size(); i += 2) MemoryManager::Free(made[i], __FILE__, __LINE__);
  });
  freer.join();
  for (std::size_t i = 1; i < made.size(); i += 2) MemoryManager::Free(made[i], __FILE__, __LINE__);
  EXPECT_EQ(MemoryManager::GetLiveBlockCount(), blocksBefore);
  EXPECT_EQ(MemoryManager::GetLiveBytes(), bytesBefore);

  // Many threads churning at once never hand out one block twice.
  std::atomic<int> overlaps{0};
  for (int t = 0; t < 4; ++t) {
    churners.emplace_back([t, &overlaps] {
      std::vector<unsigned char*> live;
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 300; ++i) {
          // Sizes run from 1 to 256 in scattered order: i = 7 in thread 1 gives 1 + (260 % 256) =
          // 5.
          const std::size_t size = 1 + static_cast<std::size_t>((i * 37 + t) % 256);
          auto* p = static_cast<unsigned char*>(::operator new(size));
          // Each thread fills its blocks with its own mark, 1 to 4. Had two threads been given the
          // same memory, one would find the other's mark when it checks before freeing.
          std::memset(p, t + 1, size);
          live.push_back(p);
        }
        for (unsigned char* p : live) {
          const std::size_t size = MemoryManager::GetBlockSize(p);
          for (std::size_t b = 0; b < size; ++b) {
            if (p[b] != t + 1) {
              overlaps.fetch_add(1);
              break;
            }
          }
          ::operator delete(p);
        }
        live.clear();
      }
    });
  }
  // Joined before the totals are read, since the threads refer to overlaps and free their own
  // vectors as they end.
  for (std::thread& th : churners) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(MemoryManager::GetLiveBlockCount(), blocksBefore);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by a macro, Clang through __has_feature. That query sits in an #if
// of its own because a compiler lacking it could not parse the call, even behind defined().
#define KMEMORY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KMEMORY_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KMEMORY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KMEMORY_TEST_TSAN 1
#endif
#endif
#if !defined(KMEMORY_TEST_ASAN)
// (The address sanitizer reports these itself, in its own words.)
TEST(MemoryManagerDeathTest, FreeingTwiceOrInsideABlockIsFatal) {
  // The report must name the position of the second Free, not that of the allocation or the first
  // Free.
  for (std::size_t size : {8u, 200u, 4000u}) {
    EXPECT_DEATH(
        {
          void* p = MemoryManager::Allocate(size, __FILE__, __LINE__);
          MemoryManager::Free(p, __FILE__, __LINE__);
          MemoryManager::Free(p, "twice.cpp", 9);
        },
        "freeing a block the memory manager does not own \\(twice.cpp:9\\)");
  }
  // An offset of 32 keeps the address 16-aligned and within the 100 bytes, so an alignment test
  // alone would not reveal that it is no block's start.
  EXPECT_DEATH(
      {
        auto* p = static_cast<char*>(MemoryManager::Allocate(100, __FILE__, __LINE__));
        MemoryManager::Free(p + 32, "inside.cpp", 4);
      },
      "does not own \\(inside.cpp:4\\)");
#if !defined(KMEMORY_TEST_TSAN)
  // An address far past every block handed out (in the pools' range but in
  // no span of theirs) is refused before its bytes are read. (The thread
  // sanitizer's build keeps every block in malloc: there is no such range.)
  EXPECT_DEATH(
      {
        auto* p = static_cast<char*>(MemoryManager::Allocate(100, __FILE__, __LINE__));
        const std::uintptr_t far = reinterpret_cast<std::uintptr_t>(p) + (std::uintptr_t{1} << 32);
        MemoryManager::Free(reinterpret_cast<void*>(far), "beyond.cpp", 5);
      },
      "does not own \\(beyond.cpp:5\\)");
#endif
}
#endif

}  // namespace
