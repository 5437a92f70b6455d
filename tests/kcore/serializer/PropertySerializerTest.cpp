/*
 * Checks the serialisers that turn property values into bits. A writing serialiser describes
 * itself by name and parameters, and Twin builds the reading one from that description through a
 * factory. RoundTrip and RoundTripArray then send values through the pair and can hand out the
 * bits for comparison. Kinds that send differences remember the last value, so writer and reader
 * must handle the same values in the same order. The remaining tests feed damaged descriptions and
 * counts to the reading side and expect a read error.
 */
#include "kcore/serializer/PropertySerializers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kcore/serializer/ArrayDiff.h"
#include "kcore/serializer/SerializerTestUtil.h"

namespace {

using namespace KCORE;
using namespace serializer_test;
namespace PS = KCORE::PropertySerializers;

using OutSerializer = PropertySerializer<Out>;
using InSerializer = PropertySerializer<In>;

// Registers the same kinds for both directions, so a name written by one side can be looked up on
// the other.
struct SerializerFactories {
  OutSerializer::Factory out;
  InSerializer::Factory in;
  SerializerFactories() {
    PS::RegisterSerializerKinds<Out>(out);
    PS::RegisterSerializerKinds<In>(in);
  }
};

// Writes a description on the out-stream and builds the reading twin of the
// serialiser from it.
std::unique_ptr<InSerializer> Twin(const OutSerializer& writer, InSerializer::Factory& factory) {
  Out out(0);
  In in;
  writer.WriteNamed(out);
  Deliver(out, in);
  std::unique_ptr<InSerializer> reader(InSerializer::ReadNamed(in, factory));
  EXPECT_FALSE(in.HasReadError());
  // No bits may be left over: a parameter that is written but not read would shift whatever
  // follows the description in a stream.
  EXPECT_EQ(in.GetReadableBits(), 0u);
  return reader;
}

template <class T>
T RoundTrip(OutSerializer& writer, InSerializer& reader, const T& value, std::string* bits = nullptr) {
  // The streams are new on each call, but writer and reader belong to the caller and keep their
  // state. That is what lets the delta tests send a sequence through repeated calls.
  Out out(0);
  In in;
  writer.WriteValue(value, out);
  // Taken before Deliver hands the message over, so it shows exactly what this one value produced.
  if (bits) *bits = BitText(out);
  Deliver(out, in);
  T result{};
  reader.ReadValue(result, in);
  EXPECT_FALSE(in.HasReadError());
  EXPECT_EQ(in.GetReadableBits(), 0u);
  return result;
}

template <class T>
Array<T> RoundTripArray(OutSerializer& writer, InSerializer& reader, const Array<T>& value,
                        std::string* bits = nullptr) {
  // Same path as RoundTrip, through WriteArray and ReadArray; the result starts empty, so the
  // reader has to size it from the stream.
  Out out(0);
  In in;
  writer.WriteArray(value, out);
  if (bits) *bits = BitText(out);
  Deliver(out, in);
  Array<T> result;
  reader.ReadArray(result, in);
  EXPECT_FALSE(in.HasReadError());
  EXPECT_EQ(in.GetReadableBits(), 0u);
  return result;
}

std::string Byte(uint32_t v) { return WordBits(v, 8); }
std::string Word(uint32_t v, int bits = 32) { return WordBits(v, bits); }
// Gives the bit pattern of a float rather than its converted value, so F(1.0f) is 0x3F800000. The
// memcpy avoids reading the float through a pointer of another type.
uint32_t F(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(PropertySerializer, FactoryKnowsTheTwelveKindsByExactName) {
  SerializerFactories f;
  const char* names[] = {"Default", "IntRange", "FloatRange", "DeltaCompressedFloatRange",
                         "DeltaCompressedIntRange", "Vector2", "Vector3", "Vector4", "Quaternion",
                         "Array", "ArrayDiff", "FunctionSerializer"};
  EXPECT_EQ(f.in.Size(), 12u);
  EXPECT_EQ(f.in.BucketCount(), 61u);
  for (const char* name : names) {
    std::unique_ptr<InSerializer> s(f.in.Create(name));
    ASSERT_TRUE(s) << name;
    EXPECT_STREQ(s->GetName(), name);
  }
  // Names are matched with their case, so the lower-case form gives null.
  EXPECT_EQ(f.in.Create("default"), nullptr);
}

// What "Default" writes for every type, bit for bit.
TEST(PropertySerializer, DefaultLayouts) {
  PS::Default<Out> w;
  PS::Default<In> r;
  std::string bits;

  EXPECT_EQ(RoundTrip(w, r, true, &bits), true);
  EXPECT_EQ(bits, "1");
  EXPECT_EQ(RoundTrip(w, r, 0x0102030405060708ull, &bits), 0x0102030405060708ull);
  // Whole bytes go lowest first, while the bits inside each byte go highest first.
  EXPECT_EQ(bits, Byte(8) + Byte(7) + Byte(6) + Byte(5) + Byte(4) + Byte(3) + Byte(2) + Byte(1));
  EXPECT_EQ(RoundTrip(w, r, Color(0x11223344), &bits).value, 0x11223344u);
  // The top byte of a colour goes last, so 0x11223344 is sent as 22 33 44 11.
  EXPECT_EQ(bits, Byte(0x22) + Byte(0x33) + Byte(0x44) + Byte(0x11));
  EXPECT_EQ(RoundTrip(w, r, String(""), &bits), "");
  // An empty string is just its terminating 0, which takes 8 bits here and 16 for a wide string.
  EXPECT_EQ(bits, Byte(0));
  EXPECT_EQ(RoundTrip(w, r, WString(), &bits).Length(), 0u);
  EXPECT_EQ(bits, Word(0, 16));
  EXPECT_EQ(RoundTrip(w, r, char(-3), &bits), char(-3));
  EXPECT_EQ(bits, Byte(0xFD));
  EXPECT_EQ(RoundTrip(w, r, (unsigned short)0xBEEF, &bits), 0xBEEF);
  EXPECT_EQ(bits, Word(0xBEEF, 16));
  EXPECT_EQ(RoundTrip(w, r, 2.5f, &bits), 2.5f);
  EXPECT_EQ(bits, Word(F(2.5f)));

  CubicCurve cubic(1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(RoundTrip(w, r, cubic, &bits), cubic);
  // The members do not go in constructor order: the fifth argument is sent last, after the sixth
  // and seventh.
  EXPECT_EQ(bits, Word(F(1)) + Word(F(2)) + Word(F(3)) + Word(F(4)) + Word(F(6)) + Word(7) + Word(F(5)));

  HermiteCurve curve;
  curve.preMode = 1;
  curve.postMode = 3;
  curve.AddKey(0.5f, 2.0f, 0.25f, 0.75f, HermiteKey::kStep);
  EXPECT_EQ(RoundTrip(w, r, curve, &bits), curve);
  // Both modes and the key count come first, 32 bits each, followed by four floats and a 32-bit
  // word for each key.
  EXPECT_EQ(bits, Word(1) + Word(3) + Word(1) + Word(F(0.5f)) + Word(F(2.0f)) + Word(F(0.25f)) + Word(F(0.75f)) +
                      Word(1));
  // The null pointer only selects the overload by type. A bool has a fixed width of 1, while -1
  // stands for a string, whose length depends on the value.
  EXPECT_EQ(w.GetValueBits(static_cast<const bool*>(nullptr)), 1);
  EXPECT_EQ(w.GetValueBits(static_cast<const String*>(nullptr)), -1);
}

// Every value type survives "Default", alone and as an array.
TEST(PropertySerializer, DefaultRoundTripsEveryType) {
  PS::Default<Out> w;
  PS::Default<In> r;
  HermiteCurve curve;
  curve.AddKey(1, 2);
  const WString wide = u"wide \u00e9\u4e2d";
  EXPECT_EQ(RoundTrip(w, r, PropertyPath("Game.Cars.Car0")), PropertyPath("Game.Cars.Car0"));
  EXPECT_EQ(RoundTrip(w, r, curve), curve);
  EXPECT_EQ(RoundTrip(w, r, Quaternion(1, 2, 3, 4)).w, 4.0f);
  EXPECT_EQ(RoundTrip(w, r, Vector4(1, 2, 3, 4)).z, 3.0f);
  EXPECT_EQ(RoundTrip(w, r, Vector3(1, 2, 3)).y, 2.0f);
  EXPECT_EQ(RoundTrip(w, r, Vector2(1, 2)).x, 1.0f);
  EXPECT_EQ(RoundTrip(w, r, wide), wide);
  EXPECT_EQ(RoundTrip(w, r, String("text")), "text");
  EXPECT_EQ(RoundTrip(w, r, -1.25), -1.25);
  EXPECT_EQ(RoundTrip(w, r, 7u), 7u);
  EXPECT_EQ(RoundTrip(w, r, (unsigned char)200), 200);
  EXPECT_EQ(RoundTrip(w, r, -123456), -123456);

  EXPECT_EQ(RoundTripArray(w, r, Array<int>{1, -2, 3}), (Array<int>{1, -2, 3}));
  EXPECT_EQ(RoundTripArray(w, r, Array<String>{String("a"), String(""), String("bc")}),
            (Array<String>{String("a"), String(""), String("bc")}));
  EXPECT_EQ(RoundTripArray(w, r, Array<HermiteCurve>{curve, HermiteCurve()}),
            (Array<HermiteCurve>{curve, HermiteCurve()}));
  EXPECT_EQ(RoundTripArray(w, r, Array<PropertyPath>{PropertyPath("A.B"), PropertyPath()}),
            (Array<PropertyPath>{PropertyPath("A.B"), PropertyPath()}));
  EXPECT_EQ(RoundTripArray(w, r, Array<bool>{true, false, true}), (Array<bool>{true, false, true}));
  std::string bits;
  EXPECT_TRUE(RoundTripArray(w, r, Array<float>(), &bits).IsEmpty());
  // An empty array is its 8-bit count and nothing else; that width limits an array sent this way
  // to 255 elements.
  EXPECT_EQ(bits, Byte(0));
}

// A count that does not fit its field sends as many elements as it holds
// instead of the count modulo 256.
TEST(PropertySerializer, LongArraysAreCutNotWrapped) {
  PS::Default<Out> w;
  PS::Default<In> r;
  Array<unsigned char> many;
  // 300 modulo 256 is 44, so a wrapped count would give 44 elements; cutting keeps the first 255,
  // the last of them with value 254.
  for (int i = 0; i < 300; ++i) many.PushBack((unsigned char)i);
  const Array<unsigned char> got = RoundTripArray(w, r, many);
  ASSERT_EQ(got.Size(), 255u);
  EXPECT_EQ(got[254], 254);
}

TEST(PropertySerializer, ArrayReadsCurvesAndFreesSurplus) {
  // The count goes in 4 bits, so two curves begin with 0010.
  PS::Array<Out> w(4, new PS::Default<Out>());
  SerializerFactories f;
  auto r = Twin(w, f.in);
  ASSERT_TRUE(r);
  HermiteCurve curve;
  curve.AddKey(1, 1);
  std::string bits;
  EXPECT_EQ(RoundTripArray(w, *r, Array<HermiteCurve>{curve, curve}, &bits), (Array<HermiteCurve>{curve, curve}));
  EXPECT_EQ(bits.substr(0, 4), "0010");

  // Reading 0 curves into an array that holds some empties it.
  Out out(0);
  In in;
  w.WriteArray(Array<HermiteCurve>(), out);
  Deliver(out, in);
  // The three curves must go away even though the message contains no element to overwrite them
  // with.
  Array<HermiteCurve> target{curve, curve, curve};
  r->ReadArray(target, in);
  EXPECT_TRUE(target.IsEmpty());
}

TEST(PropertySerializer, IntRangeOffsetsFromTheMinimum) {
  PS::IntRange<Out> w(-10, 10, 5);
  SerializerFactories f;
  auto r = Twin(w, f.in);
  std::string bits;
  EXPECT_EQ(RoundTrip(w, *r, -7, &bits), -7);
  // -7 lies 3 above the minimum of -10, hence 00011. The maximum gives 20, which still fits in 5
  // bits.
  EXPECT_EQ(bits, "00011");
  EXPECT_EQ(RoundTrip(w, *r, 10, &bits), 10);
  // A uint64 goes by its low 32 bits and comes back with the high bits zero.
  PS::IntRange<Out> w64(0, 0, 32);
  auto r64 = Twin(w64, f.in);
  EXPECT_EQ(RoundTrip(w64, *r64, 0x1FFFFFFFFull), 0xFFFFFFFFull);
}

// 0.5 in [0, 1] with 8 bits: 127.5 truncated; above the maximum clamps to the
// top step, below the minimum to step 0.
TEST(PropertySerializer, FloatRangeQuantises) {
  PS::FloatRange<Out> w(0.0f, 1.0f, 8);
  SerializerFactories f;
  auto r = Twin(w, f.in);
  std::string bits;
  // 8 bits give 255 steps over the range, so 0.5 falls on step 127 and reads back as about 0.498.
  EXPECT_FLOAT_EQ(RoundTrip(w, *r, 0.5f, &bits), 127.0f / 255.0f);
  EXPECT_EQ(bits, "01111111");
  EXPECT_EQ(RoundTrip(w, *r, 1.0f, &bits), 1.0f);
  EXPECT_EQ(bits, "11111111");
  RoundTrip(w, *r, 1.7f, &bits);
  EXPECT_EQ(bits, "11111111");
  RoundTrip(w, *r, -0.5f, &bits);
  EXPECT_EQ(bits, "00000000");
  // A double goes through the same steps: 0.25 times 255 is 63.75, truncated to 63.
  EXPECT_NEAR(RoundTrip(w, *r, 0.25), 63.0 / 255.0, 1e-6);
  EXPECT_EQ(w.GetValueBits(static_cast<const float*>(nullptr)), 8);
}

TEST(PropertySerializer, DeltaFloatWidths) {
  // 256 steps have 257 end points, 0 to 256, so 8 bits would be one value short and the width is
  // 9.
  EXPECT_EQ(PS::DeltaCompressedFloatRange<Out>(0.0f, 10.0f, 256).GetWidth(), 9u);
  EXPECT_EQ(PS::DeltaCompressedFloatRange<Out>().GetWidth(), 0u);
  EXPECT_EQ(PS::DeltaCompressedIntRange<Out>().GetWidth(), 32u);
}

// Worked example: [-10, 10] gives w = 5; 3 goes raw as 13, 4 as the
// difference +1 (z = 2: width 2 in 6 bits, then 10), 2 as -2 (z = 3: prefix 0
// and 11 in the width 2).
TEST(PropertySerializer, DeltaIntRangeSendsDifferences) {
  PS::DeltaCompressedIntRange<Out> w(-10, 10);
  SerializerFactories f;
  auto r = Twin(w, f.in);
  std::string bits;
  EXPECT_EQ(RoundTrip(w, *r, 3, &bits), 3);
  EXPECT_EQ(bits, "01101");
  EXPECT_EQ(RoundTrip(w, *r, 4, &bits), 4);
  EXPECT_EQ(bits, "000010" "10");
  EXPECT_EQ(RoundTrip(w, *r, 2, &bits), 2);
  EXPECT_EQ(bits, "0" "11");
  // The width has narrowed to 1: the same value again is the prefix 0 and a 0.
  EXPECT_EQ(RoundTrip(w, *r, 2, &bits), 2);
  EXPECT_EQ(bits, "00");
  // A clone starts raw again.
  std::unique_ptr<OutSerializer> clone(w.Clone());
  // The reader has to be cloned along with the writer; the old one would add the raw value to its
  // remembered state. 9 lies 19 above the minimum, which is 10011 in 5 bits.
  std::unique_ptr<InSerializer> readerClone(r->Clone());
  EXPECT_EQ(RoundTrip(*clone, *readerClone, 9, &bits), 9);
  EXPECT_EQ(bits, "10011");
}

// Values outside [minimum, maximum] are not clamped: their differences
// outgrow the capped width and still carry the full 32-bit offset.
TEST(PropertySerializer, DeltaIntRangeCarriesValuesOutsideItsRange) {
  PS::DeltaCompressedIntRange<Out> w(-10, 10);
  PS::DeltaCompressedIntRange<In> r(-10, 10);
  // Each value is a difference from the one before, so the order matters: the step from INT32_MAX
  // to INT32_MIN covers the full width, and the repeated 3 a difference of 0.
  for (int v : {0, 1000000, -5, INT32_MAX, INT32_MIN, 3, 3, -2000000000}) EXPECT_EQ(RoundTrip(w, r, v), v) << v;
}

TEST(PropertySerializer, DeltaIntRangeUint64) {
  PS::DeltaCompressedIntRange<Out> w(0, 100);
  PS::DeltaCompressedIntRange<In> r(0, 100);
  EXPECT_EQ(RoundTrip(w, r, 0x100000005ull), 5ull);
  // The low 32 bits come back as a signed value and are widened with their sign, so bit 31 fills
  // the upper half. IntRange differs here: it returns the upper half as zero.
  EXPECT_EQ(RoundTrip(w, r, 0x80000000ull), 0xFFFFFFFF80000000ull);
}

TEST(PropertySerializer, DeltaFloatRangeFollowsASequence) {
  PS::DeltaCompressedFloatRange<Out> w(0.0f, 10.0f, 1000);
  SerializerFactories f;
  auto r = Twin(w, f.in);
  const float values[] = {1.0f, 1.01f, 1.02f, 9.5f, 0.0f, 10.0f, 10.0f};
  // One step is 10 / 1000 = 0.01, and the error stays within it for the whole sequence, so
  // rounding does not add up from one difference to the next.
  for (float v : values) EXPECT_NEAR(RoundTrip(w, *r, v), v, 10.0f / 1000.0f) << v;
  EXPECT_NEAR(RoundTrip(w, *r, 5.0), 5.0, 0.01);
}

// A description is the name, a 0 byte and the parameters; nested
// descriptions carry their own parameters.
TEST(PropertySerializer, DescriptionsRoundTripBitForBit) {
  SerializerFactories f;
  OutSerializer* v3parts[3] = {new PS::FloatRange<Out>(0, 1, 8), new PS::Default<Out>(),
                               new PS::DeltaCompressedFloatRange<Out>(-1, 1, 100)};
  PS::Vector3<Out> v3(v3parts);
  Out out(0);
  v3.WriteNamed(out);
  const std::string text = BitText(out);
  std::string expected;
  // Each serialiser writes its name and a 0 byte. Vector3 has no parameters ahead of its parts, so
  // the description of the first part follows at once with minimum, maximum and width.
  for (char c : std::string("Vector3")) expected += Byte(uint8_t(c));
  expected += Byte(0);
  for (char c : std::string("FloatRange")) expected += Byte(uint8_t(c));
  expected += Byte(0) + Word(F(0)) + Word(F(1)) + Word(8);
  // Only the beginning is compared; the descriptions of the other two parts follow behind it.
  EXPECT_EQ(text.substr(0, expected.size()), expected);

  OutSerializer* quatParts[4] = {new PS::Default<Out>(), new PS::Default<Out>(), new PS::Default<Out>(),
                                 new PS::Default<Out>()};
  std::unique_ptr<OutSerializer> kinds[] = {
      std::make_unique<PS::Default<Out>>(),
      std::make_unique<PS::IntRange<Out>>(-5, 5, 4),
      std::make_unique<PS::FloatRange<Out>>(-1, 1, 12),
      std::make_unique<PS::DeltaCompressedFloatRange<Out>>(0, 10, 256),
      std::make_unique<PS::DeltaCompressedIntRange<Out>>(-10, 10),
      std::unique_ptr<OutSerializer>(v3.Clone()),
      std::make_unique<PS::Quaternion<Out>>(quatParts),
      std::make_unique<PS::Array<Out>>(7, new PS::IntRange<Out>(0, 3, 2)),
      std::make_unique<PS::ArrayDiff<Out>>(16),
      std::unique_ptr<OutSerializer>(PS::FunctionSerializer<Out>::MakeDefault()),
  };
  for (auto& kind : kinds) {
    // Read back from the stream it was written on, with a fresh factory.
    OutSerializer::Factory fresh;
    PS::RegisterSerializerKinds<Out>(fresh);
    // a carries the description to be read back, and b receives the one that the rebuilt
    // serialiser writes. Equal text means that no parameter was lost or changed on the way.
    Out a(0), b(0);
    kind->WriteNamed(a);
    std::unique_ptr<OutSerializer> twin(OutSerializer::ReadNamed(a, fresh));
    ASSERT_TRUE(twin) << kind->GetName();
    EXPECT_EQ(a.GetReadableBits(), 0u);
    twin->WriteNamed(b);
    EXPECT_EQ(BitText(a), BitText(b)) << kind->GetName();
    EXPECT_TRUE(Twin(*kind, f.in)) << kind->GetName();
  }
}

// Descriptions from a peer: unknown names, more than five arguments, widths
// the kinds cannot use and cut-off parameters give no serialiser.
TEST(PropertySerializer, MalformedDescriptionsAreRefused) {
  SerializerFactories f;
  struct Case {
    const char* name;
    std::string bits;
  };
  // Spells a name the way a description does, one byte for each character and then a 0 byte.
  auto text = [](const char* s) {
    std::string b;
    for (const char* p = s; *p; ++p) b += Byte(uint8_t(*p));
    return b + Byte(0);
  };
  std::string deep;
  // Twenty arrays inside one another, each with a valid count width of 4, so it is the nesting and
  // not a bad parameter that has to be refused.
  for (int i = 0; i < 20; ++i) deep += text("Array") + Word(4, 6);
  deep += text("Default");
  // Several cases sit right at a limit: 33 bits for a 32-bit integer and 257 for a maximum of 256.
  // The cut ones stop early: IntRange needs three words and gets one, and the last name has no 0
  // byte.
  const Case cases[] = {
      {"unknown name", text("NoSuchKind")},
      {"lower-case name", text("default")},
      {"six arguments", text("FunctionSerializer") + Byte(6)},
      {"float width 0", text("FloatRange") + Word(0) + Word(F(1)) + Word(0)},
      {"float width 40", text("FloatRange") + Word(0) + Word(F(1)) + Word(40)},
      {"int range width 33", text("IntRange") + Word(0) + Word(1) + Word(33)},
      {"array count width 0", text("Array") + Word(0, 6) + text("Default")},
      {"array diff over 256", text("ArrayDiff") + Word(257)},
      {"delta float without steps", text("DeltaCompressedFloatRange") + Word(0) + Word(F(1)) + Word(0)},
      {"cut parameters", text("IntRange") + Word(0)},
      {"unterminated name", Byte('D') + Byte('e')},
      {"nested unknown", text("Vector2") + text("Default") + text("Nope")},
      {"nested too deeply", deep},
  };
  for (const Case& c : cases) {
    Out out(0);
    In in;
    PutBits(out, c.bits);
    Deliver(out, in);
    std::unique_ptr<InSerializer> s(InSerializer::ReadNamed(in, f.in));
    EXPECT_EQ(s, nullptr) << c.name;
    // The missing serialiser alone is not enough: the stream must also be marked as failed, so
    // that the caller does not go on reading from it.
    EXPECT_TRUE(in.HasReadError()) << c.name;
  }
}

// Counts a message cannot hold are refused before anything is sized.
TEST(PropertySerializer, CountsBeyondTheMessageAreRefused) {
  {
    Out out(0);
    In in;
    // The two leading words are the curve modes, and the third is the key count, with no key
    // behind it.
    PutBits(out, Word(0) + Word(0) + Word(0xFFFFFFFF));  // curve with 2^32 - 1 keys
    Deliver(out, in);
    PS::Default<In> r;
    HermiteCurve curve;
    r.ReadValue(curve, in);
    EXPECT_TRUE(in.HasReadError());
  }
  {
    Out out(0);
    In in;
    PutBits(out, Word(0xFFFFFFFF));  // 32-bit count of 2^32 - 1 ints
    Deliver(out, in);
    PS::Array<In> r;
    SerializerFactories f;
    // Sets up the reader by hand through a stream of its own, with a count width of 32 and Default
    // elements, so that the in-stream keeps nothing but the oversized count.
    Out params(0);
    PutBits(params, Word(32, 6));
    for (char c : std::string("Default")) PutBits(params, Byte(uint8_t(c)));
    PutBits(params, Byte(0));
    In pin;
    Deliver(params, pin);
    r.ReadParameters(pin, f.in);
    // Makes sure that the error expected below comes from the count and not from the parameters.
    ASSERT_FALSE(pin.HasReadError());
    Array<int> values;
    r.ReadArray(values, in);
    EXPECT_TRUE(in.HasReadError());
    EXPECT_TRUE(values.IsEmpty());
  }
}

TEST(PropertySerializer, FunctionArgumentsByType) {
  std::unique_ptr<PS::FunctionSerializer<Out>> w(PS::FunctionSerializer<Out>::MakeDefault());
  SerializerFactories f;
  auto r = Twin(*w, f.in);
  PropertyFunctionValue call;
  call.argumentTypes[0] = PROPERTY_INT;
  call.argumentTypes[1] = PROPERTY_FLOAT;
  call.argumentTypes[2] = PROPERTY_BOOL;
  call.arguments[0] = uint32_t(-5);
  call.arguments[1] = F(1.5f);
  call.arguments[2] = 1;
  std::string bits;
  Out out(0);
  In in;
  // Written out by hand instead of with RoundTrip, which would read into a default value without
  // argument types.
  w->WriteValue(call, out);
  bits = BitText(out);
  EXPECT_EQ(bits, Word(uint32_t(-5)) + Word(F(1.5f)) + "1");
  Deliver(out, in);
  PropertyFunctionValue got;
  // The types are not part of the message, as the bits above show, so the reader has to know them
  // beforehand to choose the width of each argument.
  std::memcpy(got.argumentTypes, call.argumentTypes, sizeof(got.argumentTypes));
  r->ReadValue(got, in);
  EXPECT_EQ(got.arguments[0], call.arguments[0]);
  EXPECT_EQ(got.arguments[1], call.arguments[1]);
  EXPECT_EQ(got.arguments[2], 1u);

  PropertyFunctionValue none;
  EXPECT_EQ(RoundTrip(*w, *r, none, &bits).GetArgumentCount(), 0);
  // A call without arguments still takes one bit.
  EXPECT_EQ(bits, "1");
}

}  // namespace

namespace {

using namespace KCORE;
using namespace serializer_test;
namespace PS = KCORE::PropertySerializers;

// A distinct value of each type for an index.
template <class T>
T Sample(int i) {
  // Picks a construction by type at compile time, so branches that would not compile for T are
  // dropped. The text types have a fixed pattern with the index in it.
  if constexpr (std::is_same_v<T, PropertyPath>) {
    return PropertyPath(("Sample.P" + std::to_string(i)).c_str());
  } else if constexpr (std::is_same_v<T, CubicCurve>) {
    return CubicCurve(float(i), 1, 2, 3, 4, 5, uint32_t(i % 2));
  } else if constexpr (std::is_same_v<T, HermiteCurve>) {
    HermiteCurve curve;
    // One to three keys depending on the index, so that neighbouring samples also differ in
    // length.
    for (int k = 0; k <= i % 3; ++k) curve.AddKey(float(k), float(i));
    return curve;
  } else if constexpr (std::is_same_v<T, KCORE::Quaternion> || std::is_same_v<T, KCORE::Vector4>) {
    return T(float(i), 2, 3, 4);
  } else if constexpr (std::is_same_v<T, KCORE::Vector3>) {
    return T(float(i), 2, 3);
  } else if constexpr (std::is_same_v<T, KCORE::Vector2>) {
    return T(float(i), 2);
  } else if constexpr (std::is_same_v<T, Color>) {
    return Color(0x01020300u + uint32_t(i));
  } else if constexpr (std::is_same_v<T, WString>) {
    WString w = u"w\u4e2d";
    w.PushBack(char16_t(u'0' + i));
    return w;
  } else if constexpr (std::is_same_v<T, String>) {
    return String(("s" + std::to_string(i)).c_str());
  } else if constexpr (std::is_same_v<T, bool>) {
    // A bool has just two values, so samples whose indices are both odd or both even are equal.
    return i % 2 == 1;
  } else {
    // Small enough for the narrow integer types too: the highest index in use is 5, which gives
    // 16.
    return T(i * 3 + 1);
  }
}

// Every array element type through "ArrayDiff" (insertions, deletions and
// changes in the middle) and every type through "Default", alone and as an
// array, on a pair of instances built from one description.
template <class T>
void CheckType(const char* name) {
  // Adds the type name to each failure, as the checks below are the same lines for all types.
  SCOPED_TRACE(name);
  PropertySerializer<In>::Factory factory;
  PS::RegisterSerializerKinds<In>(factory);
  PS::ArrayDiff<Out> diffWriter(16);
  std::unique_ptr<PropertySerializer<In>> diffReader(Twin(diffWriter, factory));
  // The steps run in order through one pair: an insertion, then a change together with a deletion,
  // a run of equal elements, the empty array, and a fresh start from empty.
  const Array<T> steps[] = {
      {Sample<T>(0), Sample<T>(1), Sample<T>(2)},
      {Sample<T>(0), Sample<T>(3), Sample<T>(1), Sample<T>(2)},
      {Sample<T>(0), Sample<T>(4), Sample<T>(2)},
      {Sample<T>(2), Sample<T>(2), Sample<T>(2), Sample<T>(0)},
      {},
      {Sample<T>(1)},
  };
  for (const Array<T>& step : steps) EXPECT_EQ(RoundTripArray(diffWriter, *diffReader, step), step);

  PS::Default<Out> writer;
  PS::Default<In> reader;
  EXPECT_EQ(RoundTrip(writer, reader, Sample<T>(5)), Sample<T>(5));
  EXPECT_EQ(RoundTripArray(writer, reader, steps[1]), steps[1]);
  // "Array" with "Default" elements and a 3-bit count.
  PS::Array<Out> arrayWriter(3, new PS::Default<Out>());
  auto arrayReader = Twin(arrayWriter, factory);
  EXPECT_EQ(RoundTripArray(arrayWriter, *arrayReader, steps[3]), steps[3]);
}

TEST(PropertySerializer, EveryTypeThroughEveryArrayKind) {
// The semicolon belongs to the macro because the type list applies it to one type after another;
// #T passes the type name as text for the trace.
#define KCORE_CHECK(T) CheckType<T>(#T);
  KCORE_SERIALIZER_ARRAY_TYPES(KCORE_CHECK)
#undef KCORE_CHECK
}

// The vector kinds send each component through its own serialiser.
TEST(PropertySerializer, VectorKindsRoundTrip) {
  PropertySerializer<In>::Factory factory;
  PS::RegisterSerializerKinds<In>(factory);
  // Component 1 gets a coarse range and the others the exact kind, so a component sent through the
  // wrong serialiser changes the size or the value. Each call makes a new object, since no part is
  // shared between the vectors.
  auto exactOrRange = [](int i) -> PropertySerializer<Out>* {
    if (i == 1) return new PS::FloatRange<Out>(0.0f, 8.0f, 3);
    return new PS::Default<Out>();
  };
  PropertySerializer<Out>* two[2] = {exactOrRange(0), exactOrRange(1)};
  PropertySerializer<Out>* three[3] = {exactOrRange(0), exactOrRange(1), exactOrRange(2)};
  PropertySerializer<Out>* four[4] = {exactOrRange(0), exactOrRange(1), exactOrRange(2), exactOrRange(3)};
  PropertySerializer<Out>* quat[4] = {exactOrRange(0), exactOrRange(1), exactOrRange(2), exactOrRange(3)};
  PS::Vector2<Out> v2(two);
  PS::Vector3<Out> v3(three);
  PS::Vector4<Out> v4(four);
  PS::Quaternion<Out> q(quat);
  auto r2 = Twin(v2, factory);
  auto r3 = Twin(v3, factory);
  auto r4 = Twin(v4, factory);
  auto rq = Twin(q, factory);
  std::string bits;
  // The y component goes in 3 bits (8 / 7 per step): 4.0 becomes step 3.
  const KCORE::Vector2 got2 = RoundTrip(v2, *r2, KCORE::Vector2(1.5f, 4.0f), &bits);
  // 32 bits for x and 3 for y.
  EXPECT_EQ(bits.size(), 35u);
  EXPECT_EQ(got2.x, 1.5f);
  EXPECT_FLOAT_EQ(got2.y, 3.0f * 8.0f / 7.0f);
  // The y values 8 and 0 are the ends of the range and fall exactly on steps 7 and 0, so whole
  // vectors can be compared for equality.
  EXPECT_EQ(RoundTrip(v3, *r3, KCORE::Vector3(1, 8, 3)), KCORE::Vector3(1, 8, 3));
  EXPECT_EQ(RoundTrip(v4, *r4, KCORE::Vector4(1, 0, 3, 4)), KCORE::Vector4(1, 0, 3, 4));
  const KCORE::Quaternion gotq = RoundTrip(q, *rq, KCORE::Quaternion(0.5f, 8, -1, 1));
  EXPECT_EQ(gotq.x, 0.5f);
  EXPECT_EQ(gotq.y, 8.0f);
  EXPECT_EQ(gotq.w, 1.0f);
}

}  // namespace
