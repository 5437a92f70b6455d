#pragma once
// The camera that orbits a pivot on a sphere: azimuth and elevation eased
// towards target angles, a distance within limits, panning of the pivot in
// the camera plane, an automatic orbit and a floor above the ground. The
// pivot follows the published target body unless following is off.

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/cameraset/BaseCamera.h"
#include "kgame/freecam/FreeCamera.h"

#include <functional>

namespace KGAME {

class Level;

class SphericalCamera : public BaseCamera {
 public:
  static constexpr float kSmoothing = 0.07f;
  static constexpr float kMinElevation = 0.1f;
  static constexpr float kMaxElevation = 1.6415927f;
  static constexpr float kMinDistance = 3.5f;
  static constexpr float kMaxDistance = 100.0f;
  // Height kept above the ground.
  static constexpr float kGroundClearance = 0.6f;
  static constexpr float kPi = 3.14159265f;
  // Share of SphericalSpeed (times pi, per second) the automatic orbit turns.
  static constexpr float kAutoOrbitShare = 0.15f;

  // The ground height under a point, as the level's probe answers it for the
  // mode (GroundHeightMode); a magnitude of 1e37 or more is "nothing".
  using GroundProbe = std::function<float(const KCORE::Vector3& point, int mode)>;

  SphericalCamera();
  // Copies the angles, limits, lens, pose, pivot, inputs, settings, modes,
  // distance and ground.
  SphericalCamera(const SphericalCamera& other) = default;
  SphericalCamera& operator=(const SphericalCamera&) = delete;

  int GetCameraType() const override { return kCameraTypeSpherical; }
  void Update(const CameraFrameContext& context) override;
  uint32_t GetArea() const override { return 0; }
  BaseCameraPtr Clone() const override;
  float SetPositionUserValue(float value) override { return value; }

  void SetSettings(const FreeCameraSettings* settings) { settings_ = settings; }
  // Distance lock on at d: the height stays level with the pivot and pitch
  // input does nothing.
  void SetDistance(float d);
  void ReleaseDistance() { distanceLocked_ = false; }
  void SetAutoOrbit(bool on) { autoOrbit_ = on; }
  // Adds to the current and the target angles.
  void Rotate(float yaw, float pitch);
  void SetAngles(float yaw, float pitch);
  // Adds to the target angles only.
  void RotateTarget(float yaw, float pitch);
  void Zoom(float delta);
  // Pan right, zoom and pan up inputs.
  void SetPanInput(const KCORE::Vector3& input) { panInput_ = input; }
  // Yaw and pitch rates of the orbit (x, y of the director's rotate input).
  void SetRotateInput(float yaw, float pitch) {
    yawInput_ = yaw;
    pitchInput_ = pitch;
  }
  // Takes over another camera's place around the published target body.
  void SetFromMatrix(const KCORE::Matrix4& world);
  void SetFollowTarget(bool on) { followTarget_ = on; }
  void SetPivot(const KCORE::Vector3& pivot) { pivot_ = pivot; }
  // The level whose ground the camera stays above (null: no floor).
  void SetGroundLevel(const Level* level);
  void SetGroundProbe(GroundProbe probe) { ground_ = std::move(probe); }
  // Lifts the position to the ground plus the clearance; true when it did.
  bool KeepAboveGround();
  // The slow-motion camera's marker.
  void SetSlowMotionMarker(bool on) { slowMotionMarker_ = on; }
  bool HasSlowMotionMarker() const { return slowMotionMarker_; }

  float GetAzimuth() const { return azimuth_; }
  float GetElevation() const { return elevation_; }
  float GetTargetAzimuth() const { return targetAzimuth_; }
  float GetTargetElevation() const { return targetElevation_; }
  float GetDistance() const { return distance_; }
  bool IsDistanceLocked() const { return distanceLocked_; }
  bool IsAutoOrbit() const { return autoOrbit_; }
  const KCORE::Vector3& GetPosition() const { return position_; }
  const KCORE::Vector3& GetPivot() const { return pivot_; }
  const KCORE::Matrix4& GetTargetOrientation() const { return targetOrientation_; }

 private:
  float ClampElevation(float e) const;

  float azimuth_ = 0.0f;
  float elevation_ = 0.0f;
  float targetAzimuth_ = 0.0f;
  float targetElevation_ = 0.0f;
  float minElevation_ = kMinElevation;
  float maxElevation_ = kMaxElevation;
  float minDistance_ = kMinDistance;
  float maxDistance_ = kMaxDistance;
  float fieldOfView_ = 80.0f;
  KCORE::Vector3 position_{0.0f, 25.0f, 0.0f};
  KCORE::Vector3 pivot_;
  KCORE::Matrix4 targetOrientation_;
  bool followTarget_ = true;
  KCORE::Vector3 panInput_;
  float yawInput_ = 0.0f;
  float pitchInput_ = 0.0f;
  const FreeCameraSettings* settings_ = nullptr;
  bool distanceLocked_ = false;
  bool autoOrbit_ = false;
  bool slowMotionMarker_ = false;
  float distance_ = 10.0f;
  GroundProbe ground_;
};

}  // namespace KGAME
