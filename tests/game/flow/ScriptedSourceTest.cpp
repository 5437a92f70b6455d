// The scripted source plays the player: each entry waits for its state,
// then applies once (a menu command, a key, a pad control, an action, a
// pop-up button), one entry a frame.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "FlowTestSupport.h"

namespace {

using namespace flowtest;

std::vector<std::string>& ScriptedSourceInputLog() {
  static std::vector<std::string> log;
  return log;
}

// Logs every input event it is offered, as "type control action code".
class ScriptedSourceLogState : public GameStateBase {
 public:
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) override {
    ScriptedSourceInputLog().push_back(std::to_string(event.type) + " " + std::to_string(event.control) + " " +
                                       std::to_string(event.action) + " " + std::to_string(event.code));
    return false;
  }
};

TEST_F(FlowTest, TheScriptedSourceWaitsForItsStateAndAppliesEachEntryOnce) {
  ScriptedSourceInputLog().clear();
  Start(Declare("Menu", "ScriptedSourceLogState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")),
        [](KENGINE::StateFactoryMap& factory) { factory.Register<ScriptedSourceLogState>("ScriptedSourceLogState"); });
  auto* menu = new MasterMenu(game_, KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
  auto* script = new ScriptedMenuSource(game_, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
  // Nothing applies before its state is the innermost one.
  script->Command("Menu", "Start");
  script->Key("Menu", 27);
  script->Control("Menu", 0);
  script->Action("Menu", 11, 2);
  script->Command("Elsewhere", "Never");
  KENGINE::FrameRecord none{};
  script->SyncFrame(none);
  EXPECT_EQ(script->GetRemaining(), 5u);
  Enter();
  ASSERT_EQ(Innermost(), "Menu");
  const std::string down = std::to_string(KCORE::InputEvent::ControlDown);
  const std::string up = std::to_string(KCORE::InputEvent::ControlUp);
  const std::string action = std::to_string(KCORE::InputEvent::ActionDown);
  const std::string noneId = std::to_string(KCORE::InputEvent::kNone);
  struct Frame {
    std::size_t remaining;
    std::vector<std::string> inputs;  // the events this frame offered
  } frames[] = {
      {4, {}},                                                                    // the command
      {3, {down + " " + noneId + " " + noneId + " 27", up + " " + noneId + " " + noneId + " 27"}},
      {2, {down + " 0 " + noneId + " 0", up + " 0 " + noneId + " 0"}},            // the pad control
      {2, {}},                                                                    // the action waits two frames
      {2, {}},
      {1, {action + " " + noneId + " 11 0"}},
      {1, {}},                                                                    // "Elsewhere" never comes
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    ScriptedSourceInputLog().clear();
    script->SyncFrame(frame);
    EXPECT_EQ(script->GetRemaining(), frames[i].remaining);
    EXPECT_EQ(ScriptedSourceInputLog(), frames[i].inputs);
    if (i == 0) {
      EXPECT_STREQ(menu->GetSelection().c_str(), "Start");
    }
  }
  ASSERT_EQ(script->GetApplied().size(), 4u);
  EXPECT_STREQ(script->GetApplied()[0].c_str(), "Menu: Start");
  EXPECT_STREQ(script->GetApplied()[3].c_str(), "Menu:  action");
}

TEST_F(FlowTest, TheScriptedSourcePressesTheOpenPopupsButton) {
  Start(Declare("Menu", "ScriptedSourceLogState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")),
        [](KENGINE::StateFactoryMap& factory) { factory.Register<ScriptedSourceLogState>("ScriptedSourceLogState"); });
  auto* script = new ScriptedMenuSource(game_, KCORE::PropertyPath(), KCORE::PropertyPath("ScriptedMenuSource"));
  Enter();
  int pressed = -1;
  overlay->ShowPopup("$QUESTION", "$YES", "$NO", [&pressed](int kind, int button) { pressed = kind == 3 ? button : -2; });
  script->PopupButton("Menu", 1);
  script->SyncFrame(frame);
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(overlay->HasPopup());
  // With no pop-up open the press is spent and nothing happens.
  script->PopupButton("Menu", 0);
  script->SyncFrame(frame);
  EXPECT_EQ(script->GetRemaining(), 0u);
  EXPECT_EQ(pressed, 1);
}

}  // namespace
