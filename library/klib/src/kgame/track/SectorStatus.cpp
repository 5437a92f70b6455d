/*
 * Works out where a car stands on the route: its sector, how far along and across it is, its place
 * in the racing band and its speed along and beside the racing line. Init looks up the car and the
 * track's sectors, Update passes control to TrackCar, and TrackCar feeds the car's transform,
 * velocity and box to Track, which fills the fields. The last sector found serves as the hint for
 * the next search, so results depend on earlier calls until Reset clears it.
 */
#include "kgame/track/SectorStatus.h"

#include <cmath>

#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/track/SectorManager.h"

namespace KGAME {

using KCORE::Vector3;

namespace {

Vector3 StatusFlatNormal(float x, float z) { return Vector3(x, 0.0f, z).Normalized(); }

// The band fraction of p: 0 on the racing band's left boundary, 1 on its right.
float StatusBandFraction(const RouteSector& s, const Vector3& p) {
  // Each distance is measured inward from its own boundary, so d1 = 1 and d2 = 3 give 0.25, while
  // d1 = -1 and d2 = 5 give -0.25, past the left boundary. The boundaries run to the next sector's
  // edge, so s.next must not be null.
  const RouteSector& n = *s.next;
  const Vector3 q1 = s.left + (s.right - s.left) * s.leftRaceline;
  const Vector3 q2 = s.left + (s.right - s.left) * s.rightRaceline;
  const Vector3 t1 = n.left + (n.right - n.left) * n.leftRaceline;
  const Vector3 t2 = n.left + (n.right - n.left) * n.rightRaceline;
  const Vector3 w1 = StatusFlatNormal(t1.z - q1.z, -(t1.x - q1.x));
  const Vector3 w2 = StatusFlatNormal(-(t2.z - q2.z), t2.x - q2.x);
  const float d1 = w1.Dot(p - q1), d2 = w2.Dot(p - q2);
  const float sum = d1 + d2;
  return sum != 0.0f ? d1 / sum : 0.5f;
}

}  // namespace

SectorStatus::SectorStatus(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void SectorStatus::Init() {
  ClientComponent::Init();
  if (GetOwner()) {
    if (!car_) car_ = dynamic_cast<Car*>(GetOwner()->GetComponent(GetParentPath()));
    if (!sectors_) {
      if (auto* track = dynamic_cast<KGAME::Track*>(GetOwner()->GetComponent(KCORE::PropertyPath("Track"))))
        sectors_ = &track->GetSectorManager();
    }
  }
  SetUpdateMask(KENGINE::HookBits::Update);
}

void SectorStatus::Reset(const KENGINE::FrameRecord&) {
  currentSector = nullptr;
  previousSector = nullptr;
  lastValidSector = nullptr;
  trackDistance = 0.0f;
}

void SectorStatus::Update(const KENGINE::FrameRecord&) {
  if (!car_ || car_->GetReloadState() != kReloadIdle) return;
  TrackCar();
}

void SectorStatus::TrackCar() {
  if (!car_) return;
  const KCORE::Matrix4 transform = car_->GetTransform();
  Track(transform.GetTranslation(), car_->GetVelocity(), transform, boxCentre_, boxHalf_);
}

void SectorStatus::Track(const Vector3& p, const Vector3& v, const KCORE::Matrix4& rotation, const Vector3& boxCentre,
                         const Vector3& boxHalf) {
  if (!sectors_) return;
  sectors_->MarkVisited(p);
  RouteSector* found = sectors_->FindSector(p, lastValidSector);
  // Leaving the route makes the old sector the previous one and the current one null;
  // lastValidSector stays, so the search still has a hint when the car returns.
  if (found != currentSector) {
    previousSector = currentSector;
    currentSector = found;
    if (found) lastValidSector = found;
  }
  // Off the route these three readings drop to zero; the others keep their values from the last
  // sector.
  if (!currentSector) {
    racelineOffset = 0.0f;
    leftDistance = 0.0f;
    rightDistance = 0.0f;
    return;
  }
  const RouteSector& s = *currentSector;
  const RouteSector& n = *s.next;
  const float ds = s.edgeNormal.Dot(p - s.left);
  const float dn = n.edgeNormal.Dot(p - n.right);
  // The two edge distances have opposite signs between the edges: ds = 3 and dn = -7 give 3 / 10 =
  // 0.3.
  progress = ds != dn ? ds / (ds - dn) : 0.0f;
  const float dl = s.leftSideNormal.Dot(p - s.left);
  const float dr = s.rightSideNormal.Dot(p - n.right);
  lateralFraction = dl + dr != 0.0f ? dl / (dl + dr) : 0.5f;
  distanceInSector = progress * s.length;
  trackDistance = distanceInSector + s.distance;

  bandFraction = StatusBandFraction(s, p);
  // The box's outermost points towards each band boundary.
  const Vector3 rx = rotation.GetRow3(0), rz = rotation.GetRow3(2);
  const Vector3 centre = p + rx * boxCentre.x + rotation.GetRow3(1) * boxCentre.y + rz * boxCentre.z;
  const Vector3 flatCentre(centre.x, p.y, centre.z);
  const Vector3 q1 = s.left + (s.right - s.left) * s.leftRaceline;
  const Vector3 t1 = n.left + (n.right - n.left) * n.leftRaceline;
  const Vector3 q2 = s.left + (s.right - s.left) * s.rightRaceline;
  const Vector3 t2 = n.left + (n.right - n.left) * n.rightRaceline;
  const Vector3 w1 = StatusFlatNormal(t1.z - q1.z, -(t1.x - q1.x));
  const Vector3 w2 = StatusFlatNormal(-(t2.z - q2.z), t2.x - q2.x);
  // Half the box's extent along the boundary normal: with half sizes 1 by 2 it is 1 when the car
  // is parallel to the boundary and 2 when it stands across it.
  const float reach1 = std::fabs(w1.Dot(rz)) * boxHalf.z + std::fabs(w1.Dot(rx)) * boxHalf.x;
  const float reach2 = std::fabs(w2.Dot(rz)) * boxHalf.z + std::fabs(w2.Dot(rx)) * boxHalf.x;
  // Towards the left boundary is against its inward normal.
  const float a = StatusBandFraction(s, flatCentre - w1 * reach1);
  const float b = StatusBandFraction(s, flatCentre - w2 * reach2);
  bandMinimum = a < b ? a : b;
  bandMaximum = a < b ? b : a;

  float u = (p - s.racelinePoint).Dot(s.racelineDirection);
  // Clamping keeps t within 0 to 1, so the offset is taken from a point on this sector's part of
  // the racing line.
  if (u < 0.0f) u = 0.0f;
  if (u > s.length) u = s.length;
  const float t = s.length > 0.0f ? u / s.length : 0.0f;
  const Vector3 m = s.RacelinePointAt(t);
  racelineOffset = (Vector3(p.x, 0.0f, p.z) - m).Dot(s.racelineSide);
  forwardSpeed = v.Dot(s.racelineDirection);
  sideSpeed = v.Dot(s.racelineSide);
  leftDistance = s.leftSideNormal.Dot(p - s.left);
  rightDistance = s.rightSideNormal.Dot(p - s.right);
  if (!lastValidSector) lastValidSector = currentSector;
}

}  // namespace KGAME
