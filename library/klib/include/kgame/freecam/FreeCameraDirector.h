#pragma once
// The director every camera slot has for the cameras the user steers: the
// fly-through camera and the camera orbiting the target. It runs on real
// time, so it keeps moving while the game is paused or slowed. The developer
// free-camera controller and the pause camera feed it input and switch
// between its two cameras.

#include "kcore/property/Property.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/freecam/FreeCamera.h"

#include <memory>

namespace KGAME {

class SphericalCamera;

class FreeCameraDirector : public CameraDirector {
 public:
  // Where the settings live in the property database.
  static constexpr const char* kSettingsPath = "Data.Camera.FreeCamera";
  static constexpr float kDefaultFieldOfView = 80.0f;

  explicit FreeCameraDirector(ViewportCameraSlot* slot);
  ~FreeCameraDirector() override;

  int GetDirectorType() const override { return kTypeFreeCamera; }
  bool UsesRealTime() const override { return true; }
  void Init(KENGINE::GameComponent* component) override;
  void Update(const CameraFrameContext& context) override;
  // Falls back to the selected camera.
  void ClearCamera() override;

  void UseFreeCamera();
  void UseSphericalCamera();
  bool IsSphericalCameraActive() const;
  // Places both cameras where the given view is (the view the user leaves).
  void PlaceAt(const KCORE::Camera& view);
  void IncreaseFieldOfView() { fieldOfView_ += 0.1f; }
  void DecreaseFieldOfView() { fieldOfView_ -= 0.1f; }
  // Passed on only while the free camera plays.
  void SetBoostInput(float boost);
  void SetSlowInput(float slow);
  void SetSphericalDistance(float distance);
  void ClearSphericalDistance();
  void SetSphericalAutoOrbit(bool on);

  // This frame's input; consumed by the next Update.
  void SetMoveInput(const KCORE::Vector3& move) { moveInput_ = move; }
  void SetRotateInput(const KCORE::Vector3& rotate) { rotateInput_ = rotate; }
  const KCORE::Vector3& GetMoveInput() const { return moveInput_; }
  const KCORE::Vector3& GetRotateInput() const { return rotateInput_; }
  float GetFieldOfView() const { return fieldOfView_; }

  FreeCamera* GetFreeCamera() const { return freeCamera_.get(); }
  SphericalCamera* GetSphericalCamera() const { return sphericalCamera_.get(); }
  // The settings record as of the last refresh.
  const FreeCameraSettings& GetSettings() const { return settings_; }
  // Reads the ten settings (creating missing keys with their defaults);
  // every Update does this, so an edit shows in the next frame.
  void RefreshSettings();

 private:
  bool BindSettings();

  std::shared_ptr<FreeCamera> freeCamera_;
  std::shared_ptr<SphericalCamera> sphericalCamera_;
  BaseCameraPtr selected_;
  KCORE::Vector3 moveInput_;
  KCORE::Vector3 rotateInput_;
  float fieldOfView_ = kDefaultFieldOfView;
  FreeCameraSettings settings_;
  KCORE::Property<float> handles_[10];
  bool settingsBound_ = false;
};

}  // namespace KGAME
