// The race's audio states and music: the race phases and the action cameras
// give the state sequence (only changes are sent, each with its "Play_"
// event); a phase stored before the banks load goes out once they are read;
// with the game's banks the music plays on its fixed event and ducks under
// the death camera; the menu music follows the game-level states.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/resource/AudioEventResource.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/components/AudioEventBackend.h"
#include "kengine/engine/GameClient.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"

namespace {

using namespace AUDIOTEST;
using KCORE::PropertyPath;
using KGAME::ActionCameraKind;
using KGAME::InGameAudioState;

// Drives the audio components frame by frame with made-up inputs and checks what they send. A test
// builds the settings in the property pool, installs a recording or a real sound backend, creates
// the component and calls Init. It then changes the phase, or the camera kind through this
// settable query, and calls EndFrame, which is where the state component turns both into a state
// and its event. The menu music needs no frame: its calls send at once. The song list and the
// selection function are tested on their own.
class AudioStateTestDetector : public KGAME::ActionCameraAudioQuery {
 public:
  ActionCameraKind GetCurrentActionCamera() const override { return kind; }
  ActionCameraKind kind = ActionCameraKind::None;
};

// The names the game's table gives each key.
const char* const kAudioStateTestNames[InGameAudioState::kStateCount] = {
    "PreRace", "Countdown", "Race", "Paused", "Finished", "PostRace",
    "CameraCut", "StartCam", "DeathCam", "SlowmotionCam", "EventSlomo"};

// Builds settings tables one property at a time, so each test picks the names and decides whether
// a component has banks to wait for. The fixture owns a reference to each block it creates.
class InGameAudioStateTest : public enginetest::PoolTest {
 protected:
  // The blocks live in the pool, so their references go back before the base class takes it down.
  void TearDown() override {
    for (KCORE::PropertyBlockBase* b : held_) b->Release();
    held_.clear();
    PoolTest::TearDown();
  }
  void Text(const std::string& path, const char* value) {
    held_.push_back(pool_.Create<KCORE::String>(PropertyPath(path.c_str()), KCORE::String(value)));
  }
  // The values are copied into the engine's own array type first, since that is what CreateArray
  // takes.
  void List(const std::string& path, std::vector<const char*> values) {
    KCORE::Array<KCORE::String> array;
    for (const char* v : values) array.PushBack(KCORE::String(v));
    held_.push_back(pool_.CreateArray<KCORE::String>(PropertyPath(path.c_str()), array));
  }
  void StateTable(bool withBanks) {
    const std::string table = InGameAudioState::kSettingsPath;
    // The bank list decides when the first state goes out: without it Init can send at once, with
    // it the component waits until the bank has been read.
    if (withBanks) List(table + ".Soundbanks", {"Race.bnk"});
    Text(table + ".StateGroup", "InGame_State");
    for (int i = 0; i < InGameAudioState::kStateCount; ++i)
      Text(table + "." + InGameAudioState::kStateKeys[i], kAudioStateTestNames[i]);
  }
  // The state's name for an id the component sent.
  static std::string NameOf(uint32_t id) {
    // A hash cannot be turned back into text, so each known name is hashed and compared. An id
    // outside the table gives "?", which fails the comparison with a readable message.
    for (const char* name : kAudioStateTestNames)
      if (HashName(name) == id) return name;
    return "?";
  }

  std::vector<KCORE::PropertyBlockBase*> held_;
};

TEST_F(InGameAudioStateTest, TheRacePhasesAndCamerasGiveTheStateSequence) {
  StateTable(false);
  KENGINE::RecordingAudioBackend recording;
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::GameClient client(nullptr, "Client");
  auto* state = new InGameAudioState(&client, "Audio.InGame", "State");
  AudioStateTestDetector detector;
  state->SetDetector(&detector);
  state->Init();
  // No banks to wait for: the pre-race state goes out at once.
  ASSERT_EQ(recording.states.size(), 1u);
  EXPECT_EQ(recording.states[0].group, HashName("InGame_State"));
  EXPECT_EQ(NameOf(recording.states[0].state), "PreRace");

  // One change of input and what the next frame must send. Steps are not independent: phase,
  // camera kind and slow-motion flags carry over from the steps before.
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* sent;  // the state sent at the next frame, null for none
  };
  // The order of the rows matters. The frag camera set during the countdown sends nothing, but it
  // is still set when the race starts, so that step gives DeathCam and not Race. Likewise the
  // wreck camera is hidden by the event slow motion and shows as DeathCam once that ends.
  const Step steps[] = {
      {"pre-race again", [&] { state->SetPhasePreRace(); }, nullptr},
      {"countdown", [&] { state->SetPhaseRaceCountdown(); }, "Countdown"},
      {"a frag camera before the race", [&] { detector.kind = ActionCameraKind::Frag; }, nullptr},
      {"racing under the frag camera", [&] { state->SetPhaseRace(); }, "DeathCam"},
      {"back to the car", [&] { detector.kind = ActionCameraKind::None; }, "Race"},
      {"the next frame", [] {}, nullptr},
      {"event slow motion", [&] { state->OnEventSlomo(true); }, "EventSlomo"},
      {"a wreck camera under it", [&] { detector.kind = ActionCameraKind::Wreck; }, nullptr},
      {"slow motion over", [&] { state->OnEventSlomo(false); }, "DeathCam"},
      {"an event camera", [&] { detector.kind = ActionCameraKind::Event; }, "CameraCut"},
      {"another kind of camera", [&] { detector.kind = ActionCameraKind::Other; }, "Race"},
      {"the slow-motion camera", [&] { state->OnSlowmotionCam(true); }, "SlowmotionCam"},
      {"its end", [&] { state->OnSlowmotionCam(false); }, "Race"},
      {"pause", [&] { state->SetPhaseRacePaused(); }, "Paused"},
      {"paused a frame on", [] {}, nullptr},
      {"resume", [&] { state->SetPhaseRace(); }, "Race"},
      {"finished", [&] { state->SetPhaseRaceFinished(true); }, "Finished"},
      {"a frag camera after the finish", [&] { detector.kind = ActionCameraKind::Frag; }, nullptr},
      {"results", [&] { state->SetPhasePostRace(); }, "PostRace"},
      {"start camera", [&] { state->SetPhaseStartCam(); }, "StartCam"},
  };
  KENGINE::FrameRecord frame;
  for (const Step& step : steps) {
    // Both counts are taken before the action, so something sent by the phase call itself is
    // counted along with what EndFrame sends.
    const std::size_t states = recording.states.size();
    const std::size_t posts = recording.posts.size();
    step.act();
    state->EndFrame(frame);
    // A quiet step must leave both lists alone; an event repeated without a state change would
    // restart or stack its sound actions.
    if (!step.sent) {
      EXPECT_EQ(recording.states.size(), states) << step.what;
      EXPECT_EQ(recording.posts.size(), posts) << step.what;
      continue;
    }
    // Exactly one new state is required, which also makes the call to back() below valid.
    ASSERT_EQ(recording.states.size(), states + 1) << step.what;
    EXPECT_EQ(NameOf(recording.states.back().state), step.sent) << step.what;
    ASSERT_EQ(recording.posts.size(), posts + 1) << step.what;
    // The event's name is built from the state's, so DeathCam must come with the hash of
    // "Play_DeathCam".
    EXPECT_EQ(recording.posts.back().eventId, HashName((std::string("Play_") + step.sent).c_str())) << step.what;
  }
  state->Release();
}

// Calls the selection function directly with raw phase and camera numbers, without a component,
// backend or frame.
TEST(InGameAudioStateSelection, EveryPhaseAndCameraPhaseSelectsItsState) {
  struct Case {
    uint8_t phase;
    uint8_t camera;
    InGameAudioState::State state;
  };
  // kStateCount stands for no state, as for phases 0 and 7. The camera number decides in phase 4
  // alone among these rows: camera 4 gives EventSlomo there, but with phase 5 the result is still
  // RaceFinished.
  const Case cases[] = {
      {0, 0, InGameAudioState::kStateCount}, {7, 1, InGameAudioState::kStateCount},
      {1, 1, InGameAudioState::PreRace},     {2, 3, InGameAudioState::StartCam},
      {3, 2, InGameAudioState::RaceCountdown}, {4, 0, InGameAudioState::Race},
      {4, 1, InGameAudioState::DeathCam},    {4, 2, InGameAudioState::CameraCut},
      {4, 3, InGameAudioState::SlowmotionCam}, {4, 4, InGameAudioState::EventSlomo},
      {5, 4, InGameAudioState::RaceFinished}, {6, 1, InGameAudioState::PostRace},
      {8, 3, InGameAudioState::RacePaused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InGameAudioState::SelectState(c.phase, c.camera), c.state) << int(c.phase) << " " << int(c.camera);
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
// With the game's banks on a loopback device: a phase stored before the
// banks load goes out once they are read, the music plays on its fixed event
// and the death camera halves the music bus.
TEST_F(InGameAudioStateTest, TheMusicFollowsThePhasesAndDucksUnderTheDeathCamera) {
  StateTable(true);
  // The music component has a bank list of its own, so the wait below has to cover both
  // components.
  List(std::string(KGAME::InGameMusic::kSettingsPath) + ".Soundbanks", {"Race.bnk"});
  // Must come before the sound system, so that it is still there when the system is destroyed.
  AudioResourceManagerScope resources;
  KAUDIO::AudioEventSystem system;
  system.Init(AudioLoopbackConfig(KLIB_SAMPLE_RECORDS_DIR "/Data/Sound/SoundEvents"));
  ASSERT_TRUE(system.GetEngine().IsInitialised());
  KENGINE::AudioEventBackend backend(system);
  KENGINE::ScopedAudioBackend scoped(&backend);
  KENGINE::GameClient client(nullptr, "Client");
  auto* state = new InGameAudioState(&client, "Audio.InGame", "State");
  auto* music = new KGAME::InGameMusic(&client, "Audio.InGame", "Music");
  AudioStateTestDetector detector;
  state->SetDetector(&detector);
  state->Init();
  music->Init();
  const uint32_t group = HashName("InGame_State");
  KENGINE::FrameRecord frame;
  // The phase is only stored at this point. The state ids are not known yet, so the frame that
  // follows has nothing it could send.
  state->SetPhaseRace();
  state->EndFrame(frame);
  EXPECT_EQ(state->GetCurrentState(), 0u) << "nothing is sent before the ids are read";
  // Nothing else in this test updates the bank handler, so each poll has to do it or the
  // components would not learn that their bank is in.
  ASSERT_TRUE(AudioWaitFor([&] {
    system.GetBankHandler()->Update(nullptr);
    return state->IsLoaded() && music->IsLoaded();
  }));
  // Loading enters PreRace even though Race is already stored; the stored phase takes effect at
  // the next EndFrame.
  EXPECT_EQ(system.GetEngine().GetState(group), HashName("PreRace")) << "entered at bank load";
  state->EndFrame(frame);
  EXPECT_EQ(system.GetEngine().GetState(group), HashName("Race"));
  // The state table names only InGame_State, so a change in this second group comes from the
  // event's actions in the bank and proves more than that the event was posted.
  EXPECT_EQ(system.GetEngine().GetState(HashName("Music_State")), HashName("Race")) << "its Play_ event ran";

  music->OnStateEvent();
  // One whole loop of the race music (two bars at 120 beats a minute) per
  // measurement, so its envelope cancels out of the ratio.
  auto loopLevel = [&system] {
    // Two bars of four beats at 120 a minute are 8 beats of half a second, so 4 seconds: at 48000
    // Hz that is 192000 frames. The buffers hold two samples per frame for the two channels.
    const uint32_t frames = system.GetEngine().GetSampleRate() * 4;
    std::vector<float> skip(2 * 1024), mix(2 * std::size_t(frames));
    // These 1024 frames are rendered and thrown away, which keeps the first moments after a state
    // change out of the measured loop.
    system.GetEngine().RenderLoopback(skip.data(), 1024);
    system.GetEngine().RenderLoopback(mix.data(), frames);
    return ChannelRms(mix, 0);
  };
  const double racing = loopLevel();
  // Later levels are divided by this one, so near silence here would make the ratios meaningless.
  EXPECT_GT(racing, 0.01);
  detector.kind = ActionCameraKind::Frag;
  state->EndFrame(frame);
  EXPECT_EQ(system.GetEngine().GetState(group), HashName("DeathCam"));
  // The level under the death camera must lie between 0.45 and 0.55 of the racing level.
  EXPECT_NEAR(loopLevel() / racing, 0.5, 0.05);
  detector.kind = ActionCameraKind::None;
  state->EndFrame(frame);
  // Measured against the first level again, so a duck that did not fully lift would show.
  EXPECT_NEAR(loopLevel() / racing, 1.0, 0.05);
  // The next-song input posts the fixed event again while the song plays.
  music->NextSong();
  EXPECT_TRUE(music->IsPlaying());
  // Both components are released while the client and the backend they were created with still
  // exist.
  state->Release();
  music->Release();
}
#endif

// --- The song list ------------------------------------------------------------

TEST(SongList, TheScriptsSongsTableFillsAtMostSixtyFourRecords) {
  AudioTempFolder folder;
  // Writes a script and returns its full path, so a row of the table below can create its file
  // while the table is being initialised.
  auto write = [&folder](const char* name, const std::string& text) {
    folder.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    return folder.Path() + "/" + name;
  };
  std::string many = "Songs = {\n";
  // Writes songs S0 to S69, six more than the list may hold.
  for (int i = 0; i < 70; ++i) many += "  { Artist = 'A', Event = 'E', Song = 'S" + std::to_string(i) + "' },\n";
  many += "}\n";
  struct Case {
    const char* what;
    std::string file;
    std::size_t count;
  };
  // Unusable input gives an empty list and not an error: an absent file, no Songs table and a
  // Songs that is text all count 0. An incomplete record still counts.
  const Case cases[] = {
      {"two songs, one field missing and one a number",
       write("two.ked", "Songs = { { Artist = 'X', Event = 'Play_A', Song = 'First' }, { Artist = 7, Song = 'Second' } }"),
       2},
      {"an empty list", write("empty.ked", "Songs = {}"), 0},
      {"no Songs table", write("none.ked", "Tracks = { { Song = 'x' } }"), 0},
      {"Songs not a table", write("text.ked", "Songs = 'x'"), 0},
      {"seventy songs", write("many.ked", many), 64},
      {"a missing file", folder.Path() + "/absent.ked", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KGAME::LoadSongList(c.file.c_str()).size(), c.count) << c.what;
  // Reads the file written for the first row again, this time for its fields.
  const std::vector<KGAME::SongRecord> two = KGAME::LoadSongList((folder.Path() + "/two.ked").c_str());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].artist, "X");
  EXPECT_EQ(two[0].event, "Play_A");
  EXPECT_EQ(two[0].song, "First");
  // The number 7 is not converted to text; the field stays empty and the rest of the record is
  // kept.
  EXPECT_EQ(two[1].artist, "") << "not a string";
  EXPECT_EQ(two[1].event, "") << "missing";
  EXPECT_EQ(two[1].song, "Second");
  // The limit keeps the first 64 records in order, S0 to S63, and drops the tail.
  EXPECT_EQ(KGAME::LoadSongList((folder.Path() + "/many.ked").c_str()).back().song, "S63");
}

// --- The menu music -------------------------------------------------------------

TEST(MenuMusicBlanks, EveryBlankGoes) {
  // Blanks go from the middle as well as from both ends. State names such as "Main Menu" need this
  // to match a settings key such as MainMenu.
  const std::pair<const char*, const char*> cases[] = {
      {"Main Menu", "MainMenu"}, {"  Main  Menu ", "MainMenu"}, {"", ""}, {"   ", ""}, {"Garage", "Garage"}};
  for (const auto& c : cases) EXPECT_EQ(KGAME::MenuMusicManager::RemoveBlanks(c.first), c.second) << c.first;
}

TEST_F(InGameAudioStateTest, TheMenuMusicSetsItsStateGroupAndStartsAndStopsOnItsTransitions) {
  const std::string menu = KGAME::MenuMusicManager::kSettingsPath;
  Text(menu + ".MusicStartEvent", "Play_Menu_Music");
  Text(menu + ".MusicStopEvent", "Stop_Menu_Music");
  List(menu + ".MusicStartTransitions", {"TitleScreen_Continue"});
  List(menu + ".MusicStopTransitions", {"Event_StartRace"});
  const std::string states = KGAME::MenuMusicManager::kMenuStatePath;
  Text(states + ".StateGroup", "Game_State");
  Text(states + ".MainMenu", "Menu");
  // Starts with the group's key without being it; a comparison by prefix would lose this entry
  // from the menu states.
  Text(states + ".StateGroupExtra", "Extra");
  KENGINE::RecordingAudioBackend recording;
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::GameClient client(nullptr, "Client");
  auto* music = new KGAME::MenuMusicManager(&client, "Audio", "Menu");
  // The call comes before Init on purpose: with no settings read it must be ignored, and it must
  // not be replayed later.
  music->OnGameStateEntered("Main Menu");
  EXPECT_TRUE(recording.states.empty()) << "not ready before Init";
  music->Init();
  ASSERT_TRUE(music->IsReady());
  EXPECT_EQ(music->GetStateGroup(), "Game_State");
  EXPECT_EQ(music->GetMenuStates().count("StateGroup"), 0u);
  EXPECT_EQ(music->GetMenuStates().count("StateGroupExtra"), 1u) << "only the exact key is the group";

  // With its blanks removed this is MainMenu, which the table maps to "Menu", and the hash of that
  // value is what gets sent.
  music->OnGameStateEntered(" Main  Menu ");
  ASSERT_EQ(recording.states.size(), 1u);
  EXPECT_EQ(recording.states[0].group, HashName("Game_State"));
  EXPECT_EQ(recording.states[0].state, HashName("Menu"));
  music->OnGameStateEntered("Garage");
  EXPECT_EQ(recording.states.size(), 1u) << "an unmapped state sets nothing";

  // A game state, the transition taken from it and the event to be posted, null for none.
  struct Case {
    const char* state;
    const char* transition;
    const char* posted;
  };
  // The state without blanks and the transition are joined by an underscore and looked up in the
  // two lists: "Title Screen" and "Continue" become TitleScreen_Continue, a start transition.
  // Event_Back is in neither list, so nothing is posted.
  const Case cases[] = {{"Title Screen", "Continue", "Play_Menu_Music"},
                        {"Event", "StartRace", "Stop_Menu_Music"},
                        {"Event", "Back", nullptr}};
  for (const Case& c : cases) {
    const std::size_t before = recording.posts.size();
    music->OnGameStateTransition(c.state, c.transition);
    if (!c.posted) {
      EXPECT_EQ(recording.posts.size(), before) << c.transition;
      continue;
    }
    // Requires exactly one post per listed transition and guards the back() that follows.
    ASSERT_EQ(recording.posts.size(), before + 1) << c.transition;
    EXPECT_EQ(recording.posts.back().eventId, HashName(c.posted)) << c.transition;
  }
  music->Release();
}

}  // namespace
