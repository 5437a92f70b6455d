#pragma once
// The component a viewport's cameras follow: the cameras defined for its
// subject and the body they read through the published camera record.
// CameraTargetCar binds it to a car: at Init it loads the car's camera set
// and publishes which action-camera detector the game uses.

#include <memory>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/BaseCamera.h"

namespace KC {
class Body;
}
namespace KVISUAL {
class DynamicObject;
}

namespace KGAME {

class Car;
class Track;

class CameraTarget : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CameraTarget";

  using ClientComponent::ClientComponent;
  ~CameraTarget() override;

  virtual int GetTargetKind() const { return -1; }

  int GetCameraCount() const { return static_cast<int>(cameras_.Size()); }
  // A new owner of camera `index`; empty outside the set.
  BaseCameraPtr GetCamera(int index) const;
  // A new owner of the current camera; empty while the set is empty.
  BaseCameraPtr GetCurrentCamera() const;
  int GetCurrentIndex() const { return currentIndex_; }
  // False (and nothing changes) outside the set.
  bool SetCurrentIndex(int index);

  // The followed body, held twice (null in a plain target).
  const KC::Body* GetBody1() const { return body1_; }
  const KC::Body* GetBody2() const { return body2_; }
  void SetBodies(const KC::Body* body1, const KC::Body* body2) {
    body1_ = body1;
    body2_ = body2;
  }

  // The camera set (tests and tools may fill it directly).
  KCORE::Array<AnimatedCameraPtr>& GetCameras() { return cameras_; }
  const KCORE::Array<AnimatedCameraPtr>& GetCameras() const { return cameras_; }

 protected:
  KCORE::Array<AnimatedCameraPtr> cameras_;
  // -1 while the set is empty: nothing to dereference.
  int currentIndex_ = -1;
  const KC::Body* body1_ = nullptr;
  const KC::Body* body2_ = nullptr;
};

class CameraTargetCar : public CameraTarget {
 public:
  static constexpr const char* kClassName = "CameraTargetCar";

  CameraTargetCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~CameraTargetCar() override;

  void Init() override;
  int GetTargetKind() const override { return 1; }

  // Loads the car's camera set (car description path + "Cameras", clip
  // values under the track's data path) and initialises every camera.
  void LoadCameras();

  Car* GetCar() const { return car_; }
  Track* GetTrack() const { return track_; }
  bool AreCamerasLoaded() const { return camerasLoaded_; }
  // "none" when the car's data names no detector.
  KCORE::PropertyPath GetActionCameraDetector() const;
  // The paths the set is read from (empty before Init found them).
  const KCORE::PropertyPath& GetCarDescriptionPath() const { return carPath_; }
  const KCORE::PropertyPath& GetTrackDataPath() const { return trackPath_; }
  // Tests and tools: read from these paths instead of the car's and track's.
  void SetDataPaths(const KCORE::PropertyPath& carPath, const KCORE::PropertyPath& trackPath) {
    carPath_ = carPath;
    trackPath_ = trackPath;
  }

 private:
  Car* car_ = nullptr;
  Track* track_ = nullptr;
  KCORE::PropertyPath carPath_;
  KCORE::PropertyPath trackPath_;
  KCORE::Property<KCORE::PropertyPath> actionCameraDetector_;
  bool camerasLoaded_ = false;
};

// The game's action-camera detectors derive from this; it runs at EndFrame.
class ActionCameraDetector : public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Init() override;
  // What the camera trigger actions ask of the detector.
  virtual void RequestEventCamera(const KVISUAL::DynamicObject* positionObject,
                                  const KVISUAL::DynamicObject* targetObject, float maxDistance,
                                  const KCORE::Vector3* cameraOffset, const KCORE::Vector3* cameraPosition,
                                  bool fixedPosition, bool slowMotion, float fovDegrees, bool pauseCars,
                                  float tiltDegrees, bool warpFov, bool warpOffset, uint32_t durationMs) = 0;
  virtual void SetDepthOfField(float focus, float nearBlur, float farBlur, float blurPower) = 0;
  virtual void StartSlowdown(float seconds, int32_t dividend, int32_t divisor) = 0;
};

}  // namespace KGAME
