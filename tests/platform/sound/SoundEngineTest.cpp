// The sound layer heard through a loopback device: placement, curves,
// buses and states, stop-all, banks from the bank thread, and refusals.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "SoundTestSupport.h"

namespace {

using namespace SOUNDTEST;

// Checks the engine by ear: a small bank and one sine file are served from memory, the engine
// mixes into a buffer, and the tests measure level, frequency or peak of the samples. The fixture
// starts an engine on a loopback device for each of its tests. These mostly load the bank, post an
// event, change one thing and render again, so most expectations are ratios between two renders.
// The later tests leave the fixture out and start engines on the default device, the last pair in
// a second process whose error stream is read back.
constexpr uint32_t kSoundTestMediaTone = 1001;
constexpr uint32_t kSoundTestRate = 48000;

// All three sounds loop the same media, so differences heard between them come from their bus,
// curves and flags alone. Music and Sfx both feed Master. Tone3D has to stay the first sound
// pushed, because the default-device test changes it as sounds[0].
BankData SoundTestBank() {
  BankData b;
  b.bankId = HashName("Test.bnk");
  b.parameters.push_back({HashName("Speed"), 0.0f, 0.0f, 100.0f});
  b.parameters.push_back({HashName("Global_Music_Volume"), 1.0f, 0.0f, 1.0f});
  BankGroup g;
  g.id = HashName("MusicState");
  g.kind = GroupKind::State;
  g.defaultState = HashName("Normal");
  g.states.push_back(HashName("Normal"));
  g.states.push_back(HashName("Duck"));
  b.groups.push_back(g);
  BankBus master;
  master.id = HashName("Master");
  b.buses.push_back(master);
  BankBus music;
  music.id = HashName("Music");
  music.parent = master.id;
  music.volumeParameter = HashName("Global_Music_Volume");
  // Only Duck has an entry. In Normal the bus keeps its full gain, which the duck test takes as
  // its reference.
  music.stateGains.push_back({g.id, HashName("Duck"), 0.25f});
  b.buses.push_back(music);
  BankBus sfx;
  sfx.id = HashName("Sfx");
  sfx.parent = master.id;
  b.buses.push_back(sfx);

  BankSound tone;
  tone.id = HashName("Tone3D");
  tone.media = kSoundTestMediaTone;
  tone.bus = sfx.id;
  // The only positioned sound in the bank. The placement tests use it, while the other two are not
  // placed and serve for plain level and pitch measurements.
  tone.flags = SoundFlags::Loop | SoundFlags::Positioned;
  b.sounds.push_back(tone);
  BankSound engine;
  engine.id = HashName("EngineLoop");
  engine.media = kSoundTestMediaTone;
  engine.bus = sfx.id;
  engine.flags = SoundFlags::Loop;
  BankCurve gain;
  gain.parameter = HashName("Speed");
  gain.target = CurveTarget::Gain;
  gain.points.push_back({0.0f, 0.25f});
  gain.points.push_back({100.0f, 1.0f});
  engine.curves.push_back(gain);
  // Copying keeps the parameter and both x values, so only the target and the y values are
  // replaced. At Speed 50 the pitch lies halfway between 1 and 2, at 1.5, and the 440 Hz tone is
  // heard at 660 Hz.
  BankCurve pitch = gain;
  pitch.target = CurveTarget::Pitch;
  pitch.points[0].y = 1.0f;
  pitch.points[1].y = 2.0f;
  engine.curves.push_back(pitch);
  b.sounds.push_back(engine);
  BankSound musicLoop;
  musicLoop.id = HashName("MusicLoop");
  musicLoop.media = kSoundTestMediaTone;
  musicLoop.bus = music.id;
  musicLoop.flags = SoundFlags::Loop;
  b.sounds.push_back(musicLoop);

  // Each event carries a single action. The value matters to SetState, where the target is the
  // group and the value the state to enter; the Play and Stop events leave it at 0.
  auto event = [&](const char* name, ActionType type, uint32_t target, uint32_t value = 0) {
    BankEvent e;
    e.id = HashName(name);
    e.actions.push_back({type, target, value});
    b.events.push_back(e);
  };
  event("Play_Tone", ActionType::Play, tone.id);
  event("Play_Engine", ActionType::Play, engine.id);
  event("Play_Music", ActionType::Play, musicLoop.id);
  event("Stop_Music", ActionType::Stop, musicLoop.id);
  event("Duck_Music", ActionType::SetState, g.id, HashName("Duck"));
  b.media.push_back(kSoundTestMediaTone);
  return b;
}

// EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void. A failed
// write therefore fails the test but still returns whatever bytes there are.
std::vector<uint8_t> SoundTestBankBytes(const BankData& bank) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(WriteBank(bank, bytes, &error)) << error;
  return bytes;
}

// The rig is a base class, so the TEST_F bodies, which derive from this fixture, use its engine,
// files and messages directly.
class SoundEngineTest : public ::testing::Test, protected LoopbackRig {
 protected:
  // The files are in place before the engine starts; media is looked up by its decimal id plus
  // ".wem". If the start fails, gtest skips the test body but still calls TearDown, so Stop also
  // runs after a failed Start.
  void SetUp() override {
    files.files["Test.bnk"] = SoundTestBankBytes(SoundTestBank());
    files.files[std::to_string(kSoundTestMediaTone) + ".wem"] = MakeSineWav(440.0, 0.5, kSoundTestRate);
    ASSERT_TRUE(Start(kSoundTestRate, kObject));
  }
  void TearDown() override { Stop(); }

  // Renders and drops a short lead-in (gain ramps), then measures.
  std::vector<float> Render(uint32_t frames = 9600) {
    // Two floats per frame, left and right interleaved. The dropped 2400 frames are 50 ms at 48000
    // Hz, and the default 9600 are 200 ms, exactly 88 periods of 440 Hz, so the RMS is not skewed
    // by a partial period. Every call moves playback on by both parts, and a change made just
    // before it has the lead-in to settle.
    std::vector<float> skip(2 * 2400), mix(2 * frames);
    engine.RenderLoopback(skip.data(), 2400);
    engine.RenderLoopback(mix.data(), frames);
    return mix;
  }

  static constexpr GameObjectId kObject = 7;
};

// For "a" a single FNV-1a round runs: the 32-bit offset basis xor 0x61, times the prime 16777619,
// cut to 32 bits. Case folding lets code and banks spell a name differently and still meet at the
// same id.
TEST(SoundHash, LowerCasesAndIsFnv1a) {
  EXPECT_EQ(HashName(""), 2166136261u);
  EXPECT_EQ(HashName("a"), 0xE40C292Cu);
  EXPECT_EQ(HashName("Play_Music"), HashName("play_music"));
  EXPECT_NE(HashName("Play_Music"), HashName("Play_Musik"));
}

TEST_F(SoundEngineTest, AToneRightOfTheListenerIsLouderOnTheRightAtTheDistanceLevel) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  engine.SetPosition(kObject, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  ASSERT_NE(engine.PostEvent("Play_Tone", kObject), 0u);
  std::vector<float> near = Render();
  double left = ChannelRms(near, 0), right = ChannelRms(near, 1);
  // Facing +z, the listener has +x on the right. A factor of 4 in level is about 12 dB, far more
  // than ramps or rounding could produce.
  EXPECT_GT(right, 4.0 * left) << "left " << left << " right " << right;
  // A sine of peak 0.5 has an RMS of 0.354; at twice the reference distance
  // the clamped inverse law halves it.
  EXPECT_NEAR(right, 0.354 * 0.5, 0.354 * 0.5 * 0.3);
  EXPECT_NEAR(ChannelFrequency(near, 1, kSoundTestRate), 440.0, 5.0);

  // Twice as far: half the level. Turned round: the other side.
  engine.SetPosition(kObject, {4.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  std::vector<float> far = Render();
  // The direction is unchanged, so panning cancels out of the ratio and only the distance law is
  // left: from 2 to 4 units the level halves.
  EXPECT_NEAR(ChannelRms(far, 1) / right, 0.5, 0.08);
  ListenerPosition turned;
  // Only the front is changed. Looking along -z from the same place puts the object at +x on the
  // left.
  turned.front = {0.0f, 0.0f, -1.0f};
  engine.SetListenerPosition(0, turned);
  std::vector<float> behind = Render();
  EXPECT_GT(ChannelRms(behind, 0), 4.0 * ChannelRms(behind, 1));
}

// The curves are read again while the voice plays: the event is posted once, and each new Speed
// must reach the running loop within the lead-in that Render drops.
TEST_F(SoundEngineTest, AParameterMovesGainAndPitchAlongTheBankCurve) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  ASSERT_NE(engine.PostEvent(HashName("Play_Engine"), kObject), 0u);
  engine.SetRtpcValue(HashName("Speed"), 0.0f, kObject);
  std::vector<float> slow = Render();
  engine.SetRtpcValue(HashName("Speed"), 50.0f, kObject);
  std::vector<float> middle = Render();
  engine.SetRtpcValue(HashName("Speed"), 100.0f, kObject);
  std::vector<float> fast = Render();
  // Measuring against the slow render cancels the media's own level: 0.625 / 0.25 gives 2.5 and
  // 1.0 / 0.25 gives 4.
  double base = ChannelRms(slow, 0);
  ASSERT_GT(base, 0.01);
  // Gain 0.25 → 0.625 → 1.0; pitch 1 → 1.5 → 2.
  EXPECT_NEAR(ChannelRms(middle, 0) / base, 2.5, 0.2);
  EXPECT_NEAR(ChannelRms(fast, 0) / base, 4.0, 0.3);
  EXPECT_NEAR(ChannelFrequency(slow, 0, kSoundTestRate), 440.0, 5.0);
  EXPECT_NEAR(ChannelFrequency(middle, 0, kSoundTestRate), 660.0, 8.0);
  EXPECT_NEAR(ChannelFrequency(fast, 0, kSoundTestRate), 880.0, 10.0);
  // Out of range: clamped to the parameter's maximum.
  engine.SetRtpcValue(HashName("Speed"), 1000.0f, kObject);
  float value = 0.0f;
  ASSERT_TRUE(engine.GetRtpcValue(HashName("Speed"), kObject, &value));
  EXPECT_EQ(value, 100.0f);
}

// Each step is compared with the first render, made in the default state at full volume.
TEST_F(SoundEngineTest, AStateDucksTheMusicBusAndTheGlobalVolumeScalesIt) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  ASSERT_NE(engine.PostEvent("Play_Music", kObject), 0u);
  double normal = ChannelRms(Render(), 0);
  ASSERT_GT(normal, 0.01);
  // Nobody has set the state yet, so this is the group's default from the bank.
  EXPECT_EQ(engine.GetState(HashName("MusicState")), HashName("Normal"));
  engine.PostEvent("Duck_Music", kObject);
  EXPECT_EQ(engine.GetState(HashName("MusicState")), HashName("Duck"));
  EXPECT_NEAR(ChannelRms(Render(), 0) / normal, 0.25, 0.03);
  // The state must go back first. State gain and volume multiply, so a bus still ducked would give
  // 0.25 × 0.5 = 0.125 instead of 0.5.
  engine.SetState(HashName("MusicState"), HashName("Normal"));
  // Without an object the value is set globally, which is what a bus shared by all objects' sounds
  // follows.
  engine.SetRtpcValue(HashName("Global_Music_Volume"), 0.5f);
  EXPECT_NEAR(ChannelRms(Render(), 0) / normal, 0.5, 0.05);
}

TEST_F(SoundEngineTest, StopAllGivesSilenceAndEndsTheObjectsVoices) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  // The fixture passes only kObject to Start, so a second object has to be registered before
  // events can be posted on it.
  ASSERT_EQ(engine.RegisterGameObject(8, "other"), Result::Success);
  engine.PostEvent("Play_Music", kObject);
  engine.PostEvent("Play_Engine", 8);
  EXPECT_GT(PeakAbs(Render()), 0.05);
  EXPECT_TRUE(engine.IsGameObjectActive(kObject));
  engine.StopAll(kObject);
  // No render lies between the stop and this check: the object counts as inactive at once, without
  // waiting for the mix.
  EXPECT_FALSE(engine.IsGameObjectActive(kObject));
  EXPECT_TRUE(engine.IsGameObjectActive(8));
  engine.StopAll();
  EXPECT_FALSE(engine.IsGameObjectActive(8));
  EXPECT_EQ(engine.GetPlayingVoiceCount(), 0u);
  // Any short fade-out falls into the lead-in that Render drops, so the measured part has to be
  // silent.
  EXPECT_LT(PeakAbs(Render()), 1e-6);
}

TEST_F(SoundEngineTest, APausedListenerHearsNothing) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  engine.PostEvent("Play_Music", kObject);
  EXPECT_GT(PeakAbs(Render()), 0.05);
  engine.SetListenerPipeline(0, false, false);
  EXPECT_LT(PeakAbs(Render()), 1e-6);
  EXPECT_TRUE(engine.IsGameObjectActive(kObject)) << "muted, not stopped";
  // No event is posted again. The sound that returns is the same voice, which stayed alive while
  // muted.
  engine.SetListenerPipeline(0, true, false);
  EXPECT_GT(PeakAbs(Render()), 0.05);
}

TEST_F(SoundEngineTest, AVoiceIsPlacedForTheNearestListenerInUse) {
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  // The object is right of listener 0 and left of listener 1, nearer to 1.
  ListenerPosition second;
  // Listener 0 is 4 units from the object and listener 1 only 2, on the opposite side, so the
  // louder channel tells which of them the voice was placed for.
  second.position = {6.0f, 0.0f, 0.0f};
  engine.SetListenerPosition(1, second);
  engine.SetPosition(kObject, {4.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  engine.PostEvent("Play_Tone", kObject);
  std::vector<float> one = Render();
  // Giving a listener a position does not put it in use; that takes SetListenerEnabled below.
  EXPECT_GT(ChannelRms(one, 1), 4.0 * ChannelRms(one, 0)) << "listener 1 is not in use yet";
  engine.SetListenerEnabled(1, true);
  std::vector<float> two = Render();
  EXPECT_GT(ChannelRms(two, 0), 4.0 * ChannelRms(two, 1));
  // A bit mask with bit 0 set: the object is heard by listener 0 alone, although listener 1 is
  // nearer and still enabled.
  engine.SetActiveListeners(kObject, 1u);
  std::vector<float> onlyFirst = Render();
  EXPECT_GT(ChannelRms(onlyFirst, 1), 4.0 * ChannelRms(onlyFirst, 0));
}

TEST_F(SoundEngineTest, AsyncLoadsCompleteOnTheBankThreadAndUnloadStopsTheBanksVoices) {
  // The thread id is a plain field. It is written before calls is raised and read only after calls
  // was seen to rise, so the atomic counter orders the two threads.
  struct Done {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> result{0};
    std::thread::id thread;
  } done;
  uint32_t bankId = 0;
  // The counter goes last: once the waiting test sees it rise, the thread and result are already
  // in place.
  auto callback = [](uint32_t, Result result, void* cookie) {
    auto* d = static_cast<Done*>(cookie);
    d->thread = std::this_thread::get_id();
    d->result = static_cast<uint32_t>(result);
    d->calls.fetch_add(1);
  };
  ASSERT_EQ(engine.LoadBank("Test.bnk", callback, &done, &bankId), Result::Success);
  EXPECT_EQ(bankId, HashName("Test.bnk"));
  // Polls for at least 2 seconds at 1 ms steps, then gives up, so a lost callback ends in a failed
  // check and not in a hang.
  for (int i = 0; i < 2000 && done.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done.calls.load(), 1);
  EXPECT_EQ(done.result.load(), static_cast<uint32_t>(Result::Success));
  EXPECT_NE(done.thread, std::this_thread::get_id());
  EXPECT_TRUE(engine.IsBankLoaded(bankId));
  // With a null callback the load is done within the call, and its outcome is the return value.
  EXPECT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::BankAlreadyLoaded);

  engine.PostEvent("Play_Music", kObject);
  EXPECT_TRUE(engine.IsGameObjectActive(kObject));
  ASSERT_EQ(engine.UnloadBank(bankId, callback, &done), Result::Success);
  // The same cookie serves the unload, so the wait is for the count to leave 1.
  for (int i = 0; i < 2000 && done.calls.load() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done.calls.load(), 2);
  EXPECT_FALSE(engine.IsBankLoaded(bankId));
  EXPECT_FALSE(engine.IsGameObjectActive(kObject));
  EXPECT_EQ(engine.PostEvent("Play_Music", kObject), 0u) << "its events went with it";
}

TEST_F(SoundEngineTest, RefusedBanksAndMediaAreNamedAndLoadNothing) {
  std::vector<uint8_t> bad = files.files["Test.bnk"];
  // Xor with 0xFF flips every bit, so the byte is sure to differ whatever it held.
  bad[30] ^= 0xFF;  // the first chunk's size
  files.files["Bad.bnk"] = bad;
  EXPECT_EQ(engine.LoadBank("Bad.bnk", nullptr), Result::InvalidBank);
  // ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("Bad.bnk"), std::string::npos) << messages.back();
  // A file that cannot be found gives Fail, while one that is found but malformed gives
  // InvalidBank.
  EXPECT_EQ(engine.LoadBank("Missing.bnk", nullptr), Result::Fail);
  EXPECT_NE(messages.back().find("Missing.bnk"), std::string::npos) << messages.back();

  // Media that is not audio: the bank loads, its sound stays silent.
  files.files[std::to_string(kSoundTestMediaTone) + ".wem"] = std::vector<uint8_t>(64, 0x41);
  // Bad media does not fail the bank: the load succeeds and the report names the media id.
  ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
  EXPECT_NE(messages.back().find("1001"), std::string::npos) << messages.back();
  engine.PostEvent("Play_Music", kObject);
  EXPECT_FALSE(engine.IsGameObjectActive(kObject));
  // The count covers the refused bank and the refused media too, so the failure paths must close
  // what they opened.
  EXPECT_EQ(files.opens, files.closes) << "every opened file was closed";
}

TEST_F(SoundEngineTest, ObjectsSwitchesAndEnvironmentsAreKeptPerObject) {
  EXPECT_EQ(engine.PostEvent("Play_Music", 99), 0u) << "unregistered object";
  EXPECT_EQ(engine.SetSwitch(1, 2, 99), Result::UnknownId);
  EnvironmentValue values[2] = {{HashName("WareHouse"), 1.0f}, {HashName("Tunnel"), 0.5f}};
  ASSERT_EQ(engine.SetEnvironmentValues(kObject, values, 2), Result::Success);
  EnvironmentValue back[4];
  // Goes in as the room in the array and comes back as the number of values written, here 2 of 4.
  uint32_t count = 4;
  ASSERT_EQ(engine.GetEnvironmentValues(kObject, back, &count), Result::Success);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(back[1].environmentId, HashName("Tunnel"));
  engine.BypassEnvironment(HashName("Tunnel"), true);
  EXPECT_TRUE(engine.IsEnvironmentBypassed(HashName("Tunnel")));
  engine.BypassEnvironment(HashName("Tunnel"), false);
  EXPECT_FALSE(engine.IsEnvironmentBypassed(HashName("Tunnel")));
  EXPECT_EQ(engine.UnregisterGameObject(kObject), Result::Success);
  EXPECT_FALSE(engine.IsGameObjectRegistered(kObject));
  EXPECT_EQ(engine.UnregisterGameObject(kObject), Result::UnknownId);
}

}  // namespace

namespace {

// Without a sound card the engine mixes into a discarding loopback and says
// so once a process; with one it plays on the device. Either way the frame
// goes on and short sounds end.
TEST(SoundEngineOutput, TheDefaultDeviceOrADiscardingLoopbackThatSaysSoOnce) {
  MemoryFiles files;
  BankData bank = SoundTestBank();
  // With the loop flag the voice would never end and the wait below would run out.
  bank.sounds[0].flags = 0;  // Tone3D, played once
  files.files["Test.bnk"] = SoundTestBankBytes(bank);
  std::vector<int16_t> blip(2400, 1000);  // 50 ms
  files.files[std::to_string(kSoundTestMediaTone) + ".wem"] = MakeWav(blip, kSoundTestRate);
  StreamManager streams;
  streams.SetFileLocationResolver(&files);
  files.deviceId = streams.CreateDevice(DeviceSettings{}, &files);
  MemoryHooks hooks;
  // Handed to the allocation hooks as their context and checked at the end, after both engines are
  // gone: it has to be back at 0.
  int live = 0;
  hooks.allocate = TestAllocate;
  hooks.free = TestFree;
  hooks.context = &live;
  std::vector<std::string> messages;
  // Two engines in one process, sharing one message list, so that a report repeated by the second
  // would be counted.
  for (int run = 0; run < 2; ++run) {
    SoundEngine engine;
    engine.SetMessageHook(
        [](const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
        &messages);
    ASSERT_EQ(engine.Init(InitSettings{}, hooks, &streams), Result::Success);
    ASSERT_NE(engine.GetOutputKind(), OutputKind::Loopback);
    std::vector<float> none(2);
    // Pulling samples by hand is refused here, as the output is not the caller's loopback.
    EXPECT_EQ(engine.RenderLoopback(none.data(), 1), Result::InvalidParameter);
    ASSERT_EQ(engine.LoadBank("Test.bnk", nullptr), Result::Success);
    engine.RegisterGameObject(1, "blip");
    ASSERT_NE(engine.PostEvent("Play_Tone", 1), 0u);
    bool ended = false;
    // Real time has to pass for the sound to move on, hence the sleeps. The 50 ms blip gets up to
    // 400 × 5 ms, about 2 seconds.
    for (int i = 0; i < 400 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      engine.RenderAudio();
      ended = !engine.IsGameObjectActive(1);
    }
    EXPECT_TRUE(ended) << "the frame's time reached the mix";
    engine.Term();
  }
  std::size_t said = 0;
  for (const std::string& m : messages) said += m.find("discarded") != std::string::npos ? 1 : 0;
  // At most one, not exactly one: on a machine with a sound device the line is never printed.
  EXPECT_LE(said, 1u);
  EXPECT_EQ(live, 0);
}

}  // namespace

namespace {

// Doubles as the switch between the halves: set, it marks the child process and names the folder
// for its results; unset, the child's test skips itself.
constexpr const char* kSoundStartFolderVariable = "KLIB_SOUND_START_FOLDER";

// The child half of the test below: a process's first engine on the default
// device, its error stream going to a file, its messages printed a line each
// as the program prints them; notes the output it got.
TEST(SoundEngineStart, FreshProcessStart) {
  const char* folder = std::getenv(kSoundStartFolderVariable);
  if (!folder) GTEST_SKIP() << "runs only in the fresh process";
  const std::string errors = std::string(folder) + "/stderr.txt";
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // Text still buffered belongs to the old stream, so it is flushed before the descriptor changes.
  // The swap is made on the descriptor itself, which also catches what libraries write to it
  // directly.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  MemoryFiles files;
  StreamManager streams;
  streams.SetFileLocationResolver(&files);
  files.deviceId = streams.CreateDevice(DeviceSettings{}, &files);
  MemoryHooks hooks;
  int live = 0;
  hooks.allocate = TestAllocate;
  hooks.free = TestFree;
  hooks.context = &live;
  // Stays Loopback if Init fails. Default settings do not yield that kind, so the parent can tell
  // a failed start from both expected outputs.
  OutputKind output = OutputKind::Loopback;
  {
    // The inner scope ends the engine before the error stream is restored, so lines printed during
    // shutdown are captured too.
    SoundEngine engine;
    engine.SetMessageHook([](const char* text, void*) { std::fprintf(stderr, "audio: %s\n", text); }, nullptr);
    const Result started = engine.Init(InitSettings{}, hooks, &streams);
    if (started == Result::Success) output = engine.GetOutputKind();
    engine.Term();
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The temporary stream is flushed and closed at the end of the statement, so the number is on
  // disk before the process exits.
  std::ofstream(std::string(folder) + "/output.txt") << static_cast<int>(output);
}

// Without a sound device the start says so in one line, not in the sound
// libraries' many. (On a machine with a device there is nothing to say.)
TEST(SoundEngineStart, NoDeviceIsOneLine) {
  // In the child this test must not run, or it would start another process in turn.
  if (std::getenv(kSoundStartFolderVariable)) GTEST_SKIP();
  // The process id keeps test runs going on at the same time out of each other's folders.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("sound-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // Inherited shard settings could leave the child's only test unselected, and an inherited
  // GTEST_OUTPUT could make it write over this process's report. The filter makes the child's
  // engine the first one in its process.
  const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT " +
                              std::string(kSoundStartFolderVariable) + "='" + folder.string() + "' '" + self +
                              "' --gtest_filter=SoundEngineStart.FreshProcessStart > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream outputFile(folder / "output.txt");
  std::ifstream errorFile(folder / "stderr.txt");
  int output = -1;
  outputFile >> output;
  const std::string errors{std::istreambuf_iterator<char>(errorFile), std::istreambuf_iterator<char>()};
  // Both files have been read by now. Removing the folder before the checks matters because a
  // failed ASSERT or a skip returns at once.
  std::filesystem::remove_all(folder);
  ASSERT_EQ(status, 0);
  if (output == static_cast<int>(OutputKind::Device)) GTEST_SKIP() << "this machine has a sound device";
  ASSERT_EQ(output, static_cast<int>(OutputKind::DiscardingLoopback));
  std::istringstream lines(errors);
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) said.push_back(line);
  // Counts whatever reached the error stream, so one line from a sound library beside the engine's
  // own is enough to fail.
  ASSERT_EQ(said.size(), 1u) << errors;
  EXPECT_NE(said[0].find("no sound device"), std::string::npos) << said[0];
}

}  // namespace
