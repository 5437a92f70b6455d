// A player's city raced end to end: built block by block through the track
// object's menu functions into a closed loop with a start block, saved in
// the profile as "CITY.UCY", loaded again by a second run of this program,
// built into a track from its blocks and raced by four AI drivers, every one
// of whom finishes. A city downloaded by id from a city storage of the
// test's own is raced the same way, after a damaged reply changed nothing.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../kgame/car/CarTestData.h"
#include "../../kgame/city/CityTestServer.h"
#include "SampleProfiles.h"
#include "kai/race/AIRaceDrivers.h"
#include "kcollide/world/World.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/online/OnlineStorage.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/BlockDatabase.h"
#include "kgame/city/CityDownload.h"
#include "kgame/city/CityRecords.h"
#include "kgame/city/CitySave.h"
#include "kgame/city/UGCTrack.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace aicityrace {

namespace City = KGAME::City;
using KFLASH::Value;

// The sample table's road blocks.
constexpr int kStraight = 10;
constexpr int kCorner = 11;
constexpr int kCrossing = 12;
constexpr int kStart = 13;
constexpr int kLongStraight = 14;

struct Placed {
  int x, y, id, rotation;
};
// A loop of three by four cells, driven clockwise seen from above: the start
// block on the west side heading north, the long straight (two cells) down
// the east side, the crossing on the south side.
const Placed kLoop[] = {
    {2, 3, kStart, 0},    {2, 2, kCorner, 0},       {3, 2, kStraight, 1}, {4, 2, kCorner, 1},
    {4, 3, kLongStraight, 0}, {4, 5, kCorner, 2},   {3, 5, kCrossing, 1}, {2, 5, kCorner, 3},
    {2, 4, kStraight, 0},
};
constexpr int kLoopPieces = 9;
// Six straight cells of 264 and four quarter bends of radius 132.
const float kLoopLength = 6.0f * 264.0f + 4.0f * 0.5f * 3.14159265f * 132.0f;

constexpr const char* kFolderVariable = "KLIB_CITY_RACE_SAVES";

class AICityRace : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    savedRandom_ = KCORE::GetThreadRandomMT();
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
  void TearDown() override {
    KCORE::DeleteFile(KGAME::UGCTrack::kMemoryPath);
    KCORE::PropertyPool::MakeCurrent(nullptr);
    KCORE::GetThreadRandomMT() = savedRandom_;
    LevelFixture::TearDown();
  }

  // The event's track built into a track from its blocks and raced by
  // four AI drivers; every one of them finishes every lap.
  void RaceEvent(const City::CityEvent& event) {
    // The event's track staged through the track object, where the level's
    // block list names it.
    City::EditorTrack record = event.track[0];
    KFLASH::FlashView view;
    KGAME::UGCTrack staging(&record);
    ASSERT_TRUE(staging.Bind(view, "track", KGAME::UGCTrack::kClassName));
    const KFLASH::CallResult staged = view.Call("track", "SaveToMemory");
    ASSERT_TRUE(staged.ok) << staged.error;

    KGAME::BlockDatabase blocks;
    std::string error;
    ASSERT_TRUE(blocks.LoadFile(KLIB_TEST_DATA_DIR "/city/BlockDatabase.txt", &error)) << error;
    const std::vector<KAI::AIv1ProfileValues> profiles = kai_test::LoadSampleProfiles();
    ASSERT_EQ(profiles.size(), 4u);
    std::unique_ptr<KCORE::LiteDbImage> image = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image);

    KGAME::HeadlessRaceResult result;
    std::vector<KAI::AIRaceDrivers::CarRecord> records;
    {
      KCORE::PropertyPool racePool;
      KCORE::PropertyPool::MakeCurrent(&racePool);
      KC::World world;
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KGAME::Track track(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
      track.SetWorld(&world);
      ASSERT_TRUE(track.LoadCity(KGAME::UGCTrack::kMemoryPath, &blocks)) << track.GetLoadError();
      ASSERT_TRUE(track.BuildCourse()) << track.GetCourseError();
      // The arrow boards made for the forward direction stand only in the
      // blocks the loop passes forwards: the start block and the two
      // straights; the bends, the crossing and the long straight are passed
      // against their routes.
      int arrows = 0;
      const KVISUAL::SceneObjectSet* objects = track.GetSceneObjects();
      ASSERT_NE(objects, nullptr);
      for (int32_t i = 0; i < objects->GetNodeCount(); ++i) {
        const KVISUAL::ObjectLoaderNode* node = objects->GetNode(static_cast<uint32_t>(i));
        if (node && objects->FindStaticObject((node->name + ".arrow_forward").c_str())) ++arrows;
      }
      EXPECT_EQ(arrows, 3);

      // Every road block is a piece of one chain round the loop, the start
      // block first; the bends passed against their routes run reversed.
      const std::vector<KGAME::TrackPiece>& pieces = track.GetPieces();
      ASSERT_EQ(pieces.size(), static_cast<size_t>(kLoopPieces));
      const KCORE::Vector3 start = pieces[0].placement.GetTranslation();
      EXPECT_EQ(std::make_pair(start.x, start.z), std::make_pair(2.5f * 264.0f, -3.5f * 264.0f)) << "the start block";
      EXPECT_EQ(pieces[0].reversed, 0u);
      for (size_t i = 0; i < pieces.size(); ++i) {
        const KCORE::Vector3 a = pieces[i].reversed ? pieces[i].firstEnd : pieces[i].lastEnd;
        const KGAME::TrackPiece& next = pieces[(i + 1) % pieces.size()];
        const KCORE::Vector3 b = next.reversed ? next.lastEnd : next.firstEnd;
        EXPECT_LT(std::hypot(a.x - b.x, a.z - b.z), 0.01f) << "piece " << i << " " << pieces[i].name;
      }
      EXPECT_NEAR(track.GetTrackLength(), kLoopLength, 0.02f * kLoopLength);
      EXPECT_EQ(track.GetStartpoints().GetCount(), 8);
      // One gate a road block, all on the route, in driving order.
      ASSERT_EQ(track.GetCheckpoints().GetCount(), kLoopPieces);
      float previous = -1.0f;
      for (const KGAME::CheckpointRecord& gate : track.GetCheckpoints().GetRecords()) {
        EXPECT_EQ(gate.onRoute, 1);
        EXPECT_GT(gate.routeDistance, previous);
        previous = gate.routeDistance;
      }

      KAI::AIRaceDrivers::Settings settings;
      settings.profiles = profiles;
      // Car 0 holds the human's seat, whose finish closes the race: the
      // calmest driver, so that a rival held up in the pack still finishes.
      settings.profiles[0].throttleLimit = std::min(settings.profiles[0].throttleLimit, 0.6f);
      KAI::AIRaceDrivers drivers(settings);
      KGAME::HeadlessRaceOptions options;
      options.cars = event.AIcount + 1;
      options.laps = event.lapCount;
      options.drivers = &drivers;
      KCORE::GetThreadRandomMT().Seed(2);
      result = KGAME::RunHeadlessRace(options, image->GetRoot(), &world, &track, [&world](KENGINE::FrameRecord& f) {
        world.Step(f);
        world.EndFrame(f);
      });
      records = drivers.GetRecords();
      KCORE::PropertyPool::MakeCurrent(&pool_);
    }
    ASSERT_TRUE(result.ok) << result.error;
    std::printf("%s", KGAME::FormatResultsTable(result).c_str());
    ASSERT_EQ(result.cars.size(), 4u);
    ASSERT_EQ(records.size(), 4u);
    for (const KGAME::HeadlessRaceCar& car : result.cars) {
      const auto& r = records[static_cast<size_t>(car.carId)];
      std::printf("car %d: finished %d at %u ms, resets %d, longest stand %d ms\n", car.carId, car.finished ? 1 : 0,
                  car.finishTimeMs, r.resets, r.longestStillMs);
      EXPECT_TRUE(car.finished) << "car " << car.carId;
      EXPECT_EQ(car.lapTimes.size(), static_cast<size_t>(event.lapCount)) << "car " << car.carId;
    }
  }

  KCORE::PropertyPool pool_;
  KCORE::RandomMT savedRandom_;
};

// The menu's side: a fresh grid, then every block handed over as a block
// object through "SetBlock".
City::EditorTrack BuildLoopThroughTheMenu() {
  City::EditorTrack record;
  KFLASH::FlashView view;
  KGAME::UGCTrack track(&record);
  KGAME::UGCBlock block;
  EXPECT_TRUE(track.Bind(view, "track", KGAME::UGCTrack::kClassName));
  EXPECT_TRUE(block.Bind(view, "block", KGAME::UGCBlock::kClassName));
  EXPECT_TRUE(view.Call("track", "CreateNewTrack").ok);
  for (const Placed& p : kLoop) {
    block.SetMember("saveId", KFLASH::FlashInt(p.id));
    block.SetMember("rotation", KFLASH::FlashInt(p.rotation));
    const KFLASH::CallResult result =
        view.Call("track", "SetBlock", {KFLASH::FlashInt(p.x), KFLASH::FlashInt(p.y), block.GetReference()});
    EXPECT_TRUE(result.ok) << result.error;
  }
  track.SetValidated(true);
  return record;
}

// Run by the test below in a process of its own.
TEST_F(AICityRace, FreshProcessRacesTheSavedCity) {
  const char* folder = std::getenv(kFolderVariable);
  if (!folder) GTEST_SKIP() << "run by AICityRace.ACityBuiltSavedAndLoadedAgainIsRacedToTheEnd";

  // The profile's city, as a later run of the game finds it.
  KENGINE::ProfileSaveManagerPC manager(folder);
  std::vector<KENGINE::ProfileSaveDescription> listed;
  manager.List(KGAME::LocalCitySave::kFolderPrefix,
               [&](bool, const std::vector<KENGINE::ProfileSaveDescription>& saves) { listed = saves; });
  ASSERT_TRUE(manager.WaitIdle(20000));
  manager.Pump();
  ASSERT_EQ(listed.size(), 1u);
  KGAME::LocalCitySave city;
  city.SetSaveInfo(listed[0]);
  bool loaded = false;
  city.LoadFrom(manager, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(manager.WaitIdle(20000));
  manager.Pump();
  ASSERT_TRUE(loaded) << city.GetLoadError();
  ASSERT_EQ(city.GetCity().events.size(), 1u);
  const City::CityEvent& event = city.GetCity().events[0];
  ASSERT_EQ(event.track.size(), 1u);
  EXPECT_EQ(event.track[0].PlacedBlockCount(), std::size(kLoop));

  RaceEvent(event);
}

TEST_F(AICityRace, ACityBuiltSavedAndLoadedAgainIsRacedToTheEnd) {
  if (std::getenv(kFolderVariable)) GTEST_SKIP() << "the fresh process's own run";
  char pattern[] = "/tmp/city_race_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string saves = root + "/Saves";

  // The player's city: one event of two laps for three AI rivals on the loop.
  KGAME::LocalCitySave city;
  City::CityEvent event;
  event.name = "Loop";
  event.flags = City::kEventHasTrack;
  event.gamemode = City::kCrashRace;
  event.lapCount = 2;
  event.AIcount = 3;
  event.track.push_back(BuildLoopThroughTheMenu());
  ASSERT_EQ(event.track[0].flags, City::kTrackValidated);
  city.EditCity().events.push_back(event);
  city.EditCity().version = 2;
  city.SetName("Loop");
  {
    KENGINE::ProfileSaveManagerPC manager(saves);
    bool saved = false;
    ASSERT_NE(city.SaveTo(manager, [&](bool ok) { saved = ok; }), 0u);
    ASSERT_TRUE(manager.WaitIdle(20000));
    manager.Pump();
    ASSERT_TRUE(saved);
  }
  ASSERT_TRUE(std::filesystem::exists(saves + "/" + city.GetFolder().folderName.c_str() + "/CITY.UCY"));

  // This program again, running only the case above; sharding and report
  // settings of this run must not reach it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT -u GTEST_FILTER " +
                              std::string(kFolderVariable) + "='" + saves + "' '" + self +
                              "' --gtest_filter=AICityRace.FreshProcessRacesTheSavedCity 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  const int status = pclose(child);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[       OK ] AICityRace.FreshProcessRacesTheSavedCity"), std::string::npos) << output;
  std::printf("%s", output.c_str());
}

TEST_F(AICityRace, ACityDownloadedByIdIsRacedToTheEnd) {
  if (std::getenv(kFolderVariable)) GTEST_SKIP() << "the fresh process's own run";
  char pattern[] = "/tmp/city_race_store_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  City::CityData stored;
  City::CityEvent event;
  event.name = "Downtown loop";
  event.flags = City::kEventHasTrack;
  event.gamemode = City::kCrashRace;
  event.lapCount = 2;
  event.AIcount = 3;
  event.track.push_back(BuildLoopThroughTheMenu());
  stored.events.push_back(event);
  stored.version = 2;
  ASSERT_TRUE(city_test::CityTestServer::PutCity(folder, 5301, stored));
  City::CityData city;
  {
    city_test::CityTestServer server(folder);
    ASSERT_TRUE(server.IsListening());
    NETWORK::OnlineStorage storage(server.Http().GetStorageSettings());
    std::string error;
    // A damaged stream is refused and leaves the city as it was.
    server.SetDamage(city_test::CityTestServer::Damage::FlippedStreamByte);
    EXPECT_FALSE(City::DownloadCity(storage, 5301, &city, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(city.events.empty());
    server.SetDamage(city_test::CityTestServer::Damage::None);
    ASSERT_TRUE(City::DownloadCity(storage, 5301, &city, &error)) << error;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ASSERT_EQ(city, stored);
  RaceEvent(city.events[0]);
}

}  // namespace aicityrace
