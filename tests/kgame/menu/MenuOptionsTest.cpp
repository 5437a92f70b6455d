// The race's options screen in its master menu, over the screens' movie:
// every change of a control writes the saved option at once and asks for a
// push, the push sets the sound engine's volume, and leaving answers "Save"
// once after a change and "Back" when nothing differs from the opening
// values (the sound keeping its old volume).

#include "kgame/menu/MenuOptions.h"

#include <gtest/gtest.h>

#include <string>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/GameClient.h"
#include "kgame/menu/MenuScreenTestSupport.h"
#include "kgame/settings/ProfileDataUpdate.h"

namespace {

using namespace AUDIOTEST;
using PLATFORM::KIT::kKitKeyDown;
using PLATFORM::KIT::kKitKeyEscape;
using PLATFORM::KIT::kKitKeyLeft;
using PLATFORM::KIT::kKitKeyRight;
using PLATFORM::KIT::kKitKeyUp;

class MenuOptionsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    folder_.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder_.Write("1.wem", MakeSineWav(440.0, 0.5));
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    audio_ = new KENGINE::Audio(client_.get(), "Engine", "Audio");
    ASSERT_TRUE(audio_->StartSoundEngine(AudioLoopbackConfig(folder_.Path())));
    WriteSave();
    pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
    pusher_->Init();
    scene_.SetUp(client_.get());
    options_ = scene_.AddScreen<KGAME::MenuOptions>("MenuOptions", "options.swf");
    scene_.Load();
  }
  // A profile's save set the effects volume before the options exist.
  virtual void WriteSave() { pool_.SetValue(KCORE::PropertyPath("Save.Options.SoundsVolume"), 60.0f); }
  void TearDown() override {
    scene_.TearDown();
    if (pusher_) pusher_->Release();
    if (audio_) audio_->Release();
    client_.reset();
    PoolTest::TearDown();
  }
  // The pushes the frame makes (the SyncFrame hook runs when asked for).
  void EndOfFrame() {
    if (pusher_->WantsHook(KENGINE::HookBits::SyncFrame)) pusher_->SyncFrame(scene_.Frame());
  }
  float Option(const char* path) const {
    const float* value = pool_.GetValuePtr<float>(KCORE::PropertyPath(path));
    return value ? *value : -1.0f;
  }
  float EngineVolume(int index) const {
    float value = -1.0f;
    audio_->GetEventSystem()->GetEngine().GetRtpcValue(
        KAUDIO::AudioEventSystem::GetId(KGAME::ProfileDataUpdate::kVolumeParameters[index]), KAUDIO::kAllGameObjects,
        &value);
    return value;
  }
  void Open() { scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Options); }

  AudioResourceManagerScope resources_;
  AudioTempFolder folder_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::Audio* audio_ = nullptr;
  KGAME::ProfileDataUpdate* pusher_ = nullptr;
  menutest::MenuScreenScene scene_;
  KGAME::MenuOptions* options_ = nullptr;
};

TEST_F(MenuOptionsTest, OpeningShowsTheOptionsAndLeavingAtOnceSaysBack) {
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(scene_.Menu()->GetComponent(KGAME::IngameMasterMenu::Options), options_);
  Open();
  EXPECT_TRUE(options_->IsVisible());
  EXPECT_FLOAT_EQ(options_->GetSlider(0).GetSliderValue(), 80.0f);
  EXPECT_FLOAT_EQ(options_->GetSlider(2).GetSliderValue(), 60.0f);
  EXPECT_EQ(options_->GetFocusedControl(), 0);
  // Filling the controls is no change and pushes nothing.
  EXPECT_FALSE(options_->IsChanged());
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Back");
  // Back may be sent any number of times.
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Back");
}

TEST_F(MenuOptionsTest, AnEffectsVolumeChangeReachesTheSoundEngineAndLeavingSaysSaveOnce) {
  ASSERT_FALSE(HasFatalFailure());
  Open();
  // Down twice: the effects slider, with the focus bar behind it.
  scene_.Press(kKitKeyDown);
  scene_.Press(kKitKeyDown);
  EXPECT_EQ(options_->GetFocusedControl(), 2);
  KFLASH::Value sliderY, sliderHeight, barY, barHeight;
  options_->GetSlider(2).GetValue().GetMember("y", &sliderY);
  options_->GetSlider(2).GetValue().GetMember("height", &sliderHeight);
  options_->GetContentMember(KGAME::MenuOptions::kFocusBarMember).GetMember("y", &barY);
  options_->GetContentMember(KGAME::MenuOptions::kFocusBarMember).GetMember("height", &barHeight);
  EXPECT_DOUBLE_EQ(barY.GetNumber() + 0.5 * barHeight.GetNumber(), sliderY.GetNumber() + 0.5 * sliderHeight.GetNumber());
  EXPECT_NE(EngineVolume(2), 0.65f);
  scene_.Press(kKitKeyRight);
  // Written through at once, pushed at the end of the frame.
  EXPECT_FLOAT_EQ(Option("Save.Options.SoundsVolume"), 65.0f);
  EXPECT_FLOAT_EQ(Option("Save.Options.MasterVolume"), 80.0f);
  EXPECT_TRUE(options_->IsChanged());
  EndOfFrame();
  EXPECT_FLOAT_EQ(EngineVolume(2), 0.65f);
  EXPECT_FLOAT_EQ(EngineVolume(0), 0.8f);
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame)) << "one push per request";
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Save");
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "") << "a second Escape sends nothing";
  // Shown again: the new values are the ones found, so leaving is Back.
  scene_.Menu()->PopAllComponents();
  Open();
  EXPECT_FLOAT_EQ(options_->GetSlider(2).GetSliderValue(), 65.0f);
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Back");
}

TEST_F(MenuOptionsTest, AChangeUndoneBeforeLeavingSaysBackAndTheOldVolumeStays) {
  ASSERT_FALSE(HasFatalFailure());
  EndOfFrame();
  pusher_->Request();
  EndOfFrame();
  ASSERT_FLOAT_EQ(EngineVolume(2), 0.6f);
  Open();
  scene_.Press(kKitKeyDown);
  scene_.Press(kKitKeyDown);
  scene_.Press(kKitKeyLeft);
  EndOfFrame();
  EXPECT_FLOAT_EQ(EngineVolume(2), 0.55f) << "the game follows the control while the screen is open";
  scene_.Press(kKitKeyRight);
  EndOfFrame();
  EXPECT_FALSE(options_->IsChanged());
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Back");
  EXPECT_FLOAT_EQ(Option("Save.Options.SoundsVolume"), 60.0f);
  EXPECT_FLOAT_EQ(EngineVolume(2), 0.6f);
}

TEST_F(MenuOptionsTest, TheVibrationStepperWritesTheSwitch) {
  ASSERT_FALSE(HasFatalFailure());
  Open();
  // Up from the first row wraps to the stepper, which shows OFF.
  scene_.Press(kKitKeyUp);
  EXPECT_EQ(options_->GetFocusedControl(), KGAME::MenuOptions::kSliderCount);
  KFLASH::Value index;
  options_->GetStepper().GetValue().GetMember("selectedIndex", &index);
  EXPECT_EQ(index.GetInt(), 0);
  scene_.Press(kKitKeyRight);
  const bool* vibration = pool_.GetValuePtr<bool>(KCORE::PropertyPath("Save.Options.Vibration"));
  ASSERT_NE(vibration, nullptr);
  EXPECT_TRUE(*vibration);
  EndOfFrame();
  float value = -1.0f;
  audio_->GetEventSystem()->GetEngine().GetRtpcValue(KGAME::ProfileDataUpdate::kVibrationParameter,
                                                     KAUDIO::kAllGameObjects, &value);
  EXPECT_FLOAT_EQ(value, 1.0f);
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Save");
}

TEST_F(MenuOptionsTest, RefreshOnAnOpenScreenIsNoChangeAndPushesNothing) {
  ASSERT_FALSE(HasFatalFailure());
  Open();
  pool_.SetValue(KCORE::PropertyPath("Save.Options.MusicVolume"), 25.0f);
  scene_.Menu()->RefreshComponent(KGAME::MasterMenu::kTopIndex);
  EXPECT_FLOAT_EQ(options_->GetSlider(1).GetSliderValue(), 25.0f);
  EXPECT_FALSE(options_->IsChanged());
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
}

// A save edited by hand holds the effects volume as an integer.
class MenuOptionsEditedSaveTest : public MenuOptionsTest {
 protected:
  void WriteSave() override { pool_.SetValue(KCORE::PropertyPath("Save.Options.SoundsVolume"), 55); }
};

TEST_F(MenuOptionsEditedSaveTest, AnOptionOfAnotherTypeIsLeftAloneWhileTheOthersAreWritten) {
  ASSERT_FALSE(HasFatalFailure());
  Open();
  EXPECT_FLOAT_EQ(options_->GetSlider(2).GetSliderValue(), 80.0f) << "shown at its default";
  scene_.Press(kKitKeyDown);
  scene_.Press(kKitKeyDown);
  scene_.Press(kKitKeyRight);
  scene_.Press(kKitKeyUp);
  scene_.Press(kKitKeyLeft);
  const int* sounds = pool_.GetValuePtr<int>(KCORE::PropertyPath("Save.Options.SoundsVolume"));
  ASSERT_NE(sounds, nullptr);
  EXPECT_EQ(*sounds, 55);
  EXPECT_FLOAT_EQ(Option("Save.Options.MusicVolume"), 75.0f);
  scene_.Press(kKitKeyEscape);
  EXPECT_EQ(scene_.TakeSelection(), "Save");
}

}  // namespace
