#include "flow/GameContext.h"

#include <cstring>

#include "EventSettings.h"
#include "Game.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"

namespace {

// A property of the table, read once; the value stays when it is missing or
// of another type.
template <class T>
void RaceEventRead(const KCORE::PropertyPath& table, const char* name, T& value) {
  KCORE::Property<T> property;
  if (property.BindExisting(table + KCORE::PropertyPath(name))) value = property.Get();
}

// A path property may be written as a path or as text.
template <>
void RaceEventRead<KCORE::PropertyPath>(const KCORE::PropertyPath& table, const char* name, KCORE::PropertyPath& value) {
  KCORE::Property<KCORE::PropertyPath> path;
  if (path.BindExisting(table + KCORE::PropertyPath(name))) {
    value = path.Get();
    return;
  }
  KCORE::Property<KCORE::String> text;
  if (text.BindExisting(table + KCORE::PropertyPath(name)) && !text.Get().IsEmpty()) {
    value = KCORE::PropertyPath(text.Get().c_str());
  }
}

template <class T, class U = T>
void RaceEventReadArray(const KCORE::PropertyPath& table, const char* name, std::vector<U>& out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(table + KCORE::PropertyPath(name)) : nullptr;
  if (!block || !block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<T>::value) return;
  const auto* typed = static_cast<KCORE::PropertyArrayBlock<T>*>(block);
  out.clear();
  for (const T& element : typed->GetValue()) out.push_back(static_cast<U>(element));
}

template <class T>
void RaceEventReadByte(const KCORE::PropertyPath& table, const char* name, uint8_t& value) {
  T read = static_cast<T>(value);
  RaceEventRead(table, name, read);
  value = read ? 1 : 0;
}

}  // namespace

void RaceEvent::Read(const KCORE::PropertyPath& table) {
  eventPath = table;
  KCORE::String text;
  RaceEventRead(table, "Title", title);
  RaceEventRead(table, "Track", track);
  RaceEventRead(table, "EditorTrack", editorTrack);
  RaceEventRead(table, "Weather", weather);
  RaceEventRead(table, "Icon", icon);
  RaceEventRead(table, "Laps", laps);
  RaceEventRead(table, "GameMode", gameMode);
  RaceEventRead(table, "AIPlayers", aiPlayers);
  RaceEventReadArray<KCORE::String>(table, "AICars", aiCars);
  RaceEventReadArray<int>(table, "AISkins", aiSkins);
  RaceEventReadArray<int, uint32_t>(table, "AIProfileOverrides", aiProfileOverrides);
  RaceEventReadArray<int, uint32_t>(table, "CarProfileOverrides", carProfileOverrides);
  RaceEventReadArray<KCORE::String>(table, "PlayerCars", playerCars);
  RaceEventRead(table, "AIGameMode", aiGameMode);
  RaceEventRead(table, "Countdown", countdown);
  RaceEventRead(table, "StartSpeed", startSpeed);
  RaceEventRead(table, "Tutorial", tutorial);
  RaceEventRead(table, "TrafficDensityScale", trafficDensityScale);
  RaceEventRead(table, "SkipSplitPoints", skipSplitPoints);
  RaceEventRead(table, "PlayerStartingGrid", playerStartingGrid);
  RaceEventRead(table, "EventRules", eventRules);
  RaceEventRead(table, "PlayerEventRules", playerEventRules);
  RaceEventRead(table, "AIEventRules", aiEventRules);
  RaceEventRead(table, "Respawns", respawns);
  RaceEventReadByte<bool>(table, "BoostEnabled", boostEnabled);
  RaceEventReadByte<bool>(table, "BoostGainEnabled", boostGainEnabled);
  RaceEventReadByte<bool>(table, "EngineBoost", engineBoost);
  RaceEventReadByte<bool>(table, "ContactTimerEnabled", contactTimerEnabled);
  RaceEventReadByte<bool>(table, "GrenadeEnabled", grenadeEnabled);
  RaceEventRead(table, "GrenadePower", grenadePower);
  const KCORE::String path = table.ToString();
  cityCreator = EventSettings::IsUserMadeCityPath(path.c_str()) ? 1 : 0;
}

GameContext::GameContext(KENGINE::GameEngine* engine, Game* game, KCORE::ApplicationTimer* timer)
    : KENGINE::GameEngineContext(game), engine_(engine), game_(game), timer_(timer), lockStep_(new LockStepCalls()) {
  (void)engineTable_;
}

GameContext::~GameContext() {
  if (game_ && game_->GetEventSettings() == eventSettings_) game_->SetEventSettings(nullptr);
  delete eventSettings_;
  delete lockStep_;
}

EventSettings* GameContext::SetupEventSettings() {
  if (!eventSettings_) eventSettings_ = new EventSettings(KCORE::PropertyPath("EventSettings"));
  if (game_) {
    game_->SetEventSettings(eventSettings_);
    matchMaking_ = game_->GetComponent(KCORE::PropertyPath("Network.MatchMaking"));
  }
  return eventSettings_;
}

void GameContext::AdoptEventSettings(EventSettings* settings) {
  if (settings == eventSettings_) return;
  if (game_ && game_->GetEventSettings() == eventSettings_) game_->SetEventSettings(settings);
  delete eventSettings_;
  eventSettings_ = settings;
}

void GameContext::SetLockStep(LockStepCalls* calls) {
  if (calls == lockStep_) return;
  delete lockStep_;
  lockStep_ = calls ? calls : new LockStepCalls();
}
