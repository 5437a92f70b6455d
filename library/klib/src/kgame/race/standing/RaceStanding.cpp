#include "kgame/race/standing/RaceStanding.h"

#include <cmath>

namespace KGAME {

RaceDistanceStep StepRaceDistance(const RaceDistanceInput& in) {
  RaceDistanceStep out;
  out.startLineLatched = in.startLineLatched;
  const float s0 = in.startLineDistance;
  const float length = in.lapLength;
  int lap = -1;
  if (s0 <= in.raceDistance || in.startLineLatched) {
    lap = in.currentLap - 1;
    out.startLineLatched = true;
  }
  if (in.lapJustCompleted) lap -= 1;
  const float old = in.raceDistance;
  float next;
  if (s0 <= in.trackDistance) {
    const float base = lap <= 0 ? 0.0f : static_cast<float>(lap) * length;
    next = base + in.trackDistance - s0;
    if (old < 0.0f && next > 0.0f && lap == -1 && next - old > kRaceDistanceJumpLimit) next = old;
  } else {
    next = static_cast<float>(lap) * length + length + in.trackDistance - s0;
  }
  // The track distance passes the start line's distance and the car the
  // line's plane on ticks of their own; in between the lap index is one
  // off, which would move the car a whole lap back or on for a tick. Past
  // the line, a change of more than half a lap is that, and is taken back.
  if (in.startLineLatched && length > 0.0f) {
    const float laps = (old - next) / length;
    if (laps > 0.5f || laps < -0.5f) next += length * std::floor(laps + 0.5f);
  }
  out.raceDistance = next;
  return out;
}

float SplitPointSide(const SplitPoint& point, const KCORE::Vector3& car) {
  return (car - point.position).Dot(point.direction);
}

bool ReachesSplitPoint(const SplitPoint& point, const KCORE::Vector3& car, bool wasPositive) {
  const KCORE::Vector3 offset = car - point.position;
  const float radiusSquared = point.radius * point.radius;
  const float capture = radiusSquared > kSplitPointMinRadiusSquared ? radiusSquared : kSplitPointMinRadiusSquared;
  if (offset.LengthSquared() > capture) return false;
  const float side = offset.Dot(point.direction);
  if (!(side < kSplitPointBand && side > -kSplitPointBand)) return false;
  return wasPositive ? side <= kSplitPointSideEpsilon : side >= kSplitPointSideEpsilon;
}

bool IsRaceOrderStale(const KCORE::Array<int>& order, const RaceOrderCar* cars, std::size_t carCount) {
  for (std::size_t i = 1; i < order.Size(); ++i) {
    const int ahead = order[i - 1];
    const int car = order[i];
    if (ahead < 0 || car < 0 || static_cast<std::size_t>(ahead) >= carCount ||
        static_cast<std::size_t>(car) >= carCount)
      return true;
    if (cars[car].raceDistance > cars[ahead].raceDistance) return true;
  }
  return false;
}

void SortRaceOrder(const KCORE::Array<int>& order, const RaceOrderCar* cars, std::size_t carCount,
                   KCORE::Array<int>* sorted) {
  sorted->Clear();
  sorted->Reserve(order.Size());
  for (const int id : order) {
    if (id < 0 || static_cast<std::size_t>(id) >= carCount) continue;
    const RaceOrderCar& car = cars[id];
    std::size_t at = sorted->Size();
    for (std::size_t j = 0; j < sorted->Size(); ++j) {
      const RaceOrderCar& other = cars[(*sorted)[j]];
      if (other.finished) continue;
      if (car.finished || (car.racing && car.raceDistance > other.raceDistance)) {
        at = j;
        break;
      }
    }
    sorted->Insert(at, id);
  }
}

}  // namespace KGAME
