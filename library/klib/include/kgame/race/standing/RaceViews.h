#pragma once
// The race trackers' views of the car and the course, made over the
// components a load publishes: the car at a car path with its sector
// status, and the level's track with its checkpoints.

#include "kcore/property/PropertyPath.h"
#include "kgame/race/standing/RacePositionTracker.h"

namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

// A view of the car published at the path (null when there is none). The
// caller owns the view.
RaceCarView* MakeRaceCarView(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath);
// A view of the owner's track (null when there is none).
RaceCourse* MakeRaceCourse(KENGINE::GameClientServerBase* owner);

}  // namespace KGAME
