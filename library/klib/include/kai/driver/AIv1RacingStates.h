#pragma once
// The AIv1 racing state machine: the driver of an AI racer. Each fixed
// tick it runs one of five states (waiting for the start, racing,
// airborne, off the route, recovering), asks the navigation for a target,
// steers towards it with a PID controller that reacts to hits, sets
// throttle and brake from a corner-speed model over the sectors ahead,
// reverses when the target is behind, keeps off the road edge, and
// recovers a stuck car: reverse out, or ask for a car reset when stuck too
// long or off the route. Decisions go into the car's AIv1Drive.

#include <cstdint>

#include "kai/driver/AIv1Drive.h"
#include "kai/driver/AIv1RacingNav.h"
#include "kai/driver/AIv1Traffic.h"
#include "kcore/math/Vector.h"

namespace KGAME {
struct RouteSector;
}

namespace KAI {

// The driver profile's and the AI tables' values the machine reads.
struct AIv1RacingSettings {
  // A profile whose friction adjustment eats the whole grip would ask for
  // a stop before every bend with no deceleration to do it, and never
  // brake; the friction scales keep this much.
  static constexpr float kMinFrictionScale = 0.1f;
  // A recovery rate of 0 would hold a stun for ever; the heaviest (6.5 s)
  // ends within 26 s.
  static constexpr float kMinDamageRecovery = 0.25f;

  float steeringMul = 3.0f;
  float coefP = 1.0f;
  float coefI = 0.0f;
  float coefD = 0.1f;
  float damageRecovery = 1.0f;  // stun clock ms per ms (at least kMinDamageRecovery)
  float throttleLimit = 1.0f;
  float frictionAdjust = 0.0f;
  float slidingCoefficient = 1.0f;
  float slideFrictionScale = 1.0f;
  float brakeFrictionScale = 1.0f;
  float neutralBrakePoint = 1.0f;
  float earlyBrakePoint = 1.2f;
  float lateBrakePoint = 0.8f;
  bool useStunReactions = true;
  float stunReactionScale = 1.0f;
  float stunThresholds[5] = {1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};  // T0..T4
  // Steering round traffic vehicles ahead ("AIv1Behaviors.AvoidTraffic").
  bool wantAvoidTraffic = false;
  float avoidTrafficConsideredDistance = 0.0f;
  float avoidTrafficReactionStrength = 0.0f;
  float avoidTrafficRelativeVelocityImportance = 0.0f;
  float avoidTrafficDistanceImportance = 0.0f;
};

// A traffic vehicle as the dynamic-object observer last saw it.
struct AIv1TrafficBody {
  KCORE::Vector3 position;
  KCORE::Vector3 velocity;
  KCORE::Vector3 forward;  // the body's forward axis
};

// The car and the race as the machine sees them on one tick.
struct AIv1RacingCar {
  const KGAME::RouteSector* sector = nullptr;           // current sector
  const KGAME::RouteSector* lastValidSector = nullptr;
  float routeDistance = 0.0f;  // own distance along the route
  float distanceInSector = 0.0f;  // from the current sector's start edge
  float routeLength = 0.0f;
  float lateral = 0.5f;
  KCORE::Vector3 position;
  KCORE::Vector3 velocity;
  KCORE::Vector3 flatForward{0.0f, 0.0f, 1.0f};
  KCORE::Vector3 flatSide{1.0f, 0.0f, 0.0f};     // towards the car's right
  KCORE::Vector3 forwardAxis{0.0f, 0.0f, 1.0f};  // the body's
  KCORE::Vector3 sideAxis{1.0f, 0.0f, 0.0f};
  float speed = 0.0f;  // m/s
  int32_t wheelsOnGround = 4;
  int32_t raceStatus = 1;
  bool raceStarted = false;
  bool raceFinished = false;
  // The car itself has crossed the line on its last lap (the race may run
  // on for the others).
  bool carFinished = false;
  // Room before the sector border the car faces (m); large when unknown.
  float roomAhead = 1000.0f;
  // The predicted point's distances to the left and right borders, and
  // whether the car travels towards each; edgeKnown false skips the check.
  bool edgeKnown = false;
  bool predictedOnRoad = true;
  float edgeLeft = 10.0f, edgeRight = 10.0f;
  bool towardsLeft = false, towardsRight = false;
  // The hit's source car: whether a human drives it and where it is.
  bool sourceHuman = false;
  KCORE::Vector3 sourcePosition;
  // Surface and car values of the braking model.
  float gripFactor = 1.0f, brakeFactor = 1.0f, slideTerm = 0.0f;
  float aeroFactor = 0.0f, aeroLimit = 0.0f, brakeTerm = 0.0f;
  // The traffic vehicles near the car (not owned).
  const AIv1TrafficBody* trafficBodies = nullptr;
  int32_t trafficBodyCount = 0;
};

// Starts the stun reaction this tick's hit gives (the wreck's shove for a
// wrecked car) while no reaction runs; returns the steering error the
// reaction sets, or e unchanged. Shared by the racing and derby drivers.
float AIv1StartStunReaction(const AIv1RacingSettings& settings, const AIv1RacingCar& car, float momentum,
                            int32_t momentumSource, float e, int32_t& stunLevel, float& stunClockMs,
                            KCORE::Vector3& shoveForce, KCORE::Vector3& shoveTorque, bool& shoved);

class AIv1RacingStates {
 public:
  enum State : int32_t { kWaiting = 0, kRacing = 2, kAirborne = 3, kOffRoute = 4, kRecovering = 5, kUnset = 7 };

  int32_t state = kUnset;
  // How far ahead (s) and for how much more speed a bend counts for the
  // boost (AIv1Drive::bendAhead).
  static constexpr float kBoostLookAheadSeconds = 3.0f;
  static constexpr float kBoostSpeedRatio = 1.3f;
  // Within a bend: the time to shed the speed the bend does not take.
  static constexpr float kBendReactionSeconds = 0.5f;
  // The share of the racing line's radius a bend is driven on: the aim
  // cuts to the inside, so the car turns in late on a tighter arc; in a
  // pack the cars beside the line turn tighter still (0.4 kept the field
  // of eight on the sample track within one reset a car where 0.5 did not).
  static constexpr float kBendRadiusShare = 0.4f;
  // The shortest time to contact the brakes count on for a car ahead.
  static constexpr float kImpactMinSeconds = 0.2f;
  // Held straight by a car alongside while the target lies more than this
  // (the sine of the angle) towards that car's side, above the speed
  // (m/s), the car brakes this hard to drop in behind it.
  static constexpr float kBlockedBendTurn = 0.2f;
  static constexpr float kBlockedBendMinSpeed = 5.0f;
  static constexpr float kBlockedBendBrake = 0.6f;
  // Past its own finish the car brakes gently along the road, then holds
  // itself still below the stop speed (m/s).
  static constexpr float kFinishedBrake = 0.25f;
  static constexpr float kFinishedStopSpeed = 1.0f;
  // ... and pulls over beside the racing band, at most this far towards a
  // border, out of the way of the cars still racing.
  static constexpr float kFinishedSide = 0.9f;
  float momentum = 0.0f;
  int32_t momentumSource = -1;

  KCORE::Vector3 target;
  KCORE::Vector3 stuckAnchor;
  int32_t stuckMs = 0;
  int32_t recoveryPhase = 0;
  float recoverySide = 0.0f;
  const KGAME::RouteSector* recoveryExitSector = nullptr;
  // The lateral place a finished car pulls over to; below 0 before its finish.
  float runOutSide = -1.0f;
  int32_t blockedSteer = 0;
  int32_t timeInStateMs = 0;
  int32_t stunLevel = 0;
  float stunClockMs = 0.0f;
  float pidHistory[16] = {};
  int32_t pidIndex = 0;
  int32_t offRouteTicks = 0;
  int32_t startReactionMs = 0;
  // Time the car has lain still without wheel contact in the airborne
  // state (slower than kAirborneRestingSpeed).
  int32_t airborneRestingMs = 0;
  // Below this speed a car without wheel contact is not flying but lying
  // (on its side, its roof, or high-centred): the car's automatic reset
  // puts it back for free after 4 s of that, so the driver's own paid reset
  // waits 6 s of it. The automatic reset's moving speed.
  static constexpr float kAirborneRestingSpeed = 1.5f;
  static constexpr int32_t kAirborneResetMs = 6000;

  // Car resets asked for so far (the component forwards each to the base
  // controller).
  int32_t resetRequests = 0;
  // Set on a tick where the wreck reaction shoves the body.
  bool shoved = false;
  KCORE::Vector3 shoveForce, shoveTorque;

  AIv1RacingSettings settings;
  AIv1Drive* drive = nullptr;
  AIv1RacingNav* navigation = nullptr;
  AIv1Traffic* traffic = nullptr;

  // The navigation's inputs for this tick (the component fills them).
  AIv1NavCar navCar;
  AIv1TrafficCar trafficSelf;
  const AIv1TrafficCar* bumpTargetCar = nullptr;

  void OnMomentum(float value, int32_t source) {
    momentum = value;
    momentumSource = source;
  }
  void ResetState(const AIv1RacingCar& car);
  // One tick of stepMs.
  void Update(uint32_t stepMs, const AIv1RacingCar& car, KCORE::RandomMT& random);

  // Pieces, public for tests.
  void SwitchTo(int32_t s, const AIv1RacingCar& car);
  bool StuckFor(int32_t limitMs, const AIv1RacingCar& car);
  void Steering(float ms, const AIv1RacingCar& car);
  void Braking(const AIv1RacingCar& car);
  void ReverseDecision(const AIv1RacingCar& car);
  void AvoidTraffic(const AIv1RacingCar& car);
  void BlockedInBend(const AIv1RacingCar& car);
  void RoadEdge(const AIv1RacingCar& car);
  // The stun reaction a hit of this momentum gives (0 none); the band from
  // T0 to T1 is the lightest (level 1 for 1000 ms).
  int32_t StunLevelFor(float hit) const;

 private:
  void StartRace(const AIv1RacingCar& car);
  void EnterWaiting();
  void EnterRecovery(const AIv1RacingCar& car);
  void ResetForRecovery(const AIv1RacingCar& car);
  void RequestReset() { ++resetRequests; }
  void NavigationStep(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random);
  void Racing(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random);
  void Airborne(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random);
  void OffRoute(const AIv1RacingCar& car);
  void RunOut(const AIv1RacingCar& car);
  void Recovering(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random);
  float stepMs_ = 16.0f;
};

}  // namespace KAI
