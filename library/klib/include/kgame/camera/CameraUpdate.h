#pragma once
// The component at "Engine.Camera": creates the camera manager with one
// camera slot per local player and drives the slots from the engine's
// frame hooks. The visualiser draws from the render cameras it hands out,
// copied from the slots at SyncFrame.

#include "kengine/component/GameComponent.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

class CameraManager;
class ViewportManager;

class CameraUpdate : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CameraUpdate";
  // Room for the render cameras of this many local players; a larger
  // "NumLocalPlayers" is refused with a message and this many are made.
  static constexpr int kCameraRoom = 2;

  CameraUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  ~CameraUpdate() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // The render camera of each slot as of the last SyncFrame, in slot order
  // (GetCameraCount entries).
  virtual KCORE::Camera* GetCameras() { return cameras_; }
  int GetCameraCount() const { return numLocalPlayers_; }
  int GetNumLocalPlayers() const { return numLocalPlayers_; }
  ViewportManager* GetViewportManager() const { return viewportManager_; }

 private:
  int numLocalPlayers_ = 0;
  ViewportManager* viewportManager_ = nullptr;
  KCORE::Camera cameras_[kCameraRoom];
};

}  // namespace KGAME
