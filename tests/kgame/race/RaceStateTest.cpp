// The race phase between the server's authority and the client's mirror,
// and the synchronised countdowns, over the loop-back link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RaceTestSupport.h"
#include "kcore/property/PropertyBlock.h"
#include "kgame/hud/HudView.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/race/state/ServerGameRules.h"

namespace {

using namespace KGAME;
using racetest::EventCounter;

// The tests run the server's rules and the client's mirror side by side on one property pool and
// count the events each raises. A call on the mirror travels through the command block of its
// local car to the rules, which apply their guards, change the phase and raise their events;
// starts and finishes then come back to the mirror. Cars are added before `Make`, which builds
// both ends and starts the counting. The second fixture does the same for a countdown, whose
// server end sets the time and whose client end predicts it and feeds a menu.
class RaceStateTest : public racetest::RaceLinkTest {
 protected:
  // Two cars are always there, so tests that add more begin at index 2.
  void SetUp() override {
    RaceLinkTest::SetUp();
    AddCars(2);
  }
  // The pointers are cleared because this runs more than once in a test that rebuilds the fixture
  // for each case, and a second Release on the same object must not happen. Both objects were
  // built on the server and client, so they go before the base class takes those down.
  void TearDown() override {
    if (rules) rules->Release();
    if (mirror) mirror->Release();
    rules = nullptr;
    mirror = nullptr;
    RaceLinkTest::TearDown();
  }
  // The server's rules and the client's mirror of car `localCar`.
  void Make(const char* localCar = "Cars.Car0") {
    rules = new ServerGameRules(server.get(), KCORE::PropertyPath(), "GameRules");
    rules->Init();
    // The local car is set before the mirror is built. Its path has no "Server." in front, unlike
    // the paths used with `Command`.
    pool_.SetValue(KCORE::PropertyPath("Client.GameRules.LocalCar"), KCORE::PropertyPath(localCar));
    mirror = new GameRules(client.get(), KCORE::PropertyPath(), "GameRules");
    mirror->Init();
    // The counters start afresh and listen only after both Init calls, so nothing raised while the
    // two ends are set up is counted.
    started = preRace = postRace = clientStarted = clientPostRace = EventCounter();
    finished = clientFinished = EventCounter();
    started.Listen(rules->raceStarted);
    finished.ListenBool(rules->raceFinished);
    preRace.Listen(rules->preRaceStarted);
    postRace.Listen(rules->postRaceCountdownStarted);
    clientStarted.Listen(mirror->raceStarted);
    clientFinished.ListenBool(mirror->raceFinished);
    clientPostRace.Listen(mirror->postRace);
  }
  // The cast is unchecked, so the path must name a function block. The result is null when the
  // pool has no such block, and callers that expect one use it without a test.
  KCORE::PropertyBlockFunction* Command(const char* path) {
    return static_cast<KCORE::PropertyBlockFunction*>(pool_.FindBlock(KCORE::PropertyPath(path)));
  }

  ServerGameRules* rules = nullptr;
  GameRules* mirror = nullptr;
  EventCounter started, finished, preRace, postRace, clientStarted, clientFinished, clientPostRace;
};

TEST_F(RaceStateTest, CommandSequencesMoveThePhaseAsTheGuardsAllow) {
  enum Cmd { Pre, Start, Stop, Finish, Post };
  struct Case {
    const char* name;
    std::vector<Cmd> commands;
    int starts, finishes, preRaces, postRaces;
    bool raceStarted, raceFinished;
  };
  // The numbers are starts, finishes, pre-races and post-races, then the two flags at the end. In
  // start, finish, stop, start, the second start counts because the stop ended the first, and it
  // also clears the finished flag, so one finish was heard but none is in force.
  const Case cases[] = {
      {"two starts give one start", {Start, Start}, 1, 0, 0, 0, true, false},
      {"stop then start starts again", {Start, Stop, Start}, 2, 0, 0, 0, true, false},
      {"stop while not racing changes nothing", {Stop}, 0, 0, 0, 0, false, false},
      {"every finish publishes", {Start, Finish, Finish}, 1, 2, 0, 0, true, true},
      {"a start after a stop clears the finish", {Start, Finish, Stop, Start}, 2, 1, 0, 0, true, false},
      {"the pre-race starts once", {Pre, Pre}, 0, 0, 1, 0, false, false},
      {"the post-race countdown starts once", {Post, Post}, 0, 0, 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a pool and a phase untouched by the one before, so the fixture is rebuilt by
    // hand. The framework's own SetUp has already run once, which is why TearDown comes first.
    TearDown();
    SetUp();
    Make();
    // No tick runs between the commands and the checks, so a command has to reach the rules, and
    // its answer the mirror, within the call.
    for (Cmd command : c.commands) {
      switch (command) {
        case Pre: mirror->StartPreRace(); break;
        case Start: mirror->StartRace(); break;
        case Stop: mirror->StopRace(); break;
        case Finish: mirror->FinishRace(); break;
        case Post: mirror->StartPostRaceCountdown(); break;
      }
    }
    EXPECT_EQ(started.calls, c.starts);
    EXPECT_EQ(finished.calls, c.finishes);
    EXPECT_EQ(preRace.calls, c.preRaces);
    EXPECT_EQ(postRace.calls, c.postRaces);
    EXPECT_EQ(rules->IsRaceStarted(), c.raceStarted);
    EXPECT_EQ(rules->IsRaceFinished(), c.raceFinished);
    // The client heard every start and finish, and mirrors the values.
    EXPECT_EQ(clientStarted.calls, c.starts);
    EXPECT_EQ(clientFinished.calls, c.finishes);
    // This is compared with the finishes, not with the post-race countdowns: the mirror's event
    // follows a finish. Two post-race commands alone start one countdown on the server and raise
    // nothing here.
    EXPECT_EQ(clientPostRace.calls, c.finishes);
    EXPECT_EQ(mirror->IsRaceStarted(), c.raceStarted);
    EXPECT_EQ(mirror->IsRaceFinished(), c.raceFinished);
  }
}

TEST_F(RaceStateTest, RunningOutOfRespawnsFinishesUncompletedAndTheClientHearsIt) {
  Make();
  mirror->StartRace();
  rules->OnPlayerOutOfRespawns(0);
  // The counter keeps the event's flag as a number, so a list of one 0 checks two things: a single
  // finish, and one reported as not completed.
  EXPECT_EQ(finished.values, std::vector<int>{0});
  EXPECT_EQ(clientFinished.values, std::vector<int>{0});
  EXPECT_EQ(clientPostRace.calls, 1);  // after the finished event
  EXPECT_TRUE(mirror->IsRaceFinished());
}

TEST_F(RaceStateTest, EveryCarsCommandsActOnTheOneRace) {
  AddCar(2, 2);
  Make("Cars.Car1");
  EXPECT_EQ(rules->GetCarCount(), 3u);
  EXPECT_EQ(rules->GetBoundCarCount(), 3u);
  mirror->StartRace();  // from the second car
  // The mirror speaks for car 1 only, so car 2's command is set on its block directly. It reaches
  // the same race, which has already started, and the count stays at 1.
  Command("Server.Cars.Car2.GameRules.StartRace")->Set();
  EXPECT_EQ(started.calls, 1);
  EXPECT_TRUE(rules->IsRaceStarted());
}

TEST_F(RaceStateTest, CarIdsOutsideTheTableOrTakenAreRefused) {
  AddCar(2, 7);  // three cars: 7 is past the table
  AddCar(3, 1);  // four cars: 1 is taken by Car1
  Make();
  // The count takes in every car table, bound or not. With four cars the valid ids are 0 to 3, so
  // 7 is refused, and 1 goes to one car only, which leaves two bound out of four.
  EXPECT_EQ(rules->GetCarCount(), 4u);
  EXPECT_TRUE(rules->IsCarBound(0));
  EXPECT_TRUE(rules->IsCarBound(1));
  EXPECT_FALSE(rules->IsCarBound(7));
  EXPECT_EQ(rules->GetBoundCarCount(), 2u);
  // The refused cars' commands reach nothing.
  for (const char* path : {"Server.Cars.Car2.GameRules.StartRace", "Server.Cars.Car3.GameRules.StartRace"}) {
    // A refused car may have no command block at all; either way nothing may start.
    if (KCORE::PropertyBlockFunction* block = Command(path)) block->Set();
  }
  EXPECT_EQ(started.calls, 0);
}

TEST_F(RaceStateTest, ASenderSpeaksOnlyForItsOwnCar) {
  Make();
  {
    // While this object lives, calls count as coming from car 1 alone, so car 0's command is
    // dropped and car 1's is obeyed. The braces around it matter, as its end restores the previous
    // origin.
    RaceCallOrigin origin(RaceCallOrigin::CarBit(1));
    Command("Server.Cars.Car0.GameRules.StartRace")->Set();
    EXPECT_EQ(started.calls, 0);
    Command("Server.Cars.Car1.GameRules.StartRace")->Set();
    EXPECT_EQ(started.calls, 1);
  }
  // Were the origin left in place, later calls in the same process would still be held to car 1.
  EXPECT_TRUE(RaceCallOrigin::IsLocal());
}

TEST_F(RaceStateTest, WithoutALocalCarTheMirrorSendsNothing) {
  rules = new ServerGameRules(server.get(), KCORE::PropertyPath(), "GameRules");
  rules->Init();
  // No LocalCar value is written here, so the mirror has no command blocks to set, and StartRace
  // has to cope with that quietly.
  mirror = new GameRules(client.get(), KCORE::PropertyPath(), "GameRules");
  EXPECT_FALSE(mirror->HasCommands());
  started.Listen(rules->raceStarted);
  mirror->StartRace();
  EXPECT_EQ(started.calls, 0);
}

// --- countdowns ---------------------------------------------------------------

class CountdownTest : public racetest::RaceLinkTest {
 protected:
  void TearDown() override {
    if (serverCountdown) serverCountdown->Release();
    // The client's countdown is released before the menu, which its tick event is bound to.
    if (clientCountdown) clientCountdown->Release();
    if (menu) menu->Release();
    serverCountdown = nullptr;
    clientCountdown = nullptr;
    menu = nullptr;
    RaceLinkTest::TearDown();
  }
  void Make(int length) {
    // A negative length writes nothing, which gives the case of a starter with no length at all.
    if (length >= 0) pool_.SetValue(KCORE::PropertyPath("Server.Game.CountdownStarter.Countdown"), length);
    serverCountdown = new ServerCountdownStarter(server.get(), "Game", "CountdownStarter");
    serverCountdown->Init();
    clientCountdown = new CountdownStarter(client.get(), "Game", "CountdownStarter");
    clientCountdown->Init();
    menu = new CountdownMenu(client.get(), "MasterMenu", "MenuPreRace");
    serverDone = clientDone = ticks = EventCounter();
    serverDone.Listen(serverCountdown->countdownFinished);
    clientDone.Listen(clientCountdown->countdownFinished);
    ticks.ListenUint(clientCountdown->countdownTick);
    // The menu is wired to the event by hand, after the counter, so `ticks` records every value
    // passed on while the menu keeps only its changes of text.
    clientCountdown->countdownTick.Subscribe(KENGINE::Event::Bind(menu, &CountdownMenu::OnCountdownTick));
  }

  ServerCountdownStarter* serverCountdown = nullptr;
  CountdownStarter* clientCountdown = nullptr;
  CountdownMenu* menu = nullptr;
  EventCounter serverDone, clientDone, ticks;
};

TEST_F(CountdownTest, ServerAndClientEndOnTheSameTick) {
  struct Case {
    const char* name;
    int length;          // -1: no "Countdown"
    uint32_t startTick;        // the tick on which Start arrives
    uint32_t endTick;          // the tick the server ends on
    uint32_t clientEndTick;    // the client's: the same unless the end had passed when it heard it
  };
  // The client predicts a tick before the server runs it: an end time in the
  // future is met on the very tick, one already past on the next prediction
  // (every client alike).
  const Case cases[] = {
      {"no Countdown ends on the tick it starts", -1, 160, 160, 176},
      {"a length of whole ticks ends exactly", 5008, 1600, 6608, 6608},
      {"a length of no whole ticks ends at the first tick past it", 1000, 160, 1168, 1168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Make(c.length);
    // Ticks are 16 ms apart and stop one short of `startTick`, so Start is called between two
    // ticks and the length runs from the next one. For 1000 that is 160 + 1000 = 1160, which falls
    // between ticks 1152 and 1168 and ends on 1168. 5008 is 313 whole ticks, so 1600 + 5008 = 6608
    // is met exactly.
    for (uint32_t t = 0; t < c.startTick; t += 16) Tick(t);
    serverCountdown->Start();
    uint32_t serverEnd = 0;
    uint32_t clientEnd = 0;
    // Four more ticks run past the end so that a second finish on either side would show in the
    // counts.
    for (uint32_t t = c.startTick; t <= c.endTick + 64; t += 16) {
      Tick(t);
      // Zero can stand for "not ended yet" because the loop never begins at 0; the test keeps the
      // first tick on which the event was seen.
      if (serverDone.calls == 1 && serverEnd == 0) serverEnd = t;
      if (clientDone.calls == 1 && clientEnd == 0) clientEnd = t;
    }
    EXPECT_EQ(serverDone.calls, 1);
    EXPECT_EQ(clientDone.calls, 1);
    EXPECT_EQ(serverEnd, c.endTick);
    EXPECT_EQ(clientEnd, c.clientEndTick);
    EXPECT_FALSE(serverCountdown->IsStarted());
    // Once done, the server's countdown asks for no more updates.
    EXPECT_EQ(serverCountdown->GetUpdateMask(), 0);
    EXPECT_FALSE(clientCountdown->IsRunning());
  }
}

TEST_F(CountdownTest, TheMenuShowsTheWholeSecondsLeftOncePerChange) {
  Make(-1);
  // The argument is the time at which the countdown ends, not its length: at 1500 there are 3000 -
  // 1500 = 1500 ms left, shown as "1" because the part second is cut off.
  clientCountdown->OnStartCountdown(3000);
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 1500);
  clientCountdown->UpdatePredict(frame);  // 1,500 ms left
  EXPECT_EQ(ticks.values, std::vector<int>{1500});
  EXPECT_EQ(menu->GetText(), "1");
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 1700);
  clientCountdown->UpdatePredict(frame);  // still "1": not passed on again
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 3200);
  clientCountdown->UpdatePredict(frame);  // past the end
  // The event carries milliseconds and is raised on each running update, while the text changes
  // only with the whole second: 1300 is still "1". At 3200 the time left is held at 0 instead of
  // going to -200.
  EXPECT_EQ(ticks.values, (std::vector<int>{1500, 1300, 0}));
  EXPECT_EQ(menu->GetTexts(), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(clientDone.calls, 1);
  clientCountdown->UpdatePredict(frame);  // idle again
  EXPECT_EQ(ticks.calls, 3);
}

TEST_F(CountdownTest, ANewEndReplacesARunningOneAndResetStops) {
  Make(-1);
  clientCountdown->OnStartCountdown(1000);
  clientCountdown->OnStartCountdown(5000);
  // 2000 is past the first end but short of the second, so a finish here would mean that the old
  // end was still in force.
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 2000);
  clientCountdown->UpdatePredict(frame);
  EXPECT_EQ(clientDone.calls, 0);
  clientCountdown->Reset(frame);
  frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, 6000);
  // 6000 is past the replaced end of 5000 as well, so only the reset keeps the countdown quiet.
  clientCountdown->UpdatePredict(frame);
  EXPECT_EQ(clientDone.calls, 0);

  // A server countdown reset while it runs stays stopped until started again.
  pool_.SetValue(KCORE::PropertyPath("Server.Game.CountdownStarter.Countdown"), 160);
  // The length was written after Init and still applies: without it the countdown would finish on
  // tick 6000 itself.
  serverCountdown->Start();
  Tick(6000);
  serverCountdown->Reset(frame);
  // The end would have been 6000 + 160 = 6160, and these ticks go well beyond it.
  for (uint32_t t = 6016; t < 7000; t += 16) Tick(t);
  EXPECT_EQ(serverDone.calls, 0);
  serverCountdown->Start();
  // Started anew, the countdown runs its full length from 7000 to 7160, and the remaining ticks
  // show that it finishes only once.
  for (uint32_t t = 7000; t < 7400; t += 16) Tick(t);
  EXPECT_EQ(serverDone.calls, 1);
}

}  // namespace
