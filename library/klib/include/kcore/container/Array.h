#pragma once
// Growable arrays. KCORE::Array is the general one {begin, end, capacity end}
// whose storage comes from an allocator (16-byte aligned by default);
// KCORE::IntArrayOf is the array of plain values (numbers, pointers) with
// its own growth rule.

#include "kcore/memory/Allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace KCORE {

template <class T, class Allocator = DefaultAllocator>
class Array {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  Array() noexcept = default;
  Array(std::initializer_list<T> values) {
    Reserve(values.size());
    for (const T& v : values) PushBack(v);
  }
  Array(const Array& other) {
    Reserve(other.Size());
    for (const T& v : other) PushBack(v);
  }
  Array(Array&& other) noexcept
      : begin_(std::exchange(other.begin_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        capacityEnd_(std::exchange(other.capacityEnd_, nullptr)) {}
  ~Array() { Release(); }

  Array& operator=(const Array& other) {
    if (this != &other) {
      Clear();
      Reserve(other.Size());
      for (const T& v : other) PushBack(v);
    }
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      Release();
      begin_ = std::exchange(other.begin_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      capacityEnd_ = std::exchange(other.capacityEnd_, nullptr);
    }
    return *this;
  }

  std::size_t Size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t Capacity() const noexcept { return static_cast<std::size_t>(capacityEnd_ - begin_); }
  bool IsEmpty() const noexcept { return begin_ == end_; }
  T* Data() noexcept { return begin_; }
  const T* Data() const noexcept { return begin_; }
  T& operator[](std::size_t i) noexcept { return begin_[i]; }
  const T& operator[](std::size_t i) const noexcept { return begin_[i]; }
  T& Front() noexcept { return *begin_; }
  const T& Front() const noexcept { return *begin_; }
  T& Back() noexcept { return end_[-1]; }
  const T& Back() const noexcept { return end_[-1]; }
  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }

  // The growth step of a full array: 1.5 times the element count, at least 2.
  static std::size_t GrownCapacity(std::size_t count) noexcept {
    const std::size_t grown = count + count / 2;
    return grown < 2 ? 2 : grown;
  }
  void Grow() { Reallocate(GrownCapacity(Size())); }

  template <class... Args>
  T& EmplaceBack(Args&&... args) {
    if (end_ == capacityEnd_) {
      // The arguments may refer into this array: build the value first.
      T value(std::forward<Args>(args)...);
      Grow();
      ::new (static_cast<void*>(end_)) T(std::move(value));
    } else {
      ::new (static_cast<void*>(end_)) T(std::forward<Args>(args)...);
    }
    return *end_++;
  }
  void PushBack(const T& value) { EmplaceBack(value); }
  void PushBack(T&& value) { EmplaceBack(std::move(value)); }
  // Nothing happens on an empty array.
  void PopBack() noexcept {
    if (end_ != begin_) (--end_)->~T();
  }

  // Destroys the elements; the storage stays.
  void Clear() noexcept {
    DestroyRange(begin_, end_);
    end_ = begin_;
  }

  // Makes room for n elements; reallocates only when n exceeds the capacity.
  void Reserve(std::size_t n) {
    if (n > Capacity()) Reallocate(n);
  }

  void Resize(std::size_t n) {
    Reserve(n);
    while (Size() > n) PopBack();
    while (Size() < n) ::new (static_cast<void*>(end_++)) T();
  }
  void Resize(std::size_t n, const T& value) {
    if (n > Capacity()) {
      T copy(value);
      Reserve(n);
      while (Size() < n) ::new (static_cast<void*>(end_++)) T(copy);
    }
    while (Size() > n) PopBack();
    while (Size() < n) ::new (static_cast<void*>(end_++)) T(value);
  }

  // Frees storage beyond the element count.
  void ShrinkToFit() {
    if (end_ != capacityEnd_) Reallocate(Size());
  }

  // Removes element i, moving the tail down by one; nothing when i is past
  // the end.
  void EraseAt(std::size_t i) {
    if (i >= Size()) return;
    for (T* p = begin_ + i; p + 1 < end_; ++p) *p = std::move(p[1]);
    PopBack();
  }
  // Removes element i by moving the last element into its place.
  void EraseAtUnordered(std::size_t i) {
    if (i >= Size()) return;
    if (begin_ + i != end_ - 1) begin_[i] = std::move(end_[-1]);
    PopBack();
  }

  // Inserts before element i (i at or past Size() appends). Returns the new
  // element.
  T& Insert(std::size_t i, T value) {
    if (i > Size()) i = Size();
    EmplaceBack(std::move(value));
    for (T* p = end_ - 1; p > begin_ + i; --p) std::swap(p[0], p[-1]);
    return begin_[i];
  }

  // Index of the first element equal to value, or npos.
  template <class U>
  std::size_t Find(const U& value) const {
    for (const T* p = begin_; p != end_; ++p) {
      if (*p == value) return static_cast<std::size_t>(p - begin_);
    }
    return npos;
  }
  template <class U>
  bool Contains(const U& value) const {
    return Find(value) != npos;
  }

  // For arrays of curve keys (a float member `time`): inserts key before the
  // first key whose time is greater than its own, or appends it. Returns the
  // index of the inserted key.
  std::size_t InsertSortedByFloat(const T& key) {
    std::size_t i = 0;
    while (i < Size() && !(begin_[i].time > key.time)) ++i;
    Insert(i, key);
    return i;
  }

  friend bool operator==(const Array& a, const Array& b) {
    if (a.Size() != b.Size()) return false;
    for (std::size_t i = 0; i < a.Size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }
  friend bool operator!=(const Array& a, const Array& b) { return !(a == b); }

 private:
  static void DestroyRange(T* first, T* last) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (; first != last; ++first) first->~T();
    }
  }

  void Reallocate(std::size_t newCapacity) {
    const std::size_t count = Size();
    T* block;
    if constexpr (std::is_trivially_copyable_v<T>) {
      block = static_cast<T*>(newCapacity ? Allocator::Reallocate(begin_, newCapacity * sizeof(T)) : nullptr);
      if (!newCapacity) Allocator::Free(begin_);
    } else {
      block = static_cast<T*>(newCapacity ? Allocator::Allocate(newCapacity * sizeof(T)) : nullptr);
      for (std::size_t i = 0; i < count; ++i) {
        ::new (static_cast<void*>(block + i)) T(std::move(begin_[i]));
        begin_[i].~T();
      }
      Allocator::Free(begin_);
    }
    begin_ = block;
    end_ = block + count;
    capacityEnd_ = block + newCapacity;
  }

  void Release() noexcept {
    DestroyRange(begin_, end_);
    Allocator::Free(begin_);
    begin_ = end_ = capacityEnd_ = nullptr;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* capacityEnd_ = nullptr;
};

// Array of plain values (numbers or pointers): copied bytewise, grown to
// max(4, count * 3 / 2) when full.
template <class T>
class IntArrayOf {
  static_assert(std::is_trivially_copyable_v<T>, "IntArrayOf holds plain values");

 public:
  using value_type = T;

  IntArrayOf() noexcept = default;
  IntArrayOf(std::initializer_list<T> values) {
    Reserve(values.size());
    for (T v : values) PushBack(v);
  }
  IntArrayOf(const IntArrayOf& other) { *this = other; }
  IntArrayOf(IntArrayOf&& other) noexcept
      : begin_(std::exchange(other.begin_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        capacityEnd_(std::exchange(other.capacityEnd_, nullptr)) {}
  ~IntArrayOf() { DefaultAllocator::Free(begin_); }

  IntArrayOf& operator=(const IntArrayOf& other) {
    if (this != &other) {
      end_ = begin_;
      Reserve(other.Size());
      if (other.Size()) std::memcpy(begin_, other.begin_, other.Size() * sizeof(T));
      end_ = begin_ + other.Size();
    }
    return *this;
  }
  IntArrayOf& operator=(IntArrayOf&& other) noexcept {
    if (this != &other) {
      DefaultAllocator::Free(begin_);
      begin_ = std::exchange(other.begin_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      capacityEnd_ = std::exchange(other.capacityEnd_, nullptr);
    }
    return *this;
  }

  std::size_t Size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t Capacity() const noexcept { return static_cast<std::size_t>(capacityEnd_ - begin_); }
  bool IsEmpty() const noexcept { return begin_ == end_; }
  T* Data() noexcept { return begin_; }
  const T* Data() const noexcept { return begin_; }
  T& operator[](std::size_t i) noexcept { return begin_[i]; }
  const T& operator[](std::size_t i) const noexcept { return begin_[i]; }
  T& Back() noexcept { return end_[-1]; }
  const T& Back() const noexcept { return end_[-1]; }
  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }

  static std::size_t GrownCapacity(std::size_t count) noexcept {
    const std::size_t grown = count * 3 / 2;
    return grown < 4 ? 4 : grown;
  }
  // Raises the capacity to max(4, count * 3 / 2).
  void Grow() { SetCapacity(GrownCapacity(Size())); }
  // Grows the capacity to at least n, keeping the contents.
  void Reserve(std::size_t n) {
    if (n > Capacity()) SetCapacity(n);
  }
  // New elements are zero.
  void Resize(std::size_t n) {
    Reserve(n);
    if (n > Size()) std::memset(static_cast<void*>(end_), 0, (n - Size()) * sizeof(T));
    end_ = begin_ + n;
  }
  void ShrinkToFit() {
    if (end_ != capacityEnd_) SetCapacity(Size());
  }

  void PushBack(T value) {
    if (end_ == capacityEnd_) Grow();
    *end_++ = value;
  }
  void PopBack() noexcept {
    if (end_ != begin_) --end_;
  }
  void Clear() noexcept { end_ = begin_; }

  // Index of the first element equal to value, or Size() (the end).
  std::size_t Find(T value) const noexcept {
    const T* p = begin_;
    while (p != end_ && !(*p == value)) ++p;
    return static_cast<std::size_t>(p - begin_);
  }
  bool Contains(T value) const noexcept { return Find(value) != Size(); }

  // Removes the element at position, moving the tail down by one.
  void EraseAt(std::size_t position) noexcept {
    if (position >= Size()) return;
    std::memmove(static_cast<void*>(begin_ + position), begin_ + position + 1,
                 (Size() - position - 1) * sizeof(T));
    --end_;
  }
  // Removes the first element equal to value; false when there is none.
  bool Remove(T value) noexcept {
    const std::size_t i = Find(value);
    if (i == Size()) return false;
    EraseAt(i);
    return true;
  }

  void Insert(std::size_t position, T value) {
    if (position > Size()) position = Size();
    if (end_ == capacityEnd_) Grow();
    std::memmove(static_cast<void*>(begin_ + position + 1), begin_ + position, (Size() - position) * sizeof(T));
    begin_[position] = value;
    ++end_;
  }

 private:
  void SetCapacity(std::size_t capacity) {
    const std::size_t count = Size();
    if (capacity == 0) {
      DefaultAllocator::Free(begin_);
      begin_ = end_ = capacityEnd_ = nullptr;
      return;
    }
    begin_ = static_cast<T*>(DefaultAllocator::Reallocate(begin_, capacity * sizeof(T)));
    end_ = begin_ + count;
    capacityEnd_ = begin_ + capacity;
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* capacityEnd_ = nullptr;
};

// The array of 32-bit values of the original layout; pointer-sized here so
// that it can hold addresses.
using IntArray = IntArrayOf<std::uintptr_t>;
template <class T>
using PointerArray = IntArrayOf<T*>;

}  // namespace KCORE
