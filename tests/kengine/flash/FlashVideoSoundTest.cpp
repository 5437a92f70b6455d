// Video sound through the sound engine's audio input on a loopback output,
// fed by a generated stream: formats by channel count, playing, pausing into
// silence with the position kept, stopping, and callbacks for stale ids.

#include "kengine/flash/FlashVideoSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace KFLASH;
using namespace PLATFORM::SOUND;

namespace {

// Both the engine's output rate and the stereo test's stream rate, so Render's default 4800 frames
// are 100 ms of sound and 24000 are 500 ms.
constexpr uint32_t kFlashVideoTestRate = 48000;

// A sine on every channel, channel c at 400 + 200 c Hz.
class FlashVideoTestTone : public FlashVideoPcmSource {
 public:
  explicit FlashVideoTestTone(uint32_t rate) : rate_(rate) {}
  // Fills every request in full, so the stream never runs dry. The running frame count keeps the
  // sine's phase unbroken from one call to the next; it moves on only after all channels are
  // written, so they share one start frame.
  uint32_t GetSamples(float* const* channels, uint32_t count, uint32_t frames) override {
    for (uint32_t c = 0; c < count; ++c)
      for (uint32_t f = 0; f < frames; ++f)
        channels[c][f] = 0.5f * float(std::sin(2.0 * 3.14159265358979 * (400.0 + 200.0 * c) * double(frame_ + f) / rate_));
    frame_ += frames;
    return frames;
  }

 private:
  uint32_t rate_;
  uint64_t frame_ = 0;
};

void* FlashVideoTestAllocate(void*, std::size_t size) { return std::malloc(size); }
void FlashVideoTestFree(void*, void* block) { std::free(block); }

// Takes one side of an interleaved stereo mix: channel 0 is samples 0, 2, 4, channel 1 is 1, 3, 5.
// A sine of amplitude 0.5 has an RMS of about 0.354, well over the 0.2 asked for below. The mix
// must hold at least one frame, as the sum is divided by the frame count.
double FlashVideoTestRms(const std::vector<float>& mix, int channel) {
  double sum = 0.0;
  for (size_t i = channel; i < mix.size(); i += 2) sum += double(mix[i]) * mix[i];
  return std::sqrt(sum / double(mix.size() / 2));
}

class FlashVideoSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the engine starts, so positions follow AdvanceMs and not the wall
    // clock.
    KCORE::SetDefaultTimeSource(&clock);
    MemoryHooks hooks;
    hooks.allocate = FlashVideoTestAllocate;
    hooks.free = FlashVideoTestFree;
    InitSettings settings;
    settings.output = OutputKind::Loopback;
    settings.sampleRate = kFlashVideoTestRate;
    ASSERT_EQ(engine.Init(settings, hooks, &streams), Result::Success);
    engine.SetListenerPosition(0, ListenerPosition{});
    system = std::make_unique<FlashVideoSoundSystem>(&engine);
    ASSERT_TRUE(system->IsInitialised());
  }
  void TearDown() override {
    // The system was built on a pointer to the engine, so it goes first; the clock is unhooked
    // last, before the fixture destroys it.
    system.reset();
    engine.Term();
    KCORE::SetDefaultTimeSource(nullptr);
  }
  // Renders without moving the clock, so sound and position can be advanced separately.
  std::vector<float> Render(uint32_t frames = 4800) {
    std::vector<float> mix(2 * size_t(frames));
    engine.RenderLoopback(mix.data(), frames);
    return mix;
  }

  KCORE::ManualTimeSource clock;
  StreamManager streams;
  SoundEngine engine;
  std::unique_ptr<FlashVideoSoundSystem> system;
};

// The low bits of each expected word repeat the mask. Four channels get mono's mask 0x4 yet a word
// of their own.
TEST(FlashVideoSoundFormat, ChannelCountsGiveTheirSpeakerMasksAndFormatWords) {
  struct Case {
    uint32_t channels, mask, word;
  } cases[] = {{6, 0x3F, 0xB880003Fu}, {2, 0x3, 0xA8800003u}, {1, 0x4, 0xA4800004u}, {4, 0x4, 0xB0800004u}};
  for (const Case& c : cases) {
    EXPECT_EQ(FlashVideoSoundSystem::ChannelMask(c.channels), c.mask) << c.channels;
    EXPECT_EQ(FlashVideoSoundSystem::FormatWord(c.channels), c.word) << c.channels;
  }
}

TEST_F(FlashVideoSoundTest, AStereoVideoIsHeardAndPausingGivesSilenceKeepingThePosition) {
  auto stream = system->Create();
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->CreateOutput(0, kFlashVideoTestRate));
  ASSERT_TRUE(stream->CreateOutput(2, kFlashVideoTestRate));
  EXPECT_TRUE(engine.IsGameObjectRegistered(stream->GetGameObject()));
  // Seeded with 1 so that the 0 below must have been written. The unit changes too: 1000 per
  // second here, 1000000 once playing, so a position means samples divided by rate.
  uint64_t samples = 1;
  uint32_t rate = 0;
  stream->GetPosition(&samples, &rate);
  EXPECT_EQ(samples, 0u);
  EXPECT_EQ(rate, 1000u);

  stream->Start(std::make_shared<FlashVideoTestTone>(kFlashVideoTestRate));
  EXPECT_EQ(stream->GetState(), FlashVideoSound::Playing);
  EXPECT_EQ(system->GetPlayingCount(), 1u);
  AudioInputFormat format;
  FlashVideoSoundSystem::OnGetFormat(stream->GetPlayingId(), system.get(), &format);
  EXPECT_EQ(format.channelMask, 0x3u);
  EXPECT_EQ(format.formatWord, 0xA8800003u);
  Render();
  std::vector<float> mix = Render();
  EXPECT_GT(FlashVideoTestRms(mix, 0), 0.2);
  EXPECT_GT(FlashVideoTestRms(mix, 1), 0.2);
  EXPECT_GT(stream->GetSamplesDelivered(), 0u);
  // The two renders above added nothing to the position: 250 ms on the clock at 1000000 per second
  // is 250000.
  clock.AdvanceMs(250);
  stream->GetPosition(&samples, &rate);
  EXPECT_EQ(rate, 1000000u);
  EXPECT_EQ(samples, 250000u);

  // Paused: the plug-in hands over silence and the position stands still.
  stream->Pause(true);
  // Read after the pause and compared after 28800 more frames: the silence handed over isn't
  // counted as delivered.
  const uint64_t delivered = stream->GetSamplesDelivered();
  clock.AdvanceMs(500);
  Render(24000);  // what was queued before the pause plays out
  mix = Render();
  EXPECT_LT(FlashVideoTestRms(mix, 0), 1e-4);
  EXPECT_EQ(stream->GetSamplesDelivered(), delivered);
  stream->GetPosition(&samples, &rate);
  EXPECT_EQ(samples, 250000u);
  stream->Pause(false);
  Render();
  EXPECT_GT(FlashVideoTestRms(Render(), 0), 0.2);

  // The volume is the gain the engine asks for.
  stream->SetVolume(0.25f);
  EXPECT_FLOAT_EQ(FlashVideoSoundSystem::OnGetGain(stream->GetPlayingId(), system.get()), 0.25f);

  // Kept before Stop, as the late callbacks below need the id that was playing.
  const PlayingId old = stream->GetPlayingId();
  stream->Stop();
  EXPECT_EQ(stream->GetState(), FlashVideoSound::Stopped);
  EXPECT_EQ(system->GetPlayingCount(), 0u);
  stream->GetPosition(&samples, &rate);
  EXPECT_EQ(samples, 0u);
  EXPECT_LT(FlashVideoTestRms(Render(), 0), 1e-4);
  // A late callback for the stopped id: no data, the format untouched, gain 1.
  AudioInputBuffer buffer;
  buffer.validFrames = 7;
  FlashVideoSoundSystem::OnExecute(old, system.get(), &buffer);
  EXPECT_EQ(buffer.validFrames, 0u);
  EXPECT_EQ(buffer.status, kAudioInputNoMoreData);
  AudioInputFormat untouched;
  untouched.sampleRate = 1234;
  FlashVideoSoundSystem::OnGetFormat(old, system.get(), &untouched);
  EXPECT_EQ(untouched.sampleRate, 1234u);
  EXPECT_FLOAT_EQ(FlashVideoSoundSystem::OnGetGain(old, system.get()), 1.0f);
  stream->DestroyOutput();
  EXPECT_FALSE(engine.IsGameObjectRegistered(stream->GetGameObject()));
}

TEST_F(FlashVideoSoundTest, MonoAndSurroundVideosAreHeardThroughTheirSpeakers) {
  for (uint32_t channels : {1u, 6u}) {
    auto stream = system->Create();
    // 44100 into a 48000 output, so these streams also go through a rate change.
    ASSERT_TRUE(stream->CreateOutput(channels, 44100));
    stream->Start(std::make_shared<FlashVideoTestTone>(44100));
    Render();
    std::vector<float> mix = Render();
    EXPECT_GT(FlashVideoTestRms(mix, 0), 0.1) << channels;
    // A centre-only video is heard alike on both sides.
    if (channels == 1) EXPECT_NEAR(FlashVideoTestRms(mix, 0), FlashVideoTestRms(mix, 1), 0.01);
  }
  // Streams gone: their voices and map entries went with them.
  EXPECT_EQ(system->GetPlayingCount(), 0u);
  // No render runs after the last stream goes out of scope, so its voice must end with the stream
  // and not at the next block.
  EXPECT_EQ(engine.GetPlayingVoiceCount(), 0u);
}

TEST(FlashVideoSoundSystemStart, WithoutASoundEngineNoStreamsAreMade) {
  FlashVideoSoundSystem none(nullptr);
  EXPECT_FALSE(none.IsInitialised());
  EXPECT_EQ(none.Create(), nullptr);
  none.Update();
  SoundEngine stopped;
  // An engine that exists but was never given Init counts as no engine.
  FlashVideoSoundSystem idle(&stopped);
  EXPECT_FALSE(idle.IsInitialised());
}

}  // namespace
