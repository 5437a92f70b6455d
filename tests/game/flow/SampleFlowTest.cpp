#include "FlowTestSupport.h"
#include "global/InitialLoadingState.h"
#include "race/RaceStates.h"

namespace {

using namespace flowtest;

std::string SampleFlowText() {
  std::ifstream in(std::string(KLIB_TEST_DATA_DIR) + "/gameflow/gameflow.bsm", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SampleFlow : public FlowTest {
 protected:
  void TearDown() override {
    if (game_) InitialLoadingState::ReleaseLoaders(Machine());
    FlowTest::TearDown();
  }
  // Runs 100 ms frames until the innermost state is the named one.
  int RunUntil(const char* name, int limit = 200) {
    int frames = 0;
    for (; frames < limit && Innermost() != name; ++frames) Step(100);
    return frames;
  }
};

TEST_F(SampleFlow, FromInitialThroughTheLegalScreenToTheTitleAndTheMenus) {
  // The sample flow starts with "InitialState Initial" itself.
  const std::string flow = SampleFlowText();
  ASSERT_EQ(flow.rfind("Version", 0), 0u);
  std::ofstream(dir_ / "data" / "gameflow" / "gameflow.bsm", std::ios::binary) << flow;
  game_ = new TestGame(nullptr, "Client", nullptr);
  game_->RegisterComponentClasses();
  game_->InitStateMachine();
  Enter("Initial");
  ASSERT_EQ(Innermost(), "LegalScreenState");
  auto* legal = State<InitialLoadingState>("LegalScreenState");
  ASSERT_NE(legal, nullptr);
  const int legalFrames = RunUntil("FrontEndLoading");
  EXPECT_GE(legalFrames * 100, 4000);
  EXPECT_EQ(legal->GetStageQueueCount(), 2);
  // The overlay came with the second stage and shows the loading screen.
  auto* overlay = dynamic_cast<MenuOverlay2*>(game_->GetComponent(KCORE::PropertyPath("MenuOverlay2")));
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->IsLoadingScreenShown());
  RunUntil("Title Screen", 50);
  ASSERT_EQ(Innermost(), "Title Screen");
  EXPECT_FALSE(overlay->IsLoadingScreenShown());
  EXPECT_NE(dynamic_cast<MasterMenu*>(game_->GetComponent(KCORE::PropertyPath("MasterMenu"))), nullptr);
  EXPECT_TRUE(State("Title Screen")->IsAtTitleScreen());
  ASSERT_NE(game_->GetGameContext()->GetEventSettings(), nullptr);
  // Into the menus through the entry point, and back to the title.
  State("Title Screen")->FireTransition("Continue");
  Step();
  Step();
  EXPECT_EQ(Innermost(), "Main");
  State("Main Menu.Main")->FireTransition("Back");
  Step();
  Step();
  EXPECT_EQ(Innermost(), "Title Screen");
}

// In an editor game the in-race state hands over to the editor's state once
// the start is over; the pause menu goes back to the one it came from.
TEST_F(SampleFlow, TheEditorGameEntersTheEditorAfterTheStartAndPausesFromIt) {
  std::ofstream(dir_ / "data" / "gameflow" / "gameflow.bsm", std::ios::binary) << SampleFlowText();
  game_ = new TestGame(nullptr, "Client", nullptr);
  game_->RegisterComponentClasses();
  game_->InitStateMachine();
  ASSERT_NE(State<AdvancedModeState>("IngameState.AdvancedMode"), nullptr);
  const struct {
    const char* from;
    const char* transition;
    const char* to;
  } cases[] = {
      {"IngameState.InRace", "AdvancedMode", "AdvancedMode"},
      {"IngameState.AdvancedMode", "Pause", "PauseMenu"},
      {"IngameState.PauseMenu", "AdvancedMode", "AdvancedMode"},
      {"IngameState.PauseMenu", "Back", "InRace"},
      {"IngameState.AdvancedMode", "RestartRace", "Reset"},
      {"IngameState.AdvancedMode", "ToTitleScreen", "LeaveToTitle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.transition);
    GameStateBase* from = State(c.from);
    ASSERT_NE(from, nullptr);
    KCORE::StateBase* to = from->TransitionTarget(c.transition);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(std::string(to->GetName().c_str()), c.to);
  }
}

}  // namespace
