// The game's audio tables against the game's banks: every state the race's
// audio-state table names, and every "Play_" event that goes with it, exists
// in the compiled banks, and so do the menu music's events and the song
// list's; a misspelt name in either would leave the race silent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaudio/AudioTestSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"

#ifdef KLIB_SAMPLE_RECORDS_DIR
namespace {

using namespace AUDIOTEST;

// Loads the game's audio databases into the pool and the race and menu banks into a loopback sound
// engine, then tries the names of the one on the other. The components under test send to a
// recording backend, while the tests take the ids and names they expose and try them by hand on
// system_, so the engine gives the verdict. SetUp has to finish the databases before a test
// creates a component, because Init reads its settings from them.
class AudioDataTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    const std::string folder = std::string(KLIB_TEST_DATA_DIR) + "/database";
    handler->SetFolder(folder.c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    ASSERT_TRUE(handler->ReadDatabaseList(folder.c_str(), "databases.ini"));
    for (const char* database :
         {"Data.Audio.InGameState", "Data.Audio.InGameMusic", "Data.Audio.Menu", "Data.Audio.MenuState"}) {
      // The handle goes into held_ before it is checked, so TearDown releases it even when the
      // assertion leaves SetUp early.
      held_.push_back(handler->GetDatabase(KCORE::PropertyPath(database)));
      ASSERT_TRUE(held_.back()) << database;
    }
    // Loading moves on only as Update is called here. The bound turns a database that does not
    // finish into a failed assertion below instead of a hang.
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k)
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    ASSERT_TRUE(handler->IsAllLoaded());
    system_.Init(AudioLoopbackConfig(KLIB_SAMPLE_RECORDS_DIR "/Data/Sound/SoundEvents"));
    ASSERT_TRUE(system_.GetEngine().IsInitialised());
    for (const char* bank : {"Race.bnk", "Menu.bnk"})
      ASSERT_EQ(system_.GetEngine().LoadBank(bank, nullptr), PLATFORM::SOUND::Result::Success) << bank;
  }
  void TearDown() override {
    // The handles came from the pool's resource handler, so they are dropped before the base class
    // takes the pool down.
    held_.clear();
    PoolTest::TearDown();
  }
  // Tells whether the banks hold an event by posting it: a play id of zero means it was refused.
  // The result is kept before StopAll, which silences the probe so that it does not sound on into
  // the next one.
  bool Known(uint32_t event) {
    const bool known = system_.PostEvent(KAUDIO::kGlobalEventObject, event) != 0;
    system_.StopAll(KAUDIO::kAllGameObjects);
    return known;
  }

  std::vector<KCORE::ResourceHandle> held_;
  // Declared before system_, so it is built first and destroyed after the sound system.
  AudioResourceManagerScope resources_;
  KAUDIO::AudioEventSystem system_;
};

TEST_F(AudioDataTest, TheAudioStatesAndTheirEventsAreInTheBanks) {
  // The component's own sends end in this recorder; the engine in system_ hears only what the test
  // posts.
  KENGINE::RecordingAudioBackend recording;
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::GameClient client(nullptr, "Client");
  auto* state = new KGAME::InGameAudioState(&client, "Audio.InGame", "State");
  state->Init();
  ASSERT_TRUE(state->IsLoaded());
  const uint32_t group = state->GetStateGroupId();
  ASSERT_NE(group, 0u);
  for (int i = 0; i < KGAME::InGameAudioState::kStateCount; ++i) {
    const auto s = static_cast<KGAME::InGameAudioState::State>(i);
    const char* key = KGAME::InGameAudioState::kStateKeys[i];
    // An assertion, so that a zero id ends the test before it reaches SetState.
    ASSERT_NE(state->GetStateId(s), 0u) << key;
    system_.SetState(group, state->GetStateId(s));
    // Reading the state back is the check: an id that the group does not hold would not come back
    // as the current state.
    EXPECT_EQ(system_.GetEngine().GetState(group), state->GetStateId(s)) << key << ": not a state of the group";
    EXPECT_TRUE(Known(state->GetEventIdOf(s))) << key << ": its Play_ event";
  }
  state->Release();
}

TEST_F(AudioDataTest, TheMenuMusicAndTheSongsNameEventsOfTheBanks) {
  KENGINE::RecordingAudioBackend recording;
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::GameClient client(nullptr, "Client");
  auto* menu = new KGAME::MenuMusicManager(&client, "Audio", "Menu");
  menu->Init();
  ASSERT_TRUE(menu->IsReady());
  EXPECT_TRUE(Known(menu->GetStartEvent()));
  EXPECT_TRUE(Known(menu->GetStopEvent()));
  // The menu component hands out names where the race's state component hands out ids, so they are
  // turned into ids here.
  const uint32_t group = KENGINE::AudioSource::GetId(menu->GetStateGroup().c_str());
  for (const auto& entry : menu->GetMenuStates()) {
    system_.SetState(group, KENGINE::AudioSource::GetId(entry.second.c_str()));
    EXPECT_EQ(system_.GetEngine().GetState(group), KENGINE::AudioSource::GetId(entry.second.c_str())) << entry.first;
  }
  menu->Release();
  const std::vector<KGAME::SongRecord> songs =
      KGAME::LoadSongList(KLIB_TEST_DATA_DIR "/sound/KEDS/Songs.ked");
  // With an empty list the loop below would pass without having checked a single event.
  ASSERT_FALSE(songs.empty());
  for (const KGAME::SongRecord& song : songs) EXPECT_TRUE(Known(KENGINE::AudioSource::GetId(song.event.c_str()))) << song.song;
  EXPECT_TRUE(Known(KGAME::InGameMusic::kMusicEvent));
}

}  // namespace
#endif
