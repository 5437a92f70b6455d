#include "kmemory/heap/MemoryManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Record in front of every block. Its size keeps the block 16-byte aligned
// when the underlying block is.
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

std::atomic<std::size_t> g_liveBlocks{0};
std::atomic<std::size_t> g_liveBytes{0};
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

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

// Allocates size bytes at the alignment (a power of two, at least 16).
void* AllocateBlock(std::size_t alignment, std::size_t size, const char* file, int line) {
  if (alignment < MemoryManager::kDefaultAlignment) alignment = MemoryManager::kDefaultAlignment;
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
        g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
        g_liveBytes.fetch_add(size, std::memory_order_relaxed);
        return reinterpret_cast<void*>(user);
      }
    }
    if (attempt == 0) RunOutOfMemoryHandlers(size);
  }
  OutOfMemory(file, line);
}

BlockHeader* CheckedHeader(const void* block, const char* file, int line) {
  BlockHeader* header = HeaderOf(block);
  if (header->magic != kLiveMagic) {
    char message[256];
    std::snprintf(message, sizeof message, "Fatal error: freeing a block the memory manager does not own (%s:%d)\n",
                  file ? file : "?", line);
    WriteAll(message);
    std::abort();
  }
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
  BlockHeader* header = CheckedHeader(block, file, line);
  const std::size_t oldSize = header->size;
  void* fresh = AllocateBlock(header->alignment, size, file, line);
  std::memcpy(fresh, block, oldSize < size ? oldSize : size);
  Free(block, file, line);
  return fresh;
}

void MemoryManager::Free(void* block, const char* file, int line) {
  if (!block) return;
  BlockHeader* header = CheckedHeader(block, file, line);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  g_liveBytes.fetch_sub(header->size, std::memory_order_relaxed);
  header->magic = kFreedMagic;
  std::free(header->base);
}

std::size_t MemoryManager::GetBlockSize(const void* block) { return block ? HeaderOf(block)->size : 0; }
const char* MemoryManager::GetBlockFile(const void* block) { return block ? HeaderOf(block)->file : nullptr; }
int MemoryManager::GetBlockLine(const void* block) { return block ? static_cast<int>(HeaderOf(block)->line) : 0; }

const char* MemoryManager::GetBlockScope(const void* block) { return block ? HeaderOf(block)->scope : nullptr; }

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

std::size_t MemoryManager::GetLiveBlockCount() { return g_liveBlocks.load(std::memory_order_relaxed); }
std::size_t MemoryManager::GetLiveBytes() { return g_liveBytes.load(std::memory_order_relaxed); }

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
