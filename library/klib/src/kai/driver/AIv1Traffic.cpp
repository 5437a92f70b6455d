/*
 * Turns the cars around one AI car into hints for steering and braking. Update first scores the
 * lanes, then works out a free corridor, blocked sides, impact estimates, pressures and a possible
 * bump target; ChooseLateral uses both results to move a wanted lateral position into a better
 * lane. Lateral positions are fractions of the drivable width, with lower values to the left, and
 * a lane covers 1/32 of it. The pressures and the bump target carry over between calls.
 */
#include "kai/driver/AIv1Traffic.h"

#include <algorithm>
#include <cmath>

namespace KAI {

namespace {

int AIv1TrafficLane(float fraction) { return static_cast<int>(std::floor(32.0f * fraction)); }
int AIv1TrafficClampLane(int k) { return std::min(std::max(k, 0), AIv1Traffic::kLanes - 1); }
float AIv1TrafficUniform(KCORE::RandomMT& random) {
  return static_cast<float>(static_cast<double>(random.Next()) / 4294967296.0);
}

}  // namespace

AIv1Traffic::AIv1Traffic() {
  ClearLanes();
  for (int k = 0; k < kLanes; ++k) laneValue[k] = 0.0f;
}

void AIv1Traffic::ClearLanes() {
  for (int k = 0; k < kLanes; ++k) {
    laneDistanceAhead[k] = 30.0f;
    laneAheadSpeed[k] = 0.0f;
    laneAheadWeight[k] = 0.0f;
    laneTimeToContact[k] = 2.0f;
    laneBehindSpeed[k] = 0.0f;
    laneBehindWeight[k] = 0.0f;
  }
}

// Gives the signed gap along the route, positive when the other car is ahead, by the shorter way
// round. On a 1000 m route, own 990 and other 10 give -980, which wraps to 20. At most one lap is
// corrected, and a length of zero or less turns wrapping off.
float AIv1Traffic::WrappedDistance(float own, float other, float routeLength) {
  float d = other - own;
  if (routeLength > 0.0f) {
    if (d > routeLength * 0.5f) d -= routeLength;
    if (d < -routeLength * 0.5f) d += routeLength;
  }
  return d;
}

void AIv1Traffic::Update(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength,
                         KCORE::RandomMT& random) {
  ScanLanes(self, others, count, routeLength);
  ScanCars(self, others, count, routeLength, random);
}

void AIv1Traffic::ScanLanes(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength) {
  ClearLanes();
  if (!self.hasSector) return;
  for (int i = 0; i < count; ++i) {
    const AIv1TrafficCar& j = others[i];
    if (j.id == self.id || !j.hasSector) continue;
    const float d = WrappedDistance(self.routeDistance, j.routeDistance, routeLength);
    const float dv = j.forwardSpeed - self.forwardSpeed;
    int lo = AIv1TrafficLane(j.lateralMin);
    int hi = AIv1TrafficLane(j.lateralMax);
    // Must come before the clamping, which would otherwise push a car wholly outside the lanes
    // into an edge lane.
    if (lo >= kLanes || hi < 0) continue;
    lo = AIv1TrafficClampLane(lo);
    hi = AIv1TrafficClampLane(hi);
    // The closing speed carries a bias of 1 m/s: a car ahead up to 1 m/s
    // faster still counts.
    if (d < 60.0f && dv - 1.0f < 0.0f && d > 1.5f) {
      const float t = std::max(d - 1.5f, 0.0f) / (1.0f - dv);
      if (t < 2.0f) {
        for (int k = lo; k <= hi; ++k) laneTimeToContact[k] = std::min(laneTimeToContact[k], t);
      }
    }
    if (d > -20.0f && d < 40.0f) {
      if (d > 0.0f) {
        // A car ahead scores 0 when it is 2 m/s faster than us, -1 at 3 m/s slower and +1 at 10
        // m/s faster. The weight fades from 1 close to us to 0 at 40 m.
        float s = dv - 2.0f <= 0.0f ? (dv - 2.0f) * 0.2f : (dv - 2.0f) * 0.125f;
        s = std::min(std::max(s, -1.0f), 1.0f);
        const float w = (40.0f - d) * 0.025f;
        for (int k = lo; k <= hi; ++k) {
          laneDistanceAhead[k] = std::min(laneDistanceAhead[k], d);
          const float current = laneAheadSpeed[k] * laneAheadWeight[k];
          // The lowest product wins, so the worst car ahead decides the lane; a product of 0
          // counts as unset and is replaced.
          if (current == 0.0f || w * s < current) {
            laneAheadSpeed[k] = s;
            laneAheadWeight[k] = w;
          }
        }
      } else if (1.0f + dv > 0.0f) {
        const float c = (1.0f + dv) * 0.2f;
        const float wb = (20.0f + d) * 0.05f;
        for (int k = lo; k <= hi; ++k) {
          if (laneBehindWeight[k] < wb) {
            laneBehindWeight[k] = wb;
            laneBehindSpeed[k] = c;
          }
        }
      }
    }
  }
  for (int k = 0; k < kLanes; ++k) {
    laneValue[k] = laneAheadSpeed[k] * laneAheadWeight[k];
    // Only a lane not marked down by a car ahead gains from a car behind, which draws us in front
    // of that car. One 10 m back and 4 m/s faster adds 1.0 * 0.5 = 0.5.
    if (considerBehind != 0 && laneValue[k] >= 0.0f) laneValue[k] += laneBehindSpeed[k] * laneBehindWeight[k];
  }
}

void AIv1Traffic::ClearOutputs() {
  corridorLow = 0.0f;
  corridorHigh = 1.0f;
  leftBlocked = rightBlocked = 0;
  aheadHuman = 0;
  leftProximity = rightProximity = 0.0f;
  impactDistance = 100.0f;
  impactUrgency = 0.0f;
  impactTime = 2.0f;
  impactClosingSpeed = 0.0f;
  aheadPressure = behindPressure = 0.0f;
  frontContact = 0.0f;
  bumpSide = 0;
  bumpTargetLateral = 0.0f;
  bumpTarget = -1;
}

void AIv1Traffic::ScanCars(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength,
                           KCORE::RandomMT& random) {
  // bumpTarget and the two pressures are left alone here because they build on earlier calls;
  // ClearOutputs is what resets them.
  leftProximity = rightProximity = 0.0f;
  corridorLow = 0.0f;
  corridorHigh = 1.0f;
  leftBlocked = rightBlocked = 0;
  bumpSide = 0;
  frontContact = 0.0f;
  bumpTargetLateral = 0.0f;
  impactDistance = 100.0f;
  impactUrgency = 0.0f;
  impactTime = 2.0f;
  impactClosingSpeed = 0.0f;
  if (!self.hasSector) return;

  const KCORE::Vector3 f = self.flatHeading;
  KCORE::Vector3 right(f.z, 0.0f, -f.x);
  KCORE::Vector3 left = right * -1.0f;
  const KCORE::Vector3 h = self.flatHeading;
  const float ownRate = self.drivableWidth > 0.0f ? self.lateralSpeed / self.drivableWidth : 0.0f;
  const float selfFront = self.frontEnd;
  float minT = 2.0f;
  bool nearAhead = false;
  bool closingAhead = false;
  bool behindAI = false;
  bool humanSeen = false;
  float bestBumpSpread = 0.0f;
  const bool hadBumpTarget = bumpTarget >= 0;

  for (int i = 0; i < count; ++i) {
    const AIv1TrafficCar& j = others[i];
    if (j.id == self.id || !j.hasSector || j.routeId != self.routeId) continue;
    const float d = WrappedDistance(self.routeDistance, j.routeDistance, routeLength);
    const float dv = j.forwardSpeed - self.forwardSpeed;

    if (d > 0.0f && d < 18.0f) {
      nearAhead = true;
      if (d < 15.0f && dv < 0.0f) {
        if (!closingAhead) humanSeen = j.human;
        closingAhead = true;
      }
    }
    if (d > -15.0f && d < -3.0f && dv > -1.0f && !j.human) behindAI = true;

    if (d > 1.0f && d < 60.0f && dv < 1.0f) {
      const float t = std::max(d - 1.0f, 0.0f) / (1.0f - dv);
      if (t < 2.0f) {
        const float mo = (j.drivableWidth > 0.0f ? j.lateralSpeed / j.drivableWidth : 0.0f) * t;
        const float ms = ownRate * t;
        if (j.lateralMin + mo <= self.lateralMax + ms && self.lateralMin + ms <= j.lateralMax + mo) {
          if (self.lateral <= j.lateral) {
            if (j.lateralMin < corridorHigh) {
              // The edge stops at our own centre. With us at 0.4, a car spanning 0.5 to 0.7 sets
              // the high edge to 0.5, while one spanning 0.35 to 0.55 sets it to 0.4.
              const float c = std::max(self.lateral, j.lateralMin);
              if (c < corridorHigh && c >= corridorLow) corridorHigh = c;
            }
          } else if (corridorLow < j.lateralMax) {
            const float c = std::min(self.lateral, j.lateralMax);
            if (corridorLow < c && c <= corridorHigh) corridorLow = c;
          }
          minT = std::min(minT, t);
          // The bodies meet when the bumper gap closes, well before the
          // centres come within a metre.
          if (dv < 0.0f) {
            // rearEnd is a signed offset from the centre, negative towards the back. With d 10,
            // selfFront 2, rearEnd -2 and dv -4 the gap is 6 m and contact comes after 1.5 s,
            // where the estimate above gives 9 / 5 = 1.8 s.
            const float gap = std::max(d - selfFront + j.rearEnd, 0.0f);
            const float tg = gap / -dv;
            if (tg < impactTime) {
              impactTime = tg;
              impactClosingSpeed = -dv;
            }
          }
        }
      }
    }

    // One draw per car considered, whether or not it can be bumped, so
    // the sequence of draws does not depend on where the cars are.
    const float u = AIv1TrafficUniform(random);
    // A bump needs us above 10 m/s and an AI car level with us, at most 5 m/s faster.
    // bumpAggression is the chance per car and per call, so calling more often raises it.
    if (u < bumpAggression && !hadBumpTarget && bumpTarget < 0 && self.forwardSpeed > 10.0f && d > -j.halfLength &&
        d < j.halfLength && !j.human && j.forwardSpeed - 5.0f <= self.forwardSpeed &&
        std::fabs(j.lateral - self.lateral) > bestBumpSpread) {
      bestBumpSpread = std::fabs(j.lateral - self.lateral);
      bumpTarget = j.id;
      bumpTargetLateral = j.lateral;
      bumpSide = self.lateral <= j.lateral ? 1 : -1;
    }

    if (self.lateralMin - j.lateralMax <= 0.07f && j.lateralMin - self.lateralMax <= 0.07f) {
      const float x = d - selfFront + j.rearEnd;
      if (x >= -0.3f && x < 1.0f) frontContact = std::max(frontContact, x < 0.0f ? 1.0f : 1.0f - x);
      const float reach = selfFront - j.rearEnd;
      if ((dv <= 0.0f || x <= 0.2f) && d < reach + 1.0f && d > -3.5f) {
        bool taken;
        if (d > 0.0f) {
          // inside means the other car is on the side the corner's sign points to: lower lateral
          // for negative, higher for positive. A car ahead is judged by its own corner, one level
          // or behind by ours.
          const bool inside = (j.cornerDirection < 0 && self.lateral > j.lateral) ||
                              (j.cornerDirection > 0 && self.lateral < j.lateral);
          taken = d > selfFront || j.cornerDirection == 0 || inside;
        } else {
          const bool inside = (self.cornerDirection < 0 && self.lateral > j.lateral) ||
                              (self.cornerDirection > 0 && self.lateral < j.lateral);
          taken = self.cornerDirection != 0 && d > -j.frontEnd && inside;
        }
        if (taken && j.flatHeading.Dot(h) >= 0.0f) {
          // With a reach of 4, a d of 1 gives 0.75. Beyond the reach p turns negative, and the max
          // below keeps the old value.
          const float p = std::min(1.0f, 1.0f - std::fabs(d) / reach);
          const float dl = j.lateralSpeed - self.lateralSpeed;
          if (self.lateral > j.lateral) {
            leftProximity = std::max(leftProximity, p);
            // The cross product is positive while left is still perpendicular to the heading and 0
            // once it equals the heading, so the limit is set once. A car pulling away to the left
            // at 1 m/s or more does not block.
            if (left.z * h.x - left.x * h.z > 0.0f && dl > -1.0f) {
              leftBlocked = 1;
              left = h;
            }
          } else {
            rightProximity = std::max(rightProximity, p);
            if (right.z * h.x - right.x * h.z < 0.0f && dl < 0.5f) {
              rightBlocked = 1;
              right = h;
            }
          }
        }
      }
    }
  }
  leftLimit = left;
  rightLimit = right;

  if (closingAhead) {
    // The steps are per call, not per second: about 100 closing calls fill the pressure from 0. It
    // drains four times slower while a car is still within 18 m ahead.
    aheadPressure = std::min(aheadPressure + 0.01f, 1.0f);
    aheadHuman = humanSeen ? 1 : 0;
  } else {
    aheadHuman = 0;
    aheadPressure = std::max(aheadPressure - (nearAhead ? 0.0025f : 0.01f), 0.0f);
  }
  if (behindAI) {
    behindPressure = std::min(behindPressure + 0.04f, 1.0f);
  } else {
    behindPressure = std::max(behindPressure - 0.005f, 0.0f);
  }
  if (minT < 2.0f) {
    impactDistance = self.forwardSpeed * minT;
    impactUrgency = 1.0f - 0.5f * minT;
  }
}

// Clamps the wanted position into the corridor, then keeps it or picks the best-scoring lane. Call
// it after Update, and once per Update when considerBehind is set, because the bonus below is
// added to laneValue in place and would pile up.
float AIv1Traffic::ChooseLateral(const AIv1TrafficCar& self, float hw, float ownLateral, float target) {
  if (!self.hasSector) return target;
  const float ownHalf = 0.5f * (self.lateralMax - self.lateralMin);
  if (considerBehind != 0) {
    const int a = AIv1TrafficClampLane(AIv1TrafficLane(target - ownHalf));
    const int b = AIv1TrafficClampLane(AIv1TrafficLane(target + ownHalf));
    for (int k = a; k <= b; ++k) laneValue[k] = std::min(laneValue[k] + 0.25f, 1.0f);
  }
  // A corridor of 0.2 to 0.8 with hw 0.1 leaves 0.3 to 0.7 for our centre; one narrower than 2 *
  // hw leaves only its middle.
  const float half = std::min(hw, (corridorHigh - corridorLow) * 0.5f);
  float lo = corridorLow + half;
  float hi = corridorHigh - half;
  if (hi < lo) lo = hi = (lo + hi) * 0.5f;
  const float own = std::min(std::max(ownLateral, 0.0f), 1.0f);
  if (leftBlocked != 0) lo = std::max(lo, std::min(hi, own));
  if (rightBlocked != 0) hi = std::min(hi, std::max(own, lo));
  lo = std::min(lo, 1.0f - hw);
  hi = std::max(hi, hw);
  target = std::min(std::max(target, lo), hi);

  const int wlo = std::max(0, AIv1TrafficLane(target - ownHalf) - 1);
  const int whi = std::min(kLanes - 1, AIv1TrafficLane(target + ownHalf) + 1);
  bool clear = true;
  for (int k = wlo; k <= whi; ++k) {
    if ((laneDistanceAhead[k] < 15.0f && laneValue[k] < 0.0f) || laneTimeToContact[k] < 2.0f) clear = false;
  }
  if (considerBehind == 0 && clear) return target;

  const int w = std::max(1, static_cast<int>(32.0f * ownHalf + 1.0f));
  const int loL = AIv1TrafficClampLane(static_cast<int>(32.0f * lo));
  const int hiL = AIv1TrafficClampLane(static_cast<int>(32.0f * hi));
  const int start = std::min(std::max(static_cast<int>(32.0f * target), loL), hiL);
  const int ownL = static_cast<int>(32.0f * own);
  const int dir = self.nextCornerDirection == 1 ? 1 : -1;
  int best = -1;
  float bestScore = -1000.0f;
  int bestDistance = 32;
  auto consider = [&](int k) {
    float score = 0.0f;
    for (int m = std::max(k - w, 0); m <= std::min(k + w, kLanes - 1); ++m) score += laneValue[m];
    const int distance = std::abs(k - ownL);
    // Equal scores go to the lane nearest our own, and a full tie to the lane seen first, so the
    // search direction taken from the next corner settles it.
    if (score > bestScore || (score == bestScore && distance < bestDistance)) {
      best = k;
      bestScore = score;
      bestDistance = distance;
    }
  };
  for (int k = start; dir > 0 ? k <= hiL : k >= loL; k += dir) consider(k);
  for (int k = start; dir > 0 ? k >= loL : k <= hiL; k -= dir) consider(k);
  if (best < 0) return target;
  return (static_cast<float>(best) + 0.5f) * 0.03125f;
}

}  // namespace KAI
