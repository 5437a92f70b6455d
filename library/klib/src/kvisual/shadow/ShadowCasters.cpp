/*
 * Draws shadow casters into the cascade maps and into one ambient shadow map. Both passes set up
 * their camera, open the target and go through RenderShadowCasters, which culls into the pass's
 * list and gives it to the drawer with a fixed bucket order. When the target declines to begin,
 * the drawing and the matching end call are skipped.
 */
#include "kvisual/shadow/ShadowCasters.h"

#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {

namespace {

// Bucket order of the caster draw; 12, 2 and 18 only with the extra buckets.
constexpr int kFirstBuckets[] = {16, 0, 13};
constexpr int kExtraBuckets[] = {12, 2, 18};
constexpr int kLastBuckets[] = {1, 8, 3, 5};

}  // namespace

// Returns the number of casters handed to the drawer, or 0 without a list, a drawer or anything to
// draw.
std::size_t RenderShadowCasters(const ShadowPass& pass, const KCORE::Camera& light, const KCORE::Camera& view,
                                float sliceStart, float sliceEnd, bool slice, uint32_t passFlags, bool extraBuckets) {
  if (!pass.list) return 0;
  KCORE::Vector4 planes[kMaxCasterPlanes];
  const int planeCount =
      slice ? BuildShadowCasterPlanes(planes, view, light.matrix.GetRow3(2), sliceStart, sliceEnd) : 0;
  // The list is shared by successive passes, so the casters of the one before must go first.
  pass.list->clear();
  if (pass.visibility) {
    pass.visibility->CullShadowCasters(slice ? &view : nullptr, light, planes, uint32_t(planeCount),
                                       *pass.list, kCasterDetailScale, !slice, true, pass.shadowQuality == 2);
  }
  if (pass.list->empty() || !pass.drawer) return 0;
  // Room for the largest case, 3 + 3 + 4; without the extra buckets 7 are used.
  int buckets[10];
  int count = 0;
  for (int bucket : kFirstBuckets) buckets[count++] = bucket;
  if (extraBuckets)
    for (int bucket : kExtraBuckets) buckets[count++] = bucket;
  for (int bucket : kLastBuckets) buckets[count++] = bucket;
  pass.drawer->DrawCasters(*pass.list, view, passFlags, buckets, count);
  return pass.list->size();
}

void RenderShadowCascades(const ShadowPass& pass, const KCORE::Camera& view, const KCORE::Vector3& lightDirection) {
  // Runs before the target test, so the cascades are up to date even when nothing is drawn.
  SetupShadowCascades(view, lightDirection, pass.shadowMapSize);
  if (!pass.target) return;
  const float* splits = GetShadowFrustumSettings().splitDepth;
  for (int i = 0; i < kShadowCascades; ++i) {
    const KCORE::Camera camera = MakeCascadeCamera(i);
    const ShadowCascade& cascade = GetShadowCascade(i);
    // The map keeps the cascade's own shadow matrix, not an unfilled block.
    if (!pass.target->BeginShadowMaps(camera, kShadowCascades, cascade.shadowMatrix)) continue;
    pass.target->BeginShadowCascade(i, camera, cascade.projection);
    // The slice runs from this cascade's split depth to the end of its view range. Cascades 0 to 2
    // draw the extra buckets, later ones don't.
    RenderShadowCasters(pass, camera, view, splits[i], cascade.viewRange[1], true, kCascadePassFlags, i < 3);
    pass.target->EndShadowMaps();
  }
}

void RenderAmbientShadowMap(const ShadowPass& pass, const KCORE::Camera& view) {
  const AmbientShadowCamera ambient = SetupAmbientShadowCamera(view);
  if (!pass.target) return;
  pass.target->SetAmbientShadowMatrix(ambient.viewProjection);
  if (!pass.target->BeginAmbientShadow(ambient.camera, ambient.projection)) return;
  // Without a slice the near and far depths go unused, culling gets no view, and the second camera
  // reaches only the drawer.
  RenderShadowCasters(pass, ambient.camera, ambient.lodFromView ? view : ambient.camera,
                      ambient.camera.frustum.nearPlane, ambient.camera.frustum.farPlane, false, 0, false);
  pass.target->EndAmbientShadow();
}

}  // namespace KVISUAL
