// The bank reader against damaged banks: every refusal names the bank and
// leaves nothing half-read.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/sound/SoundBank.h"

namespace {

using namespace PLATFORM::SOUND;

// Builds a small valid bank with one record of each basic kind, tied together by hashed names: the
// event plays the sound, the sound uses media 12 and a curve over RPM, and the bus has a gain for
// the group's state. The damage tests below write at fixed offsets into its bytes, so adding a
// record or a list entry here moves the fields they aim at.
BankData SoundBankSample() {
  BankData b;
  b.bankId = HashName("Sample.bnk");
  b.parameters.push_back({HashName("RPM"), 800.0f, 0.0f, 9000.0f});
  BankGroup g;
  g.id = HashName("Phase");
  g.defaultState = HashName("Race");
  g.states.push_back(g.defaultState);
  b.groups.push_back(g);
  BankBus bus;
  bus.id = HashName("Music");
  bus.stateGains.push_back({g.id, g.defaultState, 0.5f});
  b.buses.push_back(bus);
  BankSound s;
  s.id = HashName("Loop");
  s.media = 12;
  s.flags = SoundFlags::Loop;
  BankCurve c;
  c.parameter = HashName("RPM");
  c.points.push_back({0.0f, 0.5f});
  c.points.push_back({9000.0f, 1.5f});
  s.curves.push_back(c);
  b.sounds.push_back(s);
  BankEvent e;
  e.id = HashName("Play_Loop");
  e.actions.push_back({ActionType::Play, s.id, 0});
  b.events.push_back(e);
  b.media.push_back(12);
  return b;
}

std::vector<uint8_t> SoundBankSampleBytes() {
  std::vector<uint8_t> bytes;
  std::string error;
  // A failure here is recorded but does not stop the calling test.
  EXPECT_TRUE(WriteBank(SoundBankSample(), bytes, &error)) << error;
  return bytes;
}

void SoundBankPut(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
  // Writes v in little-endian order, low byte first. There is no bounds check: the caller must
  // leave four bytes from at onwards.
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// The offset of a chunk's payload (its record count) by tag.
std::size_t SoundBankChunk(const std::vector<uint8_t>& bytes, const char* tag) {
  // Chunks follow the header one after another, each a 4-byte tag, a 4-byte size and the payload.
  // The size covers the payload alone, so the step to the next chunk is 8 more.
  std::size_t pos = kBankHeaderSize;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = 0;
    // Copied and not read through a pointer cast, because a chunk may start at an unaligned
    // offset.
    std::memcpy(&size, &bytes[pos + 4], 4);
    if (std::memcmp(&bytes[pos], tag, 4) == 0) return pos + 8;
    pos += 8 + size;
  }
  ADD_FAILURE() << "no chunk " << tag;
  return 0;
}

TEST(SoundBank, WrittenBanksReadBackWhole) {
  std::vector<uint8_t> bytes = SoundBankSampleBytes();
  BankData back;
  std::string error;
  ASSERT_TRUE(ReadBank(bytes.data(), bytes.size(), "Sample.bnk", back, &error)) << error;
  EXPECT_EQ(back.bankId, HashName("Sample.bnk"));
  ASSERT_EQ(back.sounds.size(), 1u);
  ASSERT_EQ(back.sounds[0].curves.size(), 1u);
  // Exact comparison is fine for these floats, as the bank should give back the same values it was
  // given.
  EXPECT_EQ(back.sounds[0].curves[0].points[1].y, 1.5f);
  EXPECT_EQ(back.buses[0].stateGains[0].gain, 0.5f);
  EXPECT_EQ(back.events[0].actions[0].target, HashName("Loop"));
  EXPECT_EQ(back.media[0], 12u);
  // The curve: flat beyond its ends, linear between.
  const BankCurve& c = back.sounds[0].curves[0];
  EXPECT_EQ(EvaluateCurve(c, -5.0f), 0.5f);
  // Halfway between the points at 0 and 9000: 0.5 + 0.5 * (1.5 - 0.5) = 1.
  EXPECT_EQ(EvaluateCurve(c, 4500.0f), 1.0f);
  EXPECT_EQ(EvaluateCurve(c, 1e9f), 1.5f);
  // NaN compares false with any bound, so it would pass through plain range tests; the curve
  // answers its first value instead.
  EXPECT_EQ(EvaluateCurve(c, std::numeric_limits<float>::quiet_NaN()), 0.5f);
}

TEST(SoundBank, EveryTruncationIsRefused) {
  std::vector<uint8_t> bytes = SoundBankSampleBytes();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    SoundBankPut(bytes, 12, uint32_t(bytes.size()));
    // Offset 12 holds the file size. With it patched to the cut length, a comparison of sizes no
    // longer catches the cut, and the reader has to notice the missing data itself. Cuts below 16
    // bytes do not contain the whole field.
    if (cut.size() >= 16) SoundBankPut(cut, 12, uint32_t(n));  // even when the header agrees
    BankData out;
    std::string error;
    EXPECT_FALSE(ReadBank(cut.data(), cut.size(), "Cut.bnk", out, &error)) << n;
    EXPECT_NE(error.find("Cut.bnk"), std::string::npos) << error;
    // A refused read must not leave the records that came before the cut in the output.
    EXPECT_TRUE(out.sounds.empty() && out.events.empty());
  }
}

TEST(SoundBank, DamagedFieldsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    const char* chunk;   // null: the header
    std::size_t offset;  // from the chunk's payload, or the file's start
    uint32_t value;
    const char* reason;
  };
  // The bit pattern of a quiet NaN, given as an integer because the damage is written as raw
  // bytes.
  const uint32_t nan = 0x7FC00000u;
  // Chunk offsets start at the record count, so the first record begins at 4: a group's second
  // word, its kind, is at 8. The parameter count of 0x10000000 is chosen to overflow: times 16
  // bytes a record it is 2^32, which wraps to 0 in 32 bits and would pass a careless size check.
  // The counts of 1000 and 3 are modest but still more than the payload holds.
  const Case cases[] = {
      {"magic", nullptr, 0, 0x5842534Bu, "not a sound bank"},
      {"version", nullptr, 4, 2, "version"},
      {"file size", nullptr, 12, 1u << 30, "file size"},
      {"chunk count", nullptr, 16, 9, "too many chunks"},
      {"parameter count", "PARM", 0, 0x10000000u, "parameter count"},
      {"parameter range", "PARM", 12, 0xC0000000u /* -2 as min > max */, "parameter range"},
      {"group kind", "GRUP", 8, 9, "group kind"},
      {"group states", "GRUP", 16, 1000, "group state count"},
      {"bus gain", "BUS ", 16, nan, "bus gain"},
      {"sound flags", "SOND", 16, 0x80, "sound flags"},
      {"sound pitch", "SOND", 24, 0, "sound values"},
      {"curve target", "SOND", 52, 7, "curve"},
      {"curve points", "SOND", 56, 0, "curve"},
      {"action kind", "EVNT", 12, 0, "action kind"},
      {"action count", "EVNT", 8, 0xFFFFFFFFu, "action count"},
      {"media count", "MDIA", 0, 3, "media count"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = SoundBankSampleBytes();
    std::size_t at = c.chunk ? SoundBankChunk(bytes, c.chunk) + c.offset : c.offset;
    // This case's offset counts from the record, not the payload, so the 4 bytes of the count are
    // added: 4 + 12 = 16 is the maximum. Setting it to -2 puts it below the minimum of 0. At
    // payload offset 12 the value would land on the minimum and leave the range valid.
    if (c.chunk && std::strcmp(c.name, "parameter range") == 0) at = SoundBankChunk(bytes, "PARM") + 4 + 12;
    SoundBankPut(bytes, at, c.value);
    BankData out;
    std::string error;
    EXPECT_FALSE(ReadBank(bytes.data(), bytes.size(), "Damaged.bnk", out, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("Damaged.bnk"), std::string::npos) << c.name;
  }
}

TEST(SoundBank, RepeatedAndUnknownChunksAreRefused) {
  std::vector<uint8_t> bytes = SoundBankSampleBytes();
  std::vector<uint8_t> unknown = bytes;
  // Overwrites the tag of the first chunk and leaves its size and payload intact, so the tag is
  // the one thing wrong.
  std::memcpy(&unknown[kBankHeaderSize], "XXXX", 4);
  BankData out;
  std::string error;
  EXPECT_FALSE(ReadBank(unknown.data(), unknown.size(), "U.bnk", out, &error));
  EXPECT_NE(error.find("unknown chunk"), std::string::npos) << error;
  std::vector<uint8_t> repeated = bytes;
  std::size_t media = SoundBankChunk(bytes, "MDIA");
  // The payload offset less 8 is the chunk's tag. Renaming the media chunk gives the bank a second
  // PARM, and the check asks for the bank's name in the error without fixing the reason.
  std::memcpy(&repeated[media - 8], "PARM", 4);
  EXPECT_FALSE(ReadBank(repeated.data(), repeated.size(), "R.bnk", out, &error));
  EXPECT_NE(error.find("R.bnk"), std::string::npos) << error;
}

// A damage to one field of an optional chunk's payload, and the reason the
// reader gives for it.
struct ChunkDamage {
  const char* name;
  std::size_t offset;  // from the chunk's payload
  uint32_t value;
  const char* reason;
};

// Every cut of the bank is refused, and so is each damage, with its reason
// and without the chunk's entries read back.
void ExpectDamageRefused(const std::vector<uint8_t>& bytes, const char* chunk, std::initializer_list<ChunkDamage> cases,
                         bool (*nothingRead)(const BankData&)) {
  BankData back;
  std::string error;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    // The size field is made to agree with the cut, so the optional chunk's own bounds are tested
    // too.
    if (cut.size() >= 16) SoundBankPut(cut, 12, uint32_t(n));
    EXPECT_FALSE(ReadBank(cut.data(), cut.size(), "Cut.bnk", back, &error)) << n;
  }
  for (const ChunkDamage& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    // The offset is looked up by tag, so the chunk's place in the bank does not matter, just the
    // layout inside it.
    SoundBankPut(damaged, SoundBankChunk(damaged, chunk) + c.offset, c.value);
    EXPECT_FALSE(ReadBank(damaged.data(), damaged.size(), "Damaged.bnk", back, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // A plain function pointer, so the lambdas passed in cannot capture; each looks at the one
    // list its chunk fills.
    EXPECT_TRUE(nothingRead(back)) << c.name;
  }
}

// Effects ride in a chunk of their own, written only when a bank has any,
// so a bank without them keeps its bytes.
TEST(SoundBank, EffectsReadBackAndDamagedOnesAreRefused) {
  BankData b = SoundBankSample();
  std::vector<uint8_t> plain;
  std::string error;
  ASSERT_TRUE(WriteBank(b, plain, &error)) << error;
  EXPECT_EQ(plain, SoundBankSampleBytes());
  // Byte 16 is the low byte of the chunk count: six for the basic chunks, seven once effects are
  // added.
  EXPECT_EQ(plain[16], 6);
  BankEffect e;
  e.ownerKind = EffectOwner::Bus;
  e.owner = HashName("Music");
  e.company = 256;
  e.plugin = 110;
  e.levelParameter = HashName("RPM");
  e.parameters.push_back({HashName("edge"), 0.5f});
  e.parameters.push_back({HashName("gain"), 0.9f});
  b.effects.push_back(e);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(WriteBank(b, bytes, &error)) << error;
  EXPECT_EQ(bytes[16], 7);
  BankData back;
  ASSERT_TRUE(ReadBank(bytes.data(), bytes.size(), "Fx.bnk", back, &error)) << error;
  ASSERT_EQ(back.effects.size(), 1u);
  const BankEffect& r = back.effects[0];
  EXPECT_EQ(r.ownerKind, EffectOwner::Bus);
  EXPECT_EQ(r.owner, HashName("Music"));
  EXPECT_EQ(r.company, 256u);
  EXPECT_EQ(r.plugin, 110u);
  EXPECT_EQ(r.levelParameter, HashName("RPM"));
  ASSERT_EQ(r.parameters.size(), 2u);
  EXPECT_EQ(r.parameters[1].name, HashName("gain"));
  EXPECT_EQ(r.parameters[1].value, 0.9f);

  // After the effect count at 0, the first effect has its owner kind at 4, then owner, company,
  // plugin and level parameter, and its parameter count at 24. The first parameter's name is at 28
  // and its value at 32. Infinity is refused there, as is a count one above the limit.
  ExpectDamageRefused(bytes, "EFCT", {
      {"effect count", 0, 1000, "effect count"},
      {"owner kind", 4, 2, "effect owner kind"},
      {"parameter count", 24, kBankMaxEffectParameters + 1, "effect parameter count"},
      {"parameter count past the end", 24, 0xFFFFFFFFu, "effect parameter count"},
      {"parameter value", 32, 0x7F800000u /* infinity */, "effect parameter value"},
  }, [](const BankData& d) { return d.effects.empty(); });
  // Too many settings: the writer refuses what the reader would.
  b.effects[0].parameters.resize(kBankMaxEffectParameters + 1);
  EXPECT_FALSE(WriteBank(b, bytes, &error));
}

// Generated sources ride in a chunk of their own too, beside the effects;
// a bank without them keeps its bytes.
TEST(SoundBank, SourcesReadBackAndDamagedOnesAreRefused) {
  BankData b = SoundBankSample();
  BankSource src;
  // A source belongs to a sound by id, so it takes the id of the sound already in the bank.
  src.sound = b.sounds[0].id;
  src.company = 0;
  src.plugin = 100;
  src.parameters.push_back({HashName("frequency"), 440.0f});
  src.parameters.push_back({HashName("level"), 0.5f});
  b.sources.push_back(src);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(WriteBank(b, bytes, &error)) << error;
  EXPECT_EQ(bytes[16], 7);
  BankData back;
  ASSERT_TRUE(ReadBank(bytes.data(), bytes.size(), "Src.bnk", back, &error)) << error;
  ASSERT_EQ(back.sources.size(), 1u);
  EXPECT_EQ(back.sources[0].sound, b.sounds[0].id);
  EXPECT_EQ(back.sources[0].plugin, 100u);
  ASSERT_EQ(back.sources[0].parameters.size(), 2u);
  EXPECT_EQ(back.sources[0].parameters[0].name, HashName("frequency"));
  EXPECT_EQ(back.sources[0].parameters[0].value, 440.0f);
  // With effects as well: both optional chunks.
  BankEffect fx;
  // The owner kind keeps its default while the owner is a sound's id, and the bank is accepted
  // that way.
  fx.owner = b.sounds[0].id;
  fx.plugin = 106;
  b.effects.push_back(fx);
  std::vector<uint8_t> both;
  ASSERT_TRUE(WriteBank(b, both, &error)) << error;
  EXPECT_EQ(both[16], 8);
  // The output still holds the bank read before. One source afterwards, not two, shows that a read
  // replaces the old content and does not add to it.
  ASSERT_TRUE(ReadBank(both.data(), both.size(), "Both.bnk", back, &error)) << error;
  EXPECT_EQ(back.sources.size(), 1u);
  EXPECT_EQ(back.effects.size(), 1u);

  // A source record has neither an owner kind nor a level parameter, so its fields sit 8 bytes
  // earlier than an effect's: the parameter count is at 16 and the first value at 24.
  ExpectDamageRefused(bytes, "SRCE", {
      {"source count", 0, 1000, "source count"},
      {"parameter count", 16, kBankMaxEffectParameters + 1, "source parameter count"},
      {"parameter count past the end", 16, 0xFFFFFFFFu, "source parameter count"},
      {"parameter value", 24, 0x7FC00000u /* NaN */, "source parameter value"},
  }, [](const BankData& d) { return d.sources.empty(); });
}

TEST(SoundBank, TheWriterRefusesWhatTheReaderWould) {
  BankData b = SoundBankSample();
  // Both points now have x = 0. Points must strictly increase, as interpolating between equal ones
  // would divide by zero.
  b.sounds[0].curves[0].points[1].x = 0.0f;  // not increasing
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(WriteBank(b, bytes, &error));
  // A refused write leaves no partial bank that a caller could save by mistake.
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(error.find("curve"), std::string::npos) << error;
}

}  // namespace
