/*
 * Looks up the track and a player's sector status by property path and hands them out as reset
 * interfaces. The result is null without an owner or when the component has another type.
 */
#include "kgame/reset/CarResetPlacers.h"

#include "kengine/engine/GameClientServerBase.h"

namespace KGAME {

const ResetCourse* FindResetCourse(KENGINE::GameClientServerBase* owner) {
  if (!owner) return nullptr;
  return dynamic_cast<const ResetCourse*>(owner->GetComponent(KCORE::PropertyPath("Track")));
}

const ResetSectorSource* FindResetSectorSource(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& playerPath) {
  if (!owner) return nullptr;
  return dynamic_cast<const ResetSectorSource*>(
      owner->GetComponent(playerPath + KCORE::PropertyPath("SectorStatus")));
}

}  // namespace KGAME
