#pragma once
// What the visualiser's passes touch of a car: its four optional part
// records, whose draw values are refreshed before the car is drawn. The car
// grows around these fields.

#include <cstdint>

namespace KGAME {

struct CarPartRecord {
  uint32_t drawValues[2] = {0, 0};
  int32_t counter = 0;
};

struct CarDrawParts {
  static constexpr int kOptionalParts = 4;
  CarPartRecord* parts[kOptionalParts] = {};

  // Each present part draws with 9 and, while its counter is positive, 32,
  // else 6.
  void RefreshPartRecords() {
    for (CarPartRecord* part : parts) {
      if (!part) continue;
      part->drawValues[0] = 9;
      part->drawValues[1] = part->counter > 0 ? 32 : 6;
    }
  }
};

}  // namespace KGAME
