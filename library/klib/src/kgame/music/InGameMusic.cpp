/*
 * Supplies the music in races and menus. The race part reads a song list from a Lua file and posts
 * its music event once for each time its update is switched on. The menu part loads transition
 * names and menu states separately, and reacts to game state changes only once it is ready,
 * setting an audio state on entry and posting start or stop events on transitions.
 */
#include "kgame/music/InGameMusic.h"

#include <lua.hpp>

#include <cstring>

#include "kcore/file/File.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/music/InGameAudioState.h"
#include "kscript/host/LuaState.h"

namespace KGAME {

namespace {

InGameMusic* gInGameMusicCurrent = nullptr;

// Only real strings are taken: a number or a missing field gives an empty string. The pop leaves
// the Lua stack as it was.
std::string InGameMusicField(lua_State* L, int entry, const char* key) {
  lua_getfield(L, entry, key);
  std::string value;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    value.assign(text, length);
  }
  lua_pop(L, 1);
  return value;
}

}  // namespace

// Returns an empty list when the file is missing or defines no Songs table. At most kMaxSongs
// entries are read.
std::vector<SongRecord> LoadSongList(const char* fileName) {
  std::vector<SongRecord> songs;
  if (!fileName || !KCORE::FileExists(fileName, 0)) return songs;
  KSCRIPT::LuaState state("songs", true);
  state.RunFile(fileName, 0);
  lua_State* L = state.GetState();
  // Clearing the stack puts the Songs table at index 1 and each entry at index 2, the fixed
  // positions used below.
  lua_settop(L, 0);
  lua_getglobal(L, "Songs");
  if (!lua_istable(L, 1)) return songs;
  const int count = static_cast<int>(lua_objlen(L, 1));
  for (int i = 1; i <= count && songs.size() < InGameMusic::kMaxSongs; ++i) {
    lua_rawgeti(L, 1, i);
    SongRecord record;
    if (lua_istable(L, 2)) {
      record.artist = InGameMusicField(L, 2, "Artist");
      record.event = InGameMusicField(L, 2, "Event");
      record.song = InGameMusicField(L, 2, "Song");
    }
    // An entry that is not a table still adds an empty record, so positions in the list match
    // those in the file.
    songs.push_back(std::move(record));
    lua_settop(L, 1);
  }
  lua_settop(L, 0);
  return songs;
}

InGameMusic::InGameMusic(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), songs_(LoadSongList(kSongListFile)) {}

InGameMusic::~InGameMusic() {
  // A newer instance may have taken over the pointer, so it is cleared only if it still refers to
  // this one.
  if (gInGameMusicCurrent == this) gInGameMusicCurrent = nullptr;
  Shutdown();
}

InGameMusic* InGameMusic::GetCurrent() { return gInGameMusicCurrent; }

void InGameMusic::Init() {
  ClientComponent::Init();
  // No hooks are requested at the start, so the music event waits until the update mask is set.
  SetUpdateMask(0);
  AudioSource::Init(KCORE::PropertyPath(kSettingsPath));
  gInGameMusicCurrent = this;
}

void InGameMusic::EndFrame(const KENGINE::FrameRecord& /*frame*/) {
  PostEvent(kMusicEvent);
  // Clearing the mask makes the post happen once instead of every frame.
  SetUpdateMask(0);
}

void MusicController::Init() {
  music_ = dynamic_cast<InGameMusic*>(AudioResolveComponent(*this, "Music"));
  ClientComponent::Init();
}

// --- MenuMusicManager ---------------------------------------------------------

MenuMusicManager::MenuMusicManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

MenuMusicManager::~MenuMusicManager() { Shutdown(); }

void MenuMusicManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  AudioSource::Init(KCORE::PropertyPath(kSettingsPath));
  // The game database is loaded before the menus' components are made.
  OnMenuStatesLoaded();
}

// Removes spaces only, not tabs, and treats null as empty text: "Main Menu" becomes "MainMenu".
std::string MenuMusicManager::RemoveBlanks(const char* text) {
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c != ' ') out.push_back(*c);
  }
  return out;
}

void MenuMusicManager::OnSoundBanksLoaded(const KCORE::PropertyPath& table) {
  startEvent_ = GetEventId("MusicStartEvent");
  stopEvent_ = GetEventId("MusicStopEvent");
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // Replaces the set with the list's strings, read from element 0 up to the first missing one.
  // Without a pool the set ends up empty.
  auto fill = [pool, &table](const char* key, std::unordered_set<std::string>& set) {
    set.clear();
    if (!pool) return;
    const KCORE::PropertyPath list = table + KCORE::PropertyPath(key);
    for (int i = 0;; ++i) {
      const KCORE::String* name = pool->GetValuePtr<KCORE::String>(list, i);
      if (!name) break;
      set.insert(name->c_str());
    }
  };
  fill("MusicStartTransitions", startTransitions_);
  fill("MusicStopTransitions", stopTransitions_);
  transitionsLoaded_ = true;
  UpdateReady();
}

void MenuMusicManager::OnMenuStatesLoaded() {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* table = pool ? pool->FindTable(KCORE::PropertyPath(kMenuStatePath)) : nullptr;
  // Without the table, earlier entries stay as they are and the states are not marked as loaded.
  if (!table) return;
  menuStates_.clear();
  stateGroup_.clear();
  for (const KCORE::PropertyBlockBase* block : table->GetProperties()) {
    // The type check has to come before the cast below, which does no checking of its own.
    if (block->GetType() != KCORE::PROPERTY_POOLSTRING) continue;
    const auto* value = static_cast<const KCORE::String*>(block->GetValueAddress(0));
    if (!value) continue;
    const KCORE::String key = block->GetPath().GetLastPartName();
    // StateGroup names the audio state group; every other string in the table maps a menu state to
    // an audio state.
    if (std::strcmp(key.c_str(), "StateGroup") == 0) {
      stateGroup_ = value->c_str();
    } else {
      menuStates_[key.c_str()] = value->c_str();
    }
  }
  statesLoaded_ = true;
  UpdateReady();
}

void MenuMusicManager::OnGameStateEntered(const char* stateName) {
  if (!ready_) return;
  auto it = menuStates_.find(RemoveBlanks(stateName));
  // The state group follows the menus (the text computes the entry and
  // stops there; the music needs it set).
  if (it != menuStates_.end() && !stateGroup_.empty())
    SetState(AudioSource::GetId(stateGroup_.c_str()), AudioSource::GetId(it->second.c_str()));
}

void MenuMusicManager::OnGameStateTransition(const char* stateName, const char* transitionName) {
  // The key joins both names without spaces: "Main Menu" and "Start Game" give
  // "MainMenu_StartGame". A key in both sets posts the start event first and then the stop event.
  const std::string key = RemoveBlanks(stateName) + "_" + RemoveBlanks(transitionName);
  if (!ready_) return;
  if (IsStartTransition(key)) PostEvent(startEvent_);
  if (IsStopTransition(key)) PostEvent(stopEvent_);
}

}  // namespace KGAME
