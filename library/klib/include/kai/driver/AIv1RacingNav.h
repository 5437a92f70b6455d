#pragma once
// The AIv1 racing navigation: where an AI racer aims. Each tick it walks
// the sector route ahead for a look-ahead distance that grows with speed
// (cut short where the line of sight leaves the road), takes a smooth line
// through the sectors, lets the traffic sensor move it sideways, and
// publishes one target point. A small behaviour selector (start, cruise,
// overtake, block, bump, waypoint) changes the look-ahead and the aim.

#include <cstdint>

#include "kai/driver/AIv1Traffic.h"
#include "kcore/math/MathRandom.h"
#include "kcore/math/Vector.h"

namespace KGAME {
struct RouteSector;
}

namespace KAI {

// The driver profile's values the navigation reads.
struct AIv1NavSettings {
  float lookAheadMin = 10.0f;
  float lookAheadMax = 40.0f;
  float lookAheadModifier = 1.0f;
  float overtakeAggression = 0.5f;
  float humanOvertakeAggression = 0.5f;
  float blockAggression = 0.5f;
};

// Result of a walk along the route.
struct AIv1RouteWalk {
  const KGAME::RouteSector* sector = nullptr;
  float fraction = 0.0f;
  float narrowest = 0.0f;
  // The sight lines past the inner borders where the walk ended (flat,
  // from the car; zero where no border narrows the view on that side).
  KCORE::Vector3 sightLeft;
  KCORE::Vector3 sightRight;
};

// The car as the navigation sees it on one tick.
struct AIv1NavCar {
  const KGAME::RouteSector* sector = nullptr;  // current sector, null off the route
  float distanceInSector = 0.0f;
  float lateral = 0.5f;         // fraction across the drivable width
  float lateralOffset = 0.0f;   // signed metres from the sector's centre line
  float halfWidth = 0.9f;       // of the body (m)
  KCORE::Vector3 position;
  KCORE::Vector3 velocity;
  KCORE::Vector3 forwardAxis{0.0f, 0.0f, 1.0f};
  float forwardSpeed = 0.0f;    // along the route
  bool wheelOnGround = true;
  int32_t takingLinkAt = -1;    // sector index where the car changes routes; -1 none
};

class AIv1RacingNav {
 public:
  enum Mode : int32_t { kNone = 0, kStart = 1, kCruise = 2, kOvertake = 3, kBlock = 4, kBump = 5, kWaypoint = 8 };
  static constexpr int32_t kBlockClockMs = 15000;

  int32_t mode = kNone;
  int32_t modeTimeMs = 0;
  int32_t cooldownMs = 0;
  // The block mode's clock: time spent cruising since the last block,
  // bump or overtake. (Comparing 15 s with one tick's length, as the old
  // rule did, never let a block start.)
  int32_t cruiseClockMs = 0;
  int32_t lateralOverride = 0;
  float lateralGoal = 0.5f;
  float lateralAim = 0.5f;
  KCORE::Vector3 target;
  KCORE::Vector3 waypoint;
  bool useWaypointAtStart = false;
  int32_t bumpCommitted = 0;
  // Set by the bump aim when the car is much faster than its target: the
  // caller writes throttle 0 and brake 0.75 straight into the car.
  bool bumpBrake = false;

  AIv1NavSettings settings;
  AIv1Traffic* traffic = nullptr;

  void SetMode(int32_t m, const AIv1NavCar& car);
  void ResetNavigation();
  void SetLateralOverride(float x) {
    lateralOverride = 1;
    lateralGoal = lateralAim = x;
  }
  void ClearLateralOverride() { lateralOverride = 0; }

  // The driving look-ahead distance of a mode (callerValue for the others).
  float LookAhead(int32_t forMode, const AIv1NavCar& car, float callerValue) const;

  // Walks the route from the car's sector for d metres.
  static AIv1RouteWalk Walk(const AIv1NavCar& car, float d);
  // The route's centre line as a position inside the drivable range,
  // Catmull-Rom through the sector before, the sector, and the two after.
  static float LineAt(const KGAME::RouteSector* s, float f);
  // The point of a sector at fraction f along it and lateral fraction u.
  static KCORE::Vector3 SectorPoint(const KGAME::RouteSector* s, float f, float u);
  // The lateral fraction nearest u whose point at the walk's end the car
  // sees past the inner borders, with room for the car's width. The walk
  // cuts the distance where the sight line leaves the road, but an aim on
  // the inside of a bend would still pull the line across the corner and
  // the car into whatever stands there.
  static float KeepInSight(const AIv1NavCar& car, const AIv1RouteWalk& walk, float u);

  // One tick. selfTraffic is the own car as the sensor saw it (for the
  // lane chooser); bumpTargetCar the sensor's bump target's view (null
  // without one); routeLength wraps distances.
  void Update(float stepSeconds, const AIv1NavCar& car, const AIv1TrafficCar& selfTraffic,
              const AIv1TrafficCar* bumpTargetCar, float routeLength, KCORE::RandomMT& random);

 private:
  void StartStep(const AIv1NavCar& car, KCORE::RandomMT& random);
  void DrivingStep(const AIv1NavCar& car, const AIv1TrafficCar& selfTraffic, const AIv1TrafficCar* bumpTargetCar,
                   float routeLength, KCORE::RandomMT& random);
};

}  // namespace KAI
