#pragma once
// The visual environment of a level: its weather settings (sun, ambient,
// specular, bloom, fog, atmosphere, haze, skybox, colour correction), mapped
// so that the fields are the live values of the weather table, the sun light,
// the skid-mark material and the per-frame hand-over of those values to the
// renderer; its default, particle and skid-mark textures and the scene
// object set of the level.

#include <cstdint>
#include <memory>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/MappedTable.h"
#include "kcore/text/String.h"
#include "kgraphics/device/Material.h"
#include "kvisual/environment/TextureRecords.h"
#include "kvisual/object/EffectAttachmentList.h"

namespace KCORE {
class LoadingLockerBase;
class PropertyPath;
struct Light;
}
namespace KC {
class World;
}
namespace KGRAPHICS {
class LegacyDevice;
}
namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

class VisibilitySet;
class SkyHolder;
class LensFlare;
class CubeMapSet;
class SceneObjectSet;

// The weather table's fields, in mapping order.
struct WeatherSettings {
  float autoExposureMin = 0.5f;
  float autoExposureMax = 3.0f;
  float autoExposureTargetLuminance = 0.2f;
  KCORE::Vector3 autoExposureLevels{1, 1, 1};
  KCORE::Vector4 autoExposureLuminance{0.1f, 0.25f, 0.5f, 0.75f};
  float exposureAdaptationSpeed = 0.0f;
  KCORE::Vector4 sunColor;
  KCORE::Vector3 ambientBlack;
  float ambientBlackIntensity = 1.0f;
  float ambientSaturation = 1.0f;
  KCORE::Vector4 specularColor;
  KCORE::Vector4 skidmarkColor;
  KCORE::Vector4 skidMarkSpecularColor;
  float skidMarkSpecularIntensity = 1.0f;
  KCORE::Vector4 skidMarkDepth;
  KCORE::Vector3 sunPosition;
  KCORE::Vector3 flarePosition;
  float carSkyDomeIntensity = 0.0f;
  KCORE::Vector2 carTextureGlow;
  float sunIntensity = 1.0f;
  float ambientIntensity = 0.0f;
  float specularIntensity = 0.0f;
  // Generic, fill, route, target, car, particles: one table, published whole
  // to the light pass. A weather without a key leaves its group's lights as they are.
  float lightGroupScales[6] = {1, 1, 1, 1, 1, 1};
  float lightMapScale = 0.0f;
  float reflectionScale = 0.0f;
  float reflectionBias = 0.0f;
  KCORE::MappedBool colorBloom = 1;
  // Colour (four), intensity, tolerance, mask power, mask bias: one block.
  float bloomAnamorphic[8] = {};
  KCORE::Vector4 bloomColor;
  float bloomTolerance = 0.0f;
  float bloomStartIntensity = 0.0f;
  float bloomScale = 0.0f;
  float bloomIntensity = 1.0f;
  float particleIntensity = 0.0f;
  float particleBrightness = 0.0f;
  KCORE::Vector3 fogSunColor{0.796079f, 0.541176f, 0.505882f};
  float fogSunIntensity = 1.0f;
  float fogSunPower = 0.0015f;
  float fogSunSize = 64.0f;
  float fogPowerBias = 0.7f;
  float fogHeightFalloff = 0.05f;
  KCORE::Vector3 fogSkyColor{0.003922f, 0.094118f, 0.156863f};
  float fogSkyIntensity = 1.0f;
  float fogSkyPower = 0.0005f;
  float atmosphereTurbidity = 2.0f;
  float atmosphereInScatteringScale = 0.001f;
  float atmosphereExtinctionScale = 1.0f;
  float atmosphereSkyExposure = 0.1f;
  float atmosphereSkyIntensity = 1.0f;
  float atmosphereDepthBias = 0.0f;
  KCORE::MappedBool volumetricHaze = 0;
  KCORE::Vector3 volumetricHazeColor{0.22f, 0.2f, 0.1f};
  float volumetricHazeIntensity = 100.0f;
  float volumetricHazeBrightness = 0.07f;
  char cubeMap[256] = {};
  char skyboxName[32] = {};
  float skyboxRotation = 0.0f;
  float skyboxIntensity = 0.0f;
  float skyboxGamma = 0.0f;
  int32_t skyboxAtmosphereBlendOp = 0;
  char colorCorrectionProfile[32] = {};
  // Sub-table "AmbientSHLight".
  float shRed[9] = {};
  float shGreen[9] = {};
  float shBlue[9] = {};
};

struct WindowSettings {
  KCORE::Vector2 fresnelMinMax;
  float fresnelPower = 0.0f;
  float specularPower = 0.0f;
};

struct HeatBloom {
  KCORE::Vector4 color;
  float tolerance = 0.0f;
  float scale = 0.0f;
  float intensity = 0.0f;
};
// The heat-bloom values of "Data.VerticalSlice.PostProcess.HeatBloom".
HeatBloom& GetHeatBloom();

// The values the renderer takes each rendered view.
struct EnvironmentFrameValues {
  KCORE::Vector3 sunDirection;
  KCORE::Matrix4 sunOrientation;  // rows x, y, z = the sun's axes
  KCORE::Vector4 sunColor;
  float sunIntensity = 0.0f;
  KCORE::Vector4 specular;
  float exposure[4] = {};  // minimum, maximum, target, rate
  KCORE::Vector3 flareDirection;
  float bloomTolerance = 0.0f;
  float bloomStartIntensity = 0.0f;
  float bloomScale = 0.0f;
  KCORE::Vector4 bloomColor;
  float bloomIntensity = 0.0f;
  float grading[8] = {};
  float fog[3][4] = {};
};

// The cars' drive lights, read by the visualiser.
struct DriveLightList {
  uint32_t count = 0;
  KCORE::Light* entries[1024] = {};
  // False (nothing added) when the list is full.
  bool Add(KCORE::Light* light);
  void Remove(KCORE::Light* light);
};


// The light-group scales the deferred light pass multiplies each light by:
// the renderer's one table (KGRAPHICS::SetLightGroupScales), six entries.
void SetCurrentLightGroupScales(const float* scales);
const float* GetCurrentLightGroupScales();

class Environment;
extern Environment* g_CurrentEnvironment;

class Environment {
 public:
  static constexpr int kSunSettleFrames = 30;
  static constexpr uint32_t kDriveLightRoom = 1024;

  explicit Environment(KCORE::LoadingLockerBase* locker);
  virtual ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The default textures, in their order.
  enum DefaultTexture { kNormalSpecular, kDiffuse, kAmbientOcclusion, kLightFalloff, kDefaultTextureCount };
  static constexpr int kParticleTextureCount = 5;
  static constexpr uint32_t kRenderTargetWidth = 1024;
  static constexpr uint32_t kRenderTargetHeight = 256;

  void SetScenePaths(const char* graphicsSet, const char* track, const char* stage);
  // The physics world in which the scene's static objects keep their proxies.
  void SetPhysicsWorld(KC::World* world) { physicsWorld_ = world; }
  // (Re)maps the weather table at the path and the window tables, reads the
  // level-of-detail distances, loads the colour tables and the skybox, and
  // the first time the default, skid-mark and particle textures.
  void ReadSettings(const char* weatherPath);
  // Creates the scene object set over the visibility set with the scene
  // paths and has it take the property databases under the path. The mode
  // is not used.
  void CreateScene(const KCORE::PropertyPath& scenePath, KCORE::LoadingLockerBase* locker, int mode);
  SceneObjectSet* GetScene() const { return scene_.get(); }
  // Sun-change detection (an ambient shadow redraw once the sun has settled)
  // and the fog colours.
  void UpdateFrame(KGRAPHICS::LegacyDevice* device);
  // Computes the view's lighting, exposure and bloom values and hands those
  // the device takes to it (device may be null); the volumetric haze goes to
  // the shader classes' scene inputs either way.
  const EnvironmentFrameValues& ApplyToRenderer(KGRAPHICS::LegacyDevice* device);
  void ApplyAmbientLight(KGRAPHICS::LegacyDevice* device) const;
  // Reloads the colour correction when its profile name changed; true when it did.
  bool UpdateColorCorrection();
  void SetExposureOverrides(float exposure, float bloomTolerance);
  void LoadSkidmarkMaterial();
  // The per-view sky pass: the skybox, then (outside the shadow and cube-map
  // phases) the flare's glow, both at the far plane.
  void DrawSkyPass(const KCORE::Camera& camera, uint32_t skyFlags);
  void IssueFlareQuery(const KCORE::Camera& camera, int view);
  void DrawFlareRings(const KCORE::Camera& camera, int view);
  LensFlare* GetLensFlare() const { return lensFlare_.get(); }
  // The scene's per-frame object update begins with it: the lens flare's
  // effect starts once, through the thread's effect manager.
  void StartLensEffect(const KENGINE::FrameRecord& frame);
  CubeMapSet& GetCubeMaps() { return *cubeMaps_; }

  float GetExposureLuminance() const { return settings_.autoExposureLevels.y; }
  float GetBloomTolerance() const { return settings_.bloomTolerance; }
  bool IsVolumetricHazeEnabled() const { return settings_.volumetricHaze != 0; }
  const float* GetVolumetricHazeColor() const { return &settings_.volumetricHazeColor.x; }
  float GetVolumetricHazeIntensity() const { return settings_.volumetricHazeIntensity; }
  float GetVolumetricHazeBrightness() const { return settings_.volumetricHazeBrightness; }

  const WeatherSettings& GetSettings() const { return settings_; }
  const WindowSettings& GetStaticWindow() const { return windowStatic_; }
  const WindowSettings& GetDynamicWindow() const { return windowDynamic_; }
  const EnvironmentFrameValues& GetFrameValues() const { return frame_; }
  const KCORE::String& GetLoadedColorCorrection() const { return colorCorrection_; }
  // The colour look-up path last loaded ("data/art/postprocess/filters/<profile>.tga").
  const KCORE::String& GetColorLutPath() const { return colorLutPath_; }
  uint32_t GetColorLutLoads() const { return colorLutLoads_; }
  const KCORE::String& GetGraphicsSetPath() const { return graphicsSetPath_; }
  const KCORE::String& GetTrackPath() const { return trackPath_; }
  const KCORE::String& GetStagePath() const { return stagePath_; }
  KCORE::Material& GetSkidmarkMaterial() { return skidmarkMaterial_; }
  KCORE::Material& GetBillboardParticleMaterial() { return billboardParticleMaterial_; }
  KCORE::Material& GetScreenParticleMaterial() { return screenParticleMaterial_; }
  KCORE::Material& GetMeshParticleMaterial() { return meshParticleMaterial_; }
  const RecordTexture& GetDefaultTexture(DefaultTexture which) const { return defaultTextures_[which]; }
  const RecordTexture& GetSkidmarkTexture(int i) const { return skidmarkTextures_[i]; }
  const RecordTexture& GetParticleTexture(int i) const { return particleTextures_[i]; }
  // The texture of the in-game displays, made once by ReadSettings.
  KCORE::Texture* GetRenderTargetTexture() const { return renderTarget_; }
  // Owned: released with the environment.
  void SetOwnedTexture(KCORE::Texture* texture);
  VisibilitySet& GetVisibilitySet() { return *visibility_; }
  SkyHolder& GetSkyHolder() { return *sky_; }
  int GetSunSettleCounter() const { return settleCounter_; }
  bool HasExposureOverride() const { return exposureOverrideSet_ != 0; }
  bool HasBloomToleranceOverride() const { return bloomOverrideSet_ != 0; }
  float GetHeatBloomAmount() const { return heatBloomAmount_; }
  void SetHeatBloomAmount(float amount) { heatBloomAmount_ = amount; }
  bool IsSettingsMapped() const { return weatherTable_ != nullptr; }
  DriveLightList& GetDriveLights() { return *driveLights_; }
  EffectAttachmentList& GetEffectAttachments() { return effectAttachments_; }

 private:
  void UnmapSettings();
  void LoadColorCorrection();
  void LoadTextures();

  KCORE::MappedTable* weatherTable_ = nullptr;
  KCORE::MappedTable* windowStaticTable_ = nullptr;
  KCORE::MappedTable* windowDynamicTable_ = nullptr;
  KCORE::MappedTable* shTable_ = nullptr;
  KCORE::MappedTable* heatBloomTable_ = nullptr;
  RecordTexture defaultTextures_[kDefaultTextureCount];
  KCORE::Texture* ownedTexture_ = nullptr;
  KCORE::Texture* renderTarget_ = nullptr;
  std::unique_ptr<VisibilitySet> visibility_;
  KC::World* physicsWorld_ = nullptr;
  std::unique_ptr<SceneObjectSet> scene_;
  std::unique_ptr<SkyHolder> sky_;
  std::unique_ptr<LensFlare> lensFlare_;
  std::unique_ptr<CubeMapSet> cubeMaps_;
  WeatherSettings settings_;
  WindowSettings windowStatic_;
  WindowSettings windowDynamic_;
  KCORE::Material skidmarkMaterial_;
  KCORE::Material billboardParticleMaterial_;
  KCORE::Material screenParticleMaterial_;
  KCORE::Material meshParticleMaterial_;
  RecordTexture particleTextures_[kParticleTextureCount];
  RecordTexture skidmarkTextures_[2];
  float lastTurbidity_ = 0.0f;
  KCORE::Vector3 lastSunDirection_;
  int settleCounter_ = 0;
  KCORE::String graphicsSetPath_, trackPath_, stagePath_;
  KCORE::String colorCorrection_;
  KCORE::String colorLutPath_;
  uint32_t colorLutLoads_ = 0;
  float heatBloomAmount_ = 0.0f;
  float exposureOverride_ = 0.0f;
  int32_t exposureOverrideSet_ = 0;
  float bloomOverride_ = 0.0f;
  int32_t bloomOverrideSet_ = 0;
  std::unique_ptr<KCORE::LoadingLockerBase> locker_;
  std::unique_ptr<DriveLightList> driveLights_;
  EffectAttachmentList effectAttachments_;
  EnvironmentFrameValues frame_;
};

}  // namespace KVISUAL
