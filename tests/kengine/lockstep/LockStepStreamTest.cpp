// The lockstep bit stream on its own (fields of every width against the same
// bits written out by hand, positions moved back and forth, growth), the
// start of range decoding on it, and the read-out of quantised vectors.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LockStepTestBits.h"
#include "kcore/net/SymbolCompressor.h"
#include "kcore/serializer/QuantizedValue.h"

namespace {

using namespace lockstep_test;

// Random fields of 0 to 32 bits, 64-bit values (bytes in memory order) and
// texts, interleaved with reads of what was written: the bits are those of
// the fields one after the other, most significant first, across every
// growth of the buffer, and every read gives its field back.
TEST(LockStepStream, FieldsOfEveryWidthInOrder) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    LsStream s;
    std::string expected;
    struct Field {
      int kind;  // 0 bits, 1 uint64, 2 text
      uint64_t value;
      uint32_t width;
      KCORE::String text;
    };
    std::vector<Field> fields;
    std::size_t nextRead = 0;
    for (int i = 0; i < 3000; ++i) {
      Field f{int(rng() % 10 == 0 ? 1 + rng() % 2 : 0), (uint64_t(rng()) << 32) | rng(), uint32_t(rng() % 33), {}};
      if (f.kind == 0) {
        s.WriteBits(uint32_t(f.value), f.width);
        expected += LsField(f.width == 0 ? 0 : uint32_t(f.value) & (0xFFFFFFFFu >> (32 - f.width)), int(f.width));
      } else if (f.kind == 1) {
        s.WriteUInt64(f.value);
        for (int b = 0; b < 8; ++b) expected += LsField((f.value >> (8 * b)) & 0xFF, 8);
      } else {
        for (uint32_t k = 0; k < f.value % 5; ++k) f.text.PushBack(char('a' + (rng() % 26)));
        s.WriteText(f.text);
        for (char c : f.text) expected += LsField(uint8_t(c), 8);
        expected += LsField(0, 8);
      }
      fields.push_back(f);
      // Now and then read everything written so far.
      if (rng() % 7 == 0) {
        for (; nextRead < fields.size(); ++nextRead) {
          const Field& r = fields[nextRead];
          if (r.kind == 0) {
            const uint32_t mask = r.width == 0 ? 0 : 0xFFFFFFFFu >> (32 - r.width);
            ASSERT_EQ(s.ReadBits(r.width), uint32_t(r.value) & mask) << nextRead;
          } else if (r.kind == 1) {
            ASSERT_EQ(s.ReadUInt64(), r.value) << nextRead;
          } else {
            KCORE::String text("old");
            s.ReadText(text);
            ASSERT_EQ(text, r.text) << nextRead;
          }
        }
        ASSERT_EQ(s.GetReadableBits(), 0u);
      }
    }
    EXPECT_FALSE(s.IsBad());
    ASSERT_EQ(s.GetWritePosition(), expected.size());
    EXPECT_EQ(LsBitText(s), expected);
    EXPECT_EQ(s.GetByteCount(), (expected.size() + 7) / 8);
    // The bytes hold the same bits; those after the last bit are zero.
    for (std::size_t i = 0; i < expected.size(); i += 8) {
      std::string byte = expected.substr(i, 8);
      byte.resize(8, '0');
      ASSERT_EQ(s.GetData()[i / 8], uint8_t(std::stoul(byte, nullptr, 2))) << i;
    }
  }
}

// Moving the write position back withdraws bits: they are neither read nor
// seen by a later write, and writing on continues from there. Forward, the
// room between reads as zeros. Clear empties the stream for the next frame.
TEST(LockStepStream, WritePositionMovedBackAndForth) {
  LsStream s;
  for (int i = 0; i < 10; ++i) s.WriteBits(0xFFFFFFFFu, 32);
  ASSERT_TRUE(s.SetWritePosition(70));
  EXPECT_EQ(s.GetWritePosition(), 70u);
  s.WriteBits(0, 3);
  EXPECT_EQ(LsBitText(s), std::string(70, '1') + "000");
  ASSERT_TRUE(s.SetWritePosition(150));
  EXPECT_EQ(LsBitText(s), std::string(70, '1') + std::string(80, '0'));
  s.WriteBits(1, 1);
  EXPECT_EQ(s.PeekBitsAt(148, 4), 0x2u);  // 0, 1, then two bits past the end
  EXPECT_EQ(s.ReadBits(32), 0xFFFFFFFFu);
  ASSERT_TRUE(s.SetReadPosition(73));
  EXPECT_EQ(s.ReadBits(32), 0u);
  EXPECT_FALSE(s.SetReadPosition(152));
  EXPECT_TRUE(s.HasReadError());
  s.Clear();
  EXPECT_FALSE(s.IsBad());
  EXPECT_EQ(s.GetWritePosition(), 0u);
  s.WriteBits(0x5, 3);
  EXPECT_EQ(LsBitText(s), "101");
  EXPECT_EQ(s.ReadBits(3), 5u);
  // A field wider than 32 bits is refused.
  EXPECT_FALSE(s.WriteBits(1, 33));
  EXPECT_TRUE(s.HasWriteError());
}

// Range decoding starts at the read position: the code value is the next 32
// bits, those past the written bits zero (the encoder's trailing bits may be
// fewer than 32); the interval is the whole 32-bit range; the decoding ends
// at least 2 bits on (the encoder's flush). A withdrawn bit is not part of
// the code value.
TEST(LockStepStream, RangeDecodingStartsAtTheReadPosition) {
  struct Case {
    const char* name;
    std::string bits;
    uint32_t readFrom;
    uint32_t withdrawTo;  // the write position moved back to this, when not 0
    uint64_t code;
  };
  const Case cases[] = {
      {"12 bits", "101100111000", 0, 0, 0xB3800000u},
      {"no bits", "", 0, 0, 0},
      {"from bit 4 of 40", "1111" "10000000000000000000000000000001" "1010", 4, 0, 0x80000001u},
      {"36 bits withdrawn to 8", std::string(36, '1'), 0, 8, 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LsStream s;
    LsPut(s, c.bits);
    if (c.withdrawTo) s.SetWritePosition(c.withdrawTo);
    s.SetReadPosition(c.readFrom);
    KCORE::SymbolCompressor coder;
    coder.BeginFrequencies();
    for (uint32_t w : {5u, 1u, 1u, 1u, 1u}) coder.AddFrequency(w);
    ASSERT_TRUE(coder.EndFrequencies());
    EXPECT_FALSE(coder.IsDecoding());
    coder.BeginDecode(s);
    EXPECT_TRUE(coder.IsDecoding());
    EXPECT_EQ(coder.GetCodeValue(), c.code);
    EXPECT_EQ(coder.GetLow(), 0u);
    EXPECT_EQ(coder.GetHigh(), 0xFFFFFFFFu);
    EXPECT_EQ(coder.GetDecodeEnd(), c.readFrom + 2);
    EXPECT_EQ(s.GetReadPosition(), c.readFrom);
    EXPECT_FALSE(s.IsBad());
  }
}

// Symbols coded on the lockstep stream decode from any read position, and
// ending the decoding leaves the read position just past the coded bits.
TEST(LockStepStream, RangeCodedSymbolsRoundTrip) {
  std::mt19937 rng(18);
  for (int round = 0; round < 50; ++round) {
    KCORE::SymbolCompressor coder;
    coder.BeginFrequencies();
    for (uint32_t w : {5u, 1u, 1u, 1u, 1u}) coder.AddFrequency(w);
    ASSERT_TRUE(coder.EndFrequencies());
    LsStream s;
    const uint32_t lead = rng() % 40;
    for (uint32_t i = 0; i < lead; ++i) s.WriteBits(rng() & 1, 1);
    std::vector<uint32_t> symbols;
    for (int n = int(rng() % 30); n > 0; --n) symbols.push_back(rng() % 4);
    symbols.push_back(4);
    coder.BeginEncode(s);
    for (uint32_t sym : symbols) coder.EncodeSymbol(s, sym);
    coder.EmitBitWithPending(s);
    const uint32_t end = s.GetWritePosition();
    s.WriteBits(0x2A, 6);  // the next field
    s.SetReadPosition(lead);
    coder.BeginDecode(s);
    for (uint32_t sym : symbols) ASSERT_EQ(coder.DecodeSymbol(s), sym) << round;
    coder.EndDecode(s);
    EXPECT_FALSE(coder.IsDecoding());
    EXPECT_EQ(s.GetReadPosition(), end) << round;
    EXPECT_EQ(s.ReadBits(6), 0x2Au);
  }
}

// value = minimum + q / (2^w - 1) * (maximum - minimum), w the low 7 bits of
// the width byte: q = 0 is the minimum, q = 2^w - 1 the maximum. A width
// without a top code (0, or 32 and more) reads as the minimum, refused.
TEST(LockStepStream, QuantizedVectorsReadOut) {
  auto qf = [](uint32_t q, uint8_t widthByte, float minimum, float maximum) {
    return KCORE::QuantizedFloat{q, widthByte, minimum, maximum};
  };
  struct Case {
    const char* name;
    KCORE::QuantizedFloat in;
    float out;
    bool valid;
  };
  const Case cases[] = {
      {"q 0 is the minimum", qf(0, 8, -2.0f, 6.0f), -2.0f, true},
      {"q 255 of 8 bits is the maximum", qf(255, 8, -2.0f, 6.0f), 6.0f, true},
      {"flag bit ignored", qf(255, 0x88, -2.0f, 6.0f), 6.0f, true},
      {"127 of 255", qf(127, 8, 0.0f, 1.0f), float((long double)127 / 255), true},
      {"31 bits", qf(0x7FFFFFFFu, 31, 0.0f, 10.0f), 10.0f, true},
      {"1 of 3 in [10, 40]", qf(1, 2, 10.0f, 40.0f), 20.0f, true},
      {"width 0", qf(5, 0, 3.0f, 4.0f), 3.0f, false},
      {"width 32", qf(5, 32, 3.0f, 4.0f), 3.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float out = -99.0f;
    EXPECT_EQ(c.in.ReadOut(out), c.valid);
    EXPECT_EQ(LsFloatWord(out), LsFloatWord(c.out));
  }
  // Vectors: each component in order.
  const KCORE::QuantizedVector2 v2{qf(0, 8, 1.0f, 2.0f), qf(255, 8, 1.0f, 2.0f)};
  KCORE::Vector2 out2;
  EXPECT_TRUE(v2.ReadOut(out2));
  EXPECT_EQ(out2.x, 1.0f);
  EXPECT_EQ(out2.y, 2.0f);
  const KCORE::QuantizedVector3 v3{qf(3, 2, 0.0f, 3.0f), qf(1, 2, 0.0f, 3.0f), qf(0, 2, 5.0f, 6.0f)};
  KCORE::Vector3 out3;
  EXPECT_TRUE(v3.ReadOut(out3));
  EXPECT_EQ(out3.x, 3.0f);
  EXPECT_EQ(out3.y, 1.0f);
  EXPECT_EQ(out3.z, 5.0f);
  const KCORE::QuantizedVector3 bad{qf(3, 2, 0.0f, 3.0f), qf(1, 0, 7.0f, 9.0f), qf(0, 2, 5.0f, 6.0f)};
  EXPECT_FALSE(bad.ReadOut(out3));
  EXPECT_EQ(out3.x, 3.0f);
  EXPECT_EQ(out3.y, 7.0f);
  EXPECT_EQ(out3.z, 5.0f);
}

}  // namespace
