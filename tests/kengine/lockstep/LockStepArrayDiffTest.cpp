// "ArrayDiff" on the lockstep stream: the records of the worked examples,
// written field by field (count width 8, position width 9 at the default
// maximum of 255), and random edits of all nineteen element types
// reproduced by the receiver.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "LockStepTestBits.h"

namespace {

using namespace lockstep_test;
using KENGINE::LockStepSerializer;
namespace PS = KCORE::PropertySerializers;
using LsDiff = PS::ArrayDiff<LsStream>;

// Record fields at the default widths.
std::string DiffCount(uint32_t n) { return LsField(n, 8); }
std::string DiffLiteral(uint32_t n) { return "00" + LsField(n, 8); }
std::string DiffRun(uint32_t n) { return "01" + LsField(n, 8); }
std::string DiffCopy(uint32_t n, uint32_t at) { return "10" + LsField(n, 8) + LsField(at, 9); }
std::string DiffRepeat(uint32_t n, uint32_t at) { return "11" + LsField(n, 8) + LsField(at, 9); }
std::string DiffU32(uint32_t v) { return LsField(v, 32); }
std::string DiffByte(uint32_t v) { return LsField(v, 8); }

// Writes `previous` then `next` through one writer and reads both back
// through one reader; returns the bits of the second array and checks that
// the reader reproduces it.
template <class T>
std::string DiffSecond(const KCORE::Array<T>& previous, const KCORE::Array<T>& next, KCORE::Array<T>* got = nullptr) {
  LsDiff writer, reader;
  LsStream first;
  writer.WriteArray(previous, first);
  KCORE::Array<T> back;
  reader.ReadArray(back, first);
  LsStream second;
  writer.WriteArray(next, second);
  const std::string bits = LsBitText(second);
  KCORE::Array<T> result;
  reader.ReadArray(result, second);
  EXPECT_FALSE(second.IsBad());
  EXPECT_EQ(second.GetReadableBits(), 0u);
  if (got) {
    *got = result;
  } else {
    EXPECT_EQ(result, next);
  }
  return bits;
}

TEST(LockStepArrayDiff, WorkedExamples) {
  using U = KCORE::Array<unsigned int>;
  using I = KCORE::Array<int>;
  // Copy 3 at 0; Repeat 2 at 2 (3 is first found at 2, the prefix 3, 3
  // occurs nowhere); Literal 9. Kept unmerged: 88 bits.
  EXPECT_EQ(DiffSecond(U{1, 2, 3}, U{1, 2, 3, 3, 3, 9}),
            DiffCount(3) + DiffCopy(3, 0) + DiffRepeat(2, 2) + DiffLiteral(1) + DiffU32(9));
  EXPECT_EQ(DiffSecond(U{1, 2, 3}, U{1, 2, 3, 3, 3, 9}).size(), 88u);
  // First [1, 2, 3] is one literal run; again, one copy.
  EXPECT_EQ(DiffSecond(U{}, U{1, 2, 3}), DiffCount(1) + DiffLiteral(3) + DiffU32(1) + DiffU32(2) + DiffU32(3));
  EXPECT_EQ(DiffSecond(U{1, 2, 3}, U{1, 2, 3}), DiffCount(1) + DiffCopy(3, 0));
  EXPECT_EQ(DiffSecond(I{1, 2, 3}, I{1, 2, 3}).size(), 27u);
  // Empty after non-empty: the record count 0.
  EXPECT_EQ(DiffSecond(I{1, 2, 3}, I{}), DiffCount(0));
  // First 5, 5, 5, 5: one run.
  EXPECT_EQ(DiffSecond(I{}, I{5, 5, 5, 5}), DiffCount(1) + DiffRun(4) + DiffU32(5));
  // Previous 1, 5, new 5, 5, 5: Repeat 3 at 1.
  EXPECT_EQ(DiffSecond(I{1, 5}, I{5, 5, 5}), DiffCount(1) + DiffRepeat(3, 1));
  // Previous 7, new 7 x4: the copy of 7 alone is shorter than the run.
  EXPECT_EQ(DiffSecond(I{7}, I{7, 7, 7, 7}), DiffCount(1) + DiffRepeat(4, 0));
  // A run and a copy of equal length: the copy.
  EXPECT_EQ(DiffSecond(I{5, 5}, I{5, 5}), DiffCount(1) + DiffCopy(2, 0));
  // New 1, 2, 1, 2 repeats its own stretch; int stays two records (138 bits
  // merged against 74 + 19).
  EXPECT_EQ(DiffSecond(I{}, I{1, 2, 1, 2}), DiffCount(2) + DiffLiteral(2) + DiffU32(1) + DiffU32(2) + DiffCopy(2, 0));
}

TEST(LockStepArrayDiff, MergePassByElementWidth) {
  using B = KCORE::Array<bool>;
  using U8 = KCORE::Array<unsigned char>;
  using C = KCORE::Array<char>;
  // bool: Copy 1 at 0 and Literal false merge (12 bits against 30): 20 bits.
  EXPECT_EQ(DiffSecond(B{true}, B{true, false}), DiffCount(1) + DiffLiteral(2) + "1" "0");
  // bool from empty: Literal 2 and Copy 2 join (14 against 31).
  EXPECT_EQ(DiffSecond(B{}, B{true, false, true, false}), DiffCount(1) + DiffLiteral(4) + "1010");
  // u8: Literal 1, Copy 1 at 0, Literal 2 merge three at once (34 against 55).
  EXPECT_EQ(DiffSecond(U8{5}, U8{1, 5, 2}), DiffCount(1) + DiffLiteral(3) + DiffByte(1) + DiffByte(5) + DiffByte(2));
  EXPECT_EQ(DiffSecond(U8{5}, U8{1, 5, 2}).size(), 42u);
  // char and u8 with the same bytes give the same records.
  EXPECT_EQ(DiffSecond(C{5}, C{1, 5, 2}), DiffSecond(U8{5}, U8{1, 5, 2}));
  // u64 values 0 and 2^32 differ (both halves compared); memory byte order.
  EXPECT_EQ(DiffSecond(KCORE::Array<unsigned long long>{0}, KCORE::Array<unsigned long long>{1ull << 32}),
            DiffCount(1) + DiffLiteral(1) + DiffByte(0) + DiffByte(0) + DiffByte(0) + DiffByte(0) + DiffByte(1) + DiffByte(0) + DiffByte(0) + DiffByte(0));
  // Vector3: Copy, Literal E4, Copy stay apart (202 against 125): 152 bits.
  const KCORE::Vector3 e1(1, 0, 0), e2(2, 0, 0), e3(3, 0, 0), e4(4, 5, 6);
  using V3 = KCORE::Array<KCORE::Vector3>;
  EXPECT_EQ(DiffSecond(V3{e1, e2, e3}, V3{e1, e4, e3}),
            DiffCount(3) + DiffCopy(1, 0) + DiffLiteral(1) + LsFloat(4) + LsFloat(5) + LsFloat(6) + DiffCopy(1, 2));
  EXPECT_EQ(DiffSecond(V3{e1, e2, e3}, V3{e1, e4, e3}).size(), 152u);
}

TEST(LockStepArrayDiff, ElementEquality) {
  using Fl = KCORE::Array<float>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN matches nothing: an unchanged array holding one still sends it.
  {
    LsDiff writer, reader;
    LsStream s;
    writer.WriteArray(Fl{nan}, s);
    LsStream t;
    writer.WriteArray(Fl{nan}, t);
    EXPECT_EQ(LsBitText(t), DiffCount(1) + DiffLiteral(1) + LsFloat(nan));
    Fl got;
    reader.ReadArray(got, s);
    reader.ReadArray(got, t);
    ASSERT_EQ(got.Size(), 1u);
    EXPECT_EQ(LsFloatWord(got[0]), LsFloatWord(nan));
  }
  // +0 then -0: one copy; the reader keeps +0.
  Fl got;
  EXPECT_EQ(DiffSecond(Fl{0.0f}, Fl{-0.0f}, &got), DiffCount(1) + DiffCopy(1, 0));
  ASSERT_EQ(got.Size(), 1u);
  EXPECT_FALSE(std::signbit(got[0]));
  // Vector3 with a NaN component: always a literal.
  using V3 = KCORE::Array<KCORE::Vector3>;
  const KCORE::Vector3 odd(1, nan, 2);
  KCORE::Array<KCORE::Vector3> gotV;
  EXPECT_EQ(DiffSecond(V3{odd}, V3{odd}, &gotV), DiffCount(1) + DiffLiteral(1) + LsFloat(1) + LsFloat(nan) + LsFloat(2));
  // Colours differing only in bits 24-31 differ; that channel goes last.
  using Co = KCORE::Array<KCORE::Color>;
  EXPECT_EQ(DiffSecond(Co{KCORE::Color(0x01020304u)}, Co{KCORE::Color(0xFF020304u)}),
            DiffCount(1) + DiffLiteral(1) + DiffByte(2) + DiffByte(3) + DiffByte(4) + DiffByte(0xFF));
  // Curves with the same six floats and different modes differ; a curve is
  // its four floats, the sixth, the mode, the fifth.
  using Cu = KCORE::Array<KCORE::CubicCurve>;
  const KCORE::CubicCurve a(1, 2, 3, 4, 5, 6, 0), b(1, 2, 3, 4, 5, 6, 1);
  EXPECT_EQ(DiffSecond(Cu{a}, Cu{b}),
            DiffCount(1) + DiffLiteral(1) + LsFloat(1) + LsFloat(2) + LsFloat(3) + LsFloat(4) + LsFloat(6) + LsField(1, 32) + LsFloat(5));
  // Curves are never merged: Copy 1 and Literal 1 stay two records.
  EXPECT_EQ(DiffSecond(Cu{a}, Cu{a, b}).substr(0, 8), DiffCount(2));
}

// An unchanged array of each fixed-record type is one copy: 27 bits.
template <class T>
void DiffCheckUnchanged(const T& x, const T& y) {
  EXPECT_EQ(DiffSecond(KCORE::Array<T>{x, y, x}, KCORE::Array<T>{x, y, x}), DiffCount(1) + DiffCopy(3, 0));
}
TEST(LockStepArrayDiff, UnchangedArraysAreOneCopy) {
  DiffCheckUnchanged(KCORE::Vector2(1, 2), KCORE::Vector2(3, 4));
  DiffCheckUnchanged(KCORE::Vector3(1, 2, 3), KCORE::Vector3(3, 4, 5));
  DiffCheckUnchanged(KCORE::Vector4(1, 2, 3, 4), KCORE::Vector4(3, 4, 5, 6));
  DiffCheckUnchanged(KCORE::Quaternion(1, 2, 3, 4), KCORE::Quaternion(-1, -2, -3, -4));
  DiffCheckUnchanged(KCORE::Color(1), KCORE::Color(2));
  DiffCheckUnchanged(KCORE::CubicCurve(1, 2, 3, 4, 5, 6, 0), KCORE::CubicCurve());
  DiffCheckUnchanged(KCORE::String("a"), KCORE::String("b"));
  DiffCheckUnchanged(KCORE::PropertyPath("A.B"), KCORE::PropertyPath("C"));
}

// The reader applies any script: a copy may run into what it appends.
TEST(LockStepArrayDiff, ReaderAppliesOverlappingCopies) {
  struct Case {
    const char* name;
    KCORE::Array<int> previous;
    std::string script;
    KCORE::Array<int> expected;
  };
  const Case cases[] = {
      {"copy into its own output", {7, 8, 9}, DiffCount(1) + DiffCopy(4, 1), {8, 9, 8, 9}},
      {"repeat copy", {4, 6}, DiffCount(1) + DiffRepeat(5, 1), {6, 6, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LsDiff writer, reader;
    LsStream s;
    writer.WriteArray(c.previous, s);
    LsPut(s, c.script);
    KCORE::Array<int> got;
    reader.ReadArray(got, s);
    reader.ReadArray(got, s);
    EXPECT_FALSE(s.IsBad());
    EXPECT_EQ(got, c.expected);
  }
}

// Clones and receivers built by name code elements with "Default"; a
// maximum of 31 gives 5-bit counts and 6-bit positions on both sides.
TEST(LockStepArrayDiff, ClonesCodeWithDefaultAndTheirMaximum) {
  LsDiff own(PS::IntRange<LsStream>(0, 15), 31);
  std::unique_ptr<LockStepSerializer> clone(own.Clone());
  LsStream d;
  clone->WriteNamed(d);
  std::unique_ptr<LockStepSerializer> rebuilt(LockStepSerializer::ReadNamed(d, KENGINE::GetLockStepSerializerFactory()));
  ASSERT_TRUE(rebuilt);
  LsStream s;
  own.WriteArray(KCORE::Array<int>{1, 2}, s);
  EXPECT_EQ(LsBitText(s), LsField(1, 5) + "00" + LsField(2, 5) + LsField(1, 4) + LsField(2, 4));
  LsStream t;
  clone->WriteArray(KCORE::Array<int>{1, 2}, t);
  clone->WriteArray(KCORE::Array<int>{1, 2}, t);
  EXPECT_EQ(LsBitText(t), LsField(1, 5) + "00" + LsField(2, 5) + DiffU32(1) + DiffU32(2) + LsField(1, 5) + "10" + LsField(2, 5) + LsField(0, 6));
  KCORE::Array<int> got;
  rebuilt->ReadArray(got, t);
  rebuilt->ReadArray(got, t);
  EXPECT_EQ(got, (KCORE::Array<int>{1, 2}));
  EXPECT_FALSE(t.IsBad());
  // Bound to int, the instance writes and reads nothing for floats.
  LsStream u;
  clone->WriteArray(KCORE::Array<float>{1.0f}, u);
  EXPECT_EQ(u.GetWritePosition(), 0u);
  KCORE::Array<float> floats{2.0f};
  rebuilt->ReadArray(floats, u);
  EXPECT_FALSE(u.IsBad());
  EXPECT_EQ(floats, (KCORE::Array<float>{2.0f}));
}

// Curves are the same element when modes, key counts and continuity words
// agree and every key float differs by less than 1e-4: such a curve goes as
// a copy of the one the receiver holds, which it keeps. A larger difference,
// another continuity word or another key count goes as a literal curve.
TEST(LockStepArrayDiff, CurvesWithinTheToleranceAreCopies) {
  using Curve = KCORE::HermiteCurve;
  auto curve = [](float time, float value, uint32_t continuity) {
    Curve c;
    c.preMode = 1;
    c.postMode = 2;
    KCORE::HermiteKey k;
    k.continuity = continuity;
    k.time = time;
    k.value = value;
    k.inTangent = 0.25f;
    k.outTangent = -0.5f;
    c.keys.PushBack(k);
    return c;
  };
  // Modes, key count, then per key its four floats and its continuity word.
  auto curveBits = [](const Curve& c) {
    std::string bits = LsField(c.preMode, 32) + LsField(c.postMode, 32) + LsField(c.keys.Size(), 32);
    for (const KCORE::HermiteKey& k : c.keys)
      bits += LsFloat(k.time) + LsFloat(k.value) + LsFloat(k.inTangent) + LsFloat(k.outTangent) + LsField(k.continuity, 32);
    return bits;
  };
  const Curve held = curve(1.0f, 2.0f, 0);
  struct Case {
    const char* name;
    Curve next;
    bool copy;
  };
  const Case cases[] = {
      {"time 5e-5 later", curve(1.00005f, 2.0f, 0), true},
      {"value 9e-5 lower", curve(1.0f, 1.99991f, 0), true},
      {"time 2e-4 later", curve(1.0002f, 2.0f, 0), false},
      {"value NaN", curve(1.0f, std::numeric_limits<float>::quiet_NaN(), 0), false},
      {"continuity step", curve(1.0f, 2.0f, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KCORE::Array<Curve> got;
    const std::string bits = DiffSecond(KCORE::Array<Curve>{held}, KCORE::Array<Curve>{c.next}, &got);
    ASSERT_EQ(got.Size(), 1u);
    if (c.copy) {
      EXPECT_EQ(bits, DiffCount(1) + DiffCopy(1, 0));
      EXPECT_EQ(bits.size(), 27u);
      EXPECT_EQ(got[0], held);
    } else {
      EXPECT_EQ(bits, DiffCount(1) + DiffLiteral(1) + curveBits(c.next));
      EXPECT_EQ(got[0].keys[0].continuity, c.next.keys[0].continuity);
      EXPECT_EQ(LsFloatWord(got[0].keys[0].value), LsFloatWord(c.next.keys[0].value));
    }
  }
  // Another key count.
  Curve twoKeys = held;
  twoKeys.keys.PushBack(held.keys[0]);
  KCORE::Array<Curve> got;
  EXPECT_EQ(DiffSecond(KCORE::Array<Curve>{held}, KCORE::Array<Curve>{twoKeys}, &got),
            DiffCount(1) + DiffLiteral(1) + curveBits(twoKeys));
  EXPECT_EQ(got[0], twoKeys);
}

// ---------------------------------------------------------------------------
// Random edits of every element type: the receiver reproduces each array.

template <class T>
T DiffSample(int i) {
  if constexpr (std::is_same_v<T, KCORE::PropertyPath>) {
    return KCORE::PropertyPath(("LsDiff.P" + std::to_string(i)).c_str());
  } else if constexpr (std::is_same_v<T, KCORE::CubicCurve>) {
    return KCORE::CubicCurve(float(i), 1, 2, 3, 4, 5, uint32_t(i % 2));
  } else if constexpr (std::is_same_v<T, KCORE::HermiteCurve>) {
    KCORE::HermiteCurve curve;
    for (int k = 0; k <= i % 3; ++k) curve.AddKey(float(k), float(i));
    return curve;
  } else if constexpr (std::is_same_v<T, KCORE::Quaternion> || std::is_same_v<T, KCORE::Vector4>) {
    return T(float(i), 2, 3, 4);
  } else if constexpr (std::is_same_v<T, KCORE::Vector3>) {
    return T(float(i), 2, 3);
  } else if constexpr (std::is_same_v<T, KCORE::Vector2>) {
    return T(float(i), 2);
  } else if constexpr (std::is_same_v<T, KCORE::Color>) {
    return KCORE::Color(0x01020300u + uint32_t(i));
  } else if constexpr (std::is_same_v<T, KCORE::WString>) {
    KCORE::WString w = u"w";
    w.PushBack(char16_t(u'0' + i));
    return w;
  } else if constexpr (std::is_same_v<T, KCORE::String>) {
    return KCORE::String(("s" + std::to_string(i)).c_str());
  } else if constexpr (std::is_same_v<T, bool>) {
    return i % 2 == 1;
  } else {
    return T(i * 3 + 1);
  }
}

constexpr int kDiffSeeds = 25;
constexpr int kDiffRounds = 8;

template <class T>
void DiffCheckRandomEdits(const char* name) {
  SCOPED_TRACE(name);
  for (int seed = 0; seed < kDiffSeeds; ++seed) {
    std::mt19937 rng(uint32_t(seed * 7919 + 1));
    // A small pool of values, so that copies, repeats and runs occur.
    const int pool = 2 + seed % 5;
    const uint32_t maxCount = (seed % 3 == 0) ? 255 : (seed % 3 == 1 ? 31 : 8);
    LsDiff writer(maxCount), reader(maxCount);
    KCORE::Array<T> value;
    for (int round = 0; round < kDiffRounds; ++round) {
      const int edits = 1 + int(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        const int kind = int(rng() % 5);
        const std::size_t at = value.IsEmpty() ? 0 : rng() % value.Size();
        if (kind <= 1 && value.Size() < maxCount) {
          value.Insert(at, DiffSample<T>(int(rng() % pool)));
        } else if (kind == 2 && !value.IsEmpty()) {
          value.EraseAt(at);
        } else if (kind == 3 && !value.IsEmpty()) {
          value[at] = DiffSample<T>(int(rng() % pool));
        } else if (kind == 4 && rng() % 8 == 0) {
          value.Clear();
        }
      }
      if (seed % 4 == 0 && round == 2) {
        // A block of one value, long as the maximum allows.
        value.Clear();
        for (uint32_t k = 0; k < maxCount; ++k) value.PushBack(DiffSample<T>(1));
      }
      LsStream s;
      writer.WriteArray(value, s);
      ASSERT_FALSE(s.IsBad()) << seed << "/" << round;
      KCORE::Array<T> got;
      reader.ReadArray(got, s);
      ASSERT_FALSE(s.IsBad()) << seed << "/" << round;
      ASSERT_EQ(got, value) << seed << "/" << round;
      ASSERT_EQ(s.GetReadableBits(), 0u) << seed << "/" << round;
    }
  }
}

TEST(LockStepArrayDiff, RandomEditsOfEveryElementType) {
#define KCORE_CHECK(T) DiffCheckRandomEdits<T>(#T);
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_CHECK)
#undef KCORE_CHECK
}

}  // namespace
