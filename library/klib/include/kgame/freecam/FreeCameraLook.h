#pragma once
// Helpers the free and orbiting cameras share.

#include "kcore/math/Vector.h"
#include "kgame/cameraset/CameraFrameContext.h"

namespace KGAME {

// How far ahead (seconds) a followed body is looked at in this frame: the
// frame's tick offset, none on a paused line.
float FreeCameraLookAhead(const CameraFrameContext& context);
// Right and up rows of a camera looking along forward with world up
// (0, 1, 0); straight up or down gives the +x right row.
void FreeCameraAxesFromForward(const KCORE::Vector3& forward, KCORE::Vector3& right, KCORE::Vector3& up);

}  // namespace KGAME
