/*
 * Checks a queue of short framed messages that lives in storage handed over by the caller. When
 * that storage is full, the ring either overwrites its oldest messages or adds blocks, as chosen
 * at Init. Reading lends a pointer into the ring, valid until the message is dropped by the
 * following read or by an explicit drop. Fixed cases cover the limits of both modes, and a long
 * random run then compares the ring with an ordinary queue.
 */
#include "knet/datagram/MessageRing.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using NETWORK::MessageRing;

// Builds the kind, the payload length and the payload. The length has one byte, so a payload may
// be at most 255.
std::vector<uint8_t> Message(uint8_t kind, uint32_t payload, uint8_t fill = 0) {
  std::vector<uint8_t> m(payload + 2, fill);
  m[0] = kind;
  m[1] = uint8_t(payload);
  return m;
}

TEST(MessageRingTest, NextLendsTheStoredCopyAndDropsItOnTheNextCall) {
  uint8_t storage[256];
  MessageRing ring;
  // The arguments are the size of growth blocks (0 for none), whether to overwrite, and the first
  // block's size and storage.
  ring.Init(0, true, sizeof(storage), storage);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.Next(), nullptr);
  const std::vector<uint8_t> m = Message(20, 5, 7);
  const uint8_t* stored = ring.Push(m.data());
  ASSERT_NE(stored, nullptr);
  // The same address that Push returned: reading makes no second copy.
  EXPECT_EQ(ring.Next(), stored);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + m.size()), m);
  EXPECT_EQ(ring.Next(), nullptr);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.GetBlockCount(), 1u);
}

// The largest message a block takes is its size − 2 bytes (a 256-byte ring
// never takes 253 payload bytes; a 260-byte growth block takes 255).
TEST(MessageRingTest, SizeLimits) {
  struct Case {
    uint32_t first, grow;
    bool overwrite;
    uint32_t payload;
    bool fits;
  };
  const Case cases[] = {
      {256, 0, true, 253, false}, {256, 0, true, 252, true},  {260, 260, false, 255, true},
      {16, 260, false, 255, true}, {16, 258, false, 255, false}, {16, 0, false, 20, false},
  };
  // The two header bytes count too: 252 of payload make 254, just what a 256-byte block takes. A
  // 255-byte payload makes 257, so a growth block of 258 is too small and one of 260 suffices,
  // even though the first block of 16 could never hold it.
  for (const Case& c : cases) {
    std::vector<uint8_t> storage(c.first);
    MessageRing ring;
    ring.Init(c.grow, c.overwrite, c.first, storage.data());
    const std::vector<uint8_t> m = Message(20, c.payload);
    EXPECT_EQ(ring.Push(m.data()) != nullptr, c.fits) << c.first << " " << c.grow << " " << c.payload;
  }
}

TEST(MessageRingTest, OverwriteDropsTheOldestAndKeepsTheNewest) {
  uint8_t storage[2048];
  MessageRing ring;
  ring.Init(0, true, sizeof(storage), storage);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_NE(ring.Push(Message(20, 50, uint8_t(i)).data()), nullptr);
  EXPECT_LT(ring.GetCount(), 100u);
  // Each message is 52 bytes, so 2048 bytes hold 39 at best; the lower bound leaves room for the
  // ring's own bookkeeping.
  EXPECT_GT(ring.GetCount(), 30u);
  // The survivors must be the last ones pushed: if 39 remain, the first one read is number 61.
  uint32_t expected = 100 - ring.GetCount();
  while (const uint8_t* m = ring.Next()) EXPECT_EQ(m[2], uint8_t(expected++));
  EXPECT_EQ(expected, 100u);
}

TEST(MessageRingTest, GrowsPastItsFirstBlockAndShrinksBackWhenEmptied) {
  uint8_t storage[4096];
  MessageRing ring;
  ring.Init(1024, false, sizeof(storage), storage);
  // 200 messages of 102 bytes come to 20400, far beyond the first 4096, so the ring has to add
  // blocks.
  for (uint32_t i = 0; i < 200; ++i) ASSERT_NE(ring.Push(Message(20, 100, uint8_t(i)).data()), nullptr);
  EXPECT_GT(ring.GetBlockCount(), 1u);
  for (uint32_t i = 0; i < 200; ++i) {
    const uint8_t* m = ring.Next();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m[2], uint8_t(i));
  }
  // This call also lets go of the last message lent, so the block count is checked only after it.
  EXPECT_EQ(ring.Next(), nullptr);
  EXPECT_EQ(ring.GetBlockCount(), 1u);
}

// Pushes and pops of every size, in both modes, against a plain queue: the
// order and the bytes survive wrapping, growth and the first block's reuse.
TEST(MessageRingTest, MatchesAQueueUnderMixedTraffic) {
  for (const bool overwrite : {false, true}) {
    // Fixed seeds make a failing run repeat exactly.
    std::mt19937 random(overwrite ? 11 : 12);
    uint8_t storage[512];
    MessageRing ring;
    ring.Init(overwrite ? 0 : 300, overwrite, sizeof(storage), storage);
    std::deque<std::vector<uint8_t>> model;
    for (uint32_t step = 0; step < 20000; ++step) {
      // Slightly more pushes than pops, so the ring tends to fill up and has to overwrite or grow.
      if (random() % 100 < 55) {
        std::vector<uint8_t> m = Message(uint8_t(1 + random() % 100), random() % 256, uint8_t(step));
        // Each byte depends on its position and the step, so bytes shifted or taken from a
        // neighbouring message show up.
        for (size_t i = 2; i < m.size(); ++i) m[i] = uint8_t(step + i);
        if (!ring.Push(m.data())) {
          ASSERT_TRUE(overwrite) << "a growing ring refused";
          ASSERT_GT(m.size() + 2, sizeof(storage));
          model.clear();
          continue;
        }
        // The ring alone knows how many messages it overwrote, so the model drops its oldest to
        // match the count; later comparisons at the front prove that those were the right ones.
        model.push_back(m);
        while (model.size() > ring.GetCount()) model.pop_front();  // overwritten
      } else {
        const uint8_t* m = ring.Front();
        ASSERT_EQ(m == nullptr, model.empty());
        if (!m) continue;
        // Front leaves the message in place, so it must be compared before DropFront gives its
        // room back.
        ASSERT_EQ(std::vector<uint8_t>(m, m + m[1] + 2), model.front());
        ring.DropFront();
        model.pop_front();
      }
      ASSERT_EQ(ring.GetCount(), model.size());
    }
  }
}

}  // namespace
