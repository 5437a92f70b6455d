#pragma once
// The camera objects a camera director plays on its KCORE::Camera. While a
// director plays one, the object writes into the camera published by the
// director (CameraPublished.h). Camera objects are shared (the camera
// target's list and the loader hold them in shared pointers); a template is
// never played itself: the director plays a Clone of it.

#include <cstdint>
#include <memory>

#include "kgame/cameraset/CameraDataPool.h"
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

class BaseCamera;
using BaseCameraPtr = std::shared_ptr<BaseCamera>;

enum CameraType { kCameraTypeNone = -1, kCameraTypeAnimated = 1, kCameraTypeFree = 3, kCameraTypeSpherical = 4 };

class BaseCamera : public CameraPool {
 public:
  BaseCamera() = default;
  // Copies the lens values, the flags and the self reference.
  BaseCamera(const BaseCamera& other) = default;
  BaseCamera& operator=(const BaseCamera&) = delete;
  ~BaseCamera() override = default;

  virtual int GetCameraType() const { return kCameraTypeNone; }
  virtual void Init(KENGINE::GameComponent* component, KENGINE::GameClientServerBase* owner);
  virtual void BeginFrame(const CameraFrameContext& context);
  virtual void Update(const CameraFrameContext& context) = 0;
  virtual void EndFrame(const CameraFrameContext& context);
  // After the frame's end (trackers smooth here).
  virtual void AfterFrame(const CameraFrameContext& context);
  virtual void Start() {}
  virtual void Stop() {}
  virtual uint32_t GetArea() const = 0;
  // Binds the camera to a KCORE::Camera and the target's two bodies
  // (second, then first); each may be null.
  virtual void Bind(KCORE::Camera* camera, const KC::Body* body2, const KC::Body* body1);
  virtual BaseCameraPtr Clone() const = 0;
  virtual bool IsAnimated() const { return false; }
  virtual bool IsTemplate() const { return false; }
  // Hands a value to the position object (what it means is the object's).
  virtual float SetPositionUserValue(float value) = 0;

  float nearClip = 0.1f;
  float farClip = 1000.0f;
  // Copied to KCORE::Camera::staticFar; -1 is unset.
  float lensExtra = -1.0f;
  // Written by the playing director each frame (its slot's flags, masked).
  uint32_t flags = 0;
  // Read by directors to tell whether a playing camera may be restarted.
  std::weak_ptr<BaseCamera> self;
};

}  // namespace KGAME
