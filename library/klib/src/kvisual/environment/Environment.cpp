/*
 * Maps the weather tables onto one settings block, loads the sky, flare, textures and scene around
 * it, and turns the settings into renderer state for each frame. ReadSettings fills settings_ and
 * must run before the frame methods have weather values to work with; SetScenePaths has to precede
 * CreateScene, which passes the paths on. UpdateFrame writes the fog part of frame_ and
 * ApplyToRenderer the rest. The loading methods expect the loading locker to be held, let it go
 * around slow work and hold it again on return.
 */
#include "kvisual/environment/Environment.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/flare/LensFlare.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/reflection/CubeMapSet.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/sky/SkyHolder.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KVISUAL {

using KCORE::MappedEntry;
using KCORE::Vector3;
using KCORE::Vector4;

Environment* g_CurrentEnvironment = nullptr;

namespace {

// Refuses null and a full list. Duplicates are not looked for, so an entry added twice must also
// be removed twice.
template <class T, std::size_t N>
bool AddEntry(uint32_t& count, T* (&entries)[N], T* entry) {
  if (!entry || count >= N) return false;
  entries[count++] = entry;
  return true;
}

// Fills the gap with the last entry, so the order is not kept: removing A from A, B, C leaves C,
// B. Only the first match goes, and an entry that is not listed changes nothing.
template <class T, std::size_t N>
void RemoveEntry(uint32_t& count, T* (&entries)[N], T* entry) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i] != entry) continue;
    entries[i] = entries[--count];
    entries[count] = nullptr;
    return;
  }
}

constexpr float kClutterDistanceCap = 500.0f;
constexpr float kShortVector = 0.001f;
constexpr uint32_t kSkidmarkShader = 42;
constexpr uint32_t kSkidmarkBlend = 14;
constexpr uint32_t kSkidmarkFlags = 0x30000002u;
constexpr uint32_t kDiskIoChannel = 1;
constexpr const char* kDesaturationLut = "data/art/postprocess/filters/colorcube_desaturation.tga";

// Plain colours (0xAARRGGBB) for textures that cannot be loaded: neutral
// for what they modulate, a flat normal for normal maps.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kGrey = 0xFF808080u;
// Read as a normal, where 0 to 255 stands for -1 to 1, red and green at 0x80 are about 0 and blue
// at 0xFF is 1: the normal points straight out of the surface.
constexpr uint32_t kFlatNormal = 0x808080FFu;

struct TextureName {
  const char* path;
  uint32_t fallback;
};
constexpr TextureName kDefaultTextureNames[Environment::kDefaultTextureCount] = {
    {"data/art/debug/texture/default_ns.bmap", kFlatNormal},
    {"data/art/debug/texture/default_d.bmap", kGrey},
    {"data/art/debug/texture/default_ao_c.bmap", kWhite},
    {"data/art/effects/lights/falloff_c.bmap", kWhite}};
constexpr TextureName kSkidmarkTextureNames[2] = {{"data/art/effects/skidmarks/skidmark_ca.bmap", kWhite},
                                                  {"data/art/effects/skidmarks/skidmark_ns.bmap", kFlatNormal}};
// Billboard textures 0 and 1, screen texture 0, mesh textures 0 and 1.
constexpr TextureName kParticleTextureNames[Environment::kParticleTextureCount] = {
    {"data/art/effects/particles/particles_c5.bmap", kWhite},
    {"data/art/effects/particles/particles_glow_c5.bmap", kWhite},
    {"data/art/effects/particles/screen_particles_c5.bmap", kWhite},
    {"data/art/effects/particles/particlesmesh_c5.bmap", kWhite},
    {"data/art/effects/particles/particlesmesh_ns.bmap", kFlatNormal}};

// Does nothing without a ResourceManager. Each call needs its EndDiskIo.
void BeginDiskIo() {
  if (KCORE::ResourceManager* resources = KCORE::ResourceManager::Get()) resources->BeginIo(kDiskIoChannel);
}
void EndDiskIo() {
  if (KCORE::ResourceManager* resources = KCORE::ResourceManager::Get()) resources->EndIo();
}

// A name without folders: no separator or drive (".tga" follows it, so no
// parent step either).
bool IsPlainFileName(const char* name) { return name && std::strpbrk(name, "/\\:") == nullptr; }

// A null locker is allowed, so the same loading code runs with or without one.
void Lock(KCORE::LoadingLockerBase* locker) {
  if (locker) locker->Lock(__LINE__, __FILE__);
}
void Unlock(KCORE::LoadingLockerBase* locker) {
  if (locker) locker->Unlock(__LINE__, __FILE__);
}

// A vector shorter than kShortVector has no usable direction. The fallback is normalised as well,
// so callers can pass plain values such as (1, -1, 1).
Vector3 NormalisedOr(const Vector3& v, const Vector3& fallback) {
  return v.Length() < kShortVector ? fallback.Normalized() : v.Normalized();
}

// Amount 0 gives own and 1 gives heat: own 2, heat 6 and amount 0.25 give 3. The amount is not
// clamped, so values outside 0 to 1 overshoot.
float Blend(float own, float heat, float amount) { return own + (heat - own) * amount; }

// A value of "Data.Rendering.Lod" that must exist with its type.
const void* RequireLodValue(const char* name, KCORE::PropertyType type) {
  static const char* const kTable = "Data.Rendering.Lod";
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockBase* block =
      pool ? pool->FindBlock(KCORE::PropertyPath(kTable) + KCORE::PropertyPath(name)) : nullptr;
  if (!block) {
    K_FATAL("PropertyDb: could not find property '%s' in table '%s'", name, kTable);
    return nullptr;
  }
  // Callers cast the untyped address to float or Vector4, so the stored type has to match before
  // the address is handed out.
  if (block->GetType() != type) {
    K_FATAL("PropertyDb: property '%s' in table '%s' is of wrong type (code: %d, database: %d)", name, kTable,
            int(type), int(block->GetType()));
    return nullptr;
  }
  return block->GetValueAddress(0);
}

// Starts from the distances now in force, so a value that cannot be read keeps its present
// setting. The whole set is written back in one call.
void ReadLodDistances() {
  LodDistances lod = BagModelSetup::GetLodDistances();
  if (auto* v = static_cast<const float*>(RequireLodValue("SmallObjectTolerance", KCORE::PROPERTY_FLOAT)))
    lod.smallObjectTolerance = *v;
  if (auto* v = static_cast<const float*>(RequireLodValue("MediumObjectTolerance", KCORE::PROPERTY_FLOAT)))
    lod.mediumObjectTolerance = *v;
  struct {
    const char* name;
    float* out;
  } vectors[] = {{"LodMinDistanceSmall", lod.small}, {"LodMinDistanceMed", lod.medium}, {"LodMinDistanceBig", lod.big}};
  // Copies four floats beginning at x, which relies on Vector4 keeping its components next to each
  // other.
  for (const auto& entry : vectors)
    if (auto* v = static_cast<const Vector4*>(RequireLodValue(entry.name, KCORE::PROPERTY_VECTOR4)))
      std::memcpy(entry.out, &v->x, sizeof(float) * 4);
  BagModelSetup::SetLodDistances(lod);
}

// The table receives addresses inside window, so window has to outlive the mapping. The row with
// the null name closes the list.
KCORE::MappedTable* MapWindow(const char* path, WindowSettings& window) {
  const MappedEntry entries[] = {{"FresnelMinMax", KCORE::kMappedVector2, &window.fresnelMinMax},
                                 {"FresnelPower", KCORE::kMappedFloat, &window.fresnelPower},
                                 {"SpecularPower", KCORE::kMappedFloat, &window.specularPower},
                                 {nullptr, 0, nullptr}};
  return KCORE::AddMappedTable(path, entries, 1);
}

}  // namespace

bool DriveLightList::Add(KCORE::Light* light) { return AddEntry(count, entries, light); }
void DriveLightList::Remove(KCORE::Light* light) { RemoveEntry(count, entries, light); }

// One set shared by the whole process, made on first use. ReadSettings maps a table onto it and
// ApplyToRenderer mixes it with the weather's own bloom.
HeatBloom& GetHeatBloom() {
  static HeatBloom heat;
  return heat;
}

void SetCurrentLightGroupScales(const float* scales) { KGRAPHICS::SetLightGroupScales(scales); }
const float* GetCurrentLightGroupScales() { return KGRAPHICS::GetLightGroupScales(); }

Environment::Environment(KCORE::LoadingLockerBase* locker)
    : visibility_(std::make_unique<VisibilitySet>()),
      sky_(std::make_unique<SkyHolder>()),
      cubeMaps_(std::make_unique<CubeMapSet>(KGRAPHICS::LegacyDevice::Get())),
      locker_(locker),
      driveLights_(std::make_unique<DriveLightList>()) {
  frame_.sunColor = Vector4(1, 1, 1, 1);
  SetEffectAttachmentList(&effectAttachments_);
}

Environment::~Environment() {
  for (RecordTexture& texture : defaultTextures_) texture.Close();
  for (RecordTexture& texture : skidmarkTextures_) texture.Close();
  for (RecordTexture& texture : particleTextures_) texture.Close();
  // The flare was built from weatherTable_, so it goes before that table is unmapped.
  lensFlare_.reset();
  UnmapSettings();
  KCORE::UnmapTable(heatBloomTable_);
  heatBloomTable_ = nullptr;
  // The loop runs over the addresses of the members, so that it can null the members themselves
  // after the release.
  for (KCORE::Texture** texture : {&renderTarget_, &ownedTexture_}) {
    if (*texture) (*texture)->Release();
    *texture = nullptr;
  }
  // The scene holds a plain pointer to visibility_, so it is destroyed here, ahead of the members.
  scene_.reset();
  // These globals may point at or into this object. Each is cleared only if it still does, so an
  // Environment made in the meantime keeps its own entries.
  if (g_CurrentEnvironment == this) g_CurrentEnvironment = nullptr;
  if (GetCurrentLightGroupScales() == settings_.lightGroupScales) SetCurrentLightGroupScales(nullptr);
  if (GetEffectAttachmentList() == &effectAttachments_) SetEffectAttachmentList(nullptr);
  effectAttachments_.count = 0;
}

// Takes over the caller's reference without adding one. Passing the texture already held changes
// nothing, and null just drops it.
void Environment::SetOwnedTexture(KCORE::Texture* texture) {
  if (ownedTexture_ && ownedTexture_ != texture) ownedTexture_->Release();
  ownedTexture_ = texture;
}

// The SH table is mapped beneath the weather table and is therefore unmapped first. The heat bloom
// table is not handled here; ReadSettings and the destructor see to it.
void Environment::UnmapSettings() {
  for (KCORE::MappedTable** table : {&shTable_, &weatherTable_, &windowStaticTable_, &windowDynamicTable_}) {
    KCORE::UnmapTable(*table);
    *table = nullptr;
  }
}

// Null is stored as an empty string. New paths reach a scene only through the next CreateScene.
void Environment::SetScenePaths(const char* graphicsSet, const char* track, const char* stage) {
  graphicsSetPath_ = graphicsSet ? graphicsSet : "";
  trackPath_ = track ? track : "";
  stagePath_ = stage ? stage : "";
}

// Can be called again for another weather: old mappings are dropped first, the render target and
// skidmark textures are kept, and the rest is loaded anew. The caller holds the locker, and it is
// held again on return.
void Environment::ReadSettings(const char* weatherPath) {
  UnmapSettings();
  visibility_->SetClutterDistanceCap(kClutterDistanceCap);
  WeatherSettings& s = settings_;
  // Emptied before mapping, so that a table without this key does not leave the previous weather's
  // skybox in place.
  s.skyboxName[0] = '\0';
  using namespace KCORE;
  // The addresses are untyped, so each row's type has to fit its field by hand.
  // BloomAnamorphicColor fills elements 0 to 3 of bloomAnamorphic, and the four float keys after
  // it fill 4 to 7.
  const MappedEntry entries[] = {
      {"AutoExposureMin", kMappedFloat, &s.autoExposureMin},
      {"AutoExposureMax", kMappedFloat, &s.autoExposureMax},
      {"AutoExposureTargetLuminance", kMappedFloat, &s.autoExposureTargetLuminance},
      {"AutoExposureLevels", kMappedVector3, &s.autoExposureLevels},
      {"AutoExposureLuminance", kMappedVector4, &s.autoExposureLuminance},
      {"ExposureAdaptationSpeed", kMappedFloat, &s.exposureAdaptationSpeed},
      {"SunColor", kMappedVector4, &s.sunColor},
      {"AmbientBlack", kMappedVector3, &s.ambientBlack},
      {"AmbientBlackIntensity", kMappedFloat, &s.ambientBlackIntensity},
      {"AmbientSaturation", kMappedFloat, &s.ambientSaturation},
      {"SpecularColor", kMappedVector4, &s.specularColor},
      {"SkidmarkColor", kMappedVector4, &s.skidmarkColor},
      {"SkidMarkSpecularColor", kMappedVector4, &s.skidMarkSpecularColor},
      {"SkidMarkSpecularIntensity", kMappedFloat, &s.skidMarkSpecularIntensity},
      {"SkidMarkDepth", kMappedVector4, &s.skidMarkDepth},
      {"SunPosition", kMappedVector3, &s.sunPosition},
      {"FlarePosition", kMappedVector3, &s.flarePosition},
      {"CarSkyDomeIntensity", kMappedFloat, &s.carSkyDomeIntensity},
      {"CarTextureGlow", kMappedVector2, &s.carTextureGlow},
      {"SunIntensity", kMappedFloat, &s.sunIntensity},
      {"AmbientIntensity", kMappedFloat, &s.ambientIntensity},
      {"SpecularIntensity", kMappedFloat, &s.specularIntensity},
      {"LightGroupScaleGeneric", kMappedFloat, &s.lightGroupScales[0]},
      {"LightGroupScaleFill", kMappedFloat, &s.lightGroupScales[1]},
      {"LightGroupScaleRoute", kMappedFloat, &s.lightGroupScales[2]},
      {"LightGroupScaleTarget", kMappedFloat, &s.lightGroupScales[3]},
      {"LightGroupScaleCar", kMappedFloat, &s.lightGroupScales[4]},
      {"LightGroupScaleParticles", kMappedFloat, &s.lightGroupScales[5]},
      {"LightMapScale", kMappedFloat, &s.lightMapScale},
      {"ReflectionScale", kMappedFloat, &s.reflectionScale},
      {"ReflectionBias", kMappedFloat, &s.reflectionBias},
      {"ColorBloom", kMappedBool, &s.colorBloom},
      {"BloomAnamorphicColor", kMappedVector4, &s.bloomAnamorphic[0]},
      {"BloomAnamorphicIntensity", kMappedFloat, &s.bloomAnamorphic[4]},
      {"BloomAnamorphicTolerance", kMappedFloat, &s.bloomAnamorphic[5]},
      {"BloomAnamorphicMaskPower", kMappedFloat, &s.bloomAnamorphic[6]},
      {"BloomAnamorphicMaskBias", kMappedFloat, &s.bloomAnamorphic[7]},
      {"BloomColor", kMappedVector4, &s.bloomColor},
      {"BloomTolerance", kMappedFloat, &s.bloomTolerance},
      {"BloomStartIntensity", kMappedFloat, &s.bloomStartIntensity},
      {"BloomScale", kMappedFloat, &s.bloomScale},
      {"BloomIntensity", kMappedFloat, &s.bloomIntensity},
      {"ParticleIntensity", kMappedFloat, &s.particleIntensity},
      {"ParticleBrightness", kMappedFloat, &s.particleBrightness},
      {"FogSunColor", kMappedVector3, &s.fogSunColor},
      {"FogSunIntensity", kMappedFloat, &s.fogSunIntensity},
      {"FogSunPower", kMappedFloat, &s.fogSunPower},
      {"FogSunSize", kMappedFloat, &s.fogSunSize},
      {"FogPowerBias", kMappedFloat, &s.fogPowerBias},
      {"FogHeightFalloff", kMappedFloat, &s.fogHeightFalloff},
      {"FogSkyColor", kMappedVector3, &s.fogSkyColor},
      {"FogSkyIntensity", kMappedFloat, &s.fogSkyIntensity},
      {"FogSkyPower", kMappedFloat, &s.fogSkyPower},
      {"Atmosphere turbidity", kMappedFloat, &s.atmosphereTurbidity},
      {"Atmosphere in-scattering scale", kMappedFloat, &s.atmosphereInScatteringScale},
      {"Atmosphere extinction scale", kMappedFloat, &s.atmosphereExtinctionScale},
      {"Atmosphere sky exposure", kMappedFloat, &s.atmosphereSkyExposure},
      {"Atmosphere sky intensity", kMappedFloat, &s.atmosphereSkyIntensity},
      {"Atmosphere depth bias", kMappedFloat, &s.atmosphereDepthBias},
      {"Volumetric haze", kMappedBool, &s.volumetricHaze},
      {"Volumetric haze color", kMappedVector3, &s.volumetricHazeColor},
      {"Volumetric haze intensity", kMappedFloat, &s.volumetricHazeIntensity},
      {"Volumetric haze brightness", kMappedFloat, &s.volumetricHazeBrightness},
      {"CubeMap", MappedString(sizeof(s.cubeMap)), s.cubeMap},
      {"SkyboxName", MappedString(sizeof(s.skyboxName)), s.skyboxName},
      {"SkyboxRotation", kMappedFloat, &s.skyboxRotation},
      {"SkyboxIntensity", kMappedFloat, &s.skyboxIntensity},
      {"SkyboxGamma", kMappedFloat, &s.skyboxGamma},
      {"SkyboxAtmosphereBlendOp", kMappedInt, &s.skyboxAtmosphereBlendOp},
      {"ColorCorrectionProfile", MappedString(sizeof(s.colorCorrectionProfile)), s.colorCorrectionProfile},
      {nullptr, 0, nullptr}};
  static_assert(sizeof(entries) / sizeof(entries[0]) == 71, "the weather table has 70 keys");
  weatherTable_ = AddMappedTable(weatherPath ? weatherPath : "", entries, 1);
  const MappedEntry sh[] = {{"Red", MappedFloatArray(9), s.shRed},
                            {"Green", MappedFloatArray(9), s.shGreen},
                            {"Blue", MappedFloatArray(9), s.shBlue},
                            {nullptr, 0, nullptr}};
  // An absent sub-table leaves the coefficients as they are.
  shTable_ = weatherTable_ ? AddMappedTable(weatherTable_, "AmbientSHLight", sh, 0x4) : nullptr;
  // The scales are passed as a bare pointer without a length, so the array must have exactly as
  // many entries as the renderer has light groups.
  static_assert(sizeof(s.lightGroupScales) / sizeof(float) == KGRAPHICS::kLightGroupCount);
  SetCurrentLightGroupScales(s.lightGroupScales);

  HeatBloom& heat = GetHeatBloom();
  const MappedEntry heatEntries[] = {{"BloomColor", kMappedVector4, &heat.color},
                                     {"BloomTolerance", kMappedFloat, &heat.tolerance},
                                     {"BloomScale", kMappedFloat, &heat.scale},
                                     {"BloomIntensity", kMappedFloat, &heat.intensity},
                                     {nullptr, 0, nullptr}};
  // UnmapSettings leaves this table alone, so an earlier mapping has to go before its pointer is
  // overwritten.
  UnmapTable(heatBloomTable_);
  heatBloomTable_ = AddMappedTable("Data.VerticalSlice.PostProcess.HeatBloom", heatEntries, 1);

  KCORE::LoadingLockerBase* locker = locker_.get();
  // The locker is not held while the disk channel is opened here or closed at the end. Unlock and
  // Lock alternate strictly from here on, which a new step in between has to respect.
  Unlock(locker);
  BeginDiskIo();
  Lock(locker);
  // The flare is built once, and later calls only reload its textures. If the weather table could
  // not be mapped there is no flare, and the next call tries again.
  if (!lensFlare_) {
    if (weatherTable_) lensFlare_ = std::make_unique<LensFlare>(weatherTable_, "LensFlare");
  } else {
    Unlock(locker);
    lensFlare_->LoadTextures();
    Lock(locker);
  }
  windowStaticTable_ = MapWindow("Data.Effect.Window.Static", windowStatic_);
  windowDynamicTable_ = MapWindow("Data.Effect.Window.Dynamic", windowDynamic_);
  ReadLodDistances();

  // What follows mostly loads files, so the locker stays free until the skidmark material.
  Unlock(locker);
  LoadColorCorrection();
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) {
    post->LoadColorLut(kDesaturationLut);
    post->SetDesaturation(0.0f);
  }
  // An empty name, or one that begins with a space or tab, counts as no skybox, and Load gets
  // null.
  const char first = s.skyboxName[0];
  sky_->Load(first == '\0' || first == ' ' || first == '\t' ? nullptr : s.skyboxName);
  LoadTextures();
  // LoadSkidmarkMaterial may unlock the locker itself, so it has to be held for the call.
  Lock(locker);
  LoadSkidmarkMaterial();
  Unlock(locker);
  for (int i = 0; i < kParticleTextureCount; ++i)
    particleTextures_[i].Load(kParticleTextureNames[i].path, kParticleTextureNames[i].fallback);
  // The materials hold plain texture pointers, so they are set again after each load. The indices
  // follow the order of kParticleTextureNames.
  billboardParticleMaterial_.textures[0] = particleTextures_[0].texture;
  billboardParticleMaterial_.textures[1] = particleTextures_[1].texture;
  screenParticleMaterial_.textures[0] = particleTextures_[2].texture;
  meshParticleMaterial_.textures[0] = particleTextures_[3].texture;
  meshParticleMaterial_.textures[1] = particleTextures_[4].texture;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  // Made once and kept until the destructor. Without an initialised device it stays null, and the
  // next ReadSettings tries again.
  if (!renderTarget_ && device && device->IsInitialised())
    renderTarget_ = device->CreateRenderTargetTexture(nullptr, kRenderTargetWidth, kRenderTargetHeight);

  RequestAmbientShadowRedraw();
  // Remembers the new sun and turbidity as already seen; otherwise the next UpdateFrame would take
  // the load for a change and ask for a second redraw.
  lastTurbidity_ = s.atmosphereTurbidity;
  lastSunDirection_ = s.sunPosition.Normalized();
  settleCounter_ = 0;
  EndDiskIo();
  Lock(locker);
}

void Environment::LoadTextures() {
  for (int i = 0; i < kDefaultTextureCount; ++i)
    defaultTextures_[i].Load(kDefaultTextureNames[i].path, kDefaultTextureNames[i].fallback);
}

// The new scene is built before the old one is destroyed, so both exist for a moment. Building
// runs without the locker, loading the databases with it. It is the locker passed in that is used,
// not locker_.
void Environment::CreateScene(const KCORE::PropertyPath& scenePath, KCORE::LoadingLockerBase* locker, int) {
  Unlock(locker);
  scene_ = std::make_unique<SceneObjectSet>(visibility_.get(), physicsWorld_);
  scene_->SetScenePaths(graphicsSetPath_.c_str(), trackPath_.c_str(), stagePath_.c_str());
  Lock(locker);
  scene_->LoadDatabases(scenePath);
}

void Environment::LoadSkidmarkMaterial() {
  // The textures are loaded just once: a record or a texture in the first slot means it has been
  // done. The constants below are set on each call.
  if (skidmarkTextures_[0].record == 0 && !skidmarkTextures_[0].texture) {
    KCORE::LoadingLockerBase* locker = locker_.get();
    Unlock(locker);
    for (int i = 0; i < 2; ++i) {
      skidmarkTextures_[i].Load(kSkidmarkTextureNames[i].path, kSkidmarkTextureNames[i].fallback);
      skidmarkMaterial_.textures[i] = skidmarkTextures_[i].texture;
    }
    Lock(locker);
  }
  skidmarkMaterial_.shader = kSkidmarkShader;
  skidmarkMaterial_.blendMode = kSkidmarkBlend;
  skidmarkMaterial_.alphaReference = 0;
  skidmarkMaterial_.flags = kSkidmarkFlags;
}

// Compares the profile name in the settings with the one loaded last and reloads only on a
// difference. Returns whether it did.
bool Environment::UpdateColorCorrection() {
  if (colorCorrection_ == settings_.colorCorrectionProfile) return false;
  LoadColorCorrection();
  return true;
}

void Environment::LoadColorCorrection() {
  char path[300];
  std::snprintf(path, sizeof path, "data/art/postprocess/filters/%s.tga", settings_.colorCorrectionProfile);
  colorLutPath_ = path;
  // Stored before the checks below, so a name that is refused, or a missing device, does not make
  // UpdateColorCorrection load again on each call.
  colorCorrection_ = settings_.colorCorrectionProfile;
  ++colorLutLoads_;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device) return;
  // The profile comes from the weather table, which the editor link and
  // scripts may set: it names a file of the filters folder and no other.
  if (!IsPlainFileName(settings_.colorCorrectionProfile)) {
    KCORE::DebugPrint("Environment",
                      "The colour correction profile \"%s\" is no plain file name: the identity is used\n",
                      settings_.colorCorrectionProfile);
    // The cast picks the overload that takes an image; a bare nullptr would fit the path overload
    // too.
    device->LoadPrimaryLut(static_cast<const KCORE::Image*>(nullptr));
    return;
  }
  device->LoadPrimaryLut(path);
}

// Watches the sun for changes and works out the fog. frame_ is filled even when device is null.
void Environment::UpdateFrame(KGRAPHICS::LegacyDevice* device) {
  const WeatherSettings& s = settings_;
  // A zero sun position stays zero instead of becoming NaN, which would
  // read as a change on every frame and never let the sun settle.
  const Vector3 sun = s.sunPosition.Normalized();
  const bool changed = sun.x != lastSunDirection_.x || sun.y != lastSunDirection_.y ||
                       sun.z != lastSunDirection_.z || s.atmosphereTurbidity != lastTurbidity_;
  // The redraw waits until the sun has held still. If kSunSettleFrames were 3, a change would set
  // the counter to 3 and the third unchanged frame after it would ask for the redraw; any change
  // before that starts the count again.
  if (changed) {
    lastTurbidity_ = s.atmosphereTurbidity;
    lastSunDirection_ = sun;
    settleCounter_ = kSunSettleFrames;
  } else if (settleCounter_ > 0 && --settleCounter_ == 0) {
    RequestAmbientShadowRedraw();
  }
  const Vector3 sunFog = s.fogSunColor * s.fogSunIntensity;
  const Vector3 skyFog = s.fogSkyColor * s.fogSkyIntensity;
  // The first two rows carry colour times intensity in x, y and z and the power in w. The third
  // row holds no colour but size, bias and falloff.
  const float fog[3][4] = {{sunFog.x, sunFog.y, sunFog.z, s.fogSunPower},
                           {skyFog.x, skyFog.y, skyFog.z, s.fogSkyPower},
                           {s.fogSunSize, s.fogPowerBias, s.fogHeightFalloff, 1.0f}};
  std::memcpy(frame_.fog, fog, sizeof fog);
  if (device) device->SetFogColors(fog[0], fog[1], fog[2]);
}

// Passes 9 coefficients for each colour, the same number that ReadSettings maps for Red, Green and
// Blue.
void Environment::ApplyAmbientLight(KGRAPHICS::LegacyDevice* device) const {
  if (!device) return;
  const WeatherSettings& s = settings_;
  device->SetAmbientLight(s.ambientSaturation, s.ambientBlackIntensity, &s.ambientBlack.x, s.ambientIntensity,
                          s.shRed, s.shGreen, s.shBlue, 9);
}

// Fills all of frame_ that it uses except fog, which UpdateFrame writes. Frame values and shader
// inputs are set even without a device. The returned reference is to frame_ itself, so the next
// call overwrites what it shows.
const EnvironmentFrameValues& Environment::ApplyToRenderer(KGRAPHICS::LegacyDevice* device) {
  const WeatherSettings& s = settings_;
  EnvironmentFrameValues& f = frame_;
  f.sunColor = s.sunColor;
  f.sunIntensity = s.sunIntensity;
  // The light travels away from the sun, hence the minus sign. A sun at (0, 10, 0) gives the
  // direction (0, -1, 0), and a position of zero gives the fallback.
  const Vector3 d = NormalisedOr(-s.sunPosition, Vector3(1, -1, 1));
  Vector3 x = Vector3(0, 1, 0).Cross(d);
  if (x.LengthSquared() < 1e-12f) x = Vector3(1, 0, 0);  // the sun straight overhead or below
  x.Normalize();
  f.sunDirection = d;
  // x and d are unit vectors at right angles, so their cross product needs no normalising to be
  // the third axis.
  f.sunOrientation = KCORE::Matrix4::FromAxes(x, d.Cross(x), d);
  f.specular = s.specularColor * s.specularIntensity;
  // An override sets minimum and maximum to the same value, which leaves the automatic exposure no
  // range to move in.
  const bool exposureOverride = exposureOverrideSet_ != 0;
  f.exposure[0] = exposureOverride ? exposureOverride_ : s.autoExposureMin;
  f.exposure[1] = exposureOverride ? exposureOverride_ : s.autoExposureMax;
  f.exposure[2] = s.autoExposureTargetLuminance;
  f.exposure[3] = s.exposureAdaptationSpeed;
  f.flareDirection = NormalisedOr(s.flarePosition, Vector3(1, -1, 1));

  const HeatBloom& heat = GetHeatBloom();
  const float h = heatBloomAmount_;
  // The override replaces the weather's tolerance first and heat is mixed in afterwards: override
  // 0.8, heat 0.4 and amount 0.5 give 0.6.
  const float tolerance = bloomOverrideSet_ ? bloomOverride_ : s.bloomTolerance;
  f.bloomTolerance = Blend(tolerance, heat.tolerance, h);
  // Not blended, since the heat table maps no start intensity.
  f.bloomStartIntensity = s.bloomStartIntensity;
  f.bloomScale = Blend(s.bloomScale, heat.scale, h);
  f.bloomColor = Vector4(Blend(s.bloomColor.x, heat.color.x, h), Blend(s.bloomColor.y, heat.color.y, h),
                         Blend(s.bloomColor.z, heat.color.z, h), Blend(s.bloomColor.w, heat.color.w, h));
  f.bloomIntensity = Blend(s.bloomIntensity, heat.intensity, h);
  // Copies as many bytes as grading holds, so bloomAnamorphic must be at least that large and keep
  // the same order.
  std::memcpy(f.grading, s.bloomAnamorphic, sizeof f.grading);

  // The light cones' haze, read by their shader class in the scene passes.
  KGRAPHICS::ShaderSceneInputs& in = KGRAPHICS::GetShaderSceneInputs();
  in.volumetricHaze = IsVolumetricHazeEnabled();
  std::memcpy(in.hazeColour, GetVolumetricHazeColor(), sizeof in.hazeColour);
  in.hazeIntensity = GetVolumetricHazeIntensity();
  in.hazeBrightness = GetVolumetricHazeBrightness();

  if (device) {
    device->SetSunLight(&d.x, &s.sunColor.x, s.sunIntensity);
    ApplyAmbientLight(device);
    device->SetLightSpecularColor(&f.specular.x);
    const float reflection[4] = {s.reflectionScale, s.reflectionBias, 0.0f, 0.0f};
    device->SetReflectionParams(reflection);
    const float selfIllum[4] = {s.lightMapScale, 0.0f, 0.0f, 0.0f};
    device->SetSelfIllumParams(selfIllum);
    device->SetTextureGlowOffsets(s.carTextureGlow.x, s.carTextureGlow.y);
    const float flare[4] = {f.flareDirection.x, f.flareDirection.y, f.flareDirection.z, 0.0f};
    device->SetFlareDirection(flare);
    device->SetExposureControl(f.exposure[0], f.exposure[1], f.exposure[2], f.exposure[3]);
    // The device takes three components; the blended w is found only in the returned frame values.
    const float bloomColor[3] = {f.bloomColor.x, f.bloomColor.y, f.bloomColor.z};
    device->SetBloomParameters(f.bloomTolerance, f.bloomStartIntensity, f.bloomIntensity, bloomColor, f.bloomScale);
    device->SetGradingValues(f.grading);
  }
  return f;
}

void Environment::DrawSkyPass(const KCORE::Camera& camera, uint32_t) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  const PLATFORM::GfxViewport saved = dev.GetViewport();
  // With a depth range from 1.0 to 1.0 everything drawn by the sky lands at depth 1.0, whatever
  // its real distance.
  dev.SetViewport(int32_t(saved.x), int32_t(saved.y), int32_t(saved.width), int32_t(saved.height), 1.0f, 1.0f);
  // The direction has to be set before DrawGlow below uses the flare.
  if (lensFlare_) lensFlare_->SetDirection(settings_.flarePosition);
  sky_->SetRotation(settings_.skyboxRotation);
  sky_->SetParameters(settings_.skyboxIntensity, settings_.skyboxGamma, settings_.skyboxAtmosphereBlendOp);
  sky_->Draw(camera, camera.aspect);
  if (device && lensFlare_ && device->renderPhase != 1 && device->renderPhase != 4) lensFlare_->DrawGlow(camera);
  // Puts the camera's own frustum in force for whatever is drawn after the sky.
  if (device) device->SetProjection(camera.frustum);
  // Gives back the saved depth range; otherwise later drawing would also end up at depth 1.0.
  dev.SetViewport(int32_t(saved.x), int32_t(saved.y), int32_t(saved.width), int32_t(saved.height), saved.minZ,
                  saved.maxZ);
}

// The flare is null until ReadSettings has mapped a weather table; until then this and the two
// methods below do nothing.
void Environment::StartLensEffect(const KENGINE::FrameRecord& frame) {
  if (lensFlare_) lensFlare_->StartLensEffect(EffectManager::GetCurrent(), frame);
}

void Environment::IssueFlareQuery(const KCORE::Camera& camera, int view) {
  if (lensFlare_) lensFlare_->IssueOcclusionQuery(camera, view);
}

void Environment::DrawFlareRings(const KCORE::Camera& camera, int view) {
  if (lensFlare_) lensFlare_->DrawRings(camera, view);
}

// A value within 0.001 of the weather's own switches that override off: with a bloom tolerance of
// 0.8, 0.8005 clears it and 0.81 sets it. The comparison is made only here, so a later change of
// the weather does not switch an override on or off.
void Environment::SetExposureOverrides(float exposure, float bloomTolerance) {
  if (std::fabs(exposure - settings_.autoExposureLevels.y) > 0.001f) {
    exposureOverride_ = exposure;
    exposureOverrideSet_ = 1;
  } else {
    exposureOverrideSet_ = 0;
  }
  if (std::fabs(bloomTolerance - settings_.bloomTolerance) > 0.001f) {
    bloomOverride_ = bloomTolerance;
    bloomOverrideSet_ = 1;
  } else {
    bloomOverrideSet_ = 0;
  }
}

}  // namespace KVISUAL
