#pragma once
// Rays against the static world's meshes, and the oriented-box overlap test.

#include "kcollide/math/KcMath.h"

#include <cstdint>

namespace KC {

class World;
struct StaticMaterial;

// Boxes are six floats: centre and half extents in the frame of the transform.
// Touching boxes overlap.
bool OverlapBoxes(const float* boxP, const Matrix4& transformP, const float* boxQ, const Matrix4& transformQ);

struct RayHit {
  float t = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
  uint32_t material = 0;
  float normal[3] = {0, 0, 0};
  float triangle[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

class RayCast {
 public:
  static constexpr int32_t kMaxRecords = 8192;
  static constexpr uint32_t kDeferredNodes = 64;

  RayCast() = default;

  // The nearest (or, with firstHit, the first) triangle hit at 0 < t < length
  // along origin + t * direction; bodies are not tested.
  bool Cast(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
            uint32_t queryFlags) const;
  // The same answer from one decode of every leaf the segment's box reaches.
  bool CastInline(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
                  uint32_t queryFlags) const;

  float length = 100.0f;
  const StaticMaterial* materialTable = nullptr;
  uint8_t firstHit = 0;
  uint8_t frontFacesOnly = 1;
  uint8_t wantTextureCoordinates = 0;
  uint8_t wantNormal = 0;
  uint8_t wantTriangle = 0;

 private:
  bool CastImpl(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
                uint32_t queryFlags, bool inlineWalk) const;
};

}  // namespace KC
