// The server's boost: the charge a race starts with, the burn and its stop,
// the cooldown, the recharge to full, requests that cannot be served, the
// tables it refuses, and commands from a client that does not own the car.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kgame/boost/BoostTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace {

using boosttest::BoostServer;

// The fixture is built with one car and no tick is run, so these are the values a car has before
// its first update.
TEST(ServerBoost, ARaceStartsWithAFullChargeAndNothingCounted) {
  BoostServer s(1);
  EXPECT_EQ(s.boost(0).GetCharge(), 1.0f);
  EXPECT_EQ(s.boost(0).GetRechargedTimes(), 0);
  EXPECT_FALSE(s.boost(0).IsBoosting());
  EXPECT_TRUE(s.boost(0).HasUsableTable());
}

// The numbers follow from a tick of 16 ms: 2,000 / 16 = 125 ticks for a full charge. A request
// sets the should-boost flag at once, but the burn itself starts in the next tick, which already
// drains its share.
TEST(ServerBoost, ABurnTimeOfTwoSecondsEmptiesAFullChargeInAbout125TicksThenCoolsDown) {
  BoostServer s(1);
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnTryToEnable();
  EXPECT_TRUE(b.GetShouldBoost());
  s.Tick();
  ASSERT_TRUE(b.IsBoosting());
  EXPECT_EQ(b.GetEnableCalls(), 1);
  // 16 ms of 2,000 drain 0.008 a tick.
  EXPECT_NEAR(b.GetCharge(), 1.0f - 0.008f, 1e-6f);
  // The count starts at 1 because the tick above has already burned. The limit of 400 ends the
  // loop if the boost does not stop by itself.
  int ticks = 1;
  while (b.IsBoosting() && ticks < 400) {
    s.Tick();
    ++ticks;
  }
  EXPECT_FALSE(b.IsBoosting());
  EXPECT_EQ(b.GetCharge(), 0.0f);
  // One tick of tolerance, since 0.008 has no exact float value and 125 subtractions may leave a
  // tiny rest for one more tick.
  EXPECT_NEAR(ticks, 125, 1);
  // The cooldown: no start for 1,000 ms; then the charge (without any
  // recharge here) is still below the cost.
  EXPECT_EQ(b.GetCooldownMs(), 1000);
  // 62 ticks are 992 ms, just short of the 1,000; the 63rd brings it to 1,008 ms and the timer
  // stops at 0 instead of going below.
  for (int t = 0; t < 62; ++t) {
    s.Tick();
    EXPECT_FALSE(b.GetCanEnable()) << "tick " << t;
  }
  s.Tick();
  EXPECT_EQ(b.GetCooldownMs(), 0);
  // The cooldown is over, yet the charge is 0 and the cost 0.25, so the charge alone now holds the
  // boost back.
  EXPECT_FALSE(b.GetCanEnable());
  b.OnFillBoost();
  s.Tick();
  EXPECT_TRUE(b.GetCanEnable());
}

TEST(ServerBoost, ClimbingToFullCountsOnceAndCallsTheClientOnce) {
  BoostServer s(1);
  s.WriteTable(BoostServer::kTable, {2000}, 1.0f, 0.25f);  // 0.016 a tick
  s.Reload();
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnClearBoost();
  // From 0.95 the ticks give 0.966, 0.982, 0.998 and then 1.014, which is cut to 1. The other six
  // ticks find the charge already full and must not count or call again.
  b.AddCharge(0.95f);
  // The calls are compared with this reading and not with zero, so calls made during the set-up do
  // not matter.
  const int calls = b.GetRechargedCalls();
  for (int t = 0; t < 10; ++t) s.Tick();
  EXPECT_EQ(b.GetCharge(), 1.0f);
  EXPECT_EQ(b.GetRechargedTimes(), 1);
  EXPECT_EQ(b.GetRechargedCalls(), calls + 1);
  // A fill from half: the client hears it, the count stays.
  b.OnClearBoost();
  b.AddCharge(0.5f);
  b.OnFillBoost();
  EXPECT_EQ(b.GetCharge(), 1.0f);
  EXPECT_EQ(b.GetRechargedTimes(), 1);
  EXPECT_EQ(b.GetRechargedCalls(), calls + 2);
}

// The request is stored when it arrives and judged in the tick. With 0.2 against a cost of 0.25 it
// is dropped there rather than kept until the charge suffices.
TEST(ServerBoost, ARequestBelowTheCostWaitsOneTickAndIsDropped) {
  BoostServer s(1);
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnClearBoost();
  b.AddCharge(0.2f);  // below the cost of 0.25
  b.OnTryToEnable();
  EXPECT_TRUE(b.GetShouldBoost());
  s.Tick();
  EXPECT_FALSE(b.GetShouldBoost());
  EXPECT_FALSE(b.IsBoosting());
  EXPECT_EQ(b.GetEnableCalls(), 0);
}

TEST(ServerBoost, ScorePointsWaitUntilRechargeIsAllowed) {
  BoostServer s(1);
  s.Set("RechargePerScore", 0.001f);
  // A changed value reaches the boost through the reload, so each Set in these tests is followed
  // by one before the boost is used.
  s.Reload();
  s.SetRaceStarted(false);
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnClearBoost();
  b.OnScoreAdded(0, 100);
  s.Tick();
  EXPECT_EQ(b.GetCharge(), 0.0f);
  EXPECT_EQ(b.GetPendingScore(), 100);
  s.SetRaceStarted(true);
  s.Tick();
  EXPECT_NEAR(b.GetCharge(), 0.1f, 1e-6f);
  EXPECT_EQ(b.GetPendingScore(), 0);
}

TEST(ServerBoost, HumansAndAIPlayersRechargeByTheirOwnRates) {
  struct Case {
    bool ai;
    float perTick;  // 16 ms of the over-time rate times the gain
  };
  // The human: 1.0 a second; the AI: its own rate of 3.0 times its gain of 2.
  for (const Case& c : {Case{false, 0.016f}, Case{true, 0.096f}}) {
    // The second argument makes the car an AI player's. Its expected charge is the human's 0.016 a
    // tick times 3 and times 2, which is 0.096.
    BoostServer s(1, c.ai);
    s.WriteTable(BoostServer::kTable, {2000}, 1.0f, 0.25f);
    s.Reload();
    s.boost(0).OnClearBoost();
    s.Tick();
    EXPECT_NEAR(s.boost(0).GetCharge(), c.perTick, 1e-6f) << (c.ai ? "AI" : "human");
  }
}

// The comparison is strict: 0.5 against a threshold of 0.5 earns nothing, 0.51 does. With the
// angle curve at 0.01 and the time curve at 1, one such tick adds 0.01.
TEST(ServerBoost, ADriftExactlyAtTheThresholdEarnsNothing) {
  BoostServer s(1);
  s.Set("DriftRechargeThreshold", 0.5f);
  s.SetCurve("DriftRechargeOverAngle", boosttest::Constant(0.01f));
  s.SetCurve("DriftRechargeOverTime", boosttest::Constant(1.0f));
  s.Reload();
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnClearBoost();
  s.SetInput(0, "DriftingAmount.Drift", 0.5f);
  s.Tick();
  EXPECT_EQ(b.GetCharge(), 0.0f);
  s.SetInput(0, "DriftingAmount.Drift", 0.51f);
  s.Tick();
  EXPECT_NEAR(b.GetCharge(), 0.01f, 1e-6f);
}

TEST(ServerBoost, TablesThatWouldDivideByZeroAreRefusedAndTheLastUsableOneStays) {
  struct Case {
    std::vector<int> burn;
    std::vector<float> gain;
    // The text that the error and the debug output must contain. It names the list, with the index
    // of the bad entry where there is one; an empty list has no index to name.
    const char* key;
  };
  const Case cases[] = {
      {{0}, {1.0f}, "Burntime[0]"},
      {{2000, 0}, {1.0f}, "Burntime[1]"},
      {{2000, -5}, {1.0f}, "Burntime[1]"},
      {{}, {1.0f}, "Burntime"},
      {{2000}, {}, "BoostGainMul"},
  };
  for (const Case& c : cases) {
    BoostServer s(1);
    boosttest::DebugCapture capture(KGAME::ServerCarBoost::kDebugTarget);
    // The refused table carries a cost of 0.5, unlike the 0.25 in use, so the cost read back below
    // tells which table is active.
    s.WriteTable(BoostServer::kTable, c.burn, 0.0f, 0.5f, c.gain);
    s.Reload();
    KGAME::ServerCarBoost& b = s.boost(0);
    SCOPED_TRACE(c.key);
    EXPECT_NE(b.GetTableError().find(c.key), std::string::npos) << b.GetTableError();
    EXPECT_NE(capture.Text().find(c.key), std::string::npos) << capture.Text();
    // The table before (burn 2,000, cost 0.25) still drives the boost.
    EXPECT_EQ(b.GetTable().boostCost, 0.25f);
    b.OnTryToEnable();
    // 200 ticks are 3,200 ms, longer than the 2,000 ms burn. The charge of 0 at the end shows that
    // the boost really ran on the kept table.
    for (int t = 0; t < 200; ++t) s.Tick();
    EXPECT_FALSE(b.IsBoosting());
    EXPECT_EQ(b.GetCharge(), 0.0f);
    EXPECT_TRUE(std::isfinite(b.GetCharge()));
  }
}

TEST(ServerBoost, WithoutAUsableTableNoBoostStarts) {
  BoostServer s(1, false, false);
  // No usable table came before this one, so there is none to fall back on. The cost of 0 rules
  // out a low charge as the reason why the boost does not start.
  s.WriteTable(BoostServer::kTable, {0}, 0.0f, 0.0f);
  s.Reload();
  KGAME::ServerCarBoost& b = s.boost(0);
  EXPECT_FALSE(b.HasUsableTable());
  b.OnTryToEnable();
  s.Tick();
  EXPECT_FALSE(b.IsBoosting());
  EXPECT_FALSE(b.GetCanEnable());
}

TEST(ServerBoost, CommandsFromAClientThatDoesNotOwnTheCarChangeNothing) {
  struct Case {
    const char* name;
    // A pointer to the command, so that one loop can send the same call first as a stranger and
    // then as the owner.
    void (KGAME::ServerCarBoost::*command)();
    float chargeBefore;
    float chargeByOwner;
  };
  const Case cases[] = {
      {"FillBoost", &KGAME::ServerCarBoost::OnFillBoost, 0.5f, 1.0f},
      {"AwardFillBoost", &KGAME::ServerCarBoost::OnAwardFillBoost, 0.5f, 1.0f},
      {"ClearBoost", &KGAME::ServerCarBoost::OnClearBoost, 0.5f, 0.0f},
      {"CollectableFillBoost", &KGAME::ServerCarBoost::OnCollectableFillBoost, 0.5f, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoostServer s(2);
    s.Set("RechargePerCollectable", 0.1f);
    s.Reload();
    KGAME::ServerCarBoost& b = s.boost(1);
    // Outside a RaceCallOrigin block these calls are accepted, which lets the test set the
    // starting charge directly.
    b.OnClearBoost();
    b.AddCharge(c.chargeBefore);
    const int calls = b.GetRechargedCalls();
    {
      // The origin applies as long as this object lives; the braces end it before the owner's
      // turn. Car 0 is named as the sender while the command goes to car 1.
      KGAME::RaceCallOrigin other(KGAME::RaceCallOrigin::CarBit(0));
      (b.*c.command)();
    }
    EXPECT_EQ(b.GetCharge(), c.chargeBefore);
    EXPECT_EQ(b.GetRechargedCalls(), calls);
    {
      KGAME::RaceCallOrigin own(KGAME::RaceCallOrigin::CarBit(1));
      (b.*c.command)();
    }
    // For the collectable the owner gets 0.5 + 0.1 = 0.6, a float sum and so compared with a
    // tolerance; the refused call above must leave the charge exactly as it was.
    EXPECT_NEAR(b.GetCharge(), c.chargeByOwner, 1e-6f);
  }
  // Starting and stopping someone else's boost is refused too.
  BoostServer s(2);
  {
    KGAME::RaceCallOrigin other(KGAME::RaceCallOrigin::CarBit(0));
    s.boost(1).OnTryToEnable();
  }
  // A burn starts in a tick, so without this one the check below would hold even for an accepted
  // request.
  s.Tick();
  EXPECT_FALSE(s.boost(1).IsBoosting());
}

TEST(ServerBoost, AWreckStopsTheBoostAndEmptiesTheChargeARespawnCoolsDown) {
  BoostServer s(1);
  KGAME::ServerCarBoost& b = s.boost(0);
  b.OnTryToEnable();
  s.Tick();
  ASSERT_TRUE(b.IsBoosting());
  s.health[0]->Wreck(0, 100);
  // The boost is told of the wreck by a direct call, and it stops and empties inside that call,
  // without waiting for a tick.
  b.OnCarWrecked(0, 100);
  EXPECT_FALSE(b.IsBoosting());
  EXPECT_EQ(b.GetCharge(), 0.0f);
  s.health[0]->Repair();
  // With a full charge and a repaired car, the cooldown set by the respawn is what keeps the boost
  // from starting.
  b.OnFillBoost();
  b.OnRespawned();
  s.Tick();
  EXPECT_FALSE(b.GetCanEnable());
  EXPECT_EQ(b.GetCooldownMs(), 1000 - 16);
}

TEST(ServerBoost, ActivationsChargeByTheirCountUpToAByte) {
  BoostServer s(1);
  s.Set("RechargePerActivation", 0.001f);
  s.Reload();
  struct Case {
    int count;
    float charge;
  };
  for (const Case& c : {Case{1, 0.001f}, Case{200, 0.2f}, Case{255, 0.255f}, Case{0, 0.0f}}) {
    // Cleared for each case, so that the charge read is the count times 0.001 and not a running
    // sum. The largest count, 255, gives 0.255.
    s.boost(0).OnClearBoost();
    s.boost(0).OnActivationsUpdated(0, c.count);
    EXPECT_NEAR(s.boost(0).GetCharge(), c.charge, 1e-5f) << c.count;
  }
}

// The rage timer: the race score's activations start it while the car boosts
// and only once it has run out; it runs down on the game clock.
TEST(ServerBoost, ActivationsWhileBoostingStartTheRageTimerOnlyOnceItRanOut) {
  BoostServer s(1);
  KGAME::ServerRageBoost& b = s.boost(0);
  b.OnRageActivationsUpdated(0, 3);
  EXPECT_EQ(b.GetRageTimerMs(), 0) << "not boosting";
  b.OnTryToEnable();
  s.Tick();
  ASSERT_TRUE(b.IsBoosting());
  const float charge = b.GetCharge();
  b.OnRageActivationsUpdated(0, 3);
  EXPECT_EQ(b.GetRageTimerMs(), KGAME::ServerRageBoost::kRageTimerMs);
  EXPECT_EQ(b.GetCharge(), charge) << "the timer's handler leaves the charge to the charge's own";
  s.Tick();
  EXPECT_EQ(b.GetRageTimerMs(), KGAME::ServerRageBoost::kRageTimerMs - 16);
  b.OnRageActivationsUpdated(0, 1);
  EXPECT_EQ(b.GetRageTimerMs(), KGAME::ServerRageBoost::kRageTimerMs - 16) << "running: not started again";
  // With the tick above these make 16 ticks or 256 ms, enough to run the timer out, while the burn
  // of 2,000 ms is still going. The boost has to be active for the restart that follows.
  for (int t = 0; t < 15; ++t) s.Tick();
  ASSERT_TRUE(b.IsBoosting());
  EXPECT_EQ(b.GetRageTimerMs(), 0);
  b.OnRageActivationsUpdated(0, 1);
  EXPECT_EQ(b.GetRageTimerMs(), KGAME::ServerRageBoost::kRageTimerMs);
  // Two starts: the first call while boosting and the one after the timer ran out. The call before
  // the boost and the one during the run do not count.
  EXPECT_EQ(b.GetRageTimerStarts(), 2u);
}

}  // namespace
