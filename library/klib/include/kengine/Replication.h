#pragma once
// The narrow face of the replication layer that clients and servers use:
// writing and reading contexts that know which property blocks they carry,
// the frame change journal of the client, and the device lock. In a single
// process every tick is confirmed, so nothing here travels yet: the contexts
// only keep their registrations.

#include <cstdint>

#include "kcore/Array.h"
#include "kcore/PropertyPath.h"
#include "kcore/Thread.h"

namespace KCORE {
class PropertyBlockBase;
class PropertySerializer;
}  // namespace KCORE

namespace KENGINE {

class GameClient;

// The properties a stream sends (or receives), each with its serialiser.
class ReplicationContext {
 public:
  ReplicationContext() = default;
  ReplicationContext(const ReplicationContext&) = delete;
  ReplicationContext& operator=(const ReplicationContext&) = delete;
  virtual ~ReplicationContext();

  // Holds a reference on the block; a known block is not added twice.
  bool Register(KCORE::PropertyBlockBase* block, KCORE::PropertySerializer* serializer);
  bool IsRegistered(const KCORE::PropertyBlockBase* block) const;
  // Drops every registration.
  void Clear();
  std::size_t Size() const { return entries_.Size(); }

 private:
  struct Entry {
    KCORE::PropertyBlockBase* block;
    KCORE::PropertySerializer* serializer;
  };
  KCORE::Array<Entry> entries_;
};

class ReplicationContextOut : public ReplicationContext {};
class ReplicationContextIn : public ReplicationContext {};

// The client's frame change journal: the process-wide current one, with the
// catch-up request the replication layer serves.
class FrameJournal {
 public:
  FrameJournal(GameClient* owner, uint32_t memorySize);
  ~FrameJournal();
  FrameJournal(const FrameJournal&) = delete;
  FrameJournal& operator=(const FrameJournal&) = delete;

  void MakeCurrent();
  void ClearCurrent();
  static FrameJournal* GetCurrent();
  void Reset();
  void SetCatchUpPending(bool pending) { catchUpPending_ = pending; }
  bool IsCatchUpPending() const { return catchUpPending_; }
  GameClient* GetOwner() const { return owner_; }
  uint32_t GetMemorySize() const { return memorySize_; }
  uint32_t GetResetCount() const { return resetCount_; }

 private:
  GameClient* owner_;
  uint32_t memorySize_;
  bool catchUpPending_ = false;
  uint32_t resetCount_ = 0;
};

// The graphics device's lock: recursive, per thread, with the thread's
// owned flag. Acquire and release callbacks stand where the device makes
// itself usable on a thread.
class DeviceLock {
 public:
  using Callback = void (*)(void* context);
  static DeviceLock* GetInstance();  // null when there is no device
  static void SetInstance(DeviceLock* lock);

  void Lock();
  void Unlock();
  int GetDepth() const { return depth_; }
  void SetCallbacks(Callback acquire, Callback release, void* context) {
    acquire_ = acquire;
    release_ = release;
    context_ = context;
  }

 private:
  KCORE::ThreadSafeObject lock_;
  int depth_ = 0;
  Callback acquire_ = nullptr;
  Callback release_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace KENGINE
