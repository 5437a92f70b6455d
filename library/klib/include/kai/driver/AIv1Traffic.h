#pragma once
// The AIv1 traffic sensor: where the other cars on the own stretch of road
// are, condensed each tick into a 32-lane model of the road (nearest car
// ahead, urgency and time to contact per lane), a free corridor, cars
// alongside with the steering they leave, the first predicted impact,
// slowly integrated pressures of a closing car ahead and an AI car behind,
// and a bump target. ChooseLateral picks the lateral fraction to aim at.
// Positions across the road are fractions of the drivable width, 0 at the
// left border, 1 at the right. The sensor reads plain views of the cars so
// it can run without the component tree.

#include <cstdint>

#include "kcore/math/MathRandom.h"
#include "kcore/math/Vector.h"

namespace KAI {

// One car as the sensor sees it.
struct AIv1TrafficCar {
  bool hasSector = false;
  int32_t routeId = 0;          // the route of the car's sector
  float routeDistance = 0.0f;   // along the route (m)
  float forwardSpeed = 0.0f;    // along the route (m/s)
  float lateral = 0.5f;         // fraction
  float lateralMin = 0.45f;     // the car's extent across the road
  float lateralMax = 0.55f;
  float lateralSpeed = 0.0f;    // m/s across the road
  float drivableWidth = 10.0f;  // of the car's sector (m)
  float halfLength = 2.2f;
  float frontEnd = 2.2f;   // body bounds: centre offset + half length
  float rearEnd = -2.2f;   // centre offset - half length
  int32_t cornerDirection = 0;      // of the car's sector
  int32_t nextCornerDirection = 0;  // of the car's sector
  KCORE::Vector3 flatHeading{0.0f, 0.0f, 1.0f};
  bool human = false;
  int32_t id = -1;
};

class AIv1Traffic {
 public:
  static constexpr int kLanes = 32;

  // Lane model.
  float laneDistanceAhead[kLanes];
  float laneAheadSpeed[kLanes];
  float laneAheadWeight[kLanes];
  float laneTimeToContact[kLanes];
  float laneBehindSpeed[kLanes];
  float laneBehindWeight[kLanes];
  float laneValue[kLanes];
  int32_t considerBehind = 0;

  // Scalar outputs.
  float corridorLow = 0.0f;
  float corridorHigh = 0.0f;
  int32_t leftBlocked = 0;
  int32_t rightBlocked = 0;
  int32_t aheadHuman = 0;
  float leftProximity = 0.0f;
  float rightProximity = 0.0f;
  KCORE::Vector3 leftLimit;
  KCORE::Vector3 rightLimit;
  float impactDistance = 0.0f;
  float impactUrgency = 0.0f;
  // The first predicted impact ahead, bumper to bumper: the seconds to it
  // (2 when none) and the speed the car closes in at (m/s, 0 when none).
  float impactTime = 2.0f;
  float impactClosingSpeed = 0.0f;
  float aheadPressure = 0.0f;
  float behindPressure = 0.0f;
  float frontContact = 0.0f;
  int32_t bumpSide = 0;
  float bumpTargetLateral = 0.0f;
  int32_t bumpTarget = -1;  // the id of the car to ram, -1 none; kept across ticks

  // The profile's live "BumpAggression".
  float bumpAggression = 0.0f;

  AIv1Traffic();

  // One tick: the lane model, then the scalar outputs. others may contain
  // the own car (skipped by id); routeLength wraps distances.
  void Update(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength,
              KCORE::RandomMT& random);
  void ScanLanes(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength);
  void ScanCars(const AIv1TrafficCar& self, const AIv1TrafficCar* others, int count, float routeLength,
                KCORE::RandomMT& random);
  // Clears the scalar outputs and the bump target (a reset).
  void ClearOutputs();
  // The lane model with nothing seen: clear lanes ahead, nobody behind.
  void ClearLanes();

  // The lane chooser: the lateral fraction to aim at for a car of half
  // width hw (fraction of the narrowest road ahead) at ownLateral wanting
  // target.
  float ChooseLateral(const AIv1TrafficCar& self, float hw, float ownLateral, float target);

  // Route distance from the own car to another, wrapped into [-L/2, L/2].
  static float WrappedDistance(float own, float other, float routeLength);
};

}  // namespace KAI
