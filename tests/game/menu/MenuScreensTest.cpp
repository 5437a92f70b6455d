// The race's pause and pre-race screens without a movie: the words each
// choice writes to the master menu, the AI item's label and word, the
// network game's restart, the countdown's shown seconds.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/menu/MasterMenu.h"
#include "menu/MenuPause.h"
#include "menu/MenuPreRace.h"

namespace {

// Chooses items, sends keys and ticks the countdown on the two race screens, with a real master
// menu to receive the words. Each test starts with new screens, so the AI item's state, the
// network flag and the key arming do not carry over. Only the cursor centering counter is static
// and lasts across tests.
class MenuScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the client and the components, which are built on property paths; TearDown
    // clears it last, once they are gone.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    menu_ = new KGAME::IngameMasterMenu(client_.get(), KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
    pause_ = new MenuPause(client_.get(), KCORE::PropertyPath("MasterMenu"), KCORE::PropertyPath("MenuPause"));
    preRace_ = new MenuPreRace(client_.get(), KCORE::PropertyPath("MasterMenu"), KCORE::PropertyPath("MenuPreRace"));
    menu_->Init();
    pause_->Init();
    preRace_->Init();
  }
  void TearDown() override {
    // The screens are released before the menu they write to, and the client goes after the
    // components created with it.
    preRace_->Release();
    pause_->Release();
    menu_->Release();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Returns the word written since the last call, or "" if there was none. Clearing it keeps an
  // old word from passing as the answer to the next choice.
  std::string Take() {
    std::string word = menu_->GetSelection().c_str();
    menu_->ClearSelection();
    return word;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::IngameMasterMenu* menu_ = nullptr;
  MenuPause* pause_ = nullptr;
  MenuPreRace* preRace_ = nullptr;
};

TEST_F(MenuScreensTest, EachPauseItemWritesItsWord) {
  ASSERT_EQ(menu_->GetComponent(KGAME::IngameMasterMenu::Pause), pause_);
  // Words in item order. The fifth is "DisableAI" because a new pause screen starts with the AI on
  // offer to be disabled.
  const char* const words[] = {"Resume", "Retry", "ResetCar", "RepairAll", "DisableAI", "Options", "QuitRace"};
  for (int32_t i = 0; i < MenuPause::kItemCount; ++i) {
    pause_->Choose(i);
    EXPECT_EQ(Take(), words[i]) << i;
  }
  // The valid indices are 0 to 6, so 7 is the first one past the end and writes nothing.
  pause_->Choose(7);
  EXPECT_EQ(Take(), "");
}

TEST_F(MenuScreensTest, TheAIItemAlternatesItsWordAndLabel) {
  EXPECT_STREQ(pause_->GetLabelKey(MenuPause::kAIItem), "MENU_DISABLE_AI");
  pause_->Choose(MenuPause::kAIItem);
  EXPECT_EQ(Take(), "DisableAI");
  // The label names what the next choice will do, so it changes together with the word: after
  // "DisableAI" was sent, the item offers to enable.
  EXPECT_STREQ(pause_->GetLabelKey(MenuPause::kAIItem), "MENU_ENABLE_AI");
  pause_->Choose(MenuPause::kAIItem);
  EXPECT_EQ(Take(), "EnableAI");
  EXPECT_STREQ(pause_->GetLabelKey(MenuPause::kAIItem), "MENU_DISABLE_AI");
}

TEST_F(MenuScreensTest, ANetworkGameCannotBeRestartedFromThePause) {
  pause_->SetNetworkGame(true);
  // Item 1 is Retry, which the network flag turns into a choice without a word. The AI item below
  // shows that the other choices are not blocked as a whole.
  pause_->Choose(1);
  EXPECT_EQ(Take(), "");
  pause_->Choose(MenuPause::kAIItem);
  EXPECT_EQ(Take(), "DisableAI");
}

TEST_F(MenuScreensTest, ResumingOutsideTheInRaceCameraGivesTheMouseBackAndRetryNever) {
  // No viewport here: the in-race camera is not the active one.
  const int before = MenuPause::GetCenteringCalls();
  pause_->Choose(0);
  // Resume makes exactly one centering call, and the two choices after it leave the count at
  // before + 1.
  EXPECT_EQ(MenuPause::GetCenteringCalls(), before + 1);
  EXPECT_TRUE(MenuPause::GetLastCentering());
  pause_->Choose(1);
  EXPECT_EQ(MenuPause::GetCenteringCalls(), before + 1) << "Retry leaves the cursor alone";
  pause_->Choose(5);
  EXPECT_EQ(MenuPause::GetCenteringCalls(), before + 1) << "Options writes its word directly";
}

// The Escape that paused the race reaches the menu as well: it resumed at
// once. Only a press that begins while the menu is shown resumes.
TEST_F(MenuScreensTest, ThePressThatPausedDoesNotResume) {
  KFLASH::FlashView view;
  // Builds the event OnInput expects; the view is captured by reference because it creates the
  // object.
  auto key = [&view](const char* value, const char* nav) {
    KFLASH::Value event = view.CreateObject("");
    event.SetMember("value", KFLASH::Value(value));
    event.SetMember("nav", KFLASH::Value(nav));
    return event;
  };
  pause_->SetVisible(true);
  // The screen was shown with no release since, so this press is taken for the one that paused the
  // race.
  pause_->OnInput(key("keyDown", "escape"));
  EXPECT_EQ(Take(), "");
  pause_->OnInput(key("keyUp", "escape"));
  pause_->OnInput(key("keyDown", "escape"));
  EXPECT_EQ(Take(), "Resume");
  // Hiding and showing again drops the arming that the earlier release gave, so the next press is
  // ignored like the first one.
  pause_->SetVisible(false);
  pause_->SetVisible(true);
  pause_->OnInput(key("keyDown", "escape"));
  EXPECT_EQ(Take(), "") << "shown again: armed again only by a release";
  pause_->OnInput(key("keyUp", "enter"));
  pause_->OnInput(key("keyDown", "enter"));
  EXPECT_EQ(Take(), "") << "Enter is the list's, not a resume";
}

TEST_F(MenuScreensTest, TheLabelsAreSevenLocalizedKeysInOrder) {
  // Without a localization a key reads "!" and the key.
  const std::u16string text = KFLASH::ToScript(pause_->BuildItemText());
  EXPECT_EQ(text,
            u"!MENU_RESUME\t!MENU_RESTART_GAME\t!MENU_RESET_CAR\t!CONTROLLER_REPAIR\t!MENU_DISABLE_AI\t!MENU_OPTIONS\t"
            u"!MENU_QUIT_DESKTOP");
}

TEST_F(MenuScreensTest, TheCountdownShowsEachWholeSecondOnce) {
  EXPECT_EQ(preRace_->GetShownSecond(), 0u);
  struct Step {
    uint32_t ms;
    // Whole seconds, cut and not rounded: 5999 and 5000 ms both show 5, 4999 shows 4, and 999
    // already shows 0.
    uint32_t shown;
  } steps[] = {{5999, 5}, {5000, 5}, {4999, 4}, {999, 0}};
  for (const Step& s : steps) {
    preRace_->OnCountdownTick(s.ms);
    EXPECT_EQ(preRace_->GetShownSecond(), s.shown) << s.ms;
  }
}

}  // namespace
