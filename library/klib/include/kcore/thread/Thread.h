#pragma once
// Threads, the thread registry, locks, conditions and worker threads.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/Sync.h"
#include "platform/thread/Thread.h"

namespace KCORE {

// Waits without a time limit.
constexpr uint32_t kWaitInfinite = PLATFORM::kInfinite;

// The first call records the calling thread as the main thread and enters it
// in the thread registry as "Main Thread"; further calls only count. The last
// matching UnregisterMainThread forgets it; extra calls do nothing.
void RegisterMainThread();
void UnregisterMainThread();
bool IsMainThread();

// Rounding to nearest for the calling thread. Single precision needs no
// setting here: x86-64 computes floats in SSE registers at their own width.
void SetThreadFloatingPointControl();

void Sleep(uint32_t milliseconds);

using ThreadEntry = uint32_t (*)(void* argument);

// A registered engine thread. Created suspended by CreateThread, run by Start.
class Thread {
 public:
  void Start();
  // The entry polls the request; nothing forces the thread to end.
  void RequestStop() { stopRequested_.store(true); }
  bool IsStopRequested() const { return stopRequested_.load(); }
  // Requests the stop and waits, without time-out, until the entry returned.
  void StopAndWait();
  // True once the entry has returned (at once for 0).
  bool Wait(uint32_t timeoutMs = kWaitInfinite);
  bool HasEnded() const { return thread_.HasEnded(); }
  uint32_t GetExitCode() const { return thread_.GetExitCode(); }
  uint32_t GetThreadId() const { return thread_.GetId(); }
  const std::string& GetName() const { return name_; }

  // The engine thread the caller runs on, or null (main thread, foreign
  // threads).
  static Thread* GetCurrent();

 private:
  friend Thread* CreateThread(ThreadEntry, const char*, void*, int, uint32_t);
  friend void DestroyThread(Thread*);
  Thread(ThreadEntry entry, const char* name, void* argument);
  static uint32_t Run(void* self);

  ThreadEntry entry_;
  void* argument_;
  std::string name_;
  std::atomic<bool> stopRequested_{false};
  PLATFORM::Thread thread_;
};

// Creates a suspended thread with the stack size (0: the smallest the
// platform gives) and the name, and adds it to the thread registry. The
// priority is not applied: every thread runs at normal priority. Null when
// the system cannot create it.
Thread* CreateThread(ThreadEntry entry, const char* name, void* argument, int priority = 0,
                     uint32_t stackSize = 0);
// Removes the thread from the registry and frees it. A thread that never ran
// ends without running its entry; a running one is asked to stop and waited
// for first, so nothing it still touches is freed under it. Null is ignored.
void DestroyThread(Thread* thread);

// A bare thread outside the registry, started at once. Flags and priority
// are not applied. Null when the system cannot create it.
struct RawThread;
RawThread* CreateRawThread(ThreadEntry entry, void* argument, const char* name, uint32_t flags,
                           uint32_t stackSize, int priority);
// Waits without time-out, frees the record and returns the exit code (0 for
// null).
uint32_t JoinRawThread(RawThread* thread);

struct RegisteredThread {
  std::string name;
  uint32_t threadId;
};
// A copy of the registry, in registration order.
std::vector<RegisteredThread> GetRegisteredThreads();

// The engine's lock: a recursive critical section with a depth counter.
class ThreadSafeObject {
 public:
  ThreadSafeObject() = default;
  virtual ~ThreadSafeObject() = default;
  ThreadSafeObject(const ThreadSafeObject&) = delete;
  ThreadSafeObject& operator=(const ThreadSafeObject&) = delete;

  void Enter() {
    section_.Enter();
    depth_.fetch_add(1, std::memory_order_relaxed);
  }
  bool TryEnter() {
    if (!section_.TryEnter()) return false;
    depth_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Leaving a lock the calling thread does not hold does nothing.
  void Leave() {
    if (!section_.IsOwnedByCurrentThread()) return;
    depth_.fetch_sub(1, std::memory_order_relaxed);
    section_.Leave();
  }
  void Lock() { Enter(); }
  void Unlock() { Leave(); }

  bool IsLockedByCurrentThread() const { return section_.IsOwnedByCurrentThread(); }
  // Entries of the holder; 0 while nobody holds the lock.
  int GetDepth() const { return depth_.load(std::memory_order_relaxed); }

 private:
  friend class Condition;
  PLATFORM::CriticalSection section_;
  std::atomic<int> depth_{0};
};

class ScopedLock {
 public:
  explicit ScopedLock(ThreadSafeObject& lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedLock() { lock_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  ThreadSafeObject& lock_;
};

// A condition bound to a lock. Waiting releases the lock entirely (at any
// depth) and takes it back, at the same depth, before returning. Waits may
// end without a notification, so callers loop on their predicate. Waiting
// without holding the lock is a fatal error.
class Condition {
 public:
  explicit Condition(ThreadSafeObject& lock) : lock_(lock) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void Wait();
  // False on time-out.
  bool TimedWait(uint32_t milliseconds);
  void NotifyOne() { cv_.NotifyOne(); }
  void NotifyAll() { cv_.NotifyAll(); }

 private:
  bool WaitFor(uint32_t milliseconds);
  ThreadSafeObject& lock_;
  PLATFORM::ConditionVariable cv_;
};

// A thread that runs its job once per kick: job function(context, argument).
class WorkerThread {
 public:
  using JobFunction = void (*)(void* context, void* argument);

  // Creates the start (auto-reset) and idle (manual reset, set) events and
  // starts the named thread, which waits for kicks. Flags are unused.
  WorkerThread(const char* name, int priority, uint32_t stackSize, uint32_t flags = 0);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The job the owner sets before kicking.
  void* jobContext = nullptr;
  JobFunction jobFunction = nullptr;
  void SetJob(void* context, JobFunction function) {
    jobContext = context;
    jobFunction = function;
  }

  // Waits until idle, stores the argument and lets the job run once. Kicks
  // from several threads are served one after the other. False once stopped.
  bool Kick(void* argument = nullptr);
  // True when idle within the time (0 only tests).
  bool WaitIdle(uint32_t timeoutMs = kWaitInfinite);
  bool IsIdle() const { return idle_.IsSet(); }
  uint32_t GetThreadId() const;
  // Waits until idle, ends the thread and joins it. Later calls do nothing.
  void Stop();

 private:
  static uint32_t Main(void* self);

  PLATFORM::Event start_{false, false};
  PLATFORM::Event idle_{true, true};
  std::mutex kickMutex_;
  std::atomic<bool> quit_{false};
  void* argument_ = nullptr;
  Thread* thread_ = nullptr;
};

}  // namespace KCORE
