/*
 * Turns a city event's stored values into race settings and brings outside values into range. The
 * weather number picks a table entry, the game mode may override laps, traffic and modes, and
 * numbers arriving as doubles are rounded and clamped before they become grid cells or block
 * bytes. The subtitle functions write and read one shared suffix format. Nothing is kept between
 * calls, so their order is free.
 */
#include "kgame/city/CityEventRules.h"

#include <cmath>
#include <cstdio>

namespace KGAME {
namespace City {

namespace {

// Indexed by the event's weather number, so the order is data: moving an entry changes the weather
// of stored events. Valid numbers run from 0 to 18; 7 and 18 give the same entry, which is also
// the fallback.
constexpr const char* kCityWeatherEntries[] = {
    "Data.Weather.boroughs_base1",     "Data.Weather.highway_base2",      "Data.Weather.downtown_base1",
    "Data.Weather.warehouses_base2",   "Data.Weather.underground_base2",  "Data.Weather.port_base4",
    "Data.Weather.construction_base1", "Data.Weather.commercial_base2",   "Data.Weather.boroughs_base3",
    "Data.Weather.highway_base3",      "Data.Weather.downtown_base2",     "Data.Weather.warehouses_base1",
    "Data.Weather.underground_base1",  "Data.Weather.port_base2",         "Data.Weather.construction_base2",
    "Data.Weather.commercial_base1",   "Data.Weather.ghostbay_base1",     "Data.Weather.ghostbay_base2",
    "Data.Weather.commercial_base2",
};
constexpr const char* kCityDefaultWeather = "Data.Weather.commercial_base2";

int CityHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Byte length of the first `characters` UTF-8 characters of text.
size_t CityUtf8Prefix(const std::string& text, size_t characters) {
  // Counts a lead byte and its continuation bytes (10xxxxxx) as one character. For the bytes C3 A9
  // 31 and one character the result is 2.
  size_t i = 0;
  for (size_t n = 0; n < characters && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

const char* WeatherEntry(int32_t weather) {
  constexpr int32_t count = static_cast<int32_t>(sizeof kCityWeatherEntries / sizeof kCityWeatherEntries[0]);
  return weather >= 0 && weather < count ? kCityWeatherEntries[weather] : kCityDefaultWeather;
}

CityRaceSetup RaceSetupFor(const CityEvent& event, int32_t playerCount, int32_t loadedGameMode,
                           int32_t loadedAIGameMode) {
  CityRaceSetup setup;
  setup.weatherEntry = WeatherEntry(event.weather);
  // -1 selects the event's own AI count; any other value is reduced by one, so 4 gives 3.
  setup.aiPlayers = playerCount == -1 ? event.AIcount : playerCount - 1;
  setup.laps = event.lapCount;
  setup.trafficDensity = event.trafficOn ? 1.0f : 0.0f;
  setup.gameMode = loadedGameMode;
  setup.aiGameMode = loadedAIGameMode;
  switch (event.gamemode) {
    case kCrashRace:
    case kSurvivalRace:
      setup.gameMode = setup.aiGameMode = 1;
      break;
    case kDriftAttack:
      // Overrides the lap count, traffic and AI count taken from the event above.
      setup.laps = kDriftAttackLaps;
      setup.trafficDensity = 0.0f;
      setup.aiPlayers = 0;
      setup.gameMode = setup.aiGameMode = 1;
      break;
    default:
      break;
  }
  return setup;
}

void NormaliseEvent(CityEvent* event) {
  // An empty list gains a default track and a longer one keeps just its first, so the event ends
  // with exactly one.
  if (event->track.empty()) event->track.emplace_back();
  event->track.resize(1);
  event->name.resize(CityUtf8Prefix(event->name, kMaxEventNameCharacters));
  if (event->startTime < kMinStartTime) event->startTime = kMinStartTime;
}

std::string MakeSubtitle(const std::string& name, uint8_t flags) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "(%02X)", static_cast<unsigned>(flags));
  return name + suffix;
}

bool HasFlagsSuffix(const std::string& s) {
  const size_t n = s.size();
  return n >= 4 && s[n - 4] == '(' && s[n - 1] == ')' && CityHexDigit(s[n - 3]) >= 0 && CityHexDigit(s[n - 2]) >= 0;
}

std::string StripFlagsSuffix(const std::string& s) { return HasFlagsSuffix(s) ? s.substr(0, s.size() - 4) : s; }

uint8_t ReadFlagsSuffix(const std::string& s) {
  if (!HasFlagsSuffix(s)) return 0;
  const size_t n = s.size();
  // "(1F)" gives 1 * 16 + 15 = 31. A text without the suffix gives 0, the same as "(00)".
  return static_cast<uint8_t>(CityHexDigit(s[n - 3]) * 16 + CityHexDigit(s[n - 2]));
}

int32_t InterfaceNumberToInt(double value) {
  if (std::isnan(value)) return 0;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and the limits are dealt with
  // before the cast, because casting an out-of-range double to an integer is undefined.
  const double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
  if (rounded <= -2147483648.0) return INT32_MIN;
  if (rounded >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(rounded);
}

bool SetTrackBlock(EditorTrack* track, double x, double y, double saveId, double rotation, std::string* error) {
  const int32_t cx = InterfaceNumberToInt(x);
  const int32_t cy = InterfaceNumberToInt(y);
  if (cx < 0 || cy < 0 || cx >= int32_t(kGridSize) || cy >= int32_t(kGridSize)) {
    if (error) *error = "cell (" + std::to_string(cx) + ", " + std::to_string(cy) + ") lies outside the 8 x 8 grid";
    return false;
  }
  // Fills a short list with empty cells, so the index below is in range for any accepted cell.
  if (track->blocks.size() < kBlockCount) track->blocks.resize(kBlockCount, Block{0, kEmptyRotation});
  Block& block = track->blocks[static_cast<size_t>(cx) + kGridSize * static_cast<size_t>(cy)];
  // Keeps the low 8 bits: 257 becomes 1 and -1 becomes 255.
  block.id = static_cast<uint8_t>(static_cast<uint32_t>(InterfaceNumberToInt(saveId)));
  block.rotation = static_cast<uint8_t>(static_cast<uint32_t>(InterfaceNumberToInt(rotation)));
  return true;
}

bool IsConfinedRecordName(const std::string& name, std::string* why) {
  static constexpr const char kMemoryPrefix[] = "mem:/";
  // The prefix comes off first because its own colon and slash would fail the tests below;
  // "mem:/city" is tested as "city".
  const std::string rest = name.compare(0, sizeof kMemoryPrefix - 1, kMemoryPrefix) == 0
                               ? name.substr(sizeof kMemoryPrefix - 1)
                               : name;
  const char* reason = nullptr;
  if (rest.empty()) {
    reason = "is empty";
  } else if (rest.find_first_of("/\\") != std::string::npos) {
    reason = "names a folder";
  } else if (rest.find(':') != std::string::npos) {
    reason = "names a drive or another file system";
  } else if (rest.find("..") != std::string::npos) {
    reason = "holds \"..\"";
  } else if (rest.find('\0') != std::string::npos) {
    reason = "holds a zero character";
  }
  if (!reason) return true;
  if (why) *why = "the city record name \"" + name + "\" " + reason;
  return false;
}

}  // namespace City
}  // namespace KGAME
