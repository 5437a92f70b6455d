#pragma once
// The frame driver's world over a loaded level: the environment's sun, sky
// and lens flare, the visibility set's culled instances submitted to the
// batch renderer, the sun's cascades rendered into the device's shadow maps
// and the skid-mark trails.

#include "kgame/render/Visualizer.h"
#include "kvisual/reflection/CubeMapSet.h"
#include "kvisual/render/InstanceBatches.h"
#include "kvisual/shadow/ShadowCasters.h"

#include <memory>
#include <vector>

namespace KCORE {
struct Light;
}
namespace KVISUAL {
class Environment;
class VisibilitySet;
}  // namespace KVISUAL

namespace KGAME {

// The shadow passes' begin and end on the device's shadow maps.
class DeviceShadowTarget : public KVISUAL::ShadowMapTarget {
 public:
  explicit DeviceShadowTarget(KGRAPHICS::LegacyDevice& device) : device_(device) {}
  bool BeginShadowMaps(const KCORE::Camera& camera, int cascades, const KCORE::Matrix4& shadowMatrix) override;
  void BeginShadowCascade(int index, const KCORE::Camera& camera, const KCORE::Matrix4& projection) override;
  void EndShadowMaps() override;
  // Kept here and handed to the device, whose ambient pass looks the map up
  // through it (without it the lookup went through an identity matrix).
  void SetAmbientShadowMatrix(const KCORE::Matrix4& viewProjection) override;
  bool BeginAmbientShadow(const KCORE::Camera& camera, const KCORE::Matrix4& projection) override;
  void EndAmbientShadow() override;
  const KCORE::Matrix4& GetAmbientShadowMatrix() const { return ambientMatrix_; }

 private:
  KGRAPHICS::LegacyDevice& device_;
  KCORE::Matrix4 ambientMatrix_;
};

// Draws shadow casters through a batch renderer: each caster submitted at
// the level of detail seen from the level-of-detail camera (its zoom is the
// level-of-detail scale the visualiser writes), then the buckets
// in the given order, each with its kind's draw.
class BatchCasterDrawer : public KVISUAL::ShadowCasterDrawer {
 public:
  BatchCasterDrawer(KVISUAL::BatchRenderer& renderer, KVISUAL::InstanceBatches& batches)
      : renderer_(renderer), batches_(batches) {}
  void DrawCasters(const std::vector<KVISUAL::ModelInstance*>& casters, const KCORE::Camera& lodCamera,
                   uint32_t passFlags, const int* buckets, int bucketCount) override;

 private:
  KVISUAL::BatchRenderer& renderer_;
  KVISUAL::InstanceBatches& batches_;
};

// Draws one bucket with the draw its kind of geometry takes in the opaque
// passes: cut-out runs for 13 and 14, bucket 16 only when it holds entries,
// sorted by distance and material otherwise.
void DrawOpaqueBucket(KVISUAL::BatchRenderer& renderer, uint32_t bucket);

// Draws a reflection cube face through a batch renderer: every instance at
// its last (lowest-detail) level, then the opaque buckets 16, 0, 13, 14 and 1.
class BatchCubeFaceDrawer : public KVISUAL::CubeMapSceneDrawer {
 public:
  BatchCubeFaceDrawer(KVISUAL::BatchRenderer& renderer, KVISUAL::InstanceBatches& batches)
      : renderer_(renderer), batches_(batches) {}
  void DrawLastLevels(const std::vector<KVISUAL::ModelInstance*>& instances,
                      const KCORE::Camera& faceCamera) override;

 private:
  KVISUAL::BatchRenderer& renderer_;
  KVISUAL::InstanceBatches& batches_;
};

class LevelWorld : public VisualizerWorld {
 public:
  // The environment may be null (no sun, sky or environment values).
  LevelWorld(KGRAPHICS::LegacyDevice& device, KVISUAL::VisibilitySet& visibility,
             KVISUAL::Environment* environment);
  ~LevelWorld() override;

  void PrepareFrame(int viewports) override;
  void UpdatePostFilter() override;
  // Bone-animated objects of the current scene object set step by the frame.
  void UpdateObjects(uint32_t timeMs, const KENGINE::FrameRecord& frame) override;
  bool TakeAmbientRedrawRequest() override;
  void RenderAmbientShadowMap(int viewport, int count, const KCORE::Camera& camera,
                              KVISUAL::BatchRenderer& renderer) override;
  KCORE::Vector3 GetSunDirection() const override;
  void RenderShadowMaps(int viewport, int count, const KCORE::Camera& camera, const KCORE::Vector3& sun,
                        KVISUAL::BatchRenderer& renderer, bool firstFrame) override;
  uint32_t GatherInstances(const KCORE::Camera& camera, int viewport, KVISUAL::BatchRenderer& renderer) override;
  // The scene lights of the camera's view (a scene light begins with its
  // light data).
  uint32_t GatherLights(const KCORE::Camera& camera, const KGRAPHICS::LightData** out, uint32_t capacity) override;
  const KGRAPHICS::CascadeVolume* GetCascadeVolumes() const override { return volumes_; }
  const KCORE::Matrix4* GetCascadeMatrices() const override;
  void DrawBackground(const KCORE::Camera& camera) override;
  // The environment's reflection cube maps: the probes around the viewer and
  // the level's static cube map, drawn through a batch renderer of their own.
  void UpdateDynamicReflection(const KCORE::Camera& camera, uint32_t timeMs) override;
  void RenderStaticReflection(const KCORE::Vector3& position, uint32_t timeMs) override;
  KGRAPHICS::DevTexture* GetStaticCubeMap() const override;
  KGRAPHICS::DevTexture* GetDynamicCubeMap() const override;
  // The lens flare's occlusion query against the scene depth of the view.
  void DrawEffects(const KCORE::Camera& camera, int viewport) override;
  // The flare rings over the finished image, as bright as the queries saw
  // the flare source.
  void DrawScreenOverlay(const KCORE::Camera& camera, int viewport) override;
  // Every registered trail, with the environment's skid-mark material.
  void DrawSkidMarks(const KCORE::Camera& camera) override;
  KVISUAL::VisibilitySet* GetVisibilitySet() override { return &visibility_; }
  // The particle manager's frame on the render thread, with the
  // environment's particle materials: its switch, the draw jobs of the
  // frame's cameras, the debris in each viewport's geometry pass, the
  // billboards into the post chain's particle levels and the screen
  // particles over the finished image (LevelWorldParticles.cpp).
  void SetParticlesEnabled(bool enabled) override;
  void UpdateParticles(int viewports, KCORE::Camera* cameras, float nearDistance) override;
  void DrawParticlePass(int viewport) override;
  void DrawParticles(int viewports) override;
  void StepWithoutParticles() override;
  void DrawScreenEffects() override;

  // The detail scale of the view pass (instance radius times this is the
  // farthest it is drawn at).
  float detailScale = 1000.0f;
  // The batches of a viewport's renderer (grown on first use).
  KVISUAL::InstanceBatches& GetBatches(int viewport);

 private:
  KVISUAL::ShadowPass MakeShadowPass(KVISUAL::ShadowCasterDrawer& drawer);
  KVISUAL::BatchRenderer& ReflectionRenderer();
  void UpdateCascadeVolumes();

  KGRAPHICS::LegacyDevice& device_;
  KVISUAL::VisibilitySet& visibility_;
  KVISUAL::Environment* environment_;
  KCORE::Camera* particleCameras_ = nullptr;
  DeviceShadowTarget target_;
  std::vector<KVISUAL::InstanceBatches> batches_;
  // The shadow casters' batches, apart from the viewports': a split screen
  // renders a viewport's cascades while the views' batches are still drawn.
  KVISUAL::InstanceBatches shadowBatches_;
  KVISUAL::InstanceBatches reflectionBatches_;
  std::unique_ptr<KVISUAL::BatchRenderer> reflectionRenderer_;
  std::vector<KVISUAL::ModelInstance*> list_;
  std::vector<KCORE::Light*> lights_;
  KGRAPHICS::CascadeVolume volumes_[3];
};

}  // namespace KGAME
