#pragma once
// The results of one player's race: the record every results tracker fills
// when the race ends, and the arithmetic behind its place, rank, bonus and
// finish time.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KGAME {

struct RaceResults {
  KCORE::PropertyPath eventPath;
  KCORE::String carName;
  int rank = 0;
  int position = 0;
  int frags = 0;
  int boostFrags = 0;
  int deaths = 0;
  int reserved0 = 0;
  int players = 0;
  float drivenDistance = 0.0f;  // km
  uint32_t raceTime = 0;        // ms
  uint32_t finishTime = 0;      // ms; kNoFinishTime when none can be told
  bool notCompleted = false;
  bool fastestLap = false;
  int reserved1 = 0;
  int gameMode = 0;
  int destructionScore = 0;
  int destructionScore2 = 0;
  int damageScore = 0;
  int fragScore = 0;
  int rankBonus = 0;
  int reserved2 = 0;
  int combinedScore = 0;
  int reserved3 = 0;
};

// A finish time that cannot be estimated: the car has made no way towards
// the finish, or no race time has passed.
constexpr uint32_t kNoFinishTime = 0xFFFFFFFFu;

// The racing game mode, in which "RankPosition" entries stop at the first
// one a place misses.
constexpr int kGameModeRacing = 1;

// The number of leading "RankPosition" entries the place meets: in racing
// the walk stops at the first entry the place is worse than (or at a place
// below 1); in other modes every entry counts.
int RankOf(const KCORE::Array<int>& rankPositions, int position, int gameMode);

// The bonus of a rank out of `entries`: 15,000 for meeting every entry,
// 10,000 for one fewer, 5,000 for any other rank above 0, 0 for rank 0. A
// better place meets at least the entries a worse one meets, so it never
// earns a smaller bonus.
int RankBonusOf(int rank, int entries);

// The finish time of a car still on its way: the race time plus the time
// the remaining distance takes at the average speed so far. kNoFinishTime
// when no time has passed or no way was made; clamped below it.
uint32_t EstimateFinishTime(uint32_t raceTimeMs, int remaining, int startDistance);

// What the derby's place compares of a car.
struct DerbyStanding {
  int carId = 0;
  int combinedScore = 0;
  int frags = 0;
  int respawnsLeft = 0;
  int deathOrder = 0;  // 9999 while in
};

// The derby place of cars[self] among the cars: 1 + the number that rank
// above it. With last man standing, the later a car dropped out the better,
// then fewer respawns left, more frags, a higher score, a lower id; without
// it, a higher score, more frags, fewer respawns left, a lower id.
int DerbyPlaceOf(const DerbyStanding* cars, std::size_t count, std::size_t self, bool lastManStanding);

}  // namespace KGAME
