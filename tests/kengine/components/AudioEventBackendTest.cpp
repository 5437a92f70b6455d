// Audio sources heard through the audio event system: each source gets a
// game object of its own, its events sound, and it goes silent when it goes.

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kaudio/AudioTestSupport.h"
#include "kcore/debug/Fatal.h"
#include "kengine/components/AudioEventBackend.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace AUDIOTEST;

// Sets up a running event system with one bank and one wave file in a temporary folder. The files
// are written before Init because the loopback configuration points the engine at that folder.
class AudioEventBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
    folder.Write("1.wem", MakeSineWav(440.0, 0.5));
    system.Init(AudioLoopbackConfig(folder.Path()));
    // A fatal assertion here keeps the test body from running against an engine that did not
    // start.
    ASSERT_TRUE(system.GetEngine().IsInitialised());
  }
  // Renders 2400 frames that are thrown away, then measures the next 4800 on channel 0, so a
  // change made just before the call has taken effect by the time the level is read. The buffers
  // hold two floats per frame, hence 2 * 2400 and 2 * 4800.
  double Level() {
    std::vector<float> skip(2 * 2400), mix(2 * 4800);
    system.GetEngine().RenderLoopback(skip.data(), 2400);
    system.GetEngine().RenderLoopback(mix.data(), 4800);
    return ChannelRms(mix, 0);
  }

  // Members go in reverse order: the event system shuts down first, while its folder and the
  // resource manager still exist.
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
  KAUDIO::AudioEventSystem system;
};

TEST_F(AudioEventBackendTest, EachSourceSoundsOnItsOwnGameObjectUntilItGoes) {
  // The backend and its scope are declared before the sources, so the sources are destroyed first
  // and can still unregister through them.
  KENGINE::AudioEventBackend backend(system);
  KENGINE::ScopedAudioBackend scoped(&backend);
  auto first = std::make_unique<KENGINE::AudioSource>();
  KENGINE::AudioSource second;
  first->PostEvent(HashName("Play_Init"));
  // The second source gets a position but no event, so it must have a game object of its own that
  // is not active.
  second.SetPosition({1.0f, 0.0f, 0.0f});
  KAUDIO::GameObjectId a = backend.FindGameObject(first.get());
  KAUDIO::GameObjectId b = backend.FindGameObject(&second);
  // Zero counts as no game object. These checks are fatal because the ids are used in all the
  // checks that follow.
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(system.IsGameObjectActive(a));
  EXPECT_FALSE(system.IsGameObjectActive(b));
  // The two limits lie far apart: above 0.05 counts as sounding and below 1e-6 as silent, so
  // neither check depends on the exact loudness of the tone.
  EXPECT_GT(Level(), 0.05);
  first.reset();  // its destructor unregisters it
  EXPECT_FALSE(system.GetEngine().IsGameObjectRegistered(a));
  EXPECT_LT(Level(), 1e-6);
}

TEST_F(AudioEventBackendTest, TheListenersAreTheEventSystems) {
  KENGINE::AudioEventListeners listeners(system);
  EXPECT_TRUE(listeners.IsListenerActive(0));
  EXPECT_FALSE(listeners.IsListenerActive(1));
  // Written through the listeners object and read back from the event system, which shows that the
  // flag lives in the system and not in a copy.
  listeners.SetListenerActive(1, true);
  EXPECT_TRUE(system.IsListenerActive(1));
  EXPECT_FALSE(listeners.IsListenerActive(2));
}

}  // namespace

namespace {

// The audio component with its sound engine started: sources sound through
// it, listener 1 keeps its flag, and everything goes back when it goes.
class AudioComponentSoundTest : public enginetest::PoolTest {
 protected:
  // There is no event system here, unlike in the fixture above, because the component under test
  // starts its own.
  AudioResourceManagerScope resources;
  AudioTempFolder folder;
};

TEST_F(AudioComponentSoundTest, StartingTheSoundEngineReplacesTheStandInsUntilTheComponentGoes) {
  folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
  folder.Write("1.wem", MakeSineWav(440.0, 0.5));
  KENGINE::RecordingAudioBackend recording;
  // The recording backend is made current first, so the test can tell when the component puts its
  // own in place and when the old one returns.
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::GameClient client(nullptr, "Client");
  auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
  // Set before any engine exists, so the start has to hand the flag on to listener 1 of the new
  // event system.
  audio->SetSecondListenerActive(true);
  EXPECT_EQ(audio->GetEventSystem(), nullptr);
  ASSERT_TRUE(audio->StartSoundEngine(AudioLoopbackConfig(folder.Path())));
  ASSERT_NE(audio->GetEventSystem(), nullptr);
  EXPECT_TRUE(audio->GetEventSystem()->IsListenerActive(1)) << "the flag carried over";
  EXPECT_TRUE(audio->IsSecondListenerActive());
  // The started engine needs the end-of-frame hook. The failed start in the next test must leave
  // this bit clear.
  EXPECT_NE(audio->GetUpdateMask() & KENGINE::HookBits::EndFrame, 0);
  EXPECT_NE(KENGINE::AudioBackend::GetCurrent(), &recording);
  {
    // The inner scope destroys the source before the component is released, while the backend it
    // registered with still exists.
    KENGINE::AudioSource source;
    source.PostEvent(HashName("Play_Init"));
    KENGINE::FrameRecord frame;
    audio->EndFrame(frame);
    // The post went to the new backend, so the recording one must have seen nothing.
    EXPECT_TRUE(recording.posts.empty());
    // The cast holds only because the start made an AudioEventBackend current. With the recording
    // backend still in place it would be undefined behaviour.
    auto* backend = static_cast<KENGINE::AudioEventBackend*>(KENGINE::AudioBackend::GetCurrent());
    EXPECT_TRUE(audio->GetEventSystem()->IsGameObjectActive(backend->FindGameObject(&source)));
  }
  audio->Release();
  EXPECT_EQ(KENGINE::AudioBackend::GetCurrent(), &recording);
}

TEST_F(AudioComponentSoundTest, AnEngineThatDoesNotStartLeavesTheStandIns) {
  KENGINE::GameClient client(nullptr, "Client");
  auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
  KAUDIO::AudioConfig broken = AudioLoopbackConfig(folder.Path());
  // A bank pool of zero bytes is what makes this start fail.
  broken.bankPoolSize = 0;
  // While the start fails, fatal errors go to a handler that only returns false. The previous
  // handler is put back straight after the call, so later errors are reported as usual.
  KCORE::FatalErrorCallback previous =
      KCORE::SetFatalErrorHandler([](const char*, int, const char*) { return false; });
  // No backend is installed by this test, so the current one is noted and compared instead of
  // assuming which it is.
  KENGINE::AudioBackend* before = KENGINE::AudioBackend::GetCurrent();
  EXPECT_FALSE(audio->StartSoundEngine(broken));
  KCORE::SetFatalErrorHandler(previous);
  EXPECT_EQ(audio->GetEventSystem(), nullptr);
  EXPECT_EQ(KENGINE::AudioBackend::GetCurrent(), before);
  EXPECT_EQ(audio->GetUpdateMask() & KENGINE::HookBits::EndFrame, 0);
  audio->Release();
}

}  // namespace

namespace {

// The process's choice of start: the component's Init starts the engine with
// the fixed configuration as asked, and puts the choice back for the rest.
class AudioComponentStartTest : public enginetest::PoolTest {
 protected:
  // The choice of start belongs to the whole process. Restoring it in the destructor also covers a
  // test that leaves early through a fatal assertion.
  ~AudioComponentStartTest() override { KENGINE::Audio::SetSoundStart(previous_); }
  AudioResourceManagerScope resources;
  KENGINE::SoundStart previous_ = KENGINE::Audio::GetSoundStart();
};

TEST_F(AudioComponentStartTest, InitStartsTheEngineAsTheProcessAsks) {
  struct Case {
    KENGINE::SoundStart start;
    bool started;
  };
  const Case cases[] = {{KENGINE::SoundStart::Off, false}, {KENGINE::SoundStart::Discard, true}};
  for (const Case& c : cases) {
    KENGINE::Audio::SetSoundStart(c.start);
    // Each case builds a new client and component, since the choice is read when Init runs.
    KENGINE::GameClient client(nullptr, "Client");
    auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
    audio->Init();
    ASSERT_EQ(audio->GetEventSystem() != nullptr, c.started) << static_cast<int>(c.start);
    if (c.started) {
      EXPECT_EQ(audio->GetEventSystem()->GetEngine().GetOutputKind(),
                PLATFORM::SOUND::OutputKind::DiscardingLoopback);
      EXPECT_NE(KENGINE::AudioSource::GetEventSystem(), nullptr) << "sources reach it through the backend";
    }
    audio->Release();
    // Holds for both cases: the engine started for Discard must not stay reachable once its
    // component has gone.
    EXPECT_EQ(KENGINE::AudioSource::GetEventSystem(), nullptr);
  }
}

TEST_F(AudioComponentStartTest, PausingTheGameSilencesEverySoundAndResumingBringsItBack) {
  AudioTempFolder folder;
  folder.Write("Init.bnk", AudioBankBytes(AudioToneBank("Init", 1)));
  folder.Write("1.wem", MakeSineWav(440.0, 0.5));
  KENGINE::GameClient client(nullptr, "Client");
  auto* audio = new KENGINE::Audio(&client, "Engine", "Audio");
  ASSERT_TRUE(audio->StartSoundEngine(AudioLoopbackConfig(folder.Path())));
  KAUDIO::AudioEventSystem& system = *audio->GetEventSystem();
  // Unlike Level above, this throws nothing away itself. After each change the test calls it once
  // to let the change through and reads the level from the second call.
  auto level = [&system] {
    std::vector<float> mix(2 * 4800);
    system.GetEngine().RenderLoopback(mix.data(), 4800);
    return ChannelRms(mix, 0);
  };
  {
    KENGINE::AudioSource source;
    source.PostEvent(HashName("Play_Init"));
    KENGINE::FrameRecord frame;
    audio->EndFrame(frame);
    level();
    EXPECT_GT(level(), 0.05);
    // The pause travels in the frame record: EndFrame reads the flag from each frame and pauses or
    // resumes the sound to match.
    frame.paused = true;
    audio->EndFrame(frame);
    EXPECT_TRUE(audio->IsSoundPaused());
    level();  // the mixer takes a change from its next block on
    EXPECT_LT(level(), 1e-6);
    EXPECT_TRUE(source.IsPlaying()) << "paused, not stopped";
    frame.paused = false;
    audio->EndFrame(frame);
    level();
    EXPECT_GT(level(), 0.05);
  }
  audio->Release();
}

}  // namespace
