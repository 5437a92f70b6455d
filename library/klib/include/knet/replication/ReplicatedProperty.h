#pragma once
// Replicated properties: one typed value or one array of values inside a
// replicated object, with its bit-stream encoding (most significant bit
// first) and its change flag. An array also keeps a journal of the edits
// made since the object was last notified, so a changed array travels as a
// short list of edit records (index 7 bits, operation 3 bits, value) rather
// than in full; a journal whose indexes do not fit 7 bits goes in full.
//
// Reading is checked: every value must lie within the data, strings must end
// with their zero byte, array counts must fit the data and edit records must
// lie inside their array. A value is decoded into a staging area first and
// applied only when the whole update has been read.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kcore/net/BitStream.h"
#include "kcore/text/String.h"
#include "knet/replication/ReplicatedObject.h"
#include "knet/replication/ReplicatedObjectHandle.h"
#include "knet/session/NetId.h"

namespace NETWORK {

// An unsigned value of W bits held in 32.
template <uint32_t W>
struct BitType {
  static constexpr uint32_t kBits = W;
  uint32_t value = 0;
  BitType() = default;
  BitType(uint32_t v) : value(v & Mask()) {}  // NOLINT: implicit like the number it holds
  operator uint32_t() const { return value; }
  static constexpr uint32_t Mask() { return W >= 32 ? 0xFFFFFFFFu : ((1u << W) - 1u); }
};

constexpr uint32_t EnumBits(uint32_t count) {
  uint32_t w = 0;
  while ((1u << w) < count) ++w;
  return w == 0 ? 1 : w;
}

// An enumeration of N values, held in the bit field that fits them.
template <class E, uint32_t N>
struct EnumType : BitType<EnumBits(N)> {
  using BitType<EnumBits(N)>::BitType;
  E Get() const { return E(this->value); }
};

// Identifiers sent as their raw bytes in memory order.
template <class T>
struct IdClass {
  T value{};
  bool operator==(const IdClass& other) const { return std::memcmp(&value, &other.value, sizeof(T)) == 0; }
};

enum ArrayOperation : uint32_t { kArrayClear = 0, kArraySet = 1, kArrayInsert = 2, kArrayErase = 3, kArrayResize = 4 };

// Value encodings. Read returns false, leaving the value alone, when the
// stream does not hold the whole value.
template <class T, class Enable = void>
struct ValueCodec;

namespace PRIVATE {

inline bool Has(KCORE::BitStream& s, uint32_t bits) { return s.GetUnreadBits() >= bits; }

template <class T, uint32_t Bits>
struct NumberCodec {
  static constexpr uint32_t kMinBits = Bits;
  static void Write(KCORE::BitStream& s, const T& v) { s.WriteBits(uint32_t(v), Bits); }
  static bool Read(KCORE::BitStream& s, T& v) {
    if (!Has(s, Bits)) return false;
    v = T(s.ReadBits(Bits));
    return true;
  }
};

template <class T>
struct BytesCodec {
  static constexpr uint32_t kMinBits = uint32_t(sizeof(T)) * 8;
  static void Write(KCORE::BitStream& s, const T& v) { s.WriteBuffer(&v, kMinBits); }
  static bool Read(KCORE::BitStream& s, T& v) {
    if (!Has(s, kMinBits)) return false;
    s.ReadBuffer(&v, kMinBits);
    return true;
  }
};

}  // namespace PRIVATE

template <>
struct ValueCodec<bool> {
  static constexpr uint32_t kMinBits = 1;
  static void Write(KCORE::BitStream& s, const bool& v) { s.WriteBits(v ? 1u : 0u, 1); }
  static bool Read(KCORE::BitStream& s, bool& v) {
    if (!PRIVATE::Has(s, 1)) return false;
    v = s.ReadBits(1) == 1;
    return true;
  }
};
template <> struct ValueCodec<uint8_t> : PRIVATE::NumberCodec<uint8_t, 8> {};
template <> struct ValueCodec<uint16_t> : PRIVATE::NumberCodec<uint16_t, 16> {};
template <> struct ValueCodec<int32_t> : PRIVATE::NumberCodec<int32_t, 32> {};
template <> struct ValueCodec<uint32_t> : PRIVATE::NumberCodec<uint32_t, 32> {};
template <> struct ValueCodec<uint64_t> : PRIVATE::BytesCodec<uint64_t> {};
template <class T> struct ValueCodec<IdClass<T>> : PRIVATE::BytesCodec<IdClass<T>> {};

template <>
struct ValueCodec<float> {
  static constexpr uint32_t kMinBits = 32;
  static void Write(KCORE::BitStream& s, const float& v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    s.WriteBits(bits, 32);
  }
  static bool Read(KCORE::BitStream& s, float& v) {
    if (!PRIVATE::Has(s, 32)) return false;
    const uint32_t bits = s.ReadBits(32);
    std::memcpy(&v, &bits, 4);
    return true;
  }
};

template <class T>
struct ValueCodec<T, std::enable_if_t<std::is_base_of_v<BitType<T::kBits>, T>>> {
  static constexpr uint32_t kMinBits = T::kBits;
  static void Write(KCORE::BitStream& s, const T& v) { s.WriteBits(v.value, T::kBits); }
  static bool Read(KCORE::BitStream& s, T& v) {
    if (!PRIVATE::Has(s, T::kBits)) return false;
    v.value = s.ReadBits(T::kBits);
    return true;
  }
};

// Each character as 8 bits, then a zero byte.
template <>
struct ValueCodec<KCORE::String> {
  static constexpr uint32_t kMinBits = 8;
  static void Write(KCORE::BitStream& s, const KCORE::String& v) {
    for (size_t i = 0; i < v.Length(); ++i) s.WriteBits(uint8_t(v[i]), 8);
    s.WriteBits(0, 8);
  }
  static bool Read(KCORE::BitStream& s, KCORE::String& v) {
    char text[kMaxUpdateDataBytes + 1];
    size_t length = 0;
    for (;;) {
      if (!PRIVATE::Has(s, 8) || length >= kMaxUpdateDataBytes) return false;
      const char c = char(s.ReadBits(8));
      if (c == 0) break;
      text[length++] = c;
    }
    v.Assign(text, length);
    return true;
  }
};

// The string encoding on its own, for other bit-stream messages.
inline void WriteString(KCORE::BitStream& s, const KCORE::String& v) { ValueCodec<KCORE::String>::Write(s, v); }
// False (the string emptied) when the stream ends before the zero byte.
inline bool ReadString(KCORE::BitStream& s, KCORE::String& v) {
  v.Clear();
  return ValueCodec<KCORE::String>::Read(s, v);
}

// How array elements travel: the element itself, except handles (their
// 16-bit id) and bit fields (32-bit values in edit records).
template <class T>
struct ElementTraits {
  using Wire = T;
  static constexpr uint32_t kMinBits = ValueCodec<T>::kMinBits;
  static constexpr uint32_t kRecordBits = ValueCodec<T>::kMinBits;
  static void Write(KCORE::BitStream& s, const T& v) { ValueCodec<T>::Write(s, v); }
  static bool Read(KCORE::BitStream& s, Wire& v) { return ValueCodec<T>::Read(s, v); }
  static void WriteRecord(KCORE::BitStream& s, const T& v) { Write(s, v); }
  static bool ReadRecord(KCORE::BitStream& s, Wire& v) { return Read(s, v); }
  static T FromWire(const Wire& w) { return w; }
};

template <uint32_t W>
struct ElementTraits<BitType<W>> {
  using T = BitType<W>;
  using Wire = T;
  static constexpr uint32_t kMinBits = W;
  static constexpr uint32_t kRecordBits = 32;
  static void Write(KCORE::BitStream& s, const T& v) { s.WriteBits(v.value, W); }
  static bool Read(KCORE::BitStream& s, Wire& v) { return ValueCodec<T>::Read(s, v); }
  static void WriteRecord(KCORE::BitStream& s, const T& v) { s.WriteBits(v.value, 32); }
  static bool ReadRecord(KCORE::BitStream& s, Wire& v) {
    if (!PRIVATE::Has(s, 32)) return false;
    v = T(s.ReadBits(32));
    return true;
  }
  static T FromWire(const Wire& w) { return w; }
};

template <>
struct ElementTraits<ReplicatedObjectHandle> {
  using T = ReplicatedObjectHandle;
  using Wire = uint16_t;
  static constexpr uint32_t kMinBits = 16;
  static constexpr uint32_t kRecordBits = 16;
  static void Write(KCORE::BitStream& s, const T& v) {
    T& handle = const_cast<T&>(v);
    handle.RefreshId();
    s.WriteBits(handle.GetId(), 16);
  }
  static bool Read(KCORE::BitStream& s, Wire& v) { return ValueCodec<uint16_t>::Read(s, v); }
  static void WriteRecord(KCORE::BitStream& s, const T& v) { Write(s, v); }
  static bool ReadRecord(KCORE::BitStream& s, Wire& v) { return Read(s, v); }
  // A handle resolving in the collection being read.
  static T FromWire(const Wire& id) {
    T handle(false);
    handle.SetCollection(GetCurrentReadCollection());
    handle.SetId(id);
    return handle;
  }
};

// ---------------------------------------------------------- single value

template <class T>
class Property : public BaseProperty {
 public:
  using ValueType = T;
  const T& Get() const { return value_; }
  // Stores and marks changed, even when the value is the same.
  void Set(const T& value) {
    value_ = value;
    MarkChanged();
  }
  void Assign(const Property& other) {
    value_ = other.value_;
    MarkChanged();
  }
  void Write(KCORE::BitStream& stream, bool) override { ValueCodec<T>::Write(stream, value_); }
  bool Decode(KCORE::BitStream& stream, std::string* why) override {
    if (ValueCodec<T>::Read(stream, staged_)) return true;
    if (why) *why = "the data end inside the value";
    return false;
  }
  void CommitDecoded() override {
    value_ = staged_;
    MarkChanged();
  }

 private:
  T value_{};
  T staged_{};
};

namespace PRIVATE {

template <class H>
class HandlePropertyImpl : public BaseProperty {
 public:
  H& Get() { return value_; }
  const H& Get() const { return value_; }
  ReplicatedObject* Resolve() { return value_.Resolve(); }
  void Set(const ReplicatedObjectHandle& value) {
    value_ = value;
    MarkChanged();
  }
  void Set(ReplicatedObject* object) { Set(ReplicatedObjectHandle(object, value_.IsWeak())); }
  void Assign(const HandlePropertyImpl& other) { Set(other.value_); }
  void Write(KCORE::BitStream& stream, bool) override {
    value_.RefreshId();
    stream.WriteBits(value_.GetId(), 16);
  }
  bool Decode(KCORE::BitStream& stream, std::string* why) override {
    if (ValueCodec<uint16_t>::Read(stream, staged_)) return true;
    if (why) *why = "the data end inside a handle";
    return false;
  }
  void CommitDecoded() override {
    ReplicatedObjectHandle read(value_.IsWeak());
    read.SetCollection(GetCurrentReadCollection());
    read.SetId(staged_);
    if (!value_.GetCollection()) value_.SetCollection(read.GetCollection());
    value_ = read;
    MarkChanged();
  }

 private:
  H value_;
  uint16_t staged_ = kNullObjectId;
};

}  // namespace PRIVATE

template <>
class Property<ReplicatedObjectHandle> : public PRIVATE::HandlePropertyImpl<ReplicatedObjectHandle> {};
template <>
class Property<WeakReplicatedObjectHandle> : public PRIVATE::HandlePropertyImpl<WeakReplicatedObjectHandle> {};

// ----------------------------------------------------------------- array

// std::vector<bool> hands out proxies, not references.
template <class T>
using ArrayStorage = std::conditional_t<std::is_same_v<T, bool>, std::deque<T>, std::vector<T>>;

template <class T>
class ArrayProperty : public BaseProperty {
 public:
  using Traits = ElementTraits<T>;
  using Wire = typename Traits::Wire;
  // Edit records carry 7-bit indexes.
  static constexpr uint32_t kMaxRecordIndex = 127;

  struct Record {
    uint32_t index;
    uint32_t operation;
    T value;
  };

  uint32_t Count() const { return uint32_t(values_.size()); }
  const T& operator[](uint32_t index) const { return values_[index]; }
  T& At(uint32_t index) { return values_[index]; }
  const std::vector<Record>& GetJournal() const { return journal_; }

  void Clear() {
    values_.clear();
    Journal(0, kArrayClear, T{});
  }
  // The edits below refuse an index outside the array (false, nothing done).
  bool Set(uint32_t index, const T& value) {
    if (index >= values_.size()) return false;
    values_[index] = value;
    Journal(index, kArraySet, value);
    return true;
  }
  bool Insert(uint32_t index, const T& value) {
    if (index > values_.size()) return false;
    values_.insert(values_.begin() + index, value);
    Journal(index, kArrayInsert, value);
    return true;
  }
  bool Erase(uint32_t index) {
    if (index >= values_.size()) return false;
    values_.erase(values_.begin() + index);
    Journal(index, kArrayErase, T{});
    return true;
  }
  void Resize(uint32_t count) {
    values_.resize(count);
    Journal(count, kArrayResize, T{});
  }
  void Assign(const ArrayProperty& other) {
    Clear();
    for (uint32_t i = 0; i < other.Count(); ++i) Insert(i, other.values_[i]);
  }

  void ClearChanged() override {
    journal_.clear();
    changed_ = 0;
  }

  void Write(KCORE::BitStream& stream, bool full) override {
    // Records cannot name an index above 127: such a journal goes in full.
    if (!full) {
      for (const Record& r : journal_) full |= r.index > kMaxRecordIndex;
    }
    if (full || journal_.size() > 0xFFFF) {
      stream.WriteBits(1, 1);
      stream.WriteBits(uint32_t(values_.size()), 16);
      for (const T& v : values_) Traits::Write(stream, v);
      return;
    }
    stream.WriteBits(0, 1);
    stream.WriteBits(uint32_t(journal_.size()), 16);
    for (const Record& r : journal_) {
      stream.WriteBits(r.index, 7);
      stream.WriteBits(r.operation, 3);
      // Handle arrays put the null id into the records that carry no value.
      if constexpr (std::is_same_v<T, ReplicatedObjectHandle>) {
        if (r.operation != kArraySet && r.operation != kArrayInsert) {
          stream.WriteBits(kNullObjectId, 16);
          continue;
        }
      }
      Traits::WriteRecord(stream, r.value);
    }
  }

  bool Decode(KCORE::BitStream& stream, std::string* why) override {
    DropDecoded();
    if (!PRIVATE::Has(stream, 17)) return Fail(why, "the data end inside an array's header");
    stagedFull_ = stream.ReadBits(1) == 1;
    const uint32_t count = stream.ReadBits(16);
    if (stagedFull_) {
      if (uint64_t(count) * Traits::kMinBits > stream.GetUnreadBits()) {
        return Fail(why, "an array of " + std::to_string(count) + " elements is larger than the data");
      }
      stagedValues_.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        if (!Traits::Read(stream, stagedValues_[i])) return Fail(why, "the data end inside an array element");
      }
      return true;
    }
    if (uint64_t(count) * (10 + Traits::kRecordBits) > stream.GetUnreadBits()) {
      return Fail(why, std::to_string(count) + " array edits are more than the data hold");
    }
    // Each edit must lie inside the array as the edits before it leave it.
    uint64_t size = values_.size();
    stagedRecords_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      StagedRecord& r = stagedRecords_[i];
      r.index = stream.ReadBits(7);
      r.operation = stream.ReadBits(3);
      if (!Traits::ReadRecord(stream, r.value)) return Fail(why, "the data end inside an array edit");
      switch (r.operation) {
        case kArrayClear: size = 0; break;
        case kArraySet:
          if (r.index >= size) return Fail(why, "an array edit sets element " + std::to_string(r.index) + " of " + std::to_string(size));
          break;
        case kArrayInsert:
          if (r.index > size) return Fail(why, "an array edit inserts at " + std::to_string(r.index) + " of " + std::to_string(size));
          ++size;
          break;
        case kArrayErase:
          if (r.index >= size) return Fail(why, "an array edit erases element " + std::to_string(r.index) + " of " + std::to_string(size));
          --size;
          break;
        case kArrayResize: size = r.index; break;
        default: return Fail(why, "an array edit of unknown operation " + std::to_string(r.operation));
      }
    }
    return true;
  }

  void DropDecoded() override {
    stagedValues_.clear();
    stagedRecords_.clear();
  }

  void CommitDecoded() override {
    // A remote copy lives as long as strong handles hold it: while a clear or
    // a full rewrite is applied, the old elements keep their objects, so one
    // named again by the update is not destroyed (and left as a placeholder)
    // on its way through.
    [[maybe_unused]] ArrayStorage<T> held;
    if constexpr (std::is_same_v<T, ReplicatedObjectHandle>) held = values_;
    journal_.clear();
    if (stagedFull_) {
      values_.clear();
      journal_.push_back({0, kArrayClear, T{}});
      for (uint32_t i = 0; i < stagedValues_.size(); ++i) {
        values_.push_back(Traits::FromWire(stagedValues_[i]));
        journal_.push_back({i, kArrayInsert, values_.back()});
      }
    } else {
      for (const StagedRecord& r : stagedRecords_) {
        T value = Traits::FromWire(r.value);
        switch (r.operation) {
          case kArrayClear: values_.clear(); break;
          case kArraySet: values_[r.index] = value; break;
          case kArrayInsert: values_.insert(values_.begin() + r.index, value); break;
          case kArrayErase: values_.erase(values_.begin() + r.index); break;
          case kArrayResize: values_.resize(r.index); break;
          default: break;
        }
        journal_.push_back({r.index, r.operation, std::move(value)});
      }
    }
    DropDecoded();
    MarkChanged();
  }

 private:
  struct StagedRecord {
    uint32_t index;
    uint32_t operation;
    Wire value;
  };

  static bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
  }
  void Journal(uint32_t index, uint32_t operation, const T& value) {
    journal_.push_back({index, operation, value});
    MarkChanged();
  }

  ArrayStorage<T> values_;
  std::vector<Record> journal_;
  bool stagedFull_ = false;
  ArrayStorage<Wire> stagedValues_;
  std::vector<StagedRecord> stagedRecords_;
};

}  // namespace NETWORK
