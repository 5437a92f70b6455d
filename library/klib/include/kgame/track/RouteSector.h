#pragma once
// Route sectors and routes: a sector is the stretch of road between its own
// start edge (left and right border points) and the next sector's start
// edge; a route chains sectors both ways. The main route (index 0) is a
// closed loop; an alternative route leaves the main route at its branch
// sector and rejoins it at its last sector's next. Each sector carries the
// bands the AI may use, the racing line through it, its distance from the
// start of the track and its curve data.
//
// Geometry works in the horizontal (x, z) plane; the 2-D cross product is
// u.x * v.z - u.z * v.x. Driving towards +z, the left border lies towards -x.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/text/String.h"

namespace KGAME {

class RouteSectorArray;

// Where a point lies against a sector (seen from above).
enum SectorSide : int {
  kSectorOffSide = 0,   // outside the left or the right side line
  kSectorInside = 1,    // inside; a point on a line counts as inside
  kSectorBeyond = 2,    // past the next sector's start edge
  kSectorBefore = 3,    // before the sector's own start edge
};

struct RouteSector {
  RouteSector* next = nullptr;
  RouteSector* previous = nullptr;
  KCORE::Vector3 leftSideNormal;   // horizontal, pointing into the sector
  KCORE::Vector3 rightSideNormal;  // horizontal, pointing into the sector
  KCORE::Vector3 edgeNormal;       // horizontal, pointing forward
  KCORE::Vector3 left;             // start edge's left border point, world space
  KCORE::Vector3 right;            // start edge's right border point
  KCORE::Vector3 racelinePoint;    // where the racing line crosses the start edge; also the reset point
  KCORE::Vector3 racelineDirection;  // unit, towards the next sector's raceline point; also the reset direction
  KCORE::Vector3 racelineSide;       // (direction.z, 0, -direction.x): towards the right border
  float leftSafe = 0.0f, rightSafe = 0.0f;          // safe band, fractions from left (0) to right (1)
  float leftRaceline = 0.0f, rightRaceline = 0.0f;  // racing band, fractions
  float raceBandWidth = 0.0f;                       // world units
  float racelineFraction = 0.0f;
  float length = 0.0f;    // start-edge midpoint to next start-edge midpoint
  float width = 0.0f;     // |left - right|
  float distance = 0.0f;  // of the start edge from the start of the track along the main route
  float curveRadius = 0.0f;
  int32_t curveDirection = 0;      // -1, 0 or 1 (1: the line turns towards the right border)
  int32_t nextCurveDirection = 0;
  float minCurveRadius = 0.0f;
  uint32_t resetAllowed = 1;  // 0 where a reset obstacle covers the sector
  int32_t index = 0;          // position in its route
  RouteSectorArray* route = nullptr;
  // On the first sector of an alternative route: the main-route sector where
  // it leaves; on that main-route sector: the first sector of the (last
  // linked) alternative route leaving there. Null elsewhere.
  RouteSector* branch = nullptr;
  float savedBorders[4] = {0, 0, 0, 0};  // safe and racing fractions as built
  uint8_t visited = 0;
  uint8_t alternativeStart = 0;

  // Where p lies against this sector (needs next; x and z only).
  int Classify(const KCORE::Vector3& p) const;
  bool Contains(const KCORE::Vector3& p) const { return Classify(p) == kSectorInside; }
  // 0 on the start edge, 1 on the next sector's start edge (three components).
  float ProgressFraction(const KCORE::Vector3& p) const;
  // The racing line (uniform Catmull-Rom through the raceline points of the
  // previous, this, next and the one after) at t of this sector; y = 0.
  KCORE::Vector3 RacelinePointAt(float t) const;
  // The point at t along the span and u across the four sectors' bands
  // (racing band start at u = 0, end at u = 1); y = 0.
  KCORE::Vector3 LateralPoint(float t, float u) const;
  // Radius of the racing line's circle through the points d behind and d
  // ahead of this sector's end (1,000,000 when nearly straight); the turn
  // side (+1 towards the right border, else -1) when side is not null.
  float CurveRadius(float d, int* side) const;
  // Stores curveRadius (0.75 of the 15-unit measure, 0.25 of the 20-unit
  // one) and curveDirection (its side below 125, else 0).
  void UpdateTurn();
};

// One route of sectors.
class RouteSectorArray {
 public:
  RouteSectorArray() = default;
  RouteSectorArray(const RouteSectorArray&) = delete;
  RouteSectorArray& operator=(const RouteSectorArray&) = delete;

  int32_t index = 0;  // 0: the main route
  std::vector<RouteSector> sectors;
  uint32_t alternative = 0;
  float choiceWeight = 0.5f;  // read by the AI's route choice
  int32_t visitCounter = 0;
  KCORE::String name;  // the AI route's custom property; empty for the main route

  int32_t Count() const { return static_cast<int32_t>(sectors.size()); }
  // Sector i; a negative i gives the last sector. Null when out of range.
  RouteSector* At(int32_t i);
  const RouteSector* At(int32_t i) const;
  void ClearVisits();
  // Empties the route (index 0, no sectors, no curves).
  void Clear();

  // Initialises an alternative route and reads its AI curves from
  // "Data.CurrentAI.AltRoutes.<name>" ("default" when the name is empty),
  // when a property pool is current.
  void Init(int32_t routeIndex, const char* routeName);
  // The AI's value for the route at x: "CurveNotDriven" while not every
  // sector was visited, else "CurveDriven", times 0.01; 0 without curves.
  float CurveValue(float x) const;
  bool HasCurves() const { return curvesRead_; }

  // Geometry (lengths, widths, normals, distances) and curve data.
  void UpdateGeometry(float* trackLength);
  void ClampBands();
  void RelaxRaceline(bool keepCurrent);
  void UpdateRaceline();
  // Signed turning angle of the racing line at sector i (radians).
  float TurnAngle(int32_t i) const;
  // The track length the alternative routes' distances wrap at.
  float trackLength = 0.0f;

 private:
  void UpdateCurves();
  // Copies of the two curves, read once per initialisation.
  KCORE::HermiteCurve curveDriven_;
  KCORE::HermiteCurve curveNotDriven_;
  bool curvesRead_ = false;
};

}  // namespace KGAME
