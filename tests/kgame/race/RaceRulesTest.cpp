// The server's racing rules: the order after a reset, the closes of a race
// (every human finished, the time limit, one car left; a race of AI cars
// alone when every car is done or at the limit), pending resets,
// eliminations and the checks of what clients report.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RaceRulesTestSupport.h"
#include "kgame/race/rules/DistanceToFirst.h"
#include "kgame/race/rules/ServerRaceRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace {

using namespace KGAME;
using racetest::FakeRaceCar;
using racetest::FakeRaceGame;

class RaceRulesTest : public racetest::RaceServerTest {
 protected:
  void TearDown() override {
    if (rules) rules->Release();
    for (ServerRacePositionTracker* tracker : trackers) tracker->Release();
    trackers.clear();
    RaceServerTest::TearDown();
  }
  // n cars, the first `humans` of them human; laps of the event.
  void Build(int n, int humans, int laps = 3) {
    pool_.SetValue<int>(KCORE::PropertyPath("EventSettings.Laps"), laps);
    cars.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      AddCarTable(i, i, i < humans);
      auto* tracker = new ServerRacePositionTracker(server.get(), KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str()),
                                                    KCORE::PropertyPath("RacePositionTracker"));
      tracker->Init();
      trackers.push_back(tracker);
    }
    rules = new ServerRaceRules(server.get(), KCORE::PropertyPath(), KCORE::PropertyPath("RaceRules"));
    rules->SetGameView(&game);
    rules->Init();
    for (int i = 0; i < n; ++i) {
      rules->SetCarAuthority(i, &cars[static_cast<std::size_t>(i)]);
      cars[static_cast<std::size_t>(i)].onOutOfRespawns = [this](int id) { rules->OnOutOfRespawns(id); };
    }
  }
  void Start() {
    game.started = true;
    rules->OnRaceStarted();
  }
  std::vector<int> Order() const {
    return std::vector<int>(rules->GetSortedPlayerList().begin(), rules->GetSortedPlayerList().end());
  }
  std::vector<int> Places() const {
    std::vector<int> places;
    for (ServerRacePositionTracker* t : trackers) places.push_back(t->GetPosition());
    return places;
  }

  FakeRaceGame game;
  std::vector<FakeRaceCar> cars;
  std::vector<ServerRacePositionTracker*> trackers;
  ServerRaceRules* rules = nullptr;
};

TEST_F(RaceRulesTest, AfterAResetCarZeroIsLastAndEqualDistancesNeverReorder) {
  Build(4, 1);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Places(), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(rules->GetTotalPlayers(), 4);
  // The start sorts: equal distances keep the order, whose places are told.
  Start();
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Places(), (std::vector<int>{1, 2, 3, 4}));
  for (int i = 0; i < 4; ++i) Report(i, 1, 25.0f);
  rules->Update(Tick());
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(*pool_.GetValuePtr<int>("Server.RaceRules.TotalPlayers"), 4);
}

TEST_F(RaceRulesTest, AnOvertakeReordersAndTellsThePlaces) {
  Build(3, 1);
  Start();
  EXPECT_EQ(Places(), (std::vector<int>{1, 2, 3}));
  Report(0, 1, 10.0f);
  Report(1, 1, 30.0f);
  Report(2, 1, 20.0f);
  rules->Update(Tick());
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Places(), (std::vector<int>{3, 1, 2}));
}

TEST_F(RaceRulesTest, OneHumanAndThreeAIsCloseWhenTheHumanPassesTheLaps) {
  Build(4, 1, 3);
  Start();
  for (int lap = 1; lap <= 4; ++lap) {
    Report(1, lap, 1000.0f * static_cast<float>(lap));  // an AI ahead
    rules->Update(Tick());
  }
  EXPECT_TRUE(trackers[1]->IsFinished());
  EXPECT_EQ(game.finishCalls, 0);
  for (int lap = 1; lap <= 3; ++lap) {
    Report(0, lap, 900.0f * static_cast<float>(lap));
    rules->Update(Tick());
  }
  EXPECT_EQ(game.finishCalls, 0);
  Report(0, 4, 3700.0f);
  rules->Update(Tick());
  EXPECT_TRUE(trackers[0]->IsFinished());
  EXPECT_EQ(game.finishCalls, 1);
  EXPECT_EQ(rules->GetRaceTimeLeft(), 0);
  // The finished AI leads; the human finished after it.
  EXPECT_EQ(Order()[0], 1);
  EXPECT_EQ(Order()[1], 0);
}

// A race of AI cars alone is not closed at its start: it waits for every
// car to be done (finished, or out of the race), or for the limit its first
// finisher starts; a car still racing at the close keeps its place, by the
// distance it made, behind the finishers.
struct AIRaceCase {
  const char* name;
  int timeoutMs;     // -1: the setting absent
  bool carOneOut;    // car 1 runs out of respawns before anyone finishes
  int carOneFinish;  // ticks after car 0's finish; 0: never
  int carTwoFinish;
  int closingTick;   // ticks after car 0's finish
  std::vector<int> order;
};

class AIRaceRulesTest : public RaceRulesTest, public ::testing::WithParamInterface<AIRaceCase> {};

TEST_P(AIRaceRulesTest, ClosesWhenEveryCarIsDoneOrAtTheLimit) {
  const AIRaceCase& c = GetParam();
  if (c.timeoutMs >= 0) Deliver<int>("Settings.Multiplayer.RaceTimeout", c.timeoutMs);
  Build(3, 0, 1);
  Start();
  for (int tick = 0; tick < 10; ++tick) rules->Update(Tick());
  EXPECT_EQ(game.finishCalls, 0) << "closed before any car finished";
  EXPECT_FALSE(rules->IsTimeoutRunning());
  if (c.carOneOut) rules->OnOutOfRespawns(1);
  // Car 2 ahead of car 1 on the course.
  for (int car = 0; car < 3; ++car) Report(car, 1, car == 0 ? 30.0f : 10.0f * static_cast<float>(car));
  rules->Update(Tick());
  Report(0, 2, 1010.0f);
  rules->Update(Tick());
  ASSERT_TRUE(trackers[0]->IsFinished());
  EXPECT_EQ(game.finishCalls, 0);
  EXPECT_TRUE(rules->IsTimeoutRunning());
  int ticks = 0;
  while (game.finishCalls == 0 && ticks < 5000) {
    ++ticks;
    if (ticks == c.carOneFinish) Report(1, 2, 1005.0f);
    if (ticks == c.carTwoFinish) Report(2, 2, 1001.0f);
    rules->Update(Tick());
  }
  EXPECT_EQ(ticks, c.closingTick);
  EXPECT_EQ(game.finishCalls, 1);
  EXPECT_EQ(Order(), c.order);
  for (int place = 0; place < 3; ++place)
    EXPECT_EQ(trackers[static_cast<std::size_t>(c.order[static_cast<std::size_t>(place)])]->GetPosition(), place + 1);
}

// A 1000 ms limit runs out on the 63rd 16 ms tick, a 100 ms one on the 7th.
INSTANTIATE_TEST_SUITE_P(
    RaceRulesTest, AIRaceRulesTest,
    ::testing::Values(AIRaceCase{"EveryCarFinishes", 1000, false, 5, 10, 10, {0, 1, 2}},
                      AIRaceCase{"OneOutTheOthersFinish", 1000, true, 0, 5, 5, {0, 2, 1}},
                      AIRaceCase{"OneStillRacingAtTheLimit", 100, false, 5, 0, 7, {0, 1, 2}},
                      AIRaceCase{"TwoStillRacingKeepTheirOrder", 100, false, 0, 0, 7, {0, 2, 1}},
                      AIRaceCase{"TheDefaultLimitWithoutTheSetting", -1, false, 0, 0, 3750, {0, 2, 1}}),
    [](const ::testing::TestParamInfo<AIRaceCase>& info) { return std::string(info.param.name); });

// One human among AI cars (a test race's car 0, driven by the AI's
// takeover): the AI cars that finish first hold nothing open and start no
// limit; the human's finish closes the race with the others still racing.
TEST_F(RaceRulesTest, AIFinishersStartNoLimitAndTheHumansFinishClosesTheRace) {
  pool_.SetValue<int>(KCORE::PropertyPath("Settings.Multiplayer.RaceTimeout"), 100);
  if (KCORE::PropertyBlockBase* block = pool_.FindBlock("Settings.Multiplayer.RaceTimeout"))
    block->ClearFlags(KCORE::PropertyFlags::Placeholder);
  Build(3, 1, 1);
  Start();
  Report(2, 1, 10.0f);
  rules->Update(Tick());
  Report(2, 2, 1010.0f);
  rules->Update(Tick());
  ASSERT_TRUE(trackers[2]->IsFinished());
  EXPECT_FALSE(rules->IsTimeoutRunning());
  for (int tick = 0; tick < 100; ++tick) rules->Update(Tick());
  EXPECT_EQ(game.finishCalls, 0) << "an AI finisher closed the race";
  Report(0, 1, 10.0f);
  rules->Update(Tick());
  Report(0, 2, 1005.0f);
  rules->Update(Tick());
  EXPECT_EQ(game.finishCalls, 1);
  EXPECT_EQ(rules->GetRaceTimeLeft(), 0);
  EXPECT_FALSE(trackers[1]->IsFinished()) << "car 1 is still racing at the close";
  EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1}));
}

// To the race rules a human put out of the race (no respawns left) before
// its finish holds the race open: only the last car standing closes it (in
// a local race the game rules hear the human's refusal and fail the race).
TEST_F(RaceRulesTest, AnEliminatedHumanHoldsTheRaceOpenUntilOneCarIsLeft) {
  Build(3, 1, 1);
  Start();
  rules->OnOutOfRespawns(0);
  ASSERT_TRUE(trackers[0]->IsEliminated());
  for (int car : {1, 2}) {
    Report(car, 1, 10.0f);
    rules->Update(Tick());
    Report(car, 2, 1010.0f);
    rules->Update(Tick());
    ASSERT_TRUE(trackers[static_cast<std::size_t>(car)]->IsFinished()) << car;
  }
  for (int tick = 0; tick < 100; ++tick) rules->Update(Tick());
  EXPECT_EQ(game.finishCalls, 0);
  rules->OnOutOfRespawns(1);
  EXPECT_EQ(rules->GetTotalPlayers(), 1);
  EXPECT_EQ(game.finishCalls, 1);
}

TEST_F(RaceRulesTest, TwoHumansTheFirstFinisherStartsTheLimit) {
  pool_.SetValue<int>(KCORE::PropertyPath("Settings.Multiplayer.RaceTimeout"), 100);
  if (KCORE::PropertyBlockBase* block = pool_.FindBlock("Settings.Multiplayer.RaceTimeout"))
    block->ClearFlags(KCORE::PropertyFlags::Placeholder);
  Build(2, 2, 1);
  Start();
  Report(1, 1, 10.0f);
  rules->Update(Tick());
  Report(1, 2, 1010.0f);
  rules->Update(Tick());
  EXPECT_TRUE(rules->IsTimeoutRunning());
  EXPECT_EQ(rules->GetRaceTimeLeft(), 100);
  int ticks = 0;
  while (game.finishCalls == 0 && ticks < 100) {
    rules->Update(Tick());
    ++ticks;
  }
  // 100 ms of 16 ms ticks: the seventh takes it below 1.
  EXPECT_EQ(ticks, 7);
  EXPECT_EQ(game.finishCalls, 1);
}

TEST_F(RaceRulesTest, ThreeOfFourOutCloseTheRaceAndRepeatsOrBadIdsChangeNothing) {
  Build(4, 1);
  Start();
  rules->OnOutOfRespawns(1);
  rules->OnOutOfRespawns(1);  // already out
  rules->OnOutOfRespawns(7);  // no such car
  rules->OnOutOfRespawns(-1);
  EXPECT_EQ(rules->GetTotalPlayers(), 3);
  EXPECT_TRUE(trackers[1]->IsEliminated());
  EXPECT_EQ(cars[1].status, kRaceStatusOut);
  rules->OnOutOfRespawns(2);
  EXPECT_EQ(game.finishCalls, 0);
  rules->OnOutOfRespawns(3);
  EXPECT_EQ(rules->GetTotalPlayers(), 1);
  EXPECT_EQ(game.finishCalls, 1);
  // The cars out trail.
  EXPECT_EQ(Order()[0], 0);
}

TEST_F(RaceRulesTest, PendingResetsFreePaidAndRefused) {
  Build(3, 1);
  Start();
  cars[0].requested = true;
  cars[0].free = true;  // carried out with no respawns left
  cars[1].requested = true;
  cars[1].respawns = 1;
  cars[2].requested = true;  // no respawns: out
  rules->Update(Tick());
  EXPECT_EQ(cars[0].resets, 1);
  EXPECT_EQ(cars[0].respawns, 0);
  EXPECT_EQ(cars[1].resets, 1);
  EXPECT_EQ(cars[1].respawns, 0);
  EXPECT_EQ(cars[2].resets, 0);
  EXPECT_EQ(cars[2].status, kRaceStatusOut);
  EXPECT_TRUE(trackers[2]->IsEliminated());
  EXPECT_EQ(rules->GetTotalPlayers(), 2);
}

TEST_F(RaceRulesTest, ReportedValuesAreCheckedForRange) {
  Build(2, 1, 3);
  Start();
  // A lap count that jumps counts one lap a tick; it never goes back.
  Report(0, 9, 50.0f);
  rules->Update(Tick());
  EXPECT_EQ(trackers[0]->GetLap(), 1);
  Report(0, 0, 60.0f);
  rules->Update(Tick());
  EXPECT_EQ(trackers[0]->GetLap(), 1);
  EXPECT_FALSE(trackers[0]->IsFinished());
  // A distance that is no number keeps the last one; one past the band is clamped.
  Report(1, 1, std::numeric_limits<float>::quiet_NaN());
  rules->Update(Tick());
  EXPECT_FLOAT_EQ(trackers[1]->GetRaceDistance(), 0.0f);
  Report(1, 1, 1e9f);
  rules->Update(Tick());
  EXPECT_FLOAT_EQ(trackers[1]->GetRaceDistance(), kRaceDistanceMax);
}

TEST_F(RaceRulesTest, LapCompletedIsHeardOnlyForTheTrackersOwnCar) {
  Build(2, 1);
  std::vector<std::vector<int>> heard;
  struct Listener {
    std::vector<std::vector<int>>* heard;
    void On(int left, int ms, int car) { heard->push_back({left, ms, car}); }
  } listener{&heard};
  trackers[1]->lapCompletedEvent.Subscribe(KENGINE::Event::Bind(&listener, &Listener::On));
  auto* call = static_cast<KCORE::PropertyBlockFunction*>(pool_.FindBlock("Server.Cars.Car1.RacePositionTracker.LapCompleted"));
  ASSERT_NE(call, nullptr);
  call->Set(2, 61000, 1);
  call->Set(2, 61000, 0);           // names another car
  call->Set(300, 61000, 1);         // more laps than a count holds
  call->Set(2, 0x80000000u, 1);     // a negative time
  {
    RaceCallOrigin other(RaceCallOrigin::CarBit(0));  // a client that drives car 0
    call->Set(2, 61000, 1);
  }
  EXPECT_EQ(heard, (std::vector<std::vector<int>>{{2, 61000, 1}}));
  EXPECT_EQ(trackers[1]->GetRefusedCallCount(), 4u);
}

TEST_F(RaceRulesTest, CarTablesWithBadIdsAreLeftOut) {
  pool_.SetValue<int>(KCORE::PropertyPath("EventSettings.Laps"), 1);
  AddCarTable(0, 0, true);
  AddCarTable(1, 5, false);  // outside the table
  AddCarTable(2, 0, false);  // taken
  const KCORE::Array<RaceCarEntry> entries = CollectRaceCars(server.get(), "test");
  ASSERT_EQ(entries.Size(), 1u);
  EXPECT_EQ(entries[0].carId, 0);
  EXPECT_TRUE(entries[0].human);
}

TEST_F(RaceRulesTest, DistancesFollowTheOrder) {
  Build(3, 1);
  auto* distances = new ServerDistanceToFirst(server.get(), KCORE::PropertyPath(), KCORE::PropertyPath("DistanceToFirst"));
  distances->Init();
  Start();
  Report(0, 1, 100.0f);
  Report(1, 1, 300.0f);
  Report(2, 1, 250.0f);
  rules->Update(Tick());
  distances->Update(Tick());
  EXPECT_FLOAT_EQ(distances->GetTotalDistance(), 200.0f);
  EXPECT_FLOAT_EQ(distances->GetDistanceToNext(1), -50.0f);
  EXPECT_FLOAT_EQ(distances->GetDistanceToFirst(0), 200.0f);
  EXPECT_FLOAT_EQ(*pool_.GetValuePtr<float>("Server.Cars.Car2.DistanceToFirst"), 50.0f);
  distances->Release();
}

}  // namespace
