// The air tricks component: the landing test over the level's ground, and
// the car reset that ends the player's trick run.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/award/AirTricksComponent.h"
#include "kgame/reset/CarLife.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

// Poses a collision body by its three axes, one per rotation row, for the landing cases below,
// which measure it against ground given as a height function. The fixture then covers the
// component itself: it fills in the top-speed tuning, earns a score from two ticks and sends car
// resets to see which one clears it. The tuning must be in the current pool before the component
// is built. Components are handed back through Release, before the client they were made with
// goes.
void AirTricksComponentPose(KC::Body& body, const Vector3& side, const Vector3& up, const Vector3& forward) {
  const Vector3 rows[3] = {side, up, forward};
  for (int r = 0; r < 3; ++r) {
    body.motion.rotation[r][0] = rows[r].x;
    body.motion.rotation[r][1] = rows[r].y;
    body.motion.rotation[r][2] = rows[r].z;
  }
  body.motion.position[1] = 0.5f;
}

TEST(AirTricksLandingTest, GoodnessIsTheBodysUpAxisAgainstTheGroundUnderIt) {
  const float s20 = std::sin(20.0f * 3.14159265f / 180.0f);
  const float c20 = std::cos(20.0f * 3.14159265f / 180.0f);
  const std::function<float(const Vector3&)> flat = [](const Vector3&) { return 0.0f; };
  // Height is z times tan 20°, so the ground climbs 20 degrees towards +z.
  const std::function<float(const Vector3&)> slope = [&](const Vector3& p) { return p.z * s20 / c20; };
  // The huge height marks missing ground. The body stands at z = 0, so samples taken ahead of it
  // find none and the measurement must fail.
  const std::function<float(const Vector3&)> edge = [](const Vector3& p) { return p.z > 0.0f ? 1e37f : 0.0f; };
  struct Case {
    const char* name;
    Vector3 side, up, forward;
    const std::function<float(const Vector3&)>* ground;
    bool found;
    float goodness;
  };
  // Goodness is 100 times the cosine between the up axis and the ground normal. On the slope the
  // normal is (0, c20, -s20): the pitched body matches it and gets 100, while the level one gets
  // 100 × cos 20°, about 93.97.
  const Case cases[] = {
      {"upright on flat ground", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, &flat, true, 100.0f},
      {"on its roof", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, &flat, true, -100.0f},
      {"on its side", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, &flat, true, 0.0f},
      {"pitched along a slope", {1, 0, 0}, {0, c20, -s20}, {0, s20, c20}, &slope, true, 100.0f},
      {"level on a slope", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, &slope, true, 100.0f * c20},
      {"nose over an edge", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, &edge, false, 0.0f},
  };
  for (const Case& c : cases) {
    KC::Body body;
    AirTricksComponentPose(body, c.side, c.up, c.forward);
    // The start value lies outside the range -100 to 100, so a success that leaves the goodness
    // unwritten fails the comparison.
    float goodness = -999.0f;
    EXPECT_EQ(KGAME::AirTricks::MeasureLanding(body, *c.ground, &goodness), c.found) << c.name;
    if (c.found) EXPECT_NEAR(goodness, c.goodness, 0.05f) << c.name;
  }
}

class AirTricksComponentTest : public testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    // A period of 16 ms lets a single 16 ms tick above 100 km/h earn the full 10 points.
    pool_.SetValue(PropertyPath("Settings.Gameplay.Tricks.TopSpeed.Points"), 10);
    pool_.SetValue(PropertyPath("Settings.Gameplay.Tricks.TopSpeed.SpeedNeeded"), 100.0f);
    pool_.SetValue(PropertyPath("Settings.Gameplay.Tricks.TopSpeed.TimeMs"), 16.0f);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
  }
  void TearDown() override {
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
};

// Lets unique_ptr give a component up through Release instead of delete.
struct AirTricksComponentRelease {
  void operator()(KENGINE::GameComponent* c) const { c->Release(); }
};

TEST_F(AirTricksComponentTest, OnlyTheOwnCarsResetClearsTheScore) {
  using Owned = std::unique_ptr<KENGINE::GameComponent, AirTricksComponentRelease>;
  auto* tricks = new KGAME::AirTricks(client_.get(), PropertyPath("Cars.Car0"), PropertyPath("AirTricks"));
  Owned tricksOwned(tricks);
  auto* own = new KGAME::CarReset(client_.get(), PropertyPath("Cars.Car0"), PropertyPath("CarReset"));
  Owned ownOwned(own);
  // Same client and same component name as the car's own reset; only the parent path, Cars.Car1,
  // tells the two apart.
  auto* other = new KGAME::CarReset(client_.get(), PropertyPath("Cars.Car1"), PropertyPath("CarReset"));
  Owned otherOwned(other);
  EXPECT_EQ(KGAME::AirTricks::GetInstance(), tricks);

  KGAME::AirTrickTracker::Tick fast;
  fast.dtMs = 16;
  fast.speed = 50.0f;  // 180 km/h
  // Two ticks at 180 km/h complete two periods, giving 2 × 10 = 20 points, so there is a score to
  // lose.
  tricks->Step(fast);
  tricks->Step(fast);
  ASSERT_EQ(tricks->GetScore(), 20);
  other->OnResetCar(false);  // an opponent's reset
  EXPECT_EQ(tricks->GetScore(), 20);
  own->OnResetCar(false);
  EXPECT_EQ(tricks->GetScore(), 0);

  // Released early, while the client still exists, to show that the global instance is cleared
  // along with the component.
  tricksOwned.reset();
  EXPECT_EQ(KGAME::AirTricks::GetInstance(), nullptr);
}

}  // namespace
