// The car's tick drives its damage: a fast car scraping a wall bounces off
// it, and a wheel that comes off leaves its hub until the repair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kgame/car/component/CarWorld.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/Event.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/score/RaceScore.h"
#include "kvisual/SampleRecords.h"

namespace {

using KCORE::Vector3;

// A wall at x = 3 facing the car, 200 m long.
void CarDamageTickWall(cartest::CarWorld& w) {
  std::vector<KC::KdBuildTriangle> tris(2);
  const Vector3 a(3.0f, 0.0f, -100.0f), b(3.0f, 0.0f, 100.0f), c(3.0f, 3.0f, 100.0f), d(3.0f, 3.0f, -100.0f);
  // Wound so that (p1 - p0) x (p2 - p0) points at the car (-x).
  tris[0].p[0] = a;
  tris[0].p[1] = b;
  tris[0].p[2] = c;
  tris[1].p[0] = a;
  tris[1].p[1] = c;
  tris[1].p[2] = d;
  w.Scene().AddMesh(tris);
}

struct CarDamageTickScope {
  CarDamageTickScope() { KCORE::TaggedTypeRegistry::Initialize(false); }
  ~CarDamageTickScope() { KCORE::TaggedTypeRegistry::Shutdown(); }
};

// The fastest the car moved away from the wall (-x) once it touched it, and
// where it ended.
struct CarDamageTickScrape {
  float awaySpeed = 0.0f;
  bool touched = false;
  float endX = 0.0f;
};

CarDamageTickScrape CarDamageTickScrapeAlong(bool withParts) {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  CarDamageTickScrape result;
  cartest::CarWorld w;
  CarDamageTickWall(w);
  // A scrape: heading 8.6 degrees towards the wall at 30 m/s, where the
  // helper's bounce is full. A steeper or slower run is a hit, and the bare
  // car's own rebound from it, which street grip no longer damps, varies
  // with how the body turns against the wall.
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.15f, 30.0f);
  if (withParts) {
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    EXPECT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    car->SetModel(std::move(model));
    EXPECT_NE(car->GetDamageParts(), nullptr);
  }
  for (int t = 0; t < 90; ++t) {
    cartest::Drive(*car, cartest::Inputs{0.6f, 0.0f, 0.0f, 0.0f, false});
    w.Tick();
    if (car->GetPosition().x > 1.5f) result.touched = true;
    if (result.touched) result.awaySpeed = std::max(result.awaySpeed, -car->GetVelocity().x);
  }
  EXPECT_TRUE(cartest::Finite(car->GetPosition()));
  result.endX = car->GetPosition().x;
  car->DetachFromWorld(false);
  return result;
}

TEST(CarDamageTick, AWallScrapeAtSpeedBouncesTheCarInsteadOfHoldingIt) {
  const CarDamageTickScrape plain = CarDamageTickScrapeAlong(false);
  const CarDamageTickScrape helped = CarDamageTickScrapeAlong(true);
  ASSERT_TRUE(plain.touched);
  ASSERT_TRUE(helped.touched);
  std::printf("away from the wall: %.2f m/s with the helper, %.2f without; ends at x %.2f and %.2f\n",
              static_cast<double>(helped.awaySpeed), static_cast<double>(plain.awaySpeed),
              static_cast<double>(helped.endX), static_cast<double>(plain.endX));
  // Without the helper the car slides along the wall pressed against it.
  EXPECT_LT(plain.awaySpeed, 0.2f);
  EXPECT_GT(helped.awaySpeed, plain.awaySpeed + 0.5f);
  EXPECT_LT(helped.endX, plain.endX - 0.3f) << "the bounced car ends away from the wall";
}

}  // namespace

namespace {

// A wheel whose anchor the dents pushed past its release point comes off in
// the car's tick and leaves the hub to scrape (the tire slot's released
// flag); the car's repair puts both back.
TEST(CarDamageTick, AWheelPushedOffLeavesItsHubUntilTheRepair) {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  cartest::CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 0.0f);
  auto model = std::make_unique<KGAME::CarModel>();
  std::string why;
  ASSERT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
  car->SetModel(std::move(model));
  KGAME::CarDamageParts* parts = car->GetDamageParts();
  ASSERT_NE(parts, nullptr);
  for (int t = 0; t < 10; ++t) w.Tick();
  struct Case {
    int slot;
    Vector3 push;
    bool off;
  };
  // The default release point lies 0.3 m from the rest place.
  for (const Case& c : {Case{0, Vector3(0.1f, 0.0f, 0.0f), false}, Case{3, Vector3(0.0f, 0.0f, -0.35f), true},
                        Case{1, Vector3(0.0f, 0.0f, 0.0f), false}}) {
    KGAME::WheelDamage* wheel = parts->GetWheel(c.slot);
    ASSERT_NE(wheel, nullptr) << c.slot;
    wheel->anchor = wheel->restAnchor + c.push;
    w.Tick();
    EXPECT_EQ(wheel->released, c.off) << c.slot;
    EXPECT_EQ(car->GetTireModel(c.slot).released != 0, c.off) << c.slot;
    // A description without tire-damage tables: the record's default.
    EXPECT_EQ(car->GetTireModel(c.slot).releasedRadiusScale, 0.5f) << c.slot;
  }
  EXPECT_EQ(parts->GetWheel(5), nullptr) << "a slot without a tire has no wheel";
  const uint64_t damaged = parts->Hash(0);
  car->Repair();
  for (int slot : {0, 3}) {
    EXPECT_FALSE(parts->GetWheel(slot)->released) << slot;
    EXPECT_EQ(car->GetTireModel(slot).released, 0) << slot;
  }
  parts->GetWheel(0)->anchor = parts->GetWheel(0)->restAnchor;
  EXPECT_NE(parts->Hash(0), damaged);
  w.Tick();
  EXPECT_FALSE(parts->GetWheel(3)->released);
  car->DetachFromWorld(false);
}

}  // namespace

namespace {

// A wrecked car's wheels take the description's wreck-mode thresholds (when
// it has them) and the repair gives the normal ones back; the wreck also
// drops a boost that was waiting.
TEST(CarDamageTick, AWreckPutsTheWheelsInWreckModeUntilTheRepair) {
  for (const bool wreckTable : {true, false}) {
    CarDamageTickScope registry;
    kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
    cartest::CarWorld w;
    KCORE::PropertyPool& pool = *KCORE::PropertyPool::GetCurrent();
    pool.SetValue(KCORE::PropertyPath("Cars.Car0.DatabasePath"), KCORE::String("Test.Coupe"));
    const char* const kSides[] = {"Front", "Back"};
    for (const char* side : kSides) {
      const std::string normal = std::string("Test.Coupe.TireDamageSettings.") + side;
      pool.SetValue(KCORE::PropertyPath((normal + "WobbleMinMax").c_str()), KCORE::Vector2(0.03f, 0.1f));
      pool.SetValue(KCORE::PropertyPath((normal + "ReleasePoint").c_str()), 0.5f);
      if (!wreckTable) continue;
      const std::string wreck = std::string("Test.Coupe.TireDamageSettingsWreckMode.") + side;
      pool.SetValue(KCORE::PropertyPath((wreck + "WobbleMinMax").c_str()), KCORE::Vector2(0.01f, 0.05f));
      pool.SetValue(KCORE::PropertyPath((wreck + "ReleasePoint").c_str()), 0.2f);
    }
    // The released radius scale is one value of each record; the wreck-mode
    // record without one takes the record's default.
    pool.SetValue(KCORE::PropertyPath("Test.Coupe.TireDamageSettings.ReleasedRadiusScale"), 0.7f);
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 0.0f);
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    ASSERT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    car->SetModel(std::move(model));
    KGAME::CarDamageParts* parts = car->GetDamageParts();
    ASSERT_NE(parts, nullptr);
    const float wreckRelease = wreckTable ? 0.2f : 0.5f;
    for (int slot : {0, 3}) ASSERT_EQ(parts->GetWheel(slot)->GetThresholds().release, 0.5f) << slot;
    w.Tick();
    for (int slot : {0, 3}) EXPECT_EQ(car->GetTireModel(slot).releasedRadiusScale, 0.7f) << slot;

    car->OnBoostRecharged();
    EXPECT_TRUE(car->IsBoostPending());
    car->OnWrecked(0);
    car->OnWrecked(0);  // a second wreck keeps the normal thresholds to go back to
    EXPECT_FALSE(car->IsBoostPending());
    EXPECT_TRUE(parts->IsInWreckMode());
    for (int slot : {0, 3})
      EXPECT_EQ(parts->GetWheel(slot)->GetThresholds().release, wreckRelease) << slot << " table " << wreckTable;
    w.Tick();
    for (int slot : {0, 3})
      EXPECT_EQ(car->GetTireModel(slot).releasedRadiusScale, wreckTable ? 0.5f : 0.7f) << slot << " table " << wreckTable;

    car->Repair();
    EXPECT_FALSE(parts->IsInWreckMode());
    for (int slot : {0, 3}) {
      const KGAME::WheelDamage::Thresholds t = parts->GetWheel(slot)->GetThresholds();
      EXPECT_EQ(t.release, 0.5f) << slot;
      EXPECT_EQ(t.wobbleMin, 0.03f) << slot;
      EXPECT_EQ(parts->GetReleasedRadiusScale(slot), 0.7f) << slot;
    }
    car->DetachFromWorld(false);
  }
}

}  // namespace

namespace {

// The bend signs of every wheel of three cars set up in a race whose
// generator starts from `seed`.
std::vector<float> CarDamageTickBends(uint32_t seed) {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  KCORE::GetThreadRandomMT().Seed(seed);
  cartest::CarWorld w;
  std::vector<float> signs;
  for (int i = 0; i < 3; ++i) {
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(6.0f * float(i), 0.0f, 0.0f), 0.0f, 0.0f);
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    EXPECT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    KCORE::RandomMT before = KCORE::GetThreadRandomMT();
    car->SetModel(std::move(model));
    // The race's own draws go on as they would have without the car.
    KCORE::RandomMT after = KCORE::GetThreadRandomMT();
    EXPECT_EQ(after.Next(), before.Next());
    KGAME::CarDamageParts* parts = car->GetDamageParts();
    EXPECT_NE(parts, nullptr);
    for (int slot = 0; parts && slot < 4; ++slot) {
      const KGAME::WheelDamage* wheel = parts->GetWheel(slot);
      EXPECT_NE(wheel, nullptr);
      if (!wheel) continue;
      signs.push_back(wheel->bendSign1);
      signs.push_back(wheel->bendSign2);
    }
  }
  for (size_t i = 0; i < 3; ++i) w.CarAt(i).DetachFromWorld(false);
  return signs;
}

// The wheels' bend signs are drawn from the race's generator and the car:
// a race run again from the same seed bends every wheel the same way and
// another seed bends them otherwise (once all were seeded alike).
TEST(CarDamageTick, TheWheelsBendAsTheRacesSeedAndTheCarSay) {
  const std::vector<float> first = CarDamageTickBends(11);
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(CarDamageTickBends(11), first);
  EXPECT_NE(CarDamageTickBends(12), first);
  KCORE::GetThreadRandomMT().Seed(KCORE::RandomMT::kDefaultSeed);
}

}  // namespace

namespace {

// What the car's events told.
struct CarDamageTickEar {
  int contacts = 0, withWorld = 0, released = 0, reloaded = 0;
  const KGAME::Car* car = nullptr;
  void OnContact(KGAME::Car* from, KC::Body* other, const KC::Contact&) {
    ++contacts;
    withWorld += other == nullptr;
    car = from;
  }
  void OnReleased() { ++released; }
  void OnReloaded() { ++reloaded; }
};

// The car tells each contact of its body (the score record counts them as
// activations), and a model replaced by another tells its effects twice:
// the old one let go, the new one set up; the first model tells nothing.
TEST(CarDamageTick, TheCarTellsItsContactsAndItsModelsChanges) {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  cartest::CarWorld w;
  CarDamageTickWall(w);
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.35f, 20.0f);
  CarDamageTickEar ear;
  car->contact.Subscribe(KENGINE::Event::Bind(&ear, &CarDamageTickEar::OnContact));
  car->modelReleased.Subscribe(KENGINE::Event::Bind(&ear, &CarDamageTickEar::OnReleased));
  car->modelReloaded.Subscribe(KENGINE::Event::Bind(&ear, &CarDamageTickEar::OnReloaded));
  for (int round = 0; round < 2; ++round) {
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    ASSERT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    car->SetModel(std::move(model));
    EXPECT_EQ(ear.released, round);
    EXPECT_EQ(ear.reloaded, round);
  }
  for (int t = 0; t < 60; ++t) {
    cartest::Drive(*car, cartest::Inputs{0.6f, 0.0f, 0.0f, 0.0f, false});
    w.Tick();
  }
  EXPECT_GT(ear.contacts, 0) << "the car met the wall and the ground";
  EXPECT_GT(ear.withWorld, 0);
  EXPECT_EQ(ear.car, car);
  car->DetachFromWorld(false);
}

}  // namespace

namespace {

// The collision awards the server's record hands on: (car, other car).
struct CarDamageTickAwardEar {
  std::vector<std::pair<int, int>> awards;
  void On(int car, int other) { awards.push_back({car, other}); }
};

// A car running into a standing one: the contact event reaches both score
// records; the one closing in (the rammer) asks the server for one
// collision award naming the other car, not one per contact or tick, and
// the car rammed asks for none.
TEST(CarDamageTick, ACarRammingAStandingOneEarnsOneCollisionAward) {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  cartest::CarWorld w;
  KCORE::PropertyPool& pool = *KCORE::PropertyPool::GetCurrent();
  pool.SetValue(KCORE::PropertyPath("Cars.Car1.Id"), 1);
  KGAME::Car* a = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 14.0f);
  KGAME::Car* b = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 9.0f), 0.0f, 0.0f);
  ASSERT_EQ(a->GetId(), 0);
  ASSERT_EQ(b->GetId(), 1);
  for (int i = 0; i < 2; ++i) {
    pool.SetValue(KCORE::PropertyPath(("Server.Cars.Car" + std::to_string(i) + ".CarId").c_str()), i);
    pool.SetValue(KCORE::PropertyPath(("Client.Cars.Car" + std::to_string(i) + ".Id").c_str()), i);
  }
  CarDamageTickAwardEar ear;
  {
    KENGINE::GameServer server(nullptr, "Server");
    std::vector<KGAME::ServerPlayerRaceScore*> records;
    for (int i = 0; i < 2; ++i) {
      records.push_back(new KGAME::ServerPlayerRaceScore(
          &server, KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str()), KCORE::PropertyPath("RaceScore")));
      records.back()->Init();
      records.back()->collisionAwarded.Subscribe(KENGINE::Event::Bind(&ear, &CarDamageTickAwardEar::On));
    }
    {
      KENGINE::GameClient client(nullptr, "Client");
      KENGINE::LoopbackLink link(&client, &server);
      std::vector<std::unique_ptr<KGAME::PlayerRaceScore>> scores;
      KGAME::Car* cars[] = {a, b};
      for (int i = 0; i < 2; ++i) {
        scores.push_back(std::make_unique<KGAME::PlayerRaceScore>(
            &client, KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str()), KCORE::PropertyPath("RaceScore")));
        scores.back()->Init();
        cars[i]->contact.Subscribe(KENGINE::Event::Bind(scores.back().get(), &KGAME::PlayerRaceScore::OnCarBodyContact));
      }
      KENGINE::FrameRecord frame;
      frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      for (int t = 0; t < 90; ++t) {
        w.Tick();
        for (auto& s : scores) s->Update(frame);
        link.ClientFlush();
      }
    }
    for (KGAME::ServerPlayerRaceScore* r : records) r->Release();
  }
  EXPECT_EQ(ear.awards, (std::vector<std::pair<int, int>>{{0, 1}}));
  a->DetachFromWorld(false);
  b->DetachFromWorld(false);
}

}  // namespace

namespace {

// The bodies in the world's broad phase (awake or asleep).
int CarDamageTickBodiesInWorld(KC::World& world) {
  const float lo[3] = {-1e4f, -1e4f, -1e4f}, hi[3] = {1e4f, 1e4f, 1e4f};
  KC::Body* found[256];
  return world.BroadPhase().QueryBodies(lo, hi, found, 256);
}

// A coupe with its model's parts, standing still in a world of its own.
struct CarDamageTickCoupe {
  CarDamageTickScope registry;
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  cartest::CarWorld w;
  KGAME::Car* car = nullptr;

  CarDamageTickCoupe() {
    car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 0.0f);
    car->SetModel(Model());
    for (int t = 0; t < 10; ++t) w.Tick();
  }
  ~CarDamageTickCoupe() { car->DetachFromWorld(false); }
  static std::unique_ptr<KGAME::CarModel> Model() {
    auto model = std::make_unique<KGAME::CarModel>();
    std::string why;
    EXPECT_TRUE(model->Assemble("Data/Cars/Coupe/body.vhcl", KGAME::CarModelOptions(), &why)) << why;
    return model;
  }
  // Every panel off and (unless not asked for) the wheel of slot 3 pushed
  // past its release point; returns how many parts came off.
  int KnockEverythingOff(bool wheel = true) {
    KGAME::CarDamageParts* parts = car->GetDamageParts();
    for (KGAME::CarPanel* p : parts->GetPanels()) p->Release();
    if (wheel) parts->GetWheel(3)->anchor = parts->GetWheel(3)->restAnchor + Vector3(0.0f, 0.0f, -0.35f);
    w.Tick();
    EXPECT_EQ(parts->GetWheel(3)->released, wheel);
    return static_cast<int>(parts->GetPanels().size()) + (wheel ? 1 : 0);
  }
};

// The wheel's body is shaped by the tire's mass and radius: a box 0.1 m
// each side of the wheel's centre along its axle and the radius across,
// the given mass, and the inertia per unit mass (0.625 r^2, r^2 / 3 +
// 0.0033333336 twice) with its reciprocals, which its collision record
// keeps too. A mass or radius that is no positive number keeps the last.
// The car gives each wheel its axle's values.
TEST(CarDamageTick, AWheelsBodyTakesTheBoxAndInertiaOfItsMassAndRadius) {
  KGAME::CarDamageParts parts;
  struct Case {
    float mass, radius;
    float keptMass, keptRadius;
  } cases[] = {
      {12.0f, 0.3f, 12.0f, 0.3f},       {20.0f, 0.45f, 20.0f, 0.45f},
      {0.0f, 0.3f, 20.0f, 0.45f},       {15.0f, -0.3f, 20.0f, 0.45f},
      {std::nanf(""), 0.3f, 20.0f, 0.45f}, {15.0f, INFINITY, 20.0f, 0.45f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mass << " " << c.radius);
    parts.SetWheelMassAndRadius(2, c.mass, c.radius);
    const KGAME::PartBody& b = *parts.GetWheelBody(2);
    const float r = c.keptRadius, r2 = r * r;
    const float box[6] = {0.0f, 0.0f, 0.0f, 0.1f, r, r};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(b.collision.box[k], box[k]) << k;
    ASSERT_NE(b.body.shape, nullptr);
    EXPECT_EQ(b.body.shape->boundsHalfExtents[1], r);
    EXPECT_EQ(b.body.mass, c.keptMass);
    EXPECT_EQ(b.body.motion.inverseMass, 1.0f / c.keptMass);
    const Vector3 inertia(0.625f * r2, r2 / 3.0f + 0.0033333336f, r2 / 3.0f + 0.0033333336f);
    EXPECT_EQ(b.body.unitInertia, inertia);
    EXPECT_EQ(b.body.motion.inverseInertia, Vector3(1.0f / inertia.x, 1.0f / inertia.y, 1.0f / inertia.z));
    EXPECT_EQ(b.collision.halfExtent[0], inertia.x);
    EXPECT_EQ(b.collision.halfExtent[2], inertia.z);
    EXPECT_EQ(b.body.collisionCategory, 8u);
    EXPECT_EQ(b.body.collisionMask, 0x1Cu);
  }
  EXPECT_EQ(parts.GetWheelBody(12), nullptr);

  CarDamageTickCoupe coupe;
  for (int slot : {0, 3}) {
    const KGAME::TireModel& tire = coupe.car->GetTireModel(slot);
    const KGAME::PartBody& b = *coupe.car->GetDamageParts()->GetWheelBody(slot);
    EXPECT_EQ(b.collision.box[4], tire.radius) << slot;
    EXPECT_EQ(b.body.mass, tire.wheelMass) << slot;
  }
}

// Parts that came off are bodies of the car's world until something takes
// them back: the repair, the car leaving the world (a player's departure),
// a new model (the parts are rebuilt), and the parts going with the car.
// Each time the world holds no body of theirs afterwards, and steps on.
TEST(CarDamageTick, PartsThatCameOffLeaveTheWorldWheneverTheCarTakesThemBack) {
  CarDamageTickCoupe coupe;
  KC::World& world = coupe.w.World();
  ASSERT_EQ(CarDamageTickBodiesInWorld(world), 1) << "the car alone";
  const int off = coupe.KnockEverythingOff();
  ASSERT_GT(off, 4);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1 + off);
  for (int t = 0; t < 5; ++t) coupe.w.Tick();

  coupe.car->Repair();
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1) << "repaired";
  coupe.w.Tick();

  coupe.KnockEverythingOff();
  coupe.car->RemoveFromScene(true);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 0) << "the car left the world";
  for (const KGAME::CarPanel* p : coupe.car->GetDamageParts()->GetPanels()) EXPECT_FALSE(p->bodyInWorld);
  coupe.w.Tick();
  coupe.car->Restart();
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1) << "back, repaired";

  coupe.KnockEverythingOff();
  coupe.car->SetModel(CarDamageTickCoupe::Model());
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1) << "the parts rebuilt";
  coupe.w.Tick();

  // The world changes under the car: the parts follow it out of the old one.
  coupe.KnockEverythingOff();
  KCTEST::Scene other;
  coupe.car->SetWorld(&other.world);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1) << "only the car's own body, which the car moves itself";
  coupe.car->SetWorld(&world);

  // The parts going (as with the car) take their bodies out.
  KGAME::CarDamageParts parts;
  parts.SetWorld(&world);
  std::vector<KGAME::CarDamageParts::PartSource> sources(2);
  sources[0].name = "hood";
  sources[1].name = "door_l";
  for (auto& s : sources) {
    const float box[6] = {0.0f, 0.0f, 0.0f, 0.3f, 0.1f, 0.4f};
    std::copy(box, box + 6, s.box);
    s.node = KCORE::Matrix4::Translation(Vector3(5.0f, 1.0f, 0.0f));
  }
  ASSERT_EQ(parts.Build(sources, {}, KCORE::PropertyPath(), 1000.0f, nullptr), 2);
  for (KGAME::CarPanel* p : parts.GetPanels()) p->Release();
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 3);
  coupe.w.Tick();
  parts.Clear();
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1);
  coupe.w.Tick();
  EXPECT_EQ(world.ActiveCount(), coupe.car->GetBody().stateFlags & KC::kStateActive ? 1 : 0);
}

// A car leaving the world takes all of itself along: the parts that came
// off lose their bodies, and the panels still on it are hidden and the
// wheels still on their hubs dropped (their tires with them), so nothing of
// it stays in the world or can come off into it. Back without a repair it is
// as it left; the reset's repair brings it back whole. A change of world
// alone takes only the loose parts' bodies along.
TEST(CarDamageTick, ACarLeavingTheWorldTakesItsPanelsAndWheelsAlong) {
  CarDamageTickCoupe coupe;
  KC::World& world = coupe.w.World();
  KGAME::Car& car = *coupe.car;
  KGAME::CarDamageParts& parts = *car.GetDamageParts();
  const std::vector<KGAME::CarPanel*>& panels = parts.GetPanels();
  ASSERT_GT(panels.size(), 3u);
  std::vector<int> slots;
  for (int slot = 0; slot < KGAME::kCarTireSlots; ++slot) {
    if (!parts.GetWheel(slot)) continue;
    ASSERT_TRUE(car.GetTireModel(slot).inUse) << slot;
    slots.push_back(slot);
  }
  ASSERT_EQ(slots.size(), 4u);
  auto expectGone = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const KGAME::CarPanel* p : panels) {
      EXPECT_EQ(p->GetState(), KGAME::CarPanelState::Released) << p->GetName();
      EXPECT_FALSE(p->bodyInWorld) << p->GetName();
      EXPECT_FALSE(p->GetBody().InWorld()) << p->GetName();
    }
    for (int slot : slots) {
      const KGAME::WheelDamage& wheel = *parts.GetWheel(slot);
      EXPECT_TRUE(wheel.released) << slot;
      EXPECT_EQ(wheel.hidden, slot != 3) << slot << ": dropped, unless it had come off";
      EXPECT_FALSE(wheel.bodyInWorld) << slot;
      EXPECT_NE(car.GetTireModel(slot).released, 0) << slot;
    }
  };

  // The first panel and the wheel of slot 3 come off; the rest stay on.
  panels[0]->Release();
  parts.GetWheel(3)->anchor = parts.GetWheel(3)->restAnchor + Vector3(0.0f, 0.0f, -0.35f);
  coupe.w.Tick();
  ASSERT_TRUE(panels[0]->bodyInWorld);
  ASSERT_TRUE(parts.GetWheel(3)->released);
  ASSERT_EQ(CarDamageTickBodiesInWorld(world), 3);

  {
    SCOPED_TRACE("a change of world");
    KCTEST::Scene other;
    car.SetWorld(&other.world);
    car.SetWorld(&world);
    EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1);
    for (size_t i = 1; i < panels.size(); ++i) EXPECT_NE(panels[i]->GetState(), KGAME::CarPanelState::Released) << i;
    for (int slot : {0, 1, 2}) {
      EXPECT_FALSE(parts.GetWheel(slot)->released) << slot;
      EXPECT_EQ(car.GetTireModel(slot).released, 0) << slot;
    }
  }

  // Effects running or queued at a panel stop with it.
  panels[1]->runningEffect = 4;
  panels[2]->pendingEffect = 5;
  car.RemoveFromScene(true);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 0);
  expectGone("out of the world");
  for (const KGAME::CarPanel* p : panels) {
    EXPECT_EQ(p->runningEffect, 0) << p->GetName();
    EXPECT_EQ(p->pendingEffect, 0) << p->GetName();
  }
  // A hidden panel does not come off into the world.
  panels[1]->Release();
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 0);

  car.AddToScene(true);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1);
  coupe.w.Tick();
  expectGone("back without the repair");
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1);

  car.Restart();
  for (const KGAME::CarPanel* p : panels) EXPECT_EQ(p->GetState(), KGAME::CarPanelState::Attached) << p->GetName();
  for (int slot : slots) {
    EXPECT_FALSE(parts.GetWheel(slot)->released) << slot;
    EXPECT_FALSE(parts.GetWheel(slot)->hidden) << slot;
    EXPECT_EQ(car.GetTireModel(slot).released, 0) << slot;
  }
  for (int t = 0; t < 30; ++t) coupe.w.Tick();
  EXPECT_EQ(car.CountWheelsOnGround(), 4);
  EXPECT_EQ(CarDamageTickBodiesInWorld(world), 1);
}

// A part comes off inside or against its own car's box: it ignores that car
// until clear of it, so the standing car is not pushed and the parts drop
// off it instead of being thrown. Another car meets a part: it pushes the
// part aside at its own speed without losing any (a 400 kg part of the
// cars' plain class would stop it short).
TEST(CarDamageTick, AReleasedPartLeavesItsCarQuietlyAndCarsPushPartsAside) {
  // The car's place after 2 s, with its parts knocked off or not.
  Vector3 ends[2];
  float fastest = 0.0f;
  for (int knocked = 0; knocked < 2; ++knocked) {
    CarDamageTickCoupe coupe;
    if (knocked) coupe.KnockEverythingOff(false);  // on its four wheels
    for (int t = 0; t < 120; ++t) {
      coupe.w.Tick();
      for (const KGAME::CarPanel* p : coupe.car->GetDamageParts()->GetPanels()) {
        const Vector3 v = p->GetBody().body.motion.linearVelocity;
        if (knocked) fastest = std::max(fastest, std::sqrt(v.x * v.x + v.z * v.z));
      }
    }
    ends[knocked] = coupe.car->GetPosition();
  }
  std::printf("fastest part across the ground: %.2f m/s; the car ends %.5f m from where it would\n",
              static_cast<double>(fastest), static_cast<double>((ends[1] - ends[0]).Length()));
  EXPECT_LT(fastest, 1.0f) << "thrown off the car";
  EXPECT_LT((ends[1] - ends[0]).Length(), 0.002f) << "pushed by its own parts";
  for (bool partClass : {true, false}) {
    SCOPED_TRACE(partClass ? "a part" : "a part of the cars' class");
    CarDamageTickScope registry;
    cartest::CarWorld w;
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 15.0f);
    KGAME::PanelCar holder;
    holder.world = &w.World();
    holder.matrix = KCORE::Matrix4::Translation(Vector3(0.0f, 0.6f, 12.0f));
    const float box[6] = {0.0f, 0.0f, 0.0f, 0.4f, 0.4f, 0.4f};
    KGAME::CarPanel block(&holder, "block", KCORE::Matrix4(), box);
    KGAME::PanelSettings heavy;
    heavy.mass = 400.0f;
    ASSERT_TRUE(block.Setup(heavy, {}, nullptr));
    if (!partClass) block.GetBody().body.collisionMatrixIndex = car->GetBody().collisionMatrixIndex;
    block.Release();
    float before = 0.0f;
    for (int t = 0; t < 90; ++t) {
      cartest::Drive(*car, cartest::Inputs{0.3f, 0.0f, 0.0f, 0.0f, false});
      w.Tick();
      block.FollowBody();
      if (t == 30) before = car->GetForwardSpeed();
    }
    const float after = car->GetForwardSpeed();
    const Vector3 pushed = block.bodyMatrix.GetTranslation() - Vector3(0.0f, 0.6f, 12.0f);
    std::printf("%s: car %.2f -> %.2f m/s, the block moved %.2f m\n", partClass ? "part" : "plain",
                static_cast<double>(before), static_cast<double>(after), static_cast<double>(pushed.Length()));
    EXPECT_GT(pushed.Length(), 1.0f) << "the block was met";
    if (partClass) {
      EXPECT_GT(car->GetPosition().z, 20.0f) << "past the block";
      EXPECT_GT(after, before - 0.5f) << "a part does not hold a car";
    } else {
      EXPECT_LT(after, before - 2.0f) << "the test's control: a plain 400 kg body slows the car";
    }
  }
}

}  // namespace
