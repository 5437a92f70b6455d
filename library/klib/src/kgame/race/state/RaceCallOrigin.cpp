/*
 * Keeps a stack of scopes that say which cars the present caller owns; with no scope open the call
 * is local and every car counts as owned.
 */
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

namespace {
// Main thread only, like the deliveries it describes.
RaceCallOrigin* gRaceCallOriginInnermost = nullptr;
}  // namespace

RaceCallOrigin::RaceCallOrigin(uint64_t ownedCars) : owned_(ownedCars), outer_(gRaceCallOriginInnermost) {
  gRaceCallOriginInnermost = this;
}

// Scopes must close in reverse order of opening.
RaceCallOrigin::~RaceCallOrigin() { gRaceCallOriginInnermost = outer_; }

bool RaceCallOrigin::IsLocal() { return gRaceCallOriginInnermost == nullptr; }

bool RaceCallOrigin::Owns(int carId) {
  if (!gRaceCallOriginInnermost) return true;
  return (gRaceCallOriginInnermost->owned_ & CarBit(carId)) != 0;
}

}  // namespace KGAME
