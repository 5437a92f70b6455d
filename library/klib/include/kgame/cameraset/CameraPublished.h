#pragma once
// What the playing camera director publishes before it updates a camera
// object: the KCORE::Camera the object writes into and the target it
// follows. The camera manager fills it; camera objects only read it, on the
// main thread, inside the director's hook.

#include "kcore/math/Matrix4.h"

namespace KC {
class Body;
}
namespace KCORE {
class Camera;
}

namespace KGAME {

class CameraTarget;

struct CameraPublished {
  KCORE::Camera* camera = nullptr;
  // The followed body, held twice: free cameras read the first, the animated
  // camera objects the second. Null without a target.
  const KC::Body* body1 = nullptr;
  const KC::Body* body2 = nullptr;
  CameraTarget* target = nullptr;
};

// The process's published record (main thread).
CameraPublished& GetCameraPublished();

// The world transform of the published second body; identity without one,
// so that a car-relative object evaluated without a target stays finite.
KCORE::Matrix4 GetPublishedTargetTransform();
bool HasPublishedTarget();

// Sets the record for a scope and puts the previous one back (directors,
// tests).
class ScopedCameraPublished {
 public:
  explicit ScopedCameraPublished(const CameraPublished& record);
  ~ScopedCameraPublished();
  ScopedCameraPublished(const ScopedCameraPublished&) = delete;
  ScopedCameraPublished& operator=(const ScopedCameraPublished&) = delete;

 private:
  CameraPublished previous_;
};

}  // namespace KGAME
