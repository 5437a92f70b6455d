#pragma once
// What an animated camera asks of the tracker that moves it after its
// target, and the lookup by class name through which the camera loader
// creates trackers. The camera manager fills the lookup with its registry;
// a class name nobody provides leaves the camera without a tracker, and the
// camera then poses itself straight from its objects.

#include <functional>
#include <memory>

#include "kcore/property/PropertyPath.h"
#include "kgame/cameraset/CameraFrameContext.h"

namespace KC {
class Body;
}
namespace KCORE {
class Camera;
}
namespace KENGINE {
class GameComponent;
class GameClientServerBase;
}  // namespace KENGINE

namespace KGAME {

class AnimatedCamera;

class AnimatedCameraTracker {
 public:
  virtual ~AnimatedCameraTracker() = default;

  // A copy for a cloned camera (the clone points its owner at itself).
  virtual std::unique_ptr<AnimatedCameraTracker> Clone() const = 0;
  virtual void Init(KENGINE::GameComponent*, KENGINE::GameClientServerBase*) {}
  virtual void Reset(int) {}
  virtual void BeginFrame(const CameraFrameContext&, KCORE::Camera*) {}
  // Computes the pose of the owner camera into `camera`.
  virtual void Update(const CameraFrameContext& context, KCORE::Camera* camera) = 0;
  virtual void EndFrame(const CameraFrameContext&, KCORE::Camera*) {}
  virtual void AfterFrame(const CameraFrameContext&, KCORE::Camera*) {}
  virtual void Bind(KCORE::Camera*, const KC::Body*, const KC::Body*) {}
  virtual void Start() {}
  virtual void Stop() {}

  AnimatedCamera* owner = nullptr;
};

// Creates a tracker of a class for a camera and the tracker's settings
// path; null when the class is unknown.
class CameraTrackerLookup {
 public:
  virtual ~CameraTrackerLookup() = default;
  virtual std::unique_ptr<AnimatedCameraTracker> CreateTracker(const char* className, AnimatedCamera& camera,
                                                               const KCORE::PropertyPath& settingsPath) = 0;
};

// The lookup the loader asks (main thread); null: no trackers at all.
// Returns the previous one.
CameraTrackerLookup* SetCameraTrackerLookup(CameraTrackerLookup* lookup);
CameraTrackerLookup* GetCameraTrackerLookup();

}  // namespace KGAME
