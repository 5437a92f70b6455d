/*
 * Checks that KGAME::CarVelocityEffect mixes a velocity with the nearest car's and hands the
 * result to the effect it wraps. The fixture writes the data table and registers a counting effect
 * under the path that table names, so the wrapped effect can be found through the current manager.
 * Starts that succeed and updates reach the counting effect, which records the velocity it was
 * given. Properties have to be assigned before LoadProperties, and that call comes before any
 * Start or Blend.
 */
#include "kgame/carfx/CarVelocityEffect.h"

#include <gtest/gtest.h>

#include <vector>

#include "CarFxTestSupport.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/effect/EffectManager.h"

namespace {

using carfxtest::PoolScope;

// One car at the origin moving at (0, 0, 20).
class OneCar final : public KGAME::CarVelocitySource {
 public:
  const void* FindNearest(const KCORE::Vector3& point, float* distance) const override {
    // With no car the distance is left unwritten, so callers must check the result first.
    // Otherwise the car is at the origin and the distance is simply the length of the point.
    if (!present) return nullptr;
    *distance = point.Length();
    return this;
  }
  KCORE::Vector3 GetPosition(const void*) const override { return {}; }
  KCORE::Vector3 GetVelocity(const void*) const override { return {0.0f, 0.0f, 20.0f}; }
  bool present = true;
};

// A definition that counts its starts, updates and stops.
class CountingEffect final : public KVISUAL::EffectBase {
 public:
  const char* GetTypeName() const override { return "Counting"; }
  uint32_t GetInstanceCount() const override { return running; }
  void LoadProperties() override {}
  bool Start(KVISUAL::EffectDataHandle* handle, const KENGINE::FrameRecord&, KVISUAL::EffectContext* c) override {
    *handle = KVISUAL::EffectDataHandle::Make(1, running);
    ++running;
    velocities.push_back(*c->velocity);
    return true;
  }
  void Stop(KVISUAL::EffectDataHandle*) override { --running; }
  void Update(KVISUAL::EffectDataHandle*, const KENGINE::FrameRecord&, KVISUAL::EffectContext* c) override {
    velocities.push_back(*c->velocity);
  }
  uint32_t running = 0;
  std::vector<KCORE::Vector3> velocities;
};

class CarVelocityEffectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    carfxtest::Write("Data.Effect.Leaves.OverrideDistance", 10.0f);
    // The curve works out as 1 - x, where x is the distance times the inverse override distance.
    carfxtest::Write("Data.Effect.Leaves.VelocityFromCar", KCORE::CubicCurve(0, 0, -1.0f, 1.0f, 1.0f, 1.0f, 0));
    carfxtest::WriteText("Data.Effect.Leaves.Effect", "Data.Effect.Inner");
    manager_.RegisterEffect("Data.Effect.Inner", &inner_);
  }
  // inner_ is declared after manager_ and so destroyed before it; removing it here keeps the
  // manager from holding a dead pointer.
  void TearDown() override { manager_.RemoveEffect(&inner_); }

  PoolScope pool_;
  KVISUAL::EffectManager manager_;
  KVISUAL::ScopedEffectManager current_{&manager_};
  CountingEffect inner_;
  OneCar cars_;
  KENGINE::FrameRecord frame_ = carfxtest::Frame();
};

TEST_F(CarVelocityEffectFixture, BlendsTowardsTheNearCarsVelocity) {
  KGAME::CarVelocityEffect effect(&cars_);
  effect.GetProperties() = KCORE::PropertyTable(KCORE::PropertyPath("Data.Effect.Leaves"));
  effect.LoadProperties();
  EXPECT_FLOAT_EQ(effect.GetInverseDistance(), 0.1f);
  EXPECT_EQ(effect.GetWrapped(), &inner_);
  const KCORE::Vector3 v{4.0f, 0.0f, 0.0f};
  // At 5 the weight is 1 - 5 * 0.1 = 0.5, so x is 4 * 0.5 = 2 and z is 20 * 0.5 = 10. At 25 the
  // curve alone would give -1.5, so the range limit has to keep the velocity as it was.
  const struct {
    float distance;
    KCORE::Vector3 expected;
  } cases[] = {
      {0.0f, {0.0f, 0.0f, 20.0f}},   // the curve is 1 at the car
      {5.0f, {2.0f, 0.0f, 10.0f}},   // half way
      {10.0f, {4.0f, 0.0f, 0.0f}},   // at the override distance: untouched
      {25.0f, {4.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    const KCORE::Vector3 out = effect.Blend(v, &cars_, c.distance);
    EXPECT_FLOAT_EQ(out.x, c.expected.x) << c.distance;
    EXPECT_FLOAT_EQ(out.z, c.expected.z) << c.distance;
  }
  EXPECT_EQ(effect.Blend(v, nullptr, 0.0f), v) << "no car";

  // A distance of zero has to give an inverse of 0, not a division by zero, and then even a car at
  // distance 0 changes nothing.
  carfxtest::Write("Data.Effect.Leaves.OverrideDistance", 0.0f);
  effect.LoadProperties();
  EXPECT_EQ(effect.GetInverseDistance(), 0.0f);
  EXPECT_EQ(effect.Blend(v, &cars_, 0.0f), v) << "no car is ever in range";
}

TEST_F(CarVelocityEffectFixture, SixtyThreeRunAtOnce) {
  KGAME::CarVelocityEffect effect(&cars_);
  effect.GetProperties() = KCORE::PropertyTable(KCORE::PropertyPath("Data.Effect.Leaves"));
  effect.LoadProperties();
  KCORE::Matrix4 at;
  at.SetTranslation({5.0f, 0.0f, 0.0f});
  KCORE::Vector3 velocity{4.0f, 0.0f, 0.0f};
  KVISUAL::EffectContext context;
  context.transform = &at;
  context.velocity = &velocity;
  std::vector<KVISUAL::EffectDataHandle> handles(KGAME::CarVelocityEffect::kCapacity);
  // Stops one short of kCapacity: with a capacity of 64 only 63 instances can run.
  for (uint32_t i = 0; i + 1 < KGAME::CarVelocityEffect::kCapacity; ++i) {
    ASSERT_TRUE(effect.Start(&handles[i], frame_, &context)) << i;
  }
  EXPECT_FALSE(effect.Start(&handles.back(), frame_, &context)) << "the 64th starts nothing";
  EXPECT_FALSE(effect.Start(&handles[0], frame_, &context)) << "a running handle is not started twice";
  EXPECT_EQ(inner_.running, 63u);
  EXPECT_EQ(effect.GetInstanceCount(), 63u);
  effect.Stop(&handles[10]);
  EXPECT_TRUE(effect.Start(&handles.back(), frame_, &context)) << "a freed instance is used again";
  // The effect sits 5 from the car, so the weight is 0.5 and z is half of 20.
  EXPECT_EQ(inner_.velocities.back().z, 10.0f);
  // handles[10] was stopped above and is stopped again here; the second stop must not lower the
  // count.
  for (uint32_t i = 0; i < KGAME::CarVelocityEffect::kCapacity; ++i) effect.Stop(&handles[i]);
  EXPECT_EQ(effect.GetInstanceCount(), 0u);
}

TEST_F(CarVelocityEffectFixture, AnInstanceKeepsTheCarItStartedWith) {
  KGAME::CarVelocityEffect effect(&cars_);
  effect.GetProperties() = KCORE::PropertyTable(KCORE::PropertyPath("Data.Effect.Leaves"));
  effect.LoadProperties();
  cars_.present = false;
  KCORE::Matrix4 at;
  at.SetTranslation({5.0f, 0.0f, 0.0f});
  KCORE::Vector3 velocity{4.0f, 0.0f, 0.0f};
  KVISUAL::EffectContext context;
  context.transform = &at;
  context.velocity = &velocity;
  KVISUAL::EffectDataHandle handle;
  ASSERT_TRUE(effect.Start(&handle, frame_, &context));
  cars_.present = true;
  effect.Update(&handle, frame_, &context);
  ASSERT_EQ(inner_.velocities.size(), 2u);
  // Looking for a car again in Update would have found one at distance 5 and given (2, 0, 10).
  EXPECT_EQ(inner_.velocities[1], velocity) << "no car was chosen at the start";
  effect.Stop(&handle);
}

}  // namespace
