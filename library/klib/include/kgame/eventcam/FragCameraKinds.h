#pragma once
// The frag camera's seven kinds: two side views, a view circling the
// victim, a dolly rail beside the victim's path, a hood view on the victim,
// a swing-out from the chase camera and back, and a fixed spot ahead of the
// victim. Each reads its tracker's subjects; every visibility probe looks
// through the tracker's breakable objects.

#include <cstdint>
#include <memory>

#include "kcore/math/Vector.h"
#include "kgame/eventcam/FragCameraTracker.h"

namespace KGAME {

class FragCameraTracker::FragCamera {
 public:
  explicit FragCamera(FragCameraTracker* owner) : tracker(owner) {}
  virtual ~FragCamera() = default;

  virtual std::unique_ptr<FragCamera> Clone() const = 0;
  // The probe code (CameraMath) from the target to 0.8 beyond the camera.
  virtual int ObstaclesBetween(const KCORE::Vector3& p, const KCORE::Vector3& t);
  // Clear, and more than 3 from where the camera stood last frame.
  virtual bool CanCutTo(const KCORE::Vector3& p, const KCORE::Vector3& t);
  // While filming: a wall drops the view at once, anything else after 50
  // frames weighted by the slow motion; never during the cool-down.
  virtual void Update(const CameraFrameContext& context, const KCORE::Vector3& p, const KCORE::Vector3& t);
  // The pose; true when the kind has finished filming.
  virtual bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) = 0;
  // Whether the kind can film, at the start of a frag.
  virtual void Evaluate() = 0;
  virtual void OnStart() {}
  virtual void OnReset() {}

  // The up vector leaning with the camera's sideways motion (updates the
  // tracker's roll).
  KCORE::Vector3 ComputeUp(const KCORE::Vector3& p);
  // The outgoing camera's position moved along with the first subject.
  KCORE::Vector3 HandOverPoint() const;
  // The pair's midpoint at weight 0, the victim from weight 0.5 on (y the
  // victim's).
  KCORE::Vector3 VictimWeightedLookAt(float weight) const;
  // ProbeOcclusion in the tracker's world through its breakables.
  int Probe(const KCORE::Vector3& from, const KCORE::Vector3& to) const;

  FragCameraTracker* tracker;
  bool valid = false;
  int32_t blockedFrames = 0;
  bool used = false;
};

class FragCameraTracker::SideFragCamera : public FragCamera {
 public:
  SideFragCamera(FragCameraTracker* owner, int sideValue) : FragCamera(owner), side(sideValue) {}
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<SideFragCamera>(*this); }
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override;

  KCORE::Vector3 SidePosition() const;
  // 0 up to 5 apart, growing to 0.72 at 20 and beyond.
  float FramingBlend() const;
  static float FramingBlendAt(float horizontalDistance);

  int side;
};

class FragCameraTracker::CirculatingFragCamera : public FragCamera {
 public:
  using FragCamera::FragCamera;
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<CirculatingFragCamera>(*this); }
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override;

  float angle = 0.0f;
};

class FragCameraTracker::RailCreatingFragCamera : public FragCamera {
 public:
  static constexpr int kTriesPerPass = 30;
  using FragCamera::FragCamera;
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<RailCreatingFragCamera>(*this); }
  bool CanCutTo(const KCORE::Vector3& p, const KCORE::Vector3& t) override;
  void Update(const CameraFrameContext& context, const KCORE::Vector3& p, const KCORE::Vector3& t) override;
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override;
  void OnReset() override;

  // Up to 120 tries for a clear rail beside the victim's path.
  void SearchRail();

  float railOffset = 0.0f;
  KCORE::Vector3 railStart;
  KCORE::Vector3 railDirection;
  float railLength = 0.0f;
  bool railDone = false;
};

class FragCameraTracker::CarHoodFragCamera : public FragCamera {
 public:
  using FragCamera::FragCamera;
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<CarHoodFragCamera>(*this); }
  int ObstaclesBetween(const KCORE::Vector3&, const KCORE::Vector3&) override { return CameraMath::kProbeClear; }
  bool CanCutTo(const KCORE::Vector3&, const KCORE::Vector3&) override { return true; }
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override { valid = true; }
};

class FragCameraTracker::BackFragCamera : public FragCamera {
 public:
  static constexpr float kSwingSeconds = 0.9f;
  using FragCamera::FragCamera;
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<BackFragCamera>(*this); }
  int ObstaclesBetween(const KCORE::Vector3&, const KCORE::Vector3&) override { return CameraMath::kProbeClear; }
  bool CanCutTo(const KCORE::Vector3&, const KCORE::Vector3&) override { return true; }
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override;
  void OnStart() override { SaveAxes(); }

  void SaveAxes();

  KCORE::Vector3 savedRight, savedForward;
};

class FragCameraTracker::ForwardFragCamera : public FragCamera {
 public:
  static constexpr int kSpotTries = 90;
  static constexpr float kSpotSeconds = 0.5f;
  using FragCamera::FragCamera;
  std::unique_ptr<FragCamera> Clone() const override { return std::make_unique<ForwardFragCamera>(*this); }
  bool CanCutTo(const KCORE::Vector3&, const KCORE::Vector3&) override { return valid; }
  void Update(const CameraFrameContext& context, const KCORE::Vector3& p, const KCORE::Vector3& t) override;
  bool Compute(KCORE::Vector3& p, KCORE::Vector3& t, KCORE::Vector3& u, float& fov) override;
  void Evaluate() override;

  KCORE::Vector3 forwardPoint;
};

}  // namespace KGAME
