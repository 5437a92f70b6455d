#pragma once
// A key-framed camera (chase, bumper, replay and cutscene cameras of the
// camera sets): a time or path animation picks the key frame, position,
// target and zoom objects give the pose at it, and a tracker moves the
// camera after its target. The camera itself only sequences these parts each
// frame and writes the lens values.

#include <cstdint>
#include <memory>

#include "kcore/math/Vector.h"
#include "kcore/text/String.h"
#include "kgame/cameraset/AnimatedCameraTracker.h"
#include "kgame/cameraset/BaseCamera.h"
#include "kgame/cameraset/CameraAnimations.h"
#include "kgame/cameraset/CameraObjects.h"

namespace KGAME {

class AnimatedCamera : public BaseCamera {
 public:
  // Updates after Bind during which the position is told its data is not
  // valid yet.
  static constexpr int kWarmUpUpdates = 4;
  // Near clip of a distance-corrected zoom.
  static constexpr float kSizeZoomNearClip = 3.0f;

  explicit AnimatedCamera(bool isTemplate = false);
  // Clones every object and the tracker; the copy is no template and has no
  // name.
  AnimatedCamera(const AnimatedCamera& other);
  ~AnimatedCamera() override;

  int GetCameraType() const override { return kCameraTypeAnimated; }
  void Init(KENGINE::GameComponent* component, KENGINE::GameClientServerBase* owner) override;
  void BeginFrame(const CameraFrameContext& context) override;
  void Update(const CameraFrameContext& context) override;
  void EndFrame(const CameraFrameContext& context) override;
  void AfterFrame(const CameraFrameContext& context) override;
  void Start() override;
  void Stop() override;
  uint32_t GetArea() const override { return area; }
  void Bind(KCORE::Camera* camera, const KC::Body* body2, const KC::Body* body1) override;
  BaseCameraPtr Clone() const override;
  bool IsAnimated() const override { return true; }
  bool IsTemplate() const override { return isTemplate_; }
  float SetPositionUserValue(float value) override;

  // The tracker's reset (the camera manager's reset of shared cameras).
  void ResetTracker(int argument);

  // Each setter deletes the previous object and resets the new one.
  void SetPosition(AnimatedCameraObjects::PositionObject* object);
  void SetTarget(AnimatedCameraObjects::TargetObject* object);
  void SetZoom(AnimatedCameraObjects::ZoomObject* object);
  void SetAnimation(AnimatedCameraObjects::AnimationObject* object);
  void SetArea(AnimatedCameraObjects::AreaObject* object);
  // Deletes the previous tracker, points the new one at this camera and
  // binds it with no camera or bodies.
  void SetTracker(std::unique_ptr<AnimatedCameraTracker> tracker);

  AnimatedCameraObjects::PositionObject* GetPosition() const { return position_; }
  AnimatedCameraObjects::TargetObject* GetTargetObject() const { return target_; }
  AnimatedCameraObjects::ZoomObject* GetZoom() const { return zoom_; }
  AnimatedCameraObjects::AnimationObject* GetAnimation() const { return time_; }
  AnimatedCameraObjects::AreaObject* GetAreaObject() const { return areaObject_; }
  AnimatedCameraTracker* GetTracker() const { return tracker_.get(); }

  // The camera's motion since the last update, times the step (what the
  // renderer's motion blur reads).
  const KCORE::Vector3& GetMotion() const { return motion_; }
  bool IsPositionValid() const { return positionValid_; }

  // Without a tracker the camera looks from its position at its target (or
  // along the attached matrix's forward row) with its zoom.
  void PoseFromObjects(KCORE::Camera& camera);

  uint32_t area = 0;
  // Set by the loader once the camera is complete; Update does nothing
  // before.
  bool enabled = false;
  // When not -1, every object is held at this frame with fraction 0.
  int32_t fixedTime = -1;
  // Display times (seconds) and object view distance / level of detail.
  float minDisplayTime = 4.0f;
  float maxDisplayTime = 9.0f;
  float objectViewDistance = -1.0f;
  int32_t lodLevel = 1;
  int32_t frameCounter = 0;
  bool flag2 = true;
  KCORE::String name;

 private:
  void SyncTime();

  AnimatedCameraObjects::PositionObject* position_ = nullptr;
  AnimatedCameraObjects::TargetObject* target_ = nullptr;
  AnimatedCameraObjects::ZoomObject* zoom_ = nullptr;
  AnimatedCameraObjects::AnimationObject* time_ = nullptr;
  AnimatedCameraObjects::AreaObject* areaObject_ = nullptr;
  std::unique_ptr<AnimatedCameraTracker> tracker_;
  KCORE::Vector3 motion_;
  bool positionValid_ = false;
  bool isTemplate_;
};

using AnimatedCameraPtr = std::shared_ptr<AnimatedCamera>;

}  // namespace KGAME
