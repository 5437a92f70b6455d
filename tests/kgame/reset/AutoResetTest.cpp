// The automatic reset of a stuck, upturned or fallen car.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../car/component/CarWorld.h"
#include "kgame/reset/AutoReset.h"
#include "kgame/reset/CarLife.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"

namespace {

using cartest::CarWorld;
using KCORE::Matrix4;
using KCORE::Vector3;

// Upright at a place, heading along +z.
Matrix4 Upright(const Vector3& at) {
  Matrix4 m = cartest::Heading(0.0f);
  m.SetTranslation(at);
  return m;
}

// Upside down, heading along +z.
Matrix4 OnItsRoof(const Vector3& at) {
  // Rows 0 and 1 are both negated, which makes a half turn about z; negating only one would give a
  // mirror image. Row 1 is the car's up axis, so its y of -1 means upside down.
  Matrix4 m;
  m.SetRow3(0, Vector3(-1.0f, 0.0f, 0.0f));
  m.SetRow3(1, Vector3(0.0f, -1.0f, 0.0f));
  m.SetRow3(2, Vector3(0.0f, 0.0f, 1.0f));
  m.SetTranslation(at);
  return m;
}

// One car of the sample database with its health, reset and automatic
// reset, wired without a game around them.
class AutoResetRig {
 public:
  explicit AutoResetRig(bool tires = true, bool orientation = true, bool outOfWorld = true) {
    car = world.AddCar();
    health = std::make_unique<KGAME::CarHealth>(nullptr, "Cars.Car0", "CarHealth");
    reset = std::make_unique<KGAME::CarReset>(nullptr, "Cars.Car0", "CarReset");
    autoReset = std::make_unique<KGAME::AutoReset>(nullptr, "Cars.Car0", "AutoReset");
    const KCORE::PropertyPath self = autoReset->GetFullPath();
    checks[0].Bind(self + KCORE::PropertyPath("CheckForTiresOnGround"), tires, 0);
    checks[1].Bind(self + KCORE::PropertyPath("CheckForCarOrientation"), orientation, 0);
    checks[2].Bind(self + KCORE::PropertyPath("CheckForOutOfWorld"), outOfWorld, 0);
    autoReset->SetCompanions(car, health.get(), reset.get());
    autoReset->Init();
  }
  // AutoReset was handed raw pointers to the other two, so it goes first. Left to the members' own
  // order, the checks, declared last, would be destroyed before the component they are bound for.
  ~AutoResetRig() {
    autoReset.reset();
    reset.reset();
    health.reset();
    for (auto& check : checks) check.Release();
  }
  // One tick of the world and the component.
  void Tick() {
    // The world steps first, so the component judges the state this tick has just produced.
    world.Tick();
    autoReset->Update(world.Frame());
  }
  // Writes body and contacts directly, without a simulation step. Tests that use it call the
  // component's Update themselves, since a world tick could move the car and change its contacts.
  // The speed runs along x, across the heading.
  void Pose(const Matrix4& m, float speed, bool tiresInAir) {
    car->GetBody().SetTransform(m);
    car->GetBody().motion.linearVelocity = Vector3(speed, 0.0f, 0.0f);
    for (int i = 0; i < KGAME::Car::kTireSlots; ++i) {
      KGAME::TireModel& tire = car->GetTireModel(i);
      if (tire.inUse) tire.contact = tiresInAir ? 0 : 1;
    }
  }

  CarWorld world;
  KGAME::Car* car = nullptr;
  std::unique_ptr<KGAME::CarHealth> health;
  std::unique_ptr<KGAME::CarReset> reset;
  std::unique_ptr<KGAME::AutoReset> autoReset;
  KCORE::Property<bool> checks[3];
};

TEST(AutoReset, StuckCasesFollowTheEnabledChecks) {
  struct Case {
    const char* name;
    bool roof;
    float speed;
    bool tiresInAir;
    bool checkTires;
    bool checkOrientation;
    bool stuck;
  };
  // The rows pin one rule: a car is stuck when it is slower than 1.5 m/s and at least one enabled
  // check objects, either to tires off the ground or to an upturned car. The limit itself counts
  // as moving.
  const Case cases[] = {
      {"upright on its tires", false, 0.0f, false, true, true, false},
      {"on its roof", true, 0.0f, true, false, true, true},
      {"on its roof, tires checked only", true, 0.0f, true, true, false, true},
      {"on its roof, no check", true, 0.0f, true, false, false, false},
      {"on its roof at 1.5 m/s: moving", true, 1.5f, true, true, true, false},
      {"on its roof just below 1.5 m/s", true, 1.49f, true, true, true, true},
      {"upright with every tire in the air", false, 0.0f, true, true, false, true},
      {"upright with every tire in the air, orientation only", false, 0.0f, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row starts the stuck time at zero. With the height check off, a request
    // can only come from that time.
    AutoResetRig rig(c.checkTires, c.checkOrientation, false);
    const Vector3 at = rig.car->GetPosition();
    rig.Pose(c.roof ? OnItsRoof(at) : Upright(at), c.speed, c.tiresInAir);
    EXPECT_EQ(rig.autoReset->IsStuck(), c.stuck);
    KENGINE::FrameRecord frame;
    frame.gameTicks.tickStepMs = 16;
    // 249 ticks make 3,984 ms; the 250th reaches 4,000.
    for (int i = 0; i < 249; ++i) rig.autoReset->Update(frame);
    EXPECT_FALSE(rig.reset->IsPending());
    rig.autoReset->Update(frame);
    EXPECT_EQ(rig.reset->IsPending(), c.stuck);
    // Time adds up only in ticks that find the car stuck: 250 x 16 ms = 4,000 in those rows, 0 in
    // the others.
    EXPECT_EQ(rig.autoReset->GetStuckTime(), c.stuck ? 4000 : 0);
    if (c.stuck) {
      EXPECT_TRUE(rig.reset->IsRespawn());  // a free reset
      // The request does not clear the time; a moving tick does.
      rig.car->GetBody().motion.linearVelocity = Vector3(0.0f, 0.0f, 2.0f);
      rig.autoReset->Update(frame);
      EXPECT_EQ(rig.autoReset->GetStuckTime(), 0);
    }
  }
}

TEST(AutoReset, LeavingTheHeightBandResetsAtOnceButAWreckedCarWaits) {
  AutoResetRig rig(true, true, true);
  KENGINE::FrameRecord frame;
  // The four updates in this test come to only 64 ms and the car moves at 30 m/s, so no request
  // here can come from the stuck time.
  frame.gameTicks.tickStepMs = 16;
  // Without bounds in the databases there is no band.
  rig.Pose(Upright(Vector3(0.0f, -500.0f, 0.0f)), 30.0f, false);
  EXPECT_FALSE(rig.autoReset->IsOutOfWorld());
  rig.autoReset->Update(frame);
  EXPECT_FALSE(rig.reset->IsPending());

  KCORE::Property<float> low("Settings.CarReset.AutoResetMinimumHeight", -50.0f, 0);
  KCORE::Property<float> high("Settings.CarReset.AutoResetMaximumHeight", 400.0f, 0);
  // The rig ran Init before the two properties existed, so it has to run again to pick up the
  // band. The car at y = -500 is now below the minimum of -50.
  rig.autoReset->Init();
  EXPECT_TRUE(rig.autoReset->IsOutOfWorld());
  rig.health->OnWreckCar();  // the respawn takes over
  rig.autoReset->Update(frame);
  EXPECT_FALSE(rig.reset->IsPending());
  rig.health->OnRepairCar();
  rig.autoReset->Update(frame);  // fast, yet asked in this tick
  EXPECT_TRUE(rig.reset->IsPending());
  EXPECT_TRUE(rig.reset->IsRespawn());
  // Above the band as well; a pending request makes it do nothing.
  rig.car->GetBody().SetTransform(Upright(Vector3(0.0f, 401.0f, 0.0f)));
  EXPECT_TRUE(rig.autoReset->IsOutOfWorld());
  rig.autoReset->Update(frame);
  EXPECT_TRUE(rig.reset->IsPending());
}

TEST(AutoReset, ACarDroppedOnItsRoofAsksAfterFourSecondsAndOneOnItsWheelsNever) {
  AutoResetRig upright;
  for (int i = 0; i < 400 && !upright.reset->IsPending(); ++i) upright.Tick();
  EXPECT_FALSE(upright.reset->IsPending());
  EXPECT_EQ(upright.autoReset->GetStuckTime(), 0);

  AutoResetRig roof;
  roof.car->ResetAt(Vector3(0.0f, 2.0f, 0.0f), OnItsRoof(Vector3()), 0.0f);
  int ticks = 0;
  // The cap ends the loop if no request ever comes, and the assertion after it then fails.
  while (!roof.reset->IsPending() && ticks < 600) {
    roof.Tick();
    ++ticks;
  }
  ASSERT_TRUE(roof.reset->IsPending());
  // The up axis has a y of 1 upright and -1 on the roof. A value below 0.1 shows that the car did
  // not roll back onto its wheels; lying on its side, near 0, would pass too.
  EXPECT_LT(roof.car->GetTransform().GetRow3(1).y, 0.1f);
  // Four seconds after it came to rest on its roof.
  EXPECT_GE(ticks, 250);
  // Exact, because the update that brings the time to 4,000 also makes the request, and the loop
  // stops there.
  EXPECT_EQ(roof.autoReset->GetStuckTime(), 4000);
}

// The sample data's reset settings sit where the automatic reset and the
// reset placer read them; a missing height band would let a car that left
// the level fall for ever.
TEST(SampleResetSettings, TheHeightBandAndThePlacersTableLoad) {
  KCORE::PropertyPool pool{"reset-sample"};
  // The current pool is a local, so it must be unset before the test returns. The checks below
  // have to stay EXPECT: a failing ASSERT would return early and skip that step.
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Settings.CarReset"), "Settings/CarReset.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(KCORE::PropertyPath("Settings.CarReset"));
    // Loading advances through these Update calls. The bound turns a database that never finishes
    // into a failed check.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    EXPECT_TRUE(handler->IsAllLoaded());
    const float* low = pool.GetValuePtr<float>(KCORE::PropertyPath(KGAME::AutoReset::kMinimumHeightPath));
    // A null pointer fails the first term before it is read. The height must lie strictly between
    // -100 and -1, so -50 passes and 0 does not.
    EXPECT_TRUE(low && *low < -1.0f && *low > -100.0f);
    for (const char* name : {"ResetSpeedMinMps", "ResetSpeedMaxMps", "ResetSpeedDeltaMps", "ResetSpeedStaticDeathMps",
                             "ResetDistanceMin"}) {
      const std::string path = std::string("Settings.CarReset.CombatRacingV2.") + name;
      EXPECT_NE(pool.GetValuePtr<float>(KCORE::PropertyPath(path.c_str())), nullptr) << name;
    }
    const float* lowest =
        pool.GetValuePtr<float>(KCORE::PropertyPath("Settings.CarReset.CombatRacingV2.ResetSpeedMinMps"));
    const float* highest =
        pool.GetValuePtr<float>(KCORE::PropertyPath("Settings.CarReset.CombatRacingV2.ResetSpeedMaxMps"));
    EXPECT_TRUE(lowest && highest && *lowest <= *highest);
    // Lets go of the database while its pool is still alive and current; the values read above are
    // not used after this.
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
