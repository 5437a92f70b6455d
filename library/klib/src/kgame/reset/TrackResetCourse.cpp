/*
 * Presents a track and a player's sector status to the reset placers through plain integer sector
 * ids. The ids number the sectors of all routes in one run, route after route, and IdOf and
 * SectorAt convert between them and the track's own sector records. Most queries go through At,
 * which yields null for a bad id or a missing track, and then return a neutral default. The
 * adapters hold bare pointers, so the track and the status must outlive them.
 */
#include "kgame/reset/TrackResetCourse.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/level/Track.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/TrackGates.h"

namespace KGAME {

TrackResetCourse::TrackResetCourse(const Track* track) : track_(track) {}

// Adds up the sizes of the routes before the sector's own. With routes of 10 and 4 sectors, index
// 2 on the second route becomes 10 + 2 = 12. A null sector, a route of another manager or an index
// out of range gives -1.
int TrackResetCourse::IdOf(const SectorManager& sectors, const RouteSector* sector) {
  if (!sector) return -1;
  int offset = 0;
  for (int32_t r = 0; r < sectors.GetRouteCount(); ++r) {
    const RouteSectorArray& route = sectors.GetRoute(r);
    if (sector->route == &route) {
      return sector->index >= 0 && sector->index < route.Count() ? offset + sector->index : -1;
    }
    offset += route.Count();
  }
  return -1;
}

// The inverse of IdOf: each route passed takes its size off the id. With routes of 10 and 4, id 12
// becomes 2 on the second route, while 14 runs past the end and gives null.
const RouteSector* TrackResetCourse::SectorAt(const SectorManager& sectors, int id) {
  if (id < 0) return nullptr;
  for (int32_t r = 0; r < sectors.GetRouteCount(); ++r) {
    const RouteSectorArray& route = sectors.GetRoute(r);
    if (id < route.Count()) return route.At(id);
    id -= route.Count();
  }
  return nullptr;
}

const RouteSector* TrackResetCourse::At(int sector) const {
  return track_ ? SectorAt(track_->GetSectorManager(), sector) : nullptr;
}

int TrackResetCourse::SectorCount() const { return track_ ? track_->GetSectorManager().GetSectorCount() : 0; }

int TrackResetCourse::FirstSector() const {
  // The route count is tested before the main route is asked for. Id 0 is valid only if that route
  // has a sector.
  if (!track_ || track_->GetSectorManager().GetRouteCount() == 0) return -1;
  return track_->GetSectorManager().GetMainRoute().Count() > 0 ? 0 : -1;
}

int TrackResetCourse::Next(int sector) const {
  const RouteSector* s = At(sector);
  // A sector with no successor gives -1, because IdOf maps null to it; walkers must stop there.
  return s ? IdOf(track_->GetSectorManager(), s->next) : -1;
}

int TrackResetCourse::Previous(int sector) const {
  const RouteSector* s = At(sector);
  return s ? IdOf(track_->GetSectorManager(), s->previous) : -1;
}

KCORE::Vector3 TrackResetCourse::ResetPoint(int sector) const {
  const RouteSector* s = At(sector);
  return s ? s->racelinePoint : KCORE::Vector3();
}

KCORE::Vector3 TrackResetCourse::ResetDirection(int sector) const {
  const RouteSector* s = At(sector);
  // The fallback is a unit vector along z rather than a zero vector, so callers still get a usable
  // direction.
  return s ? s->racelineDirection : KCORE::Vector3(0.0f, 0.0f, 1.0f);
}

bool TrackResetCourse::ResetAllowed(int sector) const {
  const RouteSector* s = At(sector);
  return s && s->resetAllowed != 0;
}

bool TrackResetCourse::OnMainRoute(int sector) const {
  const RouteSector* s = At(sector);
  return s && s->route && s->route->index == 0;
}

bool TrackResetCourse::StartsSideRoute(int sector) const {
  const RouteSector* s = At(sector);
  // True for a sector flagged as an alternative start, and also for the first sector of any route
  // other than route 0.
  return s && (s->alternativeStart != 0 || (s->route && s->route->index != 0 && s->index == 0));
}

float TrackResetCourse::Distance(int sector) const {
  const RouteSector* s = At(sector);
  return s ? s->distance : 0.0f;
}

float TrackResetCourse::Length() const { return track_ ? track_->GetTrackLength() : 0.0f; }

bool TrackResetCourse::StartPoint(int carId, KCORE::Vector3& position, KCORE::Matrix4& orientation) const {
  // The car id is used directly as the index of the start record. On failure both outputs keep
  // their old values.
  if (!track_ || carId < 0 || carId >= track_->GetStartpoints().GetCount()) return false;
  const StartRecord& record = track_->GetStartpoints().Get(carId);
  position = record.position;
  orientation = record.orientation;
  return true;
}

int TrackResetCourse::CheckpointCount() const { return track_ ? track_->GetCheckpoints().GetCount() : 0; }

bool TrackResetCourse::Checkpoint(int index, KCORE::Vector3& left, KCORE::Vector3& right) const {
  // CheckpointCount is 0 without a track, so this range test also guards the pointer below.
  if (index < 0 || index >= CheckpointCount()) return false;
  const CheckpointRecord& record = track_->GetCheckpoints().Get(index);
  left = record.left;
  right = record.right;
  return true;
}

int TrackResetCourse::ResetPointCount() const {
  return track_ ? static_cast<int>(track_->GetResetPoints().GetPoints().size()) : 0;
}

bool TrackResetCourse::ResetPointAt(int index, KCORE::Vector3& position, KCORE::Matrix4& orientation) const {
  if (index < 0 || index >= ResetPointCount()) return false;
  const KCORE::Matrix4& transform = track_->GetResetPoints().GetPoints()[static_cast<std::size_t>(index)].transform;
  position = transform.GetTranslation();
  orientation = transform;
  // The position is returned separately, so the translation is cleared to leave only the rotation
  // part in the orientation.
  orientation.SetTranslation(KCORE::Vector3());
  return true;
}

ResetSectorState SectorStatusResetSource::GetResetSectorState() const {
  // Without a status or its sectors the caller gets the default state.
  ResetSectorState state;
  const SectorManager* sectors = status_ ? status_->GetSectors() : nullptr;
  if (!sectors) return state;
  state.current = TrackResetCourse::IdOf(*sectors, status_->currentSector);
  state.last = TrackResetCourse::IdOf(*sectors, status_->lastValidSector);
  return state;
}

void SectorStatusResetSource::AfterPlacement() const {
  // The car has just been moved, so the status follows it at once instead of keeping the sector
  // from before the placement.
  if (status_) status_->TrackCar();
}

// --- the placers' look-ups ------------------------------------------------------

std::unique_ptr<ResetCourse> FindResetCourse(KENGINE::GameClientServerBase* owner) {
  const Track* track = owner ? dynamic_cast<const Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;
  if (!track) return nullptr;
  // The caller owns only the adapter; the track stays with its owner.
  return std::make_unique<TrackResetCourse>(track);
}

std::unique_ptr<ResetSectorSource> FindResetSectorSource(KENGINE::GameClientServerBase* owner,
                                                         const KCORE::PropertyPath& playerPath) {
  // Cast to a non-const type because AfterPlacement calls TrackCar on it.
  auto* status = owner ? dynamic_cast<SectorStatus*>(owner->GetComponent(playerPath + KCORE::PropertyPath("SectorStatus")))
                       : nullptr;
  if (!status) return nullptr;
  return std::make_unique<SectorStatusResetSource>(status);
}

}  // namespace KGAME
