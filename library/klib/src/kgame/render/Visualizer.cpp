#include "kgame/render/Visualizer.h"

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/world/World.h"
#include "kcore/debug/Debug.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/devmenu/DevMenuItems.h"
#include "kgame/level/Track.h"
#include "kgame/viewport/Viewport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/renderer/ShadowMap.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/skid/SkidMarkTrail.h"
#include "kvisual/visibility/VisibilitySet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace KGAME {

using KGRAPHICS::Dev;
using KGRAPHICS::StencilState;

namespace {

constexpr uint32_t kNotEqual = 6, kAlways = 8, kLessEqual = 4, kKeep = 1, kReplace = 3;

// Stencil on, function always, the reference, full mask, replace on pass.
void StencilReplace(uint32_t reference) { KGRAPHICS::ApplyStencil(KGRAPHICS::MakeStencil(kAlways, reference, 0xFF, kReplace)); }

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

bool HasTable(const char* path) {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool && pool->FindTable(KCORE::PropertyPath(path));
}

void WholeTarget(Dev& dev) {
  const KGRAPHICS::RenderTargetEntry* top = dev.GetTop();
  if (top) dev.SetViewport(0, 0, int32_t(top->width), int32_t(top->height), 0.0f, 1.0f);
}

}  // namespace

void VisualizerWorld::VisitObjects(ObjectVisitor visitor, void* user) {
  const KVISUAL::SceneObjectSet* set = KVISUAL::SceneObjectSet::GetCurrent();
  if (!set || !visitor) return;
  for (const KVISUAL::StaticObject* object : set->GetStaticObjects())
    if (object && !visitor(user, object->name.c_str(), object->world.GetTranslation())) return;
  for (const KVISUAL::DynamicObject* object : set->GetDynamicObjects())
    if (object && !visitor(user, object->GetName().c_str(), object->GetTransform().GetTranslation())) return;
}

Visualizer::Visualizer(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), world_(&emptyWorld_) {
  BindSwitches();
  // Init draws no more viewports than the camera component has cameras; a
  // larger count from the settings sizes nothing beyond that either.
  SizeViewportArrays(std::min(numLocalPlayers_.GetOr(0), kMaxViewports));
}

Visualizer::Visualizer(KGRAPHICS::LegacyDevice& device, VisualizerWorld& world, int viewports)
    : ClientComponent(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath(kClassName)),
      world_(&world),
      device_(&device) {
  BindSwitches();
  CreateViewportRenderers(viewports);
  redrawPending_ = 1;
}

Visualizer::~Visualizer() {
  // The marks are drawn only here: every trail leaves the draw list with it.
  KVISUAL::SkidMarkTrail::UnregisterAll();
  // The world's maps may go with it: the shader classes keep none of them.
  if (device_) {
    KGRAPHICS::ShaderSceneInputs& in = KGRAPHICS::GetShaderSceneInputs();
    for (KGRAPHICS::DevTexture*& map : in.cascadeDepthMaps) map = nullptr;
    in.shadowJitter = in.staticReflection = in.dynamicReflection = nullptr;
  }
  renderers_.clear();
  projectionRecords_.clear();
  shadowTransforms_.clear();
  viewTransforms_.clear();
  numLocalPlayers_.Release();
  hdr_.Release();
  antialiasingQuality_.Release();
  bloom_.Release();
  postProcess_.Release();
  depthOfField_.Release();
  motionBlur_.Release();
  shadowQuality_.Release();
  dynamicReflections_.Release();
  particles_.Release();
}

void Visualizer::BindSwitches() {
  const KCORE::PropertyPath devMenu(kDevMenuPath), settings(kSettingsPath);
  numLocalPlayers_.Bind(GetFullPath(), "NumLocalPlayers", 0, kSettingFlags);
  hdr_.Bind(devMenu + KCORE::PropertyPath("HDR.Enabled"), true, kDevMenuFlags);
  antialiasingQuality_.Bind(settings, "AntialiasingQuality", 1, kSettingFlags);
  bloom_.Bind(devMenu + KCORE::PropertyPath("Bloom.Enabled"), true, kDevMenuFlags);
  postProcess_.Bind(devMenu + KCORE::PropertyPath("PostProcess.Enabled"), true, kDevMenuFlags);
  depthOfField_.Bind(devMenu + KCORE::PropertyPath("DepthOfField.Enabled"), true, kDevMenuFlags);
  motionBlur_.Bind(devMenu + KCORE::PropertyPath("MotionBlur.Enabled"), true, kDevMenuFlags);
  shadowQuality_.Bind(settings, "ShadowQuality", 1, kSettingFlags);
  dynamicReflections_.Bind(settings, "UseDynamicReflections", false, kSettingFlags);
  particles_.Bind(devMenu + KCORE::PropertyPath("Particles.Enabled"), true, kDevMenuFlags);
}

VisualizerSwitches Visualizer::GetSwitches() const {
  const VisualizerSwitches d;
  VisualizerSwitches s;
  s.hdr = hdr_.GetOr(d.hdr);
  s.antialiasingQuality = antialiasingQuality_.GetOr(d.antialiasingQuality);
  s.postProcess = postProcess_.GetOr(d.postProcess);
  s.bloom = bloom_.GetOr(d.bloom);
  s.depthOfField = depthOfField_.GetOr(d.depthOfField);
  s.motionBlur = motionBlur_.GetOr(d.motionBlur);
  s.shadowQuality = shadowQuality_.GetOr(d.shadowQuality);
  s.dynamicReflections = dynamicReflections_.GetOr(d.dynamicReflections);
  s.particles = particles_.GetOr(d.particles);
  return s;
}

void Visualizer::SetSwitches(const VisualizerSwitches& s) {
  if (hdr_.IsBound()) hdr_.Set(s.hdr);
  if (antialiasingQuality_.IsBound()) antialiasingQuality_.Set(s.antialiasingQuality);
  if (postProcess_.IsBound()) postProcess_.Set(s.postProcess);
  if (bloom_.IsBound()) bloom_.Set(s.bloom);
  if (depthOfField_.IsBound()) depthOfField_.Set(s.depthOfField);
  if (motionBlur_.IsBound()) motionBlur_.Set(s.motionBlur);
  if (shadowQuality_.IsBound()) shadowQuality_.Set(s.shadowQuality);
  if (dynamicReflections_.IsBound()) dynamicReflections_.Set(s.dynamicReflections);
  if (particles_.IsBound()) particles_.Set(s.particles);
}

bool Visualizer::ParticlesEnabled() const { return particles_.GetOr(true); }

KGRAPHICS::LegacyDevice* Visualizer::Device() {
  if (!device_) device_ = KGRAPHICS::LegacyDevice::Get();
  return device_;
}

void Visualizer::SizeViewportArrays(int viewports) {
  const size_t n = viewports > 0 ? size_t(viewports) : 0;
  // The orthographic flag words start at 0.
  projectionRecords_.assign(n, KCORE::FrustumRecord{0, 0, 0, 0, 0, 0, 0});
  shadowTransforms_.assign(n, KCORE::Matrix4());
  viewTransforms_.assign(n, KCORE::Matrix4());
}

void Visualizer::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  Track* track = owner ? dynamic_cast<Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;
  scene_ = track ? track->GetScene() : nullptr;
  world_ = scene_ ? scene_ : &emptyWorld_;
  cameraUpdate_ = owner ? dynamic_cast<CameraUpdate*>(owner->GetComponent(KCORE::PropertyPath("Engine.Camera")))
                        : nullptr;

  int n = numLocalPlayers_.GetOr(0);
  if (n < 0) n = 0;
  if (n > kMaxViewports) {
    // The camera component holds no more cameras than this.
    KCORE::DebugOut("Visualizer: %d local players, drawing the first %d\n", n, kMaxViewports);
    n = kMaxViewports;
  }
  viewports_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (int i = 0; i < n; ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "Viewport%i", i);
    const KCORE::PropertyPath at = GetFullPath() + KCORE::PropertyPath(key);
    // The setting is a path, or a path written as text.
    KCORE::PropertyPath target;
    KCORE::Property<KCORE::PropertyPath> path;
    KCORE::Property<KCORE::String> text;
    if (path.BindExisting(at))
      target = path.Get();
    else if (text.BindExisting(at) && !text.Get().IsEmpty())
      target = KCORE::PropertyPath(text.Get().c_str());
    KENGINE::GameComponent* component = owner && pool && !target.IsEmpty() ? owner->GetComponent(target) : nullptr;
    viewports_.push_back(dynamic_cast<Viewport*>(component));
  }
  CreateViewportRenderers(n);
  KVISUAL::RequestAmbientShadowRedraw();
  redrawPending_ = 1;
  ambientMade_ = false;
  SetUpdateMask(KENGINE::HookBits::Render);
  FindStaticCubeMap();
}

void Visualizer::CreateViewportRenderers(int viewports) {
  const int n = viewports > 0 ? viewports : 0;
  // Without their tables (no level data loaded) the settings keep their
  // defaults.
  if (HasTable("Data.Effect.ShadowMap.Frustum")) KVISUAL::ReadShadowFrustumSettings();
  YieldLoading(__LINE__, __FILE__);
  if (HasTable("Data.Effect.ShadowMap.Ambient.Frustum")) KVISUAL::ReadAmbientShadowFrustumSettings();
  YieldLoading(__LINE__, __FILE__);
  // The per-viewport arrays follow the count read now, which may differ
  // from the one read at construction.
  SizeViewportArrays(n);
  renderers_.clear();
  KGRAPHICS::LegacyDevice* device = Device();
  viewportCount_ = device ? n : 0;
  YieldLoading(__LINE__, __FILE__);
  for (int i = 0; i < viewportCount_; ++i) renderers_.push_back(std::make_unique<KVISUAL::BatchRenderer>(*device));
}

void Visualizer::RefreshStaticCubeMap() { FindStaticCubeMap(); }

// Matched by hand rather than by std::regex, whose matcher recurses once per
// character and overflows the stack on an object name of a few ten thousand
// characters from a level file. The marker holds no dot, so the pattern's
// dot is the name's last; ".*" before it stops at a line break.
bool Visualizer::IsStaticCubeMapMarker(const char* name) {
  static constexpr char kMarker[] = ".#static_cube_map";
  if (!name) return false;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const char* c = name; c < dot; ++c)
    if (*c == '\n' || *c == '\r') return false;
  return strncasecmp(dot, kMarker, sizeof kMarker - 1) == 0;
}

void Visualizer::FindStaticCubeMap() {
  // Component set-up and level events run inside the client's loading
  // window already: locking again on the loading thread would hand the
  // window away at the unlock, so the walk runs as it is, without yields.
  struct Search {
    bool found = false;
    KCORE::Vector3 position;
  } search;
  world_->VisitObjects(
      [](void* user, const char* name, const KCORE::Vector3& position) {
        auto* s = static_cast<Search*>(user);
        if (!IsStaticCubeMapMarker(name)) return true;
        s->found = true;
        s->position = position;
        return false;
      },
      &search);
  SetStaticCubeMapPosition(search.found ? search.position : KCORE::Vector3(0, 0, 0));
}

void Visualizer::SetStaticCubeMapPosition(const KCORE::Vector3& position) {
  std::lock_guard<std::mutex> hold(cubeMapLock_);
  staticCubeMapPosition_ = position;
  staticCubeMapPending_ = 1;
}

bool Visualizer::IsStaticCubeMapPending() const {
  std::lock_guard<std::mutex> hold(cubeMapLock_);
  return staticCubeMapPending_ != 0;
}

KCORE::Vector3 Visualizer::GetStaticCubeMapPosition() const {
  std::lock_guard<std::mutex> hold(cubeMapLock_);
  return staticCubeMapPosition_;
}

void Visualizer::Render(const KENGINE::FrameRecord& frame) {
  // Without a camera component or a device there is nothing to draw with.
  if (!cameraUpdate_ || !device_) return;
  RenderViewports(cameraUpdate_->GetCameras(), frame);
}

void Visualizer::ApplyCamera(const KCORE::Camera& camera, int viewport) {
  currentViewport_ = viewport;
  Dev& dev = Dev::Instance();
  const KGRAPHICS::RenderTargetEntry* top = dev.GetTop();
  if (top && viewportCount_ > 1) {
    // Each local player's view in its own part of the target.
    const ViewportRect r = Viewport::ComputeRect(viewport, viewportCount_, top->width, top->height);
    dev.SetViewport(int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height), 0.0f, 1.0f);
  } else {
    WholeTarget(dev);
  }
  device_->SetProjection(camera.frustum);
  device_->SetViewMatrix(camera.matrix);
}

void Visualizer::RenderViewports(KCORE::Camera* cameras, uint64_t frameStepMicros) {
  KENGINE::FrameRecord frame;
  frame.gameTime.SetUs(KENGINE::FrameTimes::kFrameSpan, frameStepMicros);
  RenderViewports(cameras, frame);
}

void Visualizer::RenderViewports(KCORE::Camera* cameras, const KENGINE::FrameRecord& frame) {
  if (!device_) return;
  Dev& dev = Dev::Instance();
  const int n = viewportCount_;
  const VisualizerSwitches switches = GetSwitches();
  currentViewport_ = -1;
  if (restartPending_) {
    device_->RestartWarmUp();
    restartPending_ = 0;
  }
  world_->SetParticlesEnabled(switches.particles);
  device_->ResetStreamFrequency();
  world_->UpdatePostFilter();
  // The device's clock is the frame's game time in seconds.
  const uint32_t timeMs = uint32_t(float(frame.gameTime.tickTimeSeconds) * 1000.0f);
  const uint64_t frameStepMicros = frame.gameTime.frameSpanUs;

  // The motion blur reprojects the whole image with one camera: a split
  // screen is drawn without it.
  const uint8_t options[9] = {uint8_t(switches.hdr), uint8_t(switches.antialiasingQuality > 0),
                              uint8_t(switches.postProcess), uint8_t(switches.bloom),
                              uint8_t(switches.shadowQuality > 0), uint8_t(switches.dynamicReflections), 0,
                              uint8_t(switches.depthOfField), uint8_t(switches.motionBlur && n <= 1)};
  device_->SetFrameOptions(options);

  float aspect = float(device_->GetBackBufferWidth()) / float(device_->GetBackBufferHeight());
  if (n == 2) aspect *= 2.0f;
  for (int i = 0; i < n; ++i) {
    KCORE::Camera& c = cameras[i];
    c.aspect = aspect;
    c.zoom = std::atan(0.5f * c.fov) * 1.2820513f;
    const float right = std::tan(0.5f * c.fov) * c.zNear, top = right / aspect;
    c.frustum = KCORE::FrustumRecord{-right, right, -top, top, c.zNear, c.zFar, 0};
  }
  if (switches.particles && n > 0) world_->UpdateParticles(n, cameras, cameras[0].zNear);
  world_->PrepareFrame(n);
  // The passes before the scene (shadows, reflections) hold no pointer from
  // a world or map that may have gone since the last frame.
  PublishSceneInputs(switches);
  dev.SetDepthFunction(kLessEqual);
  world_->UpdateObjects(timeMs, frame);
  PrepareCars();

  // The ambient shadow map: requested, then rendered, then processed over
  // frames, the scene hidden until it is done. The level's first map is made
  // whole in the frame that first draws: spreading it would show the race's
  // first dozen frames black, and the one long frame falls where the level
  // has just loaded. Later redraws keep the pace.
  bool firstFrame = false;
  const bool requested = world_->TakeAmbientRedrawRequest();
  if ((redrawPending_ || requested) && !ambientMade_) {
    redrawPending_ = 0;
    firstFrame = true;
    for (int i = 0; i < n; ++i) world_->RenderAmbientShadowMap(i, n, cameras[i], *renderers_[size_t(i)]);
    // A processor that never reports done must not hold the frame.
    for (int step = 0; step < kAmbientStepLimit && !device_->ProcessAmbientShadow(); ++step) {
    }
    ambientState_ = 3;
    ambientMade_ = true;
  } else if (redrawPending_ || requested) {
    redrawPending_ = 0;
    ambientState_ = 0;
  } else if (ambientState_ == 0) {
    firstFrame = true;
    ambientState_ = 1;
  } else if (ambientState_ == 1) {
    for (int i = 0; i < n; ++i) world_->RenderAmbientShadowMap(i, n, cameras[i], *renderers_[size_t(i)]);
    ambientState_ = 2;
  } else if (ambientState_ == 2) {
    if (device_->ProcessAmbientShadow()) ambientState_ = 3;
  }

  // The device holds one set of cascades: a split screen renders each
  // viewport's right before that viewport's lighting pass (below), so that
  // every viewport is shadowed by cascades fitted to its own camera.
  const bool shadows = switches.shadowQuality > 0;
  const bool shadowsPerViewport = shadows && n > 1;
  KCORE::Vector3 sunDirection = world_->GetSunDirection();
  if (sunDirection.Length() < 0.001f) sunDirection = {1, 1, 1};
  sunDirection.Normalize();
  if (shadows && !shadowsPerViewport) {
    for (int i = 0; i < n; ++i) {
      world_->RenderShadowMaps(i, n, cameras[i], sunDirection, *renderers_[size_t(i)], firstFrame);
      shadowTransforms_[size_t(i)] = device_->GetShadowMatrix();
    }
  }
  if (switches.dynamicReflections && n > 0) world_->UpdateDynamicReflection(cameras[0], timeMs);
  {
    std::unique_lock<std::mutex> hold(cubeMapLock_);
    if (staticCubeMapPending_) {
      const KCORE::Vector3 position = staticCubeMapPosition_;
      staticCubeMapPending_ = 0;
      hold.unlock();
      world_->RenderStaticReflection(position, timeMs);
    }
  }

  // This frame's cascades and reflections.
  PublishSceneInputs(switches);

  device_->BeginSceneColor();
  WholeTarget(dev);
  dev.SetDepthFunction(kLessEqual);
  device_->SetWorldIdentity();

  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    KVISUAL::BatchRenderer& renderer = *renderers_[size_t(i)];
    renderer.Reset();
    uint32_t gathered = world_->GatherInstances(cameras[i], i, renderer);
    gathered += SubmitCars(cameras[i], i, renderer);
    if (gathered > visibleHighWater_) visibleHighWater_ = gathered;
    viewTransforms_[size_t(i)] = device_->GetRenderContext().GetTransform().view;
  }
  dev.SetDepthFunction(kLessEqual);
  frameRateScale_ = frameStepMicros ? float(1000000.0 / (double(frameStepMicros) * 30.0)) : 33.333332f;
  device_->SetMotionBlurScale(frameRateScale_);

  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    projectionRecords_[size_t(i)] = device_->GetRenderContext().GetTransform().frustum;
    DrawMainPass(cameras[i], i);
  }
  DrawDevMenuShapes();
  dev.SetDepthFunction(kAlways);
  if (!shadowsPerViewport)
    for (int k = 0; k < n; ++k)
      shadowTransforms_[size_t(k)] = viewTransforms_[size_t(k)] * shadowTransforms_[size_t(k)];

  // One lighting pass a viewport, each with its own camera, lights and (split)
  // shadow cascades in its own part of the target.
  for (int i = 0; i < std::max(n, 1); ++i) {
    if (shadowsPerViewport) {
      if (!shadowRenderer_) shadowRenderer_ = std::make_unique<KVISUAL::BatchRenderer>(*device_);
      world_->RenderShadowMaps(i, n, cameras[i], sunDirection, *shadowRenderer_, firstFrame);
      shadowTransforms_[size_t(i)] = viewTransforms_[size_t(i)] * device_->GetShadowMatrix();
      // The glass and water of the transparent pass see the last viewport's cascades.
      PublishSceneInputs(switches);
    }
    if (n > 1) ApplyCamera(cameras[i], i);
    if (n > 0) device_->SetLightingCamera(cameras[i]);
    const KGRAPHICS::LightData* lights[kMaxLights + 1] = {};
    const uint32_t lightCount = n > 0 ? world_->GatherLights(cameras[i], lights, kMaxLights) : 0;
    lights[lightCount < kMaxLights ? lightCount : kMaxLights] = nullptr;
    dev.SetSampler(5, world_->GetStaticCubeMap(), 1, 3, 3, 3);
    dev.SetSampler(6, ReflectionMap(switches), 1, 3, 3, 3);
    dev.SetSampler(7, world_->GetLightFalloff(), 7, 3, 3, 3);
    device_->DrawDeferredLighting(lights, switches.shadowQuality > 0 ? world_->GetCascadeMatrices() : nullptr,
                                  world_->GetCascadeVolumes());
  }

  WholeTarget(dev);
  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    DrawTransparentPass(cameras[i], i);
  }
  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    DrawEffectsPass(cameras, timeMs, i);
  }
  dev.SetDepthFunction(kAlways);
  device_->EndSceneColor();
  if (switches.particles)
    world_->DrawParticles(n);
  else
    world_->StepWithoutParticles();

  if (n > 1) {
    // Each viewport's own chain over its part of the frame: its exposure
    // adapts to what its player sees, and its bloom stays in its part.
    const KGRAPHICS::RenderTargetEntry* top = dev.GetTop();
    const uint32_t width = top ? top->width : uint32_t(device_->GetBackBufferWidth());
    const uint32_t height = top ? top->height : uint32_t(device_->GetBackBufferHeight());
    for (int i = 0; i < n; ++i) {
      ApplyCamera(cameras[i], i);
      device_->GetRenderContext().UpdateShaderConstants();
      const ViewportRect r = Viewport::ComputeRect(i, n, width, height);
      const float region[4] = {float(r.x) / float(width), float(r.y) / float(height), float(r.width) / float(width),
                               float(r.height) / float(height)};
      device_->RunViewPostProcess(uint32_t(i), region, i == n - 1);
    }
  } else {
    if (n > 0) ApplyCamera(cameras[0], 0);
    device_->GetRenderContext().UpdateShaderConstants();
    device_->RunPostProcess(uint32_t(n), nullptr);
  }
  WholeTarget(dev);
  hidden_ = ambientState_ != 3;
  if (hidden_) dev.Clear(0, 1.0f, 1);
  // Screen effects and overlays belong to the first viewport only.
  if (n > 0) {
    if (cameras[0].flags & KCORE::CameraFlags::ScreenParticleEffects) world_->DrawScreenEffects();
    world_->DrawScreenOverlay(cameras[0], 0);
  }
  device_->DrawDebugLines();
  device_->SetWorldIdentity();
  WholeTarget(dev);
  currentViewport_ = -1;
  // The lamps' lights point into the cars' visuals, which may go before
  // the next frame.
  ReleaseCarLamps();
}

void Visualizer::RefreshCars() {
  for (CarVisual* car : cars_)
    if (car) car->RefreshWindowParts();
}

void Visualizer::PrepareCars() {
  // The cars stand where the simulation left them for the whole frame, its
  // shadows and reflections included.
  KVISUAL::VisibilitySet* visibility = world_->GetVisibilitySet();
  ReleaseCarLamps();
  for (CarVisual* car : cars_) {
    if (!car) continue;
    car->Prepare();
    car->SyncVisibility(visibility);
    car->AppendLampLights(carLamps_);
  }
  if (!visibility) {
    carLamps_.clear();
    return;
  }
  carLampSet_ = visibility;
  for (KCORE::Light* light : carLamps_) visibility->GetLights().AddDynamicLight(light);
}

void Visualizer::ReleaseCarLamps() {
  if (carLampSet_)
    for (KCORE::Light* light : carLamps_) carLampSet_->GetLights().RemoveDynamicLight(light);
  carLamps_.clear();
  carLampSet_ = nullptr;
}

uint32_t Visualizer::SubmitCars(const KCORE::Camera& camera, int viewport, KVISUAL::BatchRenderer& renderer) {
  if (size_t(viewport) >= carBatches_.size()) carBatches_.resize(size_t(viewport) + 1);
  KVISUAL::InstanceBatches& batches = carBatches_[size_t(viewport)];
  batches.Clear();
  uint32_t submitted = 0;
  for (const CarVisual* car : cars_)
    if (car && !car->IsInVisibilityTree() && car->Submit(batches, renderer, camera, 0) > 0) ++submitted;
  return submitted;
}

size_t Visualizer::DrawDevMenuShapes() {
  const ShowCollisions* collisions = ShowCollisions::GetDrawer();
  const ShowClutterAABBs* boxes = ShowClutterAABBs::GetDrawer();
  if (!collisions && !boxes) {
    if (devMenuLines_) devMenuLines_->Batch().Clear(devMenuLines_->Batch().GetMode());
    return 0;
  }
  // Made on first use: a game without the developer menu keeps no batch.
  if (!devMenuLines_) devMenuLines_ = std::make_unique<KC::LineBatchVisualizer>(4096);
  KCORE::LineBatch& batch = devMenuLines_->Batch();
  // Without a line-batch manager nothing empties the batch after drawing.
  batch.Clear(batch.GetMode());
  const KVISUAL::SceneObjectSet* level = KVISUAL::SceneObjectSet::GetCurrent();
  if (collisions) collisions->DrawCollisions(KC::World::Current(), level, *devMenuLines_);
  if (boxes) boxes->DrawBoxes(level, *devMenuLines_);
  return batch.GetLineCount();
}

void Visualizer::DrawMainPass(const KCORE::Camera& camera, int viewport) {
  Dev& dev = Dev::Instance();
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  device_->BeginGeometryBuffer();
  KGRAPHICS::SetStencilWriteMask(0xFF);
  dev.Clear(0xFFFFFFFFu, 1.0f, 7);
  RefreshCars();
  StencilReplace(0);
  RefreshCars();
  r.DrawSorted(2);
  r.DrawSorted(12);
  KCORE::Camera nearer = camera;
  nearer.frustum.nearPlane -= 0.0015f;
  ApplyCamera(nearer, viewport);
  r.DrawSorted(19);
  ApplyCamera(camera, viewport);
  StencilReplace(1);
  r.DrawSortedIfAny(16);
  r.DrawSorted(0);
  r.DrawRunsCutout(13);
  r.DrawRunsCutout(14);
  r.DrawSorted(1);
  r.DrawSortedDirect(8);
  r.DrawSorted(3);
  if ((camera.flags & KCORE::CameraFlags::ViewportParticles) && ParticlesEnabled()) world_->DrawParticlePass(viewport);
  KGRAPHICS::SetStencilWriteMask(0);
  KGRAPHICS::SetStencilEnable(false);
  StencilReplace(0);
  r.DrawSorted(18);
  const StencilState test = KGRAPHICS::MakeStencil(kNotEqual, 0, 0, kKeep);
  KGRAPHICS::ApplyStencil(test);
  dev.SetDepthFunction(kAlways);
  KVISUAL::BindSceneDepth(*device_);
  dev.SetDepthBias(FloatBits(-0.00001f), 0);
  r.DrawTransparent(10);
  r.DrawRunsCutout(15);
  world_->DrawSkidMarks(camera);
  dev.SetDepthBias(0, 0);
  dev.SetDepthFunction(kLessEqual);
  KGRAPHICS::SetStencilEnable(false);
  KGRAPHICS::SetStencilWriteMask(0xFF);
  dev.ClearStencil(0xFF);
  StencilState background = test;
  background.writeMask = 0xFF;
  background.pass = kReplace;
  KGRAPHICS::ApplyStencil(background);
  world_->DrawBackground(camera);
  KGRAPHICS::SetStencilWriteMask(0);
  KGRAPHICS::SetStencilEnable(false);
  r.DrawRunsByTexture(11);
  device_->EndGeometryBuffer();
}

KGRAPHICS::DevTexture* Visualizer::ReflectionMap(const VisualizerSwitches& switches) const {
  return switches.dynamicReflections ? world_->GetDynamicCubeMap() : world_->GetStaticCubeMap();
}

void Visualizer::PublishSceneInputs(const VisualizerSwitches& switches) {
  KGRAPHICS::ShaderSceneInputs& in = KGRAPHICS::GetShaderSceneInputs();
  const bool shadows = switches.shadowQuality > 0;
  const KGRAPHICS::ShadowMap* map = shadows ? device_->GetShadowMap() : nullptr;
  const KCORE::Matrix4* matrices = shadows ? world_->GetCascadeMatrices() : nullptr;
  for (int c = 0; c < 4; ++c) {
    // Without shadows the maps hold a stale frame: nothing is handed on.
    in.cascadeDepthMaps[c] = map ? map->GetCascadeMaps()[c] : nullptr;
    in.shadowMatrices[c] = matrices ? matrices[c] : KCORE::Matrix4();
  }
  in.shadowJitter = map ? map->GetJitter() : nullptr;
  in.staticReflection = world_->GetStaticCubeMap();
  in.dynamicReflection = world_->GetDynamicCubeMap();
  in.dynamicReflections = switches.dynamicReflections;
}

void Visualizer::DrawTransparentPass(const KCORE::Camera& camera, int viewport) {
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  world_->DrawBackground(camera);
  // The glass and the water bind the reflection map the lighting used
  // themselves (their shader classes): each material's textures replace
  // whatever lies on samplers 0-7.
  r.DrawRunsBlended(19, 2);
  r.DrawRunsBackToFront(9);
  r.DrawTransparent(4);
}

void Visualizer::DrawEffectsPass(const KCORE::Camera* cameras, uint32_t, int viewport) {
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  r.DrawRunsBackToFront(5);
  RefreshCars();
  r.DrawRunsBackToFront(6);
  r.DrawSorted(7);
  world_->DrawEffects(cameras[viewport], viewport);
}

}  // namespace KGAME
