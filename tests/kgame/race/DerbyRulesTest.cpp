// Derby and demo rules: drop-out order, the clock, one close per race,
// respawns of killed cars, the demo that never ends, and the team divider.

#include <gtest/gtest.h>

#include <vector>

#include "RaceRulesTestSupport.h"
#include "kgame/race/rules/DerbyRules.h"

namespace {

using namespace KGAME;
using racetest::FakeRaceCar;
using racetest::FakeRaceGame;

class DerbyRulesTest : public racetest::RaceServerTest {
 protected:
  void TearDown() override {
    if (rules) rules->Release();
    RaceServerTest::TearDown();
  }
  template <class Rules = ServerDerbyRules>
  void Build(int n) {
    cars.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) AddCarTable(i, i, i == 0);
    rules = new Rules(server.get(), KCORE::PropertyPath(), KCORE::PropertyPath("DerbyRules"));
    rules->SetGameView(&game);
    rules->Init();
    for (int i = 0; i < n; ++i) rules->SetCarAuthority(i, &cars[static_cast<std::size_t>(i)]);
  }
  void Start() {
    game.started = true;
    rules->OnRaceStarted();
  }
  std::vector<int> DeathOrder() const {
    return std::vector<int>(rules->GetDeathOrder().begin(), rules->GetDeathOrder().end());
  }

  FakeRaceGame game;
  std::vector<FakeRaceCar> cars;
  ServerDerbyRules* rules = nullptr;
};

TEST_F(DerbyRulesTest, FourCarsWithoutRespawnsDropOutInOrderAndTheLastOneWins) {
  Build(4);
  EXPECT_EQ(DeathOrder(), (std::vector<int>{9999, 9999, 9999, 9999}));
  Start();
  for (const FakeRaceCar& car : cars) {
    EXPECT_EQ(car.status, kRaceStatusRacing);
    EXPECT_EQ(car.contactRestarts, 1);
  }
  const int dropOrder[] = {2, 0, 3};
  for (int i = 0; i < 3; ++i) {
    cars[static_cast<std::size_t>(dropOrder[i])].status = kRaceStatusKilled;
    rules->Update(Tick());
    EXPECT_EQ(game.finishCalls, i == 2 ? 1 : 0) << "after drop " << i;
  }
  EXPECT_EQ(DeathOrder(), (std::vector<int>{2, 9999, 1, 3}));
  EXPECT_EQ(cars[2].status, kRaceStatusOut);
  EXPECT_EQ(rules->GetTotalPlayers(), 4);  // the number of cars, not of cars in
  // The published array is what clients mirror.
  const auto* published = pool_.GetValuePtr<int>("Server.DerbyRules.DeathOrder", 3);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(*published, 3);
}

// A human's refusal fails the race at once (the game rules hear it, and the
// results are taken in that call): they must find the car's drop-out on
// record, or the car ties with the derby's winner.
TEST_F(DerbyRulesTest, TheRefusalIsHeardWithTheDropOutOnRecord) {
  Build(3);
  Start();
  std::vector<int> heardOrder;
  int heardStatus = -1;
  cars[0].onOutOfRespawns = [&](int) {
    for (int i = 0; i < 3; ++i) {
      const int* value = pool_.GetValuePtr<int>("Server.DerbyRules.DeathOrder", i);
      heardOrder.push_back(value ? *value : -1);
    }
    heardStatus = cars[0].status;
  };
  cars[1].status = kRaceStatusKilled;
  rules->Update(Tick());
  cars[0].status = kRaceStatusKilled;
  rules->Update(Tick());
  EXPECT_EQ(heardOrder, (std::vector<int>{2, 1, 9999}));
  EXPECT_EQ(heardStatus, kRaceStatusOut);
  EXPECT_EQ(DeathOrder(), (std::vector<int>{2, 1, 9999}));
  EXPECT_FALSE(cars[0].requested);
  EXPECT_EQ(game.finishCalls, 1);
}

TEST_F(DerbyRulesTest, TheClockClosesTheDerbyAfterThirtyMinutes) {
  Build(4);
  Start();
  EXPECT_EQ(rules->GetGameTimer(), 1800000);
  int ticks = 0;
  while (game.finishCalls == 0 && ticks < 200000) {
    rules->Update(Tick());
    ++ticks;
  }
  EXPECT_EQ(ticks, 1800000 / 16);
  EXPECT_EQ(game.finishCalls, 1);
  for (const FakeRaceCar& car : cars) EXPECT_EQ(car.status, kRaceStatusRacing);
}

TEST_F(DerbyRulesTest, TheClockAndTheLastDropOutOnOneTickCloseOnce) {
  Build(2);
  Start();
  // The load may write the clock before the rules start.
  pool_.SetValue<int>(KCORE::PropertyPath("Server.DerbyRules.GameTimer"), 16);
  game.finished = false;
  cars[1].status = kRaceStatusKilled;
  game.finishCalls = 0;
  // The stand-in says "finished" at once; a real close publishes it for the
  // next tick, so the fake must not hide a second call on this one.
  struct LateGame : FakeRaceGame {
    bool IsRaceFinished() const override { return false; }
  } late;
  late.started = true;
  rules->SetGameView(&late);
  rules->Update(Tick());
  EXPECT_EQ(late.finishCalls, 1);
  EXPECT_EQ(rules->GetFinishCalls(), 1);
  rules->Update(Tick());
  EXPECT_EQ(late.finishCalls, 1);
}

TEST_F(DerbyRulesTest, AKilledCarWithRespawnsIsBackInOnTheSameTick) {
  Build(3);
  Start();
  cars[1].respawns = 2;
  cars[1].status = kRaceStatusKilled;
  rules->Update(Tick());
  EXPECT_EQ(cars[1].status, kRaceStatusRacing);
  EXPECT_EQ(cars[1].respawns, 1);
  EXPECT_EQ(cars[1].resets, 1);
  EXPECT_EQ(cars[1].contactRestarts, 2);
  // A free reset costs nothing.
  cars[0].requested = true;
  cars[0].free = true;
  rules->Update(Tick());
  EXPECT_EQ(cars[0].resets, 1);
  EXPECT_EQ(game.finishCalls, 0);
  EXPECT_EQ(DeathOrder(), (std::vector<int>{9999, 9999, 9999}));
}

// A car that can be wrecked is wrecked, not reset at once: it stays wrecked
// until its own wreck sequence asks for the paid reset, which then brings it
// back (a respawn left) or drops it out (none left).
TEST_F(DerbyRulesTest, AKnockedOutCarIsWreckedAndWaitsForItsOwnResetRequest) {
  struct Case {
    const char* what;
    bool demo;
    int status;
    int respawns;
    int after;  // the status once its reset request has been served
  };
  const Case cases[] = {
      {"derby, killed, a respawn left", false, kRaceStatusKilled, 1, kRaceStatusRacing},
      {"derby, killed, none left", false, kRaceStatusKilled, 0, kRaceStatusOut},
      {"derby, contact time out", false, kRaceStatusContactTimeOut, 1, kRaceStatusRacing},
      {"demo, killed, a respawn left", true, kRaceStatusKilled, 1, kRaceStatusRacing},
      {"demo, killed, none left", true, kRaceStatusKilled, 0, kRaceStatusOut},
  };
  for (const Case& c : cases) {
    if (rules) rules->Release();
    rules = nullptr;
    cars.clear();
    if (c.demo)
      Build<ServerDemoRules>(3);
    else
      Build(3);
    Start();
    FakeRaceCar& car = cars[1];
    car.wreckable = true;
    car.respawns = c.respawns;
    car.status = c.status;
    for (int i = 0; i < 5; ++i) rules->Update(Tick());
    EXPECT_EQ(car.wrecks, 1) << c.what;
    EXPECT_EQ(car.resets, 0) << c.what;
    EXPECT_FALSE(car.requested) << c.what;
    EXPECT_EQ(car.status, c.status) << c.what;
    // The wreck sequence's request.
    car.requested = true;
    car.free = false;
    rules->Update(Tick());
    EXPECT_EQ(car.status, c.after) << c.what;
    EXPECT_EQ(car.resets, c.after == kRaceStatusRacing ? 1 : 0) << c.what;
    EXPECT_EQ(car.respawns, 0) << c.what;
    rules->Update(Tick());
    EXPECT_EQ(car.wrecks, 1) << c.what;
  }
}

TEST_F(DerbyRulesTest, TheDemoRespawnsOnlyKilledCarsAndNeverEnds) {
  Build<ServerDemoRules>(2);
  Start();
  cars[0].status = kRaceStatusContactTimeOut;
  cars[1].status = kRaceStatusKilled;
  cars[1].respawns = 1;
  for (int i = 0; i < 1000; ++i) rules->Update(Tick(1000));
  EXPECT_EQ(cars[0].resets, 0);
  EXPECT_EQ(cars[0].status, kRaceStatusContactTimeOut);
  EXPECT_EQ(cars[1].resets, 1);
  EXPECT_EQ(game.finishCalls, 0);
  EXPECT_EQ(rules->GetGameTimer(), 1800000);
  // Killed again with no respawns left: out, and still no end.
  cars[1].status = kRaceStatusKilled;
  rules->Update(Tick());
  EXPECT_EQ(cars[1].status, kRaceStatusOut);
  EXPECT_EQ(game.finishCalls, 0);
}

TEST_F(DerbyRulesTest, BadIdsAreRefused) {
  AddCarTable(0, 0, true);
  AddCarTable(1, 9, false);
  AddCarTable(2, 1, false);
  rules = new ServerDerbyRules(server.get(), KCORE::PropertyPath(), KCORE::PropertyPath("DerbyRules"));
  rules->SetGameView(&game);
  rules->Init();
  // Two usable cars: the death order holds a slot for each id in use.
  EXPECT_EQ(rules->GetDeathOrder().Size(), 2u);
  rules->OnPlayerDisconnected(9);
  rules->OnPlayerDisconnected(-3);
  EXPECT_EQ(rules->GetDeathOrder().Size(), 2u);
}

TEST_F(DerbyRulesTest, TheTeamDividerGivesTwoOneTwo) {
  for (int i = 0; i < 3; ++i) {
    AddCarTable(i, i, false);
    pool_.SetValue<int>(KCORE::PropertyPath(("Server.Cars.Car" + std::to_string(i) + ".TeamInfo.TeamID").c_str()), 0);
  }
  AddCarTable(3, 3, false);  // no team info
  auto* divider = new ServerTeamDivider(server.get(), KCORE::PropertyPath(), KCORE::PropertyPath("TeamDivider"));
  divider->Init();
  std::vector<int> teams;
  for (int i = 0; i < 3; ++i)
    teams.push_back(*pool_.GetValuePtr<int>(KCORE::PropertyPath(("Server.Cars.Car" + std::to_string(i) + ".TeamInfo.TeamID").c_str())));
  EXPECT_EQ(teams, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(pool_.FindBlock("Server.Cars.Car3.TeamInfo.TeamID"), nullptr);
  divider->Reset(Tick());
  EXPECT_EQ(divider->GetUpdateMask(), 0);
  divider->Release();
}

}  // namespace
