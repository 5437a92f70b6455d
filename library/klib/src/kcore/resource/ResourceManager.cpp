/*
 * Owns the single manager, which runs registered handlers, offers a lock with a per-thread depth
 * count and admits I/O one channel at a time. Update works through a copy of the handler list
 * while updating_ is set; RequestStop and WaitUntilStopped end such a pass from another thread,
 * and the idle checks read the same flag.
 */
#include "kcore/resource/ResourceManager.h"

#include <chrono>
#include <thread>

#include "kcore/thread/LoadingLocker.h"
#include "kcore/resource/Resource.h"
#include "kcore/thread/ThreadContext.h"

namespace KCORE {

namespace {

std::mutex g_singletonLock;
ResourceManager* g_instance = nullptr;
thread_local int t_lockDepth = 0;

}  // namespace

ResourceManager* ResourceManager::Create() {
  std::lock_guard<std::mutex> guard(g_singletonLock);
  if (!g_instance) g_instance = new ResourceManager();
  return g_instance;
}

void ResourceManager::Destroy() {
  ResourceManager* instance;
  {
    std::lock_guard<std::mutex> guard(g_singletonLock);
    instance = g_instance;
    g_instance = nullptr;
  }
  // Deleted outside the singleton lock, so a destructor that calls Get receives null and does not
  // deadlock on the non-recursive mutex.
  delete instance;
}

ResourceManager* ResourceManager::Get() {
  std::lock_guard<std::mutex> guard(g_singletonLock);
  return g_instance;
}

ResourceManager::~ResourceManager() = default;

// Lock order 3 of 4 (docs/architecture.md): after the engine's monitor and
// the current property pool, before the device lock.
void ResourceManager::Lock() {
  lock_.lock();
  ++t_lockDepth;
  GetThreadContext()->resourceManagerLock = &lock_;
}

void ResourceManager::Unlock() {
  ThreadContext* context = GetThreadContext();
  // An Unlock from a thread that does not hold the lock does nothing.
  if (context->resourceManagerLock != &lock_ || t_lockDepth == 0) return;
  // Only the outermost Unlock clears the context: from depth 2 the pointer stays, from depth 1 it
  // becomes null.
  if (--t_lockDepth == 0) context->resourceManagerLock = nullptr;
  lock_.unlock();
}

bool ResourceManager::IsHeldByThisThread() const {
  return GetThreadContext()->resourceManagerLock == &lock_ && t_lockDepth > 0;
}

// False means this thread already holds the lock, not that another thread does; in that case the
// call waits. Pass the result to UnlockIf so that only the call that locked unlocks.
bool ResourceManager::TryLock() {
  if (IsHeldByThisThread()) return false;
  Lock();
  return true;
}

void ResourceManager::UnlockIf(bool locked) {
  if (locked) Unlock();
}

void ResourceManager::AddHandler(ResourceHandler* handler) {
  std::lock_guard<std::recursive_mutex> guard(handlersLock_);
  if (handler && !handlers_.Contains(handler)) handlers_.PushBack(handler);
}

void ResourceManager::RemoveHandler(ResourceHandler* handler) {
  std::lock_guard<std::recursive_mutex> guard(handlersLock_);
  std::size_t i = handlers_.Find(handler);
  if (i < handlers_.Size()) handlers_.EraseAt(i);
}

void ResourceManager::Update(LoadingLockerBase* locker) {
  if (!locker) locker = &LoadingLockerDummy::Instance();
  // The list lock is not held across a handler's update: the update may yield
  // the loading window, and the main thread may add handlers meanwhile.
  Array<ResourceHandler*> handlers;
  {
    std::lock_guard<std::recursive_mutex> guard(handlersLock_);
    handlers = handlers_;
  }
  updating_.store(true);
  for (ResourceHandler* handler : handlers) {
    // A stop request lets the current handler finish its update and skips the rest.
    if (stopRequested_.load()) break;
    {
      std::lock_guard<std::recursive_mutex> guard(handlersLock_);
      if (!handlers_.Contains(handler)) continue;  // removed meanwhile
    }
    handler->Update(locker);
  }
  updating_.store(false);
}

void ResourceManager::RequestStop() {
  // Set before the handlers are stopped, so a running Update starts no further one. The call
  // itself does not wait for that pass.
  stopRequested_.store(true);
  std::lock_guard<std::recursive_mutex> guard(handlersLock_);
  for (ResourceHandler* handler : handlers_) handler->Stop();
}

void ResourceManager::WaitUntilStopped() {
  while (updating_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ResourceManager::AreHandlersIdle(const ResourceHandler* excluded) const {
  if (updating_.load()) return false;
  std::lock_guard<std::recursive_mutex> guard(handlersLock_);
  // Checked again because an update may have begun while this thread waited for the list lock.
  if (updating_.load()) return false;
  for (ResourceHandler* handler : handlers_) {
    if (handler != excluded && !handler->IsDone()) return false;
  }
  return true;
}

bool ResourceManager::AreHandlersIdleIfAny(const ResourceHandler* excluded) {
  ResourceManager* manager = Get();
  return !manager || manager->AreHandlersIdle(excluded);
}

void ResourceManager::BeginIo(uint32_t channel) {
  std::unique_lock<std::mutex> guard(ioLock_);
  // Holders of one channel share the I/O. With two holders on channel 3, a caller for channel 5
  // waits until both have called EndIo.
  ioFree_.wait(guard, [&] { return ioHolders_ == 0 || ioChannel_ == channel; });
  ioChannel_ = channel;
  ++ioHolders_;
}

bool ResourceManager::TryBeginIo(uint32_t channel) {
  std::lock_guard<std::mutex> guard(ioLock_);
  if (ioHolders_ != 0 && ioChannel_ != channel) return false;
  ioChannel_ = channel;
  ++ioHolders_;
  return true;
}

void ResourceManager::EndIo() {
  std::lock_guard<std::mutex> guard(ioLock_);
  // An unmatched call is ignored, which keeps the count from going below zero.
  if (ioHolders_ == 0) return;
  // Wakes all waiters, since several may want the same channel and can then enter together.
  if (--ioHolders_ == 0) ioFree_.notify_all();
}

}  // namespace KCORE
