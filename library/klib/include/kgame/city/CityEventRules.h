#pragma once
// Rules of a city's events and saves that need no user interface: the weather
// entry of an event, the race set-up an event asks for, the invariants an
// event object keeps, the flags suffix of a city save's subtitle, and the
// conversion of interface numbers into the track's block fields.

#include <cstdint>
#include <string>

#include "kgame/city/CityRecords.h"

namespace KGAME {
namespace City {

constexpr size_t kMaxEventNameCharacters = 12;
constexpr int32_t kMinStartTime = 60;
constexpr int32_t kDriftAttackLaps = 99;

// The weather table entry ("Data.Weather.<name>") of an event's weather value;
// values outside the table use the commercial weather.
const char* WeatherEntry(int32_t weather);

// What an event asks of its race. gameMode and aiGameMode are the values
// loaded from the event template; they stay unless the event's mode sets them.
struct CityRaceSetup {
  int32_t laps = 0;
  int32_t aiPlayers = 0;
  float trafficDensity = 0.0f;
  int32_t gameMode = 0;
  int32_t aiGameMode = 0;
  const char* weatherEntry = nullptr;
};
// playerCount −1 takes the event's AI count; otherwise every other player is
// an AI driver.
CityRaceSetup RaceSetupFor(const CityEvent& event, int32_t playerCount, int32_t loadedGameMode,
                           int32_t loadedAIGameMode);

// The invariants of an event in play: exactly one track (an empty one when
// missing), a name of at most 12 characters (cut at a character boundary),
// a start time of at least 60.
void NormaliseEvent(CityEvent* event);

// A save's subtitle: the name, then the local flags as "(XX)" in upper-case
// hexadecimal.
std::string MakeSubtitle(const std::string& name, uint8_t flags);
// Whether the subtitle ends in a flags suffix: "(" fourth from the end, ")"
// last, two hexadecimal digits between them.
bool HasFlagsSuffix(const std::string& subtitle);
// The subtitle without its suffix (unchanged when it has none).
std::string StripFlagsSuffix(const std::string& subtitle);
// The flags of the suffix; 0 without one.
uint8_t ReadFlagsSuffix(const std::string& subtitle);

// A number from the interface as an integer: nearest, halves away from zero;
// not-a-number gives 0 and values beyond 32 bits saturate.
int32_t InterfaceNumberToInt(double value);

// Stores a block given by the interface into cell (x, y): the track's list
// grows to 64 empty cells first; each field is taken as an integer kept in 8
// bits. A cell outside the grid is refused and nothing changes.
bool SetTrackBlock(EditorTrack* track, double x, double y, double saveId, double rotation,
                   std::string* error = nullptr);

// Whether a city's record name stays inside what a city may name: a plain
// name, or "mem:/" and a plain name; no folder separators, no "..", no drive
// or other prefix. False with the reason.
bool IsConfinedRecordName(const std::string& name, std::string* why = nullptr);

}  // namespace City
}  // namespace KGAME
