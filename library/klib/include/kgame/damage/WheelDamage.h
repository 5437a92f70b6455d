#pragma once
// A wheel's damage: the dented body moves the wheel's anchor, and the offset
// from its rest place makes the wheel wobble, bend, stop turning and at last
// come off as a free body; a repair puts it back. The bend directions are
// drawn from a generator seeded from the race and the car, so that runs repeat.

#include <cstdint>
#include <string>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KGAME {

struct WheelCarMotion {
  KCORE::Matrix4 matrix;  // the car body's world transform
  KCORE::Vector3 linearVelocity;
  KCORE::Vector3 angularVelocity;
};

class WheelDamage {
 public:
  explicit WheelDamage(int slot = 0) : slot_(slot) {}

  // The thresholds, lengths of the scaled anchor offset. A wobble range whose
  // upper bound does not lie above its lower one, or a non-finite value, is
  // refused naming the key: false, and the previous settings stay.
  bool SetDamageSettings(const KCORE::Vector2& wobble, float bend, float stop, float release, float damagedModel,
                         std::string* error);
  // The thresholds as they stand, to be put back whole.
  struct Thresholds {
    float wobbleMin, wobbleScale, bend, stop, release, damagedModel;
    KCORE::Vector3 deformationScale;
  };
  Thresholds GetThresholds() const {
    return {wobbleMin_, wobbleScale_, bendPoint_, stopPoint_, releasePoint_, damagedModelPoint_, deformationScale};
  }
  void SetThresholds(const Thresholds& t) {
    wobbleMin_ = t.wobbleMin;
    wobbleScale_ = t.wobbleScale;
    bendPoint_ = t.bend;
    stopPoint_ = t.stop;
    releasePoint_ = t.release;
    damagedModelPoint_ = t.damagedModel;
    deformationScale = t.deformationScale;
  }
  void SetRestAnchor(const KCORE::Vector3& rest) {
    restAnchor = rest;
    anchor = rest;
  }
  // The generator's seed: the race's seed and the car's id, so each car's
  // wheels draw their own repeatable bends.
  void SetSeed(uint32_t raceSeed, int carId) {
    raceSeed_ = raceSeed;
    carId_ = carId;
  }
  void SetModels(bool hasNormal, bool hasDamaged) {
    hasNormalModel_ = hasNormal;
    hasDamagedModel_ = hasDamaged;
  }

  // Once per frame: the visual transform from the anchor offset, rolling
  // angle rho and the wheel frame's transform; a wheel past the release point
  // comes off (Detach) with the car's motion.
  void UpdateVisual(const WheelDamage* axlePartner, float rho, const KCORE::Matrix4& frame,
                    const WheelCarMotion& car, float wheelSpin);
  void Detach(const WheelCarMotion& car, float wheelSpin);
  // The wheel disappears with the car (no body).
  void Drop() {
    if (!released) {
      released = true;
      hidden = true;
    }
  }
  void Repair();
  void RandomizeBend();

  KCORE::Vector3 DamageOffset() const {
    const KCORE::Vector3 e = anchor - restAnchor;
    return {e.x * deformationScale.x, e.y * deformationScale.y, e.z * deformationScale.z};
  }

  KCORE::Vector3 anchor;
  KCORE::Vector3 restAnchor;
  KCORE::Vector3 deformationScale{1.0f, 1.0f, 1.0f};
  bool released = false;
  bool hidden = false;
  bool rolling = true;
  bool damagedModelShown = false;
  float wobble = 0.0f;  // 0..1, the last frame's
  float bendSign1 = 1.0f;
  float bendSign2 = 1.0f;
  KCORE::Matrix4 visual;      // the visual node's transform (wheel frame space)
  KCORE::Matrix4 visualCopy;  // the transform copy the suspension reads
  // The free body once the wheel came off: where and how it left the car
  // (the car's parts put a body into the world there), and its transform
  // since, which it is drawn at.
  KCORE::Matrix4 bodyMatrix;
  KCORE::Vector3 bodyLinearVelocity;
  KCORE::Vector3 bodyAngularVelocity;
  bool bodyInWorld = false;  // came off and drawn as a free body
  int axlePartnerSlot = -1;

 private:
  int slot_ = 0;
  uint32_t raceSeed_ = 0;
  int carId_ = 0;
  uint32_t bendDraws_ = 0;  // how many times the bends were drawn
  bool hasNormalModel_ = true;
  bool hasDamagedModel_ = false;
  float wobbleMin_ = 0.02f;
  float wobbleScale_ = 1.0f / 0.08f;
  float bendPoint_ = 0.1f;
  float stopPoint_ = 0.2f;
  float releasePoint_ = 0.3f;
  float damagedModelPoint_ = 0.05f;
};

}  // namespace KGAME
