#pragma once
// The sound layer's shared vocabulary: ids, results, the host's memory
// hooks and the stream manager's file interfaces, which the program
// implements over its own file system.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace PLATFORM {
namespace SOUND {

// Results keep the numbers callers may compare against.
enum class Result : uint32_t {
  Success = 1,
  Fail = 2,
  NotInitialised = 3,
  InvalidBank = 4,      // a bank's bytes were refused; the engine's log names it
  UnknownId = 15,
  NoMemory = 16,
  BankAlreadyLoaded = 17,
  InvalidParameter = 31,
};

// A vector in the game's frame: x right, y up, z forward (left-handed).
struct Vector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

using GameObjectId = uint32_t;
// A posted event's instance; 0 when nothing was posted.
using PlayingId = uint32_t;
// A plug-in: the company that made it and its id there.
struct PluginId {
  uint32_t company = 0;
  uint32_t id = 0;
};
// What a registration added to the engine; the numbers are the plug-in
// types the program names at start-up.
enum class PluginType : uint32_t {
  Codec = 1,
  Source = 2,
  Effect = 3,
  MotionDevice = 4,
  MotionSource = 5,
};
struct PluginRegistration {
  PluginType type = PluginType::Source;
  uint32_t company = 0;
  uint32_t id = 0;
};
// Posts on no particular object; registered by the host like any other.
constexpr GameObjectId kGlobalEventObject = 0xFFFFFFFEu;
// As a game object argument: every object (StopAll) or global scope (parameters).
constexpr GameObjectId kAllGameObjects = 0xFFFFFFFFu;

// Ids of events, parameters, groups, states, buses and environments: the
// 32-bit FNV-1a hash of the name's ASCII lower-case bytes (offset basis
// 2166136261, prime 16777619). The bank tool and the engine both use this
// function, so a name written in a bank source and a name asked for at run
// time meet. An empty name gives the offset basis, which no bank uses.
uint32_t HashName(const char* name);

// --- Memory ---------------------------------------------------------------

// Every byte the layer keeps comes through these hooks, installed before
// Init and kept until Term. Allocate may be called from the layer's threads
// (bank thread, render) at once, so it must be thread-safe. Pages (large,
// page-aligned blocks) default to mmap/munmap when left null.
struct MemoryHooks {
  void* (*allocate)(void* context, std::size_t size) = nullptr;
  void (*free)(void* context, void* block) = nullptr;
  void* (*allocatePages)(void* context, std::size_t size) = nullptr;
  void (*freePages)(void* context, void* block, std::size_t size) = nullptr;
  void* context = nullptr;
};

// The default page hooks, also for hosts that want them explicitly.
void* AllocatePagesMmap(void* context, std::size_t size);
void FreePagesMmap(void* context, void* block, std::size_t size);

// Installs the process's hooks (null: the C heap again, for tools and
// tests without an engine). The engine installs the hooks Init is given and
// takes them away at Term; every block must go back through the hooks that
// gave it, so hooks change only while the layer holds no memory.
void SetMemoryHooks(const MemoryHooks* hooks);
void* HookAllocate(std::size_t size);
void HookFree(void* block);
void* HookAllocatePages(std::size_t size);
void HookFreePages(void* block, std::size_t size);

// The layer's containers allocate through the hooks.
template <class T>
struct HookAllocator {
  using value_type = T;
  HookAllocator() = default;
  template <class U>
  HookAllocator(const HookAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = HookAllocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { HookFree(p); }
  template <class U>
  bool operator==(const HookAllocator<U>&) const noexcept { return true; }
};
template <class T>
using SoundVector = std::vector<T, HookAllocator<T>>;

// --- Streaming --------------------------------------------------------------

enum class OpenMode : uint32_t { Read = 0, Write = 1, WriteOverwrite = 2, ReadWrite = 3 };

// Codec ids in FileFlags: banks are 0; streamed and in-memory media 1.
constexpr uint32_t kCodecBank = 0;
constexpr uint32_t kCodecMedia = 1;
constexpr uint32_t kCompanyOwn = 0;

struct FileFlags {
  uint32_t companyId = kCompanyOwn;
  uint32_t codecId = kCodecBank;
  bool languageSpecific = false;
};

// One open file as the stream manager sees it. `handle` belongs to the
// resolver and the I/O hook that opened it.
struct FileDescriptor {
  uint64_t size = 0;
  uint32_t sector = 0;
  uint32_t customParamSize = 0;  // not 0: a file inside a package, never closed alone
  void* handle = nullptr;
  uint32_t deviceId = 0xFFFFFFFFu;
};

// The program's file-location resolver: turns names and ids into open files.
class FileLocationResolver {
 public:
  virtual ~FileLocationResolver() = default;
  virtual Result Open(const char* fileName, OpenMode mode, const FileFlags* flags, bool& syncOpen,
                      FileDescriptor& out) = 0;
  virtual Result Open(uint32_t fileId, OpenMode mode, const FileFlags* flags, bool& syncOpen,
                      FileDescriptor& out) = 0;
};

// The program's blocking low-level I/O: every transfer names its absolute
// position, so transfers may come in any order.
class BlockingIoHook {
 public:
  virtual ~BlockingIoHook() = default;
  virtual Result Read(FileDescriptor& file, uint64_t position, void* buffer, uint32_t size) = 0;
  virtual Result Write(FileDescriptor& file, uint64_t position, const void* buffer, uint32_t size) = 0;
  virtual Result Close(FileDescriptor& file) = 0;
};

// Scheduler kinds of a streaming device; only blocking devices exist here.
enum class SchedulerKind : uint32_t { Blocking = 1, DeferredLinedUp = 2 };

struct DeviceSettings {
  SchedulerKind scheduler = SchedulerKind::Blocking;
  uint32_t ioMemorySize = 0;
};

constexpr uint32_t kInvalidDeviceId = 0xFFFFFFFFu;

}  // namespace SOUND
}  // namespace PLATFORM
