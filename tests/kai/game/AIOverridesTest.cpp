// "Data.CurrentAI": the defaults copied, the event's group table and then
// its own table bound over the copy, built once per game by whichever
// overrider starts first, and ready before any reader.

#include <gtest/gtest.h>

#include "../../kgame/car/CarTestData.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/IndividualAI.h"

namespace {

class AIOverridesTest : public cartest::PoolFixture {
 protected:
  void TearDown() override {
    while (KAI::AIOverrides::IsBuilt()) KAI::AIOverrides::Release();
    PoolFixture::TearDown();
  }
  float Current(const char* key) {
    const float* value = pool_.GetValuePtr<float>(KCORE::PropertyPath(key));
    return value ? *value : -999.0f;
  }
  void SetFloat(const char* path, float value) { pool_.SetValue(KCORE::PropertyPath(path), value); }
  void SetEventPath(const KCORE::PropertyPath& component, const char* event) {
    pool_.SetValue(component + KCORE::PropertyPath("EventPath"), KCORE::PropertyPath(event));
  }
};

TEST_F(AIOverridesTest, EventTablesOverrideTheCopyGroupFirst) {
  LoadSampleXml("Data.AI", "Data/AI.xml");
  // The group's table and the event's own; the event's wins where both set.
  SetFloat("Events.Cup.AI.GameModes.CombatRacingV2.VelocityHandicap", 1.0f);
  SetFloat("Events.Cup.AI.GameModes.CombatRacingV2.PercentTrackStart", 7.0f);
  SetFloat("Events.Cup.Race1.AI.GameModes.CombatRacingV2.VelocityHandicap", 2.0f);
  SetFloat("Events.Cup.Race1.AI.DynamicObjectSecondsInAdvance", 0.25f);
  // An entry the defaults lack still lands.
  SetFloat("Events.Cup.Race1.AI.GameModes.CombatRacingV2.Extra", 3.0f);
  SetEventPath("AI.AIPropertyOverrider", "Events.Cup.Race1");
  {
    KAI::AIPropertyOverrider overrider(nullptr, "AI", "AIPropertyOverrider");
    overrider.Init();
    EXPECT_TRUE(KAI::AIOverrides::IsBuilt());
    EXPECT_EQ(Current("Data.CurrentAI.GameModes.CombatRacingV2.VelocityHandicap"), 2.0f);
    EXPECT_EQ(Current("Data.CurrentAI.GameModes.CombatRacingV2.PercentTrackStart"), 7.0f);
    EXPECT_EQ(Current("Data.CurrentAI.GameModes.CombatRacingV2.MinSpeedForVelocityHandicap"), 15.0f);
    EXPECT_EQ(Current("Data.CurrentAI.DynamicObjectSecondsInAdvance"), 0.25f);
    EXPECT_EQ(Current("Data.CurrentAI.GameModes.CombatRacingV2.Extra"), 3.0f);
    // The defaults are untouched.
    EXPECT_EQ(Current("Data.AI.GameModes.CombatRacingV2.VelocityHandicap"), 0.0f);
    // A reader made after the overrider sees the overridden value.
    pool_.SetValue(KCORE::PropertyPath("Cars.Car1.IndividualAI.DatabasePath"),
                   KCORE::PropertyPath(KAI::IndividualAICombatRacingV2::kDefaultDatabasePath));
    KAI::IndividualAICombatRacingV2 individual(nullptr, "Cars.Car1", "IndividualAI");
    individual.Init();
    EXPECT_EQ(individual.velocityHandicap, 2.0f);
    EXPECT_EQ(individual.percentTrackStart, 7.0f);
    // The server's overrider finds the record and only counts itself.
    KAI::ServerAIPropertyOverrider server(nullptr, "AI", "ServerAIPropertyOverrider");
    server.Init();
    EXPECT_EQ(KAI::AIOverrides::GetUserCount(), 2);
  }
  // Both gone: the next game rebuilds the table.
  EXPECT_FALSE(KAI::AIOverrides::IsBuilt());
}

TEST_F(AIOverridesTest, SinglePartEventUsesTheRootTableAndMissingTablesChangeNothing) {
  SetFloat("Data.AI.Speed", 1.0f);
  SetFloat("Data.AI.Deep.Nested.Value", 1.0f);
  SetFloat("AI.Speed", 5.0f);                // the group table of a one-part event path
  SetFloat("Solo.AI.Deep.Nested.Value", 6.0f);  // nested two tables deep
  KAI::AIOverrides::Acquire(KCORE::PropertyPath("Solo"), nullptr);
  EXPECT_EQ(Current("Data.CurrentAI.Speed"), 5.0f);
  EXPECT_EQ(Current("Data.CurrentAI.Deep.Nested.Value"), 6.0f);
  KAI::AIOverrides::Release();
  // An event without override tables: the copy equals the defaults.
  SetFloat("Data.AI.Speed", 2.0f);
  KAI::AIOverrides::Acquire(KCORE::PropertyPath("Nowhere.Event"), nullptr);
  EXPECT_EQ(Current("Data.CurrentAI.Deep.Nested.Value"), 1.0f);
  EXPECT_EQ(Current("Data.CurrentAI.Speed"), 2.0f);
}

TEST_F(AIOverridesTest, SampleDatabasesLoad) {
  LoadSampleXml("Settings.CollisionHelpers", "Settings/CollisionHelpers.xml");
  const bool* enabled = pool_.GetValuePtr<bool>(KCORE::PropertyPath("Settings.CollisionHelpers.Enabled"));
  ASSERT_NE(enabled, nullptr);
  EXPECT_FALSE(*enabled);
  LoadSampleXml("Data.AI", "Data/AI.xml");
  KAI::AIOverrides::Acquire(KCORE::PropertyPath(), nullptr);
  EXPECT_EQ(Current("Data.CurrentAI.DynamicObjectSecondsInAdvance"), 1.0f);
  EXPECT_EQ(Current("Data.CurrentAI.AltRoutes.bridge.Value"), 1.0f);
}

TEST(AIHandicapApplier, TermsAndTheSpeedLimit) {
  struct Case {
    float accelA, accelB, offset, speed;
    float h1, h2, limit;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 284.44446f},       // nothing added
      {0.0f, -2.0f, -270.0f, 20.0f, 0.0f, -2.0f, 14.44446f},   // above the limit, braking harder already
      {0.0f, 0.5f, -270.0f, 20.0f, 0.0f, -1.23f, 14.44446f},   // above the limit: at least 1.23 down
      {0.25f, 0.5f, -270.0f, 14.0f, 0.25f, 0.5f, 14.44446f},   // below it
  };
  for (const Case& c : cases) {
    float h1 = 9.0f, h2 = 9.0f, limit = 0.0f;
    KAI::AIHandicapApplier::Apply(c.accelA, c.accelB, c.offset, c.speed, &h1, &h2, &limit);
    EXPECT_EQ(h1, c.h1);
    EXPECT_EQ(h2, c.h2);
    EXPECT_NEAR(limit, c.limit, 1e-4f);
  }
}

}  // namespace
