#pragma once
// Rendering the shadow maps' casters: the four cascades of the sun and the
// ambient map, each culled with the volume of casters whose shadow can fall
// into the visible slice and drawn between the shadow map's begin and end.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgraphics/device/Material.h"

namespace KVISUAL {

class VisibilitySet;
struct ModelInstance;

// The shadow-map pass's begin and end operations.
class ShadowMapTarget {
 public:
  virtual ~ShadowMapTarget() = default;
  // False when there is no shadow map: the cascade is skipped this frame.
  virtual bool BeginShadowMaps(const KCORE::Camera& camera, int cascades, const KCORE::Matrix4& shadowMatrix) = 0;
  virtual void BeginShadowCascade(int index, const KCORE::Camera& camera, const KCORE::Matrix4& projection) = 0;
  virtual void EndShadowMaps() = 0;
  virtual void SetAmbientShadowMatrix(const KCORE::Matrix4& viewProjection) = 0;
  virtual bool BeginAmbientShadow(const KCORE::Camera& camera, const KCORE::Matrix4& projection) = 0;
  virtual void EndAmbientShadow() = 0;
};

// Submits the casters for the pass flags, choosing levels of detail from the
// level-of-detail camera, and draws the buckets in the order given.
class ShadowCasterDrawer {
 public:
  virtual ~ShadowCasterDrawer() = default;
  virtual void DrawCasters(const std::vector<ModelInstance*>& casters, const KCORE::Camera& lodCamera,
                           uint32_t passFlags, const int* buckets, int bucketCount) = 0;
};

struct ShadowPass {
  VisibilitySet* visibility = nullptr;
  ShadowMapTarget* target = nullptr;
  ShadowCasterDrawer* drawer = nullptr;
  std::vector<ModelInstance*>* list = nullptr;
  uint32_t shadowMapSize = 2048;
  uint32_t shadowQuality = 2;  // 2 adds clutter to the casters
};

constexpr uint32_t kCascadePassFlags = 0x20000;
constexpr float kCasterDetailScale = 128.0f;

// Culls and draws the casters of one shadow camera; returns how many were drawn.
std::size_t RenderShadowCasters(const ShadowPass& pass, const KCORE::Camera& light, const KCORE::Camera& view,
                                float sliceStart, float sliceEnd, bool slice, uint32_t passFlags, bool extraBuckets);
// Fits the cascades to the view and renders each one whose map begins.
void RenderShadowCascades(const ShadowPass& pass, const KCORE::Camera& view, const KCORE::Vector3& lightDirection);
// Places the ambient camera (clearing the pending redraw) and renders its casters.
void RenderAmbientShadowMap(const ShadowPass& pass, const KCORE::Camera& view);

}  // namespace KVISUAL
