#include "kvisual/effect/EffectDataPool.h"

#include <mutex>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"

namespace KVISUAL {

namespace {

// The global pool table and its stack of free indices. Pools come and go
// with effect managers, which may be built on the loading thread.
struct PoolTable {
  std::mutex lock;
  EffectDataPoolBase* pools[EffectDataPoolBase::kMaxPools + 1] = {};
  std::vector<uint32_t> freeIndices;
  PoolTable() {
    for (uint32_t i = EffectDataPoolBase::kMaxPools; i >= 1; --i) freeIndices.push_back(i);
  }
};

PoolTable& Table() {
  static PoolTable table;
  return table;
}

}  // namespace

void EffectDataHandle::Release() {
  if (!IsValid()) return;
  value &= ~kStateBits;
  if (EffectDataPoolBase* pool = EffectDataPoolBase::Find(GetPoolIndex())) pool->Release(*this);
}

EffectDataPoolBase::EffectDataPoolBase() {
  PoolTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.freeIndices.empty()) {
    K_FATAL("EffectDataPool: all %u pool indices are in use", kMaxPools);
    return;
  }
  index_ = table.freeIndices.back();
  table.freeIndices.pop_back();
  table.pools[index_] = this;
}

EffectDataPoolBase::~EffectDataPoolBase() {
  if (index_ == 0) return;
  PoolTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.pools[index_] = nullptr;
  table.freeIndices.push_back(index_);
}

EffectDataPoolBase* EffectDataPoolBase::Find(uint32_t index) {
  if (index == 0 || index > kMaxPools) return nullptr;
  PoolTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.pools[index];
}

void EffectDataPoolBase::Init(uint32_t capacity, uint32_t maxRun) {
  if (capacity > kMaxCapacity) {
    KCORE::DebugOut("EffectDataPool: capacity %u cut to %u slots\n", capacity, kMaxCapacity);
    capacity = kMaxCapacity;
  }
  capacity_ = capacity;
  maxRun_ = maxRun;
  used_ = 0;
  records_.assign(capacity, SlotRecord());
  freeLists_.assign(maxRun, KCORE::Array<uint32_t>());
  for (uint32_t n = 1; n <= maxRun; ++n) freeLists_[n - 1].Reserve(capacity / n + 1);
}

void EffectDataPoolBase::Allocate(EffectDataHandle& handle, uint32_t length) {
  if (Owns(handle) && records_[handle.GetSlot()].refCount > 0) {
    ++records_[handle.GetSlot()].refCount;
    return;
  }
  if (handle.IsValid() || index_ == 0 || length == 0 || length > maxRun_) return;
  KCORE::Array<uint32_t>& freeList = freeLists_[length - 1];
  uint32_t slot;
  if (!freeList.IsEmpty()) {
    slot = freeList.Back();
    freeList.PopBack();
  } else if (used_ + length < capacity_) {
    slot = used_;
    used_ += length;
  } else {
    return;  // full: the handle stays invalid
  }
  records_[slot] = SlotRecord{length, 1};
  handle = EffectDataHandle::Make(index_, slot);
}

void EffectDataPoolBase::Release(EffectDataHandle& handle) {
  if (!Owns(handle)) return;
  SlotRecord& record = records_[handle.GetSlot()];
  // A run that is not in use: a stale copy of a handle whose last reference
  // has gone. Freeing it again would give the run to two owners.
  if (record.refCount == 0 || record.length == 0 || record.length > maxRun_) return;
  if (record.refCount == 1) {
    freeLists_[record.length - 1].PushBack(handle.GetSlot());
    record.refCount = 0;
    handle.value &= ~EffectDataHandle::kValid;
  } else {
    --record.refCount;
  }
}

}  // namespace KVISUAL
