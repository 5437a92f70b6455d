#pragma once
// The wrong-way tracker's and the marker managers' views of the car, its
// sector and the level's marker objects, made over what the load published.

#include <memory>
#include <vector>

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
// Markers over the level's scene objects whose names match the pattern
// (the current level's, else the current scene object set's; none without
// either). Static objects the level left out of the scene (unrendered at
// load) and dynamic objects can be shown and hidden: their model instance
// goes into and out of the visibility set's movable tree. A static object
// the level draws itself cannot. A marker still shown when it is destroyed
// leaves the scene then.
std::vector<std::unique_ptr<RouteMarkerObject>> MakeLevelMarkerObjects(const char* pattern,
                                                                       KCORE::LoadingLockerBase* locker);

}  // namespace KGAME
