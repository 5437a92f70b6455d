#pragma once
// Where a car is on the course, each tick: the sector holding it (the last
// valid one is the next search's hint), its progress through the sector,
// its place across the sector and the racing band, its distance along the
// track and its offset from the racing line. The race trackers, the
// wrong-way tracker, the AI and the reset placers read it.

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class Car;
class Track;
class SectorManager;
struct RouteSector;

class SectorStatus : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SectorStatus";

  SectorStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);

  // Finds the car at the parent path and the track at "Track".
  void Init() override;
  // Clears the three sectors and the track distance.
  void Reset(const KENGINE::FrameRecord& frame) override;
  // Skipped while the car's model reloads.
  void Update(const KENGINE::FrameRecord& frame) override;

  // One tracking step for a body at position p with velocity v and rotation
  // rows (x, y, z in rows 0 to 2) and its box (centre offset in the body's
  // frame and half extents): marks visited, finds the sector, fills the
  // fields. The car's update calls it; so do tests and the placers.
  void Track(const KCORE::Vector3& p, const KCORE::Vector3& v, const KCORE::Matrix4& rotation,
             const KCORE::Vector3& boxCentre, const KCORE::Vector3& boxHalf);
  // Tracks the bound car now (the reset placers call it right after placing).
  void TrackCar();

  // Bindings for use without the component tree.
  void Bind(Car* car) { car_ = car; }
  void BindSectors(SectorManager* sectors) { sectors_ = sectors; }
  SectorManager* GetSectors() const { return sectors_; }
  // The car's box used for the band extremes (defaults: centre 0, half 1 x 0.7 x 2.2).
  void SetBox(const KCORE::Vector3& centre, const KCORE::Vector3& half) {
    boxCentre_ = centre;
    boxHalf_ = half;
  }

  RouteSector* currentSector = nullptr;    // null while the car is in none
  RouteSector* previousSector = nullptr;   // the current one before the last change
  RouteSector* lastValidSector = nullptr;  // the last non-null current sector
  float lateralFraction = 0.0f;  // 0 on the sector's left side, 1 on its right
  float progress = 0.0f;         // 0 at the start edge, 1 at the next start edge
  float bandFraction = 0.0f;     // across the racing band
  float bandMinimum = 0.0f;
  float bandMaximum = 0.0f;
  float leftDistance = 0.0f;
  float rightDistance = 0.0f;
  float distanceInSector = 0.0f;
  float trackDistance = 0.0f;  // distance in sector + the sector's distance
  float racelineOffset = 0.0f;
  float forwardSpeed = 0.0f;
  float sideSpeed = 0.0f;

 private:
  Car* car_ = nullptr;
  SectorManager* sectors_ = nullptr;
  KCORE::Vector3 boxCentre_;
  KCORE::Vector3 boxHalf_{1.0f, 0.7f, 2.2f};
};

}  // namespace KGAME
