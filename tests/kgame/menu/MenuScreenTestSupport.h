#pragma once
// The race's screens in their master menu, as the game shows them: an
// IngameMasterMenu at "MasterMenu" over the game's master movie
// (data/menu/mastermenu), loaded by the engine's loader; the movie makes
// each screen's clip when the master menu preloads it and announces it on
// the next frame.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kcore/property/PropertyPool.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/menu/MasterMenu.h"
#include "kgame/menu/MenuComponent.h"

namespace menutest {

class MenuScreenScene {
 public:
  // The folder with the movie, the Flash component and the master menu;
  // the owner's base path must be "Client".
  void SetUp(KENGINE::GameClientServerBase* owner) {
    owner_ = owner;
    char pattern[] = "menu_screens_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::copy(std::string(KLIB_TEST_DATA_DIR) + "/menu/mastermenu", folder_);
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    flash_ = new KENGINE::FlashComponent(owner, "Engine", "Flash");
    flash_->Init();
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    pool->SetValue(KCORE::PropertyPath("Client.MasterMenu.Flash"), KCORE::PropertyPath("Engine.Flash"));
    pool->SetValue(KCORE::PropertyPath("Client.MasterMenu.Filename"),
                   KCORE::String((folder_ + "/mastermenu.xml").c_str()));
    pool->SetValue(KCORE::PropertyPath("Client.MasterMenu.MapFlashObject"), true);
    menu_ = new KGAME::IngameMasterMenu(owner, "", "MasterMenu");
  }
  void TearDown() {
    for (KENGINE::GameComponent* screen : screens_) screen->Release();
    screens_.clear();
    if (menu_) menu_->Release();
    menu_ = nullptr;
    if (flash_) flash_->Release();
    flash_ = nullptr;
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // A screen at "MasterMenu.<name>" on the master menu with its movie; made
  // before Load.
  template <class T>
  T* AddScreen(const char* name, const char* movie) {
    const std::string at = std::string("Client.MasterMenu.") + name;
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    pool->SetValue(KCORE::PropertyPath((at + ".FlashView").c_str()), KCORE::String("MasterMenu"));
    pool->SetValue(KCORE::PropertyPath((at + ".SWFPath").c_str()), KCORE::String(movie));
    T* screen = new T(owner_, "MasterMenu", name);
    screens_.push_back(screen);
    return screen;
  }

  // Initialises the screens and the master menu, loads its movie and lets
  // it load the screens.
  void Load() {
    for (KENGINE::GameComponent* screen : screens_) screen->Init();
    menu_->Init();
    menu_->Activate(frame_);
    auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit());
    ASSERT_NE(loader, nullptr);
    loader->ProcessRenderCommands();
    auto* instance = menu_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      loader->Update(nullptr);
      ASSERT_TRUE(loader->GetTaskManager().WaitIdle(5000));
    }
    ASSERT_TRUE(instance->IsLoaded());
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 34);
    // The screens' loads start once the movie is ready; their "init"
    // comes a frame later.
    for (int i = 0; i < 4; ++i) menu_->EndFrame(frame_);
    movie_ = menu_->GetPlatformMovie();
    ASSERT_NE(movie_, nullptr);
    movie_->SetMovieFocused(true);
    for (KENGINE::GameComponent* screen : screens_) {
      auto* menuScreen = dynamic_cast<KGAME::MenuComponent*>(screen);
      ASSERT_TRUE(menuScreen && menuScreen->IsLoaded()) << screen->GetFullPath().ToString().c_str();
    }
  }

  // A key pressed and let go on the movie, as the view passes it on.
  void Press(uint32_t code) {
    movie_->HandleKey(code, true);
    movie_->HandleKey(code, false);
  }
  // The selection the screens wrote, taken as a game state takes it.
  std::string TakeSelection() {
    std::string word = menu_->GetSelection().c_str();
    menu_->ClearSelection();
    return word;
  }

  KGAME::IngameMasterMenu* Menu() const { return menu_; }
  PLATFORM::KIT::KitMovie* Movie() const { return movie_; }
  KENGINE::FrameRecord& Frame() { return frame_; }

 private:
  KENGINE::GameClientServerBase* owner_ = nullptr;
  std::string folder_;
  KENGINE::FlashComponent* flash_ = nullptr;
  KGAME::IngameMasterMenu* menu_ = nullptr;
  std::vector<KENGINE::GameComponent*> screens_;
  PLATFORM::KIT::KitMovie* movie_ = nullptr;
  KENGINE::FrameRecord frame_;
};

}  // namespace menutest
