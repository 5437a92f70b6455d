#pragma once
// Aiming a camera: what an aim keeps of its last call and the step that
// turns an eye point, a target and an up direction into a camera's
// orientation, position and field of view (camera objects without a
// tracker, tools). The trackers' own base is CameraTracker.h.

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"

namespace KCORE {
class Camera;
}

namespace KGAME {

// The tracker's tuning: the field of view (radians) by eye-to-target
// distance. A curve without keys is not usable.
class CameraAimSettings {
 public:
  virtual ~CameraAimSettings() = default;
  virtual bool IsFovCurveUsable() const { return !fovCurve.keys.IsEmpty(); }
  virtual float GetFov(float distance) const { return fovCurve.Evaluate(distance); }

  KCORE::HermiteCurve fovCurve;
};

// Sets the camera's position row and its rows right, up and forward from eye
// towards target. Eye on the target looks along +z; an up along the view
// gives the +x right row.
void PoseCameraLookAt(const KCORE::Vector3& eye, const KCORE::Vector3& target, KCORE::Camera& camera,
                      const KCORE::Vector3& up);

class CameraAim {
 public:
  // Distances below this (and any distance while the curve is not usable)
  // read the curve here.
  static constexpr float kMinFovDistance = 0.1f;

  virtual ~CameraAim() = default;

  // Aims the camera from eye at target: rows right, up, forward and the
  // position row; the field of view from the settings' curve plus the
  // offset. Eye on the target looks along +z; an up along the view gives
  // the +x right row. Without settings the field of view is left alone.
  void LookAt(const KCORE::Vector3& eye, const KCORE::Vector3& target, KCORE::Camera& camera,
              const KCORE::Vector3& up);

  void SetSettings(const CameraAimSettings* settings) { settings_ = settings; }
  const CameraAimSettings* GetSettings() const { return settings_; }

  KCORE::Vector3 lastEye;
  KCORE::Vector3 lastTarget;
  KCORE::Vector3 lastUp{0.0f, 1.0f, 0.0f};
  float fovOffset = 0.0f;
  float fov = 0.0f;

 private:
  const CameraAimSettings* settings_ = nullptr;
};

}  // namespace KGAME
