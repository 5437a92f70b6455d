/*
 * Routes the sound layer's memory through the host's hooks when they are set, and otherwise
 * through malloc and anonymous mmap; it also hashes names. SetMemoryHooks fills one shared record
 * and a flag, and each Hook function looks at the flag on every call. A block must therefore be
 * freed under the same hooks that allocated it.
 */
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>

#include "platform/sound/SoundTypes.h"

namespace PLATFORM {
namespace SOUND {

namespace {
// Copied in so the caller's record may go; read by every thread of the layer.
MemoryHooks g_soundHooks;
std::atomic<bool> g_soundHooksSet{false};
}  // namespace

// 32-bit FNV-1a over ASCII-lowercased bytes, so "Level" and "level" give one key. Null hashes like
// an empty name.
uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;
  if (name == nullptr) return hash;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

void* AllocatePagesMmap(void* /*context*/, std::size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePagesMmap(void* /*context*/, void* block, std::size_t size) {
  if (block != nullptr) munmap(block, size);
}

void SetMemoryHooks(const MemoryHooks* hooks) {
  if (hooks == nullptr || hooks->allocate == nullptr || hooks->free == nullptr) {
    g_soundHooksSet.store(false);
    g_soundHooks = MemoryHooks{};
    return;
  }
  g_soundHooks = *hooks;
  // Page hooks are taken only as a pair, so pages from one allocator never reach the other's free.
  if (g_soundHooks.allocatePages == nullptr || g_soundHooks.freePages == nullptr) {
    g_soundHooks.allocatePages = AllocatePagesMmap;
    g_soundHooks.freePages = FreePagesMmap;
  }
  // Raised last, once the record is complete.
  g_soundHooksSet.store(true);
}

void* HookAllocate(std::size_t size) {
  // Zero bytes become one, so that null can mean failure alone.
  if (g_soundHooksSet.load()) return g_soundHooks.allocate(g_soundHooks.context, size == 0 ? 1 : size);
  return std::malloc(size == 0 ? 1 : size);
}

void HookFree(void* block) {
  if (block == nullptr) return;
  if (g_soundHooksSet.load()) {
    g_soundHooks.free(g_soundHooks.context, block);
  } else {
    std::free(block);
  }
}

void* HookAllocatePages(std::size_t size) {
  if (g_soundHooksSet.load()) return g_soundHooks.allocatePages(g_soundHooks.context, size);
  return AllocatePagesMmap(nullptr, size);
}

void HookFreePages(void* block, std::size_t size) {
  if (g_soundHooksSet.load()) {
    g_soundHooks.freePages(g_soundHooks.context, block, size);
  } else {
    FreePagesMmap(nullptr, block, size);
  }
}

}  // namespace SOUND
}  // namespace PLATFORM
