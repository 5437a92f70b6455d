// The rpm meter on a real movie: the kit's test movie loaded by the engine's
// loader into a view component, the meter bound to its root and calling the
// movie's own "SetRpm" every frame with the car's engine rpm.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/hud/FlashHudComponent.h"

namespace {

// Follows one number from a car's status property to the text a loaded movie displays, then reads
// that text back. SetUp makes the property pool, a private copy of the movie's files, the client
// and the Flash component. ShowHud puts a view on that copy and pumps the loader until the movie
// is up. The test then joins a meter to the view through text properties. The pool has to be
// current before anything else is built, and TearDown detaches it last.
class FlashHudMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    char pattern[] = "flash_hud_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. The result is
    // a directory relative to the working directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::copy(std::string(KLIB_TEST_DATA_DIR) + "/menu/test", root_ + "/test");
    KFLASH::KGFxFileOpener::ResetForTests();
    KENGINE::FlashComponent::SetKitMaker(nullptr);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    flash_ = new KENGINE::FlashComponent(client_.get(), "Engine", "Flash");
    flash_->Init();
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Flash"), KCORE::PropertyPath("Engine.Flash"));
    pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.HUD.Filename"),
                   KCORE::String((root_ + "/test/test.xml").c_str()));
  }
  // This also runs after a failed ASSERT in SetUp or ShowHud, so the pointers may still be null.
  // Components go before the client they were built on.
  void TearDown() override {
    if (view_) view_->Release();
    if (flash_) flash_->Release();
    client_.reset();
    texts_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // The property object is kept in texts_ so that it lives until TearDown.
  void SetText(const char* path, const char* text) {
    texts_.push_back(std::make_unique<KCORE::Property<KCORE::String>>(path, KCORE::String(text), 0));
  }
  void ShowHud() {
    view_ = new KENGINE::FlashViewComponent(client_.get(), "Cars.Car0", "HUD");
    view_->Init();
    view_->Activate(frame_);
    auto* loader = dynamic_cast<KFLASH::FlashLoader*>(flash_->GetKit());
    ASSERT_NE(loader, nullptr);
    loader->ProcessRenderCommands();
    auto* instance = view_->GetMovieInstance();
    ASSERT_NE(instance, nullptr);
    // The loop is bounded so that a load that never settles fails at IsLoaded below instead of
    // hanging the run.
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      loader->Update(nullptr);
      ASSERT_TRUE(loader->GetTaskManager().WaitIdle(5000));
    }
    ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
    frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 34);
    view_->EndFrame(frame_);
    ASSERT_NE(view_->GetPlatformMovie(), nullptr);
  }
  std::string RpmText() {
    PLATFORM::KIT::KitValue text;
    view_->GetPlatformMovie()->GetVariable("rpm.text", &text);
    return text.GetString();
  }

  KCORE::PropertyPool pool_;
  std::string root_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::FlashComponent* flash_ = nullptr;
  KENGINE::FlashViewComponent* view_ = nullptr;
  std::vector<std::unique_ptr<KCORE::Property<KCORE::String>>> texts_;
  KENGINE::FrameRecord frame_;
};

TEST_F(FlashHudMovieTest, RpmMeterSetsTheMoviesRpmEveryFrameFromTheCarsEngine) {
  ShowHud();
  // An ASSERT inside ShowHud only leaves ShowHud, so the test has to stop itself here.
  ASSERT_FALSE(HasFatalFailure());
  const std::string meter = "Client.Cars.Car0.HUD.RpmMeter.";
  SetText((meter + "FlashView").c_str(), "Cars.Car0.HUD");
  SetText((meter + "ExternalName").c_str(), "rpm");
  SetText((meter + "CarPath").c_str(), "Cars.Car0");
  SetText((meter + "InstanceName").c_str(), "root");
  // The status component comes first so that its rpm is there when the meter initialises, which
  // HasRpm then confirms.
  auto* status = new KGAME::CarStatus(client_.get(), "Cars.Car0", "CarStatus");
  status->Init();
  auto* rpm = new KGAME::RpmMeter(client_.get(), "Cars.Car0.HUD", "RpmMeter");
  rpm->Init();
  ASSERT_TRUE(rpm->HasRpm());
  ASSERT_TRUE(rpm->GetObject().IsBound());
  EXPECT_EQ(RpmText(), "");
  // The last value is lower than the one before, so a text that only followed rising values would
  // fail.
  for (const int32_t value : {3500, 4210, 900}) {
    status->rpm.Set(value);
    rpm->SyncFrame(frame_);
    view_->EndFrame(frame_);
    EXPECT_EQ(RpmText(), std::to_string(value) + " rpm");
  }
  rpm->Release();
  status->Release();
}

}  // namespace
