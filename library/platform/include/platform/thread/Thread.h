#pragma once
// Threads that can be created suspended, named and joined.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/thread/Sync.h"
#include "platform/system/Time.h"

namespace PLATFORM {

// The kernel's id of a thread; never 0 for a live thread.
using ThreadId = uint32_t;
ThreadId CurrentThreadId();

// Names the calling thread for debuggers (the system keeps 15 characters).
void SetCurrentThreadName(const char* name);

// Smallest stack given to a thread: stack sizes chosen for a 32-bit program
// are too tight for 64-bit frames and for sanitizer builds.
constexpr size_t kMinimumStackSize = 1024 * 1024;

class Thread {
 public:
  using Entry = uint32_t (*)(void* argument);

  Thread() = default;
  // Joins a started thread. A thread that was never started ends without
  // running its entry.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the thread; with `suspended` it waits for Start before running
  // the entry. Returns once the thread's id is known. Fails when this object
  // already holds a thread or the system refuses.
  bool Create(Entry entry, void* argument, size_t stackSize, bool suspended, const char* name);
  // Lets a suspended thread run; nothing otherwise.
  void Start();
  // True once the thread has ended (at once for 0); the thread is joined then.
  // False at once for a thread that was never started.
  bool Join(uint32_t timeoutMs = kInfinite);

  bool IsCreated() const { return created_; }
  bool HasStarted() const { return started_.load(); }
  bool HasEnded() const { return ended_.IsSet(); }
  uint32_t GetExitCode() const { return exitCode_.load(); }
  ThreadId GetId() const { return id_; }

 private:
  static void* Trampoline(void* self);
  void Release();

  Entry entry_ = nullptr;
  void* argument_ = nullptr;
  char name_[64] = {};
  pthread_t handle_{};
  bool created_ = false;
  bool joined_ = false;
  ThreadId id_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<uint32_t> exitCode_{0};
  Event idKnown_{true, false};
  Event startGate_{true, false};
  Event ended_{true, false};
};

}  // namespace PLATFORM
