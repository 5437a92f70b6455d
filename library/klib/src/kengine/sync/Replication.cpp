#include "kengine/sync/Replication.h"

#include <atomic>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/engine/GameClient.h"

namespace KENGINE {

ReplicationContext::~ReplicationContext() { Clear(); }

bool ReplicationContext::Register(KCORE::PropertyBlockBase* block, KCORE::PropertySerializerBase* serializer) {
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
  ++generation_;
}

namespace {
std::atomic<FrameJournal*> g_currentJournal{nullptr};
std::atomic<DeviceLock*> g_deviceLock{nullptr};
}  // namespace

FrameJournal::FrameJournal(GameClient* owner, uint32_t memorySize) : owner_(owner), memorySize_(memorySize) {}

FrameJournal::~FrameJournal() {
  ClearCurrent();
  records_.Clear();
  for (TrackedSlot& slot : slots_) {
    if (slot.block) slot.block->Release();
  }
  slots_.Clear();
}

void FrameJournal::MakeCurrent() { g_currentJournal.store(this); }

void FrameJournal::ClearCurrent() {
  FrameJournal* expected = this;
  g_currentJournal.compare_exchange_strong(expected, nullptr);
}

FrameJournal* FrameJournal::GetCurrent() { return g_currentJournal.load(); }

void FrameJournal::Reset() {
  ++resetCount_;
  catchUpPending_ = false;
  ClearRecordedBits();
  records_.Clear();
}

int FrameJournal::AppendSlot(uint8_t kind, void* target, KCORE::PropertyBlockBase* block) {
  block->Acquire();
  TrackedSlot slot;
  slot.kind = kind;
  slot.target = target;
  slot.block = block;
  slots_.PushBack(slot);
  const std::size_t index = slots_.Size() - 1;
  if (index / 32 >= dirty_.Size()) dirty_.PushBack(0u);
  return static_cast<int>(index);
}

int FrameJournal::RegisterByteSlot(uint8_t* target, const KCORE::PropertyBaseWithoutType& property,
                                   KCORE::PropertySerializerBase* serializer) {
  KCORE::PropertyBlockBase* block = property.GetBlock();
  if (!block || !target) return kNoSlot;
  const int slot = AppendSlot(SlotByte, target, block);
  if (owner_) owner_->SendProperty(block, serializer);
  return slot;
}

int FrameJournal::RegisterCallSlot(KCORE::PropertyFunctionHandle& function, KCORE::PropertyDelegate* delegate,
                                   KCORE::PropertySerializerBase* const* argumentSerializers) {
  KCORE::PropertyBlockFunction* block = function.GetBlock();
  if (!block || !delegate) return kNoSlot;
  *delegate = block->GetValue().delegate;
  const int slot = AppendSlot(SlotCall, delegate, block);
  if (owner_) {
    KCORE::PropertySerializerBase* const none[KCORE::PropertyFunctionValue::kMaxArguments] = {};
    owner_->SendFunction(&function, argumentSerializers ? argumentSerializers : none);
  }
  return slot;
}

const FrameJournal::TrackedSlot* FrameJournal::GetSlot(int slot) const {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.Size()) return nullptr;
  return &slots_[static_cast<std::size_t>(slot)];
}

KCORE::PropertyBlockFunction* FrameJournal::GetSlotFunction(int slot) const {
  const TrackedSlot* entry = GetSlot(slot);
  if (!entry || !entry->block || entry->block->GetType() != KCORE::PROPERTY_FUNCTION) return nullptr;
  return static_cast<KCORE::PropertyBlockFunction*>(entry->block);
}

void FrameJournal::ResetSlot(int slot) {
  if (!GetSlot(slot)) return;
  const std::size_t index = static_cast<std::size_t>(slot);
  TrackedSlot& entry = slots_[index];
  KCORE::PropertyBlockBase* block = entry.block;
  entry = TrackedSlot();
  dirty_[index / 32] &= ~(1u << (index % 32));
  for (std::size_t i = records_.Size(); i-- > 0;) {
    if (records_[i].slot == slot) records_.EraseAt(i);
  }
  if (block) block->Release();
}

void FrameJournal::MarkSlotDirty(int slot) {
  if (!GetSlot(slot)) return;
  const std::size_t index = static_cast<std::size_t>(slot);
  dirty_[index / 32] |= 1u << (index % 32);
}

bool FrameJournal::IsSlotDirty(int slot) const {
  if (!GetSlot(slot)) return false;
  const std::size_t index = static_cast<std::size_t>(slot);
  return (dirty_[index / 32] & (1u << (index % 32))) != 0;
}

namespace {

// Writes a tracked byte into a block of a small scalar type.
void StoreByte(KCORE::PropertyBlockBase* block, uint8_t value) {
  switch (block->GetType()) {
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

}  // namespace

void FrameJournal::FlushDirtySlots() {
  for (std::size_t w = 0; w < dirty_.Size(); ++w) {
    while (dirty_[w] != 0) {
      const uint32_t bits = dirty_[w];
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(bits));
      dirty_[w] = bits & (bits - 1);
      const TrackedSlot& entry = slots_[w * 32 + bit];
      if (entry.kind == SlotByte && entry.block && !entry.block->IsArray()) {
        StoreByte(entry.block, *static_cast<const uint8_t*>(entry.target));
      }
    }
  }
}

void FrameJournal::RecordByte(uint32_t* trackedWord, uint8_t* byte) {
  if (!trackedWord || !byte) return;
  Record record;
  record.kind = KindOldByte;
  record.slot = static_cast<int32_t>(*trackedWord >> 1);
  record.word = trackedWord;
  record.byte = byte;
  record.oldByte = *byte;
  records_.PushBack(record);
  *trackedWord |= 1u;
}

void FrameJournal::AppendCall(int slot, const KCORE::PropertyDelegate& call,
                              const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments],
                              bool deferred) {
  Record record;
  record.kind = KindCall;
  record.deferred = deferred;
  record.slot = slot;
  record.call = call;
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) record.arguments[i] = arguments[i];
  records_.PushBack(record);
}

void FrameJournal::ForwardToSlot(int slot,
                                 const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]) {
  // The block keeps itself alive while it runs its observers.
  if (KCORE::PropertyBlockFunction* function = GetSlotFunction(slot)) function->Set(arguments);
}

void FrameJournal::Invoke(const KCORE::PropertyDelegate& call,
                          const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]) {
  if (call.IsEmpty()) return;
  KCORE::PropertyFunctionValue value;
  value.delegate = call;
  for (int i = 0; i < KCORE::PropertyFunctionValue::kMaxArguments; ++i) value.arguments[i] = arguments[i];
  call.invoke(call.object, value);
}

void FrameJournal::RecordCall(int slot, const KCORE::PropertyDelegate& handler,
                              const uint32_t (&arguments)[KCORE::PropertyFunctionValue::kMaxArguments]) {
  FlushDirtySlots();
  AppendCall(slot, handler, arguments, false);
  ForwardToSlot(slot, arguments);
  if (!replaying_) Invoke(handler, arguments);
}

void FrameJournal::RecordMemberCall(int slot, const KCORE::PropertyDelegate& call, const uint32_t* argument) {
  FlushDirtySlots();
  const uint32_t arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {argument ? *argument : 0u};
  const bool withhold = catchUpPending_ && !call.IsEmpty();
  AppendCall(slot, call, arguments, withhold);
  ForwardToSlot(slot, arguments);
  if (!withhold) Invoke(call, arguments);
}

void FrameJournal::CatchUp() {
  catchUpPending_ = false;
  // A call made here may record more; the list is read afresh each step.
  for (std::size_t i = 0; i < records_.Size(); ++i) {
    if (!records_[i].deferred) continue;
    records_[i].deferred = false;
    const Record record = records_[i];
    Invoke(record.call, record.arguments);
  }
}

void FrameJournal::ClearRecordedBits() {
  for (const Record& record : records_) {
    if (record.kind == KindOldByte && record.word) *record.word &= ~1u;
  }
}

void FrameJournal::EndFrame() {
  ClearRecordedBits();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records_.Size(); ++i) {
    if (records_[i].deferred) records_[kept++] = records_[i];
  }
  records_.Resize(kept);
}

void FrameJournal::ForgetTarget(const void* object) {
  if (!object) return;
  for (std::size_t i = records_.Size(); i-- > 0;) {
    if (records_[i].call.object == object) records_.EraseAt(i);
  }
}

DeviceLock* DeviceLock::GetInstance() { return g_deviceLock.load(); }

void DeviceLock::SetInstance(DeviceLock* lock) { g_deviceLock.store(lock); }

// Lock order 4 of 4 (docs/architecture.md): taken last, after the engine's
// monitor, the current property pool and the resource manager.
void DeviceLock::Lock() {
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
  if (depth_ == 1) {
    if (release_) release_(context_);
    KCORE::GetThreadContext()->deviceLockOwned = false;
  }
  --depth_;
  lock_.Leave();
}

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

ResourceLockInOrder::~ResourceLockInOrder() {
  if (resources_) resources_->Unlock();
}

}  // namespace KENGINE
