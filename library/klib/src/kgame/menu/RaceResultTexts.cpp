/*
 * Turns race results into display text and row order: places as ordinals, times as minutes,
 * seconds and hundredths, and cars sorted by place.
 */
#include "kgame/menu/RaceResultTexts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace KGAME {

KCORE::WString FormatRacePosition(uint32_t position) {
  // Up to 20 the whole number is tested, so 11, 12 and 13 get TH; 21 is reduced to 1 and gives
  // 21ST.
  const uint32_t k = position > 20 ? position % 10 : position;
  const char* suffix = k == 1 ? "ST" : k == 2 ? "ND" : k == 3 ? "RD" : "TH";
  char text[24];
  std::snprintf(text, sizeof text, "%u%s", position, suffix);
  KCORE::WString wide;
  for (const char* c = text; *c; ++c) wide.PushBack(static_cast<KCORE::wchar16>(*c));
  return wide;
}

// Hundredths are cut off, not rounded: 83456 gives 01:23.45.
KCORE::String FormatRaceTime(uint32_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u.%02u", milliseconds / 60000u, (milliseconds / 1000u) % 60u,
                (milliseconds / 10u) % 100u);
  return KCORE::String(text);
}

// Returns car indices, not places: {3, 0, 1} gives {2, 0, 1}. The stable sort keeps cars with
// equal keys in index order.
std::vector<std::size_t> OrderResultRows(const std::vector<int>& places) {
  std::vector<std::size_t> rows(places.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  // Unplaced cars sort after every place.
  auto key = [&places](std::size_t car) {
    const int place = places[car];
    return place > 0 ? static_cast<int64_t>(place) : INT64_MAX;
  };
  std::stable_sort(rows.begin(), rows.end(), [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return rows;
}

}  // namespace KGAME
