#pragma once
// The frag camera's tracker: the local car (first subject) has just wrecked
// another car (second subject, the victim). Seven camera kinds each know one
// way of framing the pair (FragCameraKinds.h); at the start of a frag every
// kind evaluates whether it can film and one is taken (normally the side
// view the director names). Every frame the current kind computes the pose
// and checks that it still sees the victim; a lost view re-evaluates the
// kinds and cuts to another one, or, near the end of the frag camera's time,
// asks the detector to end the camera.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Vector.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/eventcam/SpecialEventCameraTracker.h"

namespace KGAME {

class ViewportCameraSlot;

// What the frag tracker needs of the action-camera detector: the frag
// camera's remaining time and the request to end it. The detector
// implements it; the tracker finds it as "ActionCameraDetector".
class FragCameraDetectorLink {
 public:
  virtual ~FragCameraDetectorLink() = default;
  // Milliseconds the frag camera may still run.
  virtual uint32_t GetFragCameraRemainingMs() const = 0;
  virtual void MarkFragCameraFinished() = 0;
};

class FragCameraTracker : public SpecialEventCameraTracker {
 public:
  static constexpr const char* kDetectorComponent = "ActionCameraDetector";
  // Kind indices.
  enum Kind : int {
    kNoKind = -1,
    kSideRight = 0,  // Side 1
    kSideLeft = 1,   // Side 0
    kCirculating = 2,
    kRail = 3,
    kHood = 4,
    kBack = 5,
    kForward = 6,
    kKindCount = 7
  };
  // A lost view with less time left than this ends the camera.
  static constexpr uint32_t kMinCutRemainingMs = 500;
  static constexpr int32_t kSwitchCooldownMs = 1000;
  static constexpr int32_t kBlockedFramesLimit = 50;
  // The slowest time scale counted (1 : 10): a scale of 0 or slower
  // counts as this.
  static constexpr int64_t kSlowestScaleDivisor = 10;

  class FragCamera;
  class SideFragCamera;
  class CirculatingFragCamera;
  class RailCreatingFragCamera;
  class CarHoodFragCamera;
  class BackFragCamera;
  class ForwardFragCamera;

  // breakables: ids the probes look through (owned by the director; may be
  // null). slot: the director's camera slot (the cut pose and the back
  // kind's in-game camera come from it).
  FragCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner,
                    const CameraMath::IgnoreSet* breakables, ViewportCameraSlot* slot);
  FragCameraTracker(const FragCameraTracker& other);
  ~FragCameraTracker() override;

  std::unique_ptr<AnimatedCameraTracker> Clone() const override;
  const char* GetTypeName() const override { return "FragCameraTracker"; }
  void Direct(const CameraFrameContext& context, KCORE::Camera* camera) override;
  void OnBegin() override;

  // The kind every choice tries first; anything but -1 .. 6 means none.
  void SetForcedKind(int kind);
  int GetForcedKind() const { return forcedKind_; }
  void SetDetector(FragCameraDetectorLink* detector) { detector_ = detector; }
  FragCameraDetectorLink* GetDetector() const { return detector_; }
  void SetSlot(ViewportCameraSlot* slot) { slot_ = slot; }
  ViewportCameraSlot* GetSlot() const { return slot_; }
  const CameraMath::IgnoreSet* GetBreakables() const { return breakables_; }

  int KindCount() const { return static_cast<int>(kinds_.size()); }
  // Null outside 0 .. KindCount() - 1.
  FragCamera* GetKind(int index) const;
  FragCamera* GetCurrent() const { return current_; }
  // The current kind's index, -1 before the first choice.
  int GetCurrentIndex() const;

  // Steps of Direct, public for the tests.
  void ChooseCamera();
  void ReevaluateKinds();
  // The frame's length in real milliseconds: the step scaled back by the
  // time scale (never slower than 1 : 10).
  static uint32_t RealStepMs(const CameraFrameContext& context);
  // The slow-motion weight of a blocked frame: 1 at normal speed, 10 at
  // 1 : 10 (never more).
  static int32_t SlowMotionWeight(const CameraFrameContext& context);

  int32_t switchCooldown = 0;
  bool usedRail = false;
  float roll = 0.0f;
  float smoothFactor = 0.02f;
  bool cutPending = false;
  KCORE::Vector3 cutPosition, cutLookAt, cutUp;
  float cutFov = 0.0f;

 private:
  void Take(FragCamera* kind);
  void ApplyCutPose();

  std::vector<std::unique_ptr<FragCamera>> kinds_;
  FragCamera* current_ = nullptr;
  const CameraMath::IgnoreSet* breakables_ = nullptr;
  int forcedKind_ = kNoKind;
  FragCameraDetectorLink* detector_ = nullptr;
  ViewportCameraSlot* slot_ = nullptr;
};

}  // namespace KGAME
