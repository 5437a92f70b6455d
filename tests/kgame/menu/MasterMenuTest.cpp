// The master menu and its screens on the game's own menu movie: the movie
// loaded by the engine's loader into the master menu's view, the screens
// made and announced by it, the stack, the selection, the title screen's
// list driven by keys; and the stack's rules without a movie.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuTitleScreen.h"

namespace {

using PLATFORM::KIT::KitValue;

// Runs the master menu against the real movie loader and drives it as a player would. The fixture
// builds a property pool, a debug listener, a scratch copy of the menu data, a client and a flash
// component. A test then adds its screens, has the menu shown, and pushes screens or sends keys.
// Screens must be added before the menu is shown to be initialised with it. Loader rounds are
// pumped by hand until the movie settles, then frames are run so that the platform movie exists.
// Debug messages are collected along the way, so a test can also check what was reported and how
// often.
struct MenuMessages {
  // self is the pointer handed to AddDebugListener, so it must be a MenuMessages that outlives the
  // registration. The lock covers lines here and in both readers.
  static void On(void* self, const char*, const char* text) {
    auto* messages = static_cast<MenuMessages*>(self);
    std::lock_guard<std::mutex> guard(messages->lock);
    messages->lines.emplace_back(text);
  }
  // Counts lines, not occurrences: a line holding the part twice still adds one.
  int Count(const char* part) {
    std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  // Joins the lines without a separator; the result serves only as failure text.
  std::string All() {
    std::lock_guard<std::mutex> guard(lock);
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// A screen that counts what the master menu asks of it.
class MenuTestScreen : public KGAME::MenuComponent {
 public:
  using KGAME::MenuComponent::MenuComponent;
  void Refresh() override { ++refreshes; }
  // The base handler runs first and the screen is hidden after it. A screen that is already on top
  // of the stack must therefore be shown again by the menu after this call, which the test of the
  // early push relies on.
  void OnSWFLoaded(KFLASH::Value event) override {
    KGAME::MenuComponent::OnSWFLoaded(event);
    SetVisible(false);
  }
  int refreshes = 0;
};

class MasterMenuMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is made current before any component exists, and is unset as the last step of
    // TearDown.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &MenuMessages::On, &messages_);
    // mkdtemp writes the six X characters over in place, so the pattern must be a writable array.
    // It is relative, so the directory appears under the working directory.
    char pattern[] = "master_menu_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/menu");
    // Without the recursive option only the files directly in the source directory are copied. The
    // parent "/menu" must exist already, hence the step before.
    std::filesystem::copy(std::string(KLIB_TEST_DATA_DIR) + "/menu/mastermenu", root_ + "/menu/mastermenu");
    // This and the next call reset static state, which a test run earlier in the same process
    // could have left behind.
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    flash_ = new KENGINE::FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    // The value is itself a property path: it names the flash component made above from "Engine"
    // and "Flash".
    pool_.SetValue(KCORE::PropertyPath("Client.MasterMenu.Flash"), KCORE::PropertyPath("Engine.Flash"));
    // The name the menu rules give it: the loader finds our XML movie.
    pool_.SetValue(KCORE::PropertyPath("Client.MasterMenu.Filename"),
                   KCORE::String((root_ + "/menu/as3/mastermenu.swf").c_str()));
    pool_.SetValue(KCORE::PropertyPath("Client.MasterMenu.MapFlashObject"), true);
    // The same record is passed to each EndFrame, so a call of Frames(3) stands for 3 x 34 = 102
    // ms.
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 34);
  }
  // gtest runs this even when an assertion in SetUp failed, so the menu and the flash component
  // may still be null. Everything that was given the client's pointer is released before the
  // client goes.
  void TearDown() override {
    for (KENGINE::GameComponent* screen : screens_) screen->Release();
    if (menu_) menu_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    // The error_code overload does not throw, so a directory that can't be removed does not stop
    // the clean-up below.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    KCORE::RemoveDebugListener(&MenuMessages::On, &messages_);
    KCORE::ReleaseDebugManager();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* AddScreen(const char* name, const char* movie) {
    // For the title screen this gives "Client.MasterMenu.MenuTitleScreen", with ".FlashView" and
    // ".SWFPath" below it. Both are written before the screen is made. The screen is not
    // initialised here: ShowMenu does that, or the test itself for a screen added later.
    const std::string base = std::string("Client.MasterMenu.") + name;
    pool_.SetValue(KCORE::PropertyPath((base + ".FlashView").c_str()), KCORE::PropertyPath("MasterMenu"));
    pool_.SetValue(KCORE::PropertyPath((base + ".SWFPath").c_str()), KCORE::String(movie));
    auto* screen = new T(client_.get(), KCORE::PropertyPath("MasterMenu"), KCORE::PropertyPath(name));
    screens_.push_back(screen);
    return screen;
  }
  // The front-end menu with the screens added so far, loaded.
  void ShowMenu() {
    // The menu is made before the screens' Init, since a screen has no master menu until then.
    menu_ = new KGAME::MasterMenu(client_.get(), KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
    for (KENGINE::GameComponent* screen : screens_) screen->Init();
    menu_->Init();
    ShowMenuLoadOnly();
  }
  // Kept apart from ShowMenu so that a test can push a screen between Init and loading. A failed
  // ASSERT leaves only this function, so callers check HasFatalFailure before going on.
  void ShowMenuLoadOnly() {
    menu_->Activate(frame_);
    auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit());
    ASSERT_NE(loader, nullptr);
    loader->ProcessRenderCommands();
    auto* instance = menu_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    // Each round updates the loader and waits for its tasks. The loop ends early once the instance
    // settles and gives up after eight rounds; settled does not yet mean loaded, which is asserted
    // separately.
    for (int i = 0; i < 8 && !instance->IsSettled(); ++i) {
      loader->Update(nullptr);
      ASSERT_TRUE(loader->GetTaskManager().WaitIdle(15000));
    }
    ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError() << messages_.All();
    EXPECT_EQ(messages_.Count("did not call OnSubMenusLoaded"), 0) << messages_.All();
    Frames(3);
    ASSERT_NE(menu_->GetPlatformMovie(), nullptr);
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) menu_->EndFrame(frame_);
  }
  // A key as the view's input gives it to the movie.
  void Key(uint32_t code) {
    PLATFORM::KIT::KitMovie* movie = menu_->GetPlatformMovie();
    movie->SetMovieFocused(true);
    movie->HandleKey(code, true);
    movie->HandleKey(code, false);
    Frames(1);
  }
  std::string TakeSelection() {
    // The word is copied before the mailbox is cleared. Without the clearing, the check on the
    // disabled item would still read "Derby" from the key before.
    std::string word = menu_->GetSelection().c_str();
    menu_->ClearSelection();
    return word;
  }

  KCORE::PropertyPool pool_;
  MenuMessages messages_;
  std::string root_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::FlashComponent* flash_ = nullptr;
  KGAME::MasterMenu* menu_ = nullptr;
  // Holds each screen in the order added, for Init in ShowMenu and Release in TearDown.
  std::vector<KENGINE::GameComponent*> screens_;
  KENGINE::FrameRecord frame_;
};

TEST_F(MasterMenuMovieTest, TheTitleScreenLoadsShowsItsFourItemsAndWritesTheChosenWord) {
  KGAME::MenuTitleScreen* title = AddScreen<KGAME::MenuTitleScreen>("MenuTitleScreen", "titlescreen.swf");
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(title->IsLoaded()) << messages_.All() << menu_->GetPlatformMovie()->GetLastError();
  EXPECT_EQ(menu_->GetComponent(0), title);
  EXPECT_FALSE(title->IsVisible()) << "a loaded screen waits hidden until pushed";
  menu_->PushComponent(0);
  EXPECT_TRUE(title->IsVisible());
  // Reads the member from the movie's own object, so the push is shown to reach the content and
  // not just the screen's flag.
  KitValue visible;
  ASSERT_TRUE(title->GetContentObject().GetObjectValue().GetMember("visible", &visible));
  EXPECT_TRUE(visible.GetBool());
  ASSERT_EQ(title->GetList().GetItemCount(), 4);
  EXPECT_EQ(menu_->GetPlatformMovie()->GetFocus(), title->GetList().GetValue()) << "the list has the focus";
  // Enter on DERBY; down to the disabled RACE, which chooses nothing; down
  // to MULTIPLAYER and QUIT.
  const uint32_t enter = PLATFORM::KIT::kKitKeyReturn;
  Key(enter);
  EXPECT_EQ(TakeSelection(), "Derby");
  Key(PLATFORM::KIT::kKitKeyDown);
  Key(enter);
  EXPECT_EQ(TakeSelection(), "") << "the disabled RACE item writes nothing";
  Key(PLATFORM::KIT::kKitKeyDown);
  Key(enter);
  EXPECT_EQ(TakeSelection(), "Multiplayer");
  Key(PLATFORM::KIT::kKitKeyDown);
  Key(enter);
  EXPECT_EQ(TakeSelection(), "Quit");
  EXPECT_EQ(messages_.Count("menu:"), 0) << messages_.All();
}

TEST_F(MasterMenuMovieTest, AScreenPushedBeforeItsMovieLoadedIsShownOnceItHas) {
  MenuTestScreen* screen = AddScreen<MenuTestScreen>("MenuTitleScreen", "titlescreen.swf");
  // ShowMenu is not used here, because the push has to fall after Init and before Activate. The
  // push refreshes once although nothing is loaded; the arrival of the movie makes it two.
  menu_ = new KGAME::MasterMenu(client_.get(), KCORE::PropertyPath(), KCORE::PropertyPath("MasterMenu"));
  screen->Init();
  menu_->Init();
  menu_->PushComponent(0);
  EXPECT_EQ(screen->refreshes, 1);
  EXPECT_FALSE(screen->IsLoaded());
  ShowMenuLoadOnly();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(screen->IsLoaded()) << messages_.All();
  EXPECT_TRUE(screen->IsVisible()) << "the top screen is shown once its movie has come";
  EXPECT_EQ(screen->refreshes, 2) << "and refreshed then";
}

TEST_F(MasterMenuMovieTest, AMissingScreenMovieIsNamedAndTheMenuGoesOn) {
  MenuTestScreen* missing = AddScreen<MenuTestScreen>("MenuProfile", "nosuchscreen.swf");
  KGAME::MenuTitleScreen* title = AddScreen<KGAME::MenuTitleScreen>("MenuTitleScreen", "titlescreen.swf");
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(missing->HasFailed());
  EXPECT_FALSE(missing->IsLoaded());
  EXPECT_EQ(messages_.Count("'nosuchscreen.swf'"), 1) << messages_.All();
  EXPECT_TRUE(title->IsLoaded());
  // The stack goes from {1} to {1, 0} and back to {1}: a failed screen does not block pushing or
  // popping.
  menu_->PushComponent(1);
  menu_->PushComponent(0);
  menu_->PopComponent();
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{1});
}

TEST_F(MasterMenuMovieTest, AScreenWhoseMovieNeverAnnouncesItselfIsGivenUpAfterTheLimit) {
  MenuTestScreen* screen = AddScreen<MenuTestScreen>("MenuTitleScreen", "titlescreen.swf");
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  // A second screen preloaded by hand, whose movie is not advanced.
  MenuTestScreen* late = AddScreen<MenuTestScreen>("MenuProfile", "pause.swf");
  // ShowMenu has already run, so this screen needs its own Init and Preload.
  late->Init();
  ASSERT_TRUE(late->Preload(late->GetSWFPath()));
  EXPECT_TRUE(late->IsLoading());
  // Two halves add up to exactly the limit, so the first must leave the screen loading and the
  // second must end it: reaching the limit counts as too late.
  late->UpdateLoad(KGAME::MenuComponent::kLoadTimeLimitSeconds * 0.5f);
  EXPECT_TRUE(late->IsLoading());
  late->UpdateLoad(KGAME::MenuComponent::kLoadTimeLimitSeconds * 0.5f);
  EXPECT_FALSE(late->IsLoading());
  EXPECT_TRUE(late->HasFailed());
  EXPECT_EQ(messages_.Count("'pause.swf'"), 1) << messages_.All();
  EXPECT_TRUE(screen->IsLoaded());
}

}  // namespace

namespace {

// Every screen movie the menu rules name is a screen of the master movie:
// each loads, announces itself and has its content, without a message.
TEST_F(MasterMenuMovieTest, EveryScreenMovieOfTheMenuRulesLoadsWithoutAMessage) {
  // Paired by index with kScreenPaths, so the order here must follow that table.
  const char* const movies[] = {"titlescreen.swf", "prerace.swf",  "pause.swf",       "options.swf",
                                "postrace.swf",    "results.swf", "editorpause.swf", "editorsave.swf"};
  constexpr uint32_t kMovies = sizeof(movies) / sizeof(movies[0]);
  std::vector<MenuTestScreen*> screens;
  for (uint32_t i = 0; i < kMovies; ++i) {
    const std::string path = KGAME::MasterMenu::kScreenPaths[i];
    // Keeps what follows the first dot: "A.B" gives "B". With no dot, npos + 1 wraps to 0 and the
    // whole path is kept.
    const std::string name = path.substr(path.find('.') + 1);
    screens.push_back(AddScreen<MenuTestScreen>(name.c_str(), movies[i]));
  }
  ShowMenu();
  ASSERT_FALSE(HasFatalFailure());
  for (uint32_t i = 0; i < kMovies; ++i) {
    EXPECT_TRUE(screens[i]->IsLoaded()) << movies[i];
    EXPECT_TRUE(screens[i]->GetContentObject().GetObjectValue().IsDisplayObject()) << movies[i];
  }
  EXPECT_EQ(messages_.Count("menu"), 0) << messages_.All();
  EXPECT_EQ(menu_->GetPlatformMovie()->GetLastError(), "") << "only the stage takes no click listener";
}

}  // namespace
