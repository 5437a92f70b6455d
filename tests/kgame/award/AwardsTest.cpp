// The award manager's list, reset and event; the award statistics' clamped
// speed, jump and slipstream run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/award/Awards.h"

namespace {

using KCORE::PropertyPath;

// Builds the constant curve that the slipstream check needs, next to two small helpers for the
// manager: an award that counts its restarts and a listener that records the granted event. The
// manager test creates components at different depths below the manager's path, lets Init collect
// them, then follows grants and a reset. The statistics tests drive the tracker tick by tick with
// speed, tire contact and milliseconds, and check the running jump and slipstream totals after the
// ticks.
KCORE::HermiteCurve AwardsTestConstant(float value) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, value);
  return c;
}

class AwardsTestCountingAward : public KGAME::Award {
 public:
  using Award::Award;
  int restarts = 0;
  bool flagSeen = false;

 protected:
  void OnRestart() override {
    ++restarts;
    // Must be read before the flag is cleared on the next line, or the test could not see that it
    // was set during the restart.
    flagSeen = IsRestarting();
    ClearRestartFlag();
  }
};

// Keeps name and value in order of arrival, so a test can check both the number of events and
// their content.
struct AwardsTestEar {
  std::vector<std::pair<std::string, int>> heard;
  void On(const KCORE::String& name, int value) { heard.emplace_back(name.c_str(), value); }
};

class AwardsTest : public testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  KCORE::PropertyPool pool_;
};

TEST_F(AwardsTest, TheManagerRestartsItsAwardsAndCountsGrants) {
  KENGINE::GameClient client(nullptr, "Client");
  auto* manager = new KGAME::AwardManager(&client, PropertyPath("Cars.Car0"), PropertyPath("AwardManager"));
  auto* first = new AwardsTestCountingAward(&client, PropertyPath("Cars.Car0.AwardManager"), PropertyPath("Jump"));
  // Not an award: leaves a null entry.
  auto* other = new KGAME::AwardStatsTracker(&client, PropertyPath("Cars.Car0.AwardManager"), PropertyPath("Other"));
  // Two levels below: not one of the manager's.
  auto* deep = new AwardsTestCountingAward(&client, PropertyPath("Cars.Car0.AwardManager.Jump"), PropertyPath("Inner"));
  // Children and viewport index are in place before Init, because the list and the index are
  // checked right after it.
  pool_.SetValue(manager->GetFullPath() + PropertyPath("ViewportIndex"), 1);
  manager->Init();
  ASSERT_EQ(manager->GetAwards().Size(), 2u);
  EXPECT_EQ(manager->GetAwards()[0], first);
  // The non-award keeps its slot as null, so code that walks the list has to check each entry. The
  // Reset below runs with this null present.
  EXPECT_EQ(manager->GetAwards()[1], nullptr);
  EXPECT_EQ(manager->GetViewportIndex(), 1);

  AwardsTestEar ear;
  manager->awardGranted.Subscribe(KENGINE::Event::Bind(&ear, &AwardsTestEar::On));
  manager->Grant("TemplateAward1", 50);
  manager->Grant("TemplateAward2", 7);
  // Counts grants, not points: 50 and 7 give 2.
  EXPECT_EQ(manager->GetTotalAwards(), 2);
  ASSERT_EQ(ear.heard.size(), 2u);
  EXPECT_EQ(ear.heard[1], (std::pair<std::string, int>("TemplateAward2", 7)));

  manager->Reset(KENGINE::FrameRecord());
  EXPECT_EQ(manager->GetTotalAwards(), 0);
  EXPECT_EQ(first->restarts, 1);
  EXPECT_TRUE(first->flagSeen);
  EXPECT_EQ(deep->restarts, 0);
  // Children go before their manager, and all of them before the local client.
  for (KENGINE::GameComponent* c : std::vector<KENGINE::GameComponent*>{deep, other, first, manager}) c->Release();
}

TEST_F(AwardsTest, TheStatisticsClampTheSpeedAndEndJumpsAndRunsOnTheFirstContact) {
  // Both settings are written before Init; the last test shows that without them no slipstream run
  // is counted.
  pool_.SetValue(PropertyPath("Settings.Gameplay.Slipstream.Sensitivity"), 0.5f);
  pool_.SetValue(PropertyPath("Settings.Gameplay.Boost.Sport.Racing.SlipstreamRechargeCurve"),
                 AwardsTestConstant(1.0f));
  KGAME::AwardStatsTracker stats(nullptr, PropertyPath("Cars.Car0"), PropertyPath("AwardStatsTracker"));
  stats.Init();
  KCORE::Property<float> amount(PropertyPath("Cars.Car0.SlipstreamAmount.Amount"), 0.0f, 0u);

  // 300 is cut to 256, and 256 m/s over 10 ms is 2.56 m. The next tick adds 20 m/s × 1 s, for
  // 22.56 m in 1010 ms.
  stats.Step(300.0f, false, 10);
  EXPECT_EQ(stats.GetCarVelocity(), 256.0f);
  EXPECT_FLOAT_EQ(stats.GetAirTimeDistance(), 2.56f);  // 0.256 per millisecond
  stats.Step(20.0f, false, 1000);
  EXPECT_EQ(stats.GetAirTimeDuration(), 1010);
  EXPECT_FLOAT_EQ(stats.GetAirTimeDistance(), 22.56f);
  stats.Step(20.0f, true, 16);  // one tire down ends the jump, however long
  EXPECT_EQ(stats.GetAirTimeDuration(), 0);
  EXPECT_EQ(stats.GetAirTimeDistance(), 0.0f);

  struct Case {
    float amount;
    bool counts;
  };
  // The cases share one tracker, so their order matters: the duration goes 100, 200, 0, 100. An
  // amount equal to the sensitivity of 0.5 already ends the run.
  for (const Case& c : {Case{0.6f, true}, Case{0.6f, true}, Case{0.5f, false}, Case{0.9f, true}}) {
    const int before = stats.GetSlipstreamDuration();
    amount.Set(c.amount);
    stats.Step(10.0f, true, 100);
    EXPECT_EQ(stats.GetSlipstreamDuration(), c.counts ? before + 100 : 0) << c.amount;
  }
  // Only the run after the break is left: 10 m/s for 100 ms.
  EXPECT_FLOAT_EQ(stats.GetSlipstreamDistance(), 1.0f);

  stats.Reset(KENGINE::FrameRecord());
  EXPECT_EQ(stats.GetCarVelocity(), 0.0f);
  EXPECT_EQ(stats.GetSlipstreamDuration(), 0);
}

TEST_F(AwardsTest, WithoutTheSlipstreamSettingsNoRunIsCounted) {
  KGAME::AwardStatsTracker stats(nullptr, PropertyPath("Cars.Car0"), PropertyPath("AwardStatsTracker"));
  stats.Init();
  // Far above the sensitivity used earlier, so the zero can only come from the absent settings.
  KCORE::Property<float> amount(PropertyPath("Cars.Car0.SlipstreamAmount.Amount"), 5.0f, 0u);
  stats.Step(10.0f, true, 100);
  EXPECT_EQ(stats.GetSlipstreamDuration(), 0);
}

}  // namespace
