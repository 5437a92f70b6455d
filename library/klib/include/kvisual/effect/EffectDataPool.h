#pragma once
// Per-instance data of running effects: each effect kind keeps its instances
// in a pool of slots, and an instance names its run of slots by a 32-bit
// handle. Handles may be shared: allocating with a valid handle only adds a
// reference, and the run is freed when the last reference goes.

#include <cstdint>
#include <vector>

#include "kcore/container/Array.h"

namespace KVISUAL {

class EffectDataPoolBase;

class EffectDataHandle {
 public:
  static constexpr uint32_t kValid = 0x80000000u;
  static constexpr uint32_t kEmptyBit = 0x40000000u;
  static constexpr uint32_t kStateBits = 0x0F000000u;  // the effect manager's
  static constexpr uint32_t kSlotMask = 0xFFFu;
  static constexpr uint32_t kPoolShift = 12;
  static constexpr uint32_t kPoolMask = 0xFFFu;

  // The empty handle (not valid).
  EffectDataHandle() = default;
  explicit EffectDataHandle(uint32_t bits) : value(bits) {}
  static EffectDataHandle Make(uint32_t poolIndex, uint32_t slot) {
    return EffectDataHandle(kValid | ((poolIndex & kPoolMask) << kPoolShift) | (slot & kSlotMask));
  }

  bool IsValid() const { return (value & kValid) != 0; }
  uint32_t GetPoolIndex() const { return (value >> kPoolShift) & kPoolMask; }
  uint32_t GetSlot() const { return value & kSlotMask; }

  // When valid: clears the state bits and drops one reference in the pool
  // the handle names (nothing when that pool is gone).
  void Release();

  uint32_t value = kEmptyBit;
};

class EffectDataPoolBase {
 public:
  // Room in the global pool table; index 0 is never handed out, so that no
  // valid handle has the bits of a zeroed one.
  static constexpr uint32_t kMaxPools = 1023;
  // Slots a handle can name.
  static constexpr uint32_t kMaxCapacity = EffectDataHandle::kSlotMask + 1;

  // Takes a free index of the global table; a full table is a fatal error and
  // leaves the pool unusable (it allocates nothing).
  EffectDataPoolBase();
  virtual ~EffectDataPoolBase();
  EffectDataPoolBase(const EffectDataPoolBase&) = delete;
  EffectDataPoolBase& operator=(const EffectDataPoolBase&) = delete;

  // Sizes the slot records and the free lists of run lengths 1 to maxRun.
  // A capacity beyond what a handle can name is cut to it.
  virtual void Init(uint32_t capacity, uint32_t maxRun);

  // Gives an invalid handle a run of `length` slots, or adds a reference to
  // a valid one. A full pool (or a length outside 1 to the maximum) leaves
  // the handle invalid.
  void Allocate(EffectDataHandle& handle, uint32_t length);
  // Drops one reference of a valid handle; the last one frees the run and
  // clears the valid bit. A handle whose run is not in use is left alone.
  void Release(EffectDataHandle& handle);

  // True when Allocate of a new run of that length would succeed.
  bool HasRoom(uint32_t length) const {
    if (index_ == 0 || length == 0 || length > maxRun_) return false;
    return !freeLists_[length - 1].IsEmpty() || used_ + length < capacity_;
  }

  uint32_t GetIndex() const { return index_; }
  uint32_t GetUsed() const { return used_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetMaxRun() const { return maxRun_; }
  uint32_t GetRunLength(uint32_t slot) const { return slot < capacity_ ? records_[slot].length : 0; }
  uint32_t GetRefCount(uint32_t slot) const { return slot < capacity_ ? records_[slot].refCount : 0; }

  // The pool registered under an index, or null.
  static EffectDataPoolBase* Find(uint32_t index);

 private:
  struct SlotRecord {
    uint32_t length = 0;
    uint32_t refCount = 0;
  };
  bool Owns(const EffectDataHandle& handle) const {
    return handle.IsValid() && handle.GetPoolIndex() == index_ && handle.GetSlot() < capacity_;
  }

  uint32_t index_ = 0;  // 0: no index
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  uint32_t maxRun_ = 0;
  std::vector<SlotRecord> records_;
  std::vector<KCORE::Array<uint32_t>> freeLists_;  // [length - 1]
};

// A pool that also holds one T per slot.
template <class T>
class EffectDataPool : public EffectDataPoolBase {
 public:
  void Init(uint32_t capacity, uint32_t maxRun) override {
    EffectDataPoolBase::Init(capacity, maxRun);
    data_.assign(GetCapacity(), T());
  }
  // The data of the handle's first slot; null for a handle of another pool.
  T* Get(const EffectDataHandle& handle) {
    if (!handle.IsValid() || handle.GetPoolIndex() != GetIndex() || handle.GetSlot() >= data_.size()) return nullptr;
    return &data_[handle.GetSlot()];
  }
  const T* Get(const EffectDataHandle& handle) const { return const_cast<EffectDataPool*>(this)->Get(handle); }
  // The data of a slot by index (live or not); null past the capacity.
  T* GetSlotData(uint32_t slot) { return slot < data_.size() ? &data_[slot] : nullptr; }
  // A valid handle naming a live run's first slot, for walks over the pool.
  EffectDataHandle HandleOf(uint32_t slot) const { return EffectDataHandle::Make(GetIndex(), slot); }

 private:
  std::vector<T> data_;
};

}  // namespace KVISUAL
