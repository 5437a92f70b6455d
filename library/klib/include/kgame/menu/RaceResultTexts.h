#pragma once
// The texts the post-race and results screens (and the HUD's timer) show of
// a race result: the place with its ordinal suffix, the race time, and the
// order of the results list's rows.

#include <cstdint>
#include <vector>

#include "kcore/text/String.h"

namespace KGAME {

// The place in decimal followed by "ST", "ND", "RD" or "TH". Up to 20 the
// suffix follows the place itself (11TH, 12TH, 13TH); above 20 it follows
// its last digit alone, so 21ST, 111ST and 112ND. 0 gives "0TH".
KCORE::WString FormatRacePosition(uint32_t position);

// MM:SS.CC from milliseconds: minutes not limited to two digits, seconds and
// hundredths cut (not rounded), each part at least two digits; 0 gives
// "00:00.00".
KCORE::String FormatRaceTime(uint32_t milliseconds);

// The rows of the results list for cars with these places (in the order the
// cars were collected): the index of each row's car, in place order. Every
// car gets a row of its own: cars of equal place keep their collection
// order, and cars without a place (0 or less) come last, in collection
// order.
std::vector<std::size_t> OrderResultRows(const std::vector<int>& places);

}  // namespace KGAME
