#pragma once
// The arithmetic of a car's standing in a race, apart from the components
// that hold it: the race distance a car has covered from its track distance
// and lap count, the test that a car has crossed a split point, and the
// order of the cars that the server's race rules keep.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"

namespace KGAME {

// Race distances and track distances are kept inside this band (and sent so).
constexpr float kRaceDistanceMin = -10000.0f;
constexpr float kRaceDistanceMax = 200000.0f;
// A jump of the race distance from behind the start line to past it larger
// than this, before the car has crossed the line, is a wrap of the track
// distance, not progress.
constexpr float kRaceDistanceJumpLimit = 1000.0f;

// What the race distance step reads of a car and its track.
struct RaceDistanceInput {
  float startLineDistance = 0.0f;  // track distance of split point 0
  float lapLength = 0.0f;
  float raceDistance = 0.0f;  // the previous race distance
  float trackDistance = 0.0f;
  int currentLap = 0;         // 0 before the start line, then 1, 2, ...
  bool startLineLatched = false;
  bool lapJustCompleted = false;
};

struct RaceDistanceStep {
  float raceDistance = 0.0f;
  bool startLineLatched = false;
};

// One tick of the race distance: the lap index from the lap count (one
// less on the tick after a lap completes, whose count already moved on),
// then the lap's base plus the way from the start line. A jump from behind
// the line to far past it before the line was crossed keeps the old value.
// Once past the line, a step of more than half a lap (the tick on which the
// track distance and the crossing of the line disagree about the lap) is
// folded back by whole laps, so the distance never jumps by a lap.
RaceDistanceStep StepRaceDistance(const RaceDistanceInput& in);

// A split point: a plane through `position` with normal `direction`,
// captured within `radius`.
struct SplitPoint {
  KCORE::Vector3 position;
  KCORE::Vector3 direction;
  float radius = 0.0f;
  float trackDistance = 0.0f;
};

// The smallest squared capture radius and the half width of the band about
// the plane inside which a change of side counts.
constexpr float kSplitPointMinRadiusSquared = 500.0f;
constexpr float kSplitPointBand = 3.0f;
constexpr float kSplitPointSideEpsilon = 0.001f;

// (car - split point) . direction, every component of the car's position
// included.
float SplitPointSide(const SplitPoint& point, const KCORE::Vector3& car);

// True when the car, inside the capture radius and the band about the
// plane, is on the other side of the plane than `wasPositive` says. The
// radius test measures the car's own offset in all three axes, so a car on
// a bridge far above a split point below does not cross it.
bool ReachesSplitPoint(const SplitPoint& point, const KCORE::Vector3& car, bool wasPositive);

// What the order reads of a car.
struct RaceOrderCar {
  bool finished = false;
  bool racing = false;
  float raceDistance = 0.0f;
};

// True when some car of the list has gone further than the car before it.
bool IsRaceOrderStale(const KCORE::Array<int>& order, const RaceOrderCar* cars, std::size_t carCount);

// The stable insertion of the race rules: each car of `order` in turn goes
// before the first car of the new list that has not finished when it has
// finished itself, or when it is racing and has gone strictly further;
// else at the end. Finished cars lead in their previous order; racing cars
// follow by distance, equal distances keeping their previous order; cars
// neither finished nor racing trail. Ids outside the car table are dropped.
void SortRaceOrder(const KCORE::Array<int>& order, const RaceOrderCar* cars, std::size_t carCount,
                   KCORE::Array<int>* sorted);

}  // namespace KGAME
