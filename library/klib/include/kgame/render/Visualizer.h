#pragma once
// The client component that draws the game world: once per frame, in the
// render hook, it runs the fixed order of passes over every local viewport
// (shadow maps, reflections, visibility, the main pass with its stencil
// marks, lighting, transparent geometry, effects, particles,
// post-processing and overlays), gated by the developer-menu and settings
// switches. What the level, the scene and the particles do inside those
// passes comes through VisualizerWorld, which the track's environment gives.

#include "kengine/component/GameComponent.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kvisual/render/BatchRenderer.h"
#include "kvisual/render/InstanceBatches.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace KCORE {
struct Light;
}
namespace KENGINE {
struct FrameRecord;
}
namespace KGRAPHICS {
class DevTexture;
class LegacyDevice;
}  // namespace KGRAPHICS
namespace KVISUAL {
class VisibilitySet;
}
namespace KC {
class LineBatchVisualizer;
}

namespace KGAME {

// The level's environment, the scene and the particle manager as the frame
// driver calls them; every operation may do nothing.
class VisualizerWorld {
 public:
  virtual ~VisualizerWorld() = default;
  virtual void PrepareFrame(int viewports) { (void)viewports; }
  // The post-process filter (colour table) reloaded when its name changed.
  virtual void UpdatePostFilter() {}
  // The per-frame update of the level's objects (the frame's time value and
  // the frame).
  virtual void UpdateObjects(uint32_t timeMs, const KENGINE::FrameRecord& frame) { (void)timeMs, (void)frame; }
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
  // The particle manager's switch, its frame update (with the near distance
  // of the first camera) and its step for a frame drawn without particles.
  virtual void SetParticlesEnabled(bool enabled) { (void)enabled; }
  virtual void UpdateParticles(int viewports, KCORE::Camera* cameras, float nearDistance) {
    (void)viewports, (void)cameras, (void)nearDistance;
  }
  virtual void StepWithoutParticles() {}
  // Calls the visitor with the name and position of every object of the
  // current environment's object collection, in collection order, until it
  // returns false. By default the current scene object set: its static
  // objects, then its dynamic objects.
  using ObjectVisitor = bool (*)(void* user, const char* name, const KCORE::Vector3& position);
  virtual void VisitObjects(ObjectVisitor visitor, void* user);
  // The visibility set the views and shadow passes cull through, where the
  // listed cars are filed each frame; null: the cars are submitted directly.
  virtual KVISUAL::VisibilitySet* GetVisibilitySet() { return nullptr; }
};

class CameraUpdate;
class Track;
class Viewport;
class CarVisual;

// The switches as one frame reads them.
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

class Visualizer : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Visualizer";
  static constexpr uint32_t kMaxLights = 512;
  // The camera component has room for two viewports' cameras.
  static constexpr int kMaxViewports = 2;
  // The ambient map's processing takes ten steps; the first map, made in
  // one frame, is cut off after this many.
  static constexpr int kAmbientStepLimit = 32;
  // The level's static reflection cube-map marker: a name matching
  // ".*\\.#static_cube_map[^\\.]*", letter case ignored.
  static bool IsStaticCubeMapMarker(const char* name);
  // Where the switches live (the developer-menu ones below kDevMenuPath).
  static constexpr const char* kDevMenuPath = "Client.Debug.DevMenu.Visual";
  static constexpr const char* kSettingsPath = "Client.SettingsManager";
  // Registration flags of the switches.
  static constexpr uint32_t kSettingFlags = 2;
  static constexpr uint32_t kDevMenuFlags = 128;

  // The component: created by name through the class factory; draws with
  // the process's graphics device once Init has found its neighbours.
  Visualizer(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  // Tests and tools: a visualiser over a device and a world with its
  // renderers made at once and a redraw of the ambient map pending, without
  // neighbours and without Init.
  Visualizer(KGRAPHICS::LegacyDevice& device, VisualizerWorld& world, int viewports);
  ~Visualizer() override;

  void Init() override;
  void Render(const KENGINE::FrameRecord& frame) override;
  // The level event's handler: the static cube map is searched for again.
  void RefreshStaticCubeMap();
  void FindStaticCubeMap();
  void CreateViewportRenderers(int viewports);

  // The frame (cameras in viewport order). The device's clock is the
  // frame's game time; the frame step its game-time span in microseconds.
  void RenderViewports(KCORE::Camera* cameras, const KENGINE::FrameRecord& frame);
  // The same for a frame at time 0 with the given step.
  void RenderViewports(KCORE::Camera* cameras, uint64_t frameStepMicros);
  void RequestAmbientRedraw() { redrawPending_ = 1; }
  void SetStaticCubeMapPosition(const KCORE::Vector3& position);

  void ApplyCamera(const KCORE::Camera& camera, int viewport);
  void DrawMainPass(const KCORE::Camera& camera, int viewport);
  void DrawTransparentPass(const KCORE::Camera& camera, int viewport);
  // The reflection cube map the switches choose: the live one or the level's static one.
  KGRAPHICS::DevTexture* ReflectionMap(const VisualizerSwitches& switches) const;
  // Hands the shader classes (water, car glass) the sun's cascades as last
  // rendered (depth maps, jitter, world-to-map matrices; none with shadows
  // off) and both reflection cube maps with the switch choosing between them.
  void PublishSceneInputs(const VisualizerSwitches& switches);
  void DrawEffectsPass(const KCORE::Camera* cameras, uint32_t timeMs, int viewport);
  // The developer menu's collision and clutter-box drawers, when there are
  // any, into this visualiser's line batch; once a frame. Answers the lines
  // the batch holds.
  size_t DrawDevMenuShapes();

  // The switches as the next frame reads them from their properties.
  VisualizerSwitches GetSwitches() const;
  // Writes every switch through its property (nothing without a property
  // pool).
  void SetSwitches(const VisualizerSwitches& switches);

  int32_t GetAmbientState() const { return ambientState_; }
  // True when the last frame was cleared to black (the ambient map not ready).
  bool WasFrameHidden() const { return hidden_; }
  float GetFrameRateScale() const { return frameRateScale_; }
  int GetViewportCount() const { return viewportCount_; }
  int GetCurrentViewport() const { return currentViewport_; }
  KVISUAL::BatchRenderer& GetRenderer(int i) { return *renderers_[size_t(i)]; }
  // Tests put their own renderers in.
  void SetRenderer(int i, std::unique_ptr<KVISUAL::BatchRenderer> renderer) { renderers_[size_t(i)] = std::move(renderer); }
  uint32_t GetVisibleHighWater() const { return visibleHighWater_; }
  // The scene of the track (null without a track), the camera component and
  // the viewport of each local player (null where the path names none).
  VisualizerWorld* GetScene() const { return scene_; }
  CameraUpdate* GetCameraUpdate() const { return cameraUpdate_; }
  const std::vector<Viewport*>& GetViewports() const { return viewports_; }
  // The cars drawn with the level's instances: each frame, before the
  // shadow passes, every listed car is placed where it stands and filed in
  // the world's visibility set, whose view and shadow culling then find its
  // parts like the level's moving objects (without a set the cars are
  // submitted to each viewport's renderer); the main and effects passes
  // refresh their window parts. A car stays filed until its visual's Clear
  // (or SyncVisibility(nullptr)): the list may outlive its cars' visuals.
  std::vector<CarVisual*>& GetCars() { return cars_; }
  bool IsStaticCubeMapPending() const;
  KCORE::Vector3 GetStaticCubeMapPosition() const;
  const KCORE::Matrix4& GetShadowTransform(int i) const { return shadowTransforms_[size_t(i)]; }
  const KCORE::Matrix4& GetViewTransform(int i) const { return viewTransforms_[size_t(i)]; }
  const KCORE::FrustumRecord& GetProjectionRecord(int i) const { return projectionRecords_[size_t(i)]; }

 private:
  void BindSwitches();
  void SizeViewportArrays(int viewports);
  bool ParticlesEnabled() const;
  // Every listed car refreshes its window parts (the main pass twice, the
  // effects pass once).
  void RefreshCars();
  // Places every listed car and files it in the world's visibility set;
  // the shining lamps of the drawn cars join the set's dynamic lights for
  // the frame (the lighting passes and the particles light with them) and
  // leave it at the frame's end (ReleaseCarLamps).
  void PrepareCars();
  void ReleaseCarLamps();
  // Submits every listed car outside a visibility set to a viewport's
  // renderer; returns the cars submitted.
  uint32_t SubmitCars(const KCORE::Camera& camera, int viewport, KVISUAL::BatchRenderer& renderer);
  KGRAPHICS::LegacyDevice* Device();

  VisualizerWorld* scene_ = nullptr;
  // What the frame draws from: the scene, or a world that draws nothing.
  VisualizerWorld* world_;
  VisualizerWorld emptyWorld_;
  KGRAPHICS::LegacyDevice* device_ = nullptr;
  CameraUpdate* cameraUpdate_ = nullptr;
  std::vector<std::unique_ptr<KVISUAL::BatchRenderer>> renderers_;
  std::unique_ptr<KC::LineBatchVisualizer> devMenuLines_;
  uint32_t visibleHighWater_ = 0;
  int viewportCount_ = 0;
  int currentViewport_ = -1;
  std::vector<CarVisual*> cars_;
  std::vector<KCORE::Light*> carLamps_;
  KVISUAL::VisibilitySet* carLampSet_ = nullptr;
  // The cars' batches of each viewport, alive until its renderer's next Reset.
  std::vector<KVISUAL::InstanceBatches> carBatches_;
  // Split screen draws each viewport's shadow cascades just before its
  // lighting pass, through a renderer of their own (the viewports' renderers
  // still hold their transparent and effect batches then).
  std::unique_ptr<KVISUAL::BatchRenderer> shadowRenderer_;
  uint32_t redrawPending_ = 0;
  std::vector<Viewport*> viewports_;
  std::vector<KCORE::FrustumRecord> projectionRecords_;
  std::vector<KCORE::Matrix4> shadowTransforms_, viewTransforms_;
  KCORE::Property<int32_t> numLocalPlayers_;
  KCORE::Property<bool> hdr_;
  KCORE::Property<int32_t> antialiasingQuality_;
  KCORE::Property<bool> bloom_;
  KCORE::Property<bool> postProcess_;
  KCORE::Property<bool> depthOfField_;
  KCORE::Property<bool> motionBlur_;
  KCORE::Property<int32_t> shadowQuality_;
  KCORE::Property<bool> dynamicReflections_;
  KCORE::Property<bool> particles_;
  // Written by the search (loading or main thread), read by the frame
  // (render thread).
  mutable std::mutex cubeMapLock_;
  uint8_t staticCubeMapPending_ = 1;
  uint8_t restartPending_ = 1;
  KCORE::Vector3 staticCubeMapPosition_;
  int32_t ambientState_ = 3;
  // Set once this level's first ambient map is done (made in one frame).
  bool ambientMade_ = false;
  bool hidden_ = false;
  float frameRateScale_ = 33.333332f;
};

}  // namespace KGAME
