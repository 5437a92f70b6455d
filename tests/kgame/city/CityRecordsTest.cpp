// City records through their readers and writers: exact sizes and bytes,
// upgrades of older versions, and refusals of records whose counts do not fit
// their bytes or their limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kgame/city/CityEventRules.h"
#include "kgame/city/CityRecords.h"

// A named namespace keeps the using-directive out of the other files of a
// batched build.
namespace city_records_test {

using namespace KGAME::City;

// Big-endian builder of hand-made record files.
struct CityBe {
  // The builder methods return *this by reference, so a chain lists the fields in file order. The
  // chain ends in an lvalue, so taking .bytes copies the vector out before the temporary builder
  // dies at the end of the expression.
  Bytes bytes;
  CityBe& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  CityBe& u32(uint32_t v) {
    // The shift runs 24, 16, 8, 0, which puts the top byte first whatever the host's byte order:
    // 0x40 becomes 00 00 00 40.
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  CityBe& f32(float f) {
    uint32_t v;
    // Copying the bits keeps the float's exact pattern without breaking the aliasing rules; u32
    // then gives it the same byte order as the integers.
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  CityBe& tag(const char* t) {
    // Exactly four characters go out, with no terminator, so t must point to at least four.
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(t[i]));
    return *this;
  }
  // A record that stands alone starts with tag and version, 8 bytes. A list made by array() adds a
  // count, 12 bytes, and its elements then follow without headers of their own.
  CityBe& header(const char* t, uint32_t version) { return tag(t).u32(version); }
  CityBe& array(const char* t, uint32_t version, uint32_t count) { return tag(t).u32(version).u32(count); }
  CityBe& str(const std::string& s) {
    // The length goes first and no terminator follows, so an empty string still takes four bytes.
    u32(static_cast<uint32_t>(s.size()));
    for (char c : s) u8(static_cast<uint8_t>(c));
    return *this;
  }
  CityBe& blocks(uint32_t count, uint8_t firstId) {
    array("edbl", 0, count);
    // Each block is two bytes, id then rotation. Ids count up from firstId and wrap past 255;
    // rotations cycle through 0 to 4.
    for (uint32_t i = 0; i < count; ++i) u8(static_cast<uint8_t>(firstId + i)).u8(static_cast<uint8_t>(i % 5));
    return *this;
  }
  CityBe& objects(uint32_t count) {
    array("edob", 0, count);
    // Each object is 28 bytes: a four-byte id and six floats.
    for (uint32_t i = 0; i < count; ++i) u32(100 + i).f32(1).f32(2).f32(3).f32(0).f32(0.5f).f32(0);
    return *this;
  }
  // The body of a version 3 track without its header: four empty lists of 12 bytes and a flags
  // word, 52 bytes. Used after array("edtr", 3, n), where the list's header already gives the
  // version.
  CityBe& emptyTrack3() { return array("edbl", 0, 0).array("edob", 0, 0).array("edob", 0, 0).array("edob", 0, 0).u32(0); }
  // Seven words, 28 bytes. The third, 25, is the one the upgrade test expects back as the weather.
  CityBe& rules() { return u32(1).u32(3).u32(25).u32(2).u32(1).u32(4).u32(1); }
};

EditorTrack SampleTrack(uint32_t blocks, uint32_t added, uint32_t moved, uint32_t removed) {
  EditorTrack t;
  // Ids and rotations vary by position, so a reader that shifts or swaps the two bytes fails the
  // comparison after the round trip. The object lists below also differ from each other, with
  // negative ids among the moved ones.
  for (uint32_t i = 0; i < blocks; ++i) t.blocks.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i % 5)});
  for (uint32_t i = 0; i < added; ++i) t.newObjects.push_back({int32_t(i), {1.5f, 2, 3}, {0, 0.25f, 0}});
  for (uint32_t i = 0; i < moved; ++i) t.transformedObjects.push_back({-int32_t(i), {4, 5, 6}, {1, 0, 0}});
  for (uint32_t i = 0; i < removed; ++i) t.deletedObjects.push_back(int32_t(7 * i));
  t.flags = kTrackValidated;
  return t;
}

TEST(CityRecords, EditorTrackSizeFollowsItsLists) {
  struct Case {
    uint32_t p, n, t, d;
    size_t bytes;
  };
  // An empty track is 60 bytes: 8 of header, four list headers of 12 and 4 of flags. A block adds
  // 2, an added or moved object 28, a deleted id 4. So one block and five deletions give 60 + 2 +
  // 20 = 82, and 2048 added objects give 60 + 57344 = 57404.
  const Case cases[] = {
      {0, 0, 0, 0, 60}, {64, 0, 0, 0, 188}, {64, 2, 1, 3, 188 + 28 * 3 + 12}, {1, 0, 0, 5, 82}, {0, 2048, 0, 0, 57404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p << " blocks, " << c.n << "/" << c.t << "/" << c.d << " objects");
    const EditorTrack track = SampleTrack(c.p, c.n, c.t, c.d);
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(WriteEditorTrack(track, &bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), c.bytes);
    // The predicted size must agree with what the writer really produced, so a change to the
    // layout has to reach both functions.
    EXPECT_EQ(EditorTrackFileSize(track), c.bytes);
    EditorTrack back;
    ASSERT_TRUE(ReadEditorTrack(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_EQ(back, track);
  }
}

TEST(CityRecords, NewCityTrackIs64EmptyBlocksInBigEndian) {
  Bytes bytes;
  ASSERT_TRUE(WriteEditorTrack(EditorTrack::NewCityTrack(), &bytes));
  ASSERT_EQ(bytes.size(), 188u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "edtr");
  const Bytes version = {0, 0, 0, 3};
  EXPECT_TRUE(std::equal(version.begin(), version.end(), bytes.begin() + 4));
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "edbl");
  const Bytes count = {0, 0, 0, 0x40};
  // The list header starts at offset 8 with its tag, followed by its version at 12 and its count
  // at 16, so the first block lies at 20.
  EXPECT_TRUE(std::equal(count.begin(), count.end(), bytes.begin() + 16));
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(bytes[20 + 2 * i], 0x00) << i;
    // An empty cell is id 0 with rotation 4, not two zero bytes; the rotation is what marks it as
    // empty.
    EXPECT_EQ(bytes[21 + 2 * i], 0x04) << i;
  }
  // The deleted list carries the same element tag and version as the others.
  EXPECT_EQ(std::string(bytes.begin() + 172, bytes.begin() + 176), "edob");
}

TEST(CityRecords, OlderTracksLoadAsTheirBlocksMarkedValidated) {
  struct Case {
    uint32_t version;
    Bytes file;
  };
  // The fields after the blocks differ between these versions, and none of them reach the loaded
  // track. The files do hold objects, yet the object lists come back empty, and the flags become
  // kTrackValidated even for version 2, whose file ends in a zero word.
  const Case cases[] = {
      {0, CityBe().header("edtr", 0).blocks(3, 10).objects(2).u32(5).u32(6).u8(1).u8(2).u8(3).bytes},
      {1, CityBe().header("edtr", 1).blocks(3, 10).objects(1).u32(5).u32(6).bytes},
      {2, CityBe().header("edtr", 2).blocks(3, 10).objects(2).u32(5).u32(6).u32(0).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EditorTrack track;
    std::string error;
    ASSERT_TRUE(ReadEditorTrack(c.file.data(), c.file.size(), &track, &error)) << error;
    ASSERT_EQ(track.blocks.size(), 3u);
    EXPECT_EQ(track.blocks[0], (Block{10, 0}));
    // The third block has id 10 + 2 and rotation 2 % 5, so both bytes of each pair are read in
    // order.
    EXPECT_EQ(track.blocks[2], (Block{12, 2}));
    EXPECT_TRUE(track.newObjects.empty());
    EXPECT_TRUE(track.transformedObjects.empty());
    EXPECT_TRUE(track.deletedObjects.empty());
    EXPECT_EQ(track.flags, kTrackValidated);
  }
}

CityEvent SampleEvent(const std::string& name) {
  CityEvent e;
  e.name = name;
  e.track.push_back(EditorTrack::NewCityTrack());
  return e;
}

TEST(CityRecords, CityAndEventSizes) {
  Bytes bytes;
  ASSERT_TRUE(WriteCity(CityData{}, &bytes));
  // The 28 bytes are 8 of city header, 12 of event list header and two closing words.
  EXPECT_EQ(bytes.size(), 28u);

  // An event with an empty name and a 64-block track: 244 bytes inside the city.
  CityData city;
  city.events.push_back(SampleEvent(""));
  ASSERT_TRUE(WriteCity(city, &bytes));
  // The 244 bytes are 4 for the name length, 28 of rules, 12 of track list header, 180 of track
  // body (188 less its own 8-byte header) and five closing words.
  EXPECT_EQ(bytes.size(), 28u + 244u);

  city.events.assign(5, SampleEvent("Harbour"));
  // Only some events get changed fields, so a reader that mixes up events or drops a field cannot
  // produce an equal city.
  city.events[4].creatorScore = 1234;
  city.events[2].track[0] = SampleTrack(64, 3, 2, 1);
  city.version = 9;
  city.flags = kCityModifiedLocally;
  ASSERT_TRUE(WriteCity(city, &bytes));
  // The event count follows its element tag and version: "uevt" 7, then 5.
  const Bytes head = CityBe().header("ucty", 1).array("uevt", 7, 5).bytes;
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  CityData back;
  std::string error;
  ASSERT_TRUE(ReadCity(bytes.data(), bytes.size(), &back, &error)) << error;
  EXPECT_EQ(back, city);

  Bytes eventBytes;
  // An event is also a record of its own, so the same fields must survive outside a city.
  ASSERT_TRUE(WriteEvent(city.events[2], &eventBytes));
  CityEvent event;
  ASSERT_TRUE(ReadEvent(eventBytes.data(), eventBytes.size(), &event, &error)) << error;
  EXPECT_EQ(event, city.events[2]);
}

// A city of version 0 holding one event of the given version.
Bytes CityOfOneEvent(uint32_t eventVersion, const Bytes& eventFields) {
  CityBe be;
  // The event version sits in the list header and holds for the whole list. A version 0 city ends
  // right after its events, so nothing is appended behind the given fields.
  be.header("ucty", 0).array("uevt", eventVersion, 1);
  be.bytes.insert(be.bytes.end(), eventFields.begin(), eventFields.end());
  return be.bytes;
}

TEST(CityRecords, OlderEventsUpgradeStepByStep) {
  // Two blocks, one added and one moved object, no deletions and a flags word of 1, laid out as a
  // list of one version 3 track.
  const Bytes trackWithBlocks = CityBe().array("edtr", 3, 1).blocks(2, 30).objects(1).objects(1).array("edob", 0, 0).u32(1).bytes;
  struct Case {
    uint32_t version;
    Bytes fields;
    size_t blocks;
    int32_t weather, playerClass, lapCount, location;
  };
  // Each later version adds fields at the end, and those a file lacks take defaults: 2 laps,
  // location -1, weather 0. Version 5 ends in two more words, the second being location 3; version
  // 6 adds 8 laps and player class 2 after them.
  const Case cases[] = {
      {0, CityBe().str("Dock").bytes, 0, 0, 0, 2, -1},
      {1, CityBe().str("Dock").u32(1).bytes, 0, 0, 0, 2, -1},
      // Version 2 has no track: the event gets one without blocks.
      {2, CityBe().str("Dock").rules().bytes, 0, 25, 0, 2, -1},
      {3, [&] { CityBe b; b.str("Dock").rules(); b.bytes.insert(b.bytes.end(), trackWithBlocks.begin(), trackWithBlocks.end()); return b.bytes; }(), 2, 25, 0, 2, -1},
      {5, [&] { CityBe b; b.str("Dock").rules(); b.bytes.insert(b.bytes.end(), trackWithBlocks.begin(), trackWithBlocks.end()); b.u32(77).u32(3); return b.bytes; }(), 2, 25, 0, 2, 3},
      {6, [&] { CityBe b; b.str("Dock").rules(); b.bytes.insert(b.bytes.end(), trackWithBlocks.begin(), trackWithBlocks.end()); b.u32(77).u32(3).u32(8).u32(2); return b.bytes; }(), 2, 25, 2, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const Bytes file = CityOfOneEvent(c.version, c.fields);
    CityData city;
    std::string error;
    ASSERT_TRUE(ReadCity(file.data(), file.size(), &city, &error)) << error;
    EXPECT_EQ(city.version, 0);
    // A version 0 city has no closing words, so its version reads as 0 and its flags are set to
    // kCityModifiedLocally by the upgrade.
    EXPECT_EQ(city.flags, kCityModifiedLocally);
    ASSERT_EQ(city.events.size(), 1u);
    const CityEvent& e = city.events[0];
    EXPECT_EQ(e.name, "Dock");
    // Every event of version 2 or older gets one track without blocks.
    ASSERT_EQ(e.track.size(), 1u);
    EXPECT_EQ(e.track[0].blocks.size(), c.blocks);
    EXPECT_EQ(e.track[0].PlacedBlockCount() > 0, c.blocks > 0);
    EXPECT_EQ(e.weather, c.weather);
    EXPECT_EQ(e.playerVehicleClass, c.playerClass);
    EXPECT_EQ(e.lapCount, c.lapCount);
    EXPECT_EQ(e.eventLocationIndex, c.location);
    EXPECT_EQ(e.startTime, 0);
    if (c.version == 1) {
      EXPECT_EQ(e.AIcount, 1);
      EXPECT_EQ(e.trafficOn, 1);
    }
  }
}

TEST(CityRecords, EventWithoutTrackYieldsNoBlocksAndAnEmptyGrid) {
  const Bytes file = CityOfOneEvent(2, CityBe().str("Quay").rules().bytes);
  CityData city;
  ASSERT_TRUE(ReadCity(file.data(), file.size(), &city));
  const EditorTrack& track = city.events[0].track[0];
  EXPECT_EQ(track.PlacedBlockCount(), 0u);
  uint8_t ids[kBlockCount];
  // The buffer starts with a non-zero pattern, so the zeros checked below prove that GetBlockIds
  // writes every cell even when the track has no blocks.
  std::memset(ids, 0xAB, sizeof ids);
  track.GetBlockIds(ids);
  for (uint8_t id : ids) EXPECT_EQ(id, 0);
  // Cell (7, 7) lies in the grid but past the end of the empty list, and (-1, 0) lies outside the
  // grid; both must read as empty cells.
  EXPECT_EQ(track.BlockAt(7, 7).rotation, kEmptyRotation);
  EXPECT_EQ(track.BlockAt(-1, 0).rotation, kEmptyRotation);
}

TEST(CityRecords, BadRecordsAreRefusedAndChangeNothing) {
  // The file really holds all 65 blocks and every later field, so only the limit of 64 can refuse
  // it. The six events and two tracks below are complete in the same way. The last seven words are
  // five of the event and two of the city.
  const Bytes city65 = [] {
    CityBe b;
    b.header("ucty", 1).array("uevt", 7, 1).str("x").rules().array("edtr", 3, 1).blocks(65, 0);
    b.array("edob", 0, 0).array("edob", 0, 0).array("edob", 0, 0).u32(0);
    b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return b.bytes;
  }();
  const Bytes sixEvents = [] {
    CityBe b;
    b.header("ucty", 1).array("uevt", 7, 6);
    for (int i = 0; i < 6; ++i) b.str("").rules().array("edtr", 3, 0).u32(0).u32(0).u32(0).u32(0).u32(0);
    return b.u32(0).u32(0).bytes;
  }();
  const Bytes twoTracks = [] {
    CityBe b;
    b.header("ucty", 1).array("uevt", 7, 1).str("").rules().array("edtr", 3, 2).emptyTrack3().emptyTrack3();
    return b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes;
  }();
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"a count far beyond the bytes", CityBe().header("ucty", 1).array("uevt", 7, 0xFFFFFFFF).u32(0).bytes, ""},
      {"a block count beyond the bytes", CityBe().header("edtr", 3).array("edbl", 0, 0x40000000).u8(1).bytes, ""},
      {"65 blocks inside an event", city65, "at most 64"},
      {"six events", sixEvents, "at most 5"},
      {"two tracks in one event", twoTracks, "at most 1"},
      {"another tag", CityBe().header("edtr", 3).emptyTrack3().bytes, ""},
      {"a newer version", CityBe().header("ucty", 2).array("uevt", 7, 0).u32(0).u32(0).bytes, ""},
      {"stray bytes", CityBe().header("ucty", 1).array("uevt", 7, 0).u32(0).u32(0).u8(0).bytes, "stray"},
      {"a cut record", CityBe().header("ucty", 1).array("uevt", 7, 0).u32(0).bytes, ""},
      {"nothing", Bytes{}, ""},
  };
  CityData city;
  // The target already holds an event, so a reader that fills it in before the whole file is
  // checked shows up as a difference from the copy.
  city.events.push_back(SampleEvent("Keep"));
  const CityData before = city;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(ReadCity(c.file.data(), c.file.size(), &city, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(city, before);
  }

  // The other readers refuse their own overflows the same way.
  const Bytes track65 = CityBe().header("edtr", 3).blocks(65, 0).objects(0).objects(0).array("edob", 0, 0).u32(0).bytes;
  EditorTrack track = SampleTrack(2, 0, 0, 0);
  std::string trackError;
  EXPECT_FALSE(ReadEditorTrack(track65.data(), track65.size(), &track, &trackError));
  EXPECT_NE(trackError.find("at most 64"), std::string::npos) << trackError;
  EXPECT_EQ(track, SampleTrack(2, 0, 0, 0));
  // The 1025 ids are all present, so the refusal comes from the limit and not from a short file.
  const Bytes manyFavourites = [] {
    CityBe b;
    b.header("ulda", 0).array("fcts", 0, 1025);
    for (int i = 0; i < 1025; ++i) b.u32(i);
    return b.bytes;
  }();
  LocalData local{{1, 2}};
  std::string error;
  EXPECT_FALSE(ReadLocalData(manyFavourites.data(), manyFavourites.size(), &local, &error));
  EXPECT_NE(error.find("at most 1024"), std::string::npos) << error;
  EXPECT_EQ(local.favoriteCities, (std::vector<int32_t>{1, 2}));
  // One byte of data followed by an uncompressed size of 524289, one more than 512 * 1024. The
  // data itself is well formed, yet none of it may reach the reply.
  const Bytes tooBig = CityBe().header("trrs", 0).u32(1).u8(0).u32(524289).bytes;
  TrackReply reply;
  EXPECT_FALSE(ReadTrackReply(tooBig.data(), tooBig.size(), &reply, &error));
  EXPECT_TRUE(reply.trackData.empty());
}

TEST(CityRecords, WritersRefuseListsBeyondTheirLimits) {
  std::string error;
  // All five refused writes share this buffer, so the single check at the end shows that none of
  // them cleared it or left part of a record in it.
  Bytes bytes = {1, 2, 3};
  EXPECT_FALSE(WriteEditorTrack(SampleTrack(65, 0, 0, 0), &bytes, &error));
  EXPECT_FALSE(WriteEditorTrack(SampleTrack(0, 0, 2049, 0), &bytes, &error));
  CityData city;
  city.events.assign(6, CityEvent{});
  EXPECT_FALSE(WriteCity(city, &bytes, &error));
  city.events.assign(1, CityEvent{});
  city.events[0].track.assign(2, EditorTrack{});
  EXPECT_FALSE(WriteCity(city, &bytes, &error));
  LocalData local;
  local.favoriteCities.assign(1025, 5);
  EXPECT_FALSE(WriteLocalData(local, &bytes, &error));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

TEST(CityRecords, SmallRecordsRoundTrip) {
  Bytes bytes;
  std::string error;
  LocalData local{{42, -1, 1 << 30}};
  ASSERT_TRUE(WriteLocalData(local, &bytes));
  // Header 8, list header 12 and three ids of 4 bytes make 32.
  EXPECT_EQ(bytes.size(), 8u + 12u + 12u);
  LocalData localBack;
  ASSERT_TRUE(ReadLocalData(bytes.data(), bytes.size(), &localBack, &error)) << error;
  EXPECT_EQ(localBack, local);

  ASSERT_TRUE(WriteFavoriteCity(77, &bytes));
  EXPECT_EQ(bytes, CityBe().header("fcts", 0).u32(77).bytes);
  int32_t id = 0;
  ASSERT_TRUE(ReadFavoriteCity(bytes.data(), bytes.size(), &id, &error)) << error;
  EXPECT_EQ(id, 77);

  ASSERT_TRUE(WriteTrackRequest(TrackRequest{1234}, &bytes));
  EXPECT_EQ(bytes, CityBe().header("trrq", 0).u32(1234).bytes);
  TrackRequest request;
  ASSERT_TRUE(ReadTrackRequest(bytes.data(), bytes.size(), &request, &error)) << error;
  EXPECT_EQ(request.trackId, 1234);

  ASSERT_TRUE(WriteTrackReply(TrackReply{{9, 8, 7}, 300}, &bytes));
  // The reply is a byte count, the data, then the uncompressed size. That size is independent of
  // the count: 3 bytes are stored here with a size of 300.
  EXPECT_EQ(bytes, CityBe().header("trrs", 0).u32(3).u8(9).u8(8).u8(7).u32(300).bytes);
  TrackReply reply;
  ASSERT_TRUE(ReadTrackReply(bytes.data(), bytes.size(), &reply, &error)) << error;
  EXPECT_EQ(reply.trackData, (Bytes{9, 8, 7}));
  EXPECT_EQ(reply.uncompressedSize, 300);
}

TEST(CityEventRules, WeatherEntries) {
  // Numbers 17 and 18 are neighbours with different entries, while 25 and the negative -1 both
  // give the entry that 7 and 18 give.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Data.Weather.boroughs_base1"},    {7, "Data.Weather.commercial_base2"},
      {18, "Data.Weather.commercial_base2"}, {17, "Data.Weather.ghostbay_base2"},
      {25, "Data.Weather.commercial_base2"}, {-1, "Data.Weather.commercial_base2"},
  };
  for (const auto& [weather, entry] : cases) EXPECT_STREQ(WeatherEntry(weather), entry) << weather;
}

TEST(CityEventRules, RaceSetUpByGameMode) {
  struct Case {
    int32_t mode, players;
    int32_t laps, ai;
    float traffic;
    int32_t gameMode;
  };
  // kDriftAttack overrides the event: 99 laps, no AI and no traffic whatever the player count. In
  // the other modes -1 players keeps the event's AI count of 5, and a real count gives one less
  // than itself, so 4 players give 3 and 2 give 1.
  const Case cases[] = {
      {kDriftAttack, -1, 99, 0, 0.0f, 1}, {kDriftAttack, 4, 99, 0, 0.0f, 1}, {kCrashRace, -1, 3, 5, 1.0f, 1},
      {kSurvivalRace, 4, 3, 3, 1.0f, 1},  {kFragAttack, -1, 3, 5, 1.0f, 7},  {kKaraDuel, 2, 3, 1, 1.0f, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", players " << c.players);
    CityEvent e;
    e.gamemode = c.mode;
    e.lapCount = 3;
    e.AIcount = 5;
    e.trafficOn = 1;
    e.weather = 25;
    // The event is the same in each case apart from its mode. The two 7s passed here match the
    // game modes expected for kFragAttack and kKaraDuel; the other modes expect 1.
    const CityRaceSetup setup = RaceSetupFor(e, c.players, 7, 7);
    EXPECT_EQ(setup.laps, c.laps);
    EXPECT_EQ(setup.aiPlayers, c.ai);
    EXPECT_EQ(setup.trafficDensity, c.traffic);
    EXPECT_EQ(setup.gameMode, c.gameMode);
    EXPECT_EQ(setup.aiGameMode, c.gameMode);
    EXPECT_STREQ(setup.weatherEntry, "Data.Weather.commercial_base2");
  }
}

TEST(CityEventRules, EventInvariants) {
  CityEvent e;
  // Fifteen characters are cut to twelve, three tracks to one, and a start time of 0 is raised to
  // 60. The track that stays keeps its two blocks.
  e.name = "ABCDEFGHIJKLMNO";
  e.track.assign(3, SampleTrack(2, 0, 0, 0));
  e.startTime = 0;
  NormaliseEvent(&e);
  EXPECT_EQ(e.name, "ABCDEFGHIJKL");
  EXPECT_EQ(e.track.size(), 1u);
  EXPECT_EQ(e.track[0].blocks.size(), 2u);
  EXPECT_EQ(e.startTime, 60);

  CityEvent bare;
  // Each character takes two bytes in UTF-8, so the limit of twelve must count characters: 24
  // bytes remain, where a cut at twelve bytes would leave only six characters.
  bare.name = "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4";
  bare.startTime = 90;
  NormaliseEvent(&bare);
  EXPECT_EQ(bare.name.size(), 24u) << "twelve two-byte characters";
  ASSERT_EQ(bare.track.size(), 1u);
  // An event without a track gains a default one, so later code can use track[0]. The start time
  // of 90 shows that a valid value is left alone.
  EXPECT_EQ(bare.track[0], EditorTrack{});
  EXPECT_EQ(bare.startTime, 90);
}

TEST(CityEventRules, SubtitleFlags) {
  // The flags are always written as two upper-case hex digits in brackets, even after an empty
  // name.
  EXPECT_EQ(MakeSubtitle("Harbour", 1), "Harbour(01)");
  EXPECT_EQ(MakeSubtitle("", 0xFF), "(FF)");
  struct Case {
    const char* subtitle;
    const char* name;
    uint8_t flags;
  };
  // Both readers must agree on what counts as a suffix. Hex digits of either case do, but "(ZZ)"
  // does not, so it stays in the name and the flags are 0. A subtitle may be nothing but a suffix,
  // and "x)" is too short to hold one.
  const Case cases[] = {
      {"Harbour(01)", "Harbour", 1}, {"Dock(1A)", "Dock", 0x1A}, {"Dock(1a)", "Dock", 0x1A},
      {"Dock", "Dock", 0},           {"Dock(ZZ)", "Dock(ZZ)", 0}, {"(07)", "", 7},
      {"x)", "x)", 0},               {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtitle);
    EXPECT_EQ(StripFlagsSuffix(c.subtitle), c.name);
    EXPECT_EQ(ReadFlagsSuffix(c.subtitle), c.flags);
  }
}

TEST(CityEventRules, InterfaceBlocksAreRoundedAndConfinedToTheGrid) {
  struct Case {
    double x, y, saveId, rotation;
    bool ok;
    size_t index;
    Block stored;
  };
  // The index is y * 8 + x after rounding: (3, 2) gives 19 and (7.4, 7) gives 63. Halves round
  // away from zero, so id 2.5 becomes 3 and -2.5 becomes -3, stored in a byte as 253. The range
  // check follows the rounding: x = -0.4 is accepted as 0, but y = 7.5 becomes 8 and is refused.
  const Case cases[] = {
      {3, 2, 2.5, 1, true, 19, {3, 1}},      {0, 0, -2.5, 4, true, 0, {253, 4}},
      {7.4, 7, 255, 3.49, true, 63, {255, 3}}, {-0.4, 0, 0.49, 0, true, 0, {0, 0}},
      {8, 0, 1, 0, false, 0, {}},           {0, -1, 1, 0, false, 0, {}},
      {0, 7.5, 1, 0, false, 0, {}},          {1e300, 0, 1, 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") id " << c.saveId);
    EditorTrack track;
    // Starting with a short list shows both outcomes: success grows it to the full grid, while a
    // refusal must leave it at three.
    track.blocks.resize(3);
    std::string error;
    EXPECT_EQ(SetTrackBlock(&track, c.x, c.y, c.saveId, c.rotation, &error), c.ok);
    if (c.ok) {
      ASSERT_EQ(track.blocks.size(), kBlockCount);
      EXPECT_EQ(track.blocks[c.index], c.stored);
    } else {
      EXPECT_EQ(track.blocks.size(), 3u);
      EXPECT_NE(error.find("outside"), std::string::npos);
    }
  }
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so the helper has
  // to settle these values itself: NaN becomes 0 and -1e20 stops at the lowest int32.
  EXPECT_EQ(InterfaceNumberToInt(std::nan("")), 0);
  EXPECT_EQ(InterfaceNumberToInt(-1e20), INT32_MIN);
}

}  // namespace city_records_test
