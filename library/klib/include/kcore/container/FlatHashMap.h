#pragma once
// Open-addressing map from 32-bit keys (path handles, ids) to small values:
// one array of slots probed linearly, each slot with its key, state and
// value, no node per entry, so a lookup usually touches one cache line and
// growing moves plain slots. Erased slots become
// tombstones until the next growth, so erasing while iterating is safe. The
// interface is the subset of std::unordered_map that its users need; the
// iteration order is the slot order.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace KCORE {

template <class V>
class FlatHashMap {
 public:
  struct Slot {
    std::uint32_t first;
    std::uint8_t state;  // kEmpty, kFull or kTombstone
    V second;
  };

  template <bool Const>
  class Iterator {
   public:
    using MapType = std::conditional_t<Const, const FlatHashMap, FlatHashMap>;
    using SlotType = std::conditional_t<Const, const Slot, Slot>;
    Iterator(MapType* map, std::size_t index) : map_(map), index_(index) { Skip(); }
    SlotType& operator*() const { return map_->slots_[index_]; }
    SlotType* operator->() const { return &map_->slots_[index_]; }
    Iterator& operator++() {
      ++index_;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& o) const { return index_ == o.index_; }
    bool operator!=(const Iterator& o) const { return index_ != o.index_; }

   private:
    friend class FlatHashMap;
    void Skip() {
      while (index_ < map_->capacity_ && map_->slots_[index_].state != kFull) ++index_;
    }
    MapType* map_;
    std::size_t index_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  FlatHashMap() = default;
  FlatHashMap(const FlatHashMap&) = delete;
  FlatHashMap& operator=(const FlatHashMap&) = delete;
  ~FlatHashMap() { Free(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, capacity_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, capacity_); }

  iterator find(std::uint32_t key) { return iterator(this, Locate(key)); }
  const_iterator find(std::uint32_t key) const { return const_iterator(this, Locate(key)); }
  std::size_t count(std::uint32_t key) const { return Locate(key) != capacity_ ? 1 : 0; }
  // Starts fetching the slots where a lookup of the key begins.
  void prefetch(std::uint32_t key) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[Home(key)]);
  }

  // Inserts when the key is absent; the bool tells whether it did.
  std::pair<iterator, bool> emplace(std::uint32_t key, V value) {
    std::size_t index = Locate(key);
    if (index != capacity_) return {iterator(this, index), false};
    if ((size_ + tombstones_ + 1) * 4 > capacity_ * 3) Grow();
    index = Home(key);
    while (slots_[index].state == kFull) index = (index + 1) & (capacity_ - 1);
    if (slots_[index].state == kTombstone) --tombstones_;
    slots_[index].state = kFull;
    slots_[index].first = key;
    slots_[index].second = std::move(value);
    ++size_;
    return {iterator(this, index), true};
  }
  V& operator[](std::uint32_t key) { return emplace(key, V()).first->second; }

  // Returns the iterator after the erased entry.
  iterator erase(iterator it) {
    slots_[it.index_].state = kTombstone;
    slots_[it.index_].second = V();
    --size_;
    ++tombstones_;
    ++it;
    return it;
  }
  std::size_t erase(std::uint32_t key) {
    const std::size_t index = Locate(key);
    if (index == capacity_) return 0;
    erase(iterator(this, index));
    return 1;
  }

  void clear() {
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].state == kFull) slots_[i].second = V();
      slots_[i].state = kEmpty;
    }
    size_ = 0;
    tombstones_ = 0;
  }
  void reserve(std::size_t entries) {
    if (entries * 4 <= capacity_ * 3) return;
    std::size_t capacity = capacity_ == 0 ? 16 : capacity_;
    while (entries * 4 > capacity * 3) capacity *= 2;
    Rehash(capacity);
  }

 private:
  enum : std::uint8_t { kEmpty = 0, kFull = 1, kTombstone = 2 };

  // Slots come in aligned groups that fill one cache line. Keys that differ
  // only in their lowest bits (the handles of paths made one after another)
  // share a group; Fibonacci hashing of the rest spreads the groups.
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kGroupBits =
      sizeof(Slot) <= kLine && (sizeof(Slot) & (sizeof(Slot) - 1)) == 0 ? std::countr_zero(kLine / sizeof(Slot)) : 0;
  static constexpr std::uint32_t kGroupMask = (1u << kGroupBits) - 1;
  std::size_t Home(std::uint32_t key) const {
    const std::size_t group = static_cast<std::size_t>(((key >> kGroupBits) * 0x9E3779B97F4A7C15ull) >> 32);
    return ((group << kGroupBits) | (key & kGroupMask)) & (capacity_ - 1);
  }
  static Slot* AllocateSlots(std::size_t count) {
    Slot* slots = static_cast<Slot*>(::operator new(count * sizeof(Slot), std::align_val_t(kLine)));
    std::uninitialized_value_construct_n(slots, count);
    return slots;
  }
  static void FreeSlots(Slot* slots, std::size_t count) {
    if (!slots) return;
    std::destroy_n(slots, count);
    ::operator delete(slots, std::align_val_t(kLine));
  }
  // The slot of the key, or capacity_ when absent.
  std::size_t Locate(std::uint32_t key) const {
    if (capacity_ == 0) return 0;
    for (std::size_t index = Home(key);; index = (index + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[index];
      if (slot.state == kEmpty) return capacity_;
      if (slot.state == kFull && slot.first == key) return index;
    }
  }
  void Grow() {
    // Growth doubles unless tombstones alone filled the table.
    Rehash(capacity_ == 0 ? 16 : ((size_ + 1) * 2 > capacity_ ? capacity_ * 2 : capacity_));
  }
  void Rehash(std::size_t capacity) {
    Slot* oldSlots = slots_;
    const std::size_t oldCapacity = capacity_;
    capacity_ = capacity;
    slots_ = AllocateSlots(capacity_);
    for (std::size_t i = 0; i < capacity_; ++i) slots_[i].state = kEmpty;
    size_ = 0;
    tombstones_ = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (oldSlots[i].state != kFull) continue;
      std::size_t index = Home(oldSlots[i].first);
      while (slots_[index].state == kFull) index = (index + 1) & (capacity_ - 1);
      slots_[index].state = kFull;
      slots_[index].first = oldSlots[i].first;
      slots_[index].second = std::move(oldSlots[i].second);
      ++size_;
    }
    FreeSlots(oldSlots, oldCapacity);
  }
  void Free() {
    FreeSlots(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = size_ = tombstones_ = 0;
  }

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t tombstones_ = 0;
};

}  // namespace KCORE
