#pragma once
// The exchangeable parts of an animated camera that say where it stands,
// where it looks and how wide it sees. The camera writes the key-frame index,
// the fraction towards the next key and the frame's step into each object;
// its tracker then asks them for the pose. Car-relative kinds are expressed
// in the followed body's frame (the published target, CameraPublished.h).

#include <cstdint>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraRefCount.h"
#include "kgame/cameraset/CameraWorldSpline.h"

namespace KGAME {

namespace Structures {
struct RelativeCarPositionFrame {
  float x, y, z;
};
struct FixedCarPositionFrame {
  float x, y, z;
};
struct FixedHeadPositionFrame {
  float x, y, z;
};
struct AbsoluteWorldTargetFrame {
  float x, y, z;
};
struct RelativeCarTargetFrame {
  float x, y, z;
};
struct FixedZoomFrame {
  float fov;  // degrees
};
struct FixedSizeZoomFrame {
  float fov;  // degrees
  float virtualDistance;
};
struct CarPositionAnimationFrame {
  float x, y, z;
};
struct TimeAnimationFrame {
  float duration;  // seconds
};
}  // namespace Structures

namespace AnimatedCameraObjects {

// Degrees to radians as the camera data uses it.
constexpr float kDegreesToRadians = 0.017453292f;

// Uniform Catmull-Rom between p1 and p2.
KCORE::Vector3 CatmullRom(const KCORE::Vector3& p0, const KCORE::Vector3& p1, const KCORE::Vector3& p2,
                          const KCORE::Vector3& p3, float t);
float CatmullRom(float p0, float p1, float p2, float p3, float t);

// The evaluation state the camera writes before each evaluation.
class KeyFramedObject {
 public:
  virtual ~KeyFramedObject() = default;

  int32_t frameIndex = 0;
  float fraction = 0.0f;
  float timeStep = 0.0f;
};

class PositionObject : public KeyFramedObject, public CameraPool {
 public:
  using CameraPool::operator new;
  using CameraPool::operator delete;

  virtual PositionObject* Clone() const = 0;
  virtual void SetUserValue(float value) { userValue = value; }
  // Base leaves the output untouched.
  virtual void GetPosition(KCORE::Vector3& out);
  // Base writes (0, 0, 0).
  virtual void GetLocalOffset(KCORE::Vector3& out);
  virtual bool IsAttachedToCar() const { return false; }
  // Base leaves the output untouched.
  virtual void GetAttachedMatrix(KCORE::Matrix4& out);
  virtual float GetFactor(float) const { return 1.0f; }
  virtual int GetType() const { return -1; }
  virtual int GetNumFrames() const { return 0; }
  virtual void SetNumFrames(int n) = 0;
  virtual void Reset() {}

  float userValue = 0.0f;
  // Set by the camera while its animation moves with the car; cleared after
  // each evaluation.
  bool followsCarMotion = false;

 protected:
  void CopyStateTo(PositionObject& to) const;
};

class TargetObject : public KeyFramedObject, public CameraPool {
 public:
  using CameraPool::operator new;
  using CameraPool::operator delete;

  virtual TargetObject* Clone() const = 0;
  virtual void GetTarget(KCORE::Vector3& out) = 0;
  virtual void SetUserValue(float value) { userValue = value; }
  virtual int GetType() const { return -1; }
  virtual int GetNumFrames() const { return 0; }
  virtual void SetNumFrames(int n) = 0;

  float userValue = 0.0f;

 protected:
  void CopyStateTo(TargetObject& to) const;
};

class ZoomObject : public KeyFramedObject, public CameraPool {
 public:
  using CameraPool::operator new;
  using CameraPool::operator delete;

  virtual ZoomObject* Clone() const = 0;
  // Field of view in radians; `distance` is the eye-to-target distance for
  // the kinds that use it.
  virtual float GetZoom(float distance) = 0;
  virtual bool UsesDistance() const { return false; }
  virtual void SetUserValue(float value) { userValue = value; }
  virtual int GetType() const { return -1; }
  virtual int GetNumFrames() const { return 0; }
  virtual void SetNumFrames(int n) = 0;

  float userValue = 0.0f;

 protected:
  void CopyStateTo(ZoomObject& to) const;
};

// Type codes of the loader's tables.
enum PositionKind {
  kAbsoluteWorldPosition = 1,
  kRelativeCarPosition = 2,
  kFixedCarPosition = 3,
  kFixedHeadPosition = 4
};
enum TargetKind { kNoTarget = -1, kAbsoluteWorldTarget = 1, kRelativeCarTarget = 2 };
enum ZoomKind { kFixedZoom = 1, kFixedSizeZoom = 2 };

// A world-space spline the camera follows; while the animation moves with
// the car, a damped follower slides along it instead of jumping.
class AbsoluteWorldPosition : public PositionObject {
 public:
  static constexpr float kNotStarted = -1.0f;
  static constexpr float kNoSpeed = -9999.0f;
  static constexpr float kMaxSpeed = 150.0f;

  AbsoluteWorldPosition() = default;
  AbsoluteWorldPosition* Clone() const override;
  void GetPosition(KCORE::Vector3& out) override;
  void GetLocalOffset(KCORE::Vector3& out) override;
  int GetType() const override { return kAbsoluteWorldPosition; }
  int GetNumFrames() const override { return spline.Get().GetKeyCount(); }
  void SetNumFrames(int n) override;
  void Reset() override;

  CameraRefCount<CameraWorldSpline> spline;
  float followed = kNotStarted;
  float speed = kNoSpeed;
  float acceleration = 0.0f;
  float lastError = 0.0f;
};

template <class Frame>
class FramedPosition : public PositionObject {
 public:
  int GetNumFrames() const override { return static_cast<int>(frames.Get().Size()); }
  void SetNumFrames(int n) override {
    frames.Get().Clear();
    frames.Get().Resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ArrayCameraRefCount<Frame> frames;
};

class RelativeCarPosition : public FramedPosition<Structures::RelativeCarPositionFrame> {
 public:
  RelativeCarPosition* Clone() const override;
  void GetPosition(KCORE::Vector3& out) override;
  void GetLocalOffset(KCORE::Vector3& out) override;
  int GetType() const override { return kRelativeCarPosition; }
};

class FixedCarPosition : public FramedPosition<Structures::FixedCarPositionFrame> {
 public:
  FixedCarPosition* Clone() const override;
  void GetPosition(KCORE::Vector3& out) override;
  void GetLocalOffset(KCORE::Vector3& out) override;
  bool IsAttachedToCar() const override { return true; }
  void GetAttachedMatrix(KCORE::Matrix4& out) override;
  int GetType() const override { return kFixedCarPosition; }
};

class FixedHeadPosition : public FramedPosition<Structures::FixedHeadPositionFrame> {
 public:
  FixedHeadPosition* Clone() const override;
  void GetLocalOffset(KCORE::Vector3& out) override;
  bool IsAttachedToCar() const override { return true; }
  int GetType() const override { return kFixedHeadPosition; }
};

template <class Frame>
class FramedTarget : public TargetObject {
 public:
  int GetNumFrames() const override { return static_cast<int>(frames.Get().Size()); }
  void SetNumFrames(int n) override {
    frames.Get().Clear();
    frames.Get().Resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ArrayCameraRefCount<Frame> frames;
};

class AbsoluteWorldTarget : public FramedTarget<Structures::AbsoluteWorldTargetFrame> {
 public:
  AbsoluteWorldTarget* Clone() const override;
  void GetTarget(KCORE::Vector3& out) override;
  int GetType() const override { return kAbsoluteWorldTarget; }
};

class RelativeCarTarget : public FramedTarget<Structures::RelativeCarTargetFrame> {
 public:
  RelativeCarTarget* Clone() const override;
  void GetTarget(KCORE::Vector3& out) override;
  int GetType() const override { return kRelativeCarTarget; }
};

template <class Frame>
class FramedZoom : public ZoomObject {
 public:
  int GetNumFrames() const override { return static_cast<int>(frames.Get().Size()); }
  void SetNumFrames(int n) override {
    frames.Get().Clear();
    frames.Get().Resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ArrayCameraRefCount<Frame> frames;
};

class FixedZoom : public FramedZoom<Structures::FixedZoomFrame> {
 public:
  FixedZoom* Clone() const override;
  float GetZoom(float distance) override;
  int GetType() const override { return kFixedZoom; }
};

// The field of view corrected for the distance to the target, so that what
// the frame shows at its virtual distance keeps its size on screen.
class FixedSizeZoom : public FramedZoom<Structures::FixedSizeZoomFrame> {
 public:
  FixedSizeZoom* Clone() const override;
  float GetZoom(float distance) override;
  bool UsesDistance() const override { return true; }
  int GetType() const override { return kFixedSizeZoom; }
};

// New objects by type code; null for a code without a class.
PositionObject* CreatePositionObject(int kind);
TargetObject* CreateTargetObject(int kind);
ZoomObject* CreateZoomObject(int kind);

}  // namespace AnimatedCameraObjects
}  // namespace KGAME
