// A race's journal file: written and read back whole; every way a file
// from disk can be broken is refused with a reason; and the frames the
// single-player link records and replays keep their bits.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/RaceJournalFile.h"

namespace {

using KENGINE::RaceJournal;

// The event name is exactly 34 bytes and the first frame holds no bits; the fixed offsets in the
// broken-file test rest on both, so a change here moves them. The frames cover no bits, a
// part-filled last byte (13 bits in two bytes) and whole bytes (64 bits in eight).
RaceJournal SampleJournal() {
  RaceJournal journal;
  journal.seed = 7;
  journal.laps = 3;
  journal.cars = 8;
  journal.event = "Data.DevLauncher.Events.SampleRace";
  journal.frames.push_back({0, {}});
  journal.frames.push_back({13, {0xA5, 0x1F}});
  journal.frames.push_back({64, {1, 2, 3, 4, 5, 6, 7, 8}});
  // The product wraps modulo 2^64 on purpose, which gives hashes that fill all eight bytes.
  for (uint64_t t = 0; t < 40; ++t) journal.tickHashes.push_back(t * 0x9E3779B97F4A7C15ull);
  return journal;
}

// Overwrites four bytes in place, lowest byte first: 3 at offset 4 becomes 03 00 00 00. The vector
// must already reach at + 4, since nothing grows it.
void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

// The CRC made right again after a change, so that the check behind it is
// the one met.
void Reseal(std::vector<uint8_t>& bytes) {
  // The CRC covers everything but the last four bytes, where it is stored itself. The buffer needs
  // at least those four bytes, or the unsigned size would wrap; the inner call only yields zlib's
  // starting value.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size() - 4));
  Put32(bytes, bytes.size() - 4, uint32_t(crc));
}

TEST(RaceJournalFileTest, AJournalComesBackAsItWasWritten) {
  const RaceJournal journal = SampleJournal();
  std::string error;
  const std::vector<uint8_t> bytes = KENGINE::EncodeRaceJournal(journal, &error);
  // The encoder signals refusal with an empty vector and puts the reason in error.
  ASSERT_FALSE(bytes.empty()) << error;
  RaceJournal read;
  ASSERT_TRUE(KENGINE::DecodeRaceJournal(bytes.data(), bytes.size(), &read, &error)) << error;
  EXPECT_EQ(read, journal);

  RaceJournal tooLong = journal;
  tooLong.event.assign(RaceJournal::kMaxEventBytes + 1, 'x');
  EXPECT_TRUE(KENGINE::EncodeRaceJournal(tooLong, &error).empty());
  RaceJournal badFrame = journal;
  badFrame.frames[1].bits = 40;  // its two bytes hold 16
  EXPECT_TRUE(KENGINE::EncodeRaceJournal(badFrame, &error).empty());
}

TEST(RaceJournalFileTest, BrokenFilesAreRefusedWithAReason) {
  std::string error;
  const std::vector<uint8_t> good = KENGINE::EncodeRaceJournal(SampleJournal(), &error);
  // Offsets: magic 0, version 4, seed 8, laps 12, cars 16, event length 20,
  // event 24 (34 bytes), ticks per frame 58, frame count 62, frame 0 at 66.
  const std::size_t eventLength = 20, ticksPerFrame = 58, frameCount = 62, firstFrame = 66;
  // reseal says whether the CRC is renewed before decoding; reason is a piece of the message
  // expected, so a case refused by the wrong check fails.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool reseal;
    const char* reason;
  };
  // Patches a copy of the good file and leaves its CRC stale; the loop below reseals it where the
  // case asks for that.
  auto with = [&](std::size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    Put32(b, at, v);
    return b;
  };
  std::vector<uint8_t> flipped = good;
  // Byte 30 lies inside the event text, so only the CRC can tell that it changed.
  flipped[30] ^= 0x40;
  std::vector<uint8_t> trailing = good;
  // The extra byte goes ahead of the CRC, so that the last four bytes are still the checksum after
  // resealing.
  trailing.insert(trailing.end() - 4, 0);
  std::vector<uint8_t> hashesCut = good;
  // Takes out the eight bytes ahead of the CRC, the width of one hash, while the rest of the file
  // still speaks of 40.
  hashesCut.erase(hashesCut.end() - 12, hashesCut.end() - 4);
  // The limit cases sit one past each constant. The "cut short" ones use numbers the limits let
  // through but the file cannot back: 60000 bits would need 7500 bytes.
  const Case cases[] = {
      {"empty", {}, false, "is no race journal file"},
      {"another file's bytes", {'<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n'}, false,
       "is no race journal file"},
      {"a changed byte", flipped, false, "is damaged"},
      {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), false, "is damaged"},
      {"another version", with(4, 3), true, "has version 3"},
      {"an event past its limit", with(eventLength, RaceJournal::kMaxEventBytes + 1), true, "event longer"},
      {"no frame length", with(ticksPerFrame, 0), true, "no usable frame length"},
      {"more frames than allowed", with(frameCount, RaceJournal::kMaxFrames + 1), true, "more frames"},
      {"more frames than bytes", with(frameCount, 100000), true, "is cut short"},
      {"a frame past its limit", with(firstFrame, RaceJournal::kMaxFrameBits + 1), true, "longer than a frame"},
      {"a frame past the end", with(firstFrame, 60000), true, "is cut short"},
      {"hashes cut short", hashesCut, true, "is cut short"},
      {"bytes after the end", trailing, true, "bytes after its end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    if (c.reseal) Reseal(bytes);
    RaceJournal read;
    // The sample's seed is 7, so 99 survives only if the decoder leaves its output alone on
    // failure.
    read.seed = 99;
    error.clear();
    EXPECT_FALSE(KENGINE::DecodeRaceJournal(bytes.data(), bytes.size(), &read, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(read.seed, 99u) << c.what << ": a refused file changes nothing";
  }
  // The resealing itself keeps a good file good.
  std::vector<uint8_t> resealed = good;
  // Resealing an untouched file must give identical bytes, which shows that Reseal agrees with the
  // encoder on the CRC's range, place and byte order.
  Reseal(resealed);
  EXPECT_EQ(resealed, good);
}

// A network race's journal: every machine's frames in the simulation frames
// they were handed in, and the application's pace (40 frames).
RaceJournal NetworkJournal() {
  RaceJournal journal = SampleJournal();
  journal.players = 4;
  journal.localPlayer = 2;
  // The sample's frames name no simulation frame or player, so they are replaced by entries of
  // bits, bytes, simulation frame and player, ordered by simulation frame.
  journal.frames.clear();
  journal.frames.push_back({13, {0xA5, 0x1F}, 0, 0});
  journal.frames.push_back({0, {}, 0, 3});
  journal.frames.push_back({9, {0xFF, 0x01}, 4, 1});
  journal.frames.push_back({64, {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2});
  journal.paceStartPhaseUs = 15999;
  journal.paceSyncTimeMs = 123456;
  journal.paceSyncBaseMs = 120000;
  // The second number is a running count that may stand still but not fall: 0 up to f = 20, then 1
  // at 21 and 19 at 39.
  for (uint32_t f = 0; f < 40; ++f) journal.pace.push_back({1000 + f * 377, f > 20 ? f - 20 : 0});
  return journal;
}

TEST(RaceJournalFileTest, ANetworkJournalIsVersionTwoAndComesBackWhole) {
  std::string error;
  const std::vector<uint8_t> single = KENGINE::EncodeRaceJournal(SampleJournal(), &error);
  ASSERT_GE(single.size(), 8u);
  EXPECT_EQ(single[4], 1) << "a single machine's journal stays version 1";
  const RaceJournal journal = NetworkJournal();
  const std::vector<uint8_t> bytes = KENGINE::EncodeRaceJournal(journal, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  EXPECT_EQ(bytes[4], 2);
  RaceJournal read;
  ASSERT_TRUE(KENGINE::DecodeRaceJournal(bytes.data(), bytes.size(), &read, &error)) << error;
  EXPECT_EQ(read, journal);
  // No pace at all is kept too.
  RaceJournal unscheduled = journal;
  // Only the pace list is emptied; the start phase and sync readings stay and must come back too.
  // read still holds the earlier 40 entries, so equality also shows that decoding replaces them.
  unscheduled.pace.clear();
  const std::vector<uint8_t> plain = KENGINE::EncodeRaceJournal(unscheduled, &error);
  ASSERT_TRUE(KENGINE::DecodeRaceJournal(plain.data(), plain.size(), &read, &error)) << error;
  EXPECT_EQ(read, unscheduled);

  // What the writer refuses to put in a file.
  struct Bad {
    const char* what;
    RaceJournal journal;
  };
  // Every entry starts as a valid journal and gets a single fault, so a refusal can only come from
  // that fault.
  std::vector<Bad> bad(7, Bad{"", journal});
  // Entry 5 jumps to 100 while entry 6 is still 0, so the count falls.
  bad[4].journal.pace[5].serverTicks = 100;
  bad[5].what = "a frame longer than allowed";
  bad[5].journal.pace[7].frameUs = RaceJournal::kMaxFrameUs + 1;
  bad[6].what = "a start phase past any tick";
  // The phase is refused at the limit itself, whereas the frame length above is tested one past
  // it.
  bad[6].journal.paceStartPhaseUs = RaceJournal::kMaxFrameUs;
  bad[0].what = "one player";
  bad[0].journal.players = 1;
  bad[1].what = "this machine outside the players";
  bad[1].journal.localPlayer = 4;
  bad[2].what = "a frame of no player";
  bad[2].journal.frames[1].player = 4;
  bad[3].what = "frames out of order";
  // The entry before it belongs to simulation frame 4, so 3 steps back.
  bad[3].journal.frames[3].frame = 3;
  bad[4].what = "a pace running back";
  for (const Bad& b : bad) EXPECT_TRUE(KENGINE::EncodeRaceJournal(b.journal, &error).empty()) << b.what;
}

TEST(RaceJournalFileTest, BrokenNetworkJournalsAreRefusedWithAReason) {
  std::string error;
  const std::vector<uint8_t> good = KENGINE::EncodeRaceJournal(NetworkJournal(), &error);
  // Offsets: ticks per frame 58, players 62, local player 66, frame count
  // 70, frame 0 at 74 (simulation frame, player, bits, 2 bytes), frame 1 at
  // 88 (its player at 92); the pace's phase, readings and count ahead of
  // its 40 frames of 8 bytes and the CRC.
  const std::size_t players = 62, local = 66, secondPlayer = 92;
  // An entry takes 12 bytes ahead of its data: the second has none and ends at 100, the third has
  // two bytes and ends at 114.
  const std::size_t third = 88 + 12, fourth = third + 14;
  // Counted from the end: CRC, 40 entries of eight bytes, then the count itself. The phase and the
  // two sync readings are the 12 bytes before that.
  const std::size_t pace = good.size() - 4 - 8 * 40 - 4, phase = pace - 12;
  // Unlike its namesake in the test above, this one reseals the copy itself.
  auto with = [&](std::size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    Put32(b, at, v);
    Reseal(b);
    return b;
  };
  std::vector<uint8_t> paceBack = good;
  // Skips the count, 30 entries and entry 30's frame length to reach its tick count, which drops
  // from 10 to 0 after entry 29's 9.
  Put32(paceBack, pace + 4 + 8 * 30 + 4, 0);
  Reseal(paceBack);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"one player", with(players, 1), "names 1 players"},
      {"more players than a match has", with(players, RaceJournal::kMaxPlayers + 1), "players"},
      {"this machine outside them", with(local, 4), "player 4 as this machine's"},
      {"a frame of no player", with(secondPlayer, 4), "of no player or out of order"},
      {"a frame handed before the one ahead of it", with(fourth, 2), "out of order"},
      {"a pace longer than allowed", with(pace, RaceJournal::kMaxHashes + 1), "longer pace"},
      {"a pace past the end", with(pace, 41), "is cut short"},
      {"a pace running back", paceBack, "pace out of order"},
      {"a frame longer than allowed", with(pace + 4 + 8 * 3, RaceJournal::kMaxFrameUs + 1), "application frame 3 longer"},
      {"a start phase past any tick", with(phase, RaceJournal::kMaxFrameUs), "pace starting past a tick"},
  };
  for (const Case& c : cases) {
    RaceJournal read;
    read.seed = 99;
    error.clear();
    EXPECT_FALSE(KENGINE::DecodeRaceJournal(c.bytes.data(), c.bytes.size(), &read, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(read.seed, 99u) << c.what;
  }
}

TEST(RaceJournalFileTest, CapturedFramesKeepEveryBit) {
  // The lengths sit on and beside byte and 32-bit word edges, along with an empty stream and a
  // long one.
  for (uint32_t bits : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 250u}) {
    KENGINE::LockStepBitStream stream;
    // Bit 7 of the wrapping product gives an irregular but repeatable pattern, starting 0 1 0 0 1,
    // so a shifted or swapped bit shows up.
    for (uint32_t i = 0; i < bits; ++i) stream.WriteBits((i * 2654435761u >> 7) & 1u, 1);
    const RaceJournal::Frame frame = KENGINE::LocalLockStepLink::CaptureFrame(stream);
    EXPECT_EQ(frame.bits, bits);
    KENGINE::LockStepBitStream again;
    KENGINE::LocalLockStepLink::FillStream(frame, again);
    // The length must be the bit count, not rounded up to bytes: 9 bits come back as 9, not 16. It
    // is asserted first because the loop reads that many.
    ASSERT_EQ(again.GetWritePosition(), bits);
    for (uint32_t i = 0; i < bits; ++i) EXPECT_EQ(again.ReadBits(1), (i * 2654435761u >> 7) & 1u) << bits << " " << i;
  }
}

}  // namespace
