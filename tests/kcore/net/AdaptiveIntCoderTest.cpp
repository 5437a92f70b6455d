/*
 * Checks an integer code that sends a first value raw and later ones as differences, in a width
 * that adapts to their size. A difference is mapped to an unsigned number and split into a unary
 * prefix and low bits. Writer and reader keep separate states that must adapt alike, since later
 * width changes are not sent as fields of their own. The tests therefore compare coder states and
 * stream positions as well as bits and values, and read values in the order they were written.
 */
#include "kcore/net/AdaptiveIntCoder.h"
#include "kcore/net/BitStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using KCORE::AdaptiveIntCoder;
using KCORE::BitStream;
using KCORE::DeltaRangeState;

// Leaves the read position at 0 rather than where it was, so a caller that goes on reading starts
// at the first bit.
std::string CoderBits(BitStream& s, uint32_t from, uint32_t to) {
  s.SetReadPosition(from);
  std::string out;
  for (uint32_t i = from; i < to; ++i) out += s.ReadBits(1) ? '1' : '0';
  s.SetReadPosition(0);
  return out;
}

void PutCoderBits(BitStream& s, const std::string& bits) {
  for (char c : bits)
    if (c == '0' || c == '1') s.WriteBits(c == '1', 1);
}

// Subtracting as unsigned keeps the full 32-bit range from overflowing: it gives 0xFFFFFFFF and so
// 32 bits, while -10 to 10 gives 20 and so 5 bits.
uint32_t RawWidthOf(int32_t minimum, int32_t maximum) {
  return KCORE::BitLength(uint32_t(maximum) - uint32_t(minimum));
}

// After the raw value, the expected width is the quarter count divided by four and rounded down:
// 18 quarters give width 4, 13 give 3.
struct Step {
  int32_t value;
  const char* bits;      // what this value adds to the stream
  uint8_t widthAfter;    // W after the value
  uint16_t quarterAfter; // A after the value
};

struct SequenceCase {
  const char* name;
  int32_t minimum;
  int32_t maximum;
  std::vector<Step> steps;
};

// Expected layouts worked out by hand from the code's definition.
TEST(AdaptiveIntCoder, DeltaSequencesProduceTheExpectedBits) {
  const SequenceCase cases[] = {
      {"small range, shrink to width 1",
       -10,
       10,
       {
           {3, "01101", 0, 0},          // raw: 13 in 5 bits
           {4, "000010" "10", 2, 8},    // first difference +1: z = 2, width 2 in 6 bits
           {2, "0" "11", 1, 6},         // -2: z = 3, prefix 0, low 2 bits; adapts down
           {2, "0" "0", 1, 6},          // same value: difference 0 at width 1
       }},
      {"growth, prefixes and adaptation",
       0,
       100,
       {
           {50, "0110010", 0, 0},
           {51, "000010" "10", 2, 8},
           {61, "111110" "0100", 4, 18},  // z = 20 outgrows width 2: 5 ones, 20 - 16 in 4 bits
           {61, "0" "0000", 3, 12},       // zero at width 4 narrows by half a bit per unused bit
           {58, "0" "101", 2, 10},        // -3: z = 5
           {63, "110" "10", 3, 13},       // +5: z = 10, prefix 2; surplus widens at once
       }},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaRangeState<int32_t> writer(c.minimum, c.maximum, RawWidthOf(c.minimum, c.maximum));
    BitStream s;
    std::string expected;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.value);
      KCORE::SetIntValue(writer, step.value);
      writer.WriteCoded(s);
      for (const char* p = step.bits; *p; ++p)
        if (*p != ' ') expected += *p;
      // The whole stream is compared after each step, so a write that disturbed earlier bits would
      // fail too.
      EXPECT_EQ(CoderBits(s, 0, s.GetWritePosition()), expected);
      EXPECT_EQ(writer.range.coder.width, step.widthAfter);
      EXPECT_EQ(writer.range.coder.quarterWidth, step.quarterAfter);
    }
    DeltaRangeState<int32_t> reader(c.minimum, c.maximum, RawWidthOf(c.minimum, c.maximum));
    s.SetReadPosition(0);
    for (const Step& step : c.steps) {
      reader.ReadCoded(s);
      EXPECT_EQ(KCORE::GetIntValue(reader), step.value);
      EXPECT_EQ(reader.range.coder.width, step.widthAfter);
    }
    // The loop above checks only the reader's width; this also covers the rest of the coder state,
    // which decides later widths.
    EXPECT_EQ(reader.range.coder, writer.range.coder);
    EXPECT_EQ(s.GetReadPosition(), s.GetWritePosition());
  }
}

TEST(AdaptiveIntCoder, FreshStateResetsTheCoderAndStartsRawAgain) {
  DeltaRangeState<int32_t> state(0, 100, 7);
  // The top bit turns the adaptive code on and the low bits hold the raw width, so width 7 gives
  // 0x80 + 7.
  EXPECT_EQ(state.widthByte, 0x87);
  EXPECT_EQ(state.range.coder.maxWidth, 9);
  EXPECT_EQ(state.range.coder.step, 2);
  BitStream s;
  KCORE::SetIntValue(state, 10);
  state.WriteCoded(s);
  KCORE::SetIntValue(state, 11);
  state.WriteCoded(s);
  EXPECT_EQ(state.range.lastDifference, 1);
  state.Build(0, 100, 7);  // what a clone or new parameters do
  const uint32_t before = s.GetWritePosition();
  KCORE::SetIntValue(state, 11);
  state.WriteCoded(s);
  // The value 11 is sent raw in 7 bits although it equals the last one: after Build there is no
  // previous value to take a difference from.
  EXPECT_EQ(CoderBits(s, before, s.GetWritePosition()), "0001011");
}

// A short prefix counts multiples of 2^width: two ones at width 3 give 2 * 8 + 5 = 21. In the long
// rows the width grows by the step and then by one for each one bit from the fifth on, and the top
// bit is implied. Seven ones from width 2 with step 2 reach width 7, so six bits follow and the
// value is 64 + 3.
TEST(AdaptiveIntCoder, ReadAdaptiveFollowsPrefixAndGrowth) {
  struct Case {
    const char* name;
    uint8_t width, step, maxWidth;
    const char* bits;
    uint64_t value;
    uint8_t widthAfter;
    uint16_t quarterAfter;
  } cases[] = {
      {"short prefix keeps the width", 3, 2, 16, "110" "101", 21, 3, 7},
      {"five ones grow by step then one", 3, 1, 16, "111110" "1010", 16 + 10, 5, 20},
      {"growth capped at the maximum", 2, 2, 7, "11111110" "000011", 64 + 3, 7, 28},
      {"zero prefix", 4, 2, 16, "0" "1111", 15, 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptiveIntCoder coder;
    coder.width = c.width;
    coder.step = c.step;
    coder.maxWidth = c.maxWidth;
    // The odd start value shows whether growth happened: a grown width sets the quarters to four
    // times itself, such as 20 for width 5.
    coder.quarterWidth = 7;  // untouched unless the width grows
    BitStream s;
    PutCoderBits(s, c.bits);
    EXPECT_EQ(coder.ReadAdaptive(s), c.value);
    EXPECT_EQ(coder.width, c.widthAfter);
    EXPECT_EQ(coder.quarterWidth, c.quarterAfter);
    EXPECT_EQ(s.GetReadPosition(), s.GetWritePosition());
  }
}

TEST(AdaptiveIntCoder, UnaryPrefixAndZigZag) {
  const struct {
    uint32_t n;
    // A count n takes n ones and a closing zero. Counts from 32 up need more than the 32 bits that
    // one WriteBits call can carry.
    uint32_t bits;
  } unary[] = {{0, 1}, {3, 4}, {32, 33}, {33, 34}, {70, 71}};
  for (const auto& u : unary) {
    BitStream s;
    AdaptiveIntCoder::WriteUnary(s, u.n);
    EXPECT_EQ(s.GetWritePosition(), u.bits);
    EXPECT_EQ(AdaptiveIntCoder::ReadUnary(s), u.n);
  }
  BitStream s;
  AdaptiveIntCoder::WriteUnary(s, 3);
  EXPECT_EQ(CoderBits(s, 0, 4), "1110");

  const struct {
    int64_t d;
    uint64_t z;
  } zz[] = {{0, 0}, {1, 2}, {-1, 1}, {-2, 3}, {4294967295LL, 8589934590ULL}, {-4294967295LL, 8589934589ULL}};
  for (const auto& c : zz) {
    EXPECT_EQ(AdaptiveIntCoder::ZigZag(c.d), c.z);
    EXPECT_EQ(AdaptiveIntCoder::UnZigZag(c.z), c.d);
  }
}

TEST(AdaptiveIntCoder, FieldsOverThirtyTwoBitsGoLowWordFirst) {
  // Full 32-bit range: the first difference of -(2^32 - 1) is z = 2^33 - 3,
  // sent as width 33 in 6 bits, then its low 32 bits, then its top bit.
  DeltaRangeState<int32_t> state(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 32);
  BitStream s;
  KCORE::SetIntValue(state, std::numeric_limits<int32_t>::max());
  state.WriteCoded(s);
  KCORE::SetIntValue(state, std::numeric_limits<int32_t>::min());
  const uint32_t before = s.GetWritePosition();
  state.WriteCoded(s);
  EXPECT_EQ(state.range.lastDifference, -4294967295LL);
  // The low word of 2^33 - 3 is 0xFFFFFFFD, which is thirty ones and then 01; the last 1 is bit
  // 32.
  EXPECT_EQ(CoderBits(s, before, s.GetWritePosition()), "100001" + std::string(30, '1') + "01" + "1");
}

TEST(AdaptiveIntCoder, RandomSequencesRoundTripOnEveryRange) {
  std::mt19937 rng(99);
  const struct {
    int32_t minimum, maximum;
  } ranges[] = {{0, 1}, {-10, 10}, {0, 255}, {-1000, 100000}, {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.maximum);
    const uint32_t w = RawWidthOf(r.minimum, r.maximum);
    DeltaRangeState<int32_t> writer(r.minimum, r.maximum, w);
    DeltaRangeState<int32_t> reader(r.minimum, r.maximum, w);
    BitStream s;
    std::vector<int32_t> values;
    // Span and current are 64 bits wide because the full range has a span of 2^32 - 1, and a drift
    // may step past an end before it is clamped.
    const int64_t span = int64_t(r.maximum) - r.minimum;
    int64_t current = r.minimum;
    for (int i = 0; i < 3000; ++i) {
      // Mostly small drifts, with bursts and jumps to the ends of the range.
      const uint32_t kind = rng() % 10;
      if (kind == 0) current = r.minimum + int64_t(rng() % (uint64_t(span) + 1));
      else if (kind == 1) current = (rng() & 1) ? r.maximum : r.minimum;
      else current += int64_t(rng() % 7) - 3;
      if (current < r.minimum) current = r.minimum;
      if (current > r.maximum) current = r.maximum;
      values.push_back(int32_t(current));
      KCORE::SetIntValue(writer, int32_t(current));
      writer.WriteCoded(s);
    }
    // Reading starts only after all 3000 writes, so the reader has nothing but the stream to
    // follow the width changes with.
    for (int32_t v : values) {
      reader.ReadCoded(s);
      ASSERT_EQ(KCORE::GetIntValue(reader), v);
    }
    EXPECT_EQ(s.GetReadPosition(), s.GetWritePosition());
    EXPECT_EQ(reader.range.coder, writer.range.coder);
  }
}

TEST(AdaptiveIntCoder, RawCodeWithoutDeltaBitResetsEveryValue) {
  DeltaRangeState<int32_t> state(0, 15, 4);
  // Without the top bit the byte is just the raw width, so 3, 4 and 5 go out as 0011, 0100 and
  // 0101 with no differences.
  state.widthByte = 4;  // adaptive code off
  BitStream s;
  for (int32_t v : {3, 4, 5}) {
    KCORE::SetIntValue(state, v);
    state.WriteCoded(s);
  }
  EXPECT_EQ(CoderBits(s, 0, s.GetWritePosition()), "001101000101");
}

TEST(AdaptiveIntCoder, WidthByteChoosesRawOrAdaptiveValues) {
  AdaptiveIntCoder writer, reader;
  BitStream s;
  writer.WriteValue(s, 9, 0x05);   // raw 5 bits, coder reset to M = 7
  writer.WriteValue(s, -3, 0x85);  // first adaptive value: z = 5, width 3
  // WriteValue codes the value itself, not a difference: 2 maps to z = 4, whereas the step of +5
  // from -3 would map to 10. Width 3 is already known here, so only a prefix and three bits
  // follow.
  writer.WriteValue(s, 2, 0x85);   // z = 4
  EXPECT_EQ(CoderBits(s, 0, s.GetWritePosition()), "01001" "000011" "101" "0" "100");
  EXPECT_EQ(reader.ReadValue(s, 0x05), 9);
  EXPECT_EQ(reader.ReadValue(s, 0x85), -3);
  EXPECT_EQ(reader.ReadValue(s, 0x85), 2);
  EXPECT_EQ(reader, writer);
  EXPECT_EQ(writer.maxWidth, 7);
}

TEST(AdaptiveIntCoder, CorruptInputStaysBoundedOnAFixedStream) {
  // A run of one bits as long as the message: the reader stops at the end of
  // the buffer with the overflow flag rather than reading past it.
  uint8_t data[64];
  std::fill(std::begin(data), std::end(data), 0xFF);
  BitStream s;
  s.AttachForReading(data, sizeof(data));
  DeltaRangeState<int32_t> state(0, 100, 7);
  // The first read takes the 7 raw bits; the adaptive code comes into play only with the reads
  // after it.
  state.ReadCoded(s);
  for (int i = 0; i < 4; ++i) state.ReadCoded(s);
  // Only the overflow flag is checked, since the values decoded from such input carry no meaning.
  EXPECT_TRUE(s.HasOverflowed());
}

}  // namespace
