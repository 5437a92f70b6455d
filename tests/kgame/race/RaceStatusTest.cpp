// Race status of a car, the derby contact timer, the trigger reset and the
// connection state, between server and client over the loop-back link.

#include <gtest/gtest.h>

#include <vector>

#include "RaceTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/state/RaceStatus.h"

namespace {

using namespace KGAME;
using racetest::EventCounter;

// Runs the server's and the client's race components against each other with two cars, ids 0 and
// 1, under both owners. Components are built by `Make` and kept in `made`, so a test never
// releases one itself. Calls over the loop-back link arrive at once, which lets a test check both
// sides right after a call, with no flush or tick between.
class RaceStatusTest : public racetest::RaceLinkTest {
 protected:
  void SetUp() override {
    RaceLinkTest::SetUp();
    AddCars(2);
  }
  // Components go first, while the server or client that owns them still exists. Clearing `made`
  // matters because the kill request test runs this pair by hand for each case: a pointer left
  // here would be released a second time.
  void TearDown() override {
    for (KENGINE::GameComponent* c : made) c->Release();
    made.clear();
    RaceLinkTest::TearDown();
  }
  // `Init` runs before the caller gets the component, so a pool value meant to shape its start
  // must be set before this call, as `ServerStatus` does with the timer switch.
  template <class T>
  T* Make(KENGINE::GameClientServerBase* owner, const char* parent, const char* name) {
    T* component = new T(owner, KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    component->Init();
    made.push_back(component);
    return component;
  }
  ServerPlayerRaceStatus* ServerStatus(int car, bool contactTimer = false) {
    const std::string parent = "Cars.Car" + std::to_string(car);
    if (contactTimer) {
      pool_.SetValue(KCORE::PropertyPath(("Server." + parent + ".RaceStatus.EnableContactTimer").c_str()), true);
    }
    return Make<ServerPlayerRaceStatus>(server.get(), parent.c_str(), "RaceStatus");
  }
  PlayerRaceStatus* ClientStatus(int car) {
    const std::string parent = "Cars.Car" + std::to_string(car);
    return Make<PlayerRaceStatus>(client.get(), parent.c_str(), "RaceStatus");
  }
  // Calls the component's `Update` directly, so neither the engine nor the other components
  // advance. Only the tick step is set; the other times in the shared `frame` stay as they were.
  void Step(KENGINE::GameComponent& component, uint32_t ms) {
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, ms);
    component.Update(frame);
  }

  std::vector<KENGINE::GameComponent*> made;
};

TEST_F(RaceStatusTest, AKillRequestIsTakenOnlyFromTheCarsOwnClientWhileItRaces) {
  struct Case {
    const char* name;
    int before;     // status set by the rules first
    int requested;  // the value the client sends
    int origin;     // the sender's car, -1 for a call of this process
    int after;
  };
  const Case cases[] = {
      {"a kill of a racing car", 1, 4, 0, 4},
      {"a kill after the contact time ran out", 2, 4, 0, 4},
      {"a kill from the loop-back client", 1, 4, -1, 4},
      {"no coming back from elimination", 3, 1, 0, 3},
      {"no kill once out", 3, 4, 0, 3},
      {"no kill once disconnected", 5, 4, 0, 5},
      {"no other value", 1, 3, 0, 1},
      {"no value out of range", 1, 12345, 0, 1},
      {"not for another player's car", 1, 4, 1, 1},
  };
  // Each case gets a new server and new cars, so a status left by one case cannot decide the next.
  // The pairs stay balanced: this `TearDown` closes the framework's own `SetUp`, and the
  // framework's final `TearDown` closes the last `SetUp` made here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ServerPlayerRaceStatus* status = ServerStatus(0);
    status->SetStatus(c.before);
    // The request goes in through its function block in the pool, which lets the case send values
    // such as 3 or 12345 that `RequestKill` gives no way to choose.
    auto* request = static_cast<KCORE::PropertyBlockFunction*>(
        pool_.FindBlock(KCORE::PropertyPath("Server.Cars.Car0.RaceStatus.RpcRequestStatusChange")));
    ASSERT_NE(request, nullptr);
    if (c.origin >= 0) {
      // The origin holds for the life of this object, so it must be a named local that still
      // exists when `Set` runs. With origin 1 the call counts as car 1's, and a kill of car 0 is
      // refused; with no origin object it counts as a call of this process and is taken.
      RaceCallOrigin origin(RaceCallOrigin::CarBit(c.origin));
      request->Set(static_cast<uint32_t>(c.requested));
    } else {
      request->Set(static_cast<uint32_t>(c.requested));
    }
    EXPECT_EQ(status->GetStatus(), c.after);
  }
}

TEST_F(RaceStatusTest, AKillTriggerReachesTheServerAndEveryStatusReachesTheClient) {
  ServerPlayerRaceStatus* status = ServerStatus(0);
  PlayerRaceStatus* mirror = ClientStatus(0);
  EventCounter out;
  out.Listen(mirror->outOfRace);
  // The request reaches the server and the new status comes back within this one call, so both
  // sides already read 4 below.
  mirror->RequestKill();
  EXPECT_EQ(status->GetStatus(), RaceStatusValue::KillRequested);
  EXPECT_EQ(mirror->GetStatus(), RaceStatusValue::KillRequested);
  // Only status 3 tells the car it is out, once per announcement.
  for (int s : {2, 4, 5, 3, 3}) status->SetStatus(s);
  EXPECT_EQ(out.calls, 2);
  EXPECT_EQ(mirror->GetStatus(), RaceStatusValue::Out);
}

TEST_F(RaceStatusTest, TheContactTimerRunsOutAndIsAnnouncedOnEveryTickAfter) {
  // The durations are set before any status is made, because the timer already reads 40 as soon as
  // `ServerStatus` returns.
  pool_.SetValue(KCORE::PropertyPath("Settings.Gameplay.GameModes.Derby.ContactTimerInitialDuration"), 40);
  pool_.SetValue(KCORE::PropertyPath("Settings.Gameplay.GameModes.Derby.ContactTimerAdd"), 1000);
  pool_.SetValue(KCORE::PropertyPath("Settings.Gameplay.GameModes.Derby.ContactTimerMaximum"), 1500);
  ServerPlayerRaceStatus* status = ServerStatus(0, true);
  PlayerRaceStatus* mirror = ClientStatus(0);
  ASSERT_TRUE(status->IsContactTimerEnabled());
  EXPECT_EQ(status->GetContactTimer(), 40);
  EventCounter announced;
  auto* update = static_cast<KCORE::PropertyBlockFunction*>(
      pool_.FindBlock(KCORE::PropertyPath("Client.Cars.Car0.RaceStatus.RpcUpdateRaceStatus")));
  ASSERT_NE(update, nullptr);
  Step(*status, 16);
  Step(*status, 16);
  EXPECT_EQ(status->GetStatus(), RaceStatusValue::Racing);  // 8 ms left
  // The steps take 40 ms to 24, then 8, and this one would reach -8: the timer stops at 0 and the
  // status changes.
  Step(*status, 16);
  EXPECT_EQ(status->GetStatus(), RaceStatusValue::ContactTimeOut);
  EXPECT_EQ(status->GetContactTimer(), 0);
  // Setting the status back does not refill the timer. It still stands at 0, so the next tick
  // announces the time-out again.
  status->SetStatus(RaceStatusValue::Racing);
  Step(*status, 16);  // the timer stays run out: announced again
  EXPECT_EQ(status->GetStatus(), RaceStatusValue::ContactTimeOut);
  EXPECT_EQ(mirror->GetStatus(), RaceStatusValue::ContactTimeOut);

  // Dealing damage adds time up to the maximum; a restart races again.
  status->AddContactTime(0);
  // The first call lifts the timer from 0 to 1000; this one would make 2000 and is cut to the
  // maximum of 1500.
  status->AddContactTime(0);
  EXPECT_EQ(status->GetContactTimer(), 1500);
  // A restart goes back to the initial 40 ms whatever time was gained, and also sets the status to
  // racing.
  status->RestartContactTimer();
  EXPECT_EQ(status->GetContactTimer(), 40);
  EXPECT_EQ(status->GetStatus(), RaceStatusValue::Racing);

  // Without the switch nothing runs down and damage adds nothing.
  ServerPlayerRaceStatus* calm = ServerStatus(1);
  EXPECT_FALSE(calm->IsContactTimerEnabled());
  // Ten steps are 160 ms, four times the 40 ms on the timer, so a timer that ran at all would have
  // run out.
  for (int i = 0; i < 10; ++i) Step(*calm, 16);
  calm->AddContactTime(0);
  EXPECT_EQ(calm->GetStatus(), RaceStatusValue::Racing);
  EXPECT_EQ(calm->GetContactTimer(), 40);
}

TEST_F(RaceStatusTest, StayingInAResetTriggerTenSecondsResetsTheCar) {
  PlayerRaceStatus* status = ClientStatus(0);
  EventCounter resets;
  resets.Listen(status->resetNow);
  // Touching for 9.5 s, a gap of 0.4 s, then back: the countdown restarts
  // (the gap itself counts while the keep-alive lasts).
  auto touchFor = [&](int ms) {
    for (int t = 0; t < ms; t += 100) {
      // The touch is renewed before every step, as a car standing in the trigger would do. A
      // single touch lapses after its keep-alive.
      status->TriggerReset();
      Step(*status, 100);
    }
  };
  touchFor(9500);
  EXPECT_TRUE(status->IsResetPending());
  // Even if the whole gap counted, 9500 + 400 = 9900 ms stays below ten seconds, so no reset may
  // come here. By its end the touch has lapsed and the countdown is dropped.
  for (int t = 0; t < 400; t += 100) Step(*status, 100);
  EXPECT_FALSE(status->IsResetPending());
  EXPECT_EQ(resets.calls, 0);
  // This stays quiet only because the countdown began anew; carried on from 9500 ms it would have
  // run out early in this stretch. The 200 ms after it bring the total to 10100 ms, past the
  // delay.
  touchFor(9900);
  EXPECT_EQ(resets.calls, 0);
  touchFor(200);
  EXPECT_EQ(resets.calls, 1);
  EXPECT_FALSE(status->IsResetPending());
  EXPECT_EQ(status->GetResetCountdown(), PlayerRaceStatus::kResetDelayMs);
}

TEST_F(RaceStatusTest, ADisconnectedPlayerIsOutOnlyForIdsTheServerKnows) {
  ServerPlayerRaceStatus* status0 = ServerStatus(0);
  ServerPlayerRaceStatus* status1 = ServerStatus(1);
  // Both switches are set before the managers are made. The server's statuses exist by then too,
  // and the manager counts the two of them.
  pool_.SetValue(KCORE::PropertyPath("Server.ConnectionStateManager.Enabled"), true);
  pool_.SetValue(KCORE::PropertyPath("Client.ConnectionStateManager.Enabled"), true);
  auto* manager = Make<ServerConnectionStateManager>(server.get(), "", "ConnectionStateManager");
  auto* clientManager = Make<ConnectionStateManager>(client.get(), "", "ConnectionStateManager");
  EXPECT_EQ(manager->GetStatusCount(), 2u);
  EventCounter left;
  left.ListenInt(manager->playerDisconnected);

  // The known ids are 0 and 1, so these try one below the range, the first one past it and one far
  // outside.
  for (int id : {-1, 2, 1000000}) EXPECT_FALSE(manager->OnPlayerDisconnected(id));
  {
    RaceCallOrigin origin(RaceCallOrigin::CarBit(0));
    EXPECT_FALSE(manager->OnPlayerDisconnected(1));  // not the sender's car
  }
  EXPECT_EQ(left.calls, 0);
  EXPECT_EQ(status1->GetStatus(), RaceStatusValue::Racing);

  // The client's report travels to the server, twice when made twice.
  EXPECT_TRUE(clientManager->IsConnected(1));
  // The client marks the player as gone for itself and passes the report on. The server does not
  // filter repeats: the event fires for both reports, though the second leaves the status as it
  // was.
  clientManager->OnPlayerLeft(1, KCORE::String("Other"));
  clientManager->OnPlayerLeft(1, KCORE::String("Other"));
  EXPECT_FALSE(clientManager->IsConnected(1));
  EXPECT_EQ(left.values, (std::vector<int>{1, 1}));
  EXPECT_EQ(status1->GetStatus(), RaceStatusValue::Disconnected);
  EXPECT_EQ(status0->GetStatus(), RaceStatusValue::Racing);
  clientManager->OnPlayerLeft(-5, KCORE::String("Nobody"));  // reaches the server, refused there
  EXPECT_EQ(left.calls, 2);
  // A new race clears the client's own mark, so player 1 counts as connected again.
  clientManager->OnRaceStarting();
  EXPECT_TRUE(clientManager->IsConnected(1));
}

}  // namespace
