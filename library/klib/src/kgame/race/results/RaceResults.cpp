/*
 * Works out rank, rank bonus, estimated finish time and derby place from plain numbers. The
 * functions keep no state and read nothing but their arguments; ResultsTracker gathers the inputs
 * and stores the answers.
 */
#include "kgame/race/results/RaceResults.h"

namespace KGAME {

// Counts entries from the front until the position misses one, so racing entries must run from the
// widest limit to the tightest. With {3, 2, 1}, position 2 passes 3 and 2, fails 1 and gets rank
// 2. In other modes no entry is tested and the rank is the list's size.
int RankOf(const KCORE::Array<int>& rankPositions, int position, int gameMode) {
  int rank = 0;
  for (const int entry : rankPositions) {
    if (gameMode == kGameModeRacing && (position < 1 || position > entry)) break;
    ++rank;
  }
  return rank;
}

// With three entries rank 3 pays 15000, rank 2 pays 10000 and rank 1 pays 5000; rank 0 pays
// nothing.
int RankBonusOf(int rank, int entries) {
  if (rank <= 0) return 0;
  const int missed = entries - rank;
  if (missed <= 0) return 15000;
  if (missed == 1) return 10000;
  return 5000;
}

// Extends the average speed so far over the distance left. Start 1000, remaining 250 and 60000 ms
// make 750 covered, so the rest takes 20000 ms and the estimate is 80000. Without time or progress
// there is no speed to divide by.
uint32_t EstimateFinishTime(uint32_t raceTimeMs, int remaining, int startDistance) {
  const double made = static_cast<double>(startDistance) - static_cast<double>(remaining);
  if (raceTimeMs == 0 || !(made > 0.0)) return kNoFinishTime;
  const double speed = made / static_cast<double>(raceTimeMs);
  const double left = remaining > 0 ? static_cast<double>(remaining) : 0.0;
  const double estimate = static_cast<double>(raceTimeMs) + left / speed;
  // kNoFinishTime is reserved for "no time", so a huge estimate stops one below it; this also
  // keeps the conversion to uint32_t in range.
  if (!(estimate < static_cast<double>(kNoFinishTime))) return kNoFinishTime - 1;
  return static_cast<uint32_t>(estimate);
}

namespace {

bool DerbyRanksAbove(const DerbyStanding& other, const DerbyStanding& self, bool lastManStanding) {
  if (lastManStanding) {
    if (other.deathOrder != self.deathOrder) return other.deathOrder > self.deathOrder;
    if (other.respawnsLeft != self.respawnsLeft) return other.respawnsLeft < self.respawnsLeft;
    if (other.frags != self.frags) return other.frags > self.frags;
    if (other.combinedScore != self.combinedScore) return other.combinedScore > self.combinedScore;
    // The car id settles the last tie, so two different cars never share a place.
    return other.carId < self.carId;
  }
  if (other.combinedScore != self.combinedScore) return other.combinedScore > self.combinedScore;
  if (other.frags != self.frags) return other.frags > self.frags;
  if (other.respawnsLeft != self.respawnsLeft) return other.respawnsLeft < self.respawnsLeft;
  return other.carId < self.carId;
}

}  // namespace

int DerbyPlaceOf(const DerbyStanding* cars, std::size_t count, std::size_t self, bool lastManStanding) {
  int place = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == self || cars[i].carId == cars[self].carId) continue;
    if (DerbyRanksAbove(cars[i], cars[self], lastManStanding)) ++place;
  }
  return place;
}

}  // namespace KGAME
