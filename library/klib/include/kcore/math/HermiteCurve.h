#pragma once
// A curve of Hermite keys, with a behaviour before the first key and one after
// the last key. Stored as property values: the key array, then the mode
// before the first key, then the mode after the last key.

#include "kcore/container/Array.h"

#include <cstdint>

namespace KCORE {

// One key: 20 bytes {continuity, time, value, incoming tangent, outgoing
// tangent}. Tangents are slopes (value per unit of time).
struct HermiteKey {
  enum Continuity : uint32_t { kSmooth = 0, kStep = 1 };

  uint32_t continuity = kSmooth;
  float time = 0.0f;
  float value = 0.0f;
  float inTangent = 0.0f;
  float outTangent = 0.0f;

  bool operator==(const HermiteKey& o) const {
    return continuity == o.continuity && time == o.time && value == o.value && inTangent == o.inTangent &&
           outTangent == o.outTangent;
  }
  bool operator!=(const HermiteKey& o) const { return !(*this == o); }
};

static_assert(sizeof(HermiteKey) == 20);

class HermiteCurve {
 public:
  // Behaviour outside the keys' time span.
  enum LoopMode : uint32_t {
    kLoopConstant = 0,     // hold the end value
    kLoopCycle = 1,        // repeat the curve with the period of its time span
    kLoopCycleOffset = 2,  // repeat it, offset by the value difference per period
    kLoopLinear = 3,       // extrapolate linearly with the end tangent
    kLoopOscillate = 4,    // repeat it back and forth
  };

  Array<HermiteKey> keys;
  uint32_t preMode = kLoopConstant;
  uint32_t postMode = kLoopConstant;

  HermiteCurve() = default;

  // Inserts the key before the first key with a greater time (after keys of
  // equal time) and returns its index.
  std::size_t AddKey(const HermiteKey& key) { return keys.InsertSortedByFloat(key); }
  std::size_t AddKey(float time, float value, float inTangent = 0.0f, float outTangent = 0.0f,
                     uint32_t continuity = HermiteKey::kSmooth) {
    HermiteKey key;
    key.continuity = continuity;
    key.time = time;
    key.value = value;
    key.inTangent = inTangent;
    key.outTangent = outTangent;
    return AddKey(key);
  }

  // The curve's value at x: 0 without keys; between two keys the Hermite
  // interpolation of their values and tangents (a step key holds its value up
  // to the next key); outside the keys the mode of that side decides. A
  // cycling mode over a zero time span, an unknown mode or an infinite x
  // holds the end value.
  float Evaluate(float x) const;
  static float Evaluate(const HermiteCurve& curve, float x) { return curve.Evaluate(x); }

  bool operator==(const HermiteCurve& o) const {
    return preMode == o.preMode && postMode == o.postMode && keys == o.keys;
  }
  bool operator!=(const HermiteCurve& o) const { return !(*this == o); }

 private:
  float EvaluateInside(float x) const;
  float EvaluateOutside(float x, bool before) const;
};

}  // namespace KCORE
