#pragma once
// Air trick scoring of one player: jump tiers from air time, height and
// length, flips, rolls and spins in half, full and double turns, the landing
// bonus and the top-speed bonus. Tuning lives under "Settings.Gameplay.Tricks".

#include <cstdint>

#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"

namespace KGAME {

struct AirTrickJumpTier {
  int airTimeRequiredMs = 0;
  int heightRequired = 0;
  int lengthRequired = 0;
  int points = 0;
  // False when the tier is missing from the data; such a tier never holds.
  bool present = false;
};

struct AirTrickTurn {
  float degNeeded = 0.0f;
  int points = 0;
  // False when "DegNeeded" is missing from the data: the turn is skipped, so
  // an untuned trick cannot score any rotation at all.
  bool present = false;
};

// Half, full and double turn about one axis.
struct AirTrickRotation {
  AirTrickTurn turn180, turn360, turn720;
};

struct AirTrickSettings {
  float landingRequiredGoodness = 0.0f;
  float landingGoodGoodness = 0.0f;
  int landingGoodPoints = 0;
  float landingPerfectGoodness = 0.0f;
  int landingPerfectPoints = 0;
  AirTrickJumpTier small, medium, mega;
  AirTrickRotation flip, roll, spin;
  int topSpeedPoints = 0;
  float topSpeedNeededKmh = 0.0f;
  float topSpeedTimeMs = 0.0f;

  // Reads the values under "Settings.Gameplay.Tricks" of the current property
  // pool; missing entries read as 0 (and mark their trick absent).
  static AirTrickSettings Read();
};

// One evaluated jump: from take-off to landing.
struct AirTrickJump {
  int timeMs = 0;
  float goodness = 0.0f;  // 0 to 100
  KCORE::Vector3 displacement;  // landing position - take-off position, y up
  float flip = 0.0f, spin = 0.0f, roll = 0.0f;  // signed sums, radians
};

// The first of Mega, Medium, Small whose three requirements hold; 0 for none.
int AirTrickJumpPoints(const AirTrickSettings& s, const AirTrickJump& jump);
// Points for a signed rotation sum (radians): whole double, full and half
// turns taken greedily, the nominal 720, 360 and 180 subtracted each time.
int AirTrickRotationPoints(const AirTrickRotation& r, float sumRadians);
// Jump, spin, roll and flip points plus the landing bonus; 0 when the
// landing's goodness is not above the required one.
int AirTrickScoreJump(const AirTrickSettings& s, const AirTrickJump& jump);

// The landing test: ground heights sampled a quarter of the car's length
// ahead (front) and behind (back), a quarter of its width to each side (side1
// at -side axis, side2 at +side axis); length and width are the car's full
// extents. The normal is in the car's own frame (x side, y up, z forward), so
// a car parallel to the ground has (0, 1, 0) . normal = 1 whatever the slope.
// False when a sample found no ground (a height of 1e37 or more).
bool AirTrickGroundNormal(float length, float width, float front, float back, float side1, float side2,
                          KCORE::Vector3* normal);
// 100 x (car up axis . ground normal), both of unit length and in one frame.
inline float AirTrickLandingGoodness(const KCORE::Vector3& up, const KCORE::Vector3& normal) {
  return 100.0f * (up.x * normal.x + up.y * normal.y + up.z * normal.z);
}

// The per-tick jump and speed tracking of one car, apart from the engine:
// the caller reads the car and the level and hands the facts in.
class AirTrickTracker {
 public:
  static constexpr int kMinLandingIntervalMs = 1000;
  static constexpr int kAirborneAfterMs = 15;

  explicit AirTrickTracker(const AirTrickSettings& settings) : settings_(settings) {}

  struct Tick {
    int dtMs = 0;
    int airtimeMs = 0;       // how long the car has been airborne
    bool anyContact = false;  // the car touches something this tick
    KCORE::Quaternion orientation;
    KCORE::Vector3 position;
    float speed = 0.0f;  // m/s
    // On the ground: whether the landing test found ground, and its goodness
    // (100 x up axis . ground normal).
    bool landingFound = false;
    float landingGoodness = 0.0f;
  };
  void Step(const Tick& t);
  void ResetScore() { score_ = 0; totalTimeMs_ = 0; topSpeedTimerMs_ = 0; }

  int GetScore() const { return score_; }
  bool IsJumping() const { return jumping_; }
  const AirTrickJump& GetLastJump() const { return lastJump_; }
  float GetFlip() const { return flip_; }
  float GetSpin() const { return spin_; }
  float GetRoll() const { return roll_; }

 private:
  void StepTopSpeed(int dtMs, float speed);

  AirTrickSettings settings_;
  int sinceScoringMs_ = 0;
  bool jumping_ = false;
  KCORE::Quaternion lastOrientation_;
  float flip_ = 0.0f, spin_ = 0.0f, roll_ = 0.0f;
  KCORE::Vector3 takeOff_;
  int jumpTimeMs_ = 0;
  int score_ = 0, totalTimeMs_ = 0, topSpeedTimerMs_ = 0;
  AirTrickJump lastJump_;
};

}  // namespace KGAME
