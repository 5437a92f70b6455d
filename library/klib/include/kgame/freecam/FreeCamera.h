#pragma once
// The cameras the user steers directly: the fly-through camera, which moves
// with velocity, acceleration and a speed limit in its own camera space and
// turns by yaw, pitch and roll rates, and the settings both it and the
// orbiting camera read (the free-camera director's "Data.Camera.FreeCamera").

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/cameraset/BaseCamera.h"

namespace KGAME {

// The ten values of "Data.Camera.FreeCamera" in table order, with their
// defaults. The director owns one record and refreshes it from the database
// every frame; its cameras read it through a pointer.
struct FreeCameraSettings {
  float rotSpeed = 0.2f;
  float acceleration = 1.0f;
  float nearClip = 0.5f;
  float farClip = 4000.0f;
  float gear1Speed = 2.0f;
  float gear2Speed = 10.0f;
  float boostMultiplier = 15.0f;
  float slowMultiplier = 0.005f;
  float sphericalSpeed = 31.5f;
  float tiltSpeed = 0.02f;
};

class FreeCamera : public BaseCamera {
 public:
  // Pitch and roll stop here (radians).
  static constexpr float kPitchLimit = 1.5697963f;
  static constexpr float kRollLimit = 1.133889f;
  static constexpr float kDegreesToRadians = 0.017453292f;

  FreeCamera();
  // Copies the pose, the motion, the inputs but boost and slow, the lens and
  // the settings pointer; the copy is not in fast mode.
  FreeCamera(const FreeCamera& other);
  FreeCamera& operator=(const FreeCamera&) = delete;

  int GetCameraType() const override { return kCameraTypeFree; }
  void Update(const CameraFrameContext& context) override;
  uint32_t GetArea() const override { return 0; }
  BaseCameraPtr Clone() const override;
  float SetPositionUserValue(float value) override { return value; }

  void SetSettings(const FreeCameraSettings* settings) { settings_ = settings; }
  const FreeCameraSettings* GetSettings() const { return settings_; }
  // Stores the move input (right, up, forward); an axis whose velocity
  // points against the new input, or whose input is released, stops at once.
  void SetMoveInput(const KCORE::Vector3& input);
  // Yaw, pitch and roll rates.
  void SetRotateInput(const KCORE::Vector3& input) { rotateInput_ = input; }
  void SetBoost(float boost) { boost_ = boost; }
  void SetSlow(float slow) { slow_ = slow; }
  void SetFieldOfView(float degrees) { fieldOfView_ = degrees; }
  void SetFastMode(bool on) { fastMode_ = on; }
  void SetLookAtTarget(bool on) { lookAtTarget_ = on; }
  // Takes over a world pose: its position, and the yaw and pitch of its
  // forward row.
  void SetFromMatrix(const KCORE::Matrix4& world);
  void SetPose(const KCORE::Vector3& position, float yaw, float pitch, float roll);

  // The speed limit per axis for the current inputs (distance per update).
  float GetSpeedLimit() const;

  float GetYaw() const { return yaw_; }
  float GetPitch() const { return pitch_; }
  float GetRoll() const { return roll_; }
  const KCORE::Vector3& GetPosition() const { return position_; }
  const KCORE::Vector3& GetVelocity() const { return velocity_; }
  const KCORE::Vector3& GetViewDirection() const { return viewDirection_; }
  float GetBoost() const { return boost_; }
  float GetSlow() const { return slow_; }
  float GetFieldOfView() const { return fieldOfView_; }
  // The last output camera displacement times the step (what the camera's
  // motion blur would read).
  const KCORE::Vector3& GetOutputMotion() const { return outputMotion_; }

 private:
  float yaw_ = 0.0f;
  float pitch_ = 0.0f;
  float roll_ = 0.0f;
  KCORE::Vector3 position_{0.0f, 25.0f, 0.0f};
  // In camera space: right, up, forward; a distance per update.
  KCORE::Vector3 velocity_;
  KCORE::Vector3 viewDirection_{0.0f, 0.0f, 1.0f};
  KCORE::Vector3 up_{0.0f, 1.0f, 0.0f};
  KCORE::Vector3 referencePosition_{0.0f, 1.0f, 0.0f};
  KCORE::Vector3 outputMotion_;
  float fieldOfView_ = 80.0f;
  bool fastMode_ = false;
  bool lookAtTarget_ = false;
  KCORE::Vector3 moveInput_;
  KCORE::Vector3 rotateInput_;
  float boost_ = 0.0f;
  float slow_ = 0.0f;
  const FreeCameraSettings* settings_ = nullptr;
};

}  // namespace KGAME
