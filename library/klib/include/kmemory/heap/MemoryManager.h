#pragma once
// The engine's general allocator. Every block carries a small record of its
// size and of the source file and line that asked for it; the global
// operator new and operator delete forward here.

#include <cstddef>
#include <cstdint>

class MemoryManager {
 public:
  // Blocks from Allocate and Reallocate are aligned to this.
  static constexpr std::size_t kDefaultAlignment = 16;
  static constexpr std::size_t kPageSize = 4096;
  // Requests above this can never be met and fail at once.
  static constexpr std::size_t kMaxAllocationSize = (std::size_t{1} << 40) - (std::size_t{1} << 20);

  // None of these returns null: a request that cannot be met runs the
  // out-of-memory handlers, retries once and then raises the fatal error
  // "OUT OF MEMORY!".
  static void* Allocate(std::size_t size, const char* file, int line);
  static void* AllocatePageAligned(std::size_t size, unsigned flags, const char* file, int line);
  // Alignment must be a power of two; smaller than 16 is raised to 16.
  static void* AllocateAligned(std::size_t alignment, std::size_t size, const char* file, int line);
  // Keeps the contents up to the smaller size and the block's alignment.
  // A null block allocates; a zero size frees and returns null.
  static void* Reallocate(void* block, std::size_t size, const char* file, int line);
  // Releases a block from any of the above; null is ignored.
  static void Free(void* block, const char* file, int line);

  // Record of a live block.
  static std::size_t GetBlockSize(const void* block);
  static const char* GetBlockFile(const void* block);
  static int GetBlockLine(const void* block);
  // The tracking scope that was current on the allocating thread (or null).
  static const char* GetBlockScope(const void* block);

  // Memory-tracking scopes: blocks allocated on this thread while a scope is
  // entered carry its name. Scopes nest; the name must outlive its blocks
  // (a literal, usually).
  static void EnterScope(const char* name);
  static void LeaveScope();
  static const char* GetCurrentScope();

  // Live blocks and their bytes, over the whole process.
  static std::size_t GetLiveBlockCount();
  static std::size_t GetLiveBytes();

  // Run in order of installation when a request fails; each may release
  // memory so that the retry succeeds. At most kMaxOutOfMemoryHandlers.
  using OutOfMemoryHandler = void (*)(std::size_t requestedSize);
  static constexpr int kMaxOutOfMemoryHandlers = 16;
  static bool AddOutOfMemoryHandler(OutOfMemoryHandler handler);
  static void RemoveOutOfMemoryHandler(OutOfMemoryHandler handler);

  // The memory manager sits below the fatal-error machinery; the core
  // installs a hook that routes to its fatal error. The default writes
  // "Fatal error: <message>" to standard error and exits with code 1. When
  // an installed hook returns, the process still ends: no caller may see
  // a failed allocation.
  using FatalHook = void (*)(const char* file, int line, const char* message);
  static FatalHook SetFatalHook(FatalHook hook);  // null restores the default
};

// Enters a memory-tracking scope for the lifetime of the object.
class ScopedMemoryScope {
 public:
  explicit ScopedMemoryScope(const char* name) { MemoryManager::EnterScope(name); }
  ~ScopedMemoryScope() { MemoryManager::LeaveScope(); }
  ScopedMemoryScope(const ScopedMemoryScope&) = delete;
  ScopedMemoryScope& operator=(const ScopedMemoryScope&) = delete;
};

// Allocation through the memory manager, tagged with the calling place.
#define K_ALLOC(size) ::MemoryManager::Allocate((size), __FILE__, __LINE__)
#define K_FREE(block) ::MemoryManager::Free((block), __FILE__, __LINE__)
