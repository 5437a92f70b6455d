#pragma once
// The action cameras of a viewport: directors that take the viewport over
// from the in-game director for a special event (a trigger's event camera,
// the local car's wreck, a frag). The first take-over clones the in-game
// director's current camera once and gives the clone a tracker of its own;
// later events reuse it. At the end the viewport goes back to the in-game
// director. The action-camera detector starts and ends them.

#include <cstdint>
#include <unordered_set>

#include "kcore/math/Vector.h"
#include "kgame/camera/CameraDirector.h"

namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

class EventCameraTracker;
class FragCameraTracker;
class SpecialEventCameraTracker;
class SpecialEventUpdate;
class VLDActionCameraDetector;
class WreckCameraTracker;

class SpecialEventCameraDirector : public CameraDirector {
 public:
  SpecialEventCameraDirector(ViewportCameraSlot* slot, KENGINE::GameClientServerBase* owner);
  ~SpecialEventCameraDirector() override;

  void Update(const CameraFrameContext& context) override;

  // Clones the in-game director's current camera, plays it and gives it
  // this director's tracker; only the first time.
  void TakeOver();
  // Starts the event from the pose of the camera showing now; false (and
  // the viewport back with the in-game director) without such a camera or
  // without a tracker.
  bool Begin(const KC::Body* first, const KC::Body* second);
  // Replaced: the next director takes over this frame, so the viewport is
  // not handed back.
  void End(bool replaced);

  bool IsTakenOver() const { return takenOver_; }
  const BaseCameraPtr& GetHeldCamera() const { return held_; }
  virtual SpecialEventCameraTracker* GetTracker() const = 0;

 protected:
  virtual void CreateTracker() = 0;
  virtual void PreUpdate(const CameraFrameContext& context) { (void)context; }
  virtual void OnEnd() {}
  // The camera the in-game director shows now, when it is animated.
  BaseCameraPtr IngameCamera() const;
  void HandBack();

  BaseCameraPtr held_;
  KENGINE::GameClientServerBase* owner_;
  SpecialEventUpdate* specialEventUpdate_ = nullptr;
  bool takenOver_ = false;
};

class EventCameraDirector final : public SpecialEventCameraDirector {
 public:
  static constexpr const char* kName = "EventCameraDirector";
  using SpecialEventCameraDirector::SpecialEventCameraDirector;

  bool BeginEvent(const KC::Body* first, const KC::Body* second, const KC::Body* positionObject, bool fixedPosition,
                  bool warpOffset, const KCORE::Vector3* cameraPosition, const KCORE::Vector3* offset,
                  float tiltDegrees, float fovDegrees);
  SpecialEventCameraTracker* GetTracker() const override;

 protected:
  void CreateTracker() override;

 private:
  EventCameraTracker* tracker_ = nullptr;
};

class WreckCameraDirector final : public SpecialEventCameraDirector {
 public:
  static constexpr const char* kName = "WreckCameraDirector";
  using SpecialEventCameraDirector::SpecialEventCameraDirector;

  bool BeginWreck(const KC::Body* first, const KC::Body* second) { return Begin(first, second); }
  SpecialEventCameraTracker* GetTracker() const override;

 protected:
  void CreateTracker() override;

 private:
  WreckCameraTracker* tracker_ = nullptr;
};

// The frag camera, with depth of field on the frag target and a short
// slow-motion pulse when the victim takes a hard hit. Its probes look
// through the breakable street objects cars smash through.
class FragCameraDirector final : public SpecialEventCameraDirector {
 public:
  static constexpr const char* kName = "FragCameraDirector";
  static constexpr float kHardHit = 20000.0f;
  static constexpr float kPulseMinElapsed = 0.2f;
  static constexpr float kPulseCooldown = 1.5f;
  static constexpr float kPulseSeconds = 0.16f;
  static constexpr int kPulseDivisor = 10;
  static constexpr float kNearBlurPower = 0.9f;
  static constexpr float kFarBlurPower = 0.6f;

  struct DepthOfField {
    float focus, nearPoint, farPoint;
  };
  // The sharp band around the frag target at distance d: at least 10 units
  // deep on each side of it.
  static DepthOfField DepthOfFieldAt(float distance);
  // Whether an object of this name is one of the breakables.
  static bool IsBreakableName(const char* name);

  // Collects the breakables of the current level.
  FragCameraDirector(ViewportCameraSlot* slot, KENGINE::GameClientServerBase* owner);
  ~FragCameraDirector() override;

  void Reset(int argument) override;
  bool BeginFrag(const KC::Body* first, const KC::Body* second, int kind);
  SpecialEventCameraTracker* GetTracker() const override;

  // The slow-motion pulse step (tests drive it): the victim's hit values,
  // the tracker's elapsed seconds and this frame's step.
  void Pulse(const float impacts[4], float trackerElapsed, float stepSeconds);
  float GetPulseCooldown() const { return pulseCooldown_; }
  bool IsDepthOfFieldActive() const { return dofActive_; }
  const DepthOfField& GetLastDepthOfField() const { return lastDof_; }
  const std::unordered_set<uint32_t>& GetBreakables() const { return breakables_; }
  void SetDetector(VLDActionCameraDetector* detector) { detector_ = detector; }

 protected:
  void CreateTracker() override;
  void PreUpdate(const CameraFrameContext& context) override;
  void OnEnd() override;

 private:
  void UpdateDepthOfField();
  void RestoreDepthOfField();
  VLDActionCameraDetector* Detector();

  FragCameraTracker* tracker_ = nullptr;
  std::unordered_set<uint32_t> breakables_;
  VLDActionCameraDetector* detector_ = nullptr;
  bool dofActive_ = false;
  bool savedDofEnabled_ = false;
  float pulseCooldown_ = 0.0f;
  DepthOfField lastDof_{0.0f, 0.0f, 0.0f};
};

}  // namespace KGAME
