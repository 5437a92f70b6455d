#pragma once
// The camera component as the visualiser sees it: one current camera per
// local viewport, in viewport order, and the viewport components the
// visualiser names by path. The viewport manager that drives the cameras
// grows behind GetCameras.

#include "kengine/component/GameComponent.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

// One local player's screen viewport.
class Viewport : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Viewport";
  using ClientComponent::ClientComponent;
};

class CameraUpdate : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CameraUpdate";
  // Room for the cameras of two local players.
  static constexpr int kCameraRoom = 2;

  using ClientComponent::ClientComponent;

  // The current camera of each viewport, in viewport order.
  virtual KCORE::Camera* GetCameras() { return cameras_; }

 private:
  KCORE::Camera cameras_[kCameraRoom];
};

}  // namespace KGAME
