#pragma once
// One spring-damper layer of a camera: twelve settings read through typed
// handles under a table path (every read sees the current data), kicked by
// impulses and stepped once per update; its offset, scaled two ways, moves
// the camera position and the aim point while it rings out.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"

namespace KGAME {

class CameraSpring {
 public:
  // Flags of the "Trigger" binding (the other keys bind as readers).
  static constexpr uint32_t kTriggerFlags = 0x80;

  // Binds the twelve keys under the path; a missing key is created by the
  // reader. Offset and velocity start at zero.
  explicit CameraSpring(const KCORE::PropertyPath& table);
  // Shares every property (one more reference each) and copies the state.
  CameraSpring(const CameraSpring& other) = default;
  CameraSpring& operator=(const CameraSpring&) = delete;

  // velocity += impulse (x) "Shake", per axis.
  void AddShake(const KCORE::Vector3& impulse);
  // velocity -= strength * offset; velocity *= damp; each axis clamped to
  // [-clamp, clamp]; offset += velocity * dt; the sums get the offset times
  // "CameraOffsetMul" and "TargetOffsetMul".
  void Step(float dt, KCORE::Vector3& cameraOffset, KCORE::Vector3& targetOffset);
  // Offset and velocity to zero; "Trigger" marked changed and cleared.
  void Reset();

  bool IsTriggered() const;
  // True while "Enabled" holds no value.
  bool IsEnabled() const;
  // 0 while "InputType" holds no value.
  uint32_t GetInputType() const;
  // (1, 1, 1) while "InputScales" holds no value.
  KCORE::Vector3 GetInputScales() const;
  // Each component rounded down; zeros while it holds no value.
  KCORE::Vector3 GetInputSwizzle() const;
  // The curve at x; x itself while the curve holds no value.
  float ApplyInputModifier(float x) const;
  // Mixes v by the swizzle codes: code 0 keeps the axis, otherwise the sum
  // of x (bit 1), y (bit 2) and z (bit 4).
  KCORE::Vector3 Swizzle(const KCORE::Vector3& v) const;
  static KCORE::Vector3 Swizzle(const KCORE::Vector3& v, const KCORE::Vector3& codes);

  // The settings read directly (the fallbacks below when the data lacks
  // them make the spring inert).
  float GetStrength() const;
  float GetDamp() const;
  KCORE::Vector3 GetClamp() const;
  KCORE::Vector3 GetShake() const;
  float GetCameraOffsetMul() const;
  float GetTargetOffsetMul() const;

  KCORE::Vector3 offset;
  KCORE::Vector3 velocity;

 private:
  KCORE::Property<float> strength_;
  KCORE::Property<float> damp_;
  KCORE::Property<KCORE::Vector3> clamp_;
  KCORE::Property<KCORE::Vector3> shake_;
  KCORE::Property<float> cameraOffsetMul_;
  KCORE::Property<float> targetOffsetMul_;
  KCORE::Property<uint32_t> inputType_;
  KCORE::Property<KCORE::HermiteCurve> inputModifier_;
  KCORE::Property<KCORE::Vector3> inputScales_;
  KCORE::Property<KCORE::Vector3> inputSwizzle_;
  KCORE::Property<bool> enabled_;
  KCORE::Property<bool> trigger_;
};

// The chase camera's name for the same layer.
using CameraShakeSpring = CameraSpring;

}  // namespace KGAME
