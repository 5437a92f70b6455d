#include "kcore/net/BitStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using KCORE::BitStream;

std::string StreamBits(BitStream& s, uint32_t from, uint32_t to) {
  const uint32_t saved = s.GetReadPosition();
  s.SetReadPosition(from);
  std::string out;
  for (uint32_t i = from; i < to; ++i) out += s.ReadBits(1) ? '1' : '0';
  s.SetReadPosition(saved);
  return out;
}

struct Write {
  uint32_t value;
  uint32_t count;
};

struct LayoutCase {
  const char* name;
  std::vector<Write> writes;
  std::vector<uint8_t> bytes;  // expected leading bytes
  uint32_t byteCount;
};

TEST(BitStream, WritesMostSignificantBitFirstWithByteCountOnePastLastByte) {
  const LayoutCase cases[] = {
      {"one bit", {{1, 1}}, {0x80}, 2},
      {"three bits after one", {{1, 1}, {0b101, 3}}, {0xD0}, 2},
      {"eight bits fill byte 0", {{0xA5, 8}}, {0xA5}, 2},
      {"nine bits touch byte 1", {{0x1FF, 9}}, {0xFF, 0x80}, 3},
      {"straddling value", {{0, 3}, {0xABCD, 16}}, {0x15, 0x79, 0xA0}, 4},
      {"full word", {{0xDEADBEEF, 32}}, {0xDE, 0xAD, 0xBE, 0xEF}, 5},
      {"high bits above count dropped", {{0xFFFFFF01, 4}}, {0x10}, 2},
      {"word at odd offset", {{1, 1}, {0x80000001, 32}}, {0xC0, 0x00, 0x00, 0x00, 0x80}, 6},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16] = {};
    BitStream s(buffer, sizeof(buffer));
    uint32_t bits = 0;
    for (const Write& w : c.writes) {
      EXPECT_TRUE(s.WriteBits(w.value, w.count));
      bits += w.count;
    }
    EXPECT_EQ(s.GetWritePosition(), bits);
    EXPECT_EQ(s.GetByteCount(), c.byteCount);
    const uint8_t* data = std::as_const(s).GetData();
    ASSERT_EQ(data, buffer);
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(data[i], c.bytes[i]) << "byte " << i;
    EXPECT_FALSE(s.HasOverflowed());
  }
}

TEST(BitStream, WriteKeepsTheOtherBitsOfTouchedBytes) {
  uint8_t buffer[4];
  std::memset(buffer, 0xFF, sizeof(buffer));
  BitStream s(buffer, sizeof(buffer));
  const uint8_t* data = std::as_const(s).GetData();
  s.SetWritePosition(2);
  s.WriteBits(0, 3);
  std::as_const(s).GetData();
  EXPECT_EQ(data[0], 0xC7);
  s.SetWritePosition(6);
  s.WriteBits(0, 4);  // bits 6..9 span two bytes
  std::as_const(s).GetData();
  EXPECT_EQ(data[0], 0xC4);
  EXPECT_EQ(data[1], 0x3F);
  EXPECT_EQ(data[2], 0xFF);
  // Finishing the partial byte after a look at the bytes keeps the look's
  // bits and still spares the rest.
  s.WriteBits(0b10, 2);
  EXPECT_EQ(std::as_const(s).GetData()[1], 0x2F);
}

// Pending bits reach a caller's buffer on every way the stream lets go of it.
TEST(BitStream, PendingBitsReachTheCallersBufferWhenTheStreamLetsGo) {
  uint8_t first[8] = {};
  uint8_t second[8] = {};
  {
    BitStream s(first, sizeof(first));
    s.WriteBits(0xABC, 12);
    s.Attach(second, sizeof(second));  // the first buffer gets its bits
    EXPECT_EQ(first[0], 0xAB);
    EXPECT_EQ(first[1], 0xC0);
    s.WriteBits(0x5A, 8);
    s.WriteBits(1, 1);
    s.Reset();  // the bytes stay
    EXPECT_EQ(second[0], 0x5A);
    EXPECT_EQ(second[1], 0x80);
    s.WriteBits(0x3, 2);
  }  // destruction
  EXPECT_EQ(second[0], 0xDA);
  EXPECT_EQ(second[1], 0x80);
}

// Against a bit-by-bit model over a patterned buffer: whenever the bytes are
// looked at, through GetData() or by reading them back, they hold exactly the
// bits written so far and the pattern elsewhere, across jumps of the write
// position, refused writes and bytes the caller changes through the writable
// GetData() between writes. Looks come at random, so runs of many writes
// without one are covered as well as a look after each write.
TEST(BitStream, BytesHoldEveryWriteAndSpareTheOtherBits) {
  constexpr uint32_t kBytes = 96;
  std::vector<uint8_t> buffer(kBytes, 0xA5);
  std::vector<uint8_t> model(kBytes, 0xA5);
  BitStream s(buffer.data(), kBytes);
  std::mt19937 rng(77);
  uint32_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t pick = rng() % 16;
    if (pick == 0) {
      position = rng() % (kBytes * 8);
      ASSERT_TRUE(s.SetWritePosition(position));
      continue;
    }
    if (pick == 1) {
      const uint32_t at = rng() % kBytes;
      const uint8_t byte = uint8_t(rng());
      s.GetData()[at] = byte;
      model[at] = byte;
      continue;
    }
    if (pick == 2) {
      // Reading from the same stream sees the pending bits.
      const uint32_t at = rng() % (kBytes * 8 - 32);
      const uint32_t count = 1 + rng() % 32;
      s.SetReadPosition(at);
      uint32_t expected = 0;
      for (uint32_t p = at; p < at + count; ++p) expected = (expected << 1) | ((model[p >> 3] >> (7 - (p & 7))) & 1u);
      ASSERT_EQ(s.ReadBits(count), expected) << "at step " << step;
      continue;
    }
    if (pick == 3) {
      ASSERT_EQ(std::as_const(s).GetData(), buffer.data());
      ASSERT_EQ(buffer, model) << "after step " << step;
      continue;
    }
    const uint32_t count = 1 + rng() % 32;
    const uint32_t value = rng();
    const bool fits = position + count <= kBytes * 8;
    ASSERT_EQ(s.WriteBits(value, count), fits);
    if (!fits) {
      s.ClearOverflow();
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t bit = (value >> (count - 1 - i)) & 1u;
      const uint32_t p = position + i;
      const uint8_t mask = uint8_t(0x80u >> (p & 7));
      model[p >> 3] = uint8_t(bit ? (model[p >> 3] | mask) : (model[p >> 3] & ~mask));
    }
    position += count;
    ASSERT_EQ(s.GetWritePosition(), position);
  }
  std::as_const(s).GetData();
  EXPECT_EQ(buffer, model);
}

TEST(BitStream, ReadsBackRandomFieldsInOrder) {
  std::mt19937 rng(1234);
  std::vector<Write> writes;
  BitStream s;  // own buffer, grows
  for (int i = 0; i < 2000; ++i) {
    const uint32_t count = 1 + rng() % 32;
    const uint32_t value = rng() & (count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1));
    writes.push_back({value, count});
    ASSERT_TRUE(s.WriteBits(value, count));
  }
  for (const Write& w : writes) ASSERT_EQ(s.ReadBits(w.count), w.value);
  EXPECT_EQ(s.GetReadPosition(), s.GetWritePosition());
  EXPECT_EQ(s.GetUnreadBits(), 0u);
  EXPECT_FALSE(s.HasOverflowed());
  EXPECT_GE(s.GetCapacity(), s.GetByteCount());
}

TEST(BitStream, OwnBufferGrowsAndKeepsTheByteCountRoomInside) {
  BitStream s;
  EXPECT_EQ(s.GetCapacity(), 0u);
  s.WriteBits(1, 1);
  EXPECT_EQ(s.GetByteCount(), 2u);
  EXPECT_GE(s.GetCapacity(), 4u);
  for (int i = 0; i < 100; ++i) s.WriteBits(0x12345678, 32);
  EXPECT_EQ(s.GetWritePosition(), 3201u);
  EXPECT_EQ(s.GetByteCount(), 402u);  // last bit in byte 400
  EXPECT_GE(s.GetCapacity(), s.GetByteCount());
  s.SetReadPosition(1);
  EXPECT_EQ(s.ReadBits(32), 0x12345678u);
}

TEST(BitStream, FixedBufferRefusesWritesThatDoNotFitAndNeverTouchesBeyond) {
  uint8_t backing[8];
  std::memset(backing, 0xEE, sizeof(backing));
  BitStream s(backing, 3);
  EXPECT_TRUE(s.WriteBits(0, 20));
  EXPECT_FALSE(s.WriteBits(0x1F, 5));  // 25 bits > 24
  EXPECT_TRUE(s.HasOverflowed());
  EXPECT_EQ(s.GetWritePosition(), 20u);
  EXPECT_TRUE(s.WriteBits(0xF, 4));  // exactly fills
  EXPECT_EQ(s.GetWritePosition(), 24u);
  // The last byte is touched, yet the count stays within the caller's buffer.
  EXPECT_EQ(s.GetByteCount(), 3u);
  EXPECT_FALSE(s.WriteBuffer(backing, 8));
  EXPECT_FALSE(s.WriteBits(1, 1));
  const uint8_t* data = std::as_const(s).GetData();
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[2], 0x0F);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(backing[i], 0xEE);

  // A refused write near the end of a longer buffer leaves nothing of itself,
  // and the bits before it stand.
  uint8_t longer[12];
  std::memset(longer, 0xEE, sizeof(longer));
  BitStream t(longer, 10);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(t.WriteBits(0x11 * uint32_t(i), 8));
  EXPECT_TRUE(t.WriteBits(0x5, 3));
  EXPECT_FALSE(t.WriteBits(0x3F, 6));  // 6 bits > the 5 left
  EXPECT_FALSE(t.WriteBits(0xFFFFFFFF, 32));
  EXPECT_EQ(t.GetWritePosition(), 75u);
  EXPECT_TRUE(t.WriteBits(0, 5));  // exactly fills
  data = std::as_const(t).GetData();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(data[i], 0x11 * i) << "byte " << i;
  EXPECT_EQ(data[9], 0xA0);
  EXPECT_EQ(longer[10], 0xEE);
  EXPECT_EQ(longer[11], 0xEE);
}

TEST(BitStream, ReadingPastTheBufferYieldsZeroAndFlagsOverflow) {
  const uint8_t data[2] = {0xFF, 0xFF};
  BitStream s;
  s.AttachForReading(data, sizeof(data));
  EXPECT_EQ(s.GetWritePosition(), 16u);
  EXPECT_EQ(s.ReadBits(12), 0xFFFu);
  EXPECT_FALSE(s.HasOverflowed());
  EXPECT_EQ(s.ReadBits(8), 0u);  // only 4 bits remain
  EXPECT_TRUE(s.HasOverflowed());
  EXPECT_FALSE(s.WriteBits(1, 1));  // received data is read-only
  EXPECT_EQ(std::as_const(s).GetData()[0], 0xFF);
  EXPECT_EQ(s.GetData(), nullptr);  // no writable view of received data
  EXPECT_FALSE(s.SetReadPosition(17));
}

TEST(BitStream, WritePositionCanBeSetBackToWithdrawOrRewriteBits) {
  BitStream s;
  s.WriteBits(0xFF, 8);
  const uint32_t mark = s.GetWritePosition();
  s.WriteBits(1, 1);
  ASSERT_TRUE(s.SetWritePosition(mark));
  s.WriteBits(0, 1);  // the written 1 becomes 0
  s.WriteBits(0b11, 2);
  EXPECT_EQ(StreamBits(s, 0, s.GetWritePosition()), "11111111011");
  EXPECT_EQ(s.GetByteCount(), 3u);
  ASSERT_TRUE(s.SetWritePosition(0));  // withdraw everything
  EXPECT_EQ(s.GetWritePosition(), 0u);
  // The byte count only ever rises: withdrawn bits keep theirs.
  EXPECT_EQ(s.GetByteCount(), 3u);
  s.WriteBits(1, 1);
  EXPECT_EQ(s.GetByteCount(), 3u);
  s.WriteBits(0xFFFFFF, 24);
  EXPECT_EQ(s.GetByteCount(), 5u);
}

TEST(BitStream, ByteCopiesJoinGroupsFirstByteMostSignificant) {
  const uint8_t src[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  struct Case {
    uint32_t bits;
    const char* expected;
  } cases[] = {
      {8, "00010010"},
      {12, "000100100011"},  // second byte's top four bits
      {36, "000100100011010001010110011110001001"},
      {40, "0001001000110100010101100111100010011010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitStream s;
    s.WriteBits(1, 1);  // unaligned start
    ASSERT_TRUE(s.WriteBuffer(src, c.bits));
    EXPECT_EQ(StreamBits(s, 1, s.GetWritePosition()), c.expected);
    uint8_t back[5] = {};
    s.ReadBits(1);
    s.ReadBuffer(back, c.bits);
    const uint32_t whole = c.bits / 8;
    for (uint32_t i = 0; i < whole; ++i) EXPECT_EQ(back[i], src[i]);
    if (c.bits % 8) {
      const uint8_t keep = uint8_t(0xFF << (8 - c.bits % 8));
      EXPECT_EQ(back[whole], src[whole] & keep);  // left-aligned, low bits zero
    }
  }
}

TEST(BitStream, SixtyFourBitValuesGoAsTheirBytesInMemoryOrder) {
  uint8_t buffer[16] = {};
  BitStream s(buffer, sizeof(buffer));
  ASSERT_TRUE(s.WriteUInt64(0x0102030405060708ull));
  const uint8_t expected[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(std::as_const(s).GetData(), expected, 8), 0);
  EXPECT_EQ(s.ReadUInt64(), 0x0102030405060708ull);
}

TEST(BitStream, TextsEndWithAZeroUnit) {
  BitStream s;
  s.WriteBits(1, 3);  // unaligned
  ASSERT_TRUE(s.WriteText(KCORE::String()));
  EXPECT_EQ(s.GetWritePosition(), 3u + 8u);
  ASSERT_TRUE(s.WriteText(KCORE::String("ab")));
  EXPECT_EQ(s.GetWritePosition(), 11u + 24u);
  ASSERT_TRUE(s.WriteText(KCORE::WString(u"ab")));
  EXPECT_EQ(s.GetWritePosition(), 35u + 48u);
  EXPECT_EQ(StreamBits(s, 11, 35), "011000010110001000000000");

  s.ReadBits(3);
  KCORE::String text("xyz");
  s.ReadText(text);
  EXPECT_TRUE(text.IsEmpty());
  s.ReadText(text);
  EXPECT_EQ(text, "ab");
  KCORE::WString wide(u"old text");
  s.ReadText(wide);
  EXPECT_EQ(wide, u"ab");
  EXPECT_EQ(s.GetUnreadBits(), 0u);

  // A text cut off by the end of the buffer ends there.
  const uint8_t data[3] = {'h', 'i', '!'};
  BitStream r;
  r.AttachForReading(data, sizeof(data));
  r.ReadText(text);
  EXPECT_EQ(text, "hi!");
  EXPECT_TRUE(r.HasOverflowed());
}

TEST(BitStream, PeekLooksAheadWithoutMoving) {
  const uint8_t data[2] = {0xA5, 0x0F};
  BitStream s;
  s.AttachForReading(data, sizeof(data));
  s.ReadBits(4);
  EXPECT_EQ(s.PeekBits(8), 0x50u);
  EXPECT_EQ(s.GetReadPosition(), 4u);
  EXPECT_EQ(s.PeekBits(32), 0x50F00000u);  // bits past the end read as zero
  EXPECT_FALSE(s.HasOverflowed());
}

}  // namespace
