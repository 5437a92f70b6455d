#pragma once
// Events, recursive critical sections, condition variables, semaphores and
// thread-local slots.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/system/Time.h"

namespace PLATFORM {

// A waitable flag. A manual-reset event stays set until Reset and releases
// every waiter; an auto-reset event releases one waiter and clears itself.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within the time; false on time-out. A time of
  // 0 only tests.
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool IsSet() const;

 private:
  friend uint32_t WaitForEvents(Event* const* events, uint32_t count, bool waitAll,
                                uint32_t timeoutMs);
  // Takes the set state as a successful wait would.
  bool TryTake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
  const bool manualReset_;
};

// Results of WaitForEvents besides the index of the event that ended the wait.
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaximumWaitEvents = 64;

// Waits until one of the events is set (the lowest such index is returned
// and an auto-reset event among them is taken) or, with waitAll, until all
// are set at once (0 is returned; meant for manual-reset events). kWaitFailed
// for no events, more than kMaximumWaitEvents or a null one.
uint32_t WaitForEvents(Event* const* events, uint32_t count, bool waitAll,
                       uint32_t timeoutMs = kInfinite);

// A recursive lock: the owning thread may enter again and must leave as often.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  // Leaving a section the calling thread does not hold does nothing.
  void Leave();
  bool IsOwnedByCurrentThread() const;
  // Entries of the owning thread; meaningful only on that thread.
  uint32_t GetRecursionCount() const { return recursion_; }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
  std::atomic<uint32_t> owner_{0};
  uint32_t recursion_ = 0;
};

// Waits on a critical section held by the caller: every level of it is given
// up while waiting and taken back, to the same depth, before returning.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // False on time-out, and at once when the caller does not hold the section.
  // Like every condition variable it may wake without a notification, so
  // callers test their predicate in a loop.
  bool Wait(CriticalSection& section, uint32_t timeoutMs = kInfinite);
  void NotifyOne();
  void NotifyAll();

 private:
  std::condition_variable cv_;
};

// A counting semaphore with a maximum count.
class Semaphore {
 public:
  Semaphore(uint32_t initialCount, uint32_t maximumCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds to the count; refused (false, count unchanged) beyond the maximum.
  bool Release(uint32_t count = 1);
  // Takes one from the count; false on time-out.
  bool Wait(uint32_t timeoutMs = kInfinite);
  uint32_t GetCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  uint32_t count_;
  const uint32_t maximum_;
};

// One pointer per thread; every thread starts with null.
class TlsSlot {
 public:
  // The destructor, when given, runs at a thread's exit for its non-null value.
  explicit TlsSlot(void (*destructor)(void*) = nullptr);
  ~TlsSlot();
  TlsSlot(const TlsSlot&) = delete;
  TlsSlot& operator=(const TlsSlot&) = delete;

  void* Get() const;
  void Set(void* value);

 private:
  pthread_key_t key_;
};

}  // namespace PLATFORM
