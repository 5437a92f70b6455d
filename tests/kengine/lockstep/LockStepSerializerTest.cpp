// The property serialisers on the lockstep bit stream: value in, bits out,
// value back, with the expected bits written field by field from the wire
// format; the widths the constructors derive, the kinds' defaults by name,
// and the refusals that keep a peer's stream from desyncing or allocating
// past a property's limit.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LockStepTestBits.h"

namespace {

using namespace lockstep_test;
using KENGINE::LockStepSerializer;
namespace PS = KCORE::PropertySerializers;
using LsSer = std::shared_ptr<LockStepSerializer>;

template <class T>
std::string LsShow(const T& v) {
  if constexpr (std::is_same_v<T, KCORE::String>) {
    return std::string("\"") + v.c_str() + "\"";
  } else if constexpr (std::is_same_v<T, KCORE::WString>) {
    std::string s = "L\"";
    for (auto c : v) s += char(c);
    return s + "\"";
  } else if constexpr (std::is_same_v<T, KCORE::Vector3>) {
    return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
  } else if constexpr (std::is_same_v<T, KCORE::Vector2>) {
    return std::to_string(v.x) + "," + std::to_string(v.y);
  } else if constexpr (std::is_same_v<T, KCORE::Vector4> || std::is_same_v<T, KCORE::Quaternion>) {
    return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + "," + std::to_string(v.w);
  } else if constexpr (std::is_same_v<T, KCORE::CubicCurve>) {
    return std::to_string(v.c3) + "," + std::to_string(v.c2) + "," + std::to_string(v.c1) + "," + std::to_string(v.c0) +
           " max " + std::to_string(v.maximum) + " repeat " + std::to_string(v.repeat) + " mode " + std::to_string(v.mode);
  } else if constexpr (std::is_same_v<T, KCORE::HermiteCurve>) {
    std::string text = std::to_string(v.preMode) + "/" + std::to_string(v.postMode);
    for (const KCORE::HermiteKey& k : v.keys)
      text += " [" + std::to_string(k.time) + "," + std::to_string(k.value) + "," + std::to_string(k.inTangent) + "," +
              std::to_string(k.outTangent) + "," + std::to_string(k.continuity) + "]";
    return text;
  } else if constexpr (std::is_same_v<T, KCORE::PropertyPath>) {
    return v.ToString().c_str();
  } else if constexpr (std::is_same_v<T, KCORE::Color>) {
    return std::to_string(v.value);
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
  } else {
    return std::to_string(v);
  }
}

// One value through a writer and a reader of the same kind and parameters:
// the bits as hex, their count and the value read back.
struct LsValueCase {
  std::string name;
  std::function<void(LsStream&)> write;
  std::function<std::string(LsStream&)> read;  // the value read, as text
  std::string hex;
  uint32_t bits;
  std::string back;
};

template <class T>
LsValueCase LsValue(std::string name, LsSer writer, LsSer reader, T in, std::string hex, uint32_t bits, T back) {
  return {std::move(name),
          [writer, in](LsStream& s) { writer->WriteValue(in, s); },
          [reader](LsStream& s) {
            T v{};
            reader->ReadValue(v, s);
            return LsShow(v);
          },
          std::move(hex),
          bits,
          LsShow(back)};
}
template <class T>
LsValueCase LsArrayValue(std::string name, LsSer writer, LsSer reader, KCORE::Array<T> in, std::string hex, uint32_t bits) {
  std::string back;
  for (const T& e : in) back += LsShow(e) + ";";
  return {std::move(name),
          [writer, in](LsStream& s) { writer->WriteArray(in, s); },
          [reader](LsStream& s) {
            KCORE::Array<T> v;
            reader->ReadArray(v, s);
            std::string text;
            for (const T& e : v) text += LsShow(e) + ";";
            return text;
          },
          std::move(hex),
          bits,
          back};
}

LsSer LsMake(LockStepSerializer* s) { return LsSer(s); }
template <class K, class... A>
LsSer LsNew(A... args) {
  return LsSer(new K(args...));
}
using LsDefault = PS::Default<LsStream>;
KCORE::Array<int> LsInts(int n) {
  KCORE::Array<int> v;
  for (int i = 0; i < n; ++i) v.PushBack(i);
  return v;
}
using LsIntRange = PS::IntRange<LsStream>;
using LsFloatRange = PS::FloatRange<LsStream>;

KCORE::HermiteCurve LsCurve() {
  KCORE::HermiteCurve c;
  c.preMode = 1;
  c.postMode = 2;
  KCORE::HermiteKey k;
  k.time = 1.0f;
  k.value = 2.0f;
  k.inTangent = 0.25f;
  k.outTangent = -0.5f;
  k.continuity = 1;
  c.keys.PushBack(k);
  return c;
}

TEST(LockStepSerializer, ValuesInBitsOutValuesBack) {
  auto intRange = [](int lo, int hi) { return LsNew<LsIntRange>(lo, hi); };
  auto steps = [](float lo, float hi, uint32_t n) { return LsMake(new LsFloatRange(LsFloatRange::WithSteps(lo, hi, n))); };
  auto byName = [](const char* name) { return LsSer(KENGINE::CreateLockStepSerializer(name)); };
  const float q127 = float((long double)127 / 255);
  const LsValueCase cases[] = {
      // IntRange(-10, 10): 5 bits, the difference from the minimum.
      LsValue("IntRange(-10,10) -10", intRange(-10, 10), intRange(-10, 10), -10, LsHex("00000"), 5, -10),
      LsValue("IntRange(-10,10) 10", intRange(-10, 10), intRange(-10, 10), 10, LsHex("10100"), 5, 10),
      LsValue("IntRange(5,5) 5", intRange(5, 5), intRange(5, 5), 5, LsHex("0"), 1, 5),
      // char -1 widens to 0xFFFFFFFF, cut to 8 bits; back as char -1 or u8 255.
      LsValue("IntRange(0,255) char -1", intRange(0, 255), intRange(0, 255), char(-1), "FF", 8, char(-1)),
      LsValue("IntRange(0,255) u8 255", intRange(0, 255), intRange(0, 255), (unsigned char)255, "FF", 8,
            (unsigned char)255),
      LsValue("IntRange(0,255) 300 wraps", intRange(0, 255), intRange(0, 255), 300, "2C", 8, 44),
      LsValue("IntRange by name, int", byName("IntRange"), byName("IntRange"), -2, "7FFFFFFE", 32, -2),
      // FloatRange(0, 1, 256 steps): 8 bits; truncation, and the top code
      // above the maximum and below the minimum.
      LsValue("FloatRange 0.5", steps(0, 1, 256), steps(0, 1, 256), 0.5f, "7F", 8, q127),
      LsValue("FloatRange 1.0", steps(0, 1, 256), steps(0, 1, 256), 1.0f, "FF", 8, 1.0f),
      LsValue("FloatRange 2.0", steps(0, 1, 256), steps(0, 1, 256), 2.0f, "FF", 8, 1.0f),
      LsValue("FloatRange -0.1", steps(0, 1, 256), steps(0, 1, 256), -0.1f, "FF", 8, 1.0f),
      LsValue("FloatRange double 0.25", steps(0, 1, 256), steps(0, 1, 256), 0.25, "3F", 8,
            double((long double)63 / 255)),
      LsValue("FloatRange(0,1,1 step) 1.0", steps(0, 1, 1), steps(0, 1, 1), 1.0f, LsHex("1"), 1, 1.0f),
      // A width word of 136 quantises with its low 7 bits: 8.
      LsValue("FloatRange width word 136", LsNew<LsFloatRange>(0.0f, 1.0f, 136u), LsNew<LsFloatRange>(0.0f, 1.0f, 136u), 0.5f, "7F", 8,
            q127),
      // "Default": full width.
      LsValue("Default true", LsNew<LsDefault>(), LsNew<LsDefault>(), true, LsHex("1"), 1, true),
      LsValue("Default double 1.0", LsNew<LsDefault>(), LsNew<LsDefault>(), 1.0, "000000000000F03F", 64, 1.0),
      LsValue("Default u64", LsNew<LsDefault>(), LsNew<LsDefault>(), 0x0102030405060708ull, "0807060504030201", 64,
            0x0102030405060708ull),
      LsValue("Default colour B0..B3", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Color(0x33221100u), "22110033", 32,
            KCORE::Color(0x33221100u)),
      LsValue("Default empty string", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::String(""), "00", 8, KCORE::String("")),
      LsValue("Default string abc", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::String("abc"), "61626300", 32, KCORE::String("abc")),
      LsValue("Default string ab", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::String("ab"), "616200", 24, KCORE::String("ab")),
      LsValue("Default wide ab", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::WString(u"ab"), "006100620000", 48,
            KCORE::WString(u"ab")),
      LsValue("Default Vector3", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Vector3(1, 2, 3), "3F8000004000000040400000", 96,
            KCORE::Vector3(1, 2, 3)),
      LsValue("Default int -1", LsNew<LsDefault>(), LsNew<LsDefault>(), -1, "FFFFFFFF", 32, -1),
      LsValue("Default u16", LsNew<LsDefault>(), LsNew<LsDefault>(), (unsigned short)0xBEEF, "BEEF", 16, (unsigned short)0xBEEF),
      LsValue("Default char -2", LsNew<LsDefault>(), LsNew<LsDefault>(), char(-2), "FE", 8, char(-2)),
      LsValue("Default u8", LsNew<LsDefault>(), LsNew<LsDefault>(), (unsigned char)0x9C, "9C", 8, (unsigned char)0x9C),
      LsValue("Default u32", LsNew<LsDefault>(), LsNew<LsDefault>(), 0xDEADBEEFu, "DEADBEEF", 32, 0xDEADBEEFu),
      LsValue("Default float -2.5", LsNew<LsDefault>(), LsNew<LsDefault>(), -2.5f, "C0200000", 32, -2.5f),
      LsValue("Default Vector2", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Vector2(1, -2), "3F800000C0000000", 64,
            KCORE::Vector2(1, -2)),
      LsValue("Default Vector4", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Vector4(1, 2, 3, 4),
            "3F800000400000004040000040800000", 128, KCORE::Vector4(1, 2, 3, 4)),
      LsValue("Default Quaternion", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Quaternion(0, 0, 0, 1),
            "0000000000000000000000003F800000", 128, KCORE::Quaternion(0, 0, 0, 1)),
      // A cubic curve: its first four floats, then the sixth (repeat), the
      // mode and the fifth (maximum).
      LsValue("Default CubicCurve", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::CubicCurve(1, 2, 3, 4, 0.5f, 2, 1),
            "3F800000" "40000000" "40400000" "40800000" "40000000" "00000001" "3F000000", 224,
            KCORE::CubicCurve(1, 2, 3, 4, 0.5f, 2, 1)),
      // A Hermite curve: modes, a 32-bit key count, then per key its four
      // floats and its continuity word.
      LsValue("Default HermiteCurve", LsNew<LsDefault>(), LsNew<LsDefault>(), LsCurve(),
            "00000001" "00000002" "00000001" "3F800000" "40000000" "3E800000" "BF000000" "00000001", 256, LsCurve()),
      // A path as its dotted text.
      LsValue("Default PropertyPath", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::PropertyPath("Ls.Ab"), "4C732E416200", 48,
            KCORE::PropertyPath("Ls.Ab")),
      // IntRange for the other integer types: u64 keeps its low 32 bits and
      // reads back with 0 above them.
      LsValue("IntRange(100,355) u16 355", intRange(100, 355), intRange(100, 355), (unsigned short)355, "FF", 8,
            (unsigned short)355),
      LsValue("IntRange by name u64", byName("IntRange"), byName("IntRange"), 0x100000005ull, "80000005", 32, 5ull),
      LsValue("IntRange(0,15) u32 9", intRange(0, 15), intRange(0, 15), 9u, LsHex("1001"), 4, 9u),
      // The delta kinds: a first value goes raw.
      LsValue("DeltaInt(0,100) u8 first 50", LsNew<PS::DeltaCompressedIntRange<LsStream>>(0, 100),
            LsNew<PS::DeltaCompressedIntRange<LsStream>>(0, 100), (unsigned char)50, LsHex("0110010"), 7, (unsigned char)50),
      LsValue("DeltaFloat double first 1.0", LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u),
            LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u), 1.0, LsHex("1111111"), 7, 1.0),
      // Below the minimum the delta kind sends the top code, as FloatRange.
      LsValue("DeltaFloat first -0.1", LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u),
            LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u), -0.1f, LsHex("1111111"), 7, 1.0f),
      // "Quaternion" and "Vector2" by name: "Default" components.
      LsValue("Quaternion by name", byName("Quaternion"), byName("Quaternion"), KCORE::Quaternion(0, 0, 0, 1),
            "0000000000000000000000003F800000", 128, KCORE::Quaternion(0, 0, 0, 1)),
      LsValue("Vector2 by name", byName("Vector2"), byName("Vector2"), KCORE::Vector2(1, -2), "3F800000C0000000", 64,
            KCORE::Vector2(1, -2)),
      // "Vector3" of three "Default" components: 96 bits like "Default".
      LsValue("Vector3 by name", byName("Vector3"), byName("Vector3"), KCORE::Vector3(1, 2, 3),
            "3F8000004000000040400000", 96, KCORE::Vector3(1, 2, 3)),
      // "Vector3" of FloatRange(0, 1, 256): 24 bits.
      LsValue("Vector3 of FloatRange", LsMake(new PS::Vector3<LsStream>(LsFloatRange::WithSteps(0, 1, 256))),
            LsMake(new PS::Vector3<LsStream>(LsFloatRange::WithSteps(0, 1, 256))), KCORE::Vector3(0.5f, 1.0f, 0.0f), "7FFF00",
            24, KCORE::Vector3(q127, 1.0f, 0.0f)),
      // A kind given a type it does not handle writes and reads nothing.
      LsValue("IntRange given a float", intRange(0, 7), intRange(0, 7), 1.5f, "", 0, 0.0f),
      LsValue("Vector2 given a float", byName("Vector2"), byName("Vector2"), 1.5f, "", 0, 0.0f),
      // DeltaCompressedFloatRange(0, 1, 100): 7 bits, 0.5 quantised to 63.
      LsValue("DeltaFloat first 0.5", LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u),
            LsNew<PS::DeltaCompressedFloatRange<LsStream>>(0.0f, 1.0f, 100u), 0.5f, LsHex("0111111"), 7,
            float(63.0f / 127.0f)),
      // "Default" arrays: an 8-bit count, then the elements.
      LsArrayValue("Default bool[3]", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Array<bool>{true, false, true},
                 LsHex("00000011" "101"), 11),
      LsArrayValue("Default int[0]", LsNew<LsDefault>(), LsNew<LsDefault>(), KCORE::Array<int>{}, "00", 8),
      // "Array" for a maximum of 1000: 10-bit counts.
      LsArrayValue("Array max 1000 int[3]", LsMake(new PS::Array<LsStream>(LsDefault(), 1000)),
                 LsMake(new PS::Array<LsStream>(LsDefault(), 1000)), KCORE::Array<int>{1, 2, 3},
                 LsHex(LsField(3, 10) + LsField(1, 32) + LsField(2, 32) + LsField(3, 32)), 106),
      // Kinds that code no arrays of their own: an 8-bit count and each
      // element through the kind's value operations, read back the same way.
      LsArrayValue("IntRange(0,15) int[3]", intRange(0, 15), intRange(0, 15), KCORE::Array<int>{1, 15, 3},
                 LsHex("00000011" "0001" "1111" "0011"), 20),
      LsArrayValue("Vector3 by name, Vector3[1]", byName("Vector3"), byName("Vector3"),
                 KCORE::Array<KCORE::Vector3>{KCORE::Vector3(1, 2, 3)}, "013F8000004000000040400000", 104),
      // 50 raw in 7 bits, then the first change +1 (z = 2): width 2 in 6 bits
      // and z in 2.
      LsArrayValue("DeltaInt(0,100) int[2]", LsNew<PS::DeltaCompressedIntRange<LsStream>>(0, 100),
                 LsNew<PS::DeltaCompressedIntRange<LsStream>>(0, 100), KCORE::Array<int>{50, 51},
                 LsHex("00000010" "0110010" "000010" "10"), 23),
      LsArrayValue("Array of IntRange(0,15)", LsMake(new PS::Array<LsStream>(LsIntRange(0, 15), 7)),
                 LsMake(new PS::Array<LsStream>(LsIntRange(0, 15), 7)), KCORE::Array<int>{1, 15},
                 LsHex("010" "0001" "1111"), 11),
  };
  for (const LsValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    LsStream s;
    c.write(s);
    EXPECT_FALSE(s.IsBad());
    EXPECT_EQ(s.GetWritePosition(), c.bits);
    EXPECT_EQ(LsHex(LsBitText(s)), c.hex);
    EXPECT_EQ(c.read(s), c.back);
    EXPECT_FALSE(s.HasReadError());
    EXPECT_EQ(s.GetReadableBits(), 0u);
  }
}

// DeltaCompressedIntRange(0, 100): 7 bits raw, then the adaptive code of the
// changes: 50 raw; change 0 as the first (6-bit width 1, z = 0 in 1 bit);
// change +1 (z = 2: unary 1, low bit 0); change -2 (z = 3: unary 1, low bit 1).
TEST(LockStepSerializer, DeltaIntRangeSequence) {
  PS::DeltaCompressedIntRange<LsStream> writer(0, 100), reader(0, 100);
  LsStream s;
  const int values[] = {50, 50, 51, 49};
  for (int v : values) writer.WriteValue(v, s);
  EXPECT_EQ(LsBitText(s), "0110010" "000001" "0" "10" "0" "10" "1");
  for (int v : values) {
    int got = -1;
    reader.ReadValue(got, s);
    EXPECT_EQ(got, v);
  }
  EXPECT_FALSE(s.IsBad());
  // A clone starts again with a raw value.
  std::unique_ptr<LockStepSerializer> clone(writer.Clone());
  LsStream t;
  clone->WriteValue(50, t);
  EXPECT_EQ(LsBitText(t), "0110010");
}

// The adaptive reader on the lockstep stream: with width 3, 110 then 101 is
// 2 * 8 + 5; with width 3, step 1 and maximum 16, five ones and a zero grow
// the width to 5 with p = 4 and read 16 plus 4 more bits.
TEST(LockStepSerializer, AdaptiveCodeSteps) {
  {
    KCORE::AdaptiveIntCoder coder;
    coder.maxWidth = 16;
    coder.width = 3;
    LsStream s;
    LsPut(s, "110" "101");
    EXPECT_EQ(coder.ReadAdaptive(s), 21u);
    EXPECT_EQ(coder.width, 3);
  }
  {
    KCORE::AdaptiveIntCoder coder;
    coder.maxWidth = 16;
    coder.width = 3;
    coder.step = 1;
    LsStream s;
    LsPut(s, "111110" "1010");
    EXPECT_EQ(coder.ReadAdaptive(s), 16u + 10u);
    EXPECT_EQ(coder.width, 5);
    EXPECT_EQ(coder.quarterWidth, 20);
  }
  LsStream s;
  KCORE::AdaptiveIntCoder::WriteUnary(s, 0);
  KCORE::AdaptiveIntCoder::WriteUnary(s, 3);
  KCORE::AdaptiveIntCoder::WriteUnary(s, 33);
  EXPECT_EQ(LsBitText(s), "0" "1110" + std::string(33, '1') + "0");
}

TEST(LockStepSerializer, WidthsFromRangesAndSteps) {
  struct Case {
    int32_t lo, hi;
    uint32_t bits;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{0, 2, 2}, Case{0, 3, 2}, Case{0, 7, 3}, Case{0, 255, 8},
                        Case{0, 256, 9}, Case{-10, 10, 5}, Case{INT32_MIN, INT32_MAX, 32}}) {
    EXPECT_EQ(LsIntRange(c.lo, c.hi).GetBitCount(), c.bits) << c.lo << ".." << c.hi;
  }
  // A width given above 32 is 32: a value's difference has no more bits.
  LsIntRange wide(0, 1, 40u);
  EXPECT_EQ(wide.GetBitCount(), 32u);
  LsStream w;
  wide.WriteValue(7, w);
  EXPECT_EQ(LsBitText(w), LsField(7, 32));
  struct Steps {
    uint32_t steps, bits;
  };
  for (const Steps& c : {Steps{1, 1}, Steps{2, 1}, Steps{100, 7}, Steps{256, 8}, Steps{257, 9}}) {
    EXPECT_EQ(LsFloatRange::WithSteps(0, 1, c.steps).GetBitCount(), c.bits) << c.steps;
  }
  struct Max {
    uint32_t max, bits;
  };
  for (const Max& c : {Max{0, 1}, Max{1, 1}, Max{2, 2}, Max{3, 2}, Max{255, 8}, Max{256, 9}, Max{65535, 16},
                       Max{0x80000000u, 32}}) {
    PS::Array<LsStream> a(LsDefault(), c.max);
    EXPECT_EQ(a.GetCountBits(), c.bits) << c.max;
    std::unique_ptr<PS::Array<LsStream>> clone(static_cast<PS::Array<LsStream>*>(a.Clone()));
    EXPECT_EQ(clone->GetCountBits(), c.bits) << c.max;
  }
}

// Created by name: the twelve kinds with their default parameters, each
// describing itself by its name, a 0 byte and its parameters.
TEST(LockStepSerializer, KindsByNameWithTheirDefaults) {
  const char* names[] = {"Default", "IntRange", "FloatRange", "DeltaCompressedIntRange",
                         "DeltaCompressedFloatRange", "Vector2", "Vector3", "Vector4", "Quaternion",
                         "Array", "ArrayDiff", "FunctionSerializer"};
  for (const char* name : names) {
    std::unique_ptr<LockStepSerializer> s(KENGINE::CreateLockStepSerializer(name));
    ASSERT_TRUE(s) << name;
    EXPECT_STREQ(s->GetName(), name);
  }
  EXPECT_FALSE(KENGINE::CreateLockStepSerializer("Nothing"));

  auto described = [](const char* name) {
    std::unique_ptr<LockStepSerializer> s(KENGINE::CreateLockStepSerializer(name));
    LsStream out;
    s->WriteNamed(out);
    return LsBitText(out);
  };
  auto text = [](const char* t) {
    std::string bits;
    for (const char* p = t;; ++p) {
      bits += LsField(uint8_t(*p), 8);
      if (!*p) break;
    }
    return bits;
  };
  EXPECT_EQ(described("Default"), text("Default"));
  EXPECT_EQ(described("IntRange"), text("IntRange") + LsField(0x80000000u, 32) + LsField(0x7FFFFFFF, 32) + LsField(32, 32));
  EXPECT_EQ(described("FloatRange"), text("FloatRange") + LsField(0x00800000u, 32) + LsField(0x7F7FFFFFu, 32) + LsField(32, 32));
  EXPECT_EQ(described("Array"), text("Array") + LsField(8, 6) + text("Default"));
  EXPECT_EQ(described("ArrayDiff"), text("ArrayDiff") + LsField(255, 32));
  EXPECT_EQ(described("Vector2"), text("Vector2") + text("Default") + text("Default"));
  EXPECT_EQ(described("FunctionSerializer"), text("FunctionSerializer") + LsField(0, 8));

  // Vector kinds report the sum of their components' widths.
  std::unique_ptr<LockStepSerializer> v3(KENGINE::CreateLockStepSerializer("Vector3"));
  EXPECT_EQ(v3->GetValueBits(static_cast<const KCORE::Vector3*>(nullptr)), 96);
  LockStepSerializer* mixed[3] = {new LsDefault(), new PS::DeltaCompressedFloatRange<LsStream>(0.0f, 1.0f, 10u), new LsDefault()};
  PS::Vector3<LsStream> varying(mixed);
  EXPECT_EQ(varying.GetValueBits(static_cast<const KCORE::Vector3*>(nullptr)), -1);
  PS::Vector2<LsStream> ranged(LsFloatRange::WithSteps(0, 1, 256));
  std::unique_ptr<LockStepSerializer> ranged2(ranged.Clone());
  EXPECT_EQ(ranged2->GetValueBits(static_cast<const KCORE::Vector2*>(nullptr)), 16);

  // A description read back builds the same kind and parameters.
  PS::Array<LsStream> array(LsIntRange(0, 15), 1000);
  LsStream s;
  array.WriteNamed(s);
  std::unique_ptr<LockStepSerializer> rebuilt(
      LockStepSerializer::ReadNamed(s, KENGINE::GetLockStepSerializerFactory()));
  ASSERT_TRUE(rebuilt);
  LsStream again;
  rebuilt->WriteNamed(again);
  EXPECT_EQ(LsBitText(again), LsBitText(s));
}

// Every array of at most 255 elements: "Default" and "Array" by name write
// the same bits.
template <class T>
void LsCheckDefaultMatchesArray(const KCORE::Array<T>& v) {
  LsStream a, b;
  LsDefault().WriteArray(v, a);
  std::unique_ptr<LockStepSerializer> byName(KENGINE::CreateLockStepSerializer("Array"));
  byName->WriteArray(v, b);
  EXPECT_EQ(LsBitText(a), LsBitText(b));
}
TEST(LockStepSerializer, DefaultArraysMatchTheArrayKind) {
  KCORE::Array<int> ints;
  for (int i = 0; i < 255; ++i) ints.PushBack(i * 7);
  LsCheckDefaultMatchesArray(ints);
  LsCheckDefaultMatchesArray(KCORE::Array<KCORE::String>{"a", "", "bc"});
  LsCheckDefaultMatchesArray(KCORE::Array<KCORE::Vector2>{{1, 2}, {3, 4}});
  LsCheckDefaultMatchesArray(KCORE::Array<bool>{true});
  LsStream s;
  LsDefault().WriteArray(ints, s);
  EXPECT_EQ(s.GetWritePosition(), 8u + 255u * 32u);
}

TEST(LockStepSerializer, FunctionCalls) {
  PS::FunctionSerializer<LsStream> none;
  KCORE::PropertyFunctionValue call;
  LsStream s;
  none.WriteValue(call, s);
  EXPECT_EQ(LsBitText(s), "1");
  none.ReadValue(call, s);
  EXPECT_EQ(s.GetReadableBits(), 0u);

  // Arguments (int, float) through IntRange(0, 15) and "Default": 4 + 32 bits.
  LsStream d;
  LsPut(d, LsField(2, 8));
  LsIntRange(0, 15).WriteNamed(d);
  LsDefault().WriteNamed(d);
  PS::FunctionSerializer<LsStream> writer;
  writer.ReadParameters(d, KENGINE::GetLockStepSerializerFactory());
  ASSERT_FALSE(d.IsBad());
  KCORE::PropertyFunctionValue args;
  args.argumentTypes[0] = KCORE::PROPERTY_INT;
  args.argumentTypes[1] = KCORE::PROPERTY_FLOAT;
  args.arguments[0] = 3;
  args.arguments[1] = LsFloatWord(1.0f);
  LsStream v;
  writer.WriteValue(args, v);
  EXPECT_EQ(LsBitText(v), LsField(3, 4) + LsFloat(1.0f));
  // Codes 2, 0, 7 describe one argument.
  args.argumentTypes[1] = 0;
  args.argumentTypes[2] = KCORE::PROPERTY_FLOAT;
  LsStream one;
  writer.WriteValue(args, one);
  EXPECT_EQ(LsBitText(one), LsField(3, 4));

  // An argument without a serialiser is refused, not skipped.
  PS::FunctionSerializer<LsStream> empty;
  args.argumentTypes[1] = KCORE::PROPERTY_FLOAT;
  LsStream bad;
  empty.WriteValue(args, bad);
  EXPECT_TRUE(bad.HasWriteError());
}

// ---------------------------------------------------------------------------
// Faults of the wire format mended here: each leaves the stream bad instead
// of desyncing, over-reading or allocating past the property's limit.

TEST(LockStepSerializer, ReadsPastTheEndAreErrors) {
  LsStream s;
  LsPut(s, "101");
  EXPECT_EQ(s.ReadBits(2), 2u);
  EXPECT_EQ(s.ReadBits(2), 0u);
  EXPECT_TRUE(s.HasReadError());
  EXPECT_TRUE(s.IsBad());
  // The stream does not grow on a read.
  EXPECT_EQ(s.GetWritePosition(), 3u);

  // A text without its zero unit.
  LsStream t;
  LsPut(t, LsField('a', 8) + LsField('b', 8));
  KCORE::String text("xyz");
  t.ReadText(text);
  EXPECT_TRUE(t.HasReadError());
  LsStream w;
  LsPut(w, LsField('a', 16) + LsField('b', 8));
  KCORE::WString wide;
  w.ReadText(wide);
  EXPECT_TRUE(w.HasReadError());

  // A 64-bit value cut short.
  LsStream u;
  LsPut(u, LsField(1, 40));
  u.ReadUInt64();
  EXPECT_TRUE(u.HasReadError());

  // Reading text keeps the string's storage and replaces what it held.
  LsStream r;
  r.WriteText(KCORE::String("ab"));
  KCORE::String held("xyz");
  r.ReadText(held);
  EXPECT_EQ(held, KCORE::String("ab"));
  EXPECT_FALSE(r.IsBad());
}

TEST(LockStepSerializer, ArrayCountsAreBoundedByTheLimit) {
  struct Case {
    const char* name;
    std::function<LockStepSerializer*()> make;
    std::string bits;
  };
  auto wide = [] {
    // "Array" with a 32-bit count field, as a peer may describe it.
    LsStream d;
    LsPut(d, LsField(32, 6));
    LsDefault().WriteNamed(d);
    auto* a = new PS::Array<LsStream>();
    a->ReadParameters(d, KENGINE::GetLockStepSerializerFactory());
    return a;
  };
  const Case cases[] = {
      {"32-bit count of 2^32 - 1", wide, LsField(0xFFFFFFFFu, 32) + std::string(64, '0')},
      // The elements are there: only the limit stops the allocation.
      {"32-bit count past the limit", wide, LsField(70000, 32) + std::string(70000 * 32, '0')},
      {"count past the maximum", [] { return new PS::Array<LsStream>(LsDefault(), 5); }, LsField(6, 3) + std::string(6 * 32, '0')},
      {"count past the message", [] { return new PS::Array<LsStream>(LsDefault(), 255); }, LsField(200, 8) + std::string(64, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LockStepSerializer> reader(c.make());
    LsStream s;
    LsPut(s, c.bits);
    KCORE::Array<int> got{7};
    reader->ReadArray(got, s);
    EXPECT_TRUE(s.HasReadError());
    EXPECT_LE(got.Capacity(), 1u);
  }
}

TEST(LockStepSerializer, ArraysTooLongForTheirCountAreRefused) {
  KCORE::Array<int> big;
  for (int i = 0; i < 300; ++i) big.PushBack(i);
  KCORE::Array<unsigned char> bytes;
  for (int i = 0; i < 256; ++i) bytes.PushBack((unsigned char)i);
  struct Case {
    const char* name;
    std::function<void(LsStream&)> write;
  };
  const Case cases[] = {
      {"Default int[300]", [&](LsStream& s) { LsDefault().WriteArray(big, s); }},
      {"Default u8[256]", [&](LsStream& s) { LsDefault().WriteArray(bytes, s); }},
      {"Array width 3, 8 ints", [&](LsStream& s) { PS::Array<LsStream>(LsDefault(), 7).WriteArray(LsInts(8), s); }},
      {"Array maximum 5, 6 ints", [&](LsStream& s) { PS::Array<LsStream>(LsDefault(), 5).WriteArray(LsInts(6), s); }},
      {"ArrayDiff maximum 31, 32 ints",
       [&](LsStream& s) { PS::ArrayDiff<LsStream>(31).WriteArray(LsInts(32), s); }},
      {"ArrayDiff by name, 300 ints", [&](LsStream& s) { PS::ArrayDiff<LsStream>().WriteArray(big, s); }},
      {"IntRange, 300 ints", [&](LsStream& s) { LsIntRange(0, 1000).WriteArray(big, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LsStream s;
    c.write(s);
    EXPECT_TRUE(s.HasWriteError());
    EXPECT_EQ(s.GetWritePosition(), 0u);
  }
  // Within the limit the same writers write.
  LsStream ok;
  PS::Array<LsStream>(LsDefault(), 7).WriteArray(LsInts(7), ok);
  EXPECT_FALSE(ok.IsBad());
}

TEST(LockStepSerializer, ParametersTheKindsCannotUseAreRefused) {
  struct Case {
    const char* name;
    std::string parameters;
    bool refused;
  };
  auto text = [](const char* t) {
    std::string bits;
    for (const char* p = t;; ++p) {
      bits += LsField(uint8_t(*p), 8);
      if (!*p) break;
    }
    return bits;
  };
  const Case cases[] = {
      {"FloatRange 31 bits", text("FloatRange") + LsField(0, 32) + LsFloat(1.0f) + LsField(31, 32), false},
      {"FloatRange 32 bits", text("FloatRange") + LsField(0, 32) + LsFloat(1.0f) + LsField(32, 32), true},
      {"FloatRange 0 bits", text("FloatRange") + LsField(0, 32) + LsFloat(1.0f) + LsField(0, 32), true},
      {"FloatRange 136 = 8 bits", text("FloatRange") + LsField(0, 32) + LsFloat(1.0f) + LsField(136, 32), false},
      {"IntRange 32 bits", text("IntRange") + LsField(0, 32) + LsField(1, 32) + LsField(32, 32), false},
      {"IntRange 33 bits", text("IntRange") + LsField(0, 32) + LsField(1, 32) + LsField(33, 32), true},
      {"ArrayDiff 256", text("ArrayDiff") + LsField(256, 32), false},
      {"ArrayDiff 257", text("ArrayDiff") + LsField(257, 32), true},
      {"ArrayDiff 2^32 - 1", text("ArrayDiff") + LsField(0xFFFFFFFFu, 32), true},
      {"Array width 0", text("Array") + LsField(0, 6) + text("Default"), true},
      {"Array width 33", text("Array") + LsField(33, 6) + text("Default"), true},
      {"unknown kind", text("Nothing"), true},
      {"name without its 0", LsField('I', 8) + LsField('n', 8), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LsStream s;
    LsPut(s, c.parameters);
    std::unique_ptr<LockStepSerializer> got(LockStepSerializer::ReadNamed(s, KENGINE::GetLockStepSerializerFactory()));
    EXPECT_EQ(got == nullptr, c.refused);
    EXPECT_EQ(s.HasReadError(), c.refused);
  }
}

// The stream grows through the lockstep allocator and gives it all back.
TEST(LockStepSerializer, StreamStorageComesFromTheLockStepAllocator) {
  const std::size_t before = KENGINE::LockStepAllocator::GetBytesInUse();
  {
    LsStream s;
    for (int i = 0; i < 10000; ++i) s.WriteBits(uint32_t(i), 17);
    EXPECT_GT(KENGINE::LockStepAllocator::GetBytesInUse(), before);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(s.ReadBits(17), uint32_t(i) & 0x1FFFF);
    EXPECT_FALSE(s.IsBad());
  }
  EXPECT_EQ(KENGINE::LockStepAllocator::GetBytesInUse(), before);
}

}  // namespace

namespace {

// Past the pool's budget the lockstep memory runs out: a fatal error, not a
// stream that silently stops growing.
TEST(LockStepSerializerDeathTest, StreamsPastThePoolBudgetAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KENGINE::LockStepAllocator::SetPoolBudget(KENGINE::LockStepAllocator::GetBytesInUse() + 4096);
        lockstep_test::LsStream s;
        for (int i = 0; i < 100000; ++i) s.WriteBits(1, 32);
      },
      "");
}

}  // namespace
