#pragma once
// The resource manager: its handlers, its lock (recorded in the thread
// context of the holder), its update pass and the disk I/O channel.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kcore/container/Array.h"

namespace KCORE {

class ResourceHandler;
class LoadingLockerBase;

class ResourceManager {
 public:
  // Makes the singleton (nothing when it exists) and returns it.
  static ResourceManager* Create();
  static void Destroy();
  // The singleton, or null: it may be absent.
  static ResourceManager* Get();

  // Enters the manager's lock and records it in the thread context.
  void Lock();
  // Leaves it when this thread holds it; otherwise does nothing.
  void Unlock();
  // Locks only when this thread does not hold the lock yet; true when it did.
  bool TryLock();
  // Unlocks when `locked` (the result of TryLock) is true.
  void UnlockIf(bool locked);
  bool IsHeldByThisThread() const;

  void AddHandler(ResourceHandler* handler);
  void RemoveHandler(ResourceHandler* handler);

  // One pass over the handlers' update operations.
  void Update(LoadingLockerBase* locker);
  // Sets the stop flag and asks every handler to stop.
  void RequestStop();
  bool IsStopRequested() const { return stopRequested_.load(); }
  // Sleeps 1 ms at a time until no update pass is running.
  void WaitUntilStopped();
  // False while an update pass runs; otherwise true when every handler but the
  // excluded one reports idle.
  bool AreHandlersIdle(const ResourceHandler* excluded = nullptr) const;
  static bool AreHandlersIdleIfAny(const ResourceHandler* excluded = nullptr);

  // Disk I/O channel: holders of the same id share it, another id waits.
  void BeginIo(uint32_t channel);
  // Takes the channel without waiting; false when another channel holds it.
  bool TryBeginIo(uint32_t channel);
  void EndIo();

 private:
  ResourceManager() = default;
  ~ResourceManager();

  mutable std::recursive_mutex lock_;
  mutable std::recursive_mutex handlersLock_;
  Array<ResourceHandler*> handlers_;
  std::atomic<bool> updating_{false};
  std::atomic<bool> stopRequested_{false};

  std::mutex ioLock_;
  std::condition_variable ioFree_;
  uint32_t ioChannel_ = 0;
  uint32_t ioHolders_ = 0;
};

}  // namespace KCORE
