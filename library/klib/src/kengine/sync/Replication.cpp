/*
 * Connects property blocks to the replication journal and keeps the locks around it in order. A
 * registration puts a slot in the paged journal and a matching entry, holding a block reference,
 * in tracked_; tracked bytes are later published into their blocks, and calls are written as
 * records, forwarded to the slot's function block and run locally. On replay, records come back
 * through two handlers that must read exactly the words the recording side wrote. The current
 * journal and the device lock are process-wide atomic pointers that own nothing.
 */
#include "kengine/sync/Replication.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/engine/GameClient.h"
#include "kengine/lockstep/LockStepSerializers.h"

namespace KENGINE {

ReplicationContext::~ReplicationContext() { Clear(); }

// Holds a reference on the block until Clear. A null or already registered block is refused and
// changes nothing. Only a lockstep serializer is kept, as a clone this context owns; any other
// kind is stored as null.
bool ReplicationContext::Register(KCORE::PropertyBlockBase* block, const KCORE::PropertySerializerBase* serializer) {
  if (!block || IsRegistered(block)) return false;
  block->Acquire();
  const auto* lockstep = dynamic_cast<const LockStepSerializer*>(serializer);
  entries_.PushBack(Entry{block, lockstep ? lockstep->Clone() : nullptr});
  return true;
}

bool ReplicationContext::IsRegistered(const KCORE::PropertyBlockBase* block) const {
  for (const Entry& e : entries_) {
    if (e.block == block) return true;
  }
  return false;
}

// Gives back the references and clones that Register took. The generation advances even if there
// were no entries.
void ReplicationContext::Clear() {
  for (Entry& e : entries_) {
    e.block->Release();
    delete e.serializer;
  }
  entries_.Clear();
  ++generation_;
}

namespace {
std::atomic<FrameJournal*> g_currentJournal{nullptr};
std::atomic<DeviceLock*> g_deviceLock{nullptr};
}  // namespace

// The growth limit is multiplied out in 64 bits, so a large memorySize is capped at 1 GiB instead
// of wrapping to a small number.
FrameJournal::FrameJournal(GameClient* owner, uint32_t memorySize)
    : PagedJournal(memorySize, static_cast<uint32_t>(std::min<uint64_t>(
                                   uint64_t(memorySize) * kGrowthFactor, uint64_t(1) << 30))),
      owner_(owner),
      memorySize_(memorySize) {
  // Ties each record kind to the function that reads it back; RecordCall and RecordMemberCall
  // write under these same kinds.
  SetCallReplay(kReplayRequest, &FrameJournal::ReplayRequest);
  SetCallReplay(kReplayMemberCall, &FrameJournal::ReplayMemberCall);
}

FrameJournal::~FrameJournal() {
  ClearCurrent();
  for (TrackedSlot& slot : tracked_) {
    if (slot.block) slot.block->Release();
  }
  tracked_.clear();
}

void FrameJournal::MakeCurrent() { g_currentJournal.store(this); }

// Withdraws this journal only if it is still the current one. If another has been made current
// since, the exchange fails and that one stays.
void FrameJournal::ClearCurrent() {
  FrameJournal* expected = this;
  g_currentJournal.compare_exchange_strong(expected, nullptr);
}

FrameJournal* FrameJournal::GetCurrent() { return g_currentJournal.load(); }

// Recorded handles are positions in calls_, so the list is emptied together with the streams. The
// entries in tracked_ and their block references are not released here.
void FrameJournal::Reset() {
  ++resetCount_;
  RestartStreams();
  calls_.clear();
}

// GetSlot uses the journal's slot number as an index into tracked_, so every slot registered with
// PagedJournal must be followed by exactly one call to this, in the same order.
void FrameJournal::AddTracked(uint8_t kind, void* target, KCORE::PropertyBlockBase* block) {
  block->Acquire();
  TrackedSlot slot;
  slot.kind = kind;
  slot.target = target;
  slot.block = block;
  tracked_.push_back(slot);
}

int FrameJournal::RegisterByteSlot(uint8_t* target, const KCORE::PropertyBaseWithoutType& property,
                                   KCORE::PropertySerializerBase* serializer) {
  KCORE::PropertyBlockBase* block = property.GetBlock();
  if (!block || !target) return kNoSlot;
  // The base registers first: if it has no slot to give, tracked_ gains no entry and the two
  // numberings stay level.
  const int slot = Register(KCORE::PROPERTY_BOOL, target);
  if (slot == kNoSlot) return kNoSlot;
  AddTracked(SlotByte, target, block);
  if (owner_) owner_->SendProperty(block, serializer);
  return slot;
}

int FrameJournal::RegisterCallSlot(KCORE::PropertyFunctionHandle& function, KCORE::PropertyDelegate* delegate,
                                   KCORE::PropertySerializerBase* const* argumentSerializers) {
  KCORE::PropertyBlockFunction* block = function.GetBlock();
  if (!block || !delegate) return kNoSlot;
  *delegate = block->GetValue().delegate;
  const int slot = PagedJournal::RegisterCallSlot();
  AddTracked(SlotCall, delegate, block);
  if (owner_) {
    // Without argument serializers the owner still gets a full-length array, filled with nulls.
    KCORE::PropertySerializerBase* const none[KCORE::PropertyFunctionValue::kMaxArguments] = {};
    owner_->SendFunction(&function, argumentSerializers ? argumentSerializers : none);
  }
  return slot;
}

// Returns null for a number out of range. The pointer goes into a vector, so it must not be kept
// across another registration. A slot that was reset still has an entry, with a null block.
const FrameJournal::TrackedSlot* FrameJournal::GetSlot(int slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= tracked_.size()) return nullptr;
  return &tracked_[static_cast<std::size_t>(slot)];
}

KCORE::PropertyBlockFunction* FrameJournal::GetSlotFunction(int slot) const {
  const TrackedSlot* entry = GetSlot(slot);
  if (!entry || !entry->block || entry->block->GetType() != KCORE::PROPERTY_FUNCTION) return nullptr;
  return static_cast<KCORE::PropertyBlockFunction*>(entry->block);
}

// The entry is blanked, not erased, because erasing it would renumber the later slots. Its block
// is released last, when the entry no longer points to it, and a second reset finds no block to
// release.
void FrameJournal::ResetSlot(int slot) {
  if (!GetSlot(slot)) return;
  PagedJournal::ResetSlot(slot);
  TrackedSlot& entry = tracked_[static_cast<std::size_t>(slot)];
  KCORE::PropertyBlockBase* block = entry.block;
  entry = TrackedSlot();
  if (block) block->Release();
}

void FrameJournal::MarkSlotDirty(int slot) {
  const TrackedSlot* entry = GetSlot(slot);
  if (entry && entry->kind == SlotByte) MarkWritten(slot);
}

bool FrameJournal::SetByte(int slot, uint8_t value) {
  const TrackedSlot* entry = GetSlot(slot);
  if (!entry || entry->kind != SlotByte) return false;
  // The slot was registered as a bool, so a value such as 5 is stored as true.
  return Set<bool>(slot, value != 0);
}

namespace {

// Writes a tracked byte into a block of a small scalar type.
void StoreByte(KCORE::PropertyBlockBase* block, uint8_t value) {
  switch (block->GetType()) {
    // A bool block turns 5 into true, while the number types below keep 5.
    case KCORE::PROPERTY_BOOL:
      static_cast<KCORE::PropertyBlock<bool>*>(block)->SetValue(value != 0);
      break;
    case KCORE::PROPERTY_UINT8:
      static_cast<KCORE::PropertyBlock<uint8_t>*>(block)->SetValue(value);
      break;
    case KCORE::PROPERTY_INT:
      static_cast<KCORE::PropertyBlock<int>*>(block)->SetValue(value);
      break;
    case KCORE::PROPERTY_UINT32:
      static_cast<KCORE::PropertyBlock<uint32_t>*>(block)->SetValue(value);
      break;
    default:
      break;  // not a type a byte slot can mirror
  }
}

constexpr int kArguments = KCORE::PropertyFunctionValue::kMaxArguments;

}  // namespace

// Copies the byte at holder into the slot's block. Call slots, reset slots and array blocks are
// passed over.
void FrameJournal::Publish(int slot, const void* holder) {
  const TrackedSlot* entry = GetSlot(slot);
  if (entry && entry->kind == SlotByte && entry->block && !entry->block->IsArray()) {
    StoreByte(entry->block, *static_cast<const uint8_t*>(holder));
  }
}

void FrameJournal::ForwardToSlot(int slot, const uint32_t (&arguments)[kArguments]) {
  // The block keeps itself alive while it runs its observers.
  if (KCORE::PropertyBlockFunction* function = GetSlotFunction(slot)) function->Set(arguments);
}

void FrameJournal::Invoke(const KCORE::PropertyDelegate& call, const uint32_t (&arguments)[kArguments]) {
  if (call.IsEmpty()) return;
  KCORE::PropertyFunctionValue value;
  value.delegate = call;
  for (int i = 0; i < kArguments; ++i) value.arguments[i] = arguments[i];
  call.invoke(call.object, value);
}

void FrameJournal::RecordCall(int slot, const KCORE::PropertyDelegate& handler,
                              const uint32_t (&arguments)[kArguments]) {
  // A request made by a replayed call was sent when it was first made.
  if (IsReplayingCall()) return;
  // The record is the slot number followed by all arguments, 1 + kArguments words, which
  // ReplayRequest must consume in full. It is written before anything runs, so it precedes
  // whatever the observers or the handler record.
  uint32_t words[1 + kArguments] = {static_cast<uint32_t>(slot)};
  for (int i = 0; i < kArguments; ++i) words[1 + i] = arguments[i];
  WriteCall(kReplayRequest, words, 1 + kArguments);
  ForwardToSlot(slot, arguments);
  Invoke(handler, arguments);
}

bool FrameJournal::ReplayRequest(PagedJournal&, JournalStream& reader) {
  // The request's local part ran once, when it was made, and its effects
  // are no tracked values a rewind takes back: replaying only reads past it.
  for (int i = 0; i < 1 + kArguments; ++i) {
    if (!reader.Item(4, 4)) return false;
  }
  return true;
}

// Turns a delegate into a number a record can hold. Handles start at 1, as 0 stands for an empty
// call: the first delegate gets 1, a second one 2, and the first again 1.
uint32_t FrameJournal::CallHandle(const KCORE::PropertyDelegate& call) {
  if (call.IsEmpty() && !call.object) return 0;
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    if (calls_[i] == call) return static_cast<uint32_t>(i + 1);
  }
  calls_.push_back(call);
  return static_cast<uint32_t>(calls_.size());
}

// Unlike a request, a member call runs again on replay. Only the first argument is recorded, a
// null argument counting as 0, and the others are passed as zero.
void FrameJournal::RecordMemberCall(int slot, const KCORE::PropertyDelegate& call, const uint32_t* argument) {
  if (IsReplayingCall()) return;
  const uint32_t arguments[kArguments] = {argument ? *argument : 0u};
  const uint32_t words[2] = {CallHandle(call), arguments[0]};
  WriteCall(kReplayMemberCall, words, 2);
  ForwardToSlot(slot, arguments);
  // While a catch-up is pending the call does not run here; the record just written still holds
  // it, and ReplayMemberCall invokes calls from such records.
  if (!IsCatchUpPending()) Invoke(call, arguments);
}

// Returns false only when the record is too short. The cast below holds because the FrameJournal
// constructor installs this handler on itself.
bool FrameJournal::ReplayMemberCall(PagedJournal& journal, JournalStream& reader) {
  const uint8_t* handleItem = reader.Item(4, 4);
  const uint8_t* argumentItem = handleItem ? reader.Item(4, 4) : nullptr;
  if (!argumentItem) return false;
  uint32_t handle = 0;
  uint32_t arguments[kArguments] = {};
  std::memcpy(&handle, handleItem, 4);
  std::memcpy(&arguments[0], argumentItem, 4);
  auto& self = static_cast<FrameJournal&>(journal);
  if (handle == 0 || handle > self.calls_.size()) return true;  // an empty call: the record is consumed
  // Handle 3 is calls_[2]. An entry emptied by ForgetTarget is still in range, and Invoke ignores
  // it.
  Invoke(self.calls_[handle - 1], arguments);
  return true;
}

// Keeps later replays from calling into object: each remembered call on it becomes an empty
// delegate.
void FrameJournal::ForgetTarget(const void* object) {
  if (!object) return;
  // The entry stays, emptied, so that later handles keep their meaning.
  for (KCORE::PropertyDelegate& call : calls_) {
    if (call.object == object) call = KCORE::PropertyDelegate();
  }
}

DeviceLock* DeviceLock::GetInstance() { return g_deviceLock.load(); }

void DeviceLock::SetInstance(DeviceLock* lock) { g_deviceLock.store(lock); }

// Lock order 4 of 4 (docs/architecture.md): taken last, after the engine's
// monitor, the current property pool and the resource manager.
void DeviceLock::Lock() {
  // depth_ is touched only after entering. Nested locking by one thread just counts: two Lock
  // calls run acquire_ once, and release_ runs at the second Unlock.
  lock_.Enter();
  if (++depth_ == 1) {
    KCORE::GetThreadContext()->deviceLockOwned = true;
    if (acquire_) acquire_(context_);
  }
}

void DeviceLock::Unlock() {
  // Only the holding thread may give the lock back; an unbalanced call from
  // another thread would otherwise leave a lock it does not own.
  if (!KCORE::GetThreadContext()->deviceLockOwned) return;
  // The callback runs and the flag clears before Leave, so the next thread's acquire_ cannot
  // overlap this release_.
  if (depth_ == 1) {
    if (release_) release_(context_);
    KCORE::GetThreadContext()->deviceLockOwned = false;
  }
  --depth_;
  lock_.Leave();
}

// Takes the resource manager's lock without waiting for it while holding the device lock, which
// could deadlock against a thread locking in the proper order. A device lock held twice is given
// back twice, then retaken twice afterwards. In between another thread may use the device, so
// callers must not rely on its state across this constructor. A thread already holding the
// resource lock skips the exchange.
ResourceLockInOrder::ResourceLockInOrder() : resources_(KCORE::ResourceManager::Get()) {
  if (!resources_) return;
  DeviceLock* device = DeviceLock::GetInstance();
  int deviceDepth = 0;
  if (!resources_->IsHeldByThisThread()) {
    while (device && KCORE::GetThreadContext()->deviceLockOwned && device->GetDepth() > 0) {
      device->Unlock();
      ++deviceDepth;
    }
  }
  resources_->Lock();
  for (int i = 0; i < deviceDepth; ++i) device->Lock();
}

// Only the resource lock is given back; the device lock is already at the caller's former depth.
ResourceLockInOrder::~ResourceLockInOrder() {
  if (resources_) resources_->Unlock();
}

}  // namespace KENGINE
