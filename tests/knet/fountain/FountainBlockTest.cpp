// The fountain code's blocks: the parity rows, the draws both ends must
// repeat to the bit, and encoding and peeling decoding under loss.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "knet/fountain/FountainBlock.h"

namespace {

using NETWORK::FountainBlock;
using NETWORK::FountainDraw;
using NETWORK::FountainParity;

// Each block width from 1 to 64 words is checked against its expected row count, then the rows
// themselves are tallied word by word to see how often each word is covered.
TEST(FountainParityTest, RowsHaveTheirCountsAndCoverEveryWordOnceOrTwice) {
  struct Case {
    uint32_t from, to, rows;
  };
  // The count does not grow steadily with the width: 25 words have 3 rows, 26 have 2 and 27 have
  // 4. That is why the ranges are grouped by count and not by width.
  const Case counts[] = {{1, 9, 0},   {11, 12, 0}, {15, 15, 0}, {10, 10, 1}, {13, 14, 1}, {16, 20, 1},
                         {23, 23, 1}, {21, 22, 2}, {24, 24, 2}, {26, 26, 2}, {28, 29, 2}, {25, 25, 3},
                         {30, 31, 3}, {33, 33, 3}, {35, 35, 3}, {27, 27, 4}, {32, 32, 4}, {34, 34, 4},
                         {43, 43, 6}, {37, 40, 7}, {42, 42, 7}, {44, 44, 7}, {51, 51, 7}, {56, 56, 7},
                         {63, 63, 7}, {36, 36, 8}, {41, 41, 8}, {45, 50, 8}, {52, 55, 8}, {57, 62, 8},
                         {64, 64, 8}};
  std::set<uint32_t> seen;
  for (const Case& c : counts) {
    for (uint32_t w = c.from; w <= c.to; ++w) {
      EXPECT_EQ(FountainParity::RowCount(w), c.rows) << "w " << w;
      seen.insert(w);
    }
  }
  // Guards the table above: a width left out of the ranges would leave fewer than 64 entries here.
  EXPECT_EQ(seen.size(), 64u);
  for (uint32_t w = 10; w <= 64; ++w) {
    const uint32_t rows = FountainParity::RowCount(w);
    if (rows == 0) continue;
    std::vector<int> cover(w, 0);
    for (uint32_t j = 0; j < rows; ++j) {
      uint8_t row[64];
      const uint32_t n = FountainParity::Row(w, j, row);
      EXPECT_GT(n, 0u) << "w " << w << " row " << j;
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_LT(row[k], w);
        // Strictly ascending also means that no word stands twice in one row, so a cover of 2
        // below comes from two different rows.
        if (k) EXPECT_LT(row[k - 1], row[k]) << "ascending";
        ++cover[row[k]];
      }
    }
    // Width 40 is the exception among the larger blocks: its 7 rows split the words without
    // overlap, while 39 and 41 words are covered twice.
    const int expected = (w <= 35 || w == 40) ? 1 : 2;
    for (uint32_t i = 0; i < w; ++i) EXPECT_EQ(cover[i], expected) << "w " << w << " word " << i;
  }
  // The rows the wire fixes.
  uint8_t row[64];
  // The four rows hold 11, 6, 4 and 11 words, together 32, so each word of the block is in exactly
  // one of them.
  const std::vector<std::vector<uint8_t>> rows32 = {{4, 6, 10, 12, 13, 17, 22, 26, 27, 29, 31},
                                                    {0, 3, 5, 14, 24, 25},
                                                    {1, 2, 8, 18},
                                                    {7, 9, 11, 15, 16, 19, 20, 21, 23, 28, 30}};
  for (uint32_t j = 0; j < 4; ++j) {
    const uint32_t n = FountainParity::Row(32, j, row);
    EXPECT_EQ(std::vector<uint8_t>(row, row + n), rows32[j]) << "row " << j;
  }
  for (uint32_t w : {10u, 13u, 14u, 16u, 17u, 18u, 19u, 20u}) EXPECT_EQ(FountainParity::Row(w, 0, row), w);
}

// As a float 4294967295 rounds up to 2^32, so the first factor alone would give exactly 1. The
// factor just below 1 is what keeps the result under it.
TEST(FountainDrawTest, UniformStaysBelowOneAndIndexUsesTheHighBits) {
  // The extreme outputs: 0 gives 0, the largest stays below 1.
  EXPECT_LT(float(4294967295.0f) * (1.0f / 4294967296.0f) * (1.0f - 1.0f / 8388608.0f), 1.0f);
  // Equal seeds let b replay the raw outputs that a consumes. The comparison is exact, and it also
  // fails if Uniform takes more or less than one output per draw.
  KCORE::RandomMT a(77), b(77);
  for (int i = 0; i < 2000; ++i) {
    const float u = FountainDraw::Uniform(a);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    const uint32_t t = b.Next();
    EXPECT_EQ(u, float(t) * (1.0f / 4294967296.0f) * (1.0f - 1.0f / 8388608.0f));
  }
  KCORE::RandomMT c(5), d(5);
  // The lowest bit is dropped before the remainder: an output of 75 gives 37 % 37 = 0, not 75 % 37
  // = 1.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(FountainDraw::Index(c, 37), (d.Next() >> 1) % 37);
}

TEST(FountainDrawTest, DistinctIndicesForEveryDegreeAndTheSameOnBothEnds) {
  for (uint32_t n = 1; n <= 72; n += 7) {
    for (uint32_t d = 1; d <= 16 && d <= n; ++d) {
      // Both generators live through all 20 rounds, so a draw that consumed a different number of
      // outputs at one end would show in the next round.
      KCORE::RandomMT a(n * 100 + d), b(n * 100 + d);
      for (int round = 0; round < 20; ++round) {
        uint8_t x[16], y[16];
        FountainDraw::ChooseDistinct(a, n, d, x);
        FountainDraw::ChooseDistinct(b, n, d, y);
        ASSERT_EQ(std::memcmp(x, y, d), 0);
        std::set<uint8_t> distinct(x, x + d);
        EXPECT_EQ(distinct.size(), d) << "n " << n << " d " << d;
        for (uint32_t k = 0; k < d; ++k) EXPECT_LT(x[k], n);
        // For pairs the order is left open, so only degrees from 3 up are held to it.
        if (d >= 3) {
          for (uint32_t k = 1; k < d; ++k) EXPECT_LT(x[k - 1], x[k]) << "selection sampling is ascending";
        }
      }
    }
  }
  // A shuffle keeps every entry.
  KCORE::RandomMT r(3);
  uint8_t order[32];
  for (uint8_t i = 0; i < 32; ++i) order[i] = i;
  FountainDraw::ShuffleIndices(r, order, 32);
  EXPECT_EQ(std::set<uint8_t>(order, order + 32).size(), 32u);
}

TEST(FountainBlockTest, OneWordBlocksAndSmallBlocksPickOnlyTheirSourceWords) {
  FountainBlock block;
  const uint8_t bytes[] = {1, 2, 3};
  block.Encode(bytes, 3);
  EXPECT_EQ(block.GetSourceWords(), 1u);
  EXPECT_EQ(block.GetParityCount(), 0u);
  KCORE::RandomMT r(9);
  for (int i = 0; i < 50; ++i) {
    uint8_t idx[16];
    ASSERT_EQ(block.PickEquation(r, idx), 1u);
    EXPECT_EQ(idx[0], 0);
  }
  uint8_t nine[36] = {};
  // 36 bytes are 9 words, the largest size before parity starts at 10 words, so the only valid
  // indices are 0 to 8.
  block.Encode(nine, 36);
  EXPECT_EQ(block.GetParityCount(), 0u);
  for (int i = 0; i < 200; ++i) {
    uint8_t idx[16];
    const uint32_t d = block.PickEquation(r, idx);
    for (uint32_t k = 0; k < d; ++k) EXPECT_LT(idx[k], 9);
  }
}

TEST(FountainBlockTest, EncodedBlocksDecodeUnderLossBitExact) {
  // The sizes cover a partly filled last word (1 and 5 bytes), blocks without parity (up to 36)
  // and row counts from 1 (40 bytes) to 8 (200 and 256).
  for (uint32_t size : {1u, 4u, 5u, 36u, 40u, 52u, 100u, 128u, 140u, 172u, 200u, 256u}) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i * 37 + size);
    FountainBlock sender;
    sender.Encode(data.data(), size);
    FountainBlock receiver;
    receiver.CreateForDecoding(size);
    EXPECT_EQ(receiver.GetParityCount(), sender.GetParityCount());
    // Loss has its own generator, so dropping a word does not shift the draws of either end.
    KCORE::RandomMT send(size), receive(size), loss(size + 1000);
    uint32_t words = 0;
    while (!receiver.IsComplete() && words < 2000) {
      uint8_t a[16], b[16];
      const uint32_t d = sender.PickEquation(send, a);
      const uint32_t value = sender.ValueOf(a, d);
      // The receiver draws for lost words too. Were this after the loss check, its generator would
      // fall behind and later values would be applied to the wrong indices.
      const uint32_t e = receiver.PickEquation(receive, b);
      ASSERT_EQ(d, e);
      ASSERT_EQ(std::memcmp(a, b, d), 0);
      ++words;
      if (loss.NextIndex(10) < 2) continue;  // 20 % lost
      receiver.AddEquation(b, e, value);
    }
    ASSERT_TRUE(receiver.IsComplete()) << size << " bytes";
    // Lost words count as well: 256 bytes are 64 words and must finish in fewer than 296.
    EXPECT_LT(words, 4 * receiver.GetSourceWords() + 40) << size << " bytes";
    std::vector<uint8_t> out(size);
    receiver.CopyBytes(out.data());
    EXPECT_EQ(out, data) << size << " bytes";
    EXPECT_EQ(receiver.GetPendingCount(), 0u) << "a complete block keeps no equations";
  }
}

TEST(FountainBlockTest, DeferredSolvingAndKnownSymbolsGiveTheSameWords) {
  const uint32_t size = 256;
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i ^ 0x5A);
  FountainBlock sender;
  sender.Encode(data.data(), size);
  EXPECT_EQ(sender.GetParityCount(), 8u);
  // 64 source words and 8 parity words take the indices 0 to 71, and the encoder knows them all;
  // 72 is the first past the end.
  EXPECT_TRUE(sender.IsKnown(71));
  EXPECT_FALSE(sender.IsKnown(72));
  FountainBlock now, later;
  now.CreateForDecoding(size);
  later.CreateForDecoding(size);
  KCORE::RandomMT r(4);
  uint8_t solved[FountainBlock::kMaxSymbols];
  // The list and its count are carried through all deferred calls and handed to Propagate once, so
  // the count has to start at zero.
  uint32_t solvedCount = 0;
  // Half the words are known by other means.
  for (uint32_t i = 0; i < 64; i += 2) {
    now.SetSymbol(i, sender.GetWord(i));
    later.SetSymbol(i, sender.GetWord(i));
  }
  for (int i = 0; i < 300 && !now.IsComplete(); ++i) {
    uint8_t idx[16];
    const uint32_t d = sender.PickEquation(r, idx);
    const uint32_t v = sender.ValueOf(idx, d);
    now.AddEquation(idx, d, v);
    later.AddEquationDeferred(idx, d, v, solved, &solvedCount);
    // An equation over known symbols only changes nothing.
    now.AddEquation(idx, d, v);
  }
  // The loop ended when the immediate block was complete. The deferred one saw the same equations
  // and has to catch up in this single call.
  later.Propagate(solved, solvedCount);
  ASSERT_TRUE(now.IsComplete());
  ASSERT_TRUE(later.IsComplete());
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(later.GetWord(i), sender.GetWord(i));
}

TEST(FountainBlockTest, AFullEquationStoreDropsEquationsAndDamagedIndicesAreRefused) {
  FountainBlock block;
  // No symbol is set beforehand, so peeling has no known word to start from and the pairs pile up
  // until the store is full.
  block.CreateForDecoding(256);
  KCORE::RandomMT r(12);
  uint32_t dropped = 0;
  for (int i = 0; i < 400; ++i) {
    // Pairs of unknowns never solve anything alone.
    uint8_t idx[2] = {uint8_t(i % 64), uint8_t((i * 7 + 1) % 64)};
    if (idx[0] == idx[1]) continue;
    if (!block.AddEquation(idx, 2, r.Next())) ++dropped;
  }
  EXPECT_LE(block.GetPendingCount(), FountainBlock::kMaxEquations);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(block.GetDroppedEquations(), dropped);
  // Index 3 is valid and 90 lies past the 72 symbols: one bad index refuses the whole equation.
  const uint8_t outside[2] = {3, 90};
  EXPECT_FALSE(block.AddEquation(outside, 2, 1));
  FountainBlock small;
  small.CreateForDecoding(8);
  const uint8_t past[1] = {2};  // two source words, no parity
  EXPECT_FALSE(small.AddEquation(past, 1, 5));
  EXPECT_FALSE(small.IsKnown(2));
}

}  // namespace
