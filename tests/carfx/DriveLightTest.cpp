/*
 * Checks the lamps of a car from their data tables to the textures put on their materials. The
 * fixture supplies two dummies and three materials; AddLight writes a lamp's table,
 * DriveLightSet::Create attaches the lamp to a dummy and a material by name, and Update then picks
 * textures from the frame time, the brake and the lamp's condition. Breaking or repairing a lamp
 * changes its range at once, while its textures are checked after the next Update.
 */
#include "kgame/lights/DriveLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CarFxTestSupport.h"

namespace {

using carfxtest::PoolScope;

// Five different ids, none among the 1 to 6 used by the materials below, so a check can tell a
// replaced texture from an original.
const KGAME::DriveLightTextures kLightTextures{11, 12, 13, 14, 15};

class DriveLightFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::Matrix4 front;
    front.SetTranslation({-0.7f, 0.6f, 2.1f});
    KCORE::Matrix4 rear;
    rear.SetTranslation({0.7f, 0.7f, -2.2f});
    // The lamps name these in another letter case, such as headlight_fl and TAILLIGHT_RL, because
    // dummy names match whatever their case. Material names do not.
    dummies_ = {{"Headlight_FL", front}, {"taillight_rl", rear}};
    // headlight_glass comes first, so a plain prefix match on headlight would stop at it; the name
    // has to end there or be followed by a #.
    materials_ = {{"headlight_glass", 1, 2, {0, 0}, 0, 0xFF, 0, 0.0f},
                  {"headlight#glass", 3, 4, {0, 0}, 0, 0xFF, 5, 0.0f},
                  {"taillight", 5, 6, {0, 0}, 0, 0, 0, 0.0f}};
  }

  void AddLight(const std::string& name, const std::string& attachTo, const std::string& material, int toggle) {
    const std::string table = "Data.Cars.Sample.Lights." + name;
    carfxtest::WriteText(table + ".AttachTo", attachTo);
    carfxtest::WriteText(table + ".Material", material);
    carfxtest::Write<int32_t>(table + ".Toggle", toggle);
  }

  PoolScope pool_;
  std::vector<KGAME::DriveLightDummy> dummies_;
  std::vector<KGAME::DriveLightMaterial> materials_;
};

TEST(DriveLightPatternTest, FlashingPatterns) {
  struct PatternCase {
    int toggle;
    int32_t frameMs;
    bool lit;
  };
  const PatternCase cases[] = {
      {5, 100, true},   {4, 100, false},  {5, 200, false}, {4, 200, true},
      {10, 0, true},    {10, 225, true},  {10, 226, false}, {10, 449, false},
      {10, 450, true},  {6, 0, false},    {7, 0, true},    {8, 0, true},
      {9, 0, false},    {1, 123, true},   {2, 77, true},
  };
  // PatternLit is given twice the frame time: for toggle 10, 225 ms goes in as 450 and is still
  // lit, 226 as 452 is dark, and 450 as 900 begins the next round.
  for (const PatternCase& c : cases) {
    EXPECT_EQ(KGAME::DriveLight::PatternLit(c.toggle, c.frameMs * 2), c.lit) << c.toggle << " at " << c.frameMs;
  }
}

TEST_F(DriveLightFixture, MaterialNamesMatchWholeOrBeforeAHash) {
  const struct {
    const char* wanted;
    const char* found;
  } cases[] = {{"headlight", "headlight#glass"}, {"taillight", "taillight"}, {"tail", nullptr},
               {"headlight_glass", "headlight_glass"}, {"Taillight", nullptr}};
  for (const auto& c : cases) {
    const KGAME::DriveLightMaterial* m = KGAME::DriveLight::FindMaterial(materials_, c.wanted);
    if (c.found) {
      ASSERT_NE(m, nullptr) << c.wanted;
      EXPECT_EQ(m->name, c.found) << c.wanted;
    } else {
      EXPECT_EQ(m, nullptr) << c.wanted;
    }
  }
}

TEST_F(DriveLightFixture, HeadlightsLightTheSceneAndComeBackWhenRepaired) {
  AddLight("Front_left", "headlight_fl", "headlight", 1);
  AddLight("Rear_left", "TAILLIGHT_RL", "taillight", 2);
  KGAME::DriveLightSet lights;
  lights.Create(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  ASSERT_EQ(lights.Size(), 2u);
  KGAME::DriveLight& head = lights[0];
  EXPECT_TRUE(head.IsHeadlight());
  EXPECT_FALSE(lights[1].IsHeadlight());
  EXPECT_EQ(head.GetRange(), 14.0f);
  EXPECT_NEAR(head.GetConeCosine(), std::cos(35.0f * 3.14159265f / 180.0f), 1e-6f);
  EXPECT_EQ(lights[1].GetRange(), 0.0f);
  ASSERT_NE(head.GetMaterial(), nullptr);
  EXPECT_EQ(head.GetMaterial()->name, "headlight#glass");
  EXPECT_EQ(head.GetMaterial()->blendMode, 13u);
  EXPECT_EQ(head.GetMaterial()->layer, 9u);
  // Create clears two bits, so 0xFF becomes 0xBD; the other flags must survive.
  EXPECT_EQ(head.GetMaterial()->flags, 0xFFu & ~0x42u);

  lights.Update(1000, true, 0.0f, 1, kLightTextures);
  EXPECT_EQ(head.GetMaterial()->glow[0], kLightTextures.glowLit);

  KCORE::Vector3* anchor = head.InitAnchor();
  lights[1].InitAnchor();
  anchor->x += 0.02f;
  EXPECT_EQ(lights.BreakDisplaced(), 0) << "0.02 is within the 0.03 allowed";
  // The two moves add up to 0.04, over the limit. The rear lamp's anchor hasn't moved, so only one
  // lamp breaks.
  anchor->x += 0.02f;
  EXPECT_EQ(lights.BreakDisplaced(), 1);
  EXPECT_FALSE(head.IsIntact());
  EXPECT_EQ(head.GetRange(), 0.0f);
  lights.Update(1016, true, 0.0f, 1, kLightTextures);
  EXPECT_EQ(head.GetMaterial()->diffuse, kLightTextures.damagedDiffuse);
  EXPECT_EQ(head.GetMaterial()->glow[0], kLightTextures.unlit);

  lights.Repair();
  EXPECT_TRUE(head.IsIntact());
  EXPECT_EQ(head.GetRange(), 14.0f);
  // Repair has to clear the displacement too, or the next BreakDisplaced would break the lamp
  // again.
  EXPECT_FALSE(head.IsDisplaced());
  lights.Update(1032, true, 0.0f, 1, kLightTextures);
  EXPECT_EQ(head.GetMaterial()->diffuse, 3u);
}

TEST_F(DriveLightFixture, BrakeLightsFollowABrakeAboveHalf) {
  AddLight("Rear_left", "taillight_rl", "taillight", 2);
  KGAME::DriveLightSet lights;
  lights.Create(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  ASSERT_EQ(lights.Size(), 1u);
  // The brake must be above 0.5, not equal to it. Lit times are in seconds: 0.51 at 2000 ms gives
  // 2.0, and 0.5 at 3000 ms leaves that as it was. -100 is what a lamp holds before its first
  // braking.
  const struct {
    int32_t frameMs;
    float brake;
    float lastLit;
  } steps[] = {{1000, 0.5f, -100.0f}, {2000, 0.51f, 2.0f}, {3000, 0.5f, 2.0f}, {4000, 1.0f, 4.0f}};
  for (const auto& s : steps) {
    lights.Update(s.frameMs, true, s.brake, 1, kLightTextures);
    EXPECT_FLOAT_EQ(lights[0].GetLastLitTime(), s.lastLit) << s.frameMs;
  }
  EXPECT_FLOAT_EQ(lights[0].GetMaterial()->brakeLightTime, 4.0f);
  EXPECT_EQ(lights[0].GetMaterial()->glow[0], kLightTextures.glow);
  // The brake lights the second glow slot, while the first holds the plain glow texture.
  EXPECT_EQ(lights[0].GetMaterial()->glow[1], kLightTextures.glowLit);
}

TEST_F(DriveLightFixture, ALampWithoutItsDummyIsReportedAndStaysDark) {
  AddLight("Front_right", "headlight_fr", "headlight", 1);
  AddLight("Rear_left", "taillight_rl", "taillight", 1);
  KGAME::DriveLightSet lights;
  lights.Create(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  ASSERT_EQ(lights.Size(), 2u) << "the car keeps going with its other lamps";
  EXPECT_FALSE(lights[0].IsAttached());
  EXPECT_EQ(lights[0].GetRange(), 0.0f);
  EXPECT_TRUE(lights[1].IsAttached());
  EXPECT_EQ(lights[0].GetReport(), "Cannot find required dummy object<headlight_fr>");
  EXPECT_EQ(lights[1].GetReport(), "");
  lights.Update(100, true, 0.0f, 1, kLightTextures);
  // Neither call may give this lamp the 14 that an attached headlight has, since it has no place
  // on the car.
  lights.Repair();
  EXPECT_EQ(lights[0].GetRange(), 0.0f) << "a lamp that never attached gives no light";
}

TEST_F(DriveLightFixture, ReloadingRecreatesOnlyWhenTheCountChanges) {
  AddLight("Rear_left", "taillight_rl", "taillight", 1);
  KGAME::DriveLightSet lights;
  lights.Create(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  lights[0].InitAnchor();
  lights[0].Break();
  lights.Reload(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  EXPECT_FALSE(lights[0].IsIntact()) << "the same count only attaches again";
  AddLight("Front_left", "headlight_fl", "headlight", 1);
  // The second table takes the count from 1 to 2, so Reload builds new lamps and the earlier
  // damage is gone.
  lights.Reload(KCORE::PropertyPath("Data.Cars.Sample"), dummies_, materials_, kLightTextures);
  ASSERT_EQ(lights.Size(), 2u);
  EXPECT_TRUE(lights[0].IsIntact());
}

}  // namespace
