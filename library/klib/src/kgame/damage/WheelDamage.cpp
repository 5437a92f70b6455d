/*
 * Decides how a damaged wheel is drawn and when it comes off, from how far its anchor has been
 * displaced. As the displacement grows the wheel first wobbles, then bends while rolling, then
 * stops, and at last is released as a free body. Settings must be accepted before the thresholds
 * mean anything. The state of the axle partner can hold a wheel back from stopping, and repairing
 * returns it to the rolling state with newly drawn bend directions.
 */
#include "kgame/damage/WheelDamage.h"

#include <cmath>

#include "kcore/math/MathRandom.h"

namespace KGAME {

namespace {

constexpr float kWheelDamageDegrees = 3.14159265358979f / 180.0f;

// The rotation part of a * b, keeping a's position row.
KCORE::Matrix4 WheelDamageMultiplyRotation(const KCORE::Matrix4& a, const KCORE::Matrix4& b) {
  KCORE::Matrix4 r = a * b;
  // The product also carries a's position through b, so the three position entries are put back.
  r.m[12] = a.m[12];
  r.m[13] = a.m[13];
  r.m[14] = a.m[14];
  return r;
}

KCORE::Matrix4 WheelDamageRotationOnly(const KCORE::Matrix4& m) {
  KCORE::Matrix4 r = m;
  r.m[12] = r.m[13] = r.m[14] = 0.0f;
  return r;
}

}  // namespace

// The first failed check is the one reported, and nothing is stored until all have passed, so a
// refused call leaves the previous settings whole.
bool WheelDamage::SetDamageSettings(const KCORE::Vector2& wobbleRange, float bend, float stop, float release,
                                    float damagedModel, std::string* error) {
  const char* bad = nullptr;
  if (!std::isfinite(wobbleRange.x) || !std::isfinite(wobbleRange.y)) bad = "WobbleMinMax: not finite";
  if (!bad && !(wobbleRange.y > wobbleRange.x)) bad = "WobbleMinMax: the upper bound must lie above the lower one";
  if (!bad && !std::isfinite(bend)) bad = "BendPoint: not finite";
  if (!bad && !std::isfinite(stop)) bad = "StopPoint: not finite";
  if (!bad && !std::isfinite(release)) bad = "ReleasePoint: not finite";
  if (!bad && !std::isfinite(damagedModel)) bad = "DmgModelPoint: not finite";
  if (bad) {
    if (error) *error = std::string(slot_ == 0 || slot_ == 1 || slot_ == 4 || slot_ == 5 || slot_ == 8 || slot_ == 9
                                        ? "Front"
                                        : "Back") +
                        bad;
    return false;
  }
  wobbleMin_ = wobbleRange.x;
  // The check that the upper bound exceeds the lower keeps this division finite. A range of 0.1 to
  // 0.3 gives 5, so a displacement of 0.2 yields a wobble of 0.5, or 2.5 degrees.
  wobbleScale_ = 1.0f / (wobbleRange.y - wobbleRange.x);
  bendPoint_ = bend;
  stopPoint_ = stop;
  releasePoint_ = release;
  damagedModelPoint_ = damagedModel;
  return true;
}

void WheelDamage::RandomizeBend() {
  // One stream per race, car, wheel and draw: never the clock.
  uint32_t seed = raceSeed_ ^ (static_cast<uint32_t>(carId_) * 0x9E3779B1u) ^
                  (static_cast<uint32_t>(slot_ + 1) * 0x85EBCA77u) ^ (bendDraws_ * 0xC2B2AE3Du);
  // Counting the draws gives each repair a new seed, while the same race, car, wheel and draw
  // number repeat the same signs. The order of the two draws below matters for that too.
  ++bendDraws_;
  KCORE::RandomMT random(seed);
  bendSign1 = random.NextFloat() < 0.5f ? 1.0f : -1.0f;
  bendSign2 = random.NextFloat() < 0.5f ? 1.0f : -1.0f;
}

void WheelDamage::UpdateVisual(const WheelDamage* partner, float rho, const KCORE::Matrix4& frame,
                               const WheelCarMotion& car, float wheelSpin) {
  KCORE::Vector3 d;
  if (released || hidden) {
    rolling = false;
    // The displacement components serve directly as bend angles; the position is filled in at the
    // end of the method.
    const KCORE::Vector3 e = anchor - restAnchor;
    visual = KCORE::Matrix4::RotationEuler(0.0f, e.z * bendSign1, (e.y + e.x) * bendSign2);
    visualCopy = visual;
    d = e;
  } else {
    d = DamageOffset();
    const float len = d.Length();
    // Once shown, the damaged model stays even if the displacement shrinks; only Repair can take
    // it back.
    if (len >= damagedModelPoint_ && !damagedModelShown && hasDamagedModel_) damagedModelShown = true;
    // Besides building the matrix this stores the clamped value in wobble, so a call changes the
    // wheel's state.
    auto wobbleMatrix = [&]() {
      float w = (len - wobbleMin_) * wobbleScale_;
      w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
      wobble = w;
      KCORE::Matrix4 m;
      KCORE::Matrix4::RotationAxis(m, KCORE::Vector3(0.0f, 0.0f, 1.0f), w * 5.0f * kWheelDamageDegrees);
      return m;
    };
    const KCORE::Matrix4 frameRotation = WheelDamageRotationOnly(frame);
    if (len <= bendPoint_) {
      const KCORE::Matrix4 w = wobbleMatrix();
      visual = WheelDamageMultiplyRotation(w * KCORE::Matrix4::RotationEuler(rho, 0.0f, 0.0f), frameRotation);
      // The copy leaves out the rolling angle rho but keeps wobble and frame.
      visualCopy = w * frame;
    } else {
      float b1 = bendSign1 * d.z;
      float b2 = (d.y + d.x) * bendSign2;
      const bool partnerStopped = partner && !partner->rolling;
      if (!partnerStopped && len > stopPoint_) {
        rolling = false;
        wobble = 0.0f;
        visual = KCORE::Matrix4::RotationEuler(0.0f, b1, b2);
        visualCopy = visual;
        // Tested only inside the stopping branch, so a wheel whose partner has stopped is never
        // released here, however far it is displaced.
        if (len > releasePoint_) {
          // Placed first, so the free body starts where the wheel was drawn.
          visual.m[12] = d.x;
          visual.m[13] = 0.0f;
          visual.m[14] = d.z;
          visual.PostTranslate(frame.GetTranslation());
          Detach(car, wheelSpin);
        }
      } else {
        if (partnerStopped) {
          // Of the two wheels of an axle at most one stops.
          b1 *= 0.2f;
          b2 *= 0.2f;
        }
        const KCORE::Matrix4 w = wobbleMatrix();
        const KCORE::Matrix4 bend = KCORE::Matrix4::RotationEuler(0.0f, b1, b2);
        KCORE::Matrix4 m = WheelDamageMultiplyRotation(w * KCORE::Matrix4::RotationEuler(rho, 0.0f, 0.0f), bend);
        visual = WheelDamageMultiplyRotation(m, frameRotation);
        visualCopy = bend * frame;
      }
    }
  }
  // The position is set afresh before the translation, so a wheel placed for Detach above is not
  // moved by the frame twice. The y displacement affects the bend but is not drawn.
  visual.m[12] = d.x;
  visual.m[13] = 0.0f;
  visual.m[14] = d.z;
  visual.PostTranslate(frame.GetTranslation());
  visualCopy.m[12] = visual.m[12];
  visualCopy.m[13] = visual.m[13];
  visualCopy.m[14] = visual.m[14];
}

// Needs visual to hold the wheel's final place in the car, as the body matrix is built from it. A
// second call does nothing.
void WheelDamage::Detach(const WheelCarMotion& car, float wheelSpin) {
  if (released) return;
  released = true;
  rolling = false;
  hidden = false;
  bodyMatrix = visual * car.matrix;
  bodyInWorld = true;
  const KCORE::Vector3 p = bodyMatrix.GetTranslation() - car.matrix.GetTranslation();
  // The velocity of a point fixed to the car: its linear velocity plus the turn rate crossed with
  // the offset from the car's origin.
  bodyLinearVelocity = car.linearVelocity + car.angularVelocity.Cross(p);
  // The wheel keeps its own spin about its axle, within +-10 rad/s.
  const float spin = wheelSpin < -10.0f ? -10.0f : (wheelSpin > 10.0f ? 10.0f : wheelSpin);
  KCORE::Vector3 axle = bodyMatrix.GetRow3(0);
  axle.Normalize();
  bodyAngularVelocity = axle * spin;
}

void WheelDamage::Repair() {
  if (released) {
    released = false;
    bodyInWorld = false;
    visual = KCORE::Matrix4::Identity();
  }
  hidden = false;
  anchor = restAnchor;
  rolling = true;
  wobble = 0.0f;
  // Without a normal model to return to, the damaged one stays shown.
  if (hasNormalModel_) damagedModelShown = false;
  RandomizeBend();
  // Slots pair up as even and odd: 2 partners 3, and 3 partners 2.
  axlePartnerSlot = (slot_ % 2) ? slot_ - 1 : slot_ + 1;
}

}  // namespace KGAME
