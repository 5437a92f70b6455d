// The wall collision helper: which contacts count, the bounce, the slowdown,
// the yaw and the heading correction; its tuning checks; the shared block's holds.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kcore/property/PropertyPool.h"
#include "kgame/damage/CollisionHelper.h"

namespace {

using KCORE::Vector3;

// A car driving along +z at the given speed, upright.
KGAME::CollisionHelperBody HelperDrivingBody(float speed) {
  KGAME::CollisionHelperBody body;
  body.linearVelocity = Vector3(0.0f, 0.0f, speed);
  return body;
}

// A side contact on the car's right, towards the front.
KGAME::CollisionHelperContact HelperSideContact() {
  KGAME::CollisionHelperContact c;
  c.point = Vector3(1.0f, 0.0f, 1.5f);
  c.normal = Vector3(-1.0f, 0.0f, 0.0f);
  c.offset = Vector3(1.0f, 0.0f, 1.5f);
  return c;
}

KGAME::CollisionHelperTuning HelperTuning() {
  KGAME::CollisionHelperTuning t;
  t.activationSpeed = 5.0f;
  t.angularAdjust = KCORE::Vector2(1.0f, 2.0f);
  t.bounceSpeed = KCORE::Vector2(10.0f, 30.0f);
  t.bounceValue = 4.0f;
  t.slowdownMultiplier = 0.5f;
  t.speed = KCORE::Vector2(0.0f, 10.0f);
  return t;
}

TEST(CollisionHelper, AWallScrapeAtSpeedBouncesTheCarAwayAndTurnsIt) {
  KGAME::WallCollisionHelper helper;
  helper.Init();
  helper.tuning = HelperTuning();
  // Driving along +z and drifting into the wall on the right (+x).
  KGAME::CollisionHelperBody body = HelperDrivingBody(30.0f);
  body.linearVelocity.x = 3.0f;
  const KGAME::CollisionHelperContact c = HelperSideContact();
  helper.Step(&c, 1, body);
  // The velocity into the wall becomes a full bounce away from it (-x).
  EXPECT_FLOAT_EQ(body.linearVelocity.x, -4.0f);
  EXPECT_FLOAT_EQ(body.linearVelocity.z, 30.0f * 0.5f);
  EXPECT_FLOAT_EQ(body.linearVelocity.y, 0.0f);
  // Front contact while driving forward: full yaw of x + (1 - |n.x|) y = 1.
  EXPECT_FLOAT_EQ(body.angularVelocity.y, -1.0f);
  EXPECT_EQ(helper.GetContactsSeen(), 1u);
  // The same records are not examined twice.
  body.linearVelocity = Vector3(3.0f, 0.0f, 30.0f);
  helper.Step(&c, 1, body);
  EXPECT_FLOAT_EQ(body.linearVelocity.x, 3.0f);
}

TEST(CollisionHelper, OnlySideContactsAgainstWallsOfStaticOrHeavyRestingBodiesCount) {
  const KGAME::CollisionHelperOther light{false, false, 999.0f};
  const KGAME::CollisionHelperOther heavy{false, false, 1000.0f};
  const KGAME::CollisionHelperOther active{true, false, 5000.0f};
  const KGAME::CollisionHelperOther flagged{false, true, 5000.0f};
  struct Case {
    const char* name;
    Vector3 normal;
    const KGAME::CollisionHelperOther* other;
    float upY;
    float speed;
    bool acts;
  } cases[] = {
      {"static wall", Vector3(-1, 0, 0), nullptr, 1.0f, 20.0f, true},
      {"heavy resting body", Vector3(-1, 0, 0), &heavy, 1.0f, 20.0f, true},
      {"light body", Vector3(-1, 0, 0), &light, 1.0f, 20.0f, false},
      {"active body", Vector3(-1, 0, 0), &active, 1.0f, 20.0f, false},
      {"second flag word", Vector3(-1, 0, 0), &flagged, 1.0f, 20.0f, false},
      {"ground", Vector3(0.1f, 1, 0), nullptr, 1.0f, 20.0f, false},
      {"front", Vector3(-0.5f, 0, 0.7f), nullptr, 1.0f, 20.0f, false},
      {"tilted car", Vector3(-1, 0, 0), nullptr, 0.6f, 20.0f, false},
      {"too slow", Vector3(-1, 0, 0), nullptr, 1.0f, 4.8f, false},
  };
  for (const Case& k : cases) {
    KGAME::WallCollisionHelper helper;
    helper.Init();
    helper.tuning = HelperTuning();
    KGAME::CollisionHelperBody body = HelperDrivingBody(k.speed);
    body.linearVelocity.x = 1.0f;
    if (k.upY < 1.0f) {
      const float side = std::sqrt(1.0f - k.upY * k.upY);
      body.rotation = KCORE::Matrix4::FromAxes(Vector3(k.upY, -side, 0), Vector3(side, k.upY, 0), Vector3(0, 0, 1));
    }
    KGAME::CollisionHelperContact c = HelperSideContact();
    c.normal = k.normal;
    c.other = k.other;
    const Vector3 before = body.linearVelocity;
    helper.Step(&c, 1, body);
    EXPECT_EQ(body.linearVelocity.x != before.x || body.linearVelocity.z != before.z, k.acts) << k.name;
  }
}

TEST(CollisionHelper, BounceBoundsRearContactsAndUpwardMotion) {
  struct Case {
    const char* name;
    float speed;
    float pointZ;
    float normalY;
    float expectedBounce;
    bool yaw;
  } cases[] = {
      {"at the low bounce bound", 10.0f, 1.5f, 0.0f, 0.0f, true},
      {"at the high bounce bound", 30.0f, 1.5f, 0.0f, 4.0f, true},
      {"halfway", 20.0f, 1.5f, 0.0f, 2.0f, true},
      {"rear contact driving forward", 30.0f, -1.5f, 0.0f, 4.0f, false},
  };
  for (const Case& k : cases) {
    KGAME::WallCollisionHelper helper;
    helper.Init();
    helper.tuning = HelperTuning();
    KGAME::CollisionHelperBody body = HelperDrivingBody(k.speed);
    KGAME::CollisionHelperContact c = HelperSideContact();
    c.point.z = k.pointZ;
    helper.Step(&c, 1, body);
    EXPECT_NEAR(-body.linearVelocity.x, k.expectedBounce, 1e-5f) << k.name;
    EXPECT_EQ(body.angularVelocity.y != 0.0f, k.yaw) << k.name;
  }
  // An upward bounce and an upward resulting velocity lose their up part.
  KGAME::WallCollisionHelper helper;
  helper.Init();
  helper.tuning = HelperTuning();
  KGAME::CollisionHelperBody body = HelperDrivingBody(30.0f);
  body.linearVelocity.y = 2.0f;
  KGAME::CollisionHelperContact c = HelperSideContact();
  c.normal = Vector3(-0.995f, 0.1f, 0.0f);
  helper.Step(&c, 1, body);
  EXPECT_EQ(body.linearVelocity.y, 0.0f);
}

TEST(CollisionHelper, TheHeadingCorrectionWaitsForTheTick) {
  KGAME::WallCollisionHelper helper;
  helper.Init();
  helper.tuning = HelperTuning();
  helper.tuning.angularCorrection = 0.5f;
  // Heading a little into the wall.
  KGAME::CollisionHelperBody body = HelperDrivingBody(30.0f);
  body.rotation = KCORE::Matrix4::RotationY(0.3f);
  const KCORE::Matrix4 before = body.rotation;
  const KGAME::CollisionHelperContact c = HelperSideContact();
  helper.Step(&c, 1, body);
  EXPECT_TRUE(helper.IsCorrectionPending());
  EXPECT_EQ(body.rotation, before);
  helper.ApplyCorrection(body);
  EXPECT_FALSE(helper.IsCorrectionPending());
  EXPECT_TRUE(body.moved);
  const Vector3 forward = body.rotation.GetRow3(2);
  EXPECT_NEAR(forward.Length(), 1.0f, 1e-5f);
  EXPECT_GT((forward - before.GetRow3(2)).Length(), 0.01f);  // turned part of the way
  EXPECT_EQ(forward.y, 0.0f);
}

TEST(CollisionHelper, TuningThatWouldDivideByZeroIsRefusedNamingTheKey) {
  KCORE::PropertyPool pool{"collision-helper-tuning"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath table("Cars.Sample.CollisionHelper");
  pool.Create(table + KCORE::PropertyPath("BounceValue"), 7.0f);
  pool.Create(table + KCORE::PropertyPath("Speed"), KCORE::Vector2(5.0f, 5.0f));
  KGAME::CollisionHelperTuning tuning;
  std::string error;
  EXPECT_FALSE(tuning.Load(table, &error));
  EXPECT_NE(error.find("Speed"), std::string::npos) << error;
  EXPECT_EQ(tuning.bounceValue, 1.5f);  // nothing of the refused table taken
  // Equal bounce bounds never divide: the bounce is 0 below and full above.
  pool.SetValue(table + KCORE::PropertyPath("Speed"), KCORE::Vector2(0.0f, 10.0f));
  pool.Create(table + KCORE::PropertyPath("BounceSpeed"), KCORE::Vector2(20.0f, 20.0f));
  EXPECT_TRUE(tuning.Load(table, &error)) << error;
  EXPECT_EQ(tuning.bounceValue, 7.0f);
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(CollisionHelper, TheSharedBlockStaysWhileAnyHelperHoldsIt) {
  const int before = KGAME::CollisionHelperSettings::GetUserCount();
  auto first = std::make_unique<KGAME::WallCollisionHelper>();
  auto second = std::make_unique<KGAME::WallCollisionHelper>();
  ASSERT_NE(KGAME::CollisionHelperSettings::Get(), nullptr);
  EXPECT_EQ(KGAME::CollisionHelperSettings::Get()->grinderTimeLimit, 1500);
  first.reset();
  // The second car still reads the block after the first one went away.
  EXPECT_NE(KGAME::CollisionHelperSettings::Get(), nullptr);
  second.reset();
  EXPECT_EQ(KGAME::CollisionHelperSettings::GetUserCount(), before);
  if (before == 0) {
    EXPECT_EQ(KGAME::CollisionHelperSettings::Get(), nullptr);
  }
}

}  // namespace
