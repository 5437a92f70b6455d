#pragma once
// The typed links of a car's health, reset and placement components, as the
// player rules write them (or, in removal mode, take them out again). The
// paths are full: the rule's base path joined with the component's name.

#include "kcore/property/PropertyPath.h"
#include "kengine/component/ComponentLoader.h"

namespace carlifelinks {

struct Ends {
  KENGINE::ComponentLoader* loader = nullptr;
  bool removal = false;
  KCORE::PropertyPath base;  // the player's car path
};

// The driver's reset button: ResetRequested to ResetNow (AI players, car
// tuning) or to ResetWithRespawn (human players); ResetReleased to
// CancelReset with the first.
void ControllerToResetNow(const Ends& ends);
void ControllerToResetWithRespawn(const Ends& ends);
// The camera target and the respawn wait around a wreck and a reset; with
// the late state the camera target ends in 4 (waiting for the wreck camera).
void WreckCameraAndRespawn(const Ends& ends, bool lateState);
// The reset placer at "CarResetBase" hears the reset event; the fragger
// placer hears the wreck as well.
void ResetPlacer(const Ends& ends);
void FraggerWreck(const Ends& ends);

}  // namespace carlifelinks
