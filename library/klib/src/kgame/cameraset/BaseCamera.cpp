/*
 * Supplies empty defaults for the camera hooks, so a derived camera overrides only those it needs,
 * and holds the process-wide tracker lookup.
 */
#include "kgame/cameraset/BaseCamera.h"

#include "kgame/cameraset/AnimatedCameraTracker.h"

namespace KGAME {

void BaseCamera::Init(KENGINE::GameComponent*, KENGINE::GameClientServerBase*) {}
void BaseCamera::BeginFrame(const CameraFrameContext&) {}
void BaseCamera::EndFrame(const CameraFrameContext&) {}
void BaseCamera::AfterFrame(const CameraFrameContext&) {}
void BaseCamera::Bind(KCORE::Camera*, const KC::Body*, const KC::Body*) {}

namespace {
CameraTrackerLookup* g_cameraTrackerLookup = nullptr;
}  // namespace

// Answers the lookup that was set before so that a caller can put it back. The pointer is not
// owned and must stay valid while it is set.
CameraTrackerLookup* SetCameraTrackerLookup(CameraTrackerLookup* lookup) {
  CameraTrackerLookup* previous = g_cameraTrackerLookup;
  g_cameraTrackerLookup = lookup;
  return previous;
}

CameraTrackerLookup* GetCameraTrackerLookup() { return g_cameraTrackerLookup; }

}  // namespace KGAME
