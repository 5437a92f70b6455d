#pragma once
// The common base of the camera trackers (the car chase tracker, the action
// cameras' trackers): the look input the in-game director passes down, the
// shared "Settings.Camera" table, the pose last applied and the camera slot
// that plays the tracker's camera. ApplyLookAt is the one step that writes a
// pose: position, rotation from the look direction and up, and the owner's
// zoom at the eye-to-target distance plus FovAdd.

#include <cstdint>
#include <memory>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyTable.h"
#include "kgame/cameraset/AnimatedCameraTracker.h"

namespace KCORE {
class Camera;
}

namespace KGAME {

class ViewportCameraSlot;

class CameraTracker : public AnimatedCameraTracker {
 public:
  static constexpr const char* kSettingsTable = "Settings.Camera";
  // Distances below this (and any distance the zoom does not use) read the
  // owner's zoom here.
  static constexpr float kMinZoomDistance = 0.1f;

  // Binds the settings table in the current pool; owner may be null until
  // the camera installs the tracker (SetTracker points it at itself).
  explicit CameraTracker(AnimatedCamera* ownerCamera);
  // Copies the look state, the owner and the slot; shares the settings
  // table. A listening source makes the copy listen with a registration of
  // its own, so a change never reaches a tracker that has been destroyed.
  // FovAdd starts at 0.
  CameraTracker(const CameraTracker& other);
  CameraTracker& operator=(const CameraTracker&) = delete;
  ~CameraTracker() override;

  // The trigger action's shake of the current camera; nothing by default.
  virtual void Shake(const CameraFrameContext& context, float strength);
  // 1 arms the start transition, anything else disarms it; nothing here.
  virtual void SetStartTransition(int mode);
  virtual void SetLookAngles(const KCORE::Vector3& angles) { lookAngles = angles; }
  virtual const char* GetTypeName() const { return "CameraTracker"; }

  // Stores position, look-at point and up, and aims the camera: position
  // row; forward = lookAt - position (+z 0.01 when degenerate); side =
  // up x forward (+x 0.01 when degenerate); up row = forward x side. The
  // field of view is the owner's zoom plus FovAdd (kept without a zoom).
  void ApplyLookAt(const KCORE::Vector3& position, const KCORE::Vector3& lookAt, KCORE::Camera& camera,
                   const KCORE::Vector3& upVector);

  const KCORE::PropertyTable& GetSettingsTable() const { return settings_; }
  bool IsListeningToSettings() const { return listening_; }

  // Look angles (radians; y is the look yaw) and the look flag, written by
  // the in-game director.
  KCORE::Vector3 lookAngles;
  int32_t lookActive = 0;
  // Added to the zoom's field of view by ApplyLookAt (radians).
  float fovAdd = 0.0f;
  // The pose given to the last ApplyLookAt; up doubles as the derived
  // trackers' working up vector.
  KCORE::Vector3 cameraPosition;
  KCORE::Vector3 lookAtPoint;
  KCORE::Vector3 up{0.0f, 1.0f, 0.0f};
  float fieldOfView = 0.0f;
  // The slot playing the tracker's camera (the in-game director writes it).
  ViewportCameraSlot* cameraSlot = nullptr;

 protected:
  // Registers OnSettingsChanged on the settings table (one registration
  // per tracker, dropped with it).
  void ListenToSettings();
  virtual void OnSettingsChanged() {}

 private:
  static void SettingsChangedThunk(void* self);

  KCORE::PropertyTable settings_;
  std::unique_ptr<KCORE::PropertyTableConnection> listener_;
  bool listening_ = false;
};

}  // namespace KGAME
