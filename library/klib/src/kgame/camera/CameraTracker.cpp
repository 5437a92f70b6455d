/*
 * Points a camera from a position at a look-at point and sets its field of view for the
 * AnimatedCamera that owns the tracker. ApplyLookAt stores the pose in the tracker, poses the
 * camera, then takes the lens from the owner's zoom object. The tracker also binds a settings
 * table, and a listener connected to it calls back into the same object.
 */
#include "kgame/camera/CameraTracker.h"

#include "kgame/camera/CameraAim.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

CameraTracker::CameraTracker(AnimatedCamera* ownerCamera) {
  owner = ownerCamera;
  settings_.Bind(KCORE::PropertyPath(kSettingsTable));
}

// The copy starts with fovAdd at zero and connects a listener of its own, because the callback
// carries the address of one particular tracker.
CameraTracker::CameraTracker(const CameraTracker& other)
    : AnimatedCameraTracker(other),
      lookAngles(other.lookAngles),
      lookActive(other.lookActive),
      fovAdd(0.0f),
      cameraSlot(other.cameraSlot),
      settings_(other.settings_) {
  if (other.listening_) ListenToSettings();
}

CameraTracker::~CameraTracker() {
  // The registration goes before the table reference it listens on.
  listener_.reset();
  listening_ = false;
}

void CameraTracker::Shake(const CameraFrameContext&, float) {}

void CameraTracker::SetStartTransition(int) {}

void CameraTracker::ListenToSettings() {
  if (!listener_) listener_ = std::make_unique<KCORE::PropertyTableConnection>();
  listener_->Connect(settings_, this, &CameraTracker::SettingsChangedThunk);
  listening_ = true;
}

void CameraTracker::SettingsChangedThunk(void* self) { static_cast<CameraTracker*>(self)->OnSettingsChanged(); }

void CameraTracker::ApplyLookAt(const KCORE::Vector3& position, const KCORE::Vector3& lookAt, KCORE::Camera& camera,
                                const KCORE::Vector3& upVector) {
  cameraPosition = position;
  lookAtPoint = lookAt;
  up = upVector;
  PoseCameraLookAt(position, lookAt, camera, upVector);

  AnimatedCameraObjects::ZoomObject* zoom = owner ? owner->GetZoom() : nullptr;
  if (!zoom) {
    fieldOfView = camera.fov;
    return;
  }
  const float distance = (lookAt - position).Length();
  // The distance-corrected zoom answers a half angle (as the camera's own
  // pose does).
  const float fov = zoom->UsesDistance()
                        ? 2.0f * zoom->GetZoom(distance < kMinZoomDistance ? kMinZoomDistance : distance)
                        : zoom->GetZoom(kMinZoomDistance);
  // fovAdd counts only when there is a zoom object. A distance zoom answering 0.4 gives 0.8, and a
  // fovAdd of 0.1 makes it 0.9.
  fieldOfView = fov + fovAdd;
  camera.fov = fieldOfView;
}

}  // namespace KGAME
