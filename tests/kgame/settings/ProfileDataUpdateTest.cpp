// The options push: missing options are defined with their defaults, one
// push per frame however many requests, volumes reach the sound engine as
// one hundredth of the percentage, and an option of another type (a save
// edited by hand) is left as it is and not pushed.

#include "kgame/settings/ProfileDataUpdate.h"

#include <gtest/gtest.h>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace AUDIOTEST;

class ProfileDataUpdateTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    folder_.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder_.Write("1.wem", MakeSineWav(440.0, 0.5));
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    audio_ = new KENGINE::Audio(client_.get(), "Engine", "Audio");
    ASSERT_TRUE(audio_->StartSoundEngine(AudioLoopbackConfig(folder_.Path())));
  }
  void TearDown() override {
    if (pusher_) pusher_->Release();
    if (audio_) audio_->Release();
    client_.reset();
    PoolTest::TearDown();
  }
  float Parameter(uint32_t id) const {
    float value = -1.0f;
    audio_->GetEventSystem()->GetEngine().GetRtpcValue(id, KAUDIO::kAllGameObjects, &value);
    return value;
  }
  float Volume(int index) const {
    return Parameter(KAUDIO::AudioEventSystem::GetId(KGAME::ProfileDataUpdate::kVolumeParameters[index]));
  }

  AudioResourceManagerScope resources_;
  AudioTempFolder folder_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::Audio* audio_ = nullptr;
  KGAME::ProfileDataUpdate* pusher_ = nullptr;
};

TEST_F(ProfileDataUpdateTest, RequestsPushTheVolumesOncePerFrame) {
  pool_.SetValue(KCORE::PropertyPath("Save.Options.MusicVolume"), 30.0f);
  pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
  pusher_->Init();
  // The missing ones are defined with the profile's defaults; a saved one keeps its value.
  const float* master = pool_.GetValuePtr<float>(KCORE::PropertyPath("Save.Options.MasterVolume"));
  ASSERT_NE(master, nullptr);
  EXPECT_FLOAT_EQ(*master, 80.0f);
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
  pusher_->Request();
  pusher_->SetInputDevice(1);
  EXPECT_TRUE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
  KENGINE::FrameRecord frame;
  pusher_->SyncFrame(frame);
  EXPECT_EQ(pusher_->GetPushCount(), 1);
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
  EXPECT_EQ(pusher_->GetInputDevice(), 1);
  EXPECT_FLOAT_EQ(Volume(0), 0.8f);
  EXPECT_FLOAT_EQ(Volume(1), 0.3f);
  EXPECT_FLOAT_EQ(Parameter(KGAME::ProfileDataUpdate::kVibrationParameter), 0.0f);
  // Changing an option does nothing audible until a request.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.MusicVolume"), 100.0f);
  EXPECT_FLOAT_EQ(Volume(1), 0.3f);
  pusher_->Request();
  pusher_->SyncFrame(frame);
  EXPECT_FLOAT_EQ(Volume(1), 1.0f);
}

TEST_F(ProfileDataUpdateTest, AnOptionOfAnotherTypeIsLeftAloneAndNotPushed) {
  pool_.SetValue(KCORE::PropertyPath("Save.Options.SoundsVolume"), 55);
  pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
  pusher_->Init();
  const int* sounds = pool_.GetValuePtr<int>(KCORE::PropertyPath("Save.Options.SoundsVolume"));
  ASSERT_NE(sounds, nullptr);
  EXPECT_EQ(*sounds, 55);
  const float before = Volume(2);
  pusher_->Request();
  KENGINE::FrameRecord frame;
  pusher_->SyncFrame(frame);
  EXPECT_FLOAT_EQ(Volume(2), before);
  EXPECT_FLOAT_EQ(Volume(3), 0.8f);
}

}  // namespace
