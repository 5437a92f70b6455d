// Upgrades of tracks, events and cities from hand-made files of their older
// versions.

#include <gtest/gtest.h>

#include <cstring>

#include "RecordTestSupport.h"
#include "kcore/record/RecordTypes.h"

using namespace KCORE;
using namespace record_test;

namespace {

// Load stores the hand-made bytes as a file in memory and opens it, which upgrades an older record
// to the current layout. The slots stay open until TearDown, so the returned pointer can be read
// to the end of the test.
class RecordUpgrade : public testing::Test {
 protected:
  void SetUp() override { TaggedTypeRegistry::Initialize(true); }
  void TearDown() override {
    for (uint32_t slot : slots_) kkMemory::Close(slot);
    // Runs after the slots are closed, so a block left open by an upgrade would show up here.
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
  }
  template <typename T>
  T* Load(const char* name, const char* tag, const Bytes& file) {
    files.files[name] = file;
    const uint32_t slot = kkMemory::Open(name, MakeTag(tag));
    EXPECT_NE(slot, 0u) << TaggedTypeRegistry::GetLastError();
    // The expectation above does not stop the test, so a failed open gives null and each caller
    // asserts on the pointer before using it.
    if (slot == 0) return nullptr;
    slots_.push_back(slot);
    return static_cast<T*>(kkMemory::GetData(slot));
  }
  MemoryFiles files;

 private:
  std::vector<uint32_t> slots_;
};

// Fields from flags to trafficOn.
Be& Rules(Be& b, uint32_t flags, int32_t mode, int32_t weather, int32_t player, int32_t ai, int32_t count,
          int32_t traffic) {
  return b.u32(flags).u32(mode).u32(weather).u32(player).u32(ai).u32(count).u32(traffic);
}

// The first of the six floats is the one that reads back as location[0]; the others are fixed.
Be& Object(Be& b, int32_t id, float x) {
  b.u32(id).f32(x).f32(0).f32(0).f32(0).f32(0).f32(1);
  return b;
}

// An edtr 3 element with one block, one new object and one deleted object.
Be& CurrentTrack(Be& b) {
  // Four lists and a flags word follow each other: blocks, new objects, transformed objects,
  // deleted objects. A deleted object is only an id, here 77, without the floats of a full object.
  // The closing 1 reads back as kTrackValidated.
  b.array("edbl", 0, 1).u8(5).u8(1);
  Object(b.array("edob", 0, 1), 40, 2.5f);
  b.array("edob", 0, 0);
  b.array("edob", 0, 1).u32(77);
  return b.u32(1);
}

// An event keeps its track as an array of one element. Callers check the count first, since an
// empty array has no element to refer to.
const EditorTrackRecord& TrackOf(const EventRecord& e) {
  return *static_cast<const EditorTrackRecord*>(e.track.data);
}

TEST_F(RecordUpgrade, CityOfVersion0WithVersion2EventsBecomesVersion1With7) {
  Be file;
  // The events inside carry their own version 2, so the city and its elements have to be upgraded
  // separately.
  file.header("ucty", 0).array("uevt", 2, 2);
  Rules(file.str("first"), 1, 2, 3, 4, 1, 5, 0);
  Rules(file.str("second"), 0, 4, 18, 0, 2, 0, 1);
  auto* city = Load<CityRecord>("c.ucty", "ucty", file.bytes);
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->version, 0);
  // The file holds nothing but events, so this flag is set by the upgrade.
  EXPECT_EQ(city->flags, kCityModifiedLocally);
  ASSERT_EQ(city->events.count, 2u);
  EXPECT_EQ(city->events.handle->type->version, 7u);
  const auto* events = static_cast<const EventRecord*>(city->events.data);
  EXPECT_STREQ(events[0].name.text, "first");
  EXPECT_STREQ(events[1].name.text, "second");
  EXPECT_EQ(events[0].rules.flags, 1u);
  EXPECT_EQ(events[0].rules.gamemode, 2);
  EXPECT_EQ(events[0].rules.weather, 3);
  EXPECT_EQ(events[1].rules.weather, 18);
  EXPECT_EQ(events[0].rules.AIcount, 5);
  EXPECT_EQ(events[1].rules.trafficOn, 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The classes were enumerations until version 5 and restart at 0.
    EXPECT_EQ(events[i].rules.playerVehicleClass, 0);
    EXPECT_EQ(events[i].rules.AIVehicleClass, 0);
    // Version 2 events are written without a track; the upgrade supplies one that is empty.
    ASSERT_EQ(events[i].track.count, 1u);
    EXPECT_EQ(TrackOf(events[i]).blocks.count, 0u);
    EXPECT_EQ(TrackOf(events[i]).newObjects.count, 0u);
    EXPECT_EQ(events[i].lapCount, 2);
    EXPECT_EQ(events[i].AIDifficulty, 0);
    EXPECT_EQ(events[i].startTime, 0);
    EXPECT_EQ(events[i].creatorScore, 0);
    EXPECT_EQ(events[i].eventLocationIndex, -1);
  }
}

// Blocks survive the upgrade as they were, while the one object in the file is dropped and the
// three newer object lists start empty.
TEST_F(RecordUpgrade, TrackOfVersion2KeepsItsBlocksAndLosesItsObjects) {
  Be file;
  file.header("edtr", 2).array("edbl", 0, 2).u8(1).u8(2).u8(3).u8(4);
  Object(file.array("edob", 0, 1), 9, 1.0f);
  file.u32(3).u32(1).u32(0);
  auto* track = Load<EditorTrackRecord>("t.edtr", "edtr", file.bytes);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->blocks.count, 2u);
  const auto* blocks = static_cast<const EditorBlockRecord*>(track->blocks.data);
  // A block is two bytes, id and then rotation, so the bytes 1 2 3 4 become the blocks (1, 2) and
  // (3, 4).
  EXPECT_EQ(blocks[0].id, 1);
  EXPECT_EQ(blocks[0].rotation, 2);
  EXPECT_EQ(blocks[1].id, 3);
  EXPECT_EQ(track->newObjects.count, 0u);
  EXPECT_EQ(track->transformedObjects.count, 0u);
  EXPECT_EQ(track->deletedObjects.count, 0u);
  EXPECT_EQ(track->flags, kTrackValidated);
}

// Starts at the oldest layout, so the track goes through each step up to version 3, and the block
// with id 7 has to survive them together.
TEST_F(RecordUpgrade, TrackOfVersion0PassesEveryStep) {
  Be file;
  file.header("edtr", 0).array("edbl", 0, 1).u8(7).u8(3);
  // The inner call runs first, so object 1 is written before object 2.
  Object(Object(file.array("edob", 0, 2), 1, 0), 2, 0);
  file.u32(2).u32(2).u8(4).u8(5).u8(1);  // counts, weather, AI count, game mode
  auto* track = Load<EditorTrackRecord>("t0.edtr", "edtr", file.bytes);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->blocks.count, 1u);
  EXPECT_EQ(static_cast<const EditorBlockRecord*>(track->blocks.data)->id, 7);
  EXPECT_EQ(track->flags, kTrackValidated);
  EXPECT_EQ(track->newObjects.count, 0u);
}

TEST_F(RecordUpgrade, EventOfVersion4KeepsTrackAndScoreAndGetsNoLocation) {
  Be file;
  file.header("uevt", 4).str("derby");
  Rules(file, 1, 1, 2, 3, 2, 6, 1);
  CurrentTrack(file.array("edtr", 3, 1));
  // The word after the track is the creator score, the last field of a version 4 event.
  file.u32(55);
  auto* event = Load<EventRecord>("e4.uevt", "uevt", file.bytes);
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(event->name.text, "derby");
  // The file has no location field, and -1 stands for none; 0 would look like a real index.
  EXPECT_EQ(event->eventLocationIndex, -1);
  EXPECT_EQ(event->creatorScore, 55);
  EXPECT_EQ(event->lapCount, 2);
  EXPECT_EQ(event->AIDifficulty, 0);
  EXPECT_EQ(event->startTime, 0);
  EXPECT_EQ(event->rules.AIcount, 6);
  ASSERT_EQ(event->track.count, 1u);
  const EditorTrackRecord& track = TrackOf(*event);
  ASSERT_EQ(track.blocks.count, 1u);
  EXPECT_EQ(static_cast<const EditorBlockRecord*>(track.blocks.data)->id, 5);
  ASSERT_EQ(track.newObjects.count, 1u);
  EXPECT_EQ(static_cast<const EditorObjectRecord*>(track.newObjects.data)->location[0], 2.5f);
  ASSERT_EQ(track.deletedObjects.count, 1u);
  EXPECT_EQ(static_cast<const EditorObjectIdRecord*>(track.deletedObjects.data)->id, 77);
  EXPECT_EQ(track.flags, kTrackValidated);
}

TEST_F(RecordUpgrade, EventOfVersion0GetsDefaultRules) {
  // The file is just a name, so the rules, the track and the lap count below are defaults. Load
  // copies the bytes before the temporary goes away.
  auto* event = Load<EventRecord>("e0.uevt", "uevt", Be().header("uevt", 0).str("old").bytes);
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(event->name.text, "old");
  EXPECT_EQ(event->rules.flags, 0u);
  EXPECT_EQ(event->rules.AIcount, 1);
  EXPECT_EQ(event->rules.trafficOn, 1);
  EXPECT_EQ(event->track.count, 1u);
  EXPECT_EQ(event->lapCount, 2);
}

TEST_F(RecordUpgrade, EventOfVersion3WithAnOlderTrackUpgradesBoth) {
  Be file;
  file.header("uevt", 3).str("nested");
  Rules(file, 1, 0, 0, 1, 1, 3, 1);
  // The track inside is an edtr of version 1: upgraded while the array is read.
  file.array("edtr", 1, 1).array("edbl", 0, 1).u8(9).u8(0).array("edob", 0, 0).u32(0).u32(0);
  auto* event = Load<EventRecord>("e3.uevt", "uevt", file.bytes);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->track.count, 1u);
  EXPECT_EQ(static_cast<const EditorBlockRecord*>(TrackOf(*event).blocks.data)->id, 9);
  EXPECT_EQ(TrackOf(*event).flags, kTrackValidated);
  // Version 3 ends after the track, so the score starts at 0.
  EXPECT_EQ(event->creatorScore, 0);
}

TEST_F(RecordUpgrade, EventOfVersion6KeepsItsVehicleClasses) {
  Be file;
  file.header("uevt", 6).str("six");
  Rules(file, 1, 0, 0, 3, 2, 3, 1);
  CurrentTrack(file.array("edtr", 3, 1));
  // Score 10, location 4, laps 5 and difficulty 2, in the order in which they are read back.
  file.u32(10).u32(4).u32(5).u32(2);
  auto* event = Load<EventRecord>("e6.uevt", "uevt", file.bytes);
  ASSERT_NE(event, nullptr);
  // Unlike the events of version 2 above, whose classes restart at 0, this one keeps the 3 and 2
  // from its file.
  EXPECT_EQ(event->rules.playerVehicleClass, 3);
  EXPECT_EQ(event->rules.AIVehicleClass, 2);
  EXPECT_EQ(event->eventLocationIndex, 4);
  EXPECT_EQ(event->lapCount, 5);
  EXPECT_EQ(event->AIDifficulty, 2);
}

TEST_F(RecordUpgrade, CurrentEventRoundTripsByteExact) {
  Be file;
  file.header("uevt", 7).str("now");
  Rules(file, 1, 4, 7, 2, 1, 8, 0);
  CurrentTrack(file.array("edtr", 3, 1));
  file.u32(99).u32(3).u32(4).u32(1).u32(1234);
  auto* event = Load<EventRecord>("e7.uevt", "uevt", file.bytes);
  ASSERT_NE(event, nullptr);
  // No upgrade is involved at version 7, so writing must reproduce the file exactly, including the
  // nested track lists.
  EXPECT_EQ(WriteRecordBytes(event, RootOf("uevt")), file.bytes);

  // A copy through the converters' helper writes the same bytes.
  Image copy(*RootOf("uevt").type);
  // The copy starts as a fresh image, so the name, the rules and the track lists it writes must
  // come from the helper.
  RecordConverters::CopyEvent(copy.As<EventRecord>(), *event);
  EXPECT_EQ(WriteRecordBytes(copy.data, RootOf("uevt")), file.bytes);
}

// An upgrade is possible only if a converter exists for each step between the two versions; one
// missing step refuses the whole range.
TEST_F(RecordUpgrade, UpgradeNeedsEveryStep) {
  std::string why;
  EXPECT_TRUE(TypeRegistry::CanUpgrade(MakeTag("uevt"), 0, 7, &why));
  EXPECT_FALSE(TypeRegistry::CanUpgrade(MakeTag("scne"), 5, 6, &why));
  EXPECT_NE(why.find("scne"), std::string::npos);
  EXPECT_FALSE(TypeRegistry::CanUpgrade(MakeTag("smta"), 0, 1, &why));
  // Version 7 is the newest event layout, so there is no step to 8.
  EXPECT_FALSE(TypeRegistry::CanUpgrade(MakeTag("uevt"), 7, 8, &why));
  // A failed upgrade releases the old image and leaves the destination alone.
  const RecordType& old = TypeOf("uevt", 7);
  void* image = TypeRegistry::CreateRecordData(old);
  // The name is the first field of an event, so the image can be addressed as a string. The text
  // gives the image something of its own to release.
  TypeRegistry::SetString(static_cast<RecordString*>(image), "leak check");
  uint8_t destination[96];
  // A pattern that no upgrade step would be expected to leave behind shows whether the destination
  // was touched.
  std::memset(destination, 0xAB, sizeof destination);
  // Upgrade takes over the image even when it fails, so the test does not free it itself.
  EXPECT_FALSE(TypeRegistry::Upgrade(MakeTag("uevt"), 7, 8, image, destination));
  EXPECT_EQ(destination[0], 0xAB);
}

}  // namespace
