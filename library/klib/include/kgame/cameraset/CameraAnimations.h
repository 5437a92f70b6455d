#pragma once
// The animation object of an animated camera: which key frame its objects
// show and how far towards the next. A fixed frame, a timeline of frame
// durations, or a path on the ground that maps the followed car's position
// onto the key frames. Also the area a camera may carry.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/math/SplineCurve.h"
#include "kcore/math/Vector.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraObjects.h"
#include "kgame/cameraset/CameraRefCount.h"
#include "kgame/cameraset/CameraWorldSpline.h"

namespace KGAME {

struct CameraFrameContext;

namespace AnimatedCameraObjects {

enum AnimationKind { kFixedFrameAnimation = 1, kCarPositionAnimation = 2, kTimeAnimation = 3 };

class AnimationObject : public CameraPool {
 public:
  virtual AnimationObject* Clone() const = 0;
  virtual void Update(const CameraFrameContext& context) = 0;
  virtual void GetFrame(int32_t& index, float& fraction) = 0;
  virtual void Reset() {}
  virtual int GetType() const { return -1; }
  virtual void SetNumFrames(int) {}
  virtual int GetNumFrames() const { return 0; }
  virtual bool MovesWithCar() const { return false; }
};

class FixedFrameAnimation : public AnimationObject {
 public:
  explicit FixedFrameAnimation(int32_t frame = 0) : frameIndex(frame) {}
  FixedFrameAnimation* Clone() const override { return new FixedFrameAnimation(*this); }
  void Update(const CameraFrameContext&) override {}
  void GetFrame(int32_t& index, float& fraction) override {
    index = frameIndex;
    fraction = 0.0f;
  }
  int GetType() const override { return kFixedFrameAnimation; }

  int32_t frameIndex;
};

// Frames of given durations one after another; the last frame holds.
class TimeAnimation : public AnimationObject {
 public:
  TimeAnimation* Clone() const override { return new TimeAnimation(*this); }
  // The first update after Reset restarts the timeline; later ones add the
  // step.
  void Update(const CameraFrameContext& context) override;
  // Without durations: frame 0, fraction 0.
  void GetFrame(int32_t& index, float& fraction) override;
  void Reset() override { restart = true; }
  int GetType() const override { return kTimeAnimation; }
  void SetNumFrames(int n) override;
  int GetNumFrames() const override { return static_cast<int>(durations.Get().Size()); }
  // Sets duration i, recomputes the total and resets.
  void SetDuration(int index, float seconds);

  ArrayCameraRefCount<Structures::TimeAnimationFrame> durations;
  bool restart = true;
  float elapsed = 0.0f;
  float total = 0.0f;
};

// A path on the ground (x, z); the followed car's nearest point on it picks
// the key frame. Key y values are kept as heights.
class CarPositionAnimation : public AnimationObject {
 public:
  static constexpr int kSearchPasses = 3;
  static constexpr int kSamplePoints = 20;

  CarPositionAnimation();
  CarPositionAnimation* Clone() const override { return new CarPositionAnimation(*this); }
  void Update(const CameraFrameContext&) override {}
  // Without keys: frame 0, fraction 0.
  void GetFrame(int32_t& index, float& fraction) override;
  void Reset() override { pathParameter = 0.0f; }
  int GetType() const override { return kCarPositionAnimation; }
  void SetNumFrames(int n) override;
  int GetNumFrames() const override { return static_cast<int>(heights.Get().Size()); }
  bool MovesWithCar() const override { return true; }
  // Key i: (x, z) on the path, y the height; resets.
  void SetKey(int index, const KCORE::Vector3& key);
  KCORE::Vector3 GetKey(int index) const;

  ArrayCameraRefCount<float> heights;
  CameraRefCount<CameraGroundPath> path;
  float pathParameter = 0.0f;
};

// Two-dimensional points with their bounding rectangle.
class AreaObject : public CameraPool {
 public:
  AreaObject* Clone() const { return new AreaObject(*this); }
  void AddPoint(const KCORE::Vector2& point);
  const KCORE::Array<KCORE::Vector2>& GetPoints() const { return points.Get(); }

  ArrayCameraRefCount<KCORE::Vector2> points;
  float minX = 99999.0f;
  float minY = 99999.0f;
  float maxX = -99999.0f;
  float maxY = -99999.0f;
};

// A new animation by type code (kind 1 on frame 0); null for a code without
// a class.
AnimationObject* CreateAnimationObject(int kind);

}  // namespace AnimatedCameraObjects
}  // namespace KGAME
