// The game's own flow (data/gameflow) run headless from "Initial": the legal
// screen loads the application-global components, the title screen and the
// menus take the scripted source's commands (the title's MULTIPLAYER through
// the garage to the server browser), the title's derby is set up and
// loaded, run through its states (the test plays the engine's
// synchronisation and the car's finish) and left back to the title screen.
// HeadlessFlowProgramTest runs the same road through the program itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "frontend/FlowSupport.h"
#include "frontend/FrontEndStates.h"
#include "race/RaceStates.h"
#include "game/flow/FlowTestSupport.h"
#include "global/ApplicationGlobalRules.h"
#include "global/InitialLoadingState.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/sync/LocalLockStepLink.h"

namespace {

using namespace flowtest;

std::string ReadAuthoredFlow() {
  std::ifstream in(std::string(KLIB_TEST_DATA_DIR) + "/gameflow/gameflow.bsm", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HeadlessFlow : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    FLOWSTATE::ResetQuitRequestCount();
    std::ofstream(dir_ / "data" / "gameflow" / "gameflow.bsm", std::ios::binary) << ReadAuthoredFlow();
    // The title's derby as the game database holds it (its cars left out:
    // no car data is loaded here), held as the database would hold it.
    KCORE::PropertyPool& pool = *KCORE::PropertyPool::GetCurrent();
    const KCORE::PropertyPath demo(FLOWSTATE::kDemoEventPath);
    demo_.push_back(pool.Create(demo + KCORE::PropertyPath("Title"), KCORE::String("Arena Derby")));
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, int>>{{"GameMode", 4}, {"AIGameMode", 2}, {"AIPlayers", 1}, {"Laps", 99}}) {
      demo_.push_back(pool.Create(demo + KCORE::PropertyPath(key), value));
    }
    game_ = new Game(nullptr, "Client", nullptr);
    // As the application makes its game: the classes first, then the flow.
    game_->RegisterComponentClasses();
    game_->InitStateMachine();
    // The engine's link, some frames into the menus and at a delay of
    // neither kind: the race's way in times and resets its protocol.
    link_.SetInputDelayTicks(35);
    for (uint32_t tick = 0; tick < 23; ++tick) link_.ClientTick(tick);
    game_->GetGameContext()->SetLockStep(new EngineLockStepCalls(&link_));
  }
  void TearDown() override {
    if (game_) InitialLoadingState::ReleaseLoaders(Machine());
    for (KCORE::PropertyBlockBase* block : demo_) KCORE::PropertyPool::GetCurrent()->Release(block);
    FLOWSTATE::ResetQuitRequestCount();
    FlowTest::TearDown();
  }
  // One frame as the engine runs it: the loading window, the synchronised
  // components (the scripted source among them), then the game flow.
  void Frame(uint32_t ms = 100) {
    // The engine's "Engine.PropertyPool" hands the pool's changes out every
    // frame; only then do the blocks an unloaded set wrote go (the race's
    // menu takes the path the front end's menu had).
    KCORE::PropertyPool::GetCurrent()->DispatchChanges();
    for (int i = 0; i < 64 && game_->GetComponentLoader().IsBusy(); ++i) game_->GetComponentLoader().Step();
    if (KCORE::ResourceHandlerDatabase* handler = KCORE::PropertyPool::GetCurrent()->FindResourceHandler()) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    if (script_) script_->SyncFrame(frame);
    frame.realTime.frameSpanMs = ms;
    frame.realTime.frameSpanUs = uint64_t(ms) * 1000u;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, ms);
    Machine().Update(frame);
    ++frames_;
  }
  // Runs frames until the innermost state has the name; false after the limit.
  bool RunUntil(const char* state, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      if (Innermost() == state) return true;
      Frame();
    }
    return Innermost() == state;
  }
  ScriptedMenuSource* script_ = nullptr;
  std::vector<KCORE::PropertyBlockBase*> demo_;
  KENGINE::LocalLockStepLink link_;
  int frames_ = 0;
};

TEST_F(HeadlessFlow, FromTheLegalScreenThroughTheMenusIntoTheTitlesDerby) {
  Enter("Initial");
  ASSERT_EQ(Innermost(), "LegalScreenState");
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  uint32_t legalMs = 0;
  while (Innermost() == "LegalScreenState" && legalMs < 20000) {
    Frame(100);
    legalMs += 100;
  }
  // The disclaimer stays at least four seconds; both stages were queued.
  EXPECT_GE(legalMs, 4000u);
  EXPECT_EQ(legal->GetStageQueueCount(), 2);
  ASSERT_NE(game_->GetGameContext()->GetEventSettings(), nullptr);
  // Every application-global component whose class exists was made and
  // activated; the others stay entries of the loader.
  KENGINE::ComponentLoader* loader = legal->GetLoader();
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(loader->IsActivated());
  std::vector<std::string> failed;
  for (const KCORE::PropertyPath& entry : loader->GetFailedEntries()) failed.push_back(entry.ToString().c_str());
  for (const ApplicationGlobalEntry& entry : kApplicationGlobalEntries) {
    const bool made = game_->GetComponent(KCORE::PropertyPath(entry.path)) != nullptr;
    const bool listed = std::find(failed.begin(), failed.end(), std::string("Client.") + entry.path) != failed.end();
    EXPECT_NE(made, listed) << entry.path;
  }

  // The scripted source stands in for the player at the menus.
  script_ = new ScriptedMenuSource(game_, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
  script_->Command("Title Screen", "Racing");
  // The title's MULTIPLAYER goes through the Demo choice to the garage,
  // whose MULTIPLAYER opens the server browser.
  script_->Command("Title Screen", "Multiplayer");
  script_->Command("Garage", "Multiplayer");
  script_->Command("Multiplayer", "LobbySettings");
  script_->Command("Multiplayer", "Cancel");
  script_->Command("Multiplayer", "Exit");
  script_->Command("Title Screen", "Derby", 2);
  ASSERT_TRUE(RunUntil("Title Screen"));
  auto* menu = dynamic_cast<MasterMenu*>(game_->GetComponent(KCORE::PropertyPath("MasterMenu")));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->Called("Push 0")) << "the title screen's sub-menu";
  ASSERT_TRUE(RunUntil("Garage"));
  EXPECT_TRUE(menu->Called("Push 2")) << "the garage's sub-menu";
  EXPECT_FALSE(menu->Called("Push 8")) << "the server browser is the garage's to open";
  ASSERT_TRUE(RunUntil("Multiplayer"));
  EXPECT_TRUE(menu->Called("Push 8"));
  // "Exit" in the server browser goes back to the title screen.
  ASSERT_TRUE(RunUntil("Title Screen"));
  // "Derby" skips to the race: the privilege choice, the menus torn down and
  // the race's load started.
  ASSERT_TRUE(RunUntil("DeinitMenu"));
  EXPECT_EQ(script_->GetRemaining(), 0u);
  const std::vector<KCORE::String>& applied = script_->GetApplied();
  ASSERT_EQ(applied.size(), 7u);
  EXPECT_STREQ(applied.front().c_str(), "Title Screen: Racing");
  EXPECT_STREQ(applied.back().c_str(), "Title Screen: Derby");
  EventSettings* race = game_->GetGameContext()->GetEventSettings();
  ASSERT_NE(race, nullptr);
  EXPECT_EQ(race->GetPlayers().size(), 2u);
  EXPECT_EQ(race->CountHumanPlayers(), 1);
  EXPECT_EQ(race->GetGameMode(), 4);
  // The race is loaded; its synchronisation waits for the engine's.
  ASSERT_TRUE(RunUntil("Synchronize", 600));
  EXPECT_EQ(FLOWSTATE::GetQuitRequestCount(), 0);
  // The engine's synchronisation is the engine's: the test plays it, once
  // the race's components are loaded, as every player's ready report would.
  for (int i = 0; i < 200 && game_->GetComponentLoader().IsBusy(); ++i) Frame();
  ASSERT_FALSE(game_->GetComponentLoader().IsBusy()) << game_->GetComponentLoader().GetStatusText().c_str();
  State("IngameState.Synchronize")->FireNamedTransition("Continue");
  ASSERT_TRUE(RunUntil("PreRace", 10));
  auto* ingame = State<IngameState>("IngameState");
  ASSERT_NE(ingame, nullptr);
  // A single-player race: no input delay; the protocol started over.
  EXPECT_EQ(link_.GetProtocol().GetDelay(), 0);
  EXPECT_EQ(link_.GetProtocol().GetLocalFrame(), 0);
  // The race's own components are loaded (the classes that exist).
  for (const char* path : {"Track", "Cars.Car0", "Cars.Car1", "Engine.Pause", "Game.Reset"}) {
    EXPECT_NE(game_->GetComponent(KCORE::PropertyPath(path)), nullptr) << path;
  }
  // The race's own master menu drives the race states' sub-menus.
  auto* raceMenu = dynamic_cast<IngameMasterMenu*>(game_->GetComponent(KCORE::PropertyPath("MasterMenu")));
  ASSERT_NE(raceMenu, nullptr);
  EXPECT_TRUE(raceMenu->Called("Push 0")) << "the pre-race sub-menu";
  // The pre-race view is left on A.
  KCORE::InputEvent press;
  press.type = KCORE::InputEvent::ControlDown;
  press.control = RACEINPUT::kPadA;
  EXPECT_TRUE(Machine().DispatchInput(frame, press));
  ASSERT_TRUE(RunUntil("InRace", 10));
  // The local car's position tracker finishes the race.
  KCORE::PropertyPool::GetCurrent()->Create(KCORE::PropertyPath("Client.Cars.Car0.RacePositionTracker.Finished"), true);
  ASSERT_TRUE(RunUntil("PostRace", 10));
  const int postRaceFrame = frames_;
  EXPECT_TRUE(raceMenu->Called("Push 3")) << "the post-race sub-menu";
  ASSERT_TRUE(RunUntil("RaceResults", 30));
  // A second in the pit phase (100 ms frames), then the results.
  EXPECT_GE(frames_ - postRaceFrame, 10);
  EXPECT_TRUE(raceMenu->Called("Push 4")) << "the results sub-menu";
  EXPECT_TRUE(Machine().DispatchInput(frame, press));
  // Out of the race, the menus load again and the title's derby returns to
  // the title screen.
  ASSERT_TRUE(RunUntil("Title Screen", 200));
  EXPECT_EQ(FLOWSTATE::GetQuitRequestCount(), 0);
  // The front end's master menu is back in its place.
  auto* frontMenu = dynamic_cast<MasterMenu*>(game_->GetComponent(KCORE::PropertyPath("MasterMenu")));
  ASSERT_NE(frontMenu, nullptr);
  EXPECT_EQ(dynamic_cast<IngameMasterMenu*>(frontMenu), nullptr);
  EXPECT_TRUE(frontMenu->Called("Push 0")) << "the title screen's sub-menu";
}

}  // namespace
