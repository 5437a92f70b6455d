// The car getters' heading rules and the speed observer, on stand-in getters.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcollide/world/World.h"
#include "kgame/traffic/TrafficSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"

namespace {

using KCORE::Vector3;

struct AIGettersStandIn final : KAI::AIGetterVelocity, KAI::AIGetterOrientation {
  KCORE::Vector3 GetVelocity() const override { return velocity; }
  KCORE::Matrix4 GetOrientation() const override {
    KCORE::Matrix4 m;
    m.SetRow3(2, forward);
    return m;
  }
  KCORE::Vector3 GetForward() const override { return forward; }
  Vector3 velocity;
  Vector3 forward{0.0f, 0.0f, 1.0f};
};

class AIGettersTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  KCORE::PropertyPool pool_;
};

TEST_F(AIGettersTest, HeadingFollowsTravelAboveOneMetrePerSecond) {
  struct Case {
    const char* name;
    Vector3 velocity;
    Vector3 forward;
    Vector3 heading;
    Vector3 flat;
  };
  const float s = 0.6f;  // a pitched forward axis (0, 0.8, 0.6)
  const Case cases[] = {
      // Exactly 1 m/s is slow: the forward axis counts.
      {"at one", {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
      // Sliding sideways: the direction of travel, not the nose.
      {"sliding", {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
      // Falling: fast, but flat speed at most 1; flat heading is the
      // forward axis with y cleared, not renormalised.
      {"falling", {0.0f, -5.0f, 0.5f}, {0.0f, 0.8f, s}, {0.0f, -5.0f / 5.0249378f, 0.5f / 5.0249378f}, {0.0f, 0.0f, s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AIGettersStandIn car;
    car.velocity = c.velocity;
    car.forward = c.forward;
    KAI::AIGetterCarHeading getter(nullptr, "Cars.Car0", "AIGetterCarHeading");
    getter.Bind(&car, &car);
    Vector3 heading;
    Vector3 flat;
    getter.GetHeading(&heading);
    getter.GetHeadingFlat(&flat);
    EXPECT_NEAR(heading.x, c.heading.x, 1e-6f);
    EXPECT_NEAR(heading.y, c.heading.y, 1e-6f);
    EXPECT_NEAR(heading.z, c.heading.z, 1e-6f);
    EXPECT_FLOAT_EQ(flat.x, c.flat.x);
    EXPECT_FLOAT_EQ(flat.y, c.flat.y);
    EXPECT_FLOAT_EQ(flat.z, c.flat.z);
  }
}

TEST_F(AIGettersTest, SpeedObserverSamplesOncePerFrame) {
  AIGettersStandIn car;
  car.velocity = Vector3(3.0f, 12.0f, 4.0f);
  KAI::AIObserverCarSpeed speed(nullptr, "Cars.Car0", "AIObservers-CarSpeed");
  speed.Bind(&car);
  EXPECT_EQ(speed.speed, 0.0f);  // nothing before the first sample
  speed.BeginFrame(KENGINE::FrameRecord{});
  EXPECT_FLOAT_EQ(speed.speed, 13.0f);
  EXPECT_EQ(speed.speedKmh, speed.speed * 3.6f);
  EXPECT_FLOAT_EQ(speed.horizontalSpeed, 5.0f);
  // A later change is seen only at the next frame.
  car.velocity = Vector3();
  EXPECT_FLOAT_EQ(speed.speed, 13.0f);
  EXPECT_EQ(KAI::GetVectorLength(static_cast<const KAI::AIGetterVelocity*>(&car)), 0.0f);
}

}  // namespace

namespace {

// Moving objects ahead: a stopped car reports none at once; moving cars
// take turns, one query every (observers + 1) calls in all.
TEST_F(AIGettersTest, DynamicObjectQueriesTakeTurns) {
  AIGettersStandIn carA;
  AIGettersStandIn carB;
  KAI::AIDynamicObjectObserver a(nullptr, "Cars.Car0", "AIObservers-AIDynamicObjectObserver");
  KAI::AIDynamicObjectObserver b(nullptr, "Cars.Car1", "AIObservers-AIDynamicObjectObserver");
  EXPECT_EQ(KAI::AIDynamicObjectObserver::GetLiveCount(), 2);
  KAI::AIDynamicObjectObserver::ResetTurnsForTests();
  struct Position final : KAI::AIGetterPosition {
    KCORE::Vector3 GetPosition() const override { return {}; }
  } position;
  // No world: a query that runs finds nothing, so a count of 7 left in
  // place shows the call waited for its turn.
  a.Bind(nullptr, &position, &carA);
  b.Bind(nullptr, &position, &carB);
  carA.velocity = Vector3(0.0f, 0.0f, 0.5f);
  a.foundCount = 7;
  a.Sample();
  EXPECT_EQ(a.foundCount, 0);  // stopped: none, without waiting
  carA.velocity = Vector3(0.0f, 0.0f, 20.0f);
  carB.velocity = Vector3(0.0f, 0.0f, 20.0f);
  std::vector<int> queried;
  for (int call = 0; call < 6; ++call) {
    KAI::AIDynamicObjectObserver& observer = call % 2 == 0 ? a : b;
    observer.foundCount = 7;
    observer.Sample();
    if (observer.foundCount == 0) queried.push_back(call);
  }
  EXPECT_EQ(queried, (std::vector<int>{2, 5}));
  KAI::AIDynamicObjectObserver::ResetTurnsForTests();
}

// A query keeps the traffic vehicles and their sightings; another moving
// body is left out. The sightings outlive the bodies until the next query.
TEST_F(AIGettersTest, DynamicObjectQueriesSeeTrafficVehiclesOnly) {
  KC::World world;
  traffictest::BoxTemplate hatch("Hatch", 0.9f, 0.6f, 2.1f, 1200.0f);
  auto ahead = std::make_unique<KGAME::TrafficVehicle>(nullptr, &hatch, "ahead", 0, 500.0f);
  traffictest::BoxTemplate crate("Crate", 0.5f, 0.5f, 0.5f, 50.0f);
  crate.GetBody().behaviourFlags |= KC::kBehaviourNeverSleep;
  const struct {
    KC::Body* body;
    Vector3 at;
  } placed[] = {{&ahead->GetBody(), {1.0f, 0.5f, 8.0f}}, {&crate.GetBody(), {0.0f, 0.5f, 4.0f}}};
  for (const auto& p : placed) {
    KCORE::Matrix4 m;
    m.SetTranslation(p.at);
    p.body->SetTransform(m);
    world.AddBody(p.body);
  }
  ahead->GetBody().motion.linearVelocity = Vector3(0.0f, 0.0f, 10.0f);
  struct Position final : KAI::AIGetterPosition {
    KCORE::Vector3 GetPosition() const override { return {}; }
  } position;
  AIGettersStandIn car;
  car.velocity = Vector3(0.0f, 0.0f, 20.0f);
  KAI::AIDynamicObjectObserver observer(nullptr, "Cars.Car0", "AIObservers-AIDynamicObjectObserver");
  KAI::AIDynamicObjectObserver::ResetTurnsForTests();
  observer.Bind(&world, &position, &car);
  observer.Sample();  // the turn: one observer, so every second call queries
  observer.Sample();
  ASSERT_EQ(observer.foundCount, 1);
  EXPECT_EQ(observer.found[0], &ahead->GetBody());
  ASSERT_EQ(observer.sightings.size(), 1u);
  EXPECT_FLOAT_EQ(observer.sightings[0].position.z, 8.0f);
  EXPECT_FLOAT_EQ(observer.sightings[0].velocity.z, 10.0f);
  EXPECT_FLOAT_EQ(observer.sightings[0].forward.z, 1.0f);
  world.RemoveBody(&ahead->GetBody());
  ahead.reset();
  EXPECT_FLOAT_EQ(observer.sightings[0].position.z, 8.0f) << "a sighting is a copy, not the body";
  car.velocity = Vector3();
  observer.Sample();
  EXPECT_TRUE(observer.sightings.empty()) << "a stopped car looks for nothing";
  world.RemoveBody(&crate.GetBody());
  KAI::AIDynamicObjectObserver::ResetTurnsForTests();
}

}  // namespace
