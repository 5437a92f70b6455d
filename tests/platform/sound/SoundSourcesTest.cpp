// Generated sources (sine and silence) named by banks, the Vorbis codec's
// registration, and the motion engine's set-up, heard through a loopback
// device.

#include <gtest/gtest.h>

#include <algorithm>

#include "SoundTestSupport.h"
#include "platform/sound/SoundSources.h"

namespace {

using namespace SOUNDTEST;

constexpr uint32_t kSourceTestRate = 48000;
constexpr uint32_t kSourceTestVorbisMedia = 7;
// Seconds. At 48000 Hz this is 12000 frames, the figure the render lengths in the playing test are
// built around.
constexpr float kSourceTestSilence = 0.25f;

// Parameters are keyed by the hash of their name, so the spelling must match the one the source
// plug-in looks for.
BankEffectParameter SourceSetting(const char* name, float value) { return {HashName(name), value}; }

// Every sound has an event "Play_<sound>".
BankData SourceTestBank() {
  BankData b;
  b.bankId = HashName("Sources.bnk");
  // Adds a sound together with the event that plays it, and returns the sound's id so that a
  // source can be tied to it in the same expression.
  auto sound = [&](const char* name, uint32_t flags) {
    BankSound s;
    s.id = HashName(name);
    s.flags = flags;
    b.sounds.push_back(s);
    BankEvent e;
    e.id = HashName((std::string("Play_") + name).c_str());
    e.actions.push_back({ActionType::Play, s.id, 0});
    b.events.push_back(e);
    return s.id;
  };
  // Ties a generated source to a sound by id. The sound itself carries no media; its signal comes
  // from the plug-in and these settings.
  auto source = [&](uint32_t sound, uint32_t plugin, std::initializer_list<BankEffectParameter> settings) {
    BankSource src;
    src.sound = sound;
    src.plugin = plugin;
    src.parameters.assign(settings.begin(), settings.end());
    b.sources.push_back(src);
  };
  // No duration is given, so the generator's default applies, and the loop flag carries the tone
  // on past it.
  source(sound("Sine", SoundFlags::Loop), 100, {SourceSetting("frequency", 440.0f), SourceSetting("level", 0.5f)});
  // Not looped, so its voice can end by itself after the set duration.
  source(sound("Gap", 0), 101, {SourceSetting("duration", kSourceTestSilence)});
  // No such plug-in exists, which gives the bank one source that can never play.
  source(sound("Unknown", 0), 150, {});
  sound("Vorbis", SoundFlags::Loop);
  // Relies on the Vorbis sound being the last one added; another sound() call in between would
  // give the media to the wrong sound.
  b.sounds.back().media = kSourceTestVorbisMedia;
  b.media.push_back(kSourceTestVorbisMedia);
  return b;
}

// The engine with the sources bank's files.
struct SourceRig : LoopbackRig {
  // The bank and media bytes are in place before the engine starts. The media is stored under
  // "7.wem", the name MemoryFiles builds from its id, and is empty when no Vorbis encoder is
  // available.
  SourceRig() {
    std::string error;
    EXPECT_TRUE(WriteBank(SourceTestBank(), files.files["Sources.bnk"], &error)) << error;
    files.files[std::to_string(kSourceTestVorbisMedia) + ".wem"] = MakeSineVorbis(660.0, 0.5, kSourceTestRate);
    EXPECT_TRUE(Start(kSourceTestRate, kObject));
  }
  // Runs before the base's members are destroyed, so the engine is shut down and its blocks
  // counted while the counter still exists, even when an ASSERT leaves the test early.
  ~SourceRig() { Stop(); }
  PlayingId Play(const char* sound) { return engine.PostEvent((std::string("Play_") + sound).c_str(), kObject); }

  static constexpr GameObjectId kObject = 3;
};

TEST(SoundSourcePlugins, TheTableGeneratesEachSignal) {
  ASSERT_NE(FindSourcePlugin(0, 100), nullptr);
  EXPECT_EQ(FindSourcePlugin(0, 100)->kind, SourceKind::Sine);
  ASSERT_NE(FindSourcePlugin(0, 101), nullptr);
  EXPECT_EQ(FindSourcePlugin(0, 101)->kind, SourceKind::Silence);
  EXPECT_EQ(FindSourcePlugin(0, 200), nullptr) << "the audio input is not generated";
  EXPECT_EQ(FindSourcePlugin(1, 100), nullptr);

  const SourcePluginInfo& silence = *FindSourcePlugin(0, 101);
  BankSource quiet;
  quiet.plugin = 101;
  quiet.parameters.push_back(SourceSetting("duration", 0.5f));
  SoundVector<int16_t> zeros = GenerateSource(silence, quiet, kSourceTestRate);
  // Half a second at 48000 Hz is 24000 samples.
  EXPECT_EQ(zeros.size(), kSourceTestRate / 2);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](int16_t v) { return v == 0; }));
  quiet.parameters[0].value = 1e9f;  // clamped to the longest
  EXPECT_EQ(GenerateSource(silence, quiet, kSourceTestRate).size(), size_t(kSourceMaxDuration * kSourceTestRate));

  const SourcePluginInfo& sine = *FindSourcePlugin(0, 100);
  struct Case {
    float frequency, level, duration;
  };
  // Chosen for exact and inexact fits: 440 Hz for 1 s is 440 periods, 1000 Hz for 0.1 s is 100,
  // and 27.5 Hz for 0.05 s is 1.375, which rounds to a single period.
  for (const Case& c : {Case{440.0f, 0.5f, 1.0f}, Case{1000.0f, 1.0f, 0.1f}, Case{27.5f, 0.25f, 0.05f}}) {
    BankSource tone;
    tone.plugin = 100;
    tone.parameters = {SourceSetting("frequency", c.frequency), SourceSetting("level", c.level),
                       SourceSetting("duration", c.duration)};
    SoundVector<int16_t> s = GenerateSource(sine, tone, kSourceTestRate);
    // Whole periods, at least one, near the duration asked for.
    const double periods = double(s.size()) * c.frequency / kSourceTestRate;
    // The tolerance is for lengths that are not whole samples: one period of 27.5 Hz is about
    // 1745.45 samples, and rounding that shifts the period count by less than 0.001.
    EXPECT_NEAR(periods, std::max(1.0, std::round(double(c.duration) * c.frequency)), 0.01) << c.frequency;
    const int16_t peak = *std::max_element(s.begin(), s.end());
    EXPECT_NEAR(peak / 32767.0, c.level, 0.01) << c.frequency;
    // It starts and ends at a zero crossing, so a loop has no click.
    EXPECT_EQ(s.front(), 0);
    // The steepest step between two samples of the sine is peak * 2 * pi * frequency / rate. The
    // limit is twice that plus 2 for rounding: at 440 Hz and level 0.5 the step is about 944 and
    // the limit 1889.
    EXPECT_LT(std::abs(int(s.back())), int(32767 * c.level * 4 * 3.1416 * c.frequency / kSourceTestRate) + 2);
  }
}

TEST(SoundSourcePlugins, ARegisteredSineAndSilencePlayAsTheyAreSet) {
  SourceRig rig;
  ASSERT_EQ(rig.engine.RegisterSourcePlugin(0, 100), Result::Success);
  ASSERT_EQ(rig.engine.RegisterSourcePlugin(0, 101), Result::Success);
  ASSERT_EQ(rig.engine.LoadBank("Sources.bnk", nullptr), Result::Success);

  ASSERT_NE(rig.Play("Sine"), 0u);
  std::vector<float> mix = rig.Render(kSourceTestRate / 2);
  EXPECT_NEAR(ChannelFrequency(mix, 0, kSourceTestRate), 440.0, 2.0);
  EXPECT_GT(ChannelRms(mix, 0), 0.1);
  // It loops past its one second.
  rig.Render(kSourceTestRate);
  // By now 1.5 s have been rendered, so a tone is still heard only if the one-second signal was
  // repeated.
  EXPECT_NEAR(ChannelFrequency(rig.Render(kSourceTestRate / 4), 1, kSourceTestRate), 440.0, 2.0);
  rig.engine.StopAll();
  // Gives the engine a pass to act on the stop, so the zero peak below is about the silence alone.
  rig.engine.RenderAudio();

  // Silence: zeros, and its voice lasts its duration.
  ASSERT_NE(rig.Play("Gap"), 0u);
  // 80% of the duration, about 9600 of 12000 frames: the voice is silent but must still be active.
  mix = rig.Render(uint32_t(kSourceTestRate * kSourceTestSilence * 0.8f));
  EXPECT_EQ(PeakAbs(mix), 0.0);
  EXPECT_TRUE(rig.engine.IsGameObjectActive(SourceRig::kObject));
  // Another 40% brings the total to about 14400 frames, past the end, so the voice must have
  // finished.
  rig.Render(uint32_t(kSourceTestRate * kSourceTestSilence * 0.4f));
  rig.engine.RenderAudio();
  EXPECT_FALSE(rig.engine.IsGameObjectActive(SourceRig::kObject));
  // Both plug-ins were registered before the load, so no complaint may appear.
  EXPECT_EQ(rig.Said("is not registered: its sounds"), 0);
}

TEST(SoundSourcePlugins, UnregisteredOrUnknownSourcesPlayNothingAndSaySo) {
  SourceRig rig;
  ASSERT_EQ(rig.engine.LoadBank("Sources.bnk", nullptr), Result::Success);
  // Named at load: the engine has no plug-in 150.
  EXPECT_EQ(rig.Said("company 0 id 150"), 1);
  // Played twice, so a message given on every attempt would be counted twice and fail the check
  // below.
  for (int i = 0; i < 2; ++i) {
    rig.Play("Sine");
    rig.Play("Unknown");
  }
  EXPECT_EQ(rig.engine.GetPlayingVoiceCount(), 0u);
  EXPECT_EQ(PeakAbs(rig.Render(4800)), 0.0);
  // Once, naming the plug-in.
  EXPECT_EQ(rig.Said("Sine (company 0, id 100) is not registered"), 1);
  // Still the one message from loading; trying to play the sound added none.
  EXPECT_EQ(rig.Said("company 0 id 150"), 1);

  // Registered later, the same bank's sine plays.
  ASSERT_EQ(rig.engine.RegisterSourcePlugin(0, 100), Result::Success);
  // The bank is not loaded again: a source's registration counts when it is played, unlike a
  // codec's, which counts when the bank is loaded.
  rig.Play("Sine");
  EXPECT_NEAR(ChannelFrequency(rig.Render(kSourceTestRate / 4), 0, kSourceTestRate), 440.0, 2.0);
}

TEST(SoundCodecs, VorbisMediaPlayOnlyInBanksLoadedAfterTheCodecIsRegistered) {
  SourceRig rig;
  // MakeSineVorbis gives no bytes when the encoder is missing, and nothing below could then be
  // tested.
  if (rig.files.files["7.wem"].empty()) GTEST_SKIP() << "this libsndfile cannot write Ogg Vorbis";
  ASSERT_EQ(rig.engine.LoadBank("Sources.bnk", nullptr), Result::Success);
  EXPECT_EQ(rig.Said("media 7 refused: Ogg Vorbis, whose codec (company 0, id 4) is not registered"), 1);
  rig.Play("Vorbis");
  EXPECT_EQ(PeakAbs(rig.Render(4800)), 0.0);
  // The media was refused at load, so registering the codec is not enough; the bank has to be
  // unloaded and loaded again.
  ASSERT_EQ(rig.engine.UnloadBank("Sources.bnk"), Result::Success);

  EXPECT_FALSE(rig.engine.IsCodecRegistered(0, 4));
  ASSERT_EQ(rig.engine.RegisterCodec(0, 4), Result::Success);
  EXPECT_TRUE(rig.engine.IsCodecRegistered(0, 4));
  ASSERT_EQ(rig.engine.LoadBank("Sources.bnk", nullptr), Result::Success);
  rig.Play("Vorbis");
  std::vector<float> mix = rig.Render(kSourceTestRate / 2);
  EXPECT_NEAR(ChannelFrequency(mix, 0, kSourceTestRate), 660.0, 3.0);
  EXPECT_GT(ChannelRms(mix, 0), 0.1);

  // One pair has the wrong id and the other the wrong company, so both halves must match.
  for (const PluginId& p : {PluginId{0, 5}, PluginId{1, 4}}) {
    // Cleared so that the count covers this pair's message alone.
    rig.messages.clear();
    EXPECT_EQ(rig.engine.RegisterCodec(p.company, p.id), Result::UnknownId);
    EXPECT_EQ(rig.Said(("no codec company " + std::to_string(p.company)).c_str()), 1);
  }
}

TEST(SoundMotion, TheGeneratorAndRumbleDeviceRegisterAndAPlayerFeelsAListener) {
  SoundEngine idle;
  // This engine was never initialised, so even a valid device id is refused.
  EXPECT_EQ(idle.RegisterMotionDevice(0, 406), Result::NotInitialised);
  SourceRig rig;
  SoundEngine& e = rig.engine;
  // 405 is the generator and 406 the device; each is unknown to the other's registration call.
  EXPECT_EQ(e.RegisterMotionPlugin(0, 406), Result::UnknownId);
  EXPECT_EQ(e.RegisterMotionDevice(0, 405), Result::UnknownId);
  // A device must be registered before a player is given it.
  EXPECT_EQ(e.AddPlayerMotionDevice(0, 0, 406), Result::UnknownId);
  // Also shows that both output pointers may be null.
  EXPECT_FALSE(e.GetPlayerMotionDevice(0, nullptr, nullptr));
  EXPECT_EQ(e.RegisterMotionPlugin(0, 405), Result::Success);
  EXPECT_EQ(e.RegisterMotionDevice(0, 406), Result::Success);
  // The maximum is a count, so as an index it is one past the last player; the same holds for
  // listeners below.
  EXPECT_EQ(e.AddPlayerMotionDevice(SoundEngine::kMaxPlayers, 0, 406), Result::InvalidParameter);
  EXPECT_EQ(e.AddPlayerMotionDevice(1, 0, 406), Result::Success);
  EXPECT_EQ(e.SetPlayerListener(1, 2), Result::Success);
  EXPECT_EQ(e.SetPlayerListener(1, SoundEngine::kMaxListeners), Result::InvalidParameter);
  PluginId device;
  // Starts at a value no check expects, so the 2 read back must have been written by the call.
  uint32_t listener = 99;
  ASSERT_TRUE(e.GetPlayerMotionDevice(1, &device, &listener));
  EXPECT_EQ(device.id, 406u);
  EXPECT_EQ(listener, 2u);
  // The listener's pipeline switches motion apart from audio.
  EXPECT_TRUE(e.IsListenerMotionOn(2));
  // Keeps audio on and turns motion off for listener 2, as the two checks after it show.
  e.SetListenerPipeline(2, true, false);
  EXPECT_FALSE(e.IsListenerMotionOn(2));
  EXPECT_TRUE(e.IsListenerAudioOn(2));
}

TEST(SoundPluginRegistrations, EveryKindIsListedOnceInRegistrationOrder) {
  SourceRig rig;
  SoundEngine& e = rig.engine;
  e.RegisterEffectPlugin(0, 118);
  e.RegisterSourcePlugin(0, 101);
  e.RegisterMotionPlugin(0, 405);
  // These two calls, one refused and one repeated, must leave the list and its order as they were.
  e.RegisterEffectPlugin(0, 999);  // refused: not listed
  e.RegisterEffectPlugin(0, 118);  // again: not listed twice
  e.RegisterMotionDevice(0, 406);
  e.RegisterCodec(0, 4);
  e.RegisterSourcePlugin(0, 200);  // the audio input
  const PluginRegistration expected[] = {{PluginType::Effect, 0, 118},      {PluginType::Source, 0, 101},
                                         {PluginType::MotionSource, 0, 405}, {PluginType::MotionDevice, 0, 406},
                                         {PluginType::Codec, 0, 4},          {PluginType::Source, 0, 200}};
  // Two slots more than the six expected, so a wrongly listed entry raises the count and fails the
  // check, which also guards the reads in the loop.
  PluginRegistration got[8];
  ASSERT_EQ(e.GetRegisteredPlugins(got, 8), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << i;
    EXPECT_EQ(got[i].company, expected[i].company) << i;
    EXPECT_EQ(got[i].id, expected[i].id) << i;
  }
}

}  // namespace
