/*
 * Builds events, recursive locks, condition variables, semaphores and thread-local slots from the
 * standard mutex and condition variable and from pthread keys. Timed waits work with a deadline on
 * the steady clock, so a spurious wakeup does not lengthen them. A wait on one event uses that
 * event's own condition, while WaitForEvents sleeps on a shared one that Event::Set signals after
 * setting its flag. CriticalSection keeps its owner and depth beside the mutex, and
 * ConditionVariable::Wait saves and restores both.
 */
#include "platform/thread/Sync.h"

#include <chrono>

#include "platform/thread/Thread.h"

namespace PLATFORM {

namespace {

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits on several events share one condition; Set wakes it only while such
// a wait is in progress.
std::mutex g_multiWaitMutex;
std::condition_variable g_multiWaitChanged;
std::atomic<int> g_multiWaiters{0};

void WakeMultiWaiters() {
  // Pairs with the fence in WaitForEvents: either this thread sees the waiter counted, or the
  // waiter's first check sees the event set. Taking the mutex before notifying covers a waiter
  // that has checked but does not sleep yet.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_multiWaiters.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(g_multiWaitMutex);
  g_multiWaitChanged.notify_all();
}

}  // namespace

// ---- Event

Event::Event(bool manualReset, bool initiallySet) : set_(initiallySet), manualReset_(manualReset) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // A manual-reset event stays set for everyone, so all waiters wake; an auto-reset event is
    // used up by one, so waking one is enough.
    if (manualReset_)
      changed_.notify_all();
    else
      changed_.notify_one();
  }
  WakeMultiWaiters();
}

bool Event::TryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!set_) return false;
  if (!manualReset_) set_ = false;
  return true;
}

// Returns the lowest index whose event could be taken, 0 when waitAll is met, kWaitTimeout, or
// kWaitFailed for bad arguments. A timeout of 0 checks once and does not sleep.
uint32_t WaitForEvents(Event* const* events, uint32_t count, bool waitAll, uint32_t timeoutMs) {
  if (events == nullptr || count == 0 || count > kMaximumWaitEvents) return kWaitFailed;
  for (uint32_t i = 0; i < count; ++i)
    if (events[i] == nullptr) return kWaitFailed;

  const auto deadline = Deadline(timeoutMs == kInfinite ? 0 : timeoutMs);
  std::unique_lock<std::mutex> lock(g_multiWaitMutex);
  g_multiWaiters.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint32_t result = kWaitTimeout;
  auto check = [&] {
    if (waitAll) {
      // Nothing is taken before every event has been seen set, so a wait that still lacks one does
      // not use up the others.
      for (uint32_t i = 0; i < count; ++i)
        if (!events[i]->IsSet()) return false;
      for (uint32_t i = 0; i < count; ++i) events[i]->TryTake();
      result = 0;
      return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (events[i]->TryTake()) {
        result = i;
        return true;
      }
    }
    return false;
  };
  while (!check() && timeoutMs != 0) {
    if (timeoutMs == kInfinite) {
      g_multiWaitChanged.wait(lock);
    } else if (g_multiWaitChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look, as an event may have been set just when the time ran out; check then
      // replaces the timeout in result.
      check();
      break;
    }
  }
  g_multiWaiters.fetch_sub(1, std::memory_order_seq_cst);
  return result;
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto isSet = [this] { return set_; };
  if (timeoutMs == kInfinite)
    changed_.wait(lock, isSet);
  else if (!changed_.wait_until(lock, Deadline(timeoutMs), isSet))
    return false;
  // Still under the lock, so one Set of an auto-reset event lets just one waiter through.
  if (!manualReset_) set_ = false;
  return true;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

// ---- CriticalSection

void CriticalSection::Enter() {
  const uint32_t self = CurrentThreadId();
  // A relaxed read is enough: only this thread ever stores its own id here, so a stale value from
  // another thread cannot match.
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return;
  }
  mutex_.lock();
  owner_.store(self, std::memory_order_relaxed);
  recursion_ = 1;
}

bool CriticalSection::TryEnter() {
  const uint32_t self = CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++recursion_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(self, std::memory_order_relaxed);
  recursion_ = 1;
  return true;
}

void CriticalSection::Leave() {
  // A thread that does not own the section changes nothing. After two Enters it takes two Leaves
  // to free the mutex.
  if (!IsOwnedByCurrentThread()) return;
  if (--recursion_ == 0) {
    // Cleared before the unlock; the other way round could wipe out the id of the next owner.
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }
}

bool CriticalSection::IsOwnedByCurrentThread() const {
  return owner_.load(std::memory_order_relaxed) == CurrentThreadId();
}

// ---- ConditionVariable

bool ConditionVariable::Wait(CriticalSection& section, uint32_t timeoutMs) {
  if (!section.IsOwnedByCurrentThread()) return false;
  const uint32_t self = CurrentThreadId();
  // The section is given up however deeply it was entered: a depth of 3 is saved here and put back
  // after the wait, so the caller's three Leaves still match.
  const uint32_t depth = section.recursion_;
  section.recursion_ = 0;
  section.owner_.store(0, std::memory_order_relaxed);

  // Enter has locked the mutex already, so the lock object only adopts it; release() below leaves
  // it locked for the caller.
  std::unique_lock<std::mutex> lock(section.mutex_, std::adopt_lock);
  // A spurious wakeup also returns true, so the caller has to test its own condition again.
  bool notified = true;
  if (timeoutMs == kInfinite)
    cv_.wait(lock);
  else
    notified = cv_.wait_until(lock, Deadline(timeoutMs)) == std::cv_status::no_timeout;
  lock.release();

  section.owner_.store(self, std::memory_order_relaxed);
  section.recursion_ = depth;
  return notified;
}

void ConditionVariable::NotifyOne() { cv_.notify_one(); }
void ConditionVariable::NotifyAll() { cv_.notify_all(); }

// ---- Semaphore

Semaphore::Semaphore(uint32_t initialCount, uint32_t maximumCount)
    : count_(initialCount < maximumCount ? initialCount : maximumCount), maximum_(maximumCount) {}

bool Semaphore::Release(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written as a subtraction because count_ + count could overflow. With 3 of at most 5, a release
  // of 3 is refused whole, since 3 > 2.
  if (count > maximum_ - count_) return false;
  count_ += count;
  if (count == 1)
    available_.notify_one();
  else
    available_.notify_all();
  return true;
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto available = [this] { return count_ > 0; };
  if (timeoutMs == kInfinite)
    available_.wait(lock, available);
  else if (!available_.wait_until(lock, Deadline(timeoutMs), available))
    return false;
  // The wait ended with count_ above 0 and the lock held, so this cannot wrap.
  --count_;
  return true;
}

uint32_t Semaphore::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// ---- TlsSlot

TlsSlot::TlsSlot(void (*destructor)(void*)) { pthread_key_create(&key_, destructor); }
// Deleting the key does not run the destructor on values still stored; pthreads runs it when a
// thread exits.
TlsSlot::~TlsSlot() { pthread_key_delete(key_); }
void* TlsSlot::Get() const { return pthread_getspecific(key_); }
void TlsSlot::Set(void* value) { pthread_setspecific(key_, value); }

}  // namespace PLATFORM
