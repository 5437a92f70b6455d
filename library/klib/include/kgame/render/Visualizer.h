#pragma once
// The frame driver of the game world: once per frame on the render thread it
// runs the fixed order of passes over every local viewport (shadow maps,
// reflections, visibility, the main pass with its stencil marks, lighting,
// transparent geometry, effects, particles, post-processing and overlays),
// gated by the frame's switches. What the level, the scene and the particles
// do inside those passes comes through VisualizerWorld.

#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kvisual/render/BatchRenderer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KGRAPHICS {
class DevTexture;
class LegacyDevice;
}  // namespace KGRAPHICS

namespace KGAME {

// The level's environment, the scene and the particle manager as the frame
// driver calls them; every operation may do nothing.
class VisualizerWorld {
 public:
  virtual ~VisualizerWorld() = default;
  virtual void PrepareFrame(int viewports) { (void)viewports; }
  virtual void UpdateObjects(uint32_t timeMs) { (void)timeMs; }
  // The environment's redraw request (flag or "Redraw" setting); clears the flag.
  virtual bool TakeAmbientRedrawRequest() { return false; }
  virtual void RenderAmbientShadowMap(int viewport, int count, const KCORE::Camera& camera,
                                      KVISUAL::BatchRenderer& renderer) {
    (void)viewport, (void)count, (void)camera, (void)renderer;
  }
  virtual KCORE::Vector3 GetSunDirection() const { return {0, 1, 0}; }
  virtual void RenderShadowMaps(int viewport, int count, const KCORE::Camera& camera, const KCORE::Vector3& sun,
                                KVISUAL::BatchRenderer& renderer, bool firstFrame) {
    (void)viewport, (void)count, (void)camera, (void)sun, (void)renderer, (void)firstFrame;
  }
  virtual void UpdateDynamicReflection(const KCORE::Camera& camera, uint32_t timeMs) { (void)camera, (void)timeMs; }
  virtual void RenderStaticReflection(const KCORE::Vector3& position, uint32_t timeMs) {
    (void)position, (void)timeMs;
  }
  // Gathers the instances visible to the camera into the renderer's buckets;
  // returns how many instances it gathered.
  virtual uint32_t GatherInstances(const KCORE::Camera& camera, int viewport, KVISUAL::BatchRenderer& renderer) {
    (void)camera, (void)viewport, (void)renderer;
    return 0;
  }
  // Fills at most `capacity` lights near the camera; returns the count.
  virtual uint32_t GatherLights(const KCORE::Camera& camera, const KGRAPHICS::LightData** out, uint32_t capacity) {
    (void)camera, (void)out, (void)capacity;
    return 0;
  }
  virtual const KGRAPHICS::CascadeVolume* GetCascadeVolumes() const { return nullptr; }
  virtual const KCORE::Matrix4* GetCascadeMatrices() const { return nullptr; }
  virtual KGRAPHICS::DevTexture* GetStaticCubeMap() const { return nullptr; }
  virtual KGRAPHICS::DevTexture* GetDynamicCubeMap() const { return nullptr; }
  virtual KGRAPHICS::DevTexture* GetLightFalloff() const { return nullptr; }
  virtual void DrawBackground(const KCORE::Camera& camera) { (void)camera; }
  virtual void DrawEffects(const KCORE::Camera& camera, int viewport) { (void)camera, (void)viewport; }
  virtual void DrawScreenOverlay(const KCORE::Camera& camera, int viewport) { (void)camera, (void)viewport; }
  virtual void DrawParticlePass(int viewport) { (void)viewport; }
  virtual void DrawParticles(int viewports) { (void)viewports; }
  virtual void DrawScreenEffects() {}
  virtual void DrawSkidMarks(const KCORE::Camera& camera) { (void)camera; }
};

// The switches read in every frame.
struct VisualizerSwitches {
  bool hdr = true;
  int32_t antialiasingQuality = 1;
  bool postProcess = true;
  bool bloom = true;
  bool depthOfField = true;
  bool motionBlur = true;
  int32_t shadowQuality = 1;
  bool dynamicReflections = false;
  bool particles = true;
};

class Visualizer {
 public:
  static constexpr uint32_t kMaxLights = 512;

  Visualizer(KGRAPHICS::LegacyDevice& device, VisualizerWorld& world, int viewports);
  ~Visualizer();
  Visualizer(const Visualizer&) = delete;
  Visualizer& operator=(const Visualizer&) = delete;

  // The frame (cameras in viewport order; the frame step in microseconds).
  void RenderViewports(KCORE::Camera* cameras, uint64_t frameStepMicros);
  void RequestAmbientRedraw() { redrawPending_ = 1; }
  void SetStaticCubeMapPosition(const KCORE::Vector3& position) {
    staticCubeMapPosition_ = position;
    staticCubeMapPending_ = 1;
  }

  void ApplyCamera(const KCORE::Camera& camera, int viewport);
  void DrawMainPass(const KCORE::Camera& camera, int viewport);
  void DrawTransparentPass(const KCORE::Camera& camera, int viewport);
  void DrawEffectsPass(const KCORE::Camera* cameras, uint32_t timeMs, int viewport);

  VisualizerSwitches switches;
  int32_t GetAmbientState() const { return ambientState_; }
  // True when the last frame was cleared to black (the ambient map not ready).
  bool WasFrameHidden() const { return hidden_; }
  float GetFrameRateScale() const { return frameRateScale_; }
  int GetViewportCount() const { return viewportCount_; }
  KVISUAL::BatchRenderer& GetRenderer(int i) { return *renderers_[size_t(i)]; }
  // Tests put their own renderers in.
  void SetRenderer(int i, std::unique_ptr<KVISUAL::BatchRenderer> renderer) { renderers_[size_t(i)] = std::move(renderer); }
  uint32_t GetVisibleHighWater() const { return visibleHighWater_; }

 private:
  KGRAPHICS::LegacyDevice& device_;
  VisualizerWorld& world_;
  int viewportCount_;
  int currentViewport_ = -1;
  std::vector<std::unique_ptr<KVISUAL::BatchRenderer>> renderers_;
  std::vector<KCORE::Matrix4> shadowTransforms_, viewTransforms_;
  std::vector<KCORE::FrustumRecord> projectionRecords_;
  uint32_t redrawPending_ = 1;
  uint32_t visibleHighWater_ = 0;
  uint8_t staticCubeMapPending_ = 1;
  uint8_t restartPending_ = 1;
  KCORE::Vector3 staticCubeMapPosition_;
  int32_t ambientState_ = 3;
  bool hidden_ = false;
  float frameRateScale_ = 33.333332f;
};

}  // namespace KGAME
