/*
 * Implements a nesting device lock whose owner and depth sit under a second mutex, so ownership
 * can be queried without waiting for the lock.
 */
#include "kengine/EngineLinks.h"

#include "kcore/ThreadContext.h"

namespace KENGINE {

void DeviceLock::Lock() {
  mutex_.lock();
  // Taken after mutex_: a waiter holding stateMutex_ would keep the owner from unlocking.
  std::lock_guard<std::mutex> guard(stateMutex_);
  owner_ = std::this_thread::get_id();
  ++depth_;
  KCORE::GetThreadContext()->deviceLockOwned = true;
}

void DeviceLock::Unlock() {
  {
    std::lock_guard<std::mutex> guard(stateMutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      KCORE::GetThreadContext()->deviceLockOwned = false;
    }
  }
  mutex_.unlock();
}

bool DeviceLock::IsOwnedByCurrentThread() const {
  std::lock_guard<std::mutex> guard(stateMutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace KENGINE
