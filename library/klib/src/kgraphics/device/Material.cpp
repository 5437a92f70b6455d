/*
 * Restores a material's defaults, and keeps a camera's view history and its blend between two
 * other cameras. The history holds inverse camera matrices, newest at index 0: a reset fills it
 * with the present view and flags a cut, while a push ages the entries by one.
 */
#include "kgraphics/device/Material.h"

#include "kcore/math/Quaternion.h"

namespace KCORE {

void Material::Reset() {
  for (float& p : parameters) p = 0.0f;
  for (Texture*& t : textures) t = nullptr;
  blendMode = 0;
  alphaReference = 8;
  reserved0 = 0;
  parameterBlock = nullptr;
  flags = 0;
  priority = 8;
  shader = 15;
  bucketOverride = 0;
  reserved1 = 0;
}

Camera::Camera() { ResetHistory(); }

void Camera::ResetHistory() {
  Matrix4 view;
  Matrix4::InverseAffine(view, matrix);
  for (Matrix4& h : history) h = view;
  cut = true;
  // Listeners run last, so they see the filled history and the cut flag.
  for (CutListener& listener : listeners_) listener(*this);
}

void Camera::PushHistory() {
  // Runs from the oldest slot down, so a view is copied before its slot is overwritten.
  for (int i = 7; i > 0; --i) history[i] = history[i - 1];
  Matrix4::InverseAffine(history[0], matrix);
}

void Camera::Blend(const Camera& from, const Camera& to, float t) {
  masks[0] = from.masks[0] | to.masks[0];
  masks[1] = from.masks[1] | to.masks[1];
  const float fv[9] = {from.zNear, from.zFar, from.fov, from.aspect, from.staticFar, from.zoom,
                       from.value0, from.value1, from.value2};
  const float tv[9] = {to.zNear, to.zFar, to.fov, to.aspect, to.staticFar, to.zoom, to.value0, to.value1, to.value2};
  float* out[9] = {&zNear, &zFar, &fov, &aspect, &staticFar, &zoom, &value0, &value1, &value2};
  // With a cut on either side there is no continuous motion to blend, so the result snaps to the
  // target camera.
  if (!from.cut && !to.cut) {
    Quaternion q = Quaternion::Slerp(Quaternion::FromMatrix(from.matrix), Quaternion::FromMatrix(to.matrix), t);
    q.Normalize();
    Matrix4 m;
    Matrix4::FromQuaternion(m, q);
    for (int k = 12; k < 15; ++k) m.m[k] = from.matrix.m[k] + (to.matrix.m[k] - from.matrix.m[k]) * t;
    m.m[15] = 1.0f;
    matrix = m;
    for (int i = 0; i < 9; ++i) *out[i] = fv[i] + (tv[i] - fv[i]) * t;
    cut = false;
  } else {
    matrix = to.matrix;
    for (int i = 0; i < 9; ++i) *out[i] = tv[i];
    cut = true;
  }
}

}  // namespace KCORE
