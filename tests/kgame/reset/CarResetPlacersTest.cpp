// The placer components on a car of the sample database: where a reset car
// stands, which way it faces, how fast it goes; and the whole round from a
// car that cannot go on to the server's reset and back onto the route.

#include <gtest/gtest.h>

#include <memory>

#include "../car/component/CarWorld.h"
#include "FakeCourse.h"
#include "ResetTestSupport.h"
#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarResetPlacers.h"

namespace {

using cartest::CarWorld;
using resettest::FakeCourse;
using resettest::FakeSectorSource;
using resettest::FakeTracker;
using KCORE::Matrix4;
using KCORE::Vector3;

// The car's forward speed along its heading.
float PlacerTestForwardSpeed(const KGAME::Car& car) {
  return car.GetTransform().GetRow3(2).Dot(car.GetVelocity());
}

// Where a car reset over a sector must stand: on the sector's line, facing
// along it, upright.
void ExpectOnSector(const KGAME::Car& car, const FakeCourse& course, int sector) {
  const Vector3 pose = KGAME::SectorResetPose(course, sector, 0.0f).position;
  const Vector3 at = car.GetPosition();
  EXPECT_NEAR(at.x, pose.x, 0.5f);
  EXPECT_NEAR(at.z, pose.z, 0.5f);
  EXPECT_GT(car.GetTransform().GetRow3(2).Dot(course.ResetDirection(sector)), 0.99f);
  EXPECT_GT(car.GetTransform().GetRow3(1).y, 0.99f);
}

struct PlacerRig {
  explicit PlacerRig(float resetSpeed = 12.0f) {
    car = world.AddCar("Data.Cars.Coupe", Vector3(30.0f, 0.0f, 0.0f));
    speed.Bind("Cars.Car0.CarResetBase.ResetSpeed", resetSpeed, 0);
  }
  ~PlacerRig() { speed.Release(); }
  template <class T>
  std::unique_ptr<T> Make() {
    auto placer = std::make_unique<T>(nullptr, "Cars.Car0", "CarResetBase");
    placer->SetCompanions(car, &course, &status);
    placer->Init();
    return placer;
  }

  CarWorld world;
  FakeCourse course;
  FakeSectorSource status;
  KGAME::Car* car = nullptr;
  KCORE::Property<float> speed;
};

TEST(CarResetPlacers, TheSectorPlacerPutsTheCarBackFacingAlongTheRoute) {
  struct Case {
    const char* name;
    KGAME::ResetSectorState state;
    bool respawn;
    int sector;  // -1: the grid
    float speed;
  };
  const Case cases[] = {
      {"paid reset off the route", {-1, 5}, false, 5, 12.0f},
      {"free reset at rest", {-1, 5}, true, 5, 0.0f},
      {"on its last sector: one behind", {5, 5}, false, 4, 12.0f},
      {"across the turn", {-1, 12}, true, 12, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacerRig rig;
    rig.status.state = c.state;
    auto placer = rig.Make<KGAME::CarResetOnSector>();
    EXPECT_EQ(placer->GetResetSpeed(), 12.0f);
    placer->OnResetDone(0, c.respawn);
    EXPECT_FALSE(placer->LastPlacedOnGrid());
    ExpectOnSector(*rig.car, rig.course, c.sector);
    EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), c.speed, 0.05f);
  }
}

// Two cars reset at one bend in one tick: the second is not put inside the
// first but on the free spot behind it; a blocked sector is passed over on
// the way, and with every spot taken the car goes where it would alone.
TEST(CarResetPlacers, ASpotAnotherCarStandsOnIsPassedForTheNextFreeOneBehind) {
  struct Case {
    const char* name;
    std::vector<int> taken;  // sectors another car stands on
    int blocked;             // a sector blocked by the level, or -1
    int sector;              // where the car goes
  };
  const Case cases[] = {
      {"its spot free", {}, -1, 5},
      {"its spot taken", {5}, -1, 4},
      {"two spots taken", {5, 4}, -1, 3},
      {"taken, then blocked", {5}, 4, 3},
      {"a car two sectors back does not matter", {3}, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacerRig rig;
    rig.status.state = {-1, 5};
    if (c.blocked >= 0) rig.course.sectors[static_cast<std::size_t>(c.blocked)].blocked = true;
    std::vector<const KGAME::Car*> others;
    for (std::size_t k = 0; k < c.taken.size(); ++k) {
      const Vector3 spot = KGAME::SectorResetPose(rig.course, c.taken[k], 0.0f).position;
      others.push_back(rig.world.AddCar("Data.Cars.Coupe", Vector3(spot.x + 1.0f, 0.0f, spot.z + 1.0f)));
    }
    auto placer = rig.Make<KGAME::CarResetOnSector>();
    placer->SetOtherCars(others);
    placer->OnResetDone(0, true);
    EXPECT_FALSE(placer->LastPlacedOnGrid());
    ExpectOnSector(*rig.car, rig.course, c.sector);
  }
  // Every spot of the lap taken: the car goes to its own sector's spot.
  PlacerRig full;
  full.status.state = {-1, 5};
  std::vector<const KGAME::Car*> everywhere;
  for (int k = 0; k < full.course.SectorCount(); ++k) {
    const Vector3 spot = KGAME::SectorResetPose(full.course, k, 0.0f).position;
    everywhere.push_back(full.world.AddCar("Data.Cars.Coupe", Vector3(spot.x, 20.0f, spot.z)));
  }
  auto placer = full.Make<KGAME::CarResetOnSector>();
  placer->SetOtherCars(everywhere);
  placer->OnResetDone(0, true);
  EXPECT_NEAR(placer->GetLastPose().position.x, KGAME::SectorResetPose(full.course, 5, 0.0f).position.x, 0.01f);
  EXPECT_NEAR(placer->GetLastPose().position.z, KGAME::SectorResetPose(full.course, 5, 0.0f).position.z, 0.01f);
}

TEST(CarResetPlacers, WithoutAUsableSectorTheCarGoesToItsGrid) {
  struct Case {
    const char* name;
    bool status;
    bool anyAllowed;
  };
  for (const Case c : {Case{"no sector status", false, true}, Case{"no sector allows a reset", true, false}}) {
    SCOPED_TRACE(c.name);
    PlacerRig rig;
    rig.status.state = {-1, 7};
    if (!c.anyAllowed) {
      for (auto& s : rig.course.sectors) s.allowed = false;
    }
    auto placer = std::make_unique<KGAME::CarResetOnSector>(nullptr, "Cars.Car0", "CarResetBase");
    placer->SetCompanions(rig.car, &rig.course, c.status ? &rig.status : nullptr);
    placer->Init();
    placer->Place(2, false);
    EXPECT_TRUE(placer->LastPlacedOnGrid());
    EXPECT_NEAR(rig.car->GetPosition().x, -15.0f, 0.5f);
    EXPECT_NEAR(rig.car->GetSpeed(), 0.0f, 0.05f);
  }
  // An absent "ResetSpeed" reads 0.
  PlacerRig still(0.0f);
  still.speed.Release();
  auto absent = std::make_unique<KGAME::CarResetOnSector>(nullptr, "Cars.Car1", "CarResetBase");
  EXPECT_EQ(absent->GetResetSpeed(), 0.0f);
}

// A fragger placer that sees its fragger without a game around it.
class TestFraggerPlacer : public KGAME::CarResetBehindFragger {
 public:
  using CarResetBehindFragger::CarResetBehindFragger;
  bool ViewFragger(int carIndex, FraggerView& out) const override {
    if (carIndex != 1) return false;
    out = view;
    return true;
  }
  FraggerView view;
};

TEST(CarResetPlacers, BehindTheFraggerAtItsSpeedWithTheCheckpointsCredited) {
  PlacerRig rig;
  KCORE::Property<KCORE::String> table("Cars.Car0.CarResetBase.DatabasePath", KCORE::String("Settings.CarReset.Test"),
                                       0);
  KCORE::Property<float> settings[5];
  const char* names[5] = {"ResetSpeedMinMps", "ResetSpeedMaxMps", "ResetSpeedDeltaMps", "ResetSpeedStaticDeathMps",
                          "ResetDistanceMin"};
  const float values[5] = {20.0f, 40.0f, 5.0f, 9.0f, 25.0f};
  for (int i = 0; i < 5; ++i) {
    settings[i].Bind(KCORE::PropertyPath("Settings.CarReset.Test") + KCORE::PropertyPath(names[i]), values[i], 0);
  }
  KCORE::Property<int> suspect("Cars.Car0.FragTracker.WreckSuspect", 1, 0);
  rig.course.gates.push_back({Vector3(15.0f, 0.0f, -10.0f), Vector3(15.0f, 0.0f, 10.0f)});
  FakeTracker tracker;
  auto placer = std::make_unique<TestFraggerPlacer>(nullptr, "Cars.Car0", "CarResetBase");
  placer->SetCompanions(rig.car, &rig.course, &rig.status);
  placer->SetTracker(&tracker);
  placer->Init();
  placer->view.state = {8, 8};
  placer->view.position = rig.course.ResetPoint(8);
  placer->view.speed = 10.0f;
  rig.status.state = {-1, 0};  // wrecked at the start line

  placer->OnWrecked(0);
  EXPECT_EQ(placer->GetFragger(), 1);
  placer->Place(0, false);
  // Sectors 7 and 6 lie within 25 m of the fragger; 5 is the first beyond.
  ExpectOnSector(*rig.car, rig.course, 5);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), 20.0f, 0.05f);
  EXPECT_EQ(tracker.passed, 1);  // the gate between sectors 1 and 2

  // The suspect stays for a later reset without a new wreck; the game's
  // reset forgets it, and the car goes behind its own place at the static
  // death speed.
  EXPECT_EQ(placer->GetFragger(), 1);
  placer->Reset(KENGINE::FrameRecord{});
  EXPECT_EQ(placer->GetFragger(), -1);
  rig.status.state = {-1, 12};
  placer->Place(0, false);
  ExpectOnSector(*rig.car, rig.course, 11);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), 9.0f, 0.05f);
  // A respawn puts it down at rest.
  placer->Place(0, true);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), 0.0f, 0.05f);
  // A suspect the game cannot show (no such car) counts as none.
  suspect.Set(7);
  placer->OnWrecked(0);
  EXPECT_EQ(placer->GetFragger(), 7);
  placer->Place(0, false);
  ExpectOnSector(*rig.car, rig.course, 11);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), 9.0f, 0.05f);
  table.Release();
  suspect.Release();
  for (auto& s : settings) s.Release();
}

TEST(CarResetPlacers, GridResetPointNextSectorAndLauncher) {
  PlacerRig rig;
  // The grid: the start record of the car's index, at rest.
  auto grid = rig.Make<KGAME::CarResetOnStartingGrid>();
  grid->Place(3, false);
  EXPECT_NEAR(rig.car->GetPosition().x, -20.0f, 0.5f);

  // The nearest reset point, at rest.
  Matrix4 facingX;
  facingX.SetRow3(0, Vector3(0.0f, 0.0f, -1.0f));
  facingX.SetRow3(2, Vector3(1.0f, 0.0f, 0.0f));
  rig.course.points.push_back({Vector3(50.0f, 0.0f, 40.0f), facingX});
  rig.course.points.push_back({Vector3(-60.0f, 0.0f, 0.0f), Matrix4()});
  auto point = rig.Make<KGAME::CarResetOnResetPoint>();
  point->Place(0, false);
  EXPECT_NEAR(rig.car->GetPosition().x, -60.0f, 0.5f);  // nearer the grid
  EXPECT_GT(rig.car->GetTransform().GetRow3(2).z, 0.99f);

  // The next sector keeps the car's speed and tells who listens.
  FakeTracker tracker;
  rig.course.gates.push_back({Vector3(15.0f, 0.0f, -10.0f), Vector3(15.0f, 0.0f, 10.0f)});
  auto next = std::make_unique<KGAME::CarResetOnNextSector>(nullptr, "Cars.Car0", "CarResetOnNextSector");
  next->SetCompanions(rig.car, &rig.course, &rig.status, &tracker);
  next->Init();
  struct Placed {
    int car = -2;
    int count = 0;
    void On(int id, bool) {
      car = id;
      ++count;
    }
  } placed;
  next->resetPlaced.Subscribe(KENGINE::Event::Bind(&placed, &Placed::On));
  rig.car->ResetAt(Vector3(0.0f, 0.0f, 30.0f), cartest::Heading(0.0f), 8.0f);
  const float speed = rig.car->GetSpeed();
  rig.status.state = {-1, 1};
  next->Place(0);
  ExpectOnSector(*rig.car, rig.course, 2);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), speed, 0.1f);
  EXPECT_EQ(tracker.passed, 1);
  EXPECT_EQ(placed.count, 1);
  EXPECT_EQ(placed.car, rig.car->GetId());
  // No sector ahead allows a reset within a lap: the grid.
  for (auto& s : rig.course.sectors) s.allowed = false;
  next->Place(0);
  EXPECT_NEAR(rig.car->GetPosition().x, -5.0f, 0.5f);

  // The launcher: same place, the launch speed along the heading.
  rig.car->ResetAt(Vector3(20.0f, 0.0f, 20.0f), cartest::Heading(0.0f), 0.0f);
  KCORE::Property<float> launch("Cars.Car0.Launcher.Speed", 15.0f, 0);
  KGAME::CarLauncher launcher(nullptr, "Cars.Car0", "Launcher");
  launcher.SetCar(rig.car);
  launcher.Init();
  EXPECT_EQ(launcher.GetSpeed(), 15.0f);
  launcher.Launch();
  EXPECT_NEAR(rig.car->GetPosition().x, 20.0f, 0.5f);
  EXPECT_NEAR(rig.car->GetPosition().z, 20.0f, 0.5f);
  EXPECT_NEAR(PlacerTestForwardSpeed(*rig.car), 15.0f, 0.05f);
  launch.Release();
}

// A car that cannot go on, the whole way: the automatic reset (or the
// driver) asks, the server serves, the client's reset event reaches the
// placer, and the car stands on the route facing along it.
class ResetRoundTrip : public ::testing::Test {
 protected:
  ResetRoundTrip() : world(true, 150.0f), game(false) {
    car = world.AddCar("Data.Cars.Coupe", Vector3(30.0f, 0.0f, 0.0f));
    low.Bind("Settings.CarReset.AutoResetMinimumHeight", -20.0f, 0);
    high.Bind("Settings.CarReset.AutoResetMaximumHeight", 500.0f, 0);
    game.MakeAll();
    placer = game.Make<KGAME::CarResetOnSector>(false, "CarResetBase");
    placer->SetCompanions(car, &course, &status);
    placer->Init();
    game.reset->resetDone.Subscribe(KENGINE::Event::Bind(placer, &KGAME::CarResetOnSector::OnResetDone));
    autoReset = game.Make<KGAME::AutoReset>(false, "AutoReset");
    for (const char* check : {"CheckForTiresOnGround", "CheckForCarOrientation", "CheckForOutOfWorld"}) {
      checks.emplace_back(autoReset->GetFullPath() + KCORE::PropertyPath(check), true, 0u);
    }
    autoReset->SetCompanions(car, game.health, game.reset);
    autoReset->Init();
  }
  ~ResetRoundTrip() override {
    low.Release();
    high.Release();
    checks.clear();
  }
  // Ticks the world and the automatic reset, with the server's rules
  // serving requests, until the car has been reset (at most `limit` ticks).
  int RunUntilReset(int limit) {
    int resets = 0;
    game.reset->resetDone.Subscribe(KENGINE::Event::Bind(this, &ResetRoundTrip::OnReset));
    for (int i = 1; i <= limit; ++i) {
      world.Tick();
      autoReset->Update(world.Frame());
      KGAME::ServeResetRequest(*game.serverReset, game.serverRespawn);
      if (resetCount_ > resets) return i;
    }
    return -1;
  }
  void OnReset(int, bool) { ++resetCount_; }

  CarWorld world;
  resettest::LinkedCar game;
  FakeCourse course;
  FakeSectorSource status;
  KGAME::Car* car = nullptr;
  KGAME::CarResetOnSector* placer = nullptr;
  KGAME::AutoReset* autoReset = nullptr;
  KCORE::Property<float> low, high;
  std::vector<KCORE::Property<bool>> checks;
  int resetCount_ = 0;
};

TEST_F(ResetRoundTrip, ACarOnItsRoofIsResetOntoTheRoute) {
  Matrix4 roof;
  roof.SetRow3(0, Vector3(-1.0f, 0.0f, 0.0f));
  roof.SetRow3(1, Vector3(0.0f, -1.0f, 0.0f));
  car->ResetAt(Vector3(45.0f, 1.0f, 50.0f), roof, 0.0f);
  status.state = {-1, 6};  // it left the route after sector 6
  const int ticks = RunUntilReset(400);
  ASSERT_GT(ticks, 0);
  EXPECT_GE(ticks, 250);
  ExpectOnSector(*car, course, 6);
  EXPECT_NEAR(car->GetSpeed(), 0.0f, 0.05f);  // a free reset
  // It drives on from there: upright after a second of its own.
  for (int i = 0; i < 60; ++i) world.Tick();
  EXPECT_GT(car->GetTransform().GetRow3(1).y, 0.95f);
}

TEST_F(ResetRoundTrip, ACarDroppedOffTheEdgeIsResetOntoTheRoute) {
  car->ResetAt(Vector3(400.0f, 5.0f, 400.0f), cartest::Heading(0.0f), 20.0f);
  status.state = {-1, 14};
  const int ticks = RunUntilReset(400);
  ASSERT_GT(ticks, 0);
  ExpectOnSector(*car, course, 14);
  for (int i = 0; i < 60; ++i) world.Tick();
  EXPECT_GT(car->GetPosition().y, -1.0f);
}

TEST_F(ResetRoundTrip, ACarPushedOffTheRoadIsResetByItsDriver) {
  car->ResetAt(Vector3(30.0f, 0.0f, 40.0f), cartest::Heading(1.2f), 0.0f);
  status.state = {-1, 3};
  // Upright on its wheels it is not stuck: the driver asks (a free reset).
  for (int i = 0; i < 300; ++i) {
    world.Tick();
    autoReset->Update(world.Frame());
  }
  EXPECT_FALSE(game.reset->IsPending());
  game.reset->ResetWithRespawn();
  ASSERT_TRUE(KGAME::ServeResetRequest(*game.serverReset, game.serverRespawn));
  ExpectOnSector(*car, course, 3);
}

}  // namespace
