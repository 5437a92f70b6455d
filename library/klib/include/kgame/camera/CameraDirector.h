#pragma once
// A camera director decides what one viewport shows: it drives the
// viewport's camera record while it is active, plays one camera object at a
// time on it and keeps that camera bound to the viewport's camera target.
// Every director of a viewport lives in its camera slot.

#include "kcore/time/FrameRecord.h"
#include "kgame/cameraset/BaseCamera.h"
#include "kgame/cameraset/CameraFrameContext.h"
#include "kgraphics/device/Material.h"

#include <cstdint>
#include <memory>

namespace KC {
class Body;
}
namespace KENGINE {
class GameComponent;
}

namespace KGAME {

class CameraTarget;
class ViewportCameraSlot;

// The frame as a director sees it: the engine's frame on the director's own
// time line (game time, or real time for directors that keep moving in
// pause and slow motion). The record's game blocks, phase and time scale
// are those of that line, so whatever reads the game line of the copy reads
// the director's.
CameraFrameContext MakeDirectorFrame(const KENGINE::FrameRecord& frame, bool realTime);

class CameraDirector {
 public:
  // GetDirectorType values.
  static constexpr int kTypeOther = -1;
  static constexpr int kTypeIngame = 1;
  static constexpr int kTypeFreeCamera = 2;
  static constexpr int kTypeResultsCutscene = 3;
  static constexpr int kTypeEditor = 4;

  explicit CameraDirector(ViewportCameraSlot* slot);
  CameraDirector(const CameraDirector&) = delete;
  CameraDirector& operator=(const CameraDirector&) = delete;
  virtual ~CameraDirector();

  virtual int GetDirectorType() const { return kTypeOther; }
  // Called once with the component that created the director.
  virtual void Init(KENGINE::GameComponent* component) { (void)component; }
  virtual void Reset(int argument) { (void)argument; }
  // The frame steps; the frame is the director frame (MakeDirectorFrame).
  virtual void BeginFrame(const CameraFrameContext& context);
  virtual void Update(const CameraFrameContext& context);
  virtual void EndFrame(const CameraFrameContext& context);
  BaseCameraPtr GetCurrentCamera() const { return current_; }
  virtual KCORE::Camera* GetCamera() { return &camera_; }
  // Plays no camera and starts the camera's history afresh.
  virtual void ClearCamera();
  virtual void ResyncCamera() { camera_.ResetHistory(); }
  virtual bool UsesRealTime() const { return false; }
  // Plays a camera object on this director's camera (a template plays a
  // fresh copy); bind binds it to the target's objects.
  virtual void PlayCamera(const BaseCameraPtr& camera, bool bind);
  virtual void OnCameraChanged() {}

  void SetTarget(CameraTarget* target);
  // SetTarget with the slot's camera target.
  void RefreshTarget();
  void RebindCamera();
  // A followed object was replaced: rebinds when it is one of the target's.
  void OnObjectReplaced(const KC::Body* object);
  // Makes this director's camera and target the camera manager's current
  // ones, which the camera objects write into and read from.
  void PublishDirector();
  // The current camera when it is an animated one, else empty.
  BaseCameraPtr GetCurrentAnimatedCamera() const;
  const KC::Body* GetTargetObject1() const;
  const KC::Body* GetTargetObject2() const;

  CameraTarget* GetTarget() const { return target_; }
  ViewportCameraSlot* GetSlot() const { return slot_; }
  KCORE::Camera& GetSecondaryCamera() { return secondary_; }
  bool IsCut() const { return cut_; }
  void SetCut(bool cut) { cut_ = cut; }
  uint32_t GetFlagMask() const { return flagMask_; }
  void SetFlagMask(uint32_t mask) { flagMask_ = mask; }
  uint32_t GetEffectiveFlags() const { return effectiveFlags_; }

 protected:
  // The base frame steps: 0 BeginFrame, 1 Update, 2 EndFrame.
  void RunFrameStep(int step, const CameraFrameContext& context);

  CameraTarget* target_ = nullptr;
  KCORE::Camera camera_;
  KCORE::Camera secondary_;
  ViewportCameraSlot* slot_;
  uint32_t flagMask_ = 0xFFFFFFFFu;
  bool cut_ = false;
  BaseCameraPtr current_;
  uint32_t effectiveFlags_ = 0;
};

}  // namespace KGAME

// The free-camera director every slot has.
#include "kgame/freecam/FreeCameraDirector.h"  // IWYU pragma: export
