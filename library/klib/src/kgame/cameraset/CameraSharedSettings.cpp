/*
 * Binds the motion blur and head camera values shared by cameras to the property pool and reads
 * them with defaults. Bind must find a current pool; the getters then assemble plain value structs
 * from the bound properties.
 */
#include "kgame/cameraset/CameraSharedSettings.h"

#include "kcore/property/PropertyPool.h"

namespace KGAME {
namespace {

// The head camera's names, in FixedHeadValues' order, with their defaults.
struct CameraSharedHeadEntry {
  const char* name;
  float value;
};
constexpr CameraSharedHeadEntry kCameraSharedHead[CameraSharedSettings::kFixedHeadValues] = {
    {"Location Scale X", 0.024f}, {"Location Scale Y", 0.027f}, {"Location Scale Z", 0.024f},
    {"Direction Scale X", 0.1f},  {"Direction Scale Z", 0.05f}, {"Direction Offset X", 0.0f},
    {"Direction Offset Z", 0.0f}};

}  // namespace

// Releases old bindings first, so it can be called again, and a failed call leaves nothing bound.
// Missing head properties are created with their defaults, while blur properties are bound only if
// they exist; true therefore does not promise that blur values were found.
bool CameraSharedSettings::Bind() {
  Release();
  if (!KCORE::PropertyPool::GetCurrent()) return false;
  const KCORE::PropertyPath blur(kMotionBlurPath);
  blurRange_.BindExisting(blur + KCORE::PropertyPath("BlurRange"));
  blurScale_.BindExisting(blur + KCORE::PropertyPath("BlurScale"));
  const KCORE::PropertyPath head(kFixedHeadPath);
  for (int i = 0; i < kFixedHeadValues; ++i) {
    const KCORE::PropertyPath at = head + KCORE::PropertyPath(kCameraSharedHead[i].name);
    if (!head_[i].BindExisting(at)) head_[i].Bind(at, kCameraSharedHead[i].value);
  }
  bound_ = true;
  return true;
}

void CameraSharedSettings::Release() {
  blurRange_.Release();
  blurScale_.Release();
  for (KCORE::Property<float>& h : head_) h.Release();
  bound_ = false;
}

CameraMotionBlurValues CameraSharedSettings::GetMotionBlur() const {
  CameraMotionBlurValues v;
  v.range = blurRange_.GetOr(v.range);
  v.scale = blurScale_.GetOr(v.scale);
  return v;
}

FixedHeadValues CameraSharedSettings::GetFixedHead() const {
  float f[kFixedHeadValues];
  for (int i = 0; i < kFixedHeadValues; ++i) f[i] = head_[i].GetOr(kCameraSharedHead[i].value);
  FixedHeadValues v;
  // These indices follow the order of kCameraSharedHead, so reordering the table means changing
  // them too.
  v.locationScale[0] = f[0];
  v.locationScale[1] = f[1];
  v.locationScale[2] = f[2];
  v.directionScaleX = f[3];
  v.directionScaleZ = f[4];
  v.directionOffsetX = f[5];
  v.directionOffsetZ = f[6];
  return v;
}

}  // namespace KGAME
