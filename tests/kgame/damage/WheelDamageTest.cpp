// A wheel's damage by its anchor offset: wobble, bend, stop, release; the
// axle partner; repair; the bend signs repeat for the same race and car.

#include <gtest/gtest.h>

#include <string>

#include "kgame/damage/WheelDamage.h"

namespace {

using KCORE::Vector3;

// Wobble from 0.02 to 0.1, bend beyond 0.1, stop beyond 0.2, off beyond 0.3.
KGAME::WheelDamage MakeDamagedWheel(int slot = 0) {
  KGAME::WheelDamage wheel(slot);
  std::string error;
  EXPECT_TRUE(wheel.SetDamageSettings(KCORE::Vector2(0.02f, 0.1f), 0.1f, 0.2f, 0.3f, 0.05f, &error)) << error;
  wheel.SetRestAnchor(Vector3(0.8f, 0.3f, 1.2f));
  wheel.SetSeed(1234u, 3);
  wheel.SetModels(true, true);
  wheel.Repair();
  return wheel;
}

KGAME::WheelCarMotion WheelTestMotion() {
  KGAME::WheelCarMotion car;
  car.matrix = KCORE::Matrix4::Translation(Vector3(10.0f, 0.0f, 5.0f));
  car.linearVelocity = Vector3(0.0f, 0.0f, 12.0f);
  car.angularVelocity = Vector3(0.0f, 1.0f, 0.0f);
  return car;
}

TEST(WheelDamage, TheOffsetWobblesBendsStopsAndReleasesTheWheel) {
  const KCORE::Matrix4 frame = KCORE::Matrix4::Translation(Vector3(0.8f, 0.3f, 1.2f));
  struct Case {
    float offset;  // along x
    bool rolling, released, damagedModel;
    float wobble;
  } cases[] = {
      {0.0f, true, false, false, 0.0f},      {0.06f, true, false, true, 0.5f},
      {0.1f, true, false, true, 1.0f},       // exactly the bend point: wobble only
      {0.15f, true, false, true, 1.0f},      // bent, still turning
      {0.25f, false, false, true, 0.0f},     // stopped
      {0.35f, false, true, true, 0.0f},      // past stop and release in one frame: off at once
  };
  for (const Case& k : cases) {
    KGAME::WheelDamage wheel = MakeDamagedWheel();
    wheel.anchor = wheel.restAnchor + Vector3(k.offset, 0.0f, 0.0f);
    wheel.UpdateVisual(nullptr, 0.0f, frame, WheelTestMotion(), 30.0f);
    EXPECT_EQ(wheel.rolling, k.rolling) << k.offset;
    EXPECT_EQ(wheel.released, k.released) << k.offset;
    EXPECT_EQ(wheel.damagedModelShown, k.damagedModel) << k.offset;
    EXPECT_NEAR(wheel.wobble, k.wobble, 1e-5f) << k.offset;
    if (k.released) {
      EXPECT_TRUE(wheel.bodyInWorld);
      // The car's velocity at the wheel, and a spin within +-10 rad/s about its axle.
      EXPECT_NEAR(wheel.bodyLinearVelocity.z, 12.0f - 1.15f, 1e-4f);
      EXPECT_NEAR(wheel.bodyAngularVelocity.Length(), 10.0f, 1e-4f);
    }
  }
}

TEST(WheelDamage, WithTheAxlePartnerStoppedAWheelKeepsTurningWithAFifthOfTheBend) {
  const KCORE::Matrix4 frame;
  KGAME::WheelDamage partner = MakeDamagedWheel(1);
  partner.rolling = false;
  KGAME::WheelDamage wheel = MakeDamagedWheel(0);
  wheel.bendSign1 = wheel.bendSign2 = 1.0f;
  wheel.anchor = wheel.restAnchor + Vector3(0.0f, 0.0f, 0.5f);
  wheel.UpdateVisual(&partner, 0.0f, frame, WheelTestMotion(), 0.0f);
  EXPECT_TRUE(wheel.rolling);
  EXPECT_FALSE(wheel.released);
  // The copy the suspension reads turns by a fifth of the bend (0.5 rad about y).
  const KCORE::Matrix4 expected = KCORE::Matrix4::RotationEuler(0.0f, 0.1f, 0.0f);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(wheel.visualCopy.m[i], expected.m[i], 1e-5f) << i;
}

TEST(WheelDamage, RepairPutsTheWheelBackAndRedrawsRepeatableBends) {
  KGAME::WheelDamage wheel = MakeDamagedWheel(2);
  wheel.anchor = wheel.restAnchor + Vector3(0.5f, 0.0f, 0.0f);
  wheel.UpdateVisual(nullptr, 0.0f, KCORE::Matrix4(), WheelTestMotion(), 0.0f);
  ASSERT_TRUE(wheel.released);
  // A released wheel is neither detached nor dropped again.
  const KCORE::Matrix4 body = wheel.bodyMatrix;
  wheel.Detach(WheelTestMotion(), 5.0f);
  wheel.Drop();
  EXPECT_EQ(wheel.bodyMatrix, body);
  EXPECT_FALSE(wheel.hidden);
  wheel.Repair();
  EXPECT_FALSE(wheel.released);
  EXPECT_FALSE(wheel.bodyInWorld);
  EXPECT_TRUE(wheel.rolling);
  EXPECT_FALSE(wheel.damagedModelShown);
  EXPECT_EQ(wheel.DamageOffset().Length(), 0.0f);
  EXPECT_EQ(wheel.axlePartnerSlot, 3);

  // The same race and car draw the same signs, run after run; another car
  // draws its own sequence.
  auto signs = [](uint32_t race, int car) {
    KGAME::WheelDamage w(0);
    w.SetSeed(race, car);
    std::string s;
    for (int i = 0; i < 16; ++i) {
      w.RandomizeBend();
      s += w.bendSign1 > 0 ? '+' : '-';
      s += w.bendSign2 > 0 ? '+' : '-';
    }
    return s;
  };
  EXPECT_EQ(signs(7u, 1), signs(7u, 1));
  EXPECT_NE(signs(7u, 1), signs(7u, 2));
  EXPECT_NE(signs(7u, 1).find('+'), std::string::npos);
  EXPECT_NE(signs(7u, 1).find('-'), std::string::npos);
}

TEST(WheelDamage, EqualWobbleBoundsAreRefusedNamingTheKey) {
  struct Case {
    int slot;
    KCORE::Vector2 range;
    const char* key;
  } cases[] = {{0, KCORE::Vector2(0.05f, 0.05f), "FrontWobbleMinMax"},
               {2, KCORE::Vector2(0.05f, 0.05f), "BackWobbleMinMax"},
               {3, KCORE::Vector2(0.08f, 0.02f), "BackWobbleMinMax"}};
  for (const Case& k : cases) {
    KGAME::WheelDamage wheel = MakeDamagedWheel(k.slot);
    std::string error;
    EXPECT_FALSE(wheel.SetDamageSettings(k.range, 0.1f, 0.2f, 0.3f, 0.05f, &error));
    EXPECT_NE(error.find(k.key), std::string::npos) << error;
    // The old settings stay: half the wobble at 0.06.
    wheel.anchor = wheel.restAnchor + Vector3(0.06f, 0.0f, 0.0f);
    wheel.UpdateVisual(nullptr, 0.0f, KCORE::Matrix4(), WheelTestMotion(), 0.0f);
    EXPECT_NEAR(wheel.wobble, 0.5f, 1e-5f);
  }
}

}  // namespace
