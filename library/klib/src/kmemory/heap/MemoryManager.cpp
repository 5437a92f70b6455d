#include "kmemory/heap/MemoryManager.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Address- and thread-sanitizer builds keep every block in malloc, where they
// check them. GCC names them by macro; clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KMEMORY_SMALL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KMEMORY_SMALL_BLOCKS 0
#endif
#endif
#ifndef KMEMORY_SMALL_BLOCKS
#define KMEMORY_SMALL_BLOCKS 1
#endif

namespace {

// Blocks of up to 256 bytes at the default alignment come from size-class
// pools in one reserved address range: a 16-byte record in front of each,
// per-thread caches of free blocks in front of shared pools, and live counts
// kept per thread. Larger or more aligned blocks come from malloc with the
// full record in front.

// Record in front of every large block. Its size keeps the block 16-byte
// aligned when the underlying block is.
struct alignas(16) BlockHeader {
  void* base;          // what malloc returned
  std::size_t size;    // bytes asked for
  const char* file;
  std::uint32_t line;
  std::uint32_t alignment;
  const char* scope;   // tracking scope of the allocating thread
  std::uint64_t magic;
};
static_assert(sizeof(BlockHeader) % MemoryManager::kDefaultAlignment == 0);

constexpr std::uint64_t kLiveMagic = 0x4B4D454D4C495645ull;  // "KMEMLIVE"
constexpr std::uint64_t kFreedMagic = 0x4B4D454D46524545ull;  // "KMEMFREE"

// Record in front of every small block. A free block keeps its size as
// kFreedSize and links to the next free block through the file field.
struct SmallHeader {
  const char* file;
  std::uint32_t line;
  std::uint16_t size;   // bytes asked for
  std::uint16_t scope;  // index in the scope table, 0 for none
};
static_assert(sizeof(SmallHeader) == MemoryManager::kDefaultAlignment);
struct FreeBlock {
  FreeBlock* next;
};

constexpr std::size_t kSmallLimit = 256;
constexpr unsigned kClassCount = kSmallLimit / 16 + 1;  // class c serves up to 16 * c bytes
constexpr std::uint16_t kFreedSize = 0xFFFF;
constexpr std::size_t kSpanSize = std::size_t{64} << 10;
constexpr std::size_t kRegionSize = std::size_t{64} << 30;
constexpr std::size_t kCommitStep = std::size_t{1} << 20;
// Free blocks one thread keeps per class before it hands half back (about
// 64 KiB of each class, at least 128 blocks), and how many it takes from
// the shared pool at once.
constexpr std::uint32_t CacheLimit(unsigned cls) {
  const std::uint32_t byBytes = static_cast<std::uint32_t>((std::size_t{64} << 10) / (cls * 16 + 16));
  return byBytes > 128 ? byBytes : 128;
}
constexpr std::uint32_t RefillCount(unsigned cls) { return CacheLimit(cls) / 4; }
constexpr int kMaxScopes = 4096;

constexpr unsigned ClassOf(std::size_t size) { return size ? static_cast<unsigned>((size + 15) >> 4) : 1u; }
constexpr std::size_t SlotSize(unsigned cls) { return cls * 16 + sizeof(SmallHeader); }

// ceil(2^20 / (cls + 1)): (n * inverse) >> 20 is n / (cls + 1) for every n
// below 2^20 / 17, far more than the 4,096 16-byte steps of a span.
constexpr auto kSlotInverse = [] {
  std::array<std::uint32_t, kClassCount> inverse{};
  for (unsigned c = 0; c < kClassCount; ++c) inverse[c] = ((1u << 20) + c) / (c + 1);
  return inverse;
}();

enum : std::uint8_t { kCacheUnregistered = 0, kCacheLive = 1, kCacheGone = 2 };

struct ThreadCache {
  FreeBlock* heads[kClassCount];
  std::uint32_t counts[kClassCount];
  // Written by the owning thread only; summed by GetLive*.
  std::atomic<std::int64_t> liveBlocks;
  std::atomic<std::int64_t> liveBytes;
  ThreadCache* prev;
  ThreadCache* next;
  const char* lastScope;
  std::uint16_t lastScopeId;
  std::uint8_t state;
};
// Zero at start, so reaching it needs no per-access set-up.
constinit thread_local ThreadCache t_cache{};

// Flushes the thread's cache when the thread ends.
struct CacheGuard {
  bool armed = false;
  ~CacheGuard();
};
thread_local CacheGuard t_guard;

// The shared pool of a class keeps the chains threads hand back whole, as a
// stack of batches: taking or giving one is constant time, whatever its
// length. A batch's first block notes the next batch and the chain's length
// in its free payload (every slot has at least 16 bytes of it).
struct BatchInfo {
  FreeBlock* nextBatch;
  std::uint32_t count;
};
static_assert(sizeof(BatchInfo) <= 16);
BatchInfo* InfoOf(FreeBlock* block) {
  return reinterpret_cast<BatchInfo*>(reinterpret_cast<char*>(block) + sizeof(SmallHeader));
}

struct ClassPool {
  std::mutex lock;
  FreeBlock* batches = nullptr;
  char* cursor = nullptr;  // the uncarved rest of the current span
  char* end = nullptr;
};
ClassPool g_pools[kClassCount];

// The reserved range; null until the first small block (or when it could not
// be reserved: then every block is a large one).
std::atomic<char*> g_regionBase{nullptr};
std::mutex g_regionLock;
char* g_regionCursor = nullptr;
char* g_regionCommitted = nullptr;
bool g_regionFailed = false;
// Size class of each span of the range.
std::uint8_t g_spanClass[kRegionSize / kSpanSize];

// Live counts of ended threads and of threads whose cache is gone.
std::mutex g_registryLock;
ThreadCache* g_caches = nullptr;
std::atomic<std::int64_t> g_orphanBlocks{0};
std::atomic<std::int64_t> g_orphanBytes{0};
bool g_forkHandlers = false;

// Tracking scope names of small blocks; index 0 is none.
std::mutex g_scopeLock;
std::atomic<const char*> g_scopeNames[kMaxScopes];
int g_scopeCount = 1;

std::atomic<MemoryManager::OutOfMemoryHandler> g_oomHandlers[MemoryManager::kMaxOutOfMemoryHandlers];
std::atomic<MemoryManager::FatalHook> g_fatalHook{nullptr};

// Tracking scopes of this thread, innermost last. Deeper nesting than this
// keeps counting but records the deepest stored name.
constexpr int kMaxScopeDepth = 32;
thread_local const char* t_scopes[kMaxScopeDepth];
thread_local int t_scopeDepth = 0;

void WriteAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void NotOwned(const char* file, int line) {
  char message[256];
  std::snprintf(message, sizeof message, "Fatal error: freeing a block the memory manager does not own (%s:%d)\n",
                file ? file : "?", line);
  WriteAll(message);
  std::abort();
}

// Set while this thread reports running out of memory or runs the
// handlers: a report or handler that itself fails to allocate must not
// start over.
thread_local bool t_inOutOfMemory = false;

[[noreturn]] void OutOfMemory(const char* file, int line) {
  static const char kMessage[] = "OUT OF MEMORY!";
  if (!t_inOutOfMemory) {
    t_inOutOfMemory = true;
    if (MemoryManager::FatalHook hook = g_fatalHook.load()) hook(file, line, kMessage);
  }
  // Written without the heap, which has just failed.
  WriteAll("Fatal error: ");
  WriteAll(kMessage);
  WriteAll("\n");
  std::fflush(stdout);
  _exit(1);
}

void RunOutOfMemoryHandlers(std::size_t size) {
  if (t_inOutOfMemory) return;
  t_inOutOfMemory = true;
  for (auto& slot : g_oomHandlers) {
    if (MemoryManager::OutOfMemoryHandler handler = slot.load()) handler(size);
  }
  t_inOutOfMemory = false;
}

// A fork while another thread holds a pool lock must not leave the child
// with that lock taken.
void LockAllForFork() {
  g_registryLock.lock();
  g_scopeLock.lock();
  for (ClassPool& pool : g_pools) pool.lock.lock();
  g_regionLock.lock();
}
void UnlockAllAfterFork() {
  g_regionLock.unlock();
  for (unsigned c = kClassCount; c-- > 0;) g_pools[c].lock.unlock();
  g_scopeLock.unlock();
  g_registryLock.unlock();
}

// The thread's cache joins the registry on its first use.
void Register(ThreadCache& cache) {
  t_guard.armed = true;
  std::lock_guard<std::mutex> guard(g_registryLock);
  if (!g_forkHandlers) {
    g_forkHandlers = true;
    pthread_atfork(&LockAllForFork, &UnlockAllAfterFork, &UnlockAllAfterFork);
  }
  cache.next = g_caches;
  cache.prev = nullptr;
  if (g_caches) g_caches->prev = &cache;
  g_caches = &cache;
  cache.state = kCacheLive;
}

// The owner's update of its own counts: plain adds, no locked instruction.
inline void CountLive(ThreadCache& cache, std::int64_t blocks, std::int64_t bytes) {
  cache.liveBlocks.store(cache.liveBlocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
  cache.liveBytes.store(cache.liveBytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void Count(std::int64_t blocks, std::int64_t bytes) {
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheUnregistered) Register(cache);
  if (cache.state == kCacheLive) {
    CountLive(cache, blocks, bytes);
  } else {
    g_orphanBlocks.fetch_add(blocks, std::memory_order_relaxed);
    g_orphanBytes.fetch_add(bytes, std::memory_order_relaxed);
  }
}

bool IsSmallBlock(const void* block) {
  const char* base = g_regionBase.load(std::memory_order_relaxed);
  return base && static_cast<std::size_t>(static_cast<const char*>(block) - base) < kRegionSize;
}

// Reserves the range once. Under the region lock.
bool ReserveRegion() {
  if (g_regionBase.load(std::memory_order_relaxed)) return true;
  if (g_regionFailed) return false;
  void* reserved = ::mmap(nullptr, kRegionSize + kSpanSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
  if (reserved == MAP_FAILED) {
    g_regionFailed = true;
    return false;
  }
  const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(reserved) + kSpanSize - 1) & ~(kSpanSize - 1);
  g_regionCursor = g_regionCommitted = reinterpret_cast<char*>(aligned);
  g_regionBase.store(g_regionCursor, std::memory_order_release);
  return true;
}

// A fresh span for the class, or null when the range is used up or the
// memory cannot be committed.
char* NewSpan(unsigned cls) {
  std::lock_guard<std::mutex> guard(g_regionLock);
  if (!ReserveRegion()) return nullptr;
  char* base = g_regionBase.load(std::memory_order_relaxed);
  if (static_cast<std::size_t>(g_regionCursor - base) + kSpanSize > kRegionSize) return nullptr;
  if (g_regionCursor + kSpanSize > g_regionCommitted) {
    if (::mprotect(g_regionCommitted, kCommitStep, PROT_READ | PROT_WRITE) != 0) return nullptr;
    g_regionCommitted += kCommitStep;
  }
  char* span = g_regionCursor;
  g_regionCursor += kSpanSize;
  g_spanClass[static_cast<std::size_t>(span - base) / kSpanSize] = static_cast<std::uint8_t>(cls);
  return span;
}

// A batch of free blocks of the class from the shared pool, or `want` fresh
// ones carved in address order when it has none; returns the chain and its
// length (null and 0 when no memory is left).
FreeBlock* TakeFromPool(unsigned cls, std::uint32_t want, std::uint32_t* got) {
  ClassPool& pool = g_pools[cls];
  std::lock_guard<std::mutex> guard(pool.lock);
  if (FreeBlock* batch = pool.batches) {
    pool.batches = InfoOf(batch)->nextBatch;
    *got = InfoOf(batch)->count;
    return batch;
  }
  FreeBlock* head = nullptr;
  FreeBlock** link = &head;
  std::uint32_t n = 0;
  const std::size_t slot = SlotSize(cls);
  while (n < want) {
    if (static_cast<std::size_t>(pool.end - pool.cursor) < slot) {
      char* span = NewSpan(cls);
      if (!span) break;
      pool.cursor = span;
      pool.end = span + kSpanSize;
    }
    auto* header = reinterpret_cast<SmallHeader*>(pool.cursor);
    header->size = kFreedSize;
    auto* b = reinterpret_cast<FreeBlock*>(pool.cursor);
    pool.cursor += slot;
    *link = b;
    link = &b->next;
    ++n;
  }
  *link = nullptr;
  *got = n;
  return head;
}

// Hands a null-terminated chain of count blocks back as one batch.
void ReturnToPool(unsigned cls, FreeBlock* head, std::uint32_t count) {
  ClassPool& pool = g_pools[cls];
  std::lock_guard<std::mutex> guard(pool.lock);
  InfoOf(head)->nextBatch = pool.batches;
  InfoOf(head)->count = count;
  pool.batches = head;
}

CacheGuard::~CacheGuard() {
  ThreadCache& cache = t_cache;
  if (cache.state != kCacheLive) return;
  for (unsigned c = 1; c < kClassCount; ++c) {
    FreeBlock* head = cache.heads[c];
    if (!head) continue;
    ReturnToPool(c, head, cache.counts[c]);
    cache.heads[c] = nullptr;
    cache.counts[c] = 0;
  }
  std::lock_guard<std::mutex> guard(g_registryLock);
  g_orphanBlocks.fetch_add(cache.liveBlocks.load(std::memory_order_relaxed), std::memory_order_relaxed);
  g_orphanBytes.fetch_add(cache.liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (cache.prev) cache.prev->next = cache.next;
  if (cache.next) cache.next->prev = cache.prev;
  if (g_caches == &cache) g_caches = cache.next;
  cache.state = kCacheGone;
}

// The scope's index for small records, or 0 when the table is full.
std::uint16_t ScopeIndex(ThreadCache& cache, const char* scope) {
  if (cache.lastScope == scope) return cache.lastScopeId;
  std::lock_guard<std::mutex> guard(g_scopeLock);
  int found = 0;
  for (int i = 1; i < g_scopeCount; ++i) {
    if (g_scopeNames[i].load(std::memory_order_relaxed) == scope) {
      found = i;
      break;
    }
  }
  if (!found && g_scopeCount < kMaxScopes) {
    found = g_scopeCount++;
    g_scopeNames[found].store(scope, std::memory_order_release);
  }
  if (!found) return 0;
  cache.lastScope = scope;
  cache.lastScopeId = static_cast<std::uint16_t>(found);
  return cache.lastScopeId;
}

// A small block, or null when it must come from malloc instead.
void* AllocateSmall(std::size_t size, const char* file, int line) {
  const unsigned cls = ClassOf(size);
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheUnregistered) Register(cache);
  std::uint16_t scopeIndex = 0;
  if (const char* scope = MemoryManager::GetCurrentScope()) {
    scopeIndex = ScopeIndex(cache, scope);
    if (!scopeIndex) return nullptr;
  }
  FreeBlock* block = cache.heads[cls];
  if (!block) {
    std::uint32_t got = 0;
    // A thread past its end keeps nothing: one block at a time.
    block = TakeFromPool(cls, cache.state == kCacheLive ? RefillCount(cls) : 1, &got);
    if (!block) return nullptr;
    if (cache.state != kCacheLive && block->next) {
      ReturnToPool(cls, block->next, got - 1);
      block->next = nullptr;
      got = 1;
    }
    cache.counts[cls] = got;
  }
  cache.heads[cls] = block->next;
  --cache.counts[cls];
  auto* header = reinterpret_cast<SmallHeader*>(block);
  header->file = file;
  header->line = static_cast<std::uint32_t>(line);
  header->size = static_cast<std::uint16_t>(size);
  header->scope = scopeIndex;
  if (cache.state == kCacheLive) {
    CountLive(cache, 1, static_cast<std::int64_t>(size));
  } else {
    Count(1, static_cast<std::int64_t>(size));
  }
  return header + 1;
}

SmallHeader* CheckedSmallHeader(const void* block, const char* file, int line) {
  auto* header = reinterpret_cast<SmallHeader*>(const_cast<char*>(static_cast<const char*>(block))) - 1;
  const char* base = g_regionBase.load(std::memory_order_relaxed);
  const std::size_t offset = static_cast<std::size_t>(reinterpret_cast<const char*>(header) - base);
  // A record before the range's start, off the 16-byte grid or in a span no
  // class was given is not read at all: its bytes may not be mapped.
  if (offset >= kRegionSize || (offset & 15) != 0) NotOwned(file, line);
  const unsigned cls = g_spanClass[offset / kSpanSize];
  if (cls == 0) NotOwned(file, line);
  // The record must start a slot: its 16-byte index within the span is a
  // multiple of the slot's 16-byte count (cls + 1), tested by multiplying
  // with the inverse, which is exact for every index of a span.
  const std::uint32_t index = static_cast<std::uint32_t>(offset % kSpanSize) >> 4;
  const std::uint32_t quotient = static_cast<std::uint32_t>((std::uint64_t{index} * kSlotInverse[cls]) >> 20);
  if (quotient * (cls + 1) != index || header->size > kSmallLimit || ClassOf(header->size) != cls) {
    NotOwned(file, line);
  }
  return header;
}

void FreeSmall(void* block, const char* file, int line) {
  SmallHeader* header = CheckedSmallHeader(block, file, line);
  const unsigned cls = ClassOf(header->size);
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheLive) {
    CountLive(cache, -1, -static_cast<std::int64_t>(header->size));
  } else {
    Count(-1, -static_cast<std::int64_t>(header->size));
  }
  header->size = kFreedSize;
  auto* freed = reinterpret_cast<FreeBlock*>(header);
  if (cache.state != kCacheLive) {
    freed->next = nullptr;
    ReturnToPool(cls, freed, 1);
    return;
  }
  freed->next = cache.heads[cls];
  cache.heads[cls] = freed;
  if (++cache.counts[cls] <= CacheLimit(cls)) return;
  // Hands back every block but the newest, in one piece.
  FreeBlock* give = freed->next;
  freed->next = nullptr;
  ReturnToPool(cls, give, cache.counts[cls] - 1);
  cache.counts[cls] = 1;
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

// Allocates size bytes at the alignment (a power of two, at least 16).
void* AllocateBlock(std::size_t alignment, std::size_t size, const char* file, int line) {
  if (alignment < MemoryManager::kDefaultAlignment) alignment = MemoryManager::kDefaultAlignment;
  if (KMEMORY_SMALL_BLOCKS && size <= kSmallLimit && alignment == MemoryManager::kDefaultAlignment) {
    if (void* block = AllocateSmall(size, file, line)) return block;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // malloc gives 16-byte aligned blocks; more alignment costs a slack.
    const std::size_t slack = alignment > MemoryManager::kDefaultAlignment ? alignment : 0;
    if (size <= MemoryManager::kMaxAllocationSize && slack <= MemoryManager::kMaxAllocationSize - size) {
      void* base = std::malloc(sizeof(BlockHeader) + slack + (size ? size : 1));
      if (base) {
        std::uintptr_t user = reinterpret_cast<std::uintptr_t>(base) + sizeof(BlockHeader);
        user = (user + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
        BlockHeader* header = reinterpret_cast<BlockHeader*>(user - sizeof(BlockHeader));
        header->base = base;
        header->size = size;
        header->file = file;
        header->line = static_cast<std::uint32_t>(line);
        header->alignment = static_cast<std::uint32_t>(alignment);
        header->scope = MemoryManager::GetCurrentScope();
        header->magic = kLiveMagic;
        Count(1, static_cast<std::int64_t>(size));
        return reinterpret_cast<void*>(user);
      }
    }
    if (attempt == 0) RunOutOfMemoryHandlers(size);
  }
  OutOfMemory(file, line);
}

BlockHeader* CheckedHeader(const void* block, const char* file, int line) {
  BlockHeader* header = HeaderOf(block);
  if (header->magic != kLiveMagic) NotOwned(file, line);
  return header;
}

}  // namespace

void* MemoryManager::Allocate(std::size_t size, const char* file, int line) {
  return AllocateBlock(kDefaultAlignment, size, file, line);
}

void* MemoryManager::AllocatePageAligned(std::size_t size, unsigned, const char* file, int line) {
  return AllocateBlock(kPageSize, size, file, line);
}

void* MemoryManager::AllocateAligned(std::size_t alignment, std::size_t size, const char* file, int line) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    char message[128];
    std::snprintf(message, sizeof message, "Fatal error: alignment %zu is not a power of two\n", alignment);
    WriteAll(message);
    std::abort();
  }
  return AllocateBlock(alignment, size, file, line);
}

void* MemoryManager::Reallocate(void* block, std::size_t size, const char* file, int line) {
  if (!block) return Allocate(size, file, line);
  if (size == 0) {
    Free(block, file, line);
    return nullptr;
  }
  std::size_t oldSize = 0;
  std::size_t alignment = kDefaultAlignment;
  if (IsSmallBlock(block)) {
    oldSize = CheckedSmallHeader(block, file, line)->size;
  } else {
    BlockHeader* header = CheckedHeader(block, file, line);
    oldSize = header->size;
    alignment = header->alignment;
  }
  void* fresh = AllocateBlock(alignment, size, file, line);
  std::memcpy(fresh, block, oldSize < size ? oldSize : size);
  Free(block, file, line);
  return fresh;
}

void MemoryManager::Free(void* block, const char* file, int line) {
  if (!block) return;
  if (IsSmallBlock(block)) {
    FreeSmall(block, file, line);
    return;
  }
  BlockHeader* header = CheckedHeader(block, file, line);
  Count(-1, -static_cast<std::int64_t>(header->size));
  header->magic = kFreedMagic;
  std::free(header->base);
}

std::size_t MemoryManager::GetBlockSize(const void* block) {
  if (!block) return 0;
  if (IsSmallBlock(block)) return reinterpret_cast<const SmallHeader*>(block)[-1].size;
  return HeaderOf(block)->size;
}
const char* MemoryManager::GetBlockFile(const void* block) {
  if (!block) return nullptr;
  if (IsSmallBlock(block)) return reinterpret_cast<const SmallHeader*>(block)[-1].file;
  return HeaderOf(block)->file;
}
int MemoryManager::GetBlockLine(const void* block) {
  if (!block) return 0;
  if (IsSmallBlock(block)) return static_cast<int>(reinterpret_cast<const SmallHeader*>(block)[-1].line);
  return static_cast<int>(HeaderOf(block)->line);
}

const char* MemoryManager::GetBlockScope(const void* block) {
  if (!block) return nullptr;
  if (IsSmallBlock(block)) {
    const std::uint16_t index = reinterpret_cast<const SmallHeader*>(block)[-1].scope;
    return index ? g_scopeNames[index].load(std::memory_order_acquire) : nullptr;
  }
  return HeaderOf(block)->scope;
}

void MemoryManager::EnterScope(const char* name) {
  if (t_scopeDepth < kMaxScopeDepth) t_scopes[t_scopeDepth] = name;
  ++t_scopeDepth;
}

void MemoryManager::LeaveScope() {
  if (t_scopeDepth > 0) --t_scopeDepth;
}

const char* MemoryManager::GetCurrentScope() {
  if (t_scopeDepth == 0) return nullptr;
  return t_scopes[(t_scopeDepth < kMaxScopeDepth ? t_scopeDepth : kMaxScopeDepth) - 1];
}

namespace {
// Live blocks and bytes summed over every thread.
std::pair<std::int64_t, std::int64_t> LiveTotals() {
  std::lock_guard<std::mutex> guard(g_registryLock);
  std::int64_t blocks = g_orphanBlocks.load(std::memory_order_relaxed);
  std::int64_t bytes = g_orphanBytes.load(std::memory_order_relaxed);
  for (ThreadCache* cache = g_caches; cache; cache = cache->next) {
    blocks += cache->liveBlocks.load(std::memory_order_relaxed);
    bytes += cache->liveBytes.load(std::memory_order_relaxed);
  }
  return {blocks, bytes};
}
}  // namespace

std::size_t MemoryManager::GetLiveBlockCount() { return static_cast<std::size_t>(LiveTotals().first); }
std::size_t MemoryManager::GetLiveBytes() { return static_cast<std::size_t>(LiveTotals().second); }

bool MemoryManager::AddOutOfMemoryHandler(OutOfMemoryHandler handler) {
  if (!handler) return false;
  for (auto& slot : g_oomHandlers) {
    OutOfMemoryHandler expected = nullptr;
    if (slot.compare_exchange_strong(expected, handler)) return true;
  }
  return false;
}

void MemoryManager::RemoveOutOfMemoryHandler(OutOfMemoryHandler handler) {
  for (auto& slot : g_oomHandlers) {
    OutOfMemoryHandler expected = handler;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

MemoryManager::FatalHook MemoryManager::SetFatalHook(FatalHook hook) { return g_fatalHook.exchange(hook); }

// The global allocation operators: every C++ allocation of the program goes
// through the memory manager. Array and scalar forms share the block format.

namespace {
constexpr const char* kNewTag = "operator new";
}

void* operator new(std::size_t size) { return MemoryManager::Allocate(size, kNewTag, 0); }
void* operator new[](std::size_t size) { return MemoryManager::Allocate(size, kNewTag, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return MemoryManager::Allocate(size, kNewTag, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return MemoryManager::Allocate(size, kNewTag, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return MemoryManager::AllocateAligned(static_cast<std::size_t>(alignment), size, kNewTag, 0);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return MemoryManager::AllocateAligned(static_cast<std::size_t>(alignment), size, kNewTag, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return MemoryManager::AllocateAligned(static_cast<std::size_t>(alignment), size, kNewTag, 0);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return MemoryManager::AllocateAligned(static_cast<std::size_t>(alignment), size, kNewTag, 0);
}

void operator delete(void* block) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete[](void* block) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete(void* block, std::size_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete[](void* block, std::size_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete(void* block, const std::nothrow_t&) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete(void* block, std::align_val_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete[](void* block, std::align_val_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(block, kNewTag, 0); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  MemoryManager::Free(block, kNewTag, 0);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  MemoryManager::Free(block, kNewTag, 0);
}
