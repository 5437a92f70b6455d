#pragma once
// What the cameras of one viewport share: the camera target, the directors
// by name and which one is active, and three camera records: the active
// director's camera as of the last update, the one before, and the render
// camera interpolated between them at SyncFrame, which is all the render
// thread reads.

#include "kcore/time/FrameRecord.h"
#include "kgraphics/device/Material.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace KENGINE {
class GameComponent;
}

namespace KGAME {

class CameraDirector;
class CameraTarget;
class FreeCameraDirector;
class IngameDirector;

class ViewportCameraSlot {
 public:
  // Names of the directors in the slot.
  static constexpr const char* kIngameDirector = "IngameDirector";
  static constexpr const char* kFreeCameraDirector = "FreeCameraDirector";

  explicit ViewportCameraSlot(bool withIngameDirector);
  ViewportCameraSlot(const ViewportCameraSlot&) = delete;
  ViewportCameraSlot& operator=(const ViewportCameraSlot&) = delete;
  ~ViewportCameraSlot();

  void SetCameraTarget(CameraTarget* target) { target_ = target; }
  CameraTarget* GetCameraTarget() const { return target_; }
  // Hands the director to the slot under a name; a name already taken
  // keeps its director and the new one is deleted (reported). Null is
  // ignored.
  void AddDirector(const char* name, std::unique_ptr<CameraDirector> director);
  CameraDirector* GetDirector(const char* name) const;
  size_t GetDirectorCount() const { return directors_.size(); }
  void InitDirectors(KENGINE::GameComponent* component);
  void SetFlags(uint32_t bits) { flags_ |= bits; }
  uint32_t GetFlags() const { return flags_; }

  // The frame steps, with the engine's frame.
  void BeginFrame(const KENGINE::FrameRecord& frame);
  void Update(const KENGINE::FrameRecord& frame);
  void EndFrame(const KENGINE::FrameRecord& frame);
  void SyncFrame(const KENGINE::FrameRecord& frame);
  void Reset(const KENGINE::FrameRecord& frame);

  // Switching: the new director's view shows unblended from the next frame.
  // Null or the active director is ignored.
  void SetCameraDirector(CameraDirector* director);
  // The same, blending from the old view for one frame.
  void SetActiveDirectorKeepCamera(CameraDirector* director);
  void RestoreIngameDirector();
  // The free camera takes over where the active director's camera is.
  void SwitchToFreeCamera();

  CameraDirector* GetActiveDirector() const { return active_; }
  IngameDirector* GetIngameDirector() const { return ingame_; }
  FreeCameraDirector* GetFreeCameraDirector() const { return free_; }
  const KCORE::Camera& GetCurrentCamera() const { return current_; }
  const KCORE::Camera& GetPreviousCamera() const { return previous_; }
  // A tracker's captured start pose replaces the previous camera.
  void SetPreviousCamera(const KCORE::Camera& camera) { previous_ = camera; }
  const KCORE::Camera& GetRenderCamera() const { return render_; }

 private:
  // Whether the in-game director also runs while another is active.
  bool IngameInBackground() const;

  CameraTarget* target_ = nullptr;
  CameraDirector* active_ = nullptr;
  IngameDirector* ingame_ = nullptr;
  FreeCameraDirector* free_ = nullptr;
  uint32_t flags_ = 0;
  KCORE::Camera current_;
  KCORE::Camera previous_;
  KCORE::Camera render_;
  // Ordered by name, so that every walk over the directors has one order.
  std::map<std::string, std::unique_ptr<CameraDirector>> directors_;
  bool resyncPending_ = false;
};

}  // namespace KGAME
