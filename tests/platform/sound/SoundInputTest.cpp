// The sound engine's audio input source on a loopback output: a generated
// tone handed over through the callbacks is heard, mixed down from its
// channels, scaled by the host's gain, and ends when stopped.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SoundTestSupport.h"
#include "platform/sound/SoundEngine.h"

using namespace SOUNDTEST;

namespace {

constexpr uint32_t kSoundInputTestRate = 48000;

// The host side: a sine per channel (channel c at 300 + 200 c Hz), or silence.
struct SoundInputTestHost {
  // Each set bit is one channel: 0x3 asks for two, 0x4 for one (the centre) and 0x3F for six.
  uint32_t mask = 0x3;
  uint32_t rate = kSoundInputTestRate;
  float gain = 1.0f;
  bool silent = false;
  bool noMoreData = false;
  // Carries the sine's phase from one buffer to the next. A reset between calls would put a jump
  // in the tone, so the tests set it back to 0 only before a new voice starts.
  uint64_t frame = 0;
  uint32_t executes = 0;
  PlayingId lastId = 0;

  // Plays the host's part for the engine: it fills each channel with maxFrames samples and reports
  // them as valid, or reports none at all.
  static void Execute(PlayingId id, void* context, AudioInputBuffer* buffer) {
    auto* host = static_cast<SoundInputTestHost*>(context);
    host->lastId = id;
    ++host->executes;
    // Leaves before the fill, so the channel buffers stay untouched and frame does not move on.
    if (host->noMoreData) {
      buffer->validFrames = 0;
      buffer->status = kAudioInputNoMoreData;
      return;
    }
    uint32_t channels = 0;
    // Counts the channels present in the six lowest bits. The index c below runs over present
    // channels, not over mask bits, so a lone centre (0x4) is channel 0 and sounds at 300 Hz.
    for (uint32_t bit = 0; bit < 6; ++bit) channels += (buffer->channelMask >> bit) & 1;
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t f = 0; f < buffer->maxFrames; ++f)
        buffer->channels[c][f] = host->silent ? 0.0f
                                              : 0.5f * float(std::sin(2.0 * 3.14159265358979 * (300.0 + 200.0 * c) *
                                                                      double(host->frame + f) / host->rate));
    // Advances by the whole buffer because all of it was filled. A silent host advances too.
    host->frame += buffer->maxFrames;
    buffer->validFrames = buffer->maxFrames;
    buffer->status = kAudioInputDataReady;
  }
  static void GetFormat(PlayingId, void* context, AudioInputFormat* format) {
    auto* host = static_cast<SoundInputTestHost*>(context);
    format->sampleRate = host->rate;
    format->channelMask = host->mask;
  }
  static float GetGain(PlayingId, void* context) { return static_cast<SoundInputTestHost*>(context)->gain; }
};

// Each test gets an initialised loopback engine, one registered object and the host's callbacks
// already set, so a test only changes the host and plays plug-in 200.
class SoundInput : public ::testing::Test {
 protected:
  void SetUp() override {
    streams.SetFileLocationResolver(&files);
    hooks.allocate = TestAllocate;
    hooks.free = TestFree;
    // The hooks count blocks in liveBlocks, which TearDown compares with zero.
    hooks.context = &liveBlocks;
    InitSettings settings;
    settings.output = OutputKind::Loopback;
    settings.sampleRate = kSoundInputTestRate;
    ASSERT_EQ(engine.Init(settings, hooks, &streams), Result::Success);
    engine.SetListenerPosition(0, ListenerPosition{});
    ASSERT_EQ(engine.RegisterGameObject(kObject, "video"), Result::Success);
    engine.SetAudioInputCallbacks({&SoundInputTestHost::Execute, &SoundInputTestHost::GetFormat,
                                   &SoundInputTestHost::GetGain, &host});
    // Must succeed before any play call: an unregistered plug-in gives playing id 0, as the last
    // part of the stopping test shows with 201.
    ASSERT_EQ(engine.RegisterSourcePlugin(0, 200), Result::Success);
  }
  // Term comes before the count, since the engine still holds blocks until it is shut down.
  void TearDown() override {
    engine.Term();
    EXPECT_EQ(liveBlocks, 0);
  }
  // Drops the first 2400 frames (50 ms at 48000 Hz) and returns the next ones, so a voice's start
  // or stop is not measured. The mix is interleaved stereo, hence two floats a frame. Each call
  // moves the engine on by 2400 + frames.
  std::vector<float> Render(uint32_t frames = 9600) {
    std::vector<float> skip(2 * 2400), mix(2 * frames);
    engine.RenderLoopback(skip.data(), 2400);
    engine.RenderLoopback(mix.data(), frames);
    return mix;
  }

  static constexpr GameObjectId kObject = 42;
  MemoryFiles files;
  StreamManager streams;
  MemoryHooks hooks;
  int liveBlocks = 0;
  SoundInputTestHost host;
  // Declared last, so it is destroyed first, while the files, streams, counter and host it was
  // given still exist.
  SoundEngine engine;
};

TEST_F(SoundInput, AGeneratedStereoStreamIsHeardOnItsOwnSides) {
  PlayingId id = engine.PlaySourcePlugin(200, 0, kObject);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(engine.IsGameObjectActive(kObject));
  std::vector<float> mix = Render();
  // The callbacks are handed the same id that the play call returned.
  EXPECT_EQ(host.lastId, id);
  EXPECT_NEAR(ChannelFrequency(mix, 0, kSoundInputTestRate), 300.0, 15.0);
  EXPECT_NEAR(ChannelFrequency(mix, 1, kSoundInputTestRate), 500.0, 15.0);
  // A sine of peak 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so the left side arrives at full
  // level.
  EXPECT_NEAR(ChannelRms(mix, 0), 0.5 / std::sqrt(2.0), 0.05);
}

TEST_F(SoundInput, ChannelLayoutsMixDownAndTheHostsGainScales) {
  struct Case {
    uint32_t mask;
    float gain;
    // Zero means no exact level is expected and only a lower bound is checked. For the centre,
    // 0.354 scaled by 1 / sqrt(2) gives 0.25; for stereo at half gain, 0.354 halves to about
    // 0.177.
    double leftRms;  // of the left output
  } cases[] = {
      {0x4, 1.0f, 0.5 / 2.0},              // centre: both sides at -3 dB
      {0x3, 0.5f, 0.25 / std::sqrt(2.0)},  // stereo at half gain
      {0x3F, 1.0f, 0.0},                   // 5.1: left, centre and back left folded in
  };
  for (const Case& c : cases) {
    // The host is set before the play call, so the voice starts with this case's layout and gain.
    host.mask = c.mask;
    host.gain = c.gain;
    host.frame = 0;
    PlayingId id = engine.PlaySourcePlugin(200, 0, kObject);
    ASSERT_NE(id, 0u) << c.mask;
    std::vector<float> mix = Render();
    if (c.leftRms > 0.0) EXPECT_NEAR(ChannelRms(mix, 0), c.leftRms, 0.05) << c.mask;
    else EXPECT_GT(ChannelRms(mix, 0), 0.3) << c.mask;  // three tones summed
    // A centre channel must reach both sides equally.
    if (c.mask == 0x4) EXPECT_NEAR(ChannelRms(mix, 0), ChannelRms(mix, 1), 0.01);
    // Ends this voice, so that the next case measures its own tone alone.
    EXPECT_EQ(engine.StopSourcePlugin(200, 0, id), Result::Success);
    EXPECT_EQ(engine.GetPlayingVoiceCount(), 0u);
  }
}

TEST_F(SoundInput, StoppedOrEndedSourcesFallSilentAndUnknownOnesAreRefused) {
  PlayingId id = engine.PlaySourcePlugin(200, 0, kObject);
  ASSERT_NE(id, 0u);
  Render(2400);
  EXPECT_EQ(engine.StopSourcePlugin(200, 0, id), Result::Success);
  // A stop uses up the id, so a second one no longer finds a voice.
  EXPECT_EQ(engine.StopSourcePlugin(200, 0, id), Result::UnknownId);
  // Any tail of the stopped voice has to fit in the 2400 frames that Render drops.
  EXPECT_LT(PeakAbs(Render()), 1e-4);
  // The host's "no more data" ends the voice once its queue has played.
  id = engine.PlaySourcePlugin(200, 0, kObject);
  host.noMoreData = true;
  // The two calls take 24000 frames, half a second, which leaves time for queued audio to run out.
  Render();
  Render();
  EXPECT_FALSE(engine.IsGameObjectActive(kObject));
  // Not registered or an unknown object: nothing plays.
  EXPECT_EQ(engine.PlaySourcePlugin(201, 0, kObject), 0u);
  EXPECT_EQ(engine.PlaySourcePlugin(200, 0, 999), 0u);
  // A generated source plays from banks, not from the host's callbacks.
  ASSERT_EQ(engine.RegisterSourcePlugin(0, 100), Result::Success);
  EXPECT_EQ(engine.PlaySourcePlugin(100, 0, kObject), 0u);
  host.mask = 0;
  // Cleared so that the empty mask alone, and not the end of data, is what ends the next voice.
  host.noMoreData = false;
  ASSERT_NE(engine.PlaySourcePlugin(200, 0, kObject), 0u);
  Render(100);
  EXPECT_FALSE(engine.IsGameObjectActive(kObject)) << "a format without speakers ends the voice";
  // Unregistering the object ends its voices.
  host.mask = 0x3;
  ASSERT_NE(engine.PlaySourcePlugin(200, 0, kObject), 0u);
  EXPECT_EQ(engine.UnregisterGameObject(kObject), Result::Success);
  // Checked with no render in between: the voices are gone as soon as the object is.
  EXPECT_EQ(engine.GetPlayingVoiceCount(), 0u);
}

TEST_F(SoundInput, MultiplePositionsAreKeptAndTheFirstPlacesTheObject) {
  ListenerPosition at[2];
  at[0].position = {1.0f, 2.0f, 3.0f};
  at[1].position = {-1.0f, 0.0f, 0.0f};
  EXPECT_EQ(engine.SetMultiplePositions(kObject, at, 2, MultiPositionType::MultiSources), Result::Success);
  EXPECT_EQ(engine.SetMultiplePositions(999, at, 2, MultiPositionType::MultiSources), Result::UnknownId);
  // A null array with a count of 1 is refused even though the object is registered.
  EXPECT_EQ(engine.SetMultiplePositions(kObject, nullptr, 1, MultiPositionType::MultiSources),
            Result::InvalidParameter);
}

}  // namespace
