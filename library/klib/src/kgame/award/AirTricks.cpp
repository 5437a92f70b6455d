/*
 * Scores what a car does in the air and how long it holds top speed. The tracker's Step, run once
 * per tick, notes the take-off, sums the rotation while airborne and, on landing, passes the
 * finished jump to the scoring functions, which weigh air time, distance, turns and landing
 * quality against tuning data. The top speed timer adds to the same score independently of jumps.
 * A separate helper derives a ground normal from four height samples.
 */
#include "kgame/award/AirTricks.h"

#include <cmath>
#include <string>

#include "kcore/math/DetMath.h"
#include "kcore/property/Property.h"

namespace KGAME {

namespace {

constexpr float kAirTricksRadToDeg = 57.295776f;

// Reads one tuning value; `present` tells whether the data defines it.
template <typename T>
T AirTricksRead(const char* key, bool* present = nullptr) {
  const std::string path = std::string("Settings.Gameplay.Tricks.") + key;
  KCORE::Property<T> p;
  p.Bind(KCORE::PropertyPath(path.c_str()), T{});
  // A placeholder counts as absent, which tells an undefined value from a real 0.
  if (present) *present = p.IsBound() && !p.IsPlaceholder();
  return p.GetOr(T{});
}

AirTrickJumpTier AirTricksReadTier(const std::string& name) {
  AirTrickJumpTier t;
  bool a = false, h = false, l = false;
  t.airTimeRequiredMs = AirTricksRead<int>((name + ".AirTimeRequired").c_str(), &a);
  t.heightRequired = AirTricksRead<int>((name + ".HeightRequired").c_str(), &h);
  t.lengthRequired = AirTricksRead<int>((name + ".LengthRequired").c_str(), &l);
  t.points = AirTricksRead<int>((name + ".Points").c_str());
  // One defined limit is enough. The others read as 0 and still apply: a tier with only an air
  // time set also rejects a landing below the take-off height.
  t.present = a || h || l;
  return t;
}

AirTrickTurn AirTricksReadTurn(const std::string& name) {
  AirTrickTurn t;
  // Presence hangs on the angle alone; a turn without points is present and worth 0.
  t.degNeeded = AirTricksRead<float>((name + ".DegNeeded").c_str(), &t.present);
  t.points = AirTricksRead<int>((name + ".Points").c_str());
  return t;
}

AirTrickRotation AirTricksReadRotation(const std::string& kind) {
  return {AirTricksReadTurn(kind + "180"), AirTricksReadTurn(kind + "360"), AirTricksReadTurn(kind + "720")};
}

// All three limits must hold. Height is the net rise from take-off to landing, not the peak.
bool AirTricksTierHolds(const AirTrickJumpTier& t, const AirTrickJump& j, float length) {
  return t.present && j.timeMs >= t.airTimeRequiredMs && j.displacement.y >= static_cast<float>(t.heightRequired) &&
         length >= static_cast<float>(t.lengthRequired);
}

}  // namespace

AirTrickSettings AirTrickSettings::Read() {
  AirTrickSettings s;
  s.landingRequiredGoodness = AirTricksRead<float>("LandingRequired.Goodness");
  s.landingGoodGoodness = AirTricksRead<float>("LandingGood.Goodness");
  s.landingGoodPoints = AirTricksRead<int>("LandingGood.Points");
  s.landingPerfectGoodness = AirTricksRead<float>("LandingPerfect.Goodness");
  s.landingPerfectPoints = AirTricksRead<int>("LandingPerfect.Points");
  s.small = AirTricksReadTier("JumpSmall");
  s.medium = AirTricksReadTier("JumpMedium");
  s.mega = AirTricksReadTier("JumpMega");
  s.flip = AirTricksReadRotation("Flip");
  s.roll = AirTricksReadRotation("Roll");
  s.spin = AirTricksReadRotation("Spin");
  s.topSpeedPoints = AirTricksRead<int>("TopSpeed.Points");
  s.topSpeedNeededKmh = AirTricksRead<float>("TopSpeed.SpeedNeeded");
  s.topSpeedTimeMs = AirTricksRead<float>("TopSpeed.TimeMs");
  return s;
}

int AirTrickJumpPoints(const AirTrickSettings& s, const AirTrickJump& jump) {
  const KCORE::Vector3& d = jump.displacement;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Tested from the largest down; the first tier that holds decides, so tiers never add up.
  for (const AirTrickJumpTier* t : {&s.mega, &s.medium, &s.small}) {
    if (AirTricksTierHolds(*t, jump, length)) return t->points;
  }
  return 0;
}

int AirTrickRotationPoints(const AirTrickRotation& r, float sumRadians) {
  // The sign is dropped, so both directions count alike. Say 180 needs 160 degrees for 100 points
  // and 360 needs 340 for 300: a sum of 550 takes the 360, leaves 190, takes the 180, leaves 10
  // and ends with 400 points.
  float a = std::fabs(sumRadians) * kAirTricksRadToDeg;
  int points = 0;
  while (a > 0.0f) {
    if (r.turn720.present && a >= r.turn720.degNeeded) {
      points += r.turn720.points;
      // The full turn is subtracted, not the smaller angle needed, so a remainder below zero ends
      // the loop.
      a -= 720.0f;
    } else if (r.turn360.present && a >= r.turn360.degNeeded) {
      points += r.turn360.points;
      a -= 360.0f;
    } else if (r.turn180.present && a >= r.turn180.degNeeded) {
      points += r.turn180.points;
      a -= 180.0f;
    } else {
      break;
    }
  }
  return points;
}

int AirTrickScoreJump(const AirTrickSettings& s, const AirTrickJump& jump) {
  if (jump.goodness <= s.landingRequiredGoodness) return 0;
  int points = AirTrickJumpPoints(s, jump) + AirTrickRotationPoints(s.spin, jump.spin) +
               AirTrickRotationPoints(s.roll, jump.roll) + AirTrickRotationPoints(s.flip, jump.flip);
  // The landing bonus only tops up a jump that earned points, and the perfect bonus replaces the
  // good one.
  if (points > 0) {
    if (jump.goodness > s.landingPerfectGoodness) {
      points += s.landingPerfectPoints;
    } else if (jump.goodness > s.landingGoodGoodness) {
      points += s.landingGoodPoints;
    }
  }
  return points;
}

bool AirTrickGroundNormal(float length, float width, float front, float back, float side1, float side2,
                          KCORE::Vector3* normal) {
  constexpr float kNoGround = 1e37f;
  // One sample without ground is enough to fail, and the normal is then left untouched.
  if (front >= kNoGround || back >= kNoGround || side1 >= kNoGround || side2 >= kNoGround) return false;
  // The samples lie half a length (width) apart: the gradients are the height
  // differences over those spans, scaled by length x width. Ground rising
  // towards +x or +z tilts the normal towards -x or -z.
  const float x = -2.0f * length * (side2 - side1);
  // With length 4, width 2 and side2 higher by 0.1, x is -0.8 and y is 8: a slope of 1 in 10.
  const float y = length * width;
  const float z = -2.0f * width * (front - back);
  const float len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0.0f)) return false;  // a car of no size has no footprint
  *normal = {x / len, y / len, z / len};
  return true;
}

void AirTrickTracker::Step(const Tick& t) {
  sinceScoringMs_ += t.dtMs;
  totalTimeMs_ += t.dtMs;
  if (jumping_ && t.anyContact) jumping_ = false;
  if (t.airtimeMs > kAirborneAfterMs) {
    if (!jumping_) {
      // The first airborne tick only sets the starting values; rotation and time add up from the
      // next one.
      lastOrientation_ = t.orientation;
      flip_ = spin_ = roll_ = 0.0f;
      takeOff_ = t.position;
      jumpTimeMs_ = 0;
      jumping_ = true;
    } else {
      // The rotation since the previous tick, in the car's own frame.
      const KCORE::Quaternion d = lastOrientation_.Conjugate() * t.orientation;
      // Summing small steps lets a total pass half a turn: 60 steps of 0.1 give 6 radians, where
      // one comparison with the take-off would give about -0.28.
      flip_ += KCORE::DetMath::Atan2(2.0f * (d.w * d.x + d.y * d.z), 1.0f - 2.0f * (d.x * d.x + d.y * d.y));
      spin_ += KCORE::DetMath::Asin(2.0f * (d.w * d.y - d.x * d.z));
      roll_ += KCORE::DetMath::Atan2(2.0f * (d.w * d.z + d.x * d.y), 1.0f - 2.0f * (d.y * d.y + d.z * d.z));
      lastOrientation_ = t.orientation;
      jumpTimeMs_ += t.dtMs;
    }
  } else {
    // A landing too soon after the last counted one is dropped and does not restart the interval.
    if (jumping_ && sinceScoringMs_ > kMinLandingIntervalMs) {
      if (t.landingFound) {
        lastJump_.timeMs = jumpTimeMs_;
        lastJump_.goodness = t.landingGoodness;
        lastJump_.displacement = t.position - takeOff_;
        lastJump_.flip = flip_;
        lastJump_.spin = spin_;
        lastJump_.roll = roll_;
        score_ += AirTrickScoreJump(settings_, lastJump_);
      }
      sinceScoringMs_ = 0;
    }
    jumping_ = false;
  }
  StepTopSpeed(t.dtMs, t.speed);
}

void AirTrickTracker::StepTopSpeed(int dtMs, float speed) {
  // The speed must be held without a break, as one slower tick clears the timer. With 3000 ms
  // needed and ticks of 16 ms, the 188th tick pays out at 3008, and counting starts again from 0.
  if (speed * 3.6f >= settings_.topSpeedNeededKmh) {
    topSpeedTimerMs_ += dtMs;
    if (topSpeedTimerMs_ >= static_cast<int>(settings_.topSpeedTimeMs)) {
      score_ += settings_.topSpeedPoints;
      topSpeedTimerMs_ = 0;
    }
  } else {
    topSpeedTimerMs_ = 0;
  }
}

}  // namespace KGAME
