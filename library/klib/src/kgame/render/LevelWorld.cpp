/*
 * Connects the level's scene to the renderer: it culls and batches instances, gathers lights,
 * renders shadow maps and reflections, and passes sky, flare and skid mark drawing on to the
 * environment. The passes share one scratch list, list_, which the shadow passes and
 * GatherInstances fill and the reflection passes read, so their order matters. Batches are kept
 * apart per viewport, for the cascades and for the reflections. The environment is optional, and
 * what depends on it is skipped or falls back to a default without it.
 */
#include "kgame/render/LevelWorld.h"

#include "kcore/math/Frustum.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/texture/Texture.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/light/Light.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/rope/RopeManager.h"
#include "kvisual/skid/SkidMarkTrail.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KGAME {

using KVISUAL::BatchRenderer;

bool DeviceShadowTarget::BeginShadowMaps(const KCORE::Camera& camera, int cascades,
                                         const KCORE::Matrix4& shadowMatrix) {
  return device_.BeginShadowMaps(camera, shadowMatrix, uint32_t(cascades));
}

void DeviceShadowTarget::BeginShadowCascade(int index, const KCORE::Camera& camera,
                                            const KCORE::Matrix4& projection) {
  device_.BeginShadowCascade(uint32_t(index), camera, projection);
}

void DeviceShadowTarget::EndShadowMaps() { device_.EndShadowMaps(); }

void DeviceShadowTarget::SetAmbientShadowMatrix(const KCORE::Matrix4& viewProjection) {
  ambientMatrix_ = viewProjection;
  device_.SetAmbientWorldToMap(viewProjection);
}

bool DeviceShadowTarget::BeginAmbientShadow(const KCORE::Camera& camera, const KCORE::Matrix4& projection) {
  return device_.BeginAmbientShadow(camera, projection);
}

void DeviceShadowTarget::EndAmbientShadow() { device_.EndAmbientShadow(); }

// The one place that picks the draw call for a bucket, shared by shadow casters and cube faces, so
// a bucket is drawn the same way in both.
void DrawOpaqueBucket(BatchRenderer& renderer, uint32_t bucket) {
  if (bucket == 13 || bucket == 14)
    renderer.DrawRunsCutout(bucket);
  else if (bucket == 16)
    renderer.DrawSortedIfAny(bucket);
  else
    renderer.DrawSorted(bucket);
}

void BatchCasterDrawer::DrawCasters(const std::vector<KVISUAL::ModelInstance*>& casters,
                                    const KCORE::Camera& lodCamera, uint32_t passFlags, const int* buckets,
                                    int bucketCount) {
  // Returns before the reset, so a pass without casters leaves the renderer and the batches as
  // they were.
  if (casters.empty()) return;
  renderer_.Reset();
  batches_.Clear();
  // Eye and zoom come from the camera passed for level of detail, so casters are submitted for
  // that view and not for the shadow projection.
  const KCORE::Vector3 eye = lodCamera.matrix.GetTranslation();
  for (const KVISUAL::ModelInstance* caster : casters)
    if (caster) batches_.Submit(*caster, renderer_, passFlags, eye, lodCamera.zoom);
  for (int i = 0; i < bucketCount; ++i) DrawOpaqueBucket(renderer_, uint32_t(buckets[i]));
}

void BatchCubeFaceDrawer::DrawLastLevels(const std::vector<KVISUAL::ModelInstance*>& instances,
                                         const KCORE::Camera& faceCamera) {
  // The array order is the draw order: bucket 16 goes first and bucket 1 last.
  static constexpr uint32_t kBuckets[5] = {16, 0, 13, 14, 1};
  renderer_.Reset();
  batches_.Clear();
  const KCORE::Vector3 eye = faceCamera.matrix.GetTranslation();
  for (const KVISUAL::ModelInstance* instance : instances)
    if (instance) batches_.AddLastLevelBatches(*instance, eye, renderer_);
  for (uint32_t bucket : kBuckets) DrawOpaqueBucket(renderer_, bucket);
}

LevelWorld::LevelWorld(KGRAPHICS::LegacyDevice& device, KVISUAL::VisibilitySet& visibility,
                       KVISUAL::Environment* environment)
    : device_(device), visibility_(visibility), environment_(environment), target_(device), batches_(1) {}

// Grows on demand, and a negative viewport uses slot 0. Growing may move the elements, so a
// reference from an earlier call must not be kept across a call with a higher index.
KVISUAL::InstanceBatches& LevelWorld::GetBatches(int viewport) {
  const size_t i = viewport > 0 ? size_t(viewport) : 0;
  if (i >= batches_.size()) batches_.resize(i + 1);
  return batches_[i];
}

void LevelWorld::PrepareFrame(int viewports) {
  // Asking for the last index sizes the vector for the whole frame: with 2 viewports, index 1
  // makes two slots, and later calls for 0 or 1 do not move them.
  if (viewports > 0) GetBatches(viewports - 1);
  if (environment_) {
    environment_->UpdateFrame(&device_);
    environment_->ApplyToRenderer(&device_);
  }
}

void LevelWorld::UpdatePostFilter() {
  if (environment_) environment_->UpdateColorCorrection();
}

void LevelWorld::UpdateObjects(uint32_t, const KENGINE::FrameRecord& frame) {
  // The span is turned from microseconds into seconds in double and narrowed only at the end:
  // 16667 becomes about 0.016667.
  if (KVISUAL::SceneObjectSet* set = KVISUAL::SceneObjectSet::GetCurrent())
    set->UpdateBones(float(double(frame.gameTime.frameSpanUs) * 1e-6));
}

// Takes the request and does not just read it: the pending state is cleared, so one request leads
// to one redraw and a second call returns false until a new one is made.
bool LevelWorld::TakeAmbientRedrawRequest() {
  const bool requested = KVISUAL::IsAmbientShadowRedrawRequested();
  if (requested) KVISUAL::SetAmbientShadowRedrawPending(0);
  return requested;
}

// The pass holds plain pointers to the drawer and to members of this object. The callers keep the
// drawer on their stack until the render call returns.
KVISUAL::ShadowPass LevelWorld::MakeShadowPass(KVISUAL::ShadowCasterDrawer& drawer) {
  KVISUAL::ShadowPass pass;
  pass.visibility = &visibility_;
  pass.target = &target_;
  pass.drawer = &drawer;
  pass.list = &list_;
  pass.shadowMapSize = device_.GetShadowMapSize();
  pass.shadowQuality = device_.shadowQuality;
  return pass;
}

void LevelWorld::RenderAmbientShadowMap(int viewport, int, const KCORE::Camera& camera, BatchRenderer& renderer) {
  // Drawing casters clears the batches it is given, here the viewport's own, so GatherInstances
  // for that viewport has to come afterwards if its batches are to last.
  BatchCasterDrawer drawer(renderer, GetBatches(viewport));
  KVISUAL::RenderAmbientShadowMap(MakeShadowPass(drawer), camera);
}

// Without an environment the result is the unit vector along y, so callers still get a direction
// of non-zero length.
KCORE::Vector3 LevelWorld::GetSunDirection() const {
  return environment_ ? environment_->GetFrameValues().sunDirection : KCORE::Vector3(0, 1, 0);
}

void LevelWorld::RenderShadowMaps(int, int, const KCORE::Camera& camera, const KCORE::Vector3& sun,
                                  BatchRenderer& renderer, bool) {
  // The cascades have batches of their own, so they leave those of the viewports alone; list_ is
  // still shared.
  BatchCasterDrawer drawer(renderer, shadowBatches_);
  KVISUAL::RenderShadowCascades(MakeShadowPass(drawer), camera, sun);
  // Copied after the cascades are rendered, so the volumes match the boxes of the same frame.
  UpdateCascadeVolumes();
}

void LevelWorld::UpdateCascadeVolumes() {
  // Cascades 1-3 are lit beyond the boxes of cascades 0-2: the faces go to
  // the sun pass as the fitting wound them (facing into the box).
  for (int c = 0; c < 3; ++c) {
    const KVISUAL::ShadowCascade& cascade = KVISUAL::GetShadowCascade(c);
    KGRAPHICS::CascadeVolume& v = volumes_[c];
    // Flattens six faces of four corners into 24 entries: corner 3 of face 2 goes to index 11.
    for (int f = 0; f < 6; ++f)
      for (int k = 0; k < 4; ++k) v.corners[f * 4 + k] = cascade.boxFaces[f][k];
  }
}

const KCORE::Matrix4* LevelWorld::GetCascadeMatrices() const { return KVISUAL::GetShadowMatrices(); }

uint32_t LevelWorld::GatherInstances(const KCORE::Camera& camera, int viewport, BatchRenderer& renderer) {
  KVISUAL::InstanceBatches& batches = GetBatches(viewport);
  batches.Clear();
  // The list stays filled after the return, and the reflection passes read it later; another cull
  // into it in between would change what they draw.
  list_.clear();
  visibility_.CullView(camera, list_, detailScale, false, true, camera.staticFar);
  const KCORE::Vector3 eye = camera.matrix.GetTranslation();
  for (const KVISUAL::ModelInstance* instance : list_)
    if (instance) batches.Submit(*instance, renderer, 0, eye, camera.zoom);
  // The ropes' tubes go with the opaque geometry.
  KVISUAL::RopeManager::SubmitAll(renderer, eye);
  // This is the number of culled entries: null ones skipped above are included, and the ropes are
  // not.
  return uint32_t(list_.size());
}

// out needs room for capacity pointers; entries past the returned count are not written. The
// pointers refer to lights held elsewhere and are not copies.
uint32_t LevelWorld::GatherLights(const KCORE::Camera& camera, const KGRAPHICS::LightData** out, uint32_t capacity) {
  lights_.assign(size_t(capacity) + 1, nullptr);
  KCORE::Frustum frustum;
  const uint32_t count = visibility_.GetLights().CollectLights(camera.matrix, camera.frustum, frustum,
                                                               visibility_.GetCells(), lights_.data(), capacity);
  // The cast converts nothing: the collected light is read as LightData straight from its memory,
  // so the two layouts have to agree.
  for (uint32_t i = 0; i < count; ++i) out[i] = reinterpret_cast<const KGRAPHICS::LightData*>(lights_[i]);
  return count;
}

void LevelWorld::DrawBackground(const KCORE::Camera& camera) {
  if (environment_) environment_->DrawSkyPass(camera, 0);
}

// The query issued here and the rings drawn in DrawScreenOverlay both go by viewport, so a view
// must pass the same index to both.
void LevelWorld::DrawEffects(const KCORE::Camera& camera, int viewport) {
  if (environment_) environment_->IssueFlareQuery(camera, viewport);
}

void LevelWorld::DrawScreenOverlay(const KCORE::Camera& camera, int viewport) {
  if (environment_) environment_->DrawFlareRings(camera, viewport);
}

// The material comes from the environment, so without one no marks are drawn.
void LevelWorld::DrawSkidMarks(const KCORE::Camera& camera) {
  if (environment_) KVISUAL::SkidMarkTrail::DrawAll(camera, &environment_->GetSkidmarkMaterial());
}

// Made on first use and kept. Being separate from the renderer the views pass in, it can be reset
// for the cube faces without dropping their batches.
BatchRenderer& LevelWorld::ReflectionRenderer() {
  if (!reflectionRenderer_) reflectionRenderer_ = std::make_unique<BatchRenderer>(device_);
  return *reflectionRenderer_;
}

// Draws from list_ as the last cull left it, so the instances meant to be reflected have to be
// gathered before this call.
void LevelWorld::UpdateDynamicReflection(const KCORE::Camera& camera, uint32_t) {
  if (!environment_) return;
  BatchCubeFaceDrawer drawer(ReflectionRenderer(), reflectionBatches_);
  environment_->GetCubeMaps().RenderProbes(camera, environment_, list_, &drawer);
}

void LevelWorld::RenderStaticReflection(const KCORE::Vector3& position, uint32_t) {
  if (!environment_) return;
  BatchCubeFaceDrawer drawer(ReflectionRenderer(), reflectionBatches_);
  environment_->GetCubeMaps().RenderStaticCubeMap(position, environment_, list_, &drawer);
}

// Without an environment a null texture goes on to DevTextureOf, so that function has to accept
// null; the same holds for GetDynamicCubeMap.
KGRAPHICS::DevTexture* LevelWorld::GetStaticCubeMap() const {
  const KCORE::Texture* cube = environment_ ? environment_->GetCubeMaps().GetStaticProbe().cubeMap : nullptr;
  return KGRAPHICS::DevTextureOf(cube);
}

KGRAPHICS::DevTexture* LevelWorld::GetDynamicCubeMap() const {
  const KCORE::Texture* cube = environment_ ? environment_->GetCubeMaps().GetMainProbe().cubeMap : nullptr;
  return KGRAPHICS::DevTextureOf(cube);
}

}  // namespace KGAME
