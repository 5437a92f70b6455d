#pragma once
// The placers' view of the level's track: route sectors named by one index
// over every route (the main route's first), start records, checkpoints and
// reset points; and a car's SectorStatus as a sector state. Nothing is
// cached, so a course the track builds again is read as it is now.

#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/ResetPlacement.h"

namespace KGAME {

class SectorManager;
class SectorStatus;
class Track;
struct RouteSector;

class TrackResetCourse : public ResetCourse {
 public:
  // The track may be null (a course without sectors or records).
  explicit TrackResetCourse(const Track* track);

  // The index of a sector (-1 for null or a sector of no route here).
  static int IdOf(const SectorManager& sectors, const RouteSector* sector);
  static const RouteSector* SectorAt(const SectorManager& sectors, int id);

  int SectorCount() const override;
  int FirstSector() const override;
  int Next(int sector) const override;
  int Previous(int sector) const override;
  KCORE::Vector3 ResetPoint(int sector) const override;
  KCORE::Vector3 ResetDirection(int sector) const override;
  bool ResetAllowed(int sector) const override;
  bool OnMainRoute(int sector) const override;
  bool StartsSideRoute(int sector) const override;
  float Distance(int sector) const override;
  float Length() const override;
  bool StartPoint(int carId, KCORE::Vector3& position, KCORE::Matrix4& orientation) const override;
  int CheckpointCount() const override;
  bool Checkpoint(int index, KCORE::Vector3& left, KCORE::Vector3& right) const override;
  int ResetPointCount() const override;
  bool ResetPointAt(int index, KCORE::Vector3& position, KCORE::Matrix4& orientation) const override;

 private:
  const RouteSector* At(int sector) const;
  const Track* track_;
};

// A car's SectorStatus as the placers read it; tracked again after a
// placement so that the next reset starts from where the car now stands.
class SectorStatusResetSource : public ResetSectorSource {
 public:
  explicit SectorStatusResetSource(SectorStatus* status) : status_(status) {}
  ResetSectorState GetResetSectorState() const override;
  void AfterPlacement() const override;

 private:
  SectorStatus* status_;
};

}  // namespace KGAME
