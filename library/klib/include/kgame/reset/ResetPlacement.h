#pragma once
// Where a reset car goes: the view of the course the placers read (route
// sectors with their links, reset points and flags, the start records, the
// checkpoints) and the choices and walks over it. Every walk over sector
// links is bounded by one lap: a route whose sectors never allow a reset,
// or whose links run in a circle that never reaches the target, ends the
// walk, and the car goes back to its starting grid instead.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KGAME {

// The track as the placers see it. Sectors are named by an index into the
// course's sector table; -1 is no sector.
class ResetCourse {
 public:
  virtual ~ResetCourse() = default;

  // The number of sectors of every route (the bound of the walks).
  virtual int SectorCount() const = 0;
  // Sector 0 of the main route, or -1.
  virtual int FirstSector() const = 0;
  virtual int Next(int sector) const = 0;
  virtual int Previous(int sector) const = 0;
  // The sector's reset point (on its racing line) and direction.
  virtual KCORE::Vector3 ResetPoint(int sector) const = 0;
  virtual KCORE::Vector3 ResetDirection(int sector) const = 0;
  virtual bool ResetAllowed(int sector) const = 0;
  // Blocked for now by the level (an obstacle on the road).
  virtual bool ResetBlocked(int sector) const { return sector < 0; }
  virtual bool OnMainRoute(int sector) const = 0;
  // The first sector of a route after the main one.
  virtual bool StartsSideRoute(int sector) const = 0;
  // Distance along the course at the sector's start.
  virtual float Distance(int sector) const = 0;
  virtual float Length() const = 0;

  // The start record of a car id; false when the track has none.
  virtual bool StartPoint(int carId, KCORE::Vector3& position, KCORE::Matrix4& orientation) const = 0;
  virtual int CheckpointCount() const = 0;
  // The checkpoint's gate ends; false for an index out of range.
  virtual bool Checkpoint(int index, KCORE::Vector3& left, KCORE::Vector3& right) const = 0;
  // The scene's reset-point objects (names matching ".*resetpoint.*").
  virtual int ResetPointCount() const { return 0; }
  virtual bool ResetPointAt(int index, KCORE::Vector3& position, KCORE::Matrix4& orientation) const {
    (void)index;
    (void)position;
    (void)orientation;
    return false;
  }
};

// Where a car was last found on the course: its current sector (-1 while it
// is off the route) and the last sector it was found on (-1 until then).
struct ResetSectorState {
  int current = -1;
  int last = -1;
};

// The race position tracker's part in a reset across checkpoints.
class ResetCheckpointTracker {
 public:
  virtual ~ResetCheckpointTracker() = default;
  virtual int GetNextCheckpoint() const = 0;
  virtual void PassCheckpoint() = 0;
};

// A pose to reset a car at.
struct ResetPose {
  KCORE::Vector3 position;
  KCORE::Matrix4 orientation;
  float speed = 0.0f;
};

// The pose over a sector: 0.2 of the direction ahead of its reset point and
// 1.5 above, facing along the direction (rows right, up, forward).
ResetPose SectorResetPose(const ResetCourse& course, int sector, float speed);
// The car's start record at rest; the identity at the origin without one.
ResetPose GridResetPose(const ResetCourse* course, int carId);

// The reset point nearest a position (squared distance, first found wins a
// tie, none farther than 1e9 squared); false, with the origin and the
// identity, when there is none.
bool FindNearestResetPoint(const ResetCourse* course, KCORE::Vector3& position, KCORE::Matrix4& orientation);

// The sector to reset on after the car's last place (the sector placer):
// the route's first sector before the car was ever on it; the last sector
// while the car is off the route; the one before it while it is on it.
int ChooseSectorBehind(const ResetCourse& course, const ResetSectorState& state);
// Back from a sector through the previous links to the first that allows a
// reset (and, with the flags, is not blocked / lies on the main route);
// -1 when one lap finds none.
int WalkBackToResetSector(const ResetCourse& course, int sector, bool skipBlocked, bool mainRouteOnly);

// The next sector ahead (the next-sector placer), passing the checkpoints
// the jump skips on the tracker (null: none passed).
int ChooseSectorAhead(const ResetCourse& course, const ResetSectorState& state, ResetCheckpointTracker* tracker);
// Whether the segment from the sector's reset point to the next sector's
// crosses the checkpoint's gate more than a unit from either end.
bool SectorCrossesCheckpoint(const ResetCourse& course, int sector, int checkpoint);

// The fragger placer's choice: behind the car that wrecked this one, at
// least a distance from it, and the speed to come back at.
struct FraggerResetInput {
  ResetSectorState own;
  // The fragger's state and position, or fragger < 0 for none.
  int fragger = -1;
  ResetSectorState fraggerState;
  KCORE::Vector3 fraggerPosition;
  float fraggerSpeed = 0.0f;
  // Settings: with delta configured the min/max/delta/static-death speeds
  // apply, else the default speed.
  bool deltaConfigured = false;
  float speedMin = 0.0f;
  float speedMax = 0.0f;
  float speedDelta = 0.0f;
  float staticDeathSpeed = 0.0f;
  float defaultSpeed = 0.0f;
  float distanceMin = 0.0f;
};
struct FraggerResetChoice {
  int sector = -1;
  float speed = 0.0f;
};
FraggerResetChoice ChooseSectorBehindFragger(const ResetCourse& course, const FraggerResetInput& in);
// The checkpoints between the car's last sector and a target ahead of it
// are passed on the tracker (a reset that moves the car forward).
void CreditCheckpointsUpTo(const ResetCourse& course, int own, int target, ResetCheckpointTracker& tracker);
// The fragger placer's gate test over a sector's reset point and the next
// sector's.
bool SegmentCrossesGate(const ResetCourse& course, int sector, int checkpoint);

}  // namespace KGAME
