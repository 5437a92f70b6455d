#pragma once
// The wrong-way tracker's and the marker managers' views of the car, its
// sector and the level's marker objects, made over what the load published.

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/race/markers/RouteMarkers.h"
#include "kgame/race/markers/WrongWayTracker.h"

namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

// Null when there is no car at the path. The caller owns the result.
WrongWaySource* MakeWrongWaySource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath);
RouteMarkerCar* MakeRouteMarkerCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath);
// The level's marker objects (none without a level).
KCORE::Array<RouteMarkerObject*> FindLevelMarkerObjects(KENGINE::GameClientServerBase* owner);

}  // namespace KGAME
