#pragma once
// The serialiser kinds known by name: "Default", "IntRange", "FloatRange",
// the two delta kinds, the vector kinds, "Array", "FunctionSerializer" (and
// "ArrayDiff", ArrayDiff.h). Each is a class template over the stream.

#include <cmath>
#include <cstring>
#include <type_traits>

#include "kcore/debug/Debug.h"
#include "kcore/serializer/PropertySerializer.h"

namespace KCORE {
namespace PropertySerializers {

// Brings every overload of the base's per-type operations into a kind that
// overrides some of them.
#define KCORE_SERIALIZER_USING_BASE(Base) \
  using Base::WriteArray;                 \
  using Base::WriteValue;                 \
  using Base::GetValueBits;               \
  using Base::ReadArray;                  \
  using Base::ReadValue

// The largest count a field of `bits` bits holds.
constexpr uint64_t MaxCount(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
// The most elements an array read from a peer may claim, whatever its count
// width: a 32-bit count field must not size an array of 2^32 - 1 elements.
constexpr uint64_t kMaxArrayElements = 65535;
// The bit length of a maximum count, at least 1 (255 gives 8, 256 gives 9).
inline uint32_t CountWidth(uint32_t maxCount) {
  const uint32_t bits = BitLength(maxCount);
  return bits == 0 ? 1 : bits;
}

// An array's element count in `bits` bits, then its elements. A longer array
// than the field (or `limit`) can count is refused on the lockstep stream
// (nothing written, the stream bad); the editor link sends as many elements
// as the field holds (and says so) instead of a wrapped count.
template <class Stream, class T, class WriteElement>
void WriteCountedArray(Stream& s, const KCORE::Array<T>& v, uint32_t bits, WriteElement&& write,
                       uint64_t limit = ~0ull) {
  uint64_t count = v.Size();
  const uint64_t most = MaxCount(bits) < limit ? MaxCount(bits) : limit;
  if constexpr (UsesLockStepRules<Stream>()) {
    if (count > most) {
      DebugPrint("Serializer", "array of %zu elements refused: at most %llu\n", v.Size(),
                 static_cast<unsigned long long>(most));
      RefuseWrite(s);
      return;
    }
  }
  if (count > MaxCount(bits)) {
    DebugPrint("Serializer", "array of %zu elements cut to %llu for a %u-bit count\n", v.Size(),
               static_cast<unsigned long long>(MaxCount(bits)), bits);
    count = MaxCount(bits);
  }
  WriteBitField(s, count, bits);
  for (uint64_t i = 0; i < count; ++i) write(v[std::size_t(i)]);
}
// Reads a count of `bits` bits and sizes the array to it; a count beyond
// `limit` or beyond what the message can hold is refused.
template <class Stream, class T, class ReadElement>
void ReadCountedArray(Stream& s, KCORE::Array<T>& v, uint32_t bits, ReadElement&& read,
                      uint64_t limit = kMaxArrayElements) {
  const uint64_t count = ReadBitField(s, bits);
  if (s.HasReadError() || count > limit || count > s.GetReadableBits()) {
    s.SetReadError();
    return;
  }
  v.Resize(std::size_t(count));
  for (uint64_t i = 0; i < count && !s.HasReadError(); ++i) read(v[std::size_t(i)]);
}

// Final: the vector kinds recognise all-"Default" components by type and
// write their floats directly.
template <class Stream>
class Default final : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "Default";
  static constexpr uint32_t kCountBits = 8;

  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new Default(); }

#define KCORE_DEFINE(T)                                                                    \
  void WriteValue(const T& v, Stream& s) override { SerializerCodec::Write(s, v); }        \
  void ReadValue(T& v, Stream& s) override { SerializerCodec::Read(s, v); }                \
  int GetValueBits(const T*) const override { return SerializerCodec::Bits<T>(); }
  KCORE_SERIALIZER_VALUE_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE
#define KCORE_DEFINE(T)                                                                                   \
  void WriteArray(const KCORE::Array<T>& v, Stream& s) override {                                        \
    WriteCountedArray(s, v, kCountBits, [&](const T& e) { SerializerCodec::Write(s, e); });               \
  }                                                                                                       \
  void ReadArray(KCORE::Array<T>& v, Stream& s) override {                                               \
    ReadCountedArray(s, v, kCountBits, [&](T& e) { SerializerCodec::Read(s, e); });                       \
  }
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE
};

// The integer types a range kind handles, as 32-bit values: char is
// sign-extended, the unsigned types zero-extended, uint64 cut to 32 bits.
#define KCORE_SERIALIZER_INT_TYPES(X)                                                                   \
  X(char) X(::KCORE::SerializerUInt8) X(::KCORE::SerializerUInt16) X(::KCORE::SerializerUInt32) X(int) \
      X(::KCORE::SerializerUInt64)

template <class T>
uint32_t WidenInt(T v) {
  if constexpr (std::is_same_v<T, char>) return uint32_t(int32_t(static_cast<signed char>(v)));
  return uint32_t(v);
}
// The 32-bit result narrowed to the type; uint64 takes it sign-extended.
template <class T>
T NarrowInt(uint32_t v) {
  if constexpr (std::is_same_v<T, unsigned long long>) return T(int64_t(int32_t(v)));
  return T(v);
}

template <class Stream>
class IntRange : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "IntRange";

  // By name: the whole int range in 32 bits.
  IntRange() = default;
  // Widths above 32 (no field of a 32-bit value is wider) count as 32.
  IntRange(int32_t minimum, int32_t maximum, uint32_t bits)
      : minimum_(minimum), maximum_(maximum), bits_(bits < 32 ? bits : 32) {}
  // The width the range needs: the bit length of maximum - minimum taken as
  // unsigned 32-bit, at least 1.
  IntRange(int32_t minimum, int32_t maximum)
      : minimum_(minimum), maximum_(maximum), bits_(CountWidth(uint32_t(maximum) - uint32_t(minimum))) {}
  uint32_t GetBitCount() const { return bits_; }
  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new IntRange(minimum_, maximum_, bits_); }

#define KCORE_DEFINE(T)                                                                          \
  void WriteValue(const T& v, Stream& s) override { s.WriteBits(WidenInt(v) - uint32_t(minimum_), bits_); } \
  void ReadValue(T& v, Stream& s) override { v = T(s.ReadBits(bits_) + uint32_t(minimum_)); }                 \
  int GetValueBits(const T*) const override { return int(bits_); }
  KCORE_SERIALIZER_INT_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE

  void ReadParameters(Stream& s, typename Base::Factory&) override {
    minimum_ = int32_t(s.ReadBits(32));
    maximum_ = int32_t(s.ReadBits(32));
    bits_ = s.ReadBits(32);
    if (bits_ == 0 || bits_ > 32) {
      s.SetReadError();
      bits_ = 32;
    }
  }
  void WriteParameters(Stream& s) const override {
    s.WriteBits(uint32_t(minimum_), 32);
    s.WriteBits(uint32_t(maximum_), 32);
    s.WriteBits(bits_, 32);
  }

 private:
  int32_t minimum_ = INT32_MIN;
  int32_t maximum_ = INT32_MAX;
  uint32_t bits_ = 32;
};

// Quantising between a minimum and a maximum into 2^w - 1 steps, in single
// precision. Values below the minimum (and NaN) go to step 0, values above
// the maximum to the top step.
inline uint32_t QuantizeFloat(float v, float minimum, float maximum, uint32_t width) {
  const uint32_t top = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  const float t = (v - minimum) / (maximum - minimum) * float(top);
  if (!(t > 0.0f)) return 0;
  if (t >= float(top)) return top;
  const uint32_t q = uint32_t(int64_t(t));
  return q > top ? top : q;
}
inline float UnquantizeFloat(uint32_t q, float minimum, float maximum, uint32_t width) {
  const uint32_t top = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return minimum + float(q) / float(top) * (maximum - minimum);
}
inline uint32_t FloatBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
// The lockstep quantiser: t = (x - minimum) / range * top in extended
// precision, truncated toward zero and taken as unsigned 32-bit; a code above
// the top (a value above the maximum, or below the minimum, whose code is
// negative) is the top code. `range` is maximum - minimum and `top` 2^w - 1,
// both extended.
inline long double LockStepTop(uint32_t width) { return (long double)int64_t(MaxCount(width > 63 ? 63 : width)); }
inline uint32_t QuantizeLockStep(long double x, float minimum, long double range, long double top, uint32_t width) {
  const uint64_t topCode = MaxCount(width);
  const long double t = (x - (long double)minimum) / range * top;
  // One test on the common path: NaN (code 0) and codes beyond 64 bits (the
  // top code) fail it.
  if (__builtin_expect(!(__builtin_fabsl(t) < 9.2e18L), 0)) return t != t ? 0 : uint32_t(topCode);
  const uint32_t q = uint32_t(uint64_t(int64_t(t)));
  return q > topCode ? uint32_t(topCode) : q;
}
inline long double UnquantizeLockStep(uint32_t q, float minimum, long double range, long double top) {
  return (long double)minimum + range * ((long double)q / top);
}
// The quantising kinds need 1 to 31 bits.
constexpr bool IsQuantizingWidth(uint32_t w) { return w >= 1 && w <= 31; }

template <class Stream>
class FloatRange : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "FloatRange";

  // By name: the smallest positive normal float to the largest, 32 bits.
  FloatRange() { Refresh(); }
  FloatRange(float minimum, float maximum, uint32_t widthWord)
      : minimum_(minimum), maximum_(maximum), widthWord_(widthWord) {
    Refresh();
  }
  // The width for a number of steps: the bit length of steps - 1, at least 1
  // (256 steps: 8 bits; 257: 9).
  static FloatRange WithSteps(float minimum, float maximum, uint32_t steps) {
    return FloatRange(minimum, maximum, CountWidth(steps - 1));
  }
  uint32_t GetBitCount() const { return widthWord_; }
  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new FloatRange(minimum_, maximum_, widthWord_); }

  void WriteValue(const float& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      WriteBitField(s, QuantizeExtended(v), Width());
      return;
    }
    WriteBitField(s, QuantizeFloat(v, minimum_, maximum_, Width()), Width());
  }
  void WriteValue(const double& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      WriteBitField(s, QuantizeExtended(v), Width());
      return;
    }
    const double t = (v - minimum_) / (double(maximum_) - minimum_) * double(MaxCount(Width()));
    uint32_t q = 0;
    if (t > 0.0) q = t >= double(MaxCount(Width())) ? uint32_t(MaxCount(Width())) : uint32_t(int64_t(t));
    WriteBitField(s, q, Width());
  }
  void ReadValue(float& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      v = float(UnquantizeExtended(uint32_t(ReadBitField(s, Width()))));
      return;
    }
    v = UnquantizeFloat(uint32_t(ReadBitField(s, Width())), minimum_, maximum_, Width());
  }
  void ReadValue(double& v, Stream& s) override {
    const uint32_t q = uint32_t(ReadBitField(s, Width()));
    if constexpr (UsesLockStepRules<Stream>()) {
      v = double(UnquantizeExtended(q));
      return;
    }
    v = minimum_ + double(q) / double(MaxCount(Width())) * (double(maximum_) - minimum_);
  }
  int GetValueBits(const float*) const override { return int(widthWord_); }
  int GetValueBits(const double*) const override { return int(widthWord_); }

  void ReadParameters(Stream& s, typename Base::Factory&) override {
    minimum_ = BitsFloat(s.ReadBits(32));
    maximum_ = BitsFloat(s.ReadBits(32));
    widthWord_ = s.ReadBits(32);
    Refresh();
    if (!IsQuantizingWidth(Width())) s.SetReadError();
  }
  void WriteParameters(Stream& s) const override {
    s.WriteBits(FloatBits(minimum_), 32);
    s.WriteBits(FloatBits(maximum_), 32);
    s.WriteBits(widthWord_, 32);
  }

 private:
  uint32_t Width() const { return widthWord_ & 0x7F; }
  // The lockstep quantiser: t = (x - minimum) / (maximum - minimum) * top in
  // extended precision, truncated toward zero and taken as unsigned 32-bit;
  // a code above the top (a value above the maximum, or below the minimum,
  // whose code is negative) is the top code.
  uint32_t QuantizeExtended(long double x) const { return QuantizeLockStep(x, minimum_, range_, top_, Width()); }
  long double UnquantizeExtended(uint32_t q) const { return UnquantizeLockStep(q, minimum_, range_, top_); }
  // The parameters' extended-precision terms, worked out once: the range
  // and 2^w - 1 (w at most 63, a signed conversion).
  void Refresh() {
    range_ = (long double)maximum_ - (long double)minimum_;
    top_ = LockStepTop(Width());
  }
  float minimum_ = BitsFloat(0x00800000u);
  float maximum_ = BitsFloat(0x7F7FFFFFu);
  uint32_t widthWord_ = 32;
  long double range_ = 0;
  long double top_ = 0;
};

// The raw width of the float delta kind: the bit length of the low 32 bits
// of (maximum - minimum) / r, r being the range over the step count.
inline uint32_t DeltaFloatWidth(float minimum, float maximum, float resolution) {
  const float quotient = (maximum - minimum) / resolution;
  if (!(quotient > 0.0f) || !std::isfinite(quotient)) return 0;
  const uint64_t whole = quotient >= 9.2e18f ? 0 : uint64_t(int64_t(quotient));
  return BitLength(uint32_t(whole));
}

template <class Stream>
class DeltaCompressedFloatRange : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "DeltaCompressedFloatRange";

  DeltaCompressedFloatRange() : minimum_(BitsFloat(0x00800000u)), maximum_(BitsFloat(0x7F7FFFFFu)), steps_(0xFFFFFFFFu) {
    state_.Build(minimum_, maximum_, DeltaFloatWidth(minimum_, maximum_, BitsFloat(0x6F7FFFFFu)));
  }
  DeltaCompressedFloatRange(float minimum, float maximum, uint32_t steps)
      : minimum_(minimum), maximum_(maximum), steps_(steps) {
    Rebuild();
  }
  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new DeltaCompressedFloatRange(minimum_, maximum_, steps_); }
  uint32_t GetWidth() const { return state_.RawWidth(); }

  // On the lockstep stream the quantiser is FloatRange's (extended
  // precision, a value below the minimum sent as the top code); the editor
  // link quantises in single precision.
  void WriteValue(const float& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      state_.SetCoded(QuantizeLockStep(v, minimum_, Range(), LockStepTop(state_.RawWidth()), state_.RawWidth()));
    } else {
      state_.SetCoded(QuantizeFloat(v, minimum_, maximum_, state_.RawWidth()));
    }
    state_.WriteCoded(s);
  }
  void WriteValue(const double& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      state_.SetCoded(QuantizeLockStep(v, minimum_, Range(), LockStepTop(state_.RawWidth()), state_.RawWidth()));
      state_.WriteCoded(s);
      return;
    }
    WriteValue(float(v), s);
  }
  void ReadValue(float& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      v = float(UnquantizeLockStep(state_.ReadCoded(s), minimum_, Range(), LockStepTop(state_.RawWidth())));
      return;
    }
    v = UnquantizeFloat(state_.ReadCoded(s), minimum_, maximum_, state_.RawWidth());
  }
  void ReadValue(double& v, Stream& s) override {
    if constexpr (UsesLockStepRules<Stream>()) {
      v = double(UnquantizeLockStep(state_.ReadCoded(s), minimum_, Range(), LockStepTop(state_.RawWidth())));
      return;
    }
    float f = 0.0f;
    ReadValue(f, s);
    v = f;
  }

  void ReadParameters(Stream& s, typename Base::Factory&) override {
    minimum_ = BitsFloat(s.ReadBits(32));
    maximum_ = BitsFloat(s.ReadBits(32));
    steps_ = s.ReadBits(32);
    Rebuild();
    if (!IsQuantizingWidth(state_.RawWidth())) s.SetReadError();
  }
  void WriteParameters(Stream& s) const override {
    s.WriteBits(FloatBits(minimum_), 32);
    s.WriteBits(FloatBits(maximum_), 32);
    s.WriteBits(steps_, 32);
  }

 private:
  long double Range() const { return (long double)maximum_ - (long double)minimum_; }
  void Rebuild() {
    const float resolution = (maximum_ - minimum_) / float(steps_);
    state_.Build(minimum_, maximum_, DeltaFloatWidth(minimum_, maximum_, resolution));
  }
  float minimum_;
  float maximum_;
  uint32_t steps_;
  DeltaRangeState<float> state_;
};

template <class Stream>
class DeltaCompressedIntRange : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "DeltaCompressedIntRange";

  DeltaCompressedIntRange() : DeltaCompressedIntRange(INT32_MIN, INT32_MAX) {}
  DeltaCompressedIntRange(int32_t minimum, int32_t maximum) { Rebuild(minimum, maximum); }
  const char* GetName() const override { return kName; }
  Base* Clone() const override { return new DeltaCompressedIntRange(state_.minimum, state_.maximum); }
  uint32_t GetWidth() const { return state_.RawWidth(); }

#define KCORE_DEFINE(T)                                                             \
  void WriteValue(const T& v, Stream& s) override {                                 \
    state_.SetCoded(WidenInt(v) - uint32_t(state_.minimum));                        \
    state_.WriteCoded(s);                                                           \
  }                                                                                 \
  void ReadValue(T& v, Stream& s) override {                                        \
    v = NarrowInt<T>(state_.ReadCoded(s) + uint32_t(state_.minimum));               \
  }
  KCORE_SERIALIZER_INT_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE

  void ReadParameters(Stream& s, typename Base::Factory&) override {
    const int32_t minimum = int32_t(s.ReadBits(32));
    const int32_t maximum = int32_t(s.ReadBits(32));
    Rebuild(minimum, maximum);
  }
  void WriteParameters(Stream& s) const override {
    s.WriteBits(uint32_t(state_.minimum), 32);
    s.WriteBits(uint32_t(state_.maximum), 32);
  }

 private:
  void Rebuild(int32_t minimum, int32_t maximum) {
    state_.Build(minimum, maximum, BitLength(uint32_t(maximum) - uint32_t(minimum)));
  }
  DeltaRangeState<int32_t> state_;
};

template <class V>
float& VectorComponent(V& v, int i) {
  if (i == 0) return v.x;
  if (i == 1) return v.y;
  if constexpr (!std::is_same_v<V, KCORE::Vector2>) {
    if (i == 2) return v.z;
    if constexpr (!std::is_same_v<V, KCORE::Vector3>) return v.w;
  }
  return v.y;
}

// The vector kinds: each component through its own nested float serialiser.
template <class Stream, class V, int N, const char* const* NameText>
class VectorKind : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);

  // By name: one "Default" per component.
  VectorKind() {
    for (Base*& c : components_) c = new Default<Stream>();
    NoteComponents();
  }
  // Takes ownership of N component serialisers.
  explicit VectorKind(Base* const (&components)[N]) {
    for (int i = 0; i < N; ++i) components_[i] = components[i];
    NoteComponents();
  }
  // N clones of one component serialiser (it stays the caller's).
  explicit VectorKind(const Base& component) {
    for (Base*& c : components_) c = component.Clone();
    NoteComponents();
  }
  ~VectorKind() override {
    for (Base* c : components_) delete c;
  }
  const char* GetName() const override { return *NameText; }
  Base* Clone() const override {
    Base* copies[N];
    for (int i = 0; i < N; ++i) copies[i] = components_[i] ? components_[i]->Clone() : nullptr;
    return new VectorKind(copies);
  }
  // The components' float widths added up; -1 when one of them varies.
  int GetValueBits(const V*) const override {
    int sum = 0;
    for (Base* c : components_) {
      const int bits = c ? c->GetValueBits(static_cast<const float*>(nullptr)) : -1;
      if (bits < 0) return -1;
      sum += bits;
    }
    return sum;
  }

  void WriteValue(const V& v, Stream& s) override {
    // Every component "Default": the same 32-bit floats, without a call each.
    if (allDefault_) {
      SerializerCodec::Write(s, v);
      return;
    }
    for (int i = 0; i < N; ++i) {
      if (components_[i]) components_[i]->WriteValue(VectorComponent(const_cast<V&>(v), i), s);
    }
  }
  void ReadValue(V& v, Stream& s) override {
    if (allDefault_) {
      SerializerCodec::Read(s, v);
      return;
    }
    for (int i = 0; i < N; ++i) {
      if (components_[i]) components_[i]->ReadValue(VectorComponent(v, i), s);
    }
  }
  void ReadParameters(Stream& s, typename Base::Factory& factory) override {
    for (int i = 0; i < N && !s.HasReadError(); ++i) {
      delete components_[i];
      components_[i] = Base::ReadNamed(s, factory);
    }
    NoteComponents();
  }
  void WriteParameters(Stream& s) const override {
    for (int i = 0; i < N; ++i) {
      if (components_[i]) components_[i]->WriteNamed(s);
    }
  }

 private:
  void NoteComponents() {
    allDefault_ = true;
    for (Base* c : components_) allDefault_ = allDefault_ && dynamic_cast<Default<Stream>*>(c) != nullptr;
  }
  Base* components_[N] = {};
  bool allDefault_ = false;
};

struct VectorKindNames {
  static constexpr const char* kVector2 = "Vector2";
  static constexpr const char* kVector3 = "Vector3";
  static constexpr const char* kVector4 = "Vector4";
  static constexpr const char* kQuaternion = "Quaternion";
};
template <class Stream>
using Vector2 = VectorKind<Stream, KCORE::Vector2, 2, &VectorKindNames::kVector2>;
template <class Stream>
using Vector3 = VectorKind<Stream, KCORE::Vector3, 3, &VectorKindNames::kVector3>;
template <class Stream>
using Vector4 = VectorKind<Stream, KCORE::Vector4, 4, &VectorKindNames::kVector4>;
template <class Stream>
using Quaternion = VectorKind<Stream, KCORE::Quaternion, 4, &VectorKindNames::kQuaternion>;

template <class Stream>
class Array : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "Array";

  // By name: counts of 8 bits (at most 255 elements), "Default" elements.
  Array() : countBits_(8), maxCount_(255), element_(new Default<Stream>()) {}
  // Takes ownership of the element serialiser.
  Array(uint32_t countBits, Base* element)
      : countBits_(countBits), maxCount_(LimitOf(countBits)), element_(element) {}
  // Counts as wide as the maximum needs (at least 1 bit); the element
  // serialiser is a clone of the prototype, which stays the caller's. Arrays
  // are refused beyond the maximum on both ends.
  Array(const Base& prototype, uint32_t maxCount)
      : countBits_(CountWidth(maxCount)),
        maxCount_(maxCount < kMaxArrayElements ? maxCount : kMaxArrayElements),
        element_(prototype.Clone()) {}
  ~Array() override { delete element_; }
  const char* GetName() const override { return kName; }
  Base* Clone() const override {
    auto* copy = new Array(countBits_, element_ ? element_->Clone() : nullptr);
    copy->maxCount_ = maxCount_;
    return copy;
  }
  uint32_t GetCountBits() const { return countBits_; }
  uint64_t GetMaxCount() const { return maxCount_; }

#define KCORE_DEFINE(T)                                                                                   \
  void WriteArray(const KCORE::Array<T>& v, Stream& s) override {                                        \
    WriteCountedArray(                                                                                    \
        s, v, countBits_,                                                                                 \
        [&](const T& e) {                                                                                 \
          if (element_) element_->WriteValue(e, s);                                                       \
        },                                                                                                \
        maxCount_);                                                                                       \
  }                                                                                                       \
  void ReadArray(KCORE::Array<T>& v, Stream& s) override {                                               \
    ReadCountedArray(                                                                                     \
        s, v, countBits_,                                                                                 \
        [&](T& e) {                                                                                       \
          if (element_) element_->ReadValue(e, s);                                                        \
        },                                                                                                \
        maxCount_);                                                                                       \
  }
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_DEFINE)
#undef KCORE_DEFINE

  void ReadParameters(Stream& s, typename Base::Factory& factory) override {
    countBits_ = s.ReadBits(6);
    if (countBits_ == 0 || countBits_ > 32) {
      s.SetReadError();
      return;
    }
    maxCount_ = LimitOf(countBits_);
    delete element_;
    element_ = Base::ReadNamed(s, factory);
  }
  void WriteParameters(Stream& s) const override {
    s.WriteBits(countBits_, 6);
    if (element_) element_->WriteNamed(s);
  }

 private:
  static uint64_t LimitOf(uint32_t countBits) {
    return MaxCount(countBits) < kMaxArrayElements ? MaxCount(countBits) : kMaxArrayElements;
  }
  uint32_t countBits_;
  uint64_t maxCount_;
  Base* element_;
};

template <class Stream>
class FunctionSerializer : public PropertySerializer<Stream> {
 public:
  using Base = PropertySerializer<Stream>;
  KCORE_SERIALIZER_USING_BASE(Base);
  static constexpr const char* kName = "FunctionSerializer";
  static constexpr int kMaxArguments = PropertyFunctionValue::kMaxArguments;

  FunctionSerializer() = default;
  // Clones of the given argument serialisers (null entries stay empty).
  explicit FunctionSerializer(const Base* const (&arguments)[kMaxArguments]) {
    for (int i = 0; i < kMaxArguments; ++i) arguments_[i] = arguments[i] ? arguments[i]->Clone() : nullptr;
  }
  // A serialiser whose five argument serialisers are "Default".
  static FunctionSerializer* MakeDefault() {
    auto* f = new FunctionSerializer();
    for (Base*& a : f->arguments_) a = new Default<Stream>();
    return f;
  }
  ~FunctionSerializer() override {
    for (Base* a : arguments_) delete a;
  }
  const char* GetName() const override { return kName; }
  Base* Clone() const override {
    auto* copy = new FunctionSerializer();
    for (int i = 0; i < kMaxArguments; ++i) copy->arguments_[i] = arguments_[i] ? arguments_[i]->Clone() : nullptr;
    return copy;
  }

  // One value per leading argument of the call, by its type code; a call
  // without arguments is a single 1 bit.
  void WriteValue(const PropertyFunctionValue& v, Stream& s) override {
    const int n = v.GetArgumentCount();
    if (n == 0) {
      s.WriteBits(1, 1);
      return;
    }
    for (int i = 0; i < n; ++i) {
      Base* a = arguments_[i];
      if (!a) {
        if constexpr (UsesLockStepRules<Stream>()) RefuseWrite(s);
        continue;
      }
      const uint32_t word = v.arguments[i];
      switch (v.argumentTypes[i]) {
        case PROPERTY_INT: a->WriteValue(int(word), s); break;
        case PROPERTY_UINT32: a->WriteValue(word, s); break;
        case PROPERTY_FLOAT: a->WriteValue(BitsFloat(word), s); break;
        case PROPERTY_BOOL: a->WriteValue(word != 0, s); break;
        default: break;
      }
    }
  }
  void ReadValue(PropertyFunctionValue& v, Stream& s) override {
    const int n = v.GetArgumentCount();
    if (n == 0) {
      s.ReadBits(1);
      return;
    }
    for (int i = 0; i < n; ++i) {
      Base* a = arguments_[i];
      if (!a) {
        if constexpr (UsesLockStepRules<Stream>()) s.SetReadError();
        continue;
      }
      uint32_t& word = v.arguments[i];
      switch (v.argumentTypes[i]) {
        case PROPERTY_INT: { int x = int(word); a->ReadValue(x, s); word = uint32_t(x); break; }
        case PROPERTY_UINT32: { unsigned int x = word; a->ReadValue(x, s); word = x; break; }
        case PROPERTY_FLOAT: { float x = BitsFloat(word); a->ReadValue(x, s); word = FloatBits(x); break; }
        case PROPERTY_BOOL: { bool x = word != 0; a->ReadValue(x, s); word = x ? 1u : 0u; break; }
        default: break;
      }
    }
  }

  void ReadParameters(Stream& s, typename Base::Factory& factory) override {
    const uint32_t count = s.ReadBits(8);
    if (count > uint32_t(kMaxArguments)) {
      s.SetReadError();
      return;
    }
    for (Base*& a : arguments_) {
      delete a;
      a = nullptr;
    }
    for (uint32_t i = 0; i < count && !s.HasReadError(); ++i) arguments_[i] = Base::ReadNamed(s, factory);
  }
  void WriteParameters(Stream& s) const override {
    uint32_t count = 0;
    for (Base* a : arguments_) count += a ? 1 : 0;
    s.WriteBits(count, 8);
    for (Base* a : arguments_) {
      if (a) a->WriteNamed(s);
    }
  }

 private:
  Base* arguments_[kMaxArguments] = {};
};

}  // namespace PropertySerializers
}  // namespace KCORE
