// Fountain messages between machines: what a peer holds, the header and
// its coded statuses, the code words across packets, rebuilding lost
// sequences from code words and from what the receiver already holds, and
// refusing damaged packets without a change.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "knet/fountain/FountainMessage.h"

namespace {

using namespace NETWORK;

// Runs the exchange in memory: packets are byte vectors handed from one machine to another, with
// no socket between them. Two tests check the holdings and the block layout alone; the others pair
// FountainMachine objects, where one side's MessageFor makes the packets and the other's Take
// receives them, rebuilds sequences and marks what it gained. In each machine, holdings[index]
// says what its own store has, so Hold writes both together. The other holdings entries say what
// it knows of its peers, learnt from their headers or set by a test.
TEST(FountainHoldingsTest, MarksAdvanceOverRunsAndStopAtTheWindow) {
  FountainHoldings h;
  EXPECT_EQ(h.Contiguous(0), -1);
  EXPECT_EQ(h.Highest(0), -1);
  EXPECT_TRUE(h.Mark(0, 2));
  EXPECT_EQ(h.Contiguous(0), -1);
  EXPECT_EQ(h.Highest(0), 2);
  EXPECT_TRUE(h.Holds(0, 2));
  EXPECT_FALSE(h.Holds(0, 1));
  h.Mark(0, 0);
  h.Mark(0, 1);
  EXPECT_EQ(h.Contiguous(0), 2);
  // Marks the odd sequences 3 to 99. Sequence 3 extends the run 0 to 2, the missing 4 stops it
  // there, and the highest mark still moves to 99.
  for (int32_t s = 3; s < 100; s += 2) h.Mark(0, s);
  EXPECT_EQ(h.Contiguous(0), 3);
  EXPECT_EQ(h.Highest(0), 99);
  EXPECT_FALSE(h.Mark(0, 3 + 385)) << "past the window";
  EXPECT_FALSE(h.Mark(12, 0)) << "no such origin";
  // Fills 0 to 50 at once. The run then goes on through the 51 marked by the loop above and stops
  // at the missing 52.
  h.HoldThrough(0, 50);
  EXPECT_EQ(h.Contiguous(0), 51) << "51 was held already";
  // Mark is bound by the window, but HoldThrough may jump any of this distance on an origin with
  // nothing held.
  h.HoldThrough(1, 100000);
  EXPECT_EQ(h.Contiguous(1), 100000);
}

TEST(FountainLayoutTest, BodyBlocksOverlapAndTheLastWraps) {
  struct Case {
    uint32_t c, blocks, words, stride;
  };
  // For 65 words, three blocks of 43 start at 0, 21 and 42. The last would run to 84, so it wraps
  // after 64 and takes 0 to 19 as well. An empty body has no blocks, and up to 64 words fit in
  // one.
  const Case cases[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {64, 1, 64, 0}, {65, 3, 43, 21}, {128, 4, 64, 32}};
  for (const Case& k : cases) {
    const FountainBodyLayout l = FountainBodyLayout::For(k.c);
    EXPECT_EQ(l.blocks, k.blocks) << k.c;
    EXPECT_EQ(l.blockWords, k.words) << k.c;
    EXPECT_EQ(l.stride, k.stride) << k.c;
    // Counts how many block slots land on each body position. A position in no block could never
    // be solved, so each needs at least one.
    std::vector<int> cover(k.c, 0);
    for (uint32_t j = 0; j < l.blocks; ++j)
      for (uint32_t x = 0; x < l.blockWords; ++x) ++cover[l.Position(j, x)];
    for (uint32_t p = 0; p < k.c; ++p) EXPECT_GE(cover[p], 1) << k.c << " position " << p;
  }
  const FountainBodyLayout l = FountainBodyLayout::For(128);
  // Block 3 starts at 3 * 32 = 96, so its word 32 falls on 128, which wraps to 0, and its word 63
  // falls on 159, which wraps to 31.
  EXPECT_EQ(l.Position(3, 32), 0u);
  EXPECT_EQ(l.Position(3, 63), 31u);
}

// A machine of a test match: holdings of every peer, a store and a coder.
struct FountainMachine {
  int index;
  int peers;
  FountainHoldings holdings[kFountainMaxOrigins];
  FountainSequenceStore store;
  KCORE::SymbolCompressor coder;
  OutgoingFountainMessage out;
  IncomingFountainMessage in;
  std::vector<std::unique_ptr<PendingFountainMessage>> pending;

  // The store is reset for the match's peer count and the coder set up before View hands out
  // pointers to them. The view points into this machine, so it must not outlive it.
  FountainMachine(int i, int n) : index(i), peers(n) {
    store.Reset(n);
    SetUpFountainCoder(coder);
  }
  FountainView View() { return {peers, index, holdings, &store, &coder}; }
  void Hold(int origin, int32_t s, const std::vector<uint8_t>& message) {
    // Only a pointer is passed, so the message's extent has to come from its own bytes;
    // FountainTestMessage puts the length in the second one.
    store.StoreMessage(origin, s, message.data());
    holdings[index].Mark(origin, s);
    // Drains the completed list, since this sequence is already marked; the next Take then sees
    // just what its own packets completed.
    store.TakeCompleted();
  }
  // Every packet of one message for the target, with this budget.
  std::vector<std::vector<uint8_t>> MessageFor(int target, uint32_t number, uint32_t budget) {
    // Build comes first because the plan needs to know the header's size, and the plan comes
    // before the packets because it sets how many code words they carry.
    out.Build(View(), target, number, 0x7FFFFFF0);
    out.PlanCodeWords(budget);
    std::vector<std::vector<uint8_t>> packets;
    while (const uint8_t* p = out.NextPacket(false)) packets.emplace_back(p, p + p[1] + 2);
    return packets;
  }
  IncomingFountainMessage::Result Take(const std::vector<std::vector<uint8_t>>& packets, int sender,
                                       uint32_t number) {
    // The result is that of the last packet, and an empty packet list counts as refused.
    IncomingFountainMessage::Result r = IncomingFountainMessage::Result::kRefused;
    for (const auto& p : packets) r = in.ReceivePacket(p.data(), uint32_t(p.size()), sender, number, View());
    if (r == IncomingFountainMessage::Result::kComplete) {
      // The finished message is copied out before Clear, so the receiver is free for the next one
      // while this one waits for words it still lacks.
      pending.push_back(std::make_unique<PendingFountainMessage>(in));
      in.Clear();
    }
    // Repeats until a full pass gains nothing: a sequence rebuilt by one pending message can be
    // the known word that lets an earlier one solve.
    for (bool progress = true; progress;) {
      progress = false;
      for (auto& m : pending) progress |= m->Apply(store);
    }
    // Own holdings move only after the store has the sequences, so the next header does not claim
    // something that cannot be read back.
    for (const auto& [q, s] : store.TakeCompleted()) holdings[index].Mark(q, s);
    std::erase_if(pending, [this](const auto& m) { return m->IsFinished(store); });
    return r;
  }
};

// Gives the same bytes for the same origin and sequence, so a test can recompute what a rebuilt
// message must be. Lengths run from 0 to 89: origin 0, sequence 0 is just the two leading bytes,
// and sequence 7 has 91 % 90 = 1 byte after them.
std::vector<uint8_t> FountainTestMessage(int origin, int32_t s) {
  const uint32_t length = uint32_t(s * 13 + origin * 5) % 90;
  std::vector<uint8_t> m{0x8E, uint8_t(length)};
  for (uint32_t i = 0; i < length; ++i) m.push_back(uint8_t(s * 31 + i * 7 + origin));
  return m;
}

TEST(FountainMessageTest, ATargetHoldingEverythingGetsAHeaderOnly) {
  FountainMachine a(0, 3), b(1, 3);
  for (int32_t s = 0; s < 10; ++s) {
    a.Hold(0, s, FountainTestMessage(0, s));
    // A is told by hand that B holds the sequence, though B holds none, so A finds nothing to
    // offer.
    a.holdings[1].Mark(0, s);
  }
  const auto packets = a.MessageFor(1, 7, 128);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][0], kFountainLast[0]);
  EXPECT_EQ(a.out.GetChosenCount(), 0u);
  // Three 16-bit starts and a short coded list; no body count.
  EXPECT_GE(a.out.GetHeaderBits(), 48u);
  EXPECT_LT(a.out.GetHeaderBits(), 64u);
  EXPECT_EQ(b.Take(packets, 0, 7), IncomingFountainMessage::Result::kComplete);
  EXPECT_EQ(b.holdings[0].Contiguous(0), 9) << "the header says what the sender holds";
  EXPECT_TRUE(b.pending.empty()) << "nothing offered, nothing pending";
}

TEST(FountainMessageTest, LostSequencesAreRebuiltFromCodeWordsBitExact) {
  for (uint32_t budget : {128u, 600u}) {
    FountainMachine a(0, 2), b(1, 2);
    // Seeded from the budget, so each run loses the same datagrams.
    KCORE::RandomMT loss(budget);
    const int32_t total = 60;
    for (int32_t s = 0; s < total; ++s) {
      a.Hold(0, s, FountainTestMessage(0, s));
      // Some arrive plainly.
      if (loss.NextIndex(3) == 0) b.Hold(0, s, FountainTestMessage(0, s));
    }
    uint32_t number = 0, messages = 0;
    while (b.holdings[1].Contiguous(0) < total - 1 && messages < 400) {
      ++number;
      const auto packets = a.MessageFor(1, number, budget);
      if (budget > 255) EXPECT_GE(packets.size(), 2u) << "a message longer than a packet";
      ++messages;
      // Skips B's answer too, so A builds its next message from the same knowledge of B, under a
      // new number.
      if (loss.NextIndex(5) == 0) continue;  // the whole datagram lost
      ASSERT_EQ(b.Take(packets, 0, number), IncomingFountainMessage::Result::kComplete);
      // B's header back tells A what B holds.
      const auto back = b.MessageFor(0, number, 128);
      // Without this step A would go on offering sequences B already has, and its offers would not
      // move on to later ones.
      a.Take(back, 1, number);
    }
    ASSERT_EQ(b.holdings[1].Contiguous(0), total - 1) << "budget " << budget;
    for (int32_t s = 0; s < total; ++s) {
      uint8_t bytes[260];
      const uint32_t n = b.store.CopyMessage(0, s, bytes);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), FountainTestMessage(0, s)) << "sequence " << s;
    }
    EXPECT_EQ(a.holdings[1].Contiguous(0), total - 1) << "A learnt it from B's headers";
  }
}

TEST(FountainMessageTest, WhatTheReceiverHoldsHelpsSolveTheBlocks) {
  // One message offering four sequences, of which the receiver holds three
  // already: those words join the code words, so one message mends the
  // fourth far more often than it brings all four to a receiver holding none.
  FountainMachine a(0, 2);
  for (int32_t s = 0; s < 4; ++s) a.Hold(0, s, FountainTestMessage(0, s));
  int mended = 0, fromNothing = 0;
  for (uint32_t number = 1; number <= 40; ++number) {
    const auto packets = a.MessageFor(1, number, 100);
    EXPECT_EQ(a.out.GetChosenCount(), 4u);
    // Fresh receivers in each round, so no pending code words carry over and each count rests on
    // one message alone.
    FountainMachine b(1, 2), c(1, 2);
    for (int32_t s = 0; s < 4; ++s) {
      if (s != 2) b.Hold(0, s, FountainTestMessage(0, s));
    }
    b.Take(packets, 0, number);
    c.Take(packets, 0, number);
    mended += b.store.IsComplete(0, 2);
    // Counts a round only if all four sequences came through, whereas mended needs just sequence
    // 2.
    fromNothing += c.holdings[1].Contiguous(0) == 3;
    if (b.store.IsComplete(0, 2)) {
      uint8_t bytes[260];
      const uint32_t n = b.store.CopyMessage(0, 2, bytes);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), FountainTestMessage(0, 2));
    }
  }
  EXPECT_GE(mended, 24);
  EXPECT_GT(mended, fromNothing) << mended << " " << fromNothing;
}

TEST(FountainMessageTest, AThirdMachinesSequencesTravelThroughAPeerFourAnOriginAtMost) {
  // Twelve machines; B (1) holds six sequences of every other origin, A (0)
  // none: at most four an origin are offered and 32 of the 44 chosen.
  const int peers = 12;
  FountainMachine a(0, peers), b(1, peers);
  for (int q = 2; q < peers; ++q) {
    for (int32_t s = 0; s < 6; ++s) b.Hold(q, s, FountainTestMessage(q, s));
  }
  uint32_t number = 0;
  const auto first = b.MessageFor(0, ++number, 600);
  // Ten origins, 2 to 11, with four offers each make 40; the choice then stops at 32.
  EXPECT_EQ(b.out.GetOfferCount(), 40u);
  EXPECT_EQ(b.out.GetChosenCount(), 32u);
  a.Take(first, 1, number);
  // One message cannot finish the job: it offers at most four of an origin's six sequences. The
  // limit of 40 rounds ends the loop if progress stops, and the checks below then fail.
  for (int round = 0; round < 40; ++round) {
    bool all = true;
    for (int q = 2; q < peers; ++q) all = all && a.holdings[0].Contiguous(q) == 5;
    if (all) break;
    ++number;
    a.Take(b.MessageFor(0, number, 600), 1, number);
    // A's header tells B what arrived, which lets B's offers slide on to sequences 4 and 5.
    b.Take(a.MessageFor(1, number, 128), 0, number);
  }
  for (int q = 2; q < peers; ++q) {
    ASSERT_EQ(a.holdings[0].Contiguous(q), 5) << "origin " << q;
    for (int32_t s = 0; s < 6; ++s) {
      uint8_t bytes[260];
      const uint32_t n = a.store.CopyMessage(q, s, bytes);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), FountainTestMessage(q, s)) << q << "/" << s;
    }
  }
}

TEST(FountainMessageTest, CodeWordsFillPacketsToTheirLastBitAndStopAt255) {
  // A header that leaves the first packet a whole number of words: the
  // packet ends on a word boundary, carries nothing over, and the next one
  // starts with a whole word. Found by trying match sizes.
  bool found = false;
  for (int peers = 2; peers <= 12 && !found; ++peers) {
    for (int32_t count = 1; count <= 8 && !found; ++count) {
      FountainMachine a(0, peers), b(1, peers);
      for (int q = 0; q < peers; ++q) {
        if (q == 1) continue;
        for (int32_t s = 0; s < count; ++s) a.Hold(q, s, FountainTestMessage(q, s));
      }
      // Built here only to measure the header; MessageFor builds the same message again for
      // sending.
      a.out.Build(a.View(), 1, 5, 0x7FFFFFF0);
      if ((OutgoingFountainMessage::kPayloadBits - a.out.GetHeaderBits()) % 32 != 0) continue;
      found = true;
      // A budget far beyond need, so the limit of 255 decides. That many 32-bit words take 1020
      // bytes, more than one packet's length byte can express.
      const auto packets = a.MessageFor(1, 5, 100000);
      EXPECT_EQ(a.out.GetPlannedCodeWords(), 255u) << "never more than 255";
      ASSERT_GE(packets.size(), 2u);
      EXPECT_EQ(packets[0][0], kFountainMore[0]);
      EXPECT_EQ(packets[0][1], OutgoingFountainMessage::kPayloadBytes);
      EXPECT_EQ(packets.back()[0], kFountainLast[0]);
      ASSERT_EQ(b.Take(packets, 0, 5), IncomingFountainMessage::Result::kComplete);
      for (int q = 0; q < peers; ++q) {
        if (q == 1) continue;
        const int32_t offered = std::min(count, 4);
        for (int32_t s = 0; s < offered; ++s) {
          if (!b.store.IsComplete(q, s)) continue;  // not among the 32 chosen
          uint8_t bytes[260];
          const uint32_t n = b.store.CopyMessage(q, s, bytes);
          EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), FountainTestMessage(q, s)) << q << "/" << s;
        }
      }
      EXPECT_GE(b.holdings[1].Contiguous(0), 0) << "255 code words bring something";
    }
  }
  EXPECT_TRUE(found) << "no match size gives a header of a whole number of words";
  // A budget below the header: no code words, the header alone still goes.
  FountainMachine a(0, 2);
  a.Hold(0, 0, FountainTestMessage(0, 0));
  // Two peers' 16-bit starts alone take four bytes, so a budget of 3 leaves no room for code
  // words.
  const auto packets = a.MessageFor(1, 1, 3);
  EXPECT_EQ(a.out.GetPlannedCodeWords(), 0u);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][0], kFountainLast[0]);
}

TEST(FountainMessageTest, StartValuesWidenAgainstWhatIsKnown) {
  struct Case {
    int32_t sent;   // the sender's start
    int32_t known;  // the receiver's newest contiguous sequence of the sender
  };
  // Starts travel as 16 bits and are widened to the value nearest the known one. 0x20002 is sent
  // as 0x0002 and, next to 0x1FFF0, becomes 0x20002 again, not 0x10002. In the second case the
  // start lies behind what is known.
  const Case cases[] = {{0x20002, 0x1FFF0}, {0x1FFF0, 0x20003}, {5, -1}, {0x12345, 0x12300}};
  for (const Case& c : cases) {
    FountainMachine a(0, 2), b(1, 2);
    // A start is one past the contiguous mark, hence the - 1. A also believes B holds as much, so
    // nothing is offered and only the header counts.
    a.holdings[0].HoldThrough(0, c.sent - 1);
    a.holdings[1].HoldThrough(0, c.sent - 1);
    b.holdings[0].HoldThrough(0, c.known);
    const auto packets = a.MessageFor(1, 1, 128);
    ASSERT_EQ(b.Take(packets, 0, 1), IncomingFountainMessage::Result::kComplete);
    // An older start must not pull the mark back: with 0x1FFF0 sent and 0x20003 known, 0x20003
    // stays.
    EXPECT_EQ(b.holdings[0].Contiguous(0), std::max(c.sent - 1, c.known)) << std::hex << c.sent;
  }
}

TEST(FountainMessageTest, DamagedPacketsAreRefusedAndChangeNothing) {
  FountainMachine a(0, 3), b(1, 3);
  for (int32_t s = 0; s < 8; ++s) a.Hold(0, s, FountainTestMessage(0, s));
  const auto good = a.MessageFor(1, 2, 128)[0];
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int sender;
  };
  std::vector<uint8_t> wrongKind = good;
  wrongKind[0] = 0x41;
  std::vector<uint8_t> longer = good;
  longer[1] = uint8_t(good.size());  // two bytes past the end
  // The length byte agrees with the five bytes, but three payload bytes cannot hold the three
  // 16-bit starts of a three-peer match.
  std::vector<uint8_t> truncated = {good[0], 3, good[2], good[3], good[4]};
  std::vector<uint8_t> endless = {kFountainLast[0], 40};
  endless.resize(42, 0x00);  // statuses of symbol 0 without an end
  const Case cases[] = {{"kind", wrongKind, 0},     {"length past the bytes", longer, 0},
                        {"header cut", truncated, 0}, {"statuses without end", endless, 0},
                        {"from itself", good, 1},   {"from outside the match", good, 5}};
  // The same receiver takes each case in turn, so anything a refused packet left behind would show
  // in the following ones too.
  for (const Case& c : cases) {
    FountainHoldings before = b.holdings[0];
    EXPECT_EQ(b.in.ReceivePacket(c.bytes.data(), uint32_t(c.bytes.size()), c.sender, 2, b.View()),
              IncomingFountainMessage::Result::kRefused)
        << c.what;
    EXPECT_EQ(std::memcmp(&before, &b.holdings[0], sizeof before), 0) << c.what;
    EXPECT_FALSE(b.in.HasHeader()) << c.what;
  }
  // Any byte changed: refused or taken, never read past the packet.
  KCORE::RandomMT r(8);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes = good;
    const uint32_t flips = 1 + r.NextIndex(4);
    // The XOR value is 1 to 255, never 0, so each step changes its byte, though two steps on the
    // same byte may cancel out.
    for (uint32_t f = 0; f < flips; ++f) bytes[r.NextIndex(uint32_t(bytes.size()))] ^= uint8_t(1 + r.NextIndex(255));
    FountainMachine c(1, 3);
    // The result is ignored, since either outcome is allowed. The vector is exactly as long as the
    // packet, so a memory checker can catch a read past its end.
    c.Take({bytes}, 0, 2);
  }
}

}  // namespace
