#pragma once
// Property serialisers: objects that put the value of a typed property on a
// bit stream and take it back. Each kind is a class template over the stream
// type, so the editor link's streams and the lockstep stream share the same
// templates and bit layouts.
//
// A stream type provides:
//   bool WriteBits(uint32_t value, uint32_t count);   uint32_t ReadBits(uint32_t count);
//   WriteText / ReadText for String and WString (units, then a 0 unit);
//   WriteUInt64 / ReadUInt64 (the eight bytes in memory order);
//   Get/SetWritePosition, Get/SetReadPosition, PeekBitsAt(position, count);
//   GetReadableBits() (bits left in the message being read), HasReadError()
//   and SetReadError(). Reads past the message yield zeros and set the error;
//   readers check it before trusting a count.
//
// A serialiser describes itself on the wire by its name, a 0 byte and its
// parameters (no length field); ReadNamed builds the same kind from that
// description through a factory of kinds.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"
#include "kcore/net/AdaptiveIntCoder.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyType.h"
#include "kcore/runtime/ClassFactory.h"
#include "kcore/text/String.h"

namespace KCORE {

// One-word names of the unsigned types, for the type lists below.
using SerializerUInt8 = unsigned char;
using SerializerUInt16 = unsigned short;
using SerializerUInt32 = unsigned int;
using SerializerUInt64 = unsigned long long;

// The per-type operations, in slot order. FUNCTION values have no array form.
// Names are qualified: the kinds' own namespace reuses some of them.
#define KCORE_SERIALIZER_ARRAY_TYPES(X)                                                                       \
  X(::KCORE::PropertyPath) X(::KCORE::CubicCurve) X(::KCORE::HermiteCurve) X(::KCORE::Quaternion)            \
      X(::KCORE::Vector4) X(::KCORE::Vector3) X(::KCORE::Vector2) X(::KCORE::Color) X(::KCORE::WString)      \
          X(::KCORE::String) X(bool) X(double) X(::KCORE::SerializerUInt64) X(::KCORE::SerializerUInt32)      \
              X(::KCORE::SerializerUInt16) X(::KCORE::SerializerUInt8) X(char) X(float) X(int)
#define KCORE_SERIALIZER_VALUE_TYPES(X) KCORE_SERIALIZER_ARRAY_TYPES(X) X(::KCORE::PropertyFunctionValue)

// Streams that declare `static constexpr bool kLockStepRules = true` (the
// lockstep stream) get the lockstep choices where the editor link's frame
// format keeps its own: an array too long for its count field is refused
// (SetWriteError) instead of cut, and "FloatRange" sends values below its
// minimum as the top code, quantising in extended precision.
template <class Stream>
constexpr bool UsesLockStepRules() {
  if constexpr (requires { Stream::kLockStepRules; }) {
    return Stream::kLockStepRules;
  } else {
    return false;
  }
}
// Marks the stream bad after a refused write, where the stream can say so.
template <class Stream>
void RefuseWrite(Stream& stream) {
  if constexpr (requires { stream.SetWriteError(); }) stream.SetWriteError();
}

class PropertySerializerBase {
 public:
  virtual ~PropertySerializerBase() = default;
};

template <class Stream>
class PropertySerializer : public PropertySerializerBase {
 public:
  using Factory = ClassFactory<PropertySerializer*()>;

  virtual const char* GetName() const = 0;

  // Kinds that do not code arrays themselves: on the lockstep stream an 8-bit
  // count and each element through the kind's own value operations, both
  // ways (an array of more than 255 elements is refused); on the editor
  // link nothing.
#define KCORE_DECLARE(T) \
  virtual void WriteArray(const Array<T>& v, Stream& s) { WriteEachValue(v, s); }
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_DECLARE)
#undef KCORE_DECLARE
#define KCORE_DECLARE(T) \
  virtual void WriteValue(const T&, Stream&) {}
  KCORE_SERIALIZER_VALUE_TYPES(KCORE_DECLARE)
#undef KCORE_DECLARE
  // The bits one value of the type takes, or -1 when that varies (or the
  // kind does not handle the type). The argument only selects the type.
#define KCORE_DECLARE(T) \
  virtual int GetValueBits(const T*) const { return -1; }
  KCORE_SERIALIZER_VALUE_TYPES(KCORE_DECLARE)
#undef KCORE_DECLARE
#define KCORE_DECLARE(T) \
  virtual void ReadArray(Array<T>& v, Stream& s) { ReadEachValue(v, s); }
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_DECLARE)
#undef KCORE_DECLARE
#define KCORE_DECLARE(T) \
  virtual void ReadValue(T&, Stream&) {}
  KCORE_SERIALIZER_VALUE_TYPES(KCORE_DECLARE)
#undef KCORE_DECLARE

  virtual bool NeedsPerElementInstances() const { return false; }
  // Same kind, same parameters, fresh coding state.
  virtual PropertySerializer* Clone() const = 0;
  // Reads the kind's parameters; nested serialisers come from the factory.
  // Parameters outside what the kind can use set the stream's read error.
  virtual void ReadParameters(Stream&, Factory&) {}
  virtual void WriteParameters(Stream&) const {}

  // Name, 0 byte, parameters.
  void WriteNamed(Stream& stream) const {
    stream.WriteText(String(GetName()));
    WriteParameters(stream);
  }
  // Builds the serialiser a description names; the caller owns it. Null (and
  // the stream's read error) for an unknown name, parameters that do not
  // parse, or descriptions nested too deeply.
  static PropertySerializer* ReadNamed(Stream& stream, Factory& factory);
  static constexpr int kMaxNesting = 8;

 private:
  template <class T>
  void WriteEachValue(const Array<T>& v, Stream& s) {
    if constexpr (UsesLockStepRules<Stream>()) {
      if (v.Size() > 255) {
        RefuseWrite(s);
        return;
      }
      s.WriteBits(uint32_t(v.Size()), 8);
      for (std::size_t i = 0; i < v.Size(); ++i) WriteValue(v[i], s);
    }
  }
  template <class T>
  void ReadEachValue(Array<T>& v, Stream& s) {
    if constexpr (UsesLockStepRules<Stream>()) {
      const uint32_t count = s.ReadBits(8);
      if (s.HasReadError()) return;
      v.Resize(count);
      for (uint32_t i = 0; i < count && !s.HasReadError(); ++i) ReadValue(v[i], s);
    }
  }
};

template <class Stream>
PropertySerializer<Stream>* PropertySerializer<Stream>::ReadNamed(Stream& stream, Factory& factory) {
  static thread_local int depth = 0;
  String name;
  stream.ReadText(name);
  if (stream.HasReadError() || depth >= kMaxNesting) {
    stream.SetReadError();
    return nullptr;
  }
  PropertySerializer* serializer = factory.Create(name.c_str());
  if (!serializer) {
    stream.SetReadError();
    return nullptr;
  }
  ++depth;
  serializer->ReadParameters(stream, factory);
  --depth;
  if (stream.HasReadError()) {
    delete serializer;
    return nullptr;
  }
  return serializer;
}

// Calls f(T*) with a null pointer of the value type of a property type code
// (the FUNCTION value for 16); false for codes without values.
template <class F>
bool ForPropertyValueType(uint32_t code, F&& f) {
  switch (code) {
    case PROPERTY_CHAR: f(static_cast<char*>(nullptr)); return true;
    case PROPERTY_INT: f(static_cast<int*>(nullptr)); return true;
    case PROPERTY_UINT8: f(static_cast<unsigned char*>(nullptr)); return true;
    case PROPERTY_UINT16: f(static_cast<unsigned short*>(nullptr)); return true;
    case PROPERTY_UINT32: f(static_cast<unsigned int*>(nullptr)); return true;
    case PROPERTY_UINT64: f(static_cast<unsigned long long*>(nullptr)); return true;
    case PROPERTY_FLOAT: f(static_cast<float*>(nullptr)); return true;
    case PROPERTY_DOUBLE: f(static_cast<double*>(nullptr)); return true;
    case PROPERTY_BOOL: f(static_cast<bool*>(nullptr)); return true;
    case PROPERTY_POOLSTRING: f(static_cast<String*>(nullptr)); return true;
    case PROPERTY_POOLWSTRING: f(static_cast<WString*>(nullptr)); return true;
    case PROPERTY_COLOR: f(static_cast<Color*>(nullptr)); return true;
    case PROPERTY_VECTOR2: f(static_cast<Vector2*>(nullptr)); return true;
    case PROPERTY_VECTOR3: f(static_cast<Vector3*>(nullptr)); return true;
    case PROPERTY_VECTOR4: f(static_cast<Vector4*>(nullptr)); return true;
    case PROPERTY_FUNCTION: f(static_cast<PropertyFunctionValue*>(nullptr)); return true;
    case PROPERTY_HERMITE_CURVE: f(static_cast<HermiteCurve*>(nullptr)); return true;
    case PROPERTY_CUBIC_CURVE: f(static_cast<CubicCurve*>(nullptr)); return true;
    case PROPERTY_PROPERTYPATH: f(static_cast<PropertyPath*>(nullptr)); return true;
    default: return false;
  }
}

// A path from text received from a peer: false (leaving the path as it was)
// for text with more parts than a path holds, where the path constructor
// would stop the program.
bool PathFromUntrustedText(const String& text, PropertyPath& path);

// ---------------------------------------------------------------------------
// The full-width encoding of every type ("Default"), shared by the kinds that
// fall back to it.

namespace SerializerCodec {

template <class Stream>
void WriteFloat(Stream& s, float v) {
  uint32_t bits;
  __builtin_memcpy(&bits, &v, 4);
  s.WriteBits(bits, 32);
}
template <class Stream>
float ReadFloat(Stream& s) {
  const uint32_t bits = s.ReadBits(32);
  float v;
  __builtin_memcpy(&v, &bits, 4);
  return v;
}

template <class Stream> void Write(Stream& s, char v) { s.WriteBits(uint8_t(v), 8); }
template <class Stream> void Write(Stream& s, unsigned char v) { s.WriteBits(v, 8); }
template <class Stream> void Write(Stream& s, unsigned short v) { s.WriteBits(v, 16); }
template <class Stream> void Write(Stream& s, unsigned int v) { s.WriteBits(v, 32); }
template <class Stream> void Write(Stream& s, int v) { s.WriteBits(uint32_t(v), 32); }
template <class Stream> void Write(Stream& s, float v) { WriteFloat(s, v); }
template <class Stream> void Write(Stream& s, unsigned long long v) { s.WriteUInt64(v); }
template <class Stream>
void Write(Stream& s, double v) {
  uint64_t bits;
  __builtin_memcpy(&bits, &v, 8);
  s.WriteUInt64(bits);
}
template <class Stream> void Write(Stream& s, bool v) { s.WriteBits(v ? 1u : 0u, 1); }
// Bytes 2, 1, 0 and 3 of the colour as it lies in memory (little-endian).
template <class Stream>
void Write(Stream& s, const Color& v) {
  s.WriteBits((v.value >> 16) & 0xFF, 8);
  s.WriteBits((v.value >> 8) & 0xFF, 8);
  s.WriteBits(v.value & 0xFF, 8);
  s.WriteBits(v.value >> 24, 8);
}
template <class Stream> void Write(Stream& s, const Vector2& v) { WriteFloat(s, v.x); WriteFloat(s, v.y); }
template <class Stream>
void Write(Stream& s, const Vector3& v) {
  WriteFloat(s, v.x);
  WriteFloat(s, v.y);
  WriteFloat(s, v.z);
}
// Vector4 and Quaternion: four floats, x first.
template <class Stream, class V>
void WriteFour(Stream& s, const V& v) {
  WriteFloat(s, v.x);
  WriteFloat(s, v.y);
  WriteFloat(s, v.z);
  WriteFloat(s, v.w);
}
template <class Stream> void Write(Stream& s, const Vector4& v) { WriteFour(s, v); }
template <class Stream> void Write(Stream& s, const Quaternion& v) { WriteFour(s, v); }
template <class Stream> void Write(Stream& s, const String& v) { s.WriteText(v); }
template <class Stream> void Write(Stream& s, const WString& v) { s.WriteText(v); }
template <class Stream> void Write(Stream& s, const PropertyPath& v) { s.WriteText(v.ToString()); }
// Modes, key count, then per key its time, value and tangents and then its
// continuity word.
template <class Stream>
void Write(Stream& s, const HermiteCurve& v) {
  s.WriteBits(v.preMode, 32);
  s.WriteBits(v.postMode, 32);
  s.WriteBits(uint32_t(v.keys.Size()), 32);
  for (std::size_t i = 0; i < v.keys.Size(); ++i) {
    const HermiteKey& k = v.keys[i];
    WriteFloat(s, k.time);
    WriteFloat(s, k.value);
    WriteFloat(s, k.inTangent);
    WriteFloat(s, k.outTangent);
    s.WriteBits(k.continuity, 32);
  }
}
// The four coefficients, then the repeat factor, the mode and the maximum.
template <class Stream>
void Write(Stream& s, const CubicCurve& v) {
  WriteFloat(s, v.c3);
  WriteFloat(s, v.c2);
  WriteFloat(s, v.c1);
  WriteFloat(s, v.c0);
  WriteFloat(s, v.repeat);
  s.WriteBits(v.mode, 32);
  WriteFloat(s, v.maximum);
}
template <class Stream> void Write(Stream&, const PropertyFunctionValue&) {}

template <class Stream> void Read(Stream& s, char& v) { v = char(s.ReadBits(8)); }
template <class Stream> void Read(Stream& s, unsigned char& v) { v = uint8_t(s.ReadBits(8)); }
template <class Stream> void Read(Stream& s, unsigned short& v) { v = uint16_t(s.ReadBits(16)); }
template <class Stream> void Read(Stream& s, unsigned int& v) { v = s.ReadBits(32); }
template <class Stream> void Read(Stream& s, int& v) { v = int(s.ReadBits(32)); }
template <class Stream> void Read(Stream& s, float& v) { v = ReadFloat(s); }
template <class Stream> void Read(Stream& s, unsigned long long& v) { v = s.ReadUInt64(); }
template <class Stream>
void Read(Stream& s, double& v) {
  const uint64_t bits = s.ReadUInt64();
  __builtin_memcpy(&v, &bits, 8);
}
template <class Stream> void Read(Stream& s, bool& v) { v = s.ReadBits(1) != 0; }
template <class Stream>
void Read(Stream& s, Color& v) {
  const uint32_t b2 = s.ReadBits(8), b1 = s.ReadBits(8), b0 = s.ReadBits(8), b3 = s.ReadBits(8);
  v.value = (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
}
template <class Stream> void Read(Stream& s, Vector2& v) { v.x = ReadFloat(s); v.y = ReadFloat(s); }
template <class Stream>
void Read(Stream& s, Vector3& v) {
  v.x = ReadFloat(s);
  v.y = ReadFloat(s);
  v.z = ReadFloat(s);
}
template <class Stream, class V>
void ReadFour(Stream& s, V& v) {
  v.x = ReadFloat(s);
  v.y = ReadFloat(s);
  v.z = ReadFloat(s);
  v.w = ReadFloat(s);
}
template <class Stream> void Read(Stream& s, Vector4& v) { ReadFour(s, v); }
template <class Stream> void Read(Stream& s, Quaternion& v) { ReadFour(s, v); }
template <class Stream> void Read(Stream& s, String& v) { s.ReadText(v); }
template <class Stream> void Read(Stream& s, WString& v) { s.ReadText(v); }
template <class Stream>
void Read(Stream& s, PropertyPath& v) {
  String text;
  s.ReadText(text);
  if (s.HasReadError()) return;
  if (!PathFromUntrustedText(text, v)) s.SetReadError();
}
constexpr uint32_t kHermiteKeyBits = 5 * 32;
template <class Stream>
void Read(Stream& s, HermiteCurve& v) {
  v.preMode = s.ReadBits(32);
  v.postMode = s.ReadBits(32);
  const uint32_t count = s.ReadBits(32);
  // A key count the message cannot hold is malformed.
  if (s.HasReadError() || uint64_t(count) * kHermiteKeyBits > s.GetReadableBits()) {
    s.SetReadError();
    return;
  }
  v.keys.Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    HermiteKey& k = v.keys[i];
    k.time = ReadFloat(s);
    k.value = ReadFloat(s);
    k.inTangent = ReadFloat(s);
    k.outTangent = ReadFloat(s);
    k.continuity = s.ReadBits(32);
  }
}
template <class Stream>
void Read(Stream& s, CubicCurve& v) {
  v.c3 = ReadFloat(s);
  v.c2 = ReadFloat(s);
  v.c1 = ReadFloat(s);
  v.c0 = ReadFloat(s);
  v.repeat = ReadFloat(s);
  v.mode = s.ReadBits(32);
  v.maximum = ReadFloat(s);
}
template <class Stream> void Read(Stream&, PropertyFunctionValue&) {}

template <class T> constexpr int Bits() { return -1; }
template <> constexpr int Bits<char>() { return 8; }
template <> constexpr int Bits<unsigned char>() { return 8; }
template <> constexpr int Bits<unsigned short>() { return 16; }
template <> constexpr int Bits<unsigned int>() { return 32; }
template <> constexpr int Bits<int>() { return 32; }
template <> constexpr int Bits<float>() { return 32; }
template <> constexpr int Bits<double>() { return 64; }
template <> constexpr int Bits<unsigned long long>() { return 64; }
template <> constexpr int Bits<bool>() { return 1; }
template <> constexpr int Bits<Color>() { return 32; }
template <> constexpr int Bits<Vector2>() { return 64; }
template <> constexpr int Bits<Vector3>() { return 96; }
template <> constexpr int Bits<Vector4>() { return 128; }
template <> constexpr int Bits<Quaternion>() { return 128; }

}  // namespace SerializerCodec

}  // namespace KCORE
