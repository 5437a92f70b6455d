// The developer menu's pages, toggles and persistent settings file.

#include "../flow/FlowTestSupport.h"
#include "kcore/file/File.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/devmenu/DevMenuManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace flowtest;
using KCORE::PropertyPath;

// A plain entry: chosen, it does nothing; it lists itself when initialised.
class DevMenuTestEntry : public KGAME::DevMenuItem {
 public:
  using DevMenuItem::DevMenuItem;
  using DevMenuItem::Activate;
  int Activate() override { return 0; }
  void Init() override {
    DevMenuItem::Init();
    AddToParentMenu();
  }
};

// Fixture for a game with a developer menu over a property pool. Tests call Begin, then
// MakeManager, then MakePage, and then MakeEntry, because an entry whose page does not exist is
// not registered. The helpers write an object's properties before constructing it, so Init finds
// them in the pool.
class DevMenuTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // Copied into a string because the next line replaces the folder; the settings file is then
    // written below the test's own directory.
    oldUserFolder_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder(dir_.c_str());
    // Ten units per character makes the expected widths simple arithmetic and independent of a
    // font.
    KGAME::DevMenu::SetTextMeasure([](const char* text) { return 10.0f * float(std::strlen(text)); });
  }
  void TearDown() override {
    KGAME::DevMenu::SetTextMeasure(nullptr);
    // The base tears the game down while the user folder is still the test's own; the old folder
    // comes back after that.
    FlowTest::TearDown();
    KCORE::SetUserFolder(oldUserFolder_.c_str());
  }
  KCORE::PropertyPool& Pool() { return *KCORE::PropertyPool::GetCurrent(); }
  void Begin() {
    Start(Declare("Menu", "TestState") + From("Initial", Go("Go", "Menu") + PrivilegeChoice("Menu")), nullptr, false);
  }
  // With settings, the pool gets the file's name and the path its values live under, so a stored
  // toggle appears as DevSettings followed by its own full path. Both must be set before the
  // manager is initialised.
  KGAME::DevMenuManager* MakeManager(bool withSettings) {
    if (withSettings) {
      Pool().SetValue(PropertyPath("Client.Debug.DevMenuManager.SettingsFile"), KCORE::String("devsettings.xml"));
      Pool().SetValue(PropertyPath("Client.Debug.DevMenuManager.SettingsPath"), PropertyPath("DevSettings"));
    }
    auto* manager = new KGAME::DevMenuManager(game_, PropertyPath("Debug"), PropertyPath("DevMenuManager"));
    manager->Init();
    // The stored settings are read on the file layer's read thread: they are
    // in the pool once the handler has taken them in, as the loading window
    // waits for in the game.
    if (KCORE::ResourceHandlerDatabase* handler = Pool().GetResourceHandler()) {
      // Bounded by a count of updates, so a read that does not finish fails the expectation below
      // instead of hanging the test.
      for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
        handler->Update(&KCORE::LoadingLockerDummy::Instance());
      }
      EXPECT_TRUE(handler->IsAllLoaded());
    }
    return manager;
  }
  // The pool path starts with Client while the constructor takes the parent path without it; both
  // name the same page. Without a title the property is left unwritten.
  KGAME::DevMenu* MakePage(const char* name, const char* title = nullptr) {
    const PropertyPath path = PropertyPath("Client.Debug.DevMenu") + PropertyPath(name);
    if (title) Pool().SetValue(path + PropertyPath("Title"), KCORE::String(title));
    auto* page = new KGAME::DevMenu(game_, PropertyPath("Debug.DevMenu"), PropertyPath(name));
    page->Init();
    return page;
  }
  // Builds and initialises an entry whose menu name is its object name. A negative wanted position
  // means the property is not written at all; 0 would be written like any other position.
  template <class T = DevMenuTestEntry>
  T* MakeEntry(const char* page, const char* name, int wanted = -1) {
    const PropertyPath parent = PropertyPath("Debug.DevMenu") + PropertyPath(page);
    const PropertyPath path = PropertyPath("Client") + parent + PropertyPath(name);
    Pool().SetValue(path + PropertyPath("MenuName"), KCORE::String(name));
    if (wanted >= 0) Pool().SetValue(path + PropertyPath("WantedPosition"), int32_t(wanted));
    auto* entry = new T(game_, parent, PropertyPath(name));
    entry->Init();
    return entry;
  }
  // A property that does not exist reads as false, as does one of value false.
  bool Enabled(const char* path) {
    const bool* value = Pool().GetValuePtr<bool>(PropertyPath(path));
    return value && *value;
  }

  std::string oldUserFolder_;
};

TEST_F(DevMenuTest, EntriesGoByWantedPositionAndThePageFitsItsWidestText) {
  Begin();
  KGAME::DevMenuManager* manager = MakeManager(false);
  KGAME::DevMenu* page = MakePage("Main", "A rather long title");
  MakeEntry(page->GetName().ToString().c_str(), "Five", 5);
  MakeEntry("Main", "None");
  MakeEntry("Main", "Two", 2);
  // Created in the order Five, None, Two; listed by position 2, then 5, with the entry that has no
  // position last.
  ASSERT_EQ(page->GetItems().Size(), 3u);
  EXPECT_STREQ(page->GetItems()[0]->GetMenuName().c_str(), "Two");
  EXPECT_STREQ(page->GetItems()[1]->GetMenuName().c_str(), "Five");
  EXPECT_STREQ(page->GetItems()[2]->GetMenuName().c_str(), "None");
  // The current entry is the first in the list, although it was the last one created.
  EXPECT_EQ(page->GetCurrentItem(), page->GetItems()[0]);
  // The title is the widest text: its width plus the margin.
  EXPECT_FLOAT_EQ(page->GetWidth(), 10.0f * 19 + 20.0f);
  MakeEntry("Main", "An entry longer than the title");
  EXPECT_FLOAT_EQ(page->GetWidth(), 10.0f * 30 + 20.0f);
  // A short page is never narrower than 100.
  KGAME::DevMenu* small = MakePage("Small");
  EXPECT_FLOAT_EQ(small->GetWidth(), 100.0f);
  // Both are top-level pages, laid out side by side in opening order.
  ASSERT_EQ(manager->GetOpenMenus().Size(), 2u);
  EXPECT_FLOAT_EQ(page->GetX(), 50.0f);
  // Main is 320 wide by now, 30 characters plus the margin, so the second page starts at 50 + 320
  // + 10 = 380.
  EXPECT_FLOAT_EQ(small->GetX(), 50.0f + page->GetWidth() + 10.0f);
  // Closing the first page moves the second one into its place.
  manager->CloseMenu(page);
  EXPECT_FLOAT_EQ(small->GetX(), 50.0f);
  manager->OpenMenu(small);  // already open: nothing changes
  EXPECT_EQ(manager->GetOpenMenus().Size(), 1u);
  // A page shows only once chosen; an entry without a page is not listed.
  EXPECT_FALSE(page->IsShown());
  EXPECT_EQ(page->Activate(), 0);
  EXPECT_TRUE(page->IsShown());
  // No page of this name was made, so the entry has nowhere to register.
  DevMenuTestEntry* orphan = MakeEntry("Missing", "Orphan");
  EXPECT_FALSE(orphan->IsRegistered());
}

// Counts the switch callbacks, so a test can tell a changed property from an entry that has been
// told about it.
class DevMenuCountingToggle : public KGAME::DevMenuItemToggle {
 public:
  using DevMenuItemToggle::DevMenuItemToggle;
  void OnEnable() override { ++enables; }
  void OnDisable() override { ++disables; }
  int enables = 0, disables = 0;
};

TEST_F(DevMenuTest, ATogglesStateIsItsPropertyAndAnExistingValueWins) {
  Begin();
  MakeManager(false);
  MakePage("Main");
  Pool().SetValue(PropertyPath("Client.Debug.DevMenu.Main.Set.Enabled"), true);
  // The property was written before the entry existed, so the entry starts switched on and leaves
  // the value alone; the other one finds nothing and starts off.
  auto* set = MakeEntry<DevMenuCountingToggle>("Main", "Set");
  auto* plain = MakeEntry<DevMenuCountingToggle>("Main", "Plain");
  EXPECT_TRUE(set->IsEnabled());
  EXPECT_FALSE(plain->IsEnabled());
  EXPECT_STREQ(set->GetDisplayText().c_str(), "Set [X]");
  EXPECT_STREQ(plain->GetDisplayText().c_str(), "Plain [ ]");
  // Writing the property switches the entry once the pool dispatches.
  Pool().SetValue(PropertyPath("Client.Debug.DevMenu.Main.Plain.Enabled"), true);
  Pool().DispatchChanges();
  EXPECT_EQ(plain->enables, 1);
  // The entry is on at this point, so choosing it switches it off; OnDisable is counted after the
  // next dispatch.
  EXPECT_EQ(plain->Activate(), 1);
  Pool().DispatchChanges();
  EXPECT_EQ(plain->disables, 1);
  EXPECT_FALSE(Enabled("Client.Debug.DevMenu.Main.Plain.Enabled"));
}

TEST_F(DevMenuTest, PersistentTogglesSaveTheFileOnceAtTheEndOfTheFrameAndItIsReadBack) {
  Begin();
  KGAME::DevMenuManager* manager = MakeManager(true);
  ASSERT_TRUE(manager->HasSettingsDatabase());
  MakePage("Main");
  auto* first = MakeEntry<KGAME::DevMenuItemTogglePersistent>("Main", "First");
  auto* second = MakeEntry<KGAME::DevMenuItemTogglePersistent>("Main", "Second");
  Pool().DispatchChanges();
  // Creating the toggles is not a change worth storing, so the save count stays at 0 after this
  // frame.
  manager->EndFrame(frame);
  EXPECT_EQ(manager->GetSaveCount(), 0);
  // The two toggles are switched by different routes, one through its method and the other through
  // its property. Both must end up below DevSettings.
  first->SetEnabled(true);
  Pool().SetValue(PropertyPath("Client.Debug.DevMenu.Main.Second.Enabled"), true);
  Pool().DispatchChanges();
  EXPECT_TRUE(Enabled("DevSettings.Client.Debug.DevMenu.Main.First.Enabled"));
  EXPECT_TRUE(Enabled("DevSettings.Client.Debug.DevMenu.Main.Second.Enabled"));
  // The values are in the pool already, but the file waits for EndFrame, which is how two changes
  // in one frame make a single save.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "devsettings.xml"));
  manager->EndFrame(frame);
  EXPECT_EQ(manager->GetSaveCount(), 1);
  // Nothing has changed since the last save, so this frame must not write again.
  manager->EndFrame(frame);
  EXPECT_EQ(manager->GetSaveCount(), 1);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "devsettings.xml"));
  second->SetEnabled(false);
  Pool().DispatchChanges();
  manager->EndFrame(frame);
  EXPECT_EQ(manager->GetSaveCount(), 2);

  // A new game over a fresh pool: the stored state wins over the defaults.
  Restart();
  Begin();
  MakeManager(true);
  MakePage("Main");
  auto* firstAgain = MakeEntry<KGAME::DevMenuItemTogglePersistent>("Main", "First");
  auto* secondAgain = MakeEntry<KGAME::DevMenuItemTogglePersistent>("Main", "Second");
  // The last save had First on and Second off again, so the second toggle also shows that the
  // later save replaced the earlier one.
  EXPECT_TRUE(firstAgain->IsEnabled());
  EXPECT_FALSE(secondAgain->IsEnabled());
}

TEST_F(DevMenuTest, ADamagedSettingsFileIsKeptAsideAndTheDefaultsAreUsed) {
  // One file breaks off inside its XML and the other has no content; both must be treated as
  // damaged.
  for (const char* content : {"<PropertyDatabase><PropertyTable path='x'>", ""}) {
    Restart();
    // The copy left by the previous pass is removed, so the one found below must come from this
    // pass.
    std::filesystem::remove(dir_ / "devsettings.xml.damaged");
    // The temporary stream closes at the end of the statement, so the whole content is on disk
    // before the manager reads it.
    std::ofstream(dir_ / "devsettings.xml", std::ios::binary) << content;
    Begin();
    KGAME::DevMenuManager* manager = MakeManager(true);
    MakePage("Main");
    auto* toggle = MakeEntry<KGAME::DevMenuItemTogglePersistent>("Main", "Toggle");
    EXPECT_FALSE(toggle->IsEnabled());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "devsettings.xml")) << content;
    std::ifstream aside(dir_ / "devsettings.xml.damaged", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    // The damaged file is kept byte for byte; the empty one leaves an empty copy.
    EXPECT_EQ(kept, content);
    // The next save writes a sound file in its place.
    toggle->SetEnabled(true);
    Pool().DispatchChanges();
    // The save happens at the end of the frame, after the dispatch has passed the change on to the
    // settings.
    manager->EndFrame(frame);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "devsettings.xml"));
  }
}

}  // namespace
