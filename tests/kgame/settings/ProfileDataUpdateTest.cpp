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
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/time/Timer.h"
#include "kgame/settings/Options.h"
#include "kgraphics/renderer/RenderCommon.h"

namespace {

using namespace AUDIOTEST;

// Checks how saved options reach the sound engine, the input devices and the renderer. SetUp
// starts a loopback sound engine on a small bank in a temporary folder, so a pushed volume can be
// read back as an engine parameter. A test puts values in the pool, makes a ProfileDataUpdate and
// calls Init, which defines what is missing; Request or SetInputDevice then asks for a push, and
// SyncFrame carries it out. The tests call SyncFrame by hand, so nothing is pushed between their
// steps.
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
  // Releases the pusher before the audio component it pushes to, and both before their client. The
  // null checks matter because one test makes no pusher, and gtest calls TearDown even when an
  // ASSERT in SetUp has failed.
  void TearDown() override {
    if (pusher_) pusher_->Release();
    if (audio_) audio_->Release();
    client_.reset();
    PoolTest::TearDown();
  }
  float Parameter(uint32_t id) const {
    // Lies outside the 0 to 1 the tests expect, so a query that writes nothing cannot pass for a
    // volume.
    float value = -1.0f;
    audio_->GetEventSystem()->GetEngine().GetRtpcValue(id, KAUDIO::kAllGameObjects, &value);
    return value;
  }
  // Reads a volume by its place in kVolumeParameters: 0 is the master, 1 the music and 2 the
  // sounds.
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
  // Set before the pusher exists, so Init meets it as a saved value and must not replace it with
  // the default.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.MusicVolume"), 30.0f);
  pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
  pusher_->Init();
  // The missing ones are defined with the profile's defaults; a saved one keeps its value.
  const float* master = pool_.GetValuePtr<float>(KCORE::PropertyPath("Save.Options.MasterVolume"));
  ASSERT_NE(master, nullptr);
  EXPECT_FLOAT_EQ(*master, 80.0f);
  EXPECT_FALSE(pusher_->WantsHook(KENGINE::HookBits::SyncFrame));
  // Both calls ask for a push before the frame comes. They share one pending request, so a single
  // SyncFrame serves them, the push count is 1 and the hook is no longer wanted.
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
  // An int where the option is a float. Init has to leave both its type and its value alone.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.SoundsVolume"), 55);
  pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
  pusher_->Init();
  const int* sounds = pool_.GetValuePtr<int>(KCORE::PropertyPath("Save.Options.SoundsVolume"));
  ASSERT_NE(sounds, nullptr);
  EXPECT_EQ(*sounds, 55);
  // Taken before the push, since the parameter should keep whatever value it had, not become 0.55.
  const float before = Volume(2);
  pusher_->Request();
  KENGINE::FrameRecord frame;
  pusher_->SyncFrame(frame);
  EXPECT_FLOAT_EQ(Volume(2), before);
  // Shows that the push did take place, so the unchanged sounds volume comes from the skipped
  // option and not from a push that was missed.
  EXPECT_FLOAT_EQ(Volume(3), 0.8f);
}

// Language 1 turns preset 2 into 4 and 3 into 5; language 2 turns 2 into 6 and leaves 3. Presets 0
// and 1 keep their number in the rows here, as does preset 2 with language 0 or -1.
TEST(ProfileDataUpdateKeys, TwoLanguagesMoveTheKeyboardPresets) {
  struct Case {
    int preset, language, applied;
  };
  const Case cases[] = {{2, 1, 4}, {3, 1, 5}, {2, 2, 6}, {3, 2, 3}, {2, 0, 2}, {1, 1, 1}, {0, 2, 0}, {2, -1, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(KGAME::ProfileDataUpdate::KeyboardPresetFor(c.preset, c.language), c.applied)
        << c.preset << " in language " << c.language;
}

// A device of a chosen type with no input of its own. Layout and bindings are not overridden, so
// the test reads back what the push stored in the base class.
class ProfileDataUpdateTestDevice : public KCORE::InputController {
 public:
  explicit ProfileDataUpdateTestDevice(uint32_t type) { type_ = type; }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
};

// The presets reach the device used last, the brightness the renderer; the
// options come from the "Save.Options" component with their defaults.
TEST_F(ProfileDataUpdateTest, PresetsAndBrightnessReachTheDeviceUsedLastAndTheRenderer) {
  KCORE::ManualTimeSource clock;
  KCORE::InputManager manager(&clock);
  ProfileDataUpdateTestDevice keyboard(KCORE::InputController::KeyboardType);
  ProfileDataUpdateTestDevice pad(KCORE::InputController::XInputPad);
  // The slot is the number SetInputDevice takes: 0 picks the keyboard, 1 the pad.
  manager.SetController(0, &keyboard);
  manager.SetController(1, &pad);
  auto* options = new KGAME::Options(client_.get(), "Save", "Options");
  pusher_ = new KGAME::ProfileDataUpdate(client_.get(), "Engine", "ProfileDataUpdate");
  pusher_->Init();
  // Written after Options and the pusher have defined their defaults, so these values replace them
  // and are the ones pushed.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.PresetKeyboard"), 3);
  pool_.SetValue(KCORE::PropertyPath("Save.Options.Preset"), 1);
  pool_.SetValue(KCORE::PropertyPath("Save.Options.Brightness"), 70.0f);
  KENGINE::FrameRecord frame;
  // The keyboard: its preset (accelerate on W), button layout 0.
  keyboard.SetLayout(2);
  pusher_->SetInputDevice(0);
  pusher_->SyncFrame(frame);
  EXPECT_EQ(keyboard.GetBinding(10).code, static_cast<uint32_t>('W'));
  EXPECT_EQ(keyboard.GetLayout(), 0u);
  // The default button layout follows the pad preset, 1 + 1 = 2, even while the keyboard is the
  // device in use.
  EXPECT_EQ(KCORE::InputController::GetDefaultButtonLayout(), 2);
  EXPECT_FLOAT_EQ(KGRAPHICS::GetBrightness(), 0.7f);
  // The pad: its layout is the pad preset + 1; the keyboard is left alone.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.PresetKeyboard"), 0);
  pusher_->SetInputDevice(1);
  pusher_->SyncFrame(frame);
  EXPECT_EQ(pad.GetLayout(), 2u);
  EXPECT_EQ(keyboard.GetBinding(10).code, static_cast<uint32_t>('W'));
  options->Release();
  // The default layout and the brightness are global and outlive this test, so they are put back
  // for the tests that run after it.
  KCORE::InputController::SetDefaultButtonLayout(1);
  KGRAPHICS::SetBrightness(0.5f);
}

TEST_F(ProfileDataUpdateTest, OptionsAreDefinedWithTheirDefaultsAndASavedValueIsKept) {
  // Both values are in the pool before Options is made: the first has the right type and is kept,
  // the second is a float where an int belongs.
  pool_.SetValue(KCORE::PropertyPath("Save.Options.HUD"), false);
  pool_.SetValue(KCORE::PropertyPath("Save.Options.Preset"), 2.5f);  // a save edited by hand
  auto* options = new KGAME::Options(client_.get(), "Save", "Options");
  for (int i = 0; i < KGAME::Options::kOptionCount; ++i) {
    const KGAME::Options::Option& option = KGAME::Options::kOptions[i];
    const KCORE::PropertyPath at(option.path);
    const std::string path = option.path;
    if (path == "Save.Options.Preset") {
      // Not defined means that Options did not take the property over; the loop then skips the
      // checks by kind, which would read this float as an int.
      EXPECT_FALSE(options->IsDefined(i)) << "another type is left alone";
      EXPECT_EQ(*pool_.GetValuePtr<float>(at), 2.5f);
      continue;
    }
    EXPECT_TRUE(options->IsDefined(i)) << path;
    switch (option.kind) {
      case KGAME::Options::Kind::Float: EXPECT_EQ(*pool_.GetValuePtr<float>(at), option.value) << path; break;
      // The one int option with a saved value was skipped above, so those left must hold the
      // default 0.
      case KGAME::Options::Kind::Int: EXPECT_EQ(*pool_.GetValuePtr<int>(at), 0) << path; break;
      case KGAME::Options::Kind::Bool: {
        // The table keeps its defaults as floats, so for a bool any value but 0 means true. The
        // saved HUD value wins over the table.
        const bool expected = path == "Save.Options.HUD" ? false : option.value != 0.0f;
        EXPECT_EQ(*pool_.GetValuePtr<bool>(at), expected) << path;
        break;
      }
    }
  }
  // The defaults the player starts with.
  EXPECT_EQ(*pool_.GetValuePtr<float>(KCORE::PropertyPath("Save.Options.MasterVolume")), 80.0f);
  EXPECT_EQ(*pool_.GetValuePtr<float>(KCORE::PropertyPath("Save.Options.Brightness")), 50.0f);
  EXPECT_TRUE(*pool_.GetValuePtr<bool>(KCORE::PropertyPath("Save.Options.AutomaticTransmission")));
  EXPECT_TRUE(*pool_.GetValuePtr<bool>(KCORE::PropertyPath("Save.Options.Subtitles")));
  options->Release();
}

}  // namespace
