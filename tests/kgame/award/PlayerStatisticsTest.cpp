// The player's statistics: the race's properties and the profile's values
// counted from ticks and events; award counters and unknown award names.

#include <gtest/gtest.h>

#include "kcore/property/PropertyPool.h"
#include "kengine/components/StatisticValueManager.h"
#include "kengine/engine/GameClient.h"
#include "kgame/award/PlayerStatistics.h"
#include "kgame/damage/FragTracker.h"

namespace {

using KCORE::PropertyPath;
using StatsTrackerUnderTest = KGAME::PlayerStatisticsTracker;

// Sets up a statistics tracker for Cars.Car0 together with a profile group of typed values, then
// feeds it ticks and events. What the tracker counts goes to two places, properties under its own
// path and values in the group, and the tests compare both. Inputs such as drift, airtime status
// and race position are written as properties of the parent car and picked up on the next tick or
// event. Make must come before SetPlayer, and the group's value types must match those asked of
// Value.
class PlayerStatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = new KENGINE::GameClient(nullptr, "Client");
    manager_ = new KENGINE::StatisticValueManager(client_, PropertyPath("Statistic"), PropertyPath("ValueManager"));
    auto* group = new KENGINE::StatisticValueGroup("Profile");
    // Counters are int, while times and distances in the next loop are float. Value casts without
    // a check and relies on this split.
    for (uint32_t id :
         {StatsTrackerUnderTest::kBoostCount, StatsTrackerUnderTest::kFrags, StatsTrackerUnderTest::kAirborneFrags,
          StatsTrackerUnderTest::kWins, StatsTrackerUnderTest::kWreckCount})
      group->AddValue(new KENGINE::StatisticValue<int>(id, 0));
    for (uint32_t id : {StatsTrackerUnderTest::kAirtime, StatsTrackerUnderTest::kAirtimeDistance,
                        StatsTrackerUnderTest::kDriftingDistance, StatsTrackerUnderTest::kDistanceWithRage})
      group->AddValue(new KENGINE::StatisticValue<float>(id, 0));
    // A value of the wrong type is left alone.
    group->AddValue(new KENGINE::StatisticValue<float>(StatsTrackerUnderTest::kDriftingFrags, 0));
    group_ = group;
    manager_->AddGroup(group);
  }
  void TearDown() override {
    // Tear-down runs against the order of creation: tracker, manager, client, and the current pool
    // last. The null check covers a test that made no tracker.
    if (tracker_) tracker_->Release();
    manager_->Release();
    delete client_;
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Writes the group name before Init so the tracker can find the group registered in SetUp under
  // the same name. The fixture keeps the pointer and releases it in TearDown, so callers must not
  // release it, and a second call would lose the first tracker.
  StatsTrackerUnderTest& Make() {
    tracker_ = new StatsTrackerUnderTest(client_, PropertyPath("Cars.Car0"), PropertyPath("StatisticsTracker"));
    pool_.SetValue(tracker_->GetFullPath() + PropertyPath("StatisticValueGroupName"), KCORE::String("Profile"));
    tracker_->Init();
    tracker_->Activate(KENGINE::FrameRecord());
    return *tracker_;
  }
  template <class T>
  T Value(uint32_t id) {
    // The id must be one the group was filled with, and T must be its stored type: neither the
    // lookup nor the cast is checked.
    return static_cast<KENGINE::StatisticValue<T>*>(group_->FindValueById(id))->Get();
  }
  void SetPlayer(const char* name, float v) { pool_.SetValue(tracker_->GetParentPath() + PropertyPath(name), v); }

  KCORE::PropertyPool pool_;
  KENGINE::GameClient* client_ = nullptr;
  KENGINE::StatisticValueManager* manager_ = nullptr;
  KENGINE::StatisticValueGroup* group_ = nullptr;
  StatsTrackerUnderTest* tracker_ = nullptr;
};

TEST_F(PlayerStatisticsTest, AJumpCountsItsTimeAndDistanceAndAFragAtTwentyMetresIsAirborne) {
  StatsTrackerUnderTest& t = Make();
  pool_.SetValue(t.GetParentPath() + PropertyPath("AirtimeAmount.Status"), true);
  // Each tick adds 20 ms and 20 m/s × 0.02 s = 0.4 m, so 50 ticks give 1000 ms and 20 m. The
  // distances are compared with a tolerance because fifty rounded sums need not land on 20
  // exactly.
  for (int i = 0; i < 50; ++i) t.Step(20.0f, 20);  // 1 s at 20 m/s
  EXPECT_FLOAT_EQ(Value<float>(StatsTrackerUnderTest::kAirtime), 1000.0f);
  EXPECT_NEAR(Value<float>(StatsTrackerUnderTest::kAirtimeDistance), 20.0f, 1e-4f);
  EXPECT_NEAR(t.GetFloat("AirtimeDistance"), 20.0f, 1e-4f);
  EXPECT_NEAR(t.GetFloat("CurrentAirtimeDistance"), 20.0f, 1e-4f);
  EXPECT_NEAR(t.GetFloat("DrivenDistance"), 20.0f, 1e-4f);
  // Exactly 20 counts as airborne.
  pool_.SetValue(t.GetFullPath() + PropertyPath("CurrentAirtimeDistance"), 20.0f);
  // The tracker judges the frag by the property just overwritten, which pins the distance to
  // exactly 20 rather than the rounded sum.
  t.OnFrag(3);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kAirborneFrags), 1);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kFrags), 1);
  EXPECT_EQ(t.GetInt("Frags"), 1);
  pool_.SetValue(t.GetParentPath() + PropertyPath("AirtimeAmount.Status"), false);
  // A tick with the status off clears the current distance, so the next frag raises the plain
  // count to 2 and leaves the airborne one at 1.
  t.Step(20.0f, 20);
  EXPECT_EQ(t.GetFloat("CurrentAirtimeDistance"), 0.0f);
  t.OnFrag(3);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kAirborneFrags), 1);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kFrags), 2);
}

TEST_F(PlayerStatisticsTest, BoostDriftWinsAndWrecksCountInBothPlaces) {
  StatsTrackerUnderTest& t = Make();
  t.OnBoostEnabled();
  SetPlayer("DriftingAmount.Drift", 0.5f);
  // With boost and drift both on, 10 m/s for 100 ms adds 1 m to the drift distance and to the two
  // boosted distances.
  t.Step(10.0f, 100);
  t.OnFrag(1);
  EXPECT_EQ(t.GetInt("FragsDuringCurrentRage"), 1);
  EXPECT_EQ(t.GetInt("DriftingFrags"), 1);  // the property counts; the mistyped value is left alone
  EXPECT_EQ(
      static_cast<KENGINE::StatisticValue<float>*>(group_->FindValueById(StatsTrackerUnderTest::kDriftingFrags))->Get(),
      0.0f);
  t.OnBoostDisabled();
  EXPECT_EQ(t.GetInt("FragsDuringCurrentRage"), 0);
  // A tick without drift separates two drifts and adds nothing. The second drift adds another 1 m
  // with boost off, so drifting reaches 2 m while the boosted distances stay at 1 m.
  SetPlayer("DriftingAmount.Drift", 0.0f);
  t.Step(10.0f, 100);
  SetPlayer("DriftingAmount.Drift", 0.2f);
  t.Step(10.0f, 100);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kBoostCount), 1);
  EXPECT_FLOAT_EQ(Value<float>(StatsTrackerUnderTest::kDistanceWithRage), 1.0f);
  EXPECT_FLOAT_EQ(Value<float>(StatsTrackerUnderTest::kDriftingDistance), 2.0f);
  EXPECT_FLOAT_EQ(t.GetFloat("CurrentDriftingDistance"), 2.0f);  // over both drifts
  EXPECT_FLOAT_EQ(t.GetFloat("DriftingDistanceWithRage"), 1.0f);

  struct Case {
    int position;
    int wins;
  };
  // Boost is switched on again so that the first finish has something to end.
  t.OnBoostEnabled();
  // Wins add up across the cases. Only position 1 counts: position 2 leaves 0 wins, position 1
  // makes it 1, and position 0 adds none.
  for (const Case& c : {Case{2, 0}, Case{1, 1}, Case{0, 1}}) {
    pool_.SetValue(t.GetParentPath() + PropertyPath("RacePositionTracker.Position"), c.position);
    t.OnRaceFinished(true);
    EXPECT_FALSE(t.IsBoosting());
    EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kWins), c.wins) << c.position;
  }
  t.OnWrecked(0);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kWreckCount), 1);
  EXPECT_EQ(t.GetInt("WreckCount"), 1);
}

TEST_F(PlayerStatisticsTest, AwardsCountByNameAndAnUnknownNameCountsNothing) {
  StatsTrackerUnderTest& t = Make();
  EXPECT_EQ(t.GetAwardCount(), 32);
  t.OnAward("TemplateAward2", 10);
  t.OnAward("TemplateAward2", 10);
  t.OnAward("LongJump", 5);
  t.OnAward("LongJump", 5);
  // The counter's number is one less than the one in the name: TemplateAward2 is Award.1.
  EXPECT_EQ(t.GetInt("Award.1"), 2);
  EXPECT_EQ(t.GetInt("Award.0"), 0);
  // LongJump came twice but is listed once, since a name is remembered only the first time.
  EXPECT_EQ(t.GetUnknownAwards().size(), 1u);
  int total = 0;
  // Summing every counter shows that the unknown name was not booked under some other award.
  for (int id = 0; id < t.GetAwardCount(); ++id) total += t.GetAward(id);
  EXPECT_EQ(total, 2);
}

TEST_F(PlayerStatisticsTest, BoostTargetsAddAwardCountersUpToTheHighest) {
  pool_.SetValue(PropertyPath("Data.ObjectProperties.Gameplay.BoostTarget.0"), 1);
  pool_.SetValue(PropertyPath("Data.ObjectProperties.Gameplay.BoostTarget.3"), 1);
  StatsTrackerUnderTest& t = Make();
  // Without targets there are 32 counters. Targets 0 and 3 give 35, ids 0 to 34, so the highest
  // number decides; counting the two entries would give 34.
  EXPECT_EQ(t.GetAwardCount(), 35);
  EXPECT_EQ(t.GetInt("Award.34"), 0);
}

TEST_F(PlayerStatisticsTest, WithoutAGroupOnlyThePropertiesCount) {
  // Built by hand instead of through Make, which would set the group name. The group itself still
  // exists, so its boost value can be read to show that it stayed 0.
  tracker_ = new StatsTrackerUnderTest(client_, PropertyPath("Cars.Car0"), PropertyPath("StatisticsTracker"));
  tracker_->Init();
  tracker_->Activate(KENGINE::FrameRecord());
  tracker_->OnBoostEnabled();
  tracker_->OnFrag(2);
  EXPECT_EQ(tracker_->GetInt("BoostCount"), 1);
  EXPECT_EQ(tracker_->GetInt("Frags"), 1);
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kBoostCount), 0);
}

TEST_F(PlayerStatisticsTest, TheFragTrackersFragsCountAndItsWrecksDoNot) {
  StatsTrackerUnderTest& t = Make();
  // The car's own id is 0, which is why the later OnAddFrag for id 0 adds nothing.
  pool_.SetValue(PropertyPath("Client.Cars.Car0.CarId"), 0);
  auto* frags = new KGAME::FragTracker(client_, PropertyPath("Cars.Car0"), PropertyPath("FragTracker"));
  frags->Init();
  // The load rules' link.
  frags->fraggedCarId.Subscribe(KENGINE::Event::Bind(&t, &StatsTrackerUnderTest::OnFrag));
  frags->OnAddFrag(2, false, false);
  frags->OnAddShockwaveFrag(1, false, true, 2);
  frags->OnAddWreck(1);
  frags->OnAddTakenDown(2);
  frags->OnAddFrag(0, false, false);  // not a frag of this car
  // The plain frag and the shockwave frag make 2; the wreck and the takedown leave the count
  // alone.
  EXPECT_EQ(Value<int>(StatsTrackerUnderTest::kFrags), 2);
  EXPECT_EQ(t.GetInt("Frags"), 2);
  // The event is bound to the statistics tracker's address, so its source goes first, before
  // TearDown releases that tracker.
  frags->Release();
}

}  // namespace
