#pragma once
// The values the cameras share from the property database: the animated
// cameras' motion blur ("Data.Camera.CameraMotionBlur": "BlurRange", a
// two-float range, and "BlurScale") and the head camera's scales
// ("Data.Camera.FixedHead": seven floats). Each value is a typed handle to
// the database's block, read at every use, so an edit of the database shows
// at once. The head camera's block is made with its defaults where the
// database lacks it; a motion-blur value the database lacks reads as its
// default. Main thread (the property pool's).

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"

namespace KGAME {

struct CameraMotionBlurValues {
  KCORE::Vector2 range{0.05f, 0.6f};
  float scale = 0.5f;
};

struct FixedHeadValues {
  float locationScale[3] = {0.024f, 0.027f, 0.024f};  // x, y, z
  float directionScaleX = 0.1f;
  float directionScaleZ = 0.05f;
  float directionOffsetX = 0.0f;
  float directionOffsetZ = 0.0f;
};

class CameraSharedSettings {
 public:
  static constexpr const char* kMotionBlurPath = "Data.Camera.CameraMotionBlur";
  static constexpr const char* kFixedHeadPath = "Data.Camera.FixedHead";
  static constexpr int kFixedHeadValues = 7;

  // Binds the handles in the current property pool; false without one.
  bool Bind();
  void Release();
  bool IsBound() const { return bound_; }

  CameraMotionBlurValues GetMotionBlur() const;
  FixedHeadValues GetFixedHead() const;

 private:
  bool bound_ = false;
  KCORE::Property<KCORE::Vector2> blurRange_;
  KCORE::Property<float> blurScale_;
  KCORE::Property<float> head_[kFixedHeadValues];
};

}  // namespace KGAME
