/*
 * Wraps one event record for the menus and turns it into a race. Flash functions read and edit the
 * record in place; the race path loads a base RaceEvent from properties, lays the record's choices
 * over it and writes the result as rules. The record is not owned and must outlive this object, as
 * must its first track, which the track wrapper points at. Both ways of building a race end in
 * WriteRace, which bounds the counts.
 */
#include "kgame/city/UGCCityEvent.h"

#include <string>

#include "kgame/city/CityEventRules.h"
#include "kgame/city/UGCTrack.h"
#include "kgame/race/event/RaceEvent.h"

namespace KGAME {

UGCCityEvent::UGCCityEvent(City::CityEvent* record) : record_(record) {
  // Runs before the track's address is taken, because it may change the record. From then on the
  // first track must exist and must not move.
  City::NormaliseEvent(record_);
  track_ = std::make_unique<UGCTrack>(&record_->track.front());
}

UGCCityEvent::~UGCCityEvent() = default;

KCORE::String UGCCityEvent::GetEventName() const { return KCORE::String(record_->name.c_str()); }

void UGCCityEvent::SetEventName(KCORE::String name) {
  // Only the name's rule applies: the other fields stay as the menu set them.
  City::CityEvent named;
  named.name = name.c_str();
  // This start time belongs to the scratch record and is dropped with it; the event's own is
  // untouched.
  named.startTime = City::kMinStartTime;
  City::NormaliseEvent(&named);
  record_->name = std::move(named.name);
}

int32_t UGCCityEvent::GetPlacedBlockCount() const {
  return static_cast<int32_t>(track_->GetRecord()->PlacedBlockCount());
}

bool UGCCityEvent::HasNewObjects() const { return !track_->GetRecord()->newObjects.empty(); }

// Sets the score and the track's validated mark as a pair. ClearCreatorScoreAndInvalidate takes
// both back, so use these two rather than changing one half.
void UGCCityEvent::SetCreatorScoreAndValidate(int32_t score) {
  SetCreatorScore(score);
  track_->SetValidated(true);
}

void UGCCityEvent::ClearCreatorScoreAndInvalidate() {
  SetCreatorScore(0);
  track_->SetValidated(false);
}

bool UGCCityEvent::MakeRaceEvent(int32_t playerCount, RaceEvent* out) const {
  RaceEvent race;
  if (!race.Load(KCORE::PropertyPath(RaceEvent::kCityCreatorEventPath))) return false;
  // Reads the base event's modes before the lines below overwrite them, so this call must stay
  // ahead of the assignments.
  const City::CityRaceSetup setup = City::RaceSetupFor(*record_, playerCount, race.gameMode, race.aiGameMode);
  race.weather = KCORE::PropertyPath(setup.weatherEntry);
  race.aiPlayers = setup.aiPlayers;
  race.laps = setup.laps;
  race.trafficDensityScale = setup.trafficDensity;
  race.gameMode = setup.gameMode;
  race.aiGameMode = setup.aiGameMode;
  *out = std::move(race);
  return true;
}

// Ignores the player count and takes the record's AI count as it is. Laps are not set, so they
// stay as the base event has them. On failure out is left untouched.
bool UGCCityEvent::MakeFixedModeRaceEvent(RaceEvent* out) const {
  RaceEvent race;
  if (!race.Load(KCORE::PropertyPath(RaceEvent::kCityCreatorEventPath))) return false;
  race.weather = KCORE::PropertyPath(City::WeatherEntry(record_->weather));
  race.aiPlayers = record_->AIcount;
  race.trafficDensityScale = record_->trafficOn ? 1.0f : 0.0f;
  race.gameMode = RaceEvent::GameModesEditor;
  race.aiGameMode = RaceEvent::GameModesRacing;
  *out = std::move(race);
  return true;
}

int UGCCityEvent::WriteRace(const RaceEvent& race, const KCORE::PropertyPath& gameBasePath,
                            const KCORE::PropertyPath& settingsPath) const {
  // An event's AI count comes from a record: bounded as a table's would be.
  RaceEvent bounded = race;
  // Works on a copy, so the caller's race keeps its values: an AI count of -2 is written as 0, and
  // one above kMaxOpponents as kMaxOpponents.
  if (bounded.aiPlayers < 0) bounded.aiPlayers = 0;
  if (bounded.aiPlayers > RaceEvent::kMaxOpponents) bounded.aiPlayers = RaceEvent::kMaxOpponents;
  if (bounded.laps < 0) bounded.laps = 0;
  // Mode and difficulty come from the record even when the race was built with fixed modes.
  return bounded.WriteEventRulesForCity(gameBasePath, settingsPath, record_->gamemode, record_->AIDifficulty);
}

int UGCCityEvent::SetUpRaceEvent(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settingsPath,
                                 int32_t playerCount) const {
  RaceEvent race;
  // -1 means the base event could not be loaded and no rules were written.
  if (!MakeRaceEvent(playerCount, &race)) return -1;
  return WriteRace(race, gameBasePath, settingsPath);
}

int UGCCityEvent::SetUpFixedModeRaceEvent(const KCORE::PropertyPath& gameBasePath,
                                          const KCORE::PropertyPath& settingsPath) const {
  RaceEvent race;
  if (!MakeFixedModeRaceEvent(&race)) return -1;
  return WriteRace(race, gameBasePath, settingsPath);
}

void UGCCityEvent::OnBind() {
  for (KFLASH::FlashFunctionTargetBase* function : std::initializer_list<KFLASH::FlashFunctionTargetBase*>{
           &getName_, &setName_, &getGameMode_, &setGameMode_, &getWeather_, &setWeather_, &getPlayerClass_,
           &setPlayerClass_, &getAIClass_, &setAIClass_, &getAICount_, &setAICount_, &getTrafficOn_,
           &setTrafficOn_, &hasTrack_, &getCreatorScore_, &getLapCount_, &setLapCount_, &getAIDifficulty_,
           &setAIDifficulty_, &getStartTime_, &setStartTime_, &clearScore_})
    function->Install();
}

// Keep this list equal to the one in OnBind, so that each installed function is removed again.
void UGCCityEvent::OnUnbind() {
  for (KFLASH::FlashFunctionTargetBase* function : std::initializer_list<KFLASH::FlashFunctionTargetBase*>{
           &getName_, &setName_, &getGameMode_, &setGameMode_, &getWeather_, &setWeather_, &getPlayerClass_,
           &setPlayerClass_, &getAIClass_, &setAIClass_, &getAICount_, &setAICount_, &getTrafficOn_,
           &setTrafficOn_, &hasTrack_, &getCreatorScore_, &getLapCount_, &setLapCount_, &getAIDifficulty_,
           &setAIDifficulty_, &getStartTime_, &setStartTime_, &clearScore_})
    function->Remove();
}

}  // namespace KGAME
