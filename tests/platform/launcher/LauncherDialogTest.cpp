/*
 * Tests the launcher dialog without a user. Language codes and the control table are checked
 * directly; the other tests run a ScriptedLauncherDialog, which plays the actions given to
 * SetActions and reports them to ScriptedTestProcedure as notifications. The procedure writes what
 * it hears to a ScriptedLog, reached through the user pointer, and can end the dialog with a value
 * that Show then returns.
 */
#include "platform/launcher/LauncherDialog.h"
#include "platform/launcher/ScriptedLauncherDialog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(LauncherDialog, LanguageCodesMapToPrimaryLanguageIds) {
  // Case does not matter, and a region may follow after either a hyphen or an underscore. The
  // language part must be exactly two letters: eng is not shortened to en. Unknown, empty and null
  // codes give 0.
  const struct {
    const char* code;
    uint32_t id;
  } cases[] = {{"en", 0x09}, {"EN_gb", 0x09}, {"de-AT", 0x07}, {"fr", 0x0C}, {"ja", 0x11}, {"ru", 0x19},
               {"it", 0x10}, {"es", 0x0A}, {"eng", 0}, {"x", 0}, {"", 0}, {nullptr, 0}, {"zz", 0}};
  for (const auto& c : cases) EXPECT_EQ(PLATFORM::PrimaryLanguageIdOfCode(c.code), c.id) << (c.code ? c.code : "null");
}

TEST(LauncherDialog, EveryAddressedControlHasOneIdAndLiesInsideTheDialog) {
  std::set<int> ids;
  for (const PLATFORM::LauncherControlSpec& spec : PLATFORM::GetLauncherControls()) {
    // Controls with a negative id are not addressed and may share it. For the others, insert
    // reports false when the id is already in the set.
    if (spec.id >= 0) EXPECT_TRUE(ids.insert(spec.id).second) << spec.id;
    EXPECT_LE(spec.x + spec.width, PLATFORM::kLauncherDialogWidth) << spec.id;
    EXPECT_LE(spec.y + spec.height, PLATFORM::kLauncherDialogHeight) << spec.id;
  }
  EXPECT_EQ(ids.count(PLATFORM::kLauncherPlay), 1u);
  EXPECT_EQ(ids.count(PLATFORM::kLauncherAiPlayersValue), 1u);
}

struct ScriptedLog {
  std::vector<std::string> heard;
};

void ScriptedTestProcedure(PLATFORM::LauncherDialog& dialog, PLATFORM::LauncherNotification what, int control,
                           void* user) {
  auto* log = static_cast<ScriptedLog*>(user);
  switch (what) {
    case PLATFORM::LauncherNotification::Init:
      // The list and the slider are filled during Init, before any action plays, so that the later
      // actions have items to select and a range to move in.
      dialog.AddItem(1001, "a", 10);
      dialog.AddItem(1001, "b", 20);
      dialog.SetSliderRange(1140, 0, 23);
      log->heard.push_back("init");
      break;
    case PLATFORM::LauncherNotification::SelectionEnd:
      // Logs the data attached to the item, not its index: selecting index 1 gives 20.
      log->heard.push_back("select " + std::to_string(dialog.GetItemData(control, dialog.GetSelectedItem(control))));
      break;
    case PLATFORM::LauncherNotification::SliderReleased:
      log->heard.push_back("slider " + std::to_string(dialog.GetSliderPosition(control)));
      break;
    case PLATFORM::LauncherNotification::Command:
      log->heard.push_back("command " + std::to_string(control));
      // Control 1 alone ends the dialog. Other commands, 2 included, are just logged.
      if (control == 1) dialog.End(1);
      break;
  }
}

TEST(LauncherDialog, TheScriptedDialogPlaysItsActionsUntilOneEndsIt) {
  using Action = PLATFORM::ScriptedLauncherDialog::Action;
  PLATFORM::ScriptedLauncherDialog dialog;
  // The keyboard slide leaves no entry, since only a release is logged. The slide to 99 is held to
  // the range and logs 23. Pressing 1 ends the dialog, so the press of 2 after it is not played.
  dialog.SetActions({{Action::Select, 1001, 1},
                     {Action::SlideByKeyboard, 1140, 4},
                     {Action::Slide, 1140, 99},
                     {Action::Press, 2020, 0},
                     {Action::Press, 1, 0},
                     {Action::Press, 2, 0}});
  PLATFORM::SetLauncherDialogBackend(&dialog);
  ScriptedLog log;
  std::string why;
  EXPECT_EQ(PLATFORM::ShowLauncherDialog(&ScriptedTestProcedure, &log, &why), 1);
  // The backend is a pointer to a local, so it must be cleared before the dialog goes out of
  // scope.
  PLATFORM::SetLauncherDialogBackend(nullptr);
  EXPECT_EQ(log.heard, (std::vector<std::string>{"init", "select 20", "slider 23", "command 2020", "command 1"}));
  // Closed without an ending action: 0.
  dialog.SetActions({{Action::Close, 0, 0}});
  log.heard.clear();
  EXPECT_EQ(dialog.Show(&ScriptedTestProcedure, &log), 0);
  // Counts both showings: the one through the backend and the direct one.
  EXPECT_EQ(dialog.GetShowCount(), 2);
}

// Enter and Esc as a desktop dialog takes them: Enter presses the focused
// push button, else PLAY; Esc presses QUIT. The procedure hears the command
// and the dialog ends with what it chose.
TEST(LauncherDialog, EnterPressesPlayAndEscapePressesQuit) {
  using Action = PLATFORM::ScriptedLauncherDialog::Action;
  using PLATFORM::LauncherKey;
  // A list, slider or check box does not take Enter for itself, so PLAY is pressed. The banner
  // does count as a push button and gets its own command, 1020. The procedure ends the dialog on
  // command 1 alone, so the 0 results are those of a script that ran out.
  const struct {
    const char* what;
    LauncherKey key;
    int focus;
    std::vector<std::string> heard;
    int result;
  } cases[] = {
      {"Enter, no focus", LauncherKey::Enter, 0, {"init", "command 1"}, 1},
      {"Enter on a list", LauncherKey::Enter, PLATFORM::kLauncherModeList, {"init", "command 1"}, 1},
      {"Enter on a slider", LauncherKey::Enter, PLATFORM::kLauncherAnisotropy, {"init", "command 1"}, 1},
      {"Enter on a check box", LauncherKey::Enter, PLATFORM::kLauncherWindowed, {"init", "command 1"}, 1},
      {"Enter on PLAY", LauncherKey::Enter, PLATFORM::kLauncherPlay, {"init", "command 1"}, 1},
      {"Enter on QUIT", LauncherKey::Enter, PLATFORM::kLauncherQuit, {"init", "command 2"}, 0},
      {"Enter on the banner", LauncherKey::Enter, PLATFORM::kLauncherBanner, {"init", "command 1020"}, 0},
      {"Esc, no focus", LauncherKey::Escape, 0, {"init", "command 2"}, 0},
      {"Esc on PLAY", LauncherKey::Escape, PLATFORM::kLauncherPlay, {"init", "command 2"}, 0},
      {"another key", LauncherKey::Other, PLATFORM::kLauncherPlay, {"init"}, 0},
  };
  for (const auto& c : cases) {
    PLATFORM::ScriptedLauncherDialog dialog;
    // For a Key action the second field is the focused control, with 0 for none, and the third is
    // the key.
    dialog.SetActions({{Action::Key, c.focus, static_cast<int>(c.key)}});
    ScriptedLog log;
    EXPECT_EQ(dialog.Show(&ScriptedTestProcedure, &log), c.result) << c.what;
    EXPECT_EQ(log.heard, c.heard) << c.what;
  }
}

}  // namespace
