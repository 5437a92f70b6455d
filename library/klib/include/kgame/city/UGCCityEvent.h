#pragma once
// One event of a loaded city as the menus see it: a Flash object over the
// event's `uevt` value inside its city's record, with getters and setters by
// name, the event's track as a UGCTrack, the creator's score and the race
// set-up that turns the event into a race event.
//
// Construction puts the record into its invariants (one track, a name of at
// most 12 characters, a start time of at least 60). The record is not owned:
// the city that made the event deletes it before its record goes.

#include <cstdint>
#include <memory>

#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashObject.h"
#include "kgame/city/CityRecords.h"

namespace KGAME {

class RaceEvent;
class UGCTrack;

class UGCCityEvent : public KFLASH::FlashObject {
 public:
  static constexpr const char* kClassName = "UGCCityEvent";

  explicit UGCCityEvent(City::CityEvent* record);
  ~UGCCityEvent() override;

  City::CityEvent* GetRecord() const { return record_; }
  UGCTrack* GetTrack() const { return track_.get(); }

  // "GetName"/"SetName": the event's name; a longer name is cut to 12
  // characters so the record keeps its invariant.
  KCORE::String GetEventName() const;
  void SetEventName(KCORE::String name);

  int32_t GetGameMode() const { return record_->gamemode; }
  void SetGameMode(int32_t value) { record_->gamemode = value; }
  int32_t GetWeather() const { return record_->weather; }
  void SetWeather(int32_t value) { record_->weather = value; }
  int32_t GetPlayerVehicleClass() const { return record_->playerVehicleClass; }
  void SetPlayerVehicleClass(int32_t value) { record_->playerVehicleClass = value; }
  int32_t GetAIVehicleClass() const { return record_->AIVehicleClass; }
  void SetAIVehicleClass(int32_t value) { record_->AIVehicleClass = value; }
  int32_t GetAICount() const { return record_->AIcount; }
  void SetAICount(int32_t value) { record_->AIcount = value; }
  bool GetTrafficOn() const { return record_->trafficOn != 0; }
  void SetTrafficOn(bool on) { record_->trafficOn = on ? 1 : 0; }
  int32_t GetCreatorScore() const { return record_->creatorScore; }
  void SetCreatorScore(int32_t value) { record_->creatorScore = value; }
  int32_t GetEventLocationIndex() const { return record_->eventLocationIndex; }
  void SetEventLocationIndex(int32_t value) { record_->eventLocationIndex = value; }
  int32_t GetLapCount() const { return record_->lapCount; }
  void SetLapCount(int32_t value) { record_->lapCount = value; }
  int32_t GetAIDifficulty() const { return record_->AIDifficulty; }
  void SetAIDifficulty(int32_t value) { record_->AIDifficulty = value; }
  int32_t GetStartTime() const { return record_->startTime; }
  void SetStartTime(int32_t value) { record_->startTime = value; }

  // Cells of the event's track holding a block.
  int32_t GetPlacedBlockCount() const;
  bool HasTrack() const { return GetPlacedBlockCount() > 0; }
  bool HasNewObjects() const;

  // The creator's own result: the score, and the track marked validated.
  void SetCreatorScoreAndValidate(int32_t score);
  void ClearCreatorScoreAndInvalidate();

  // The race event the set-up hands on, loaded from
  // "Settings.CityCreator.Event" and adjusted by the event. playerCount −1
  // takes the event's AI count; the fixed-mode form keeps the loaded laps and
  // sets game mode 3. False (out unchanged) when the template is missing.
  bool MakeRaceEvent(int32_t playerCount, RaceEvent* out) const;
  bool MakeFixedModeRaceEvent(RaceEvent* out) const;
  // Writes the race into the game's tables: the event's rules under
  // gameBasePath, its settings (players, laps, weather, traffic) under
  // settingsPath, the AI profiles chosen by the event's mode and difficulty.
  // Answers the player entries written, or −1 when the template is missing.
  int SetUpRaceEvent(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settingsPath,
                     int32_t playerCount) const;
  int SetUpFixedModeRaceEvent(const KCORE::PropertyPath& gameBasePath,
                              const KCORE::PropertyPath& settingsPath) const;

 protected:
  void OnBind() override;
  void OnUnbind() override;

 private:
  int WriteRace(const RaceEvent& race, const KCORE::PropertyPath& gameBasePath,
                const KCORE::PropertyPath& settingsPath) const;

  City::CityEvent* record_;
  std::unique_ptr<UGCTrack> track_;

  template <auto Operation>
  using Fn = KFLASH::FlashFunctionOf<Operation>;
  Fn<&UGCCityEvent::GetEventName> getName_{"GetName", this, &UGCCityEvent::GetEventName};
  Fn<&UGCCityEvent::SetEventName> setName_{"SetName", this, &UGCCityEvent::SetEventName};
  Fn<&UGCCityEvent::GetGameMode> getGameMode_{"GetGameMode", this, &UGCCityEvent::GetGameMode};
  Fn<&UGCCityEvent::SetGameMode> setGameMode_{"SetGameMode", this, &UGCCityEvent::SetGameMode};
  Fn<&UGCCityEvent::GetWeather> getWeather_{"GetWeather", this, &UGCCityEvent::GetWeather};
  Fn<&UGCCityEvent::SetWeather> setWeather_{"SetWeather", this, &UGCCityEvent::SetWeather};
  Fn<&UGCCityEvent::GetPlayerVehicleClass> getPlayerClass_{"GetPlayerVehicleClass", this,
                                                            &UGCCityEvent::GetPlayerVehicleClass};
  Fn<&UGCCityEvent::SetPlayerVehicleClass> setPlayerClass_{"SetPlayerVehicleClass", this,
                                                            &UGCCityEvent::SetPlayerVehicleClass};
  Fn<&UGCCityEvent::GetAIVehicleClass> getAIClass_{"GetAIVehicleClass", this, &UGCCityEvent::GetAIVehicleClass};
  Fn<&UGCCityEvent::SetAIVehicleClass> setAIClass_{"SetAIVehicleClass", this, &UGCCityEvent::SetAIVehicleClass};
  Fn<&UGCCityEvent::GetAICount> getAICount_{"GetAICount", this, &UGCCityEvent::GetAICount};
  Fn<&UGCCityEvent::SetAICount> setAICount_{"SetAICount", this, &UGCCityEvent::SetAICount};
  Fn<&UGCCityEvent::GetTrafficOn> getTrafficOn_{"GetTrafficOn", this, &UGCCityEvent::GetTrafficOn};
  Fn<&UGCCityEvent::SetTrafficOn> setTrafficOn_{"SetTrafficOn", this, &UGCCityEvent::SetTrafficOn};
  Fn<&UGCCityEvent::HasTrack> hasTrack_{"HasTrack", this, &UGCCityEvent::HasTrack};
  Fn<&UGCCityEvent::GetCreatorScore> getCreatorScore_{"GetCreatorScore", this, &UGCCityEvent::GetCreatorScore};
  Fn<&UGCCityEvent::GetLapCount> getLapCount_{"GetLapCount", this, &UGCCityEvent::GetLapCount};
  Fn<&UGCCityEvent::SetLapCount> setLapCount_{"SetLapCount", this, &UGCCityEvent::SetLapCount};
  Fn<&UGCCityEvent::GetAIDifficulty> getAIDifficulty_{"GetAIDifficulty", this, &UGCCityEvent::GetAIDifficulty};
  Fn<&UGCCityEvent::SetAIDifficulty> setAIDifficulty_{"SetAIDifficulty", this, &UGCCityEvent::SetAIDifficulty};
  Fn<&UGCCityEvent::GetStartTime> getStartTime_{"GetStartTime", this, &UGCCityEvent::GetStartTime};
  Fn<&UGCCityEvent::SetStartTime> setStartTime_{"SetStartTime", this, &UGCCityEvent::SetStartTime};
  Fn<&UGCCityEvent::ClearCreatorScoreAndInvalidate> clearScore_{"ClearCreatorScoreAndInvalidate", this,
                                                                 &UGCCityEvent::ClearCreatorScoreAndInvalidate};
};

// An event of the player's own city.
class UGCLocalCityEvent : public UGCCityEvent {
 public:
  using UGCCityEvent::UGCCityEvent;
};

// An event of a downloaded city.
class UGCRemoteCityEvent : public UGCCityEvent {
 public:
  using UGCCityEvent::UGCCityEvent;
};

}  // namespace KGAME
