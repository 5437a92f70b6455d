/*
 * Keeps registered property blocks alive, tracks the process-wide current journal and implements a
 * nesting device lock with callbacks. Each registered block holds one reference from Register
 * until Clear, which the destructor also runs.
 */
#include "kengine/Replication.h"

#include <atomic>

#include "kcore/PropertyBlock.h"
#include "kcore/ThreadContext.h"

namespace KENGINE {

ReplicationContext::~ReplicationContext() { Clear(); }

bool ReplicationContext::Register(KCORE::PropertyBlockBase* block, KCORE::PropertySerializer* serializer) {
  // Refusing duplicates keeps it at one Acquire for each entry, matching the one Release in Clear.
  if (!block || IsRegistered(block)) return false;
  block->Acquire();
  entries_.PushBack(Entry{block, serializer});
  return true;
}

bool ReplicationContext::IsRegistered(const KCORE::PropertyBlockBase* block) const {
  for (const Entry& e : entries_) {
    if (e.block == block) return true;
  }
  return false;
}

void ReplicationContext::Clear() {
  for (Entry& e : entries_) e.block->Release();
  entries_.Clear();
}

namespace {
std::atomic<FrameJournal*> g_currentJournal{nullptr};
std::atomic<DeviceLock*> g_deviceLock{nullptr};
}  // namespace

FrameJournal::FrameJournal(GameClient* owner, uint32_t memorySize) : owner_(owner), memorySize_(memorySize) {}

FrameJournal::~FrameJournal() { ClearCurrent(); }

void FrameJournal::MakeCurrent() { g_currentJournal.store(this); }

void FrameJournal::ClearCurrent() {
  FrameJournal* expected = this;
  // Clears the pointer only if it still names this journal, so destroying an old one leaves a
  // newer current journal in place.
  g_currentJournal.compare_exchange_strong(expected, nullptr);
}

FrameJournal* FrameJournal::GetCurrent() { return g_currentJournal.load(); }

void FrameJournal::Reset() {
  ++resetCount_;
  catchUpPending_ = false;
}

DeviceLock* DeviceLock::GetInstance() { return g_deviceLock.load(); }

void DeviceLock::SetInstance(DeviceLock* lock) { g_deviceLock.store(lock); }

void DeviceLock::Lock() {
  lock_.Enter();
  if (++depth_ == 1) {
    // Set before acquire_ runs, so a nested Lock and Unlock inside the callback passes the check
    // in Unlock.
    KCORE::GetThreadContext()->deviceLockOwned = true;
    if (acquire_) acquire_(context_);
  }
}

void DeviceLock::Unlock() {
  // Only the holding thread may give the lock back; an unbalanced call from
  // another thread would otherwise leave a lock it does not own.
  if (!KCORE::GetThreadContext()->deviceLockOwned) return;
  if (depth_ == 1) {
    // Runs with depth_ still 1 and the lock held, so a nested Lock in the callback does not call
    // acquire_ again.
    if (release_) release_(context_);
    KCORE::GetThreadContext()->deviceLockOwned = false;
  }
  --depth_;
  lock_.Leave();
}

}  // namespace KENGINE
