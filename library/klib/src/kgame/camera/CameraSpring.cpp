/*
 * A damped spring per axis that adds sway to a camera's position and target offsets. Tuning values
 * are bound from a property table, and the moving state is just an offset and a velocity. AddShake
 * feeds impulses into the velocity, Step integrates it and adds shares of the offset to both
 * outputs, and Reset brings the spring to rest. The input helpers remap and shape a signal by the
 * table's settings; Step does not call them itself.
 */
#include "kgame/camera/CameraSpring.h"

#include <cmath>

#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

// Used for the optional keys: a placeholder counts as absent here, so the getter's own default
// applies.
template <class T>
bool CameraSpringHasValue(const KCORE::Property<T>& p) {
  return p.IsBound() && !p.IsPlaceholder();
}

// A key the data must give: the bound value (a placeholder holds the
// fallback it was created with), the fallback when it could not be bound
// (a block of another type at the path).
template <class T>
T CameraSpringRead(const KCORE::Property<T>& p, const T& fallback) {
  return p.IsBound() ? p.Get() : fallback;
}

// Expects a limit that is not negative. A limit of 0 forces the result to 0, which is how a
// missing clamp holds the spring still.
float CameraSpringClampAxis(float v, float limit) {
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return v;
}

}  // namespace

CameraSpring::CameraSpring(const KCORE::PropertyPath& table) {
  using KCORE::PropertyPath;
  using KCORE::Vector3;
  const uint32_t reader = KCORE::PropertyPoolCreation::Reader;
  // Fallbacks of the keys the data must give leave an incomplete spring
  // inert: no kick scale, no offset share, velocity zeroed every step.
  strength_.Bind(table + PropertyPath("SpringStrength"), 0.0f, reader);
  damp_.Bind(table + PropertyPath("SpringDamp"), 0.0f, reader);
  clamp_.Bind(table + PropertyPath("SpringClamp"), Vector3(), reader);
  shake_.Bind(table + PropertyPath("Shake"), Vector3(), reader);
  cameraOffsetMul_.Bind(table + PropertyPath("CameraOffsetMul"), 0.0f, reader);
  targetOffsetMul_.Bind(table + PropertyPath("TargetOffsetMul"), 0.0f, reader);
  inputType_.Bind(table + PropertyPath("InputType"), 0u, reader);
  inputModifier_.Bind(table + PropertyPath("InputModifier"), KCORE::HermiteCurve(), reader);
  inputScales_.Bind(table + PropertyPath("InputScales"), Vector3(1.0f, 1.0f, 1.0f), reader);
  inputSwizzle_.Bind(table + PropertyPath("InputSwizzle"), Vector3(), reader);
  enabled_.Bind(table + PropertyPath("Enabled"), true, reader);
  // Bound with its own flags, unlike the read-only keys above, because Reset writes to it.
  trigger_.Bind(table + PropertyPath("Trigger"), false, kTriggerFlags);
}

float CameraSpring::GetStrength() const { return CameraSpringRead(strength_, 0.0f); }
float CameraSpring::GetDamp() const { return CameraSpringRead(damp_, 0.0f); }
KCORE::Vector3 CameraSpring::GetClamp() const { return CameraSpringRead(clamp_, KCORE::Vector3()); }
KCORE::Vector3 CameraSpring::GetShake() const { return CameraSpringRead(shake_, KCORE::Vector3()); }
float CameraSpring::GetCameraOffsetMul() const { return CameraSpringRead(cameraOffsetMul_, 0.0f); }
float CameraSpring::GetTargetOffsetMul() const { return CameraSpringRead(targetOffsetMul_, 0.0f); }

// Only the velocity changes, so the kick becomes visible at the next Step. An axis whose Shake
// factor is 0 ignores the impulse.
void CameraSpring::AddShake(const KCORE::Vector3& impulse) {
  const KCORE::Vector3 s = GetShake();
  velocity.x += impulse.x * s.x;
  velocity.y += impulse.y * s.y;
  velocity.z += impulse.z * s.z;
}

void CameraSpring::Step(float dt, KCORE::Vector3& cameraOffset, KCORE::Vector3& targetOffset) {
  const float k = GetStrength();
  const float damp = GetDamp();
  const KCORE::Vector3 limit = GetClamp();
  velocity.x = CameraSpringClampAxis((velocity.x - k * offset.x) * damp, limit.x);
  velocity.y = CameraSpringClampAxis((velocity.y - k * offset.y) * damp, limit.y);
  velocity.z = CameraSpringClampAxis((velocity.z - k * offset.z) * damp, limit.z);
  offset.x += velocity.x * dt;
  offset.y += velocity.y * dt;
  offset.z += velocity.z * dt;
  const float cm = GetCameraOffsetMul();
  const float tm = GetTargetOffsetMul();
  // The results are added, not assigned, so several springs can contribute to the same offsets.
  // The caller has to initialize them.
  cameraOffset.x += offset.x * cm;
  cameraOffset.y += offset.y * cm;
  cameraOffset.z += offset.z * cm;
  targetOffset.x += offset.x * tm;
  targetOffset.y += offset.y * tm;
  targetOffset.z += offset.z * tm;
}

// Clears the trigger along with the motion, so IsTriggered reads false afterwards. An unbound
// trigger is skipped.
void CameraSpring::Reset() {
  offset = KCORE::Vector3();
  velocity = KCORE::Vector3();
  if (trigger_.IsBound()) {
    trigger_.GetBlock()->MarkChanged();
    trigger_.Set(false);
  }
}

bool CameraSpring::IsTriggered() const { return trigger_.IsBound() && trigger_.Get(); }

bool CameraSpring::IsEnabled() const { return CameraSpringHasValue(enabled_) ? enabled_.Get() : true; }

uint32_t CameraSpring::GetInputType() const { return CameraSpringHasValue(inputType_) ? inputType_.Get() : 0u; }

KCORE::Vector3 CameraSpring::GetInputScales() const {
  return CameraSpringHasValue(inputScales_) ? inputScales_.Get() : KCORE::Vector3(1.0f, 1.0f, 1.0f);
}

// Fractions are dropped, since the codes are used as bit masks: 2.9 counts as 2. Without a value
// the zero codes leave each axis as it is.
KCORE::Vector3 CameraSpring::GetInputSwizzle() const {
  if (!CameraSpringHasValue(inputSwizzle_)) return KCORE::Vector3();
  const KCORE::Vector3& v = inputSwizzle_.Get();
  return KCORE::Vector3(std::floor(v.x), std::floor(v.y), std::floor(v.z));
}

// Without a curve in the data the input passes through unchanged; the default curve it was bound
// with is not evaluated.
float CameraSpring::ApplyInputModifier(float x) const {
  if (!CameraSpringHasValue(inputModifier_)) return x;
  return inputModifier_.Get().Evaluate(x);
}

KCORE::Vector3 CameraSpring::Swizzle(const KCORE::Vector3& v) const { return Swizzle(v, GetInputSwizzle()); }

// Each code selects which inputs are summed into that output: bit 1 is x, 2 is y and 4 is z. Code
// 0 keeps the axis's own input. For v = (1, 2, 4) and codes (2, 0, 5) the result is (2, 2, 5), the
// last being x + z. A code with none of the three bits, such as 8, gives 0.
KCORE::Vector3 CameraSpring::Swizzle(const KCORE::Vector3& v, const KCORE::Vector3& codes) {
  const float in[3] = {v.x, v.y, v.z};
  const float code[3] = {codes.x, codes.y, codes.z};
  float out[3];
  for (int i = 0; i < 3; ++i) {
    const int c = static_cast<int>(std::floor(code[i]));
    if (c == 0) {
      out[i] = in[i];
      continue;
    }
    float sum = 0.0f;
    if (c & 1) sum += in[0];
    if (c & 2) sum += in[1];
    if (c & 4) sum += in[2];
    out[i] = sum;
  }
  return KCORE::Vector3(out[0], out[1], out[2]);
}

}  // namespace KGAME
