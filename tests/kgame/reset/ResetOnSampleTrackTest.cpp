// A car of the sample database on the sample track that cannot go on (on its
// roof, pushed off the road, fallen off the bridge) asks for its reset, the
// server serves it, and the sector placer puts it back onto the route,
// facing along it.

#include <gtest/gtest.h>

#include <memory>

#include "../car/component/CarWorld.h"
#include "FakeCourse.h"
#include "ResetTestSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kgame/level/Track.h"
#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/TrackResetCourse.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

// Heading along +x (the sample course's south straight).
constexpr float kAlongX = 1.5707964f;

Matrix4 SampleTrackRoll(float heading, bool roof) {
  Matrix4 m = cartest::Heading(heading);
  if (roof) {
    m.SetRow3(0, m.GetRow3(0) * -1.0f);
    m.SetRow3(1, m.GetRow3(1) * -1.0f);
  }
  return m;
}

class ResetOnSampleTrack : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
    cars_ = std::make_unique<cartest::CarWorld>(*world_, [this](KENGINE::FrameRecord& frame) {
      frame_ = frame;
      frame_.gameTicks.tickTimeMs -= 16;  // Tick advances it again
      Tick();
    });
    track_ = std::make_unique<KGAME::Track>(nullptr, "", "Track");
    KVISUAL::ObjectLoader* loader = set_->GetLoader();
    ASSERT_NE(loader, nullptr);
    std::vector<KGAME::Track::SceneInstance> instances;
    for (uint32_t i = 0; i < loader->GetEntryCount(); ++i) {
      const uint32_t slot = loader->GetEntryScene(i);
      const auto* scene = slot ? static_cast<const KVISUAL::SceneRecord*>(kkMemory::GetData(slot)) : nullptr;
      if (scene) instances.push_back({scene, "sample", loader->GetEntryPlacement(i)});
    }
    ASSERT_TRUE(track_->BuildCourse(instances.data(), static_cast<int>(instances.size())))
        << track_->GetCourseError();
    ASSERT_GT(track_->GetSectorManager().GetRouteCount(), 1);
    course_ = std::make_unique<KGAME::TrackResetCourse>(track_.get());

    car_ = cars_->AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -75.0f), kAlongX);
    status_ = std::make_unique<KGAME::SectorStatus>(nullptr, "Cars.Car0", "SectorStatus");
    status_->Bind(car_);
    status_->BindSectors(&track_->GetSectorManager());
    source_ = std::make_unique<KGAME::SectorStatusResetSource>(status_.get());

    // The height band as the program has it: the sample data's settings
    // database, found through the program's list of databases.
    KCORE::ResourceHandlerDatabase* handler = KCORE::PropertyPool::GetCurrent()->GetResourceHandler();
    const std::string folder = std::string(KLIB_TEST_DATA_DIR) + "/database";
    handler->SetFolder(folder.c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    ASSERT_TRUE(handler->ReadDatabaseList(folder.c_str(), "databases.ini"));
    settings_ = handler->GetDatabase(KCORE::PropertyPath("Settings.CarReset"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(settings_ && settings_->IsLoaded());
    game_ = std::make_unique<resettest::LinkedCar>(false);
    game_->MakeAll();
    placer_ = game_->Make<KGAME::CarResetOnSector>(false, "CarResetBase");
    placer_->SetCompanions(car_, course_.get(), source_.get());
    placer_->Init();
    game_->reset->resetDone.Subscribe(KENGINE::Event::Bind(placer_, &KGAME::CarResetOnSector::OnResetDone));
    game_->reset->resetDone.Subscribe(KENGINE::Event::Bind(this, &ResetOnSampleTrack::OnReset));
    autoReset_ = game_->Make<KGAME::AutoReset>(false, "AutoReset");
    for (const char* check : {"CheckForTiresOnGround", "CheckForCarOrientation", "CheckForOutOfWorld"}) {
      checks_.emplace_back(autoReset_->GetFullPath() + KCORE::PropertyPath(check), true, 0u);
    }
    autoReset_->SetCompanions(car_, game_->health, game_->reset);
    autoReset_->Init();
  }
  void TearDown() override {
    checks_.clear();
    settings_ = KCORE::ResourceHandle();
    game_.reset();
    source_.reset();
    status_.reset();
    course_.reset();
    track_.reset();
    cars_.reset();
    LevelFixture::TearDown();
  }

  // One tick as the game runs it: the world and the car, the sector status,
  // the automatic reset, the server's rules.
  void Step() {
    cars_->Tick();
    status_->TrackCar();
    autoReset_->Update(cars_->Frame());
    KGAME::ServeResetRequest(*game_->serverReset, game_->serverRespawn);
  }
  // Ticks until the car has been reset; the tick count, or -1.
  int RunUntilReset(int limit) {
    const int before = resets_;
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (resets_ > before) return i;
    }
    return -1;
  }
  void OnReset(int, bool) { ++resets_; }

  // The car stands on the route, on the sector it was placed over, upright
  // and facing along the racing line.
  void ExpectOnTheRoute(bool onMainRoute) {
    EXPECT_FALSE(placer_->LastPlacedOnGrid());
    for (int i = 0; i < 60; ++i) Step();  // a second to settle
    status_->TrackCar();
    const KGAME::RouteSector* sector = status_->currentSector;
    ASSERT_NE(sector, nullptr) << "off the route at " << car_->GetPosition().x << ", " << car_->GetPosition().z;
    EXPECT_EQ(sector->route->index == 0, onMainRoute);
    EXPECT_GT(car_->GetTransform().GetRow3(1).y, 0.95f);
    EXPECT_GT(car_->GetTransform().GetRow3(2).Dot(sector->racelineDirection), 0.95f);
    EXPECT_EQ(car_->CountWheelsOnGround(), 4);
  }

  std::unique_ptr<cartest::CarWorld> cars_;
  std::unique_ptr<KGAME::Track> track_;
  std::unique_ptr<KGAME::TrackResetCourse> course_;
  std::unique_ptr<KGAME::SectorStatus> status_;
  std::unique_ptr<KGAME::SectorStatusResetSource> source_;
  std::unique_ptr<resettest::LinkedCar> game_;
  KGAME::Car* car_ = nullptr;
  KGAME::CarResetOnSector* placer_ = nullptr;
  KGAME::AutoReset* autoReset_ = nullptr;
  KCORE::ResourceHandle settings_;
  std::vector<KCORE::Property<bool>> checks_;
  int resets_ = 0;
};

TEST_F(ResetOnSampleTrack, ACarFlippedOnItsRoofComesBackOnTheRoute) {
  for (int i = 0; i < 30; ++i) Step();
  ASSERT_NE(status_->lastValidSector, nullptr);
  car_->ResetAt(Vector3(10.0f, 1.0f, -60.0f), SampleTrackRoll(kAlongX, true), 0.0f);
  const int ticks = RunUntilReset(600);
  ASSERT_GT(ticks, 0);
  EXPECT_GE(ticks, 250);
  EXPECT_NEAR(car_->GetPosition().z, -75.0f, 5.0f);
  ExpectOnTheRoute(true);
}

TEST_F(ResetOnSampleTrack, ACarPushedOffTheRoadIsPutBackWhenItsDriverAsks) {
  for (int i = 0; i < 30; ++i) Step();
  // Pushed off the south straight: it comes to rest on the grass beside it.
  car_->ResetAt(Vector3(8.0f, 0.5f, -58.0f), cartest::Heading(1.2f), 0.0f);
  for (int i = 0; i < 180; ++i) Step();
  EXPECT_GT(car_->GetPosition().z, -69.0f);  // off the 10 m road
  EXPECT_EQ(status_->currentSector, nullptr);
  EXPECT_FALSE(game_->reset->IsPending());  // upright on its wheels: not stuck
  game_->reset->ResetWithRespawn();
  Step();
  EXPECT_EQ(resets_, 1);
  EXPECT_NEAR(car_->GetPosition().z, -75.0f, 5.0f);
  ExpectOnTheRoute(true);
}

TEST_F(ResetOnSampleTrack, ACarFallenOffTheBridgeComesBackOnTheRoute) {
  // On the bridge's deck, driving -z along the bypass.
  car_->ResetAt(Vector3(-92.0f, 4.0f, 5.0f), cartest::Heading(3.1415927f), 0.0f);
  for (int i = 0; i < 30; ++i) Step();
  ASSERT_NE(status_->lastValidSector, nullptr);
  EXPECT_NE(status_->lastValidSector->route->index, 0);
  EXPECT_GT(car_->GetPosition().y, 2.5f);
  // Over the deck's edge, rolled onto its side and roof.
  car_->ResetAt(Vector3(-103.0f, 4.5f, 0.0f), SampleTrackRoll(3.1415927f, true), 0.0f);
  const int ticks = RunUntilReset(700);
  ASSERT_GT(ticks, 0);
  ExpectOnTheRoute(false);
  EXPECT_GT(car_->GetPosition().y, 2.5f);  // back up on the deck
}

// A car that has left the level falls until it passes below the height
// band, asks for its free reset there, and comes back on the route.
TEST_F(ResetOnSampleTrack, ACarBelowTheLevelComesBackOnTheRoute) {
  struct Case {
    const char* name;
    Vector3 at;
    int withinTicks;
  };
  const Case cases[] = {
      {"already below the band", Vector3(10.0f, -60.0f, -75.0f), 2},
      // Far past the level's edge, where no ground holds it: about 2.3 s
      // of falling to the band.
      {"falling past the level's edge", Vector3(3000.0f, 1.0f, 3000.0f), 250},
  };
  for (int i = 0; i < 30; ++i) Step();
  ASSERT_NE(status_->lastValidSector, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    car_->ResetAt(c.at, cartest::Heading(kAlongX), 0.0f);
    const int ticks = RunUntilReset(c.withinTicks);
    ASSERT_GT(ticks, 0);
    EXPECT_NEAR(car_->GetPosition().z, -75.0f, 5.0f);
    ExpectOnTheRoute(true);
  }
}

TEST_F(ResetOnSampleTrack, ThePlacersSeeTheTracksSectorsRecordsAndResetPoints) {
  const KGAME::SectorManager& sectors = track_->GetSectorManager();
  const KGAME::TrackResetCourse& course = *course_;
  ASSERT_EQ(course.SectorCount(), sectors.GetSectorCount());
  EXPECT_EQ(course.FirstSector(), 0);
  int sideStarts = 0;
  for (int id = 0; id < course.SectorCount(); ++id) {
    const KGAME::RouteSector* s = KGAME::TrackResetCourse::SectorAt(sectors, id);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(KGAME::TrackResetCourse::IdOf(sectors, s), id);
    EXPECT_EQ(course.Next(id), KGAME::TrackResetCourse::IdOf(sectors, s->next)) << id;
    EXPECT_EQ(course.Previous(id), KGAME::TrackResetCourse::IdOf(sectors, s->previous)) << id;
    EXPECT_EQ(course.OnMainRoute(id), id < sectors.GetMainRoute().Count()) << id;
    sideStarts += course.StartsSideRoute(id) ? 1 : 0;
  }
  EXPECT_EQ(sideStarts, sectors.GetRouteCount() - 1);
  EXPECT_EQ(course.Next(-1), -1);
  EXPECT_EQ(KGAME::TrackResetCourse::SectorAt(sectors, course.SectorCount()), nullptr);
  // Every car of a full grid has its start record; the ninth goes to the origin.
  for (int car = 0; car < 8; ++car) {
    const KGAME::ResetPose grid = KGAME::GridResetPose(&course, car);
    EXPECT_NEAR(grid.position.z, -75.0f, 5.0f) << car;
    EXPECT_GT(grid.orientation.GetRow3(2).x, 0.99f) << car;
  }
  // The nearest of the four reset points, as the reset-point placer finds it.
  track_->GetResetPoints().Gather(*set_);
  ASSERT_EQ(course.ResetPointCount(), 4);
  Vector3 at(70.0f, 0.0f, 10.0f);
  Matrix4 orientation;
  ASSERT_TRUE(KGAME::FindNearestResetPoint(&course, at, orientation));
  EXPECT_NEAR(at.x, 75.0f, 6.0f);
  // The checkpoints lie across the road: a sector's span crosses each one.
  ASSERT_EQ(course.CheckpointCount(), 4);
  for (int k = 0; k < course.CheckpointCount(); ++k) {
    int crossings = 0;
    for (int id = 0; id < sectors.GetMainRoute().Count(); ++id) crossings += KGAME::SectorCrossesCheckpoint(course, id, k);
    EXPECT_EQ(crossings, 1) << k;
  }
}

TEST_F(ResetOnSampleTrack, TheNextSectorPlacerJumpsAheadPastACheckpointKeepingItsSpeed) {
  const KGAME::TrackResetCourse& course = *course_;
  // The main-route sector whose span crosses the first checkpoint.
  int crossing = -1;
  for (int id = 0; id < track_->GetSectorManager().GetMainRoute().Count() && crossing < 0; ++id) {
    if (KGAME::SectorCrossesCheckpoint(course, id, 0)) crossing = id;
  }
  ASSERT_GE(crossing, 0);
  // The car left the road on that sector, moving.
  resettest::FakeSectorSource left;
  left.state = {-1, crossing};
  struct Tracker : KGAME::ResetCheckpointTracker {
    int GetNextCheckpoint() const override { return next; }
    void PassCheckpoint() override { ++next; }
    int next = 0;
  } tracker;
  car_->ResetAt(Vector3(0.0f, 0.0f, -40.0f), cartest::Heading(kAlongX), 9.0f);
  const float speed = car_->GetSpeed();
  KGAME::CarResetOnNextSector next(nullptr, "Cars.Car0", "CarResetOnNextSector");
  next.SetCompanions(car_, &course, &left, &tracker);
  next.Init();
  next.Place(0);
  EXPECT_EQ(tracker.next, 1);
  const int ahead = course.Next(crossing);
  EXPECT_NEAR(car_->GetPosition().x, KGAME::SectorResetPose(course, ahead, 0.0f).position.x, 0.5f);
  EXPECT_NEAR(car_->GetSpeed(), speed, 0.2f);
  EXPECT_GT(car_->GetTransform().GetRow3(2).Dot(course.ResetDirection(ahead)), 0.99f);
}

}  // namespace
