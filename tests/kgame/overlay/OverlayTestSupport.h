#pragma once
// The overlay tests' fixture: a copy of the shipped overlay and popup movies
// in a folder of the test's own (the working folder while the test runs), a
// client, and the overlay placed as the application's rules place it, with
// the engine's Flash loader when asked.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kcore/input/InputController.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Localization.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/overlay/MenuOverlay2.h"

namespace overlay_test {

using KGAME::MenuOverlay2;
namespace KIT = PLATFORM::KIT;
namespace fs = std::filesystem;

class OverlayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    // The movies are found as the program finds them, from the working
    // folder: a copy of the shipped ones in a folder of the test's own.
    char pattern[] = "/tmp/overlay_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "data" / "menu");
    fs::copy(fs::path(KLIB_TEST_DATA_DIR) / "menu" / "as3", root_ / "data" / "menu" / "as3",
             fs::copy_options::recursive);
    std::ofstream(root_ / "languages.dat") << "0 English\n";
    std::ofstream(root_ / "language0.dat") << "MENU_OK=OK\nPOPUP_KEY_0@1=Enter\nPOPUP_KEY_0@0=A button\n";
    saved_ = fs::current_path();
    fs::current_path(root_);
    localization_ = KCORE::Localization::Create();
    ASSERT_TRUE(localization_->Init(root_.c_str()));
    ASSERT_TRUE(localization_->SetLanguage(0));
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 33);
  }
  void TearDown() override {
    if (overlay_) overlay_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    KCORE::Localization::Release();
    fs::current_path(saved_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // The overlay as the application's rules place it; with the kit, its
  // movie loaded and its first frames run.
  void MakeOverlay(bool withKit) {
    const KCORE::PropertyPath path("Client.MenuOverlay2");
    pool_.SetValue(path + KCORE::PropertyPath("OverrideInput"), true);
    pool_.SetValue(path + KCORE::PropertyPath("MapFlashObject"), true);
    pool_.SetValue(path + KCORE::PropertyPath("Filename"), KCORE::String("data\\menu\\as3\\overlay.swf"));
    if (withKit) {
      flash_ = new KENGINE::FlashComponent(client_.get(), "Engine", "Flash");
      flash_->Init();
      pool_.SetValue(path + KCORE::PropertyPath("Flash"), KCORE::PropertyPath("Engine.Flash"));
    }
    overlay_ = new MenuOverlay2(client_.get(), "", "MenuOverlay2");
    overlay_->Init();
    overlay_->Activate(frame_);
    if (!withKit) return;
    auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit());
    ASSERT_NE(loader, nullptr);
    loader->ProcessRenderCommands();
    auto* instance = overlay_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      loader->Update(nullptr);
      ASSERT_TRUE(loader->GetTaskManager().WaitIdle(5000));
    }
    ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
    Frames(3);
    ASSERT_NE(overlay_->GetPlatformMovie(), nullptr);
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) overlay_->EndFrame(frame_);
  }
  bool Input(uint32_t type, uint32_t action, uint32_t code = 0, KCORE::InputController* source = nullptr) {
    KCORE::InputEvent event;
    event.type = type;
    event.action = action;
    event.code = code;
    event.source = source;
    return client_->GetInputOverlay() && client_->GetInputOverlay()->HandleInput(frame_, event);
  }
  bool Release(uint32_t action) { return Input(KCORE::InputEvent::ControlUp, action); }
  double Alpha(const char* path) {
    KIT::KitValue value;
    overlay_->GetPlatformMovie()->GetVariable(std::string(path) + ".alpha", &value);
    return value.GetNumber();
  }

  KCORE::PropertyPool pool_;
  fs::path root_;
  fs::path saved_;
  KCORE::Localization* localization_ = nullptr;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::FlashComponent* flash_ = nullptr;
  MenuOverlay2* overlay_ = nullptr;
  KENGINE::FrameRecord frame_;
};

}  // namespace overlay_test
