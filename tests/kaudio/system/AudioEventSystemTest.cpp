// The audio event system: its configuration check, game-object ids, the
// listeners, the ambience table, the global volumes, and the game's banks
// heard through a loopback device.

#include <gtest/gtest.h>

#include <functional>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/io/MultiIODeviceDispatcher.h"
#include "kcore/debug/Fatal.h"
#include "kcore/time/FrameRecord.h"

namespace {

using namespace AUDIOTEST;
using KAUDIO::AudioConfig;
using KAUDIO::AudioEventSystem;

std::vector<std::string> g_audioFatalMessages;

bool AudioRecordFatal(const char*, int, const char* message) {
  g_audioFatalMessages.push_back(message);
  return false;
}

class AudioEventSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
  }
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
};

TEST_F(AudioEventSystemTest, InvalidConfigurationsAreFatalAndStartNothing) {
  using Edit = std::function<void(AudioConfig&)>;
  const std::pair<const char*, Edit> cases[] = {
      {"bank folder", [](AudioConfig& c) { c.bankFolder = ""; }},
      {"initial bank", [](AudioConfig& c) { c.initialBank = ""; }},
      {"language", [](AudioConfig& c) { c.language = ""; }},
      {"engine memory", [](AudioConfig& c) { c.engineMemorySize = 0; }},
      {"default pool", [](AudioConfig& c) { c.defaultPoolSize = 0; }},
      {"lower engine pool", [](AudioConfig& c) { c.lowerEnginePoolSize = 0; }},
      {"stream memory", [](AudioConfig& c) { c.streamManagerMemory = 0; }},
      {"deferred device memory", [](AudioConfig& c) { c.deferredDeviceIoMemory = 0; }},
      {"bank pool", [](AudioConfig& c) { c.bankPoolSize = 0; }},
      {"positioning paths", [](AudioConfig& c) { c.maxPositioningPaths = 0; }},
      {"transitions", [](AudioConfig& c) { c.maxTransitions = 0; }},
  };
  KCORE::FatalErrorCallback previous = KCORE::SetFatalErrorHandler(AudioRecordFatal);
  for (const auto& [name, edit] : cases) {
    g_audioFatalMessages.clear();
    AudioConfig config = AudioLoopbackConfig(folder.Path());
    edit(config);
    AudioEventSystem system;
    system.Init(config);
    ASSERT_EQ(g_audioFatalMessages.size(), 1u) << name;
    EXPECT_EQ(g_audioFatalMessages[0], "AudioEventSystem::Init: Invalid AudioConfig.") << name;
    EXPECT_FALSE(system.IsInitialised()) << name;
    EXPECT_FALSE(system.GetEngine().IsInitialised()) << name;
    EXPECT_EQ(system.GetBankHandler(), nullptr) << name;
  }
  KCORE::SetFatalErrorHandler(previous);
}

TEST_F(AudioEventSystemTest, GameObjectIdsCountUpAndAreNeverReused) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  ASSERT_TRUE(system.GetEngine().IsInitialised());
  EXPECT_EQ(system.CreateGameObject("a"), 1u);
  EXPECT_EQ(system.CreateGameObject("b"), 2u);
  system.DestroyGameObject(2);
  system.DestroyGameObject(1);
  EXPECT_EQ(system.CreateGameObject("c"), 3u);
  EXPECT_TRUE(system.GetEngine().IsGameObjectRegistered(KAUDIO::kGlobalEventObject));
  // Every new object carries the four ambience environments.
  EnvironmentValue values[4];
  uint32_t count = 4;
  ASSERT_EQ(system.GetEngine().GetEnvironmentValues(3, values, &count), Result::Success);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(values[3].environmentId, AudioEventSystem::GetId("WareHouse"));
}

TEST_F(AudioEventSystemTest, InitLoadsTheInitialBankAndSetsTheGlobalVolumes) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  EXPECT_EQ(system.GetBankUseCount("Init.bnk"), 1u);
  EXPECT_TRUE(system.GetEngine().IsBankLoaded(HashName("Init.bnk")));
  EXPECT_EQ(system.GetDispatcher()->GetBasePath(), folder.Path() + "\\");
  for (const char* name : {"Global_Music_Volume", "Global_SFX_Volume", "Global_Voice_Volume"}) {
    float value = 0.0f;
    ASSERT_TRUE(system.GetEngine().GetRtpcValue(AudioEventSystem::GetId(name), KAUDIO::kAllGameObjects, &value));
    EXPECT_FLOAT_EQ(value, 0.8f) << name;
  }
  // The four environments are bypassed until a trigger turns one on.
  int warehouse = system.FindEnvironmentIndex(AudioEventSystem::GetId("WareHouse"));
  EXPECT_EQ(warehouse, 3);
  EXPECT_EQ(system.FindEnvironmentIndex(AudioEventSystem::GetId("Nowhere")), -1);
  EXPECT_TRUE(system.GetEngine().IsEnvironmentBypassed(AudioEventSystem::GetId("WareHouse")));
  system.SetEnvironmentBypass(warehouse, true);
  EXPECT_FALSE(system.GetEngine().IsEnvironmentBypassed(AudioEventSystem::GetId("WareHouse")));
  system.Shutdown();
  EXPECT_FALSE(system.IsInitialised());
  EXPECT_EQ(system.GetBankUseCount("Init.bnk"), 0u);
}

TEST_F(AudioEventSystemTest, ListenersAndTheNearestOne) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  const KCORE::Vector3 front{0, 0, 1}, top{0, 1, 0};
  system.SetListener(0, front, top, {0, 0, 0}, {1, 0, 0});
  // Listener 1 is inactive: setting it changes nothing, and listener 0 is
  // the nearest even for a point on top of listener 1's stored place.
  system.SetListener(1, front, top, {100, 0, 0}, {0, 0, 0});
  EXPECT_EQ(system.GetListenerPosition(1).x, 0.0f);
  EXPECT_FLOAT_EQ(system.GetNearestListenerDistance({100, 0, 0}), 100.0f);
  system.SetListenerActive(1, true);
  system.SetListener(1, front, top, {100, 0, 0}, {0, 2, 0});
  EXPECT_FLOAT_EQ(system.GetNearestListenerDistance({90, 0, 0}), 10.0f);
  EXPECT_EQ(system.GetNearestListenerVelocity({90, 0, 0}).y, 2.0f);
  EXPECT_EQ(system.GetNearestListenerPosition({10, 0, 0}).x, 0.0f);
  EXPECT_EQ(system.GetNearestListenerVelocity({10, 0, 0}).x, 1.0f);
}

TEST_F(AudioEventSystemTest, TheEmitterPointIsWhereTheLineFromTheListenerEntersTheBox) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  system.SetListener(0, {0, 0, 1}, {0, 1, 0}, {0, 0, -10}, {0, 0, 0});
  KCORE::Matrix4 transform;
  transform.SetTranslation({0, 0, 5});
  KCORE::Vector3 point;
  ASSERT_TRUE(system.GetEmitterPointOnBox(&point, transform, {0, 0, 0}, {-1, -1, -2}, {1, 1, 2}));
  EXPECT_NEAR(point.z, 3.0f, 1e-4f);
  EXPECT_NEAR(point.x, 0.0f, 1e-4f);
  // Inside the box the entry lies behind the listener.
  system.SetListener(0, {0, 0, 1}, {0, 1, 0}, {0, 0, 5.5f}, {0, 0, 0});
  ASSERT_TRUE(system.GetEmitterPointOnBox(&point, transform, {0, 0, 0}, {-1, -1, -2}, {1, 1, 2}));
  EXPECT_NEAR(point.z, 7.0f, 1e-4f);
}

TEST_F(AudioEventSystemTest, PausedFramesAreTheOnesWithTheRunningWordZero) {
  KENGINE::FrameRecord frame;
  EXPECT_FALSE(AudioEventSystem::IsPaused(frame));
  frame.paused = true;
  EXPECT_TRUE(AudioEventSystem::IsPaused(frame));
}

TEST_F(AudioEventSystemTest, InitRegistersTheEffectPlugInsInTheirOrder) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  const PluginId expected[] = {{0, 106}, {0, 118}, {0, 108},   {0, 109}, {0, 115}, {0, 105}, {0, 110},
                               {256, 110}, {0, 125}, {0, 126}, {0, 131}, {0, 129}, {0, 130}};
  PluginId got[16];
  ASSERT_EQ(system.GetEngine().GetRegisteredEffectPlugins(got, 16), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(got[i].company, expected[i].company) << i;
    EXPECT_EQ(got[i].id, expected[i].id) << i;
  }
}

// After the effects: the generated sources, the motion generator and the
// rumble device, then the Vorbis codec; player 0 feels listener 0, whose
// motion stays off until the options turn it on.
TEST_F(AudioEventSystemTest, InitRegistersSourcesMotionAndTheCodecAfterTheEffects) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  SoundEngine& engine = system.GetEngine();
  PluginRegistration got[32];
  const uint32_t count = engine.GetRegisteredPlugins(got, 32);
  const uint32_t effects = engine.GetRegisteredEffectPlugins(nullptr, 0);
  ASSERT_EQ(effects, 13u);
  for (uint32_t i = 0; i < effects; ++i) EXPECT_EQ(got[i].type, PluginType::Effect) << i;
  const PluginRegistration after[] = {{PluginType::Source, 0, 101},
                                      {PluginType::Source, 0, 100},
                                      {PluginType::MotionSource, 0, 405},
                                      {PluginType::MotionDevice, 0, 406},
                                      {PluginType::Codec, 0, 4}};
  ASSERT_EQ(count, effects + std::size(after));
  for (std::size_t i = 0; i < std::size(after); ++i) {
    EXPECT_EQ(got[effects + i].type, after[i].type) << i;
    EXPECT_EQ(got[effects + i].company, after[i].company) << i;
    EXPECT_EQ(got[effects + i].id, after[i].id) << i;
  }
  PluginId device;
  uint32_t listener = 9;
  ASSERT_TRUE(engine.GetPlayerMotionDevice(0, &device, &listener));
  EXPECT_EQ(device.company, 0u);
  EXPECT_EQ(device.id, 406u);
  EXPECT_EQ(listener, 0u);
  EXPECT_FALSE(engine.IsListenerMotionOn(0));
  EXPECT_TRUE(engine.IsListenerAudioOn(0));
}

// The codec is registered before the initial bank loads: its Ogg Vorbis
// media play.
TEST_F(AudioEventSystemTest, TheInitialBanksVorbisMediaPlay) {
  std::vector<uint8_t> vorbis = MakeSineVorbis(440.0, 0.5);
  if (vorbis.empty()) GTEST_SKIP() << "this libsndfile cannot write Ogg Vorbis";
  folder.Write("1.wem", vorbis);
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(folder.Path()));
  ASSERT_NE(system.PostEvent(KAUDIO::kGlobalEventObject, "Play_Init"), 0u);
  std::vector<float> mix(2 * 9600);
  ASSERT_EQ(system.GetEngine().RenderLoopback(mix.data(), 9600), Result::Success);
  EXPECT_NEAR(ChannelFrequency(mix, 0, system.GetEngine().GetSampleRate()), 440.0, 3.0);
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
// The race bank's crash plays through a reverb: heard on after its media
// has ended, where a dry sound is silent.
TEST_F(AudioEventSystemTest, TheSampleCrashRingsOnThroughItsReverb) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(KLIB_SAMPLE_RECORDS_DIR "/Data/Sound/SoundEvents"));
  SoundEngine& engine = system.GetEngine();
  if (!engine.AreEffectsAvailable()) GTEST_SKIP() << "this OpenAL has no effect extension";
  ASSERT_EQ(engine.LoadBank("Race.bnk", nullptr), Result::Success);
  KAUDIO::GameObjectId car = system.CreateGameObject("Car");
  ASSERT_NE(system.PostEvent(car, "Play_Crash"), 0u);
  const uint32_t rate = engine.GetSampleRate();
  std::vector<float> crash(2 * size_t(rate) * 8 / 10), after(2 * size_t(rate) / 5);
  engine.RenderLoopback(crash.data(), rate * 8 / 10);
  engine.RenderLoopback(after.data(), rate / 5);
  const double level = ChannelRms(crash, 0), tail = ChannelRms(after, 0);
  ASSERT_GT(level, 0.01);
  // The reverb's tail is faint (the crash has faded by 40 dB at its end),
  // but a dry sound leaves exact silence there.
  EXPECT_GT(tail, 0.001 * level) << "crash " << level;
}

// The game's own banks: the race bank is stored by id and found by name; the
// in-game music event's fixed id plays, and pausing ducks the music.
TEST_F(AudioEventSystemTest, TheSampleBanksPlayTheInGameMusicAndPausingDucksIt) {
  AudioEventSystem system;
  system.Init(AudioLoopbackConfig(KLIB_SAMPLE_RECORDS_DIR "/Data/Sound/SoundEvents"));
  ASSERT_TRUE(system.GetEngine().IsBankLoaded(HashName("Init.bnk")));
  ASSERT_EQ(system.GetEngine().LoadBank("Race.bnk", nullptr), Result::Success);
  KAUDIO::GameObjectId music = system.CreateGameObject("Audio.InGameMusic");
  ASSERT_NE(system.PostEvent(music, 0x8E3692EDu), 0u);
  auto render = [&] {
    std::vector<float> skip(2 * 2400), mix(2 * 9600);
    system.GetEngine().RenderLoopback(skip.data(), 2400);
    system.GetEngine().RenderLoopback(mix.data(), 9600);
    return ChannelRms(mix, 0);
  };
  double racing = render();
  EXPECT_GT(racing, 0.01);
  system.SetState(AudioEventSystem::GetId("Game_State"), AudioEventSystem::GetId("Paused"));
  // The music's envelope changes over the loop: the bus gain of 0.3 shows
  // as a level well below the racing one, not as an exact ratio.
  double paused = render() / racing;
  EXPECT_GT(paused, 0.1);
  EXPECT_LT(paused, 0.5);
  system.StopAll(KAUDIO::kAllGameObjects);
  EXPECT_FALSE(system.IsGameObjectActive(music));
}
#endif

}  // namespace
