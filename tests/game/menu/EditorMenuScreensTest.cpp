// The editor's pause and save screens without a movie: the words the pause
// screen's items and keys write, and the save screen's save through the
// object grabber (the name, the outcome it shows, a failure's reason, a
// completion arriving after the screen is gone).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashObject.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/menu/MasterMenu.h"
#include "menu/MenuAdvancedEditorPause.h"
#include "menu/MenuAdvancedEditorSave.h"

namespace {

// Runs the two editor screens against a real master menu, a property pool and, where a test adds
// one, an object grabber with a save manager on a temporary folder. Input goes in through Choose
// or OnInput, and the result is read from the menu's selection or from the save screen's state. A
// save finishes only when Settle pumps the manager, so a test can look at the screen while the
// save is still under way.
class EditorMenuScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool has to be current before the client and the components are built, since they work
    // with property paths from here on.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    menu_ = new KGAME::IngameMasterMenu(client_.get(), KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
    pause_ = new MenuAdvancedEditorPause(client_.get(), KCORE::PropertyPath("MasterMenu"),
                                         KCORE::PropertyPath("MenuAdvancedEditorPause"));
    save_ = new MenuAdvancedEditorSave(client_.get(), KCORE::PropertyPath("MasterMenu"),
                                       KCORE::PropertyPath("MenuAdvancedEditorSave"));
    menu_->Init();
    pause_->Init();
    save_->Init();
    root_ = ::testing::TempDir() + "/editor_menu_screens";
    // The folder has a fixed name and TearDown leaves it in place. Without this, a save.bin from
    // an earlier run could satisfy the file checks.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Null when a test has already released the screen itself.
    if (save_) save_->Release();
    pause_->Release();
    if (grabber_) grabber_->Release();
    // The managers go after the grabber, which was given a plain pointer to one of them.
    managers_.clear();
    menu_->Release();
    client_.reset();
    // pool_ is destroyed with the fixture right after this, so it must not stay the current pool.
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Reads the selected word and clears it, so each word is seen once and "" means that nothing was
  // written since the last call. The text is copied before the clearing.
  std::string Take() {
    std::string word = menu_->GetSelection().c_str();
    menu_->ClearSelection();
    return word;
  }
  // The editor's grabber, saving through the manager (none: no manager).
  void AddGrabber(KENGINE::ProfileSaveManager* manager, const char* saveName = nullptr) {
    // The name goes into the pool before the grabber is created, so it is already there when the
    // grabber looks for it. The path is the client's name, the grabber's own path and SaveName.
    if (saveName) {
      pool_.SetValue(KCORE::PropertyPath("Client.AdvancedMode.ObjectGrabber.SaveName"), KCORE::String(saveName));
    }
    grabber_ = new KGAME::ObjectGrabber(client_.get(), KCORE::PropertyPath(),
                                        KCORE::PropertyPath("AdvancedMode.ObjectGrabber"));
    grabber_->Init();
    grabber_->SetEditorMode(true);
    grabber_->SetProfileSaveManager(manager);
  }
  // A save manager on the folder that outlives the grabber.
  KENGINE::ProfileSaveManagerPC& Manager(const std::string& folder) {
    // The vector holds pointers, so a reference handed out earlier stays valid when another
    // manager is added.
    managers_.push_back(std::make_unique<KENGINE::ProfileSaveManagerPC>(folder));
    return *managers_.back();
  }
  // Waits for the save work to end, then pumps the manager so that its outcome reaches the screen.
  // A failed wait leaves only this helper, not the test, so the checks after the call still run.
  static void Settle(KENGINE::ProfileSaveManagerPC& manager) {
    ASSERT_TRUE(manager.WaitIdle(20000));
    manager.Pump();
  }
  // Builds the event object a screen's OnInput receives: value says whether the key went down or
  // up, nav names the key.
  KFLASH::Value Key(const char* value, const char* nav) {
    KFLASH::Value event = view_.CreateObject("");
    event.SetMember("value", KFLASH::Value(value));
    event.SetMember("nav", KFLASH::Value(nav));
    return event;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::IngameMasterMenu* menu_ = nullptr;
  MenuAdvancedEditorPause* pause_ = nullptr;
  MenuAdvancedEditorSave* save_ = nullptr;
  KGAME::ObjectGrabber* grabber_ = nullptr;
  std::vector<std::unique_ptr<KENGINE::ProfileSaveManagerPC>> managers_;
  KFLASH::FlashView view_;
  std::string root_;
};

TEST_F(EditorMenuScreensTest, TheScreensTakeTheEditorsEntriesOfTheRaceMenu) {
  EXPECT_EQ(menu_->GetComponent(KGAME::IngameMasterMenu::EditorPause), pause_);
  EXPECT_EQ(menu_->GetComponent(KGAME::IngameMasterMenu::EditorSave), save_);
}

TEST_F(EditorMenuScreensTest, EachPauseItemWritesTheWordThePauseStateActsOn) {
  // One word for each item, in item order; a new item needs its word here, as the loop runs to
  // kItemCount.
  const char* const words[] = {"Resume", "Save", "Options", "QuitRace"};
  for (int32_t i = 0; i < MenuAdvancedEditorPause::kItemCount; ++i) {
    pause_->Choose(i);
    EXPECT_EQ(Take(), words[i]) << i;
  }
  // The nearest indices on either side of the valid range must write nothing.
  for (int32_t outside : {-1, MenuAdvancedEditorPause::kItemCount}) {
    pause_->Choose(outside);
    EXPECT_EQ(Take(), "") << outside;
  }
  // Without a localization a key reads "!" and the key.
  EXPECT_EQ(KFLASH::ToScript(MenuAdvancedEditorPause::BuildItemText()),
            u"!MENU_RESUME\t!MENU_EDITOR_SAVE\t!MENU_OPTIONS\t!MENU_QUIT_DESKTOP");
  EXPECT_EQ(KFLASH::ToScript(MenuAdvancedEditorSave::BuildItemText()), u"!MENU_EDITOR_SAVE_NOW\t!MENU_BACK");
}

// The Escape that paused the editor reaches the screen too: only a press
// begun while it is shown resumes (the save screen: goes back).
TEST_F(EditorMenuScreensTest, EscapeResumesOrGoesBackOnlyWhenPressedWhileShown) {
  pause_->SetVisible(true);
  // No release has been seen since the screen was shown, so this press counts as the one that
  // opened it and is ignored.
  pause_->OnInput(Key("keyDown", "escape"));
  EXPECT_EQ(Take(), "");
  pause_->OnInput(Key("keyUp", "escape"));
  pause_->OnInput(Key("keyDown", "escape"));
  EXPECT_EQ(Take(), "Resume");
  // The start key follows the same rule and resumes as Escape does.
  pause_->OnInput(Key("keyUp", "start"));
  pause_->OnInput(Key("keyDown", "start"));
  EXPECT_EQ(Take(), "Resume");
  pause_->SetVisible(false);
  // A full release and press is sent here, so only the hidden state can be what stops it.
  pause_->OnInput(Key("keyUp", "escape"));
  pause_->OnInput(Key("keyDown", "escape"));
  EXPECT_EQ(Take(), "") << "hidden";

  save_->SetVisible(true);
  save_->OnInput(Key("keyDown", "escape"));
  EXPECT_EQ(Take(), "");
  save_->OnInput(Key("keyUp", "escape"));
  save_->OnInput(Key("keyDown", "escape"));
  EXPECT_EQ(Take(), "Back");
  // The Back item writes the same word as Escape.
  save_->Choose(1);
  EXPECT_EQ(Take(), "Back");
}

TEST_F(EditorMenuScreensTest, SaveWritesTheEditorsWorkUnderTheGrabbersNameAndSaysSo) {
  KENGINE::ProfileSaveManagerPC& manager = Manager(root_ + "/Saves");
  AddGrabber(&manager, "Yard_2");
  save_->Refresh();
  EXPECT_EQ(save_->GetSaveName(), "Yard_2");
  save_->Choose(0);
  // The save is still open here because its completion waits for the manager to be pumped in
  // Settle.
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::Saving);
  EXPECT_EQ(save_->GetStatusText(), "!SAVING");
  save_->Choose(0);  // one save at a time
  Settle(manager);
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::Saved);
  EXPECT_EQ(save_->GetStatusText(), "!MENU_EDITOR_SAVED");
  // The save's name becomes a folder below the manager's own: Saves/Yard_2/save.bin.
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/Saves/Yard_2/save.bin"));
  EXPECT_EQ(Take(), "") << "saving leaves the screen where it is";
  // The next visit starts without the last outcome.
  save_->Refresh();
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::None);
  EXPECT_EQ(save_->GetStatusText(), "");
}

TEST_F(EditorMenuScreensTest, ASaveThatCannotBeMadeSaysWhyAndChangesNothing) {
  // No editor running.
  save_->Choose(0);
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::Failed);
  EXPECT_EQ(save_->GetStatusText(), "!MENU_EDITOR_NOT_SAVED: no editor is running");

  // An editor without a profile save manager (no user folder).
  AddGrabber(nullptr);
  EXPECT_EQ(save_->GetSaveName(), MenuAdvancedEditorSave::kDefaultSaveName);
  save_->Choose(0);
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::Failed);
  EXPECT_EQ(save_->GetStatusText(), "!MENU_EDITOR_NOT_SAVED: no profile save manager");

  // A saves folder that cannot be made (a file is in its way): the
  // manager's reason is shown.
  const std::string blocked = root_ + "/blocked";
  // The temporary stream closes at the end of this statement, so the file exists before the
  // manager tries to make a folder beneath it.
  std::ofstream(blocked) << "a file";
  KENGINE::ProfileSaveManagerPC& manager = Manager(blocked + "/Saves");
  grabber_->SetProfileSaveManager(&manager);
  save_->Choose(0);
  // Unlike the two failures above, this one comes from the manager's own work and reaches the
  // screen only after pumping.
  Settle(manager);
  EXPECT_EQ(save_->GetSaveState(), MenuAdvancedEditorSave::SaveState::Failed);
  // A result of 0 from rfind means that the text starts with this prefix. The reason's wording
  // depends on the system, so the next check asks only that some text follows.
  EXPECT_EQ(save_->GetStatusText().rfind("!MENU_EDITOR_NOT_SAVED: ", 0), 0u) << save_->GetStatusText();
  EXPECT_GT(save_->GetStatusText().size(), std::string("!MENU_EDITOR_NOT_SAVED: ").size());
  // The file in the way must not have been replaced by a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
}

TEST_F(EditorMenuScreensTest, ASaveFinishingAfterTheScreenIsGoneIsHarmless) {
  KENGINE::ProfileSaveManagerPC& manager = Manager(root_ + "/Saves");
  AddGrabber(&manager);
  save_->Choose(0);
  // The screen goes while its save is pending, so the completion pumped by Settle must no longer
  // reach it. The manager still writes the file.
  save_->Release();
  // Keeps TearDown from releasing the screen a second time.
  save_ = nullptr;
  Settle(manager);
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/Saves/" + MenuAdvancedEditorSave::kDefaultSaveName +
                                               "/save.bin"));
}

}  // namespace
