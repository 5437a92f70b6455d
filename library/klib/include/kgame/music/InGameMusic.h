#pragma once
// The game's music. In a race one fixed sound event plays the music (the
// banks behind it choose the song); the race states and the next-song input
// post it. In the menus the menu music follows the game-level states: the
// state entered sets the music's state group, and the transitions named in
// the settings start or stop the music.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"

namespace KGAME {

struct SongRecord {
  std::string artist;
  std::string event;
  std::string song;
};

// Reads the global "Songs" of a song-list script: at most kMaxSongs
// records, in order; a missing file or table gives none. A field that is
// missing or not a string stays empty.
std::vector<SongRecord> LoadSongList(const char* fileName);

class InGameMusic : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "InGameMusic";
  static constexpr const char* kSettingsPath = "Data.Audio.InGameMusic";
  static constexpr const char* kSongListFile = "Data/Sound/KEDS/Songs.ked";
  static constexpr uint32_t kMusicEvent = 0x8E3692EDu;
  static constexpr std::size_t kMaxSongs = 64;

  InGameMusic(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~InGameMusic() override;

  void Init() override;
  // Posts the music event once each time the hook is enabled.
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // The race states (pre-race, results) and the next-song input.
  void OnStateEvent() { PostEvent(kMusicEvent); }
  void NextSong() { OnStateEvent(); }
  // Leaving the race by exit: the music stops with the race's sounds.
  void OnExitingRace() {}

  const std::vector<SongRecord>& GetSongs() const { return songs_; }
  // The instance of the running race, or null.
  static InGameMusic* GetCurrent();

 private:
  std::vector<SongRecord> songs_;
};

// Finds the in-game music through its "Music" property, as the player
// controllers do.
class MusicController : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "MusicController";
  using ClientComponent::ClientComponent;
  void Init() override;
  InGameMusic* GetMusic() const { return music_; }
  // The next-song input action.
  void NextSong() {
    if (music_) music_->NextSong();
  }

 private:
  InGameMusic* music_ = nullptr;
};

// The menus' music. Ready once both its banks (with its settings) and the
// menu-state table are read, in either order.
class MenuMusicManager : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "MenuMusicManager";
  static constexpr const char* kSettingsPath = "Data.Audio.Menu";
  static constexpr const char* kMenuStatePath = "Data.Audio.MenuState";

  MenuMusicManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~MenuMusicManager() override;

  void Init() override;
  // Reads the menu-state table (the database's listener): "StateGroup" names
  // the group, every other key maps a game-level state to a music state.
  void OnMenuStatesLoaded();
  // A game-level state was entered: when ready, sets the group to the music
  // state mapped to the blank-free name.
  void OnGameStateEntered(const char* stateName);
  // A named transition fired: "<state>_<transition>" (blanks removed) in the
  // start set posts the start event, in the stop set the stop event.
  void OnGameStateTransition(const char* stateName, const char* transitionName);

  bool IsReady() const { return ready_; }
  uint32_t GetStartEvent() const { return startEvent_; }
  uint32_t GetStopEvent() const { return stopEvent_; }
  const std::string& GetStateGroup() const { return stateGroup_; }
  const std::unordered_map<std::string, std::string>& GetMenuStates() const { return menuStates_; }
  bool IsStartTransition(const std::string& key) const { return startTransitions_.count(key) != 0; }
  bool IsStopTransition(const std::string& key) const { return stopTransitions_.count(key) != 0; }

  // Every " " removed ("Main Menu" becomes "MainMenu").
  static std::string RemoveBlanks(const char* text);

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  void UpdateReady() { ready_ = transitionsLoaded_ && statesLoaded_; }

  uint32_t startEvent_ = 0;
  uint32_t stopEvent_ = 0;
  std::unordered_set<std::string> startTransitions_;
  std::unordered_set<std::string> stopTransitions_;
  std::string stateGroup_;
  std::unordered_map<std::string, std::string> menuStates_;
  bool transitionsLoaded_ = false;
  bool statesLoaded_ = false;
  bool ready_ = false;
};

}  // namespace KGAME
