#include "kgame/render/Visualizer.h"

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/state/Dev.h"

#include <cmath>
#include <cstring>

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

void WholeTarget(Dev& dev) {
  const KGRAPHICS::RenderTargetEntry* top = dev.GetTop();
  if (top) dev.SetViewport(0, 0, int32_t(top->width), int32_t(top->height), 0.0f, 1.0f);
}

}  // namespace

Visualizer::Visualizer(KGRAPHICS::LegacyDevice& device, VisualizerWorld& world, int viewports)
    : device_(device), world_(world), viewportCount_(viewports < 0 ? 0 : viewports) {
  for (int i = 0; i < viewportCount_; ++i) renderers_.push_back(std::make_unique<KVISUAL::BatchRenderer>(device));
  shadowTransforms_.resize(size_t(viewportCount_));
  viewTransforms_.resize(size_t(viewportCount_));
  projectionRecords_.resize(size_t(viewportCount_));
}

Visualizer::~Visualizer() = default;

void Visualizer::ApplyCamera(const KCORE::Camera& camera, int viewport) {
  currentViewport_ = viewport;
  WholeTarget(Dev::Instance());
  device_.SetProjection(camera.frustum);
  device_.SetViewMatrix(camera.matrix);
}

void Visualizer::RenderViewports(KCORE::Camera* cameras, uint64_t frameStepMicros) {
  Dev& dev = Dev::Instance();
  const int n = viewportCount_;
  currentViewport_ = -1;
  restartPending_ = 0;
  device_.ResetStreamFrequency();
  const uint32_t timeMs = uint32_t(frameStepMicros / 1000);

  const uint8_t options[9] = {uint8_t(switches.hdr), uint8_t(switches.antialiasingQuality > 0),
                              uint8_t(switches.postProcess), uint8_t(switches.bloom),
                              uint8_t(switches.shadowQuality > 0), uint8_t(switches.dynamicReflections), 0,
                              uint8_t(switches.depthOfField), uint8_t(switches.motionBlur)};
  device_.SetFrameOptions(options);

  float aspect = float(device_.GetBackBufferWidth()) / float(device_.GetBackBufferHeight());
  if (n == 2) aspect *= 2.0f;
  for (int i = 0; i < n; ++i) {
    KCORE::Camera& c = cameras[i];
    c.aspect = aspect;
    c.zoom = std::atan(0.5f * c.fov) * 1.2820513f;
    const float right = std::tan(0.5f * c.fov) * c.zNear, top = right / aspect;
    c.frustum = KCORE::FrustumRecord{-right, right, -top, top, c.zNear, c.zFar, 0};
  }
  world_.PrepareFrame(n);
  dev.SetDepthFunction(kLessEqual);
  world_.UpdateObjects(timeMs);

  // The ambient shadow map: requested, then rendered, then processed over frames.
  bool firstFrame = false;
  const bool requested = world_.TakeAmbientRedrawRequest();
  if (redrawPending_ || requested) {
    redrawPending_ = 0;
    ambientState_ = 0;
  } else if (ambientState_ == 0) {
    firstFrame = true;
    ambientState_ = 1;
  } else if (ambientState_ == 1) {
    for (int i = 0; i < n; ++i) world_.RenderAmbientShadowMap(i, n, cameras[i], *renderers_[size_t(i)]);
    ambientState_ = 2;
  } else if (ambientState_ == 2) {
    if (device_.ProcessAmbientShadow()) ambientState_ = 3;
  }

  if (switches.shadowQuality > 0) {
    KCORE::Vector3 d = world_.GetSunDirection();
    if (d.Length() < 0.001f) d = {1, 1, 1};
    d.Normalize();
    for (int i = 0; i < n; ++i) {
      world_.RenderShadowMaps(i, n, cameras[i], d, *renderers_[size_t(i)], firstFrame);
      shadowTransforms_[size_t(i)] = device_.GetShadowMatrix();
    }
  }
  if (switches.dynamicReflections && n > 0) world_.UpdateDynamicReflection(cameras[0], timeMs);
  if (staticCubeMapPending_) {
    world_.RenderStaticReflection(staticCubeMapPosition_, timeMs);
    staticCubeMapPending_ = 0;
  }

  device_.BeginSceneColor();
  WholeTarget(dev);
  dev.SetDepthFunction(kLessEqual);
  device_.SetWorldIdentity();

  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    KVISUAL::BatchRenderer& renderer = *renderers_[size_t(i)];
    renderer.Reset();
    const uint32_t gathered = world_.GatherInstances(cameras[i], i, renderer);
    if (gathered > visibleHighWater_) visibleHighWater_ = gathered;
    viewTransforms_[size_t(i)] = device_.GetRenderContext().GetTransform().view;
  }
  dev.SetDepthFunction(kLessEqual);
  frameRateScale_ = frameStepMicros ? float(1000000.0 / (double(frameStepMicros) * 30.0)) : 33.333332f;
  device_.SetMotionBlurScale(frameRateScale_);

  for (int i = 0; i < n; ++i) {
    ApplyCamera(cameras[i], i);
    projectionRecords_[size_t(i)] = device_.GetRenderContext().GetTransform().frustum;
    DrawMainPass(cameras[i], i);
  }
  dev.SetDepthFunction(kAlways);
  for (int k = 0; k < n; ++k)
    shadowTransforms_[size_t(k)] = viewTransforms_[size_t(k)] * shadowTransforms_[size_t(k)];

  if (n > 0) device_.SetLightingCamera(cameras[0]);
  const KGRAPHICS::LightData* lights[kMaxLights + 1] = {};
  const uint32_t lightCount = n > 0 ? world_.GatherLights(cameras[0], lights, kMaxLights) : 0;
  lights[lightCount < kMaxLights ? lightCount : kMaxLights] = nullptr;
  dev.SetSampler(5, world_.GetStaticCubeMap(), 1, 3, 3, 3);
  dev.SetSampler(6, switches.dynamicReflections ? world_.GetDynamicCubeMap() : world_.GetStaticCubeMap(), 1, 3, 3,
                 3);
  dev.SetSampler(7, world_.GetLightFalloff(), 7, 3, 3, 3);
  device_.DrawDeferredLighting(lights, switches.shadowQuality > 0 ? world_.GetCascadeMatrices() : nullptr,
                               world_.GetCascadeVolumes());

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
  device_.EndSceneColor();
  if (switches.particles) world_.DrawParticles(n);

  if (n > 0) ApplyCamera(cameras[0], 0);
  device_.GetRenderContext().UpdateShaderConstants();
  device_.RunPostProcess(uint32_t(n), nullptr);
  WholeTarget(dev);
  hidden_ = ambientState_ != 3;
  if (hidden_) dev.Clear(0, 1.0f, 1);
  if (n > 0) world_.DrawScreenOverlay(cameras[0], 0);
  device_.DrawDebugLines();
  device_.SetWorldIdentity();
  WholeTarget(dev);
  currentViewport_ = -1;
}

void Visualizer::DrawMainPass(const KCORE::Camera& camera, int viewport) {
  Dev& dev = Dev::Instance();
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  device_.BeginGeometryBuffer();
  KGRAPHICS::SetStencilWriteMask(0xFF);
  dev.Clear(0xFFFFFFFFu, 1.0f, 7);
  StencilReplace(0);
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
  KGRAPHICS::SetStencilWriteMask(0);
  KGRAPHICS::SetStencilEnable(false);
  StencilReplace(0);
  r.DrawSorted(18);
  const StencilState test = KGRAPHICS::MakeStencil(kNotEqual, 0, 0, kKeep);
  KGRAPHICS::ApplyStencil(test);
  dev.SetDepthFunction(kAlways);
  KVISUAL::BindSceneDepth(device_);
  dev.SetDepthBias(FloatBits(-0.00001f), 0);
  r.DrawTransparent(10);
  r.DrawRunsCutout(15);
  world_.DrawSkidMarks(camera);
  dev.SetDepthBias(0, 0);
  dev.SetDepthFunction(kLessEqual);
  KGRAPHICS::SetStencilEnable(false);
  KGRAPHICS::SetStencilWriteMask(0xFF);
  dev.ClearStencil(0xFF);
  StencilState background = test;
  background.writeMask = 0xFF;
  background.pass = kReplace;
  KGRAPHICS::ApplyStencil(background);
  world_.DrawBackground(camera);
  KGRAPHICS::SetStencilWriteMask(0);
  KGRAPHICS::SetStencilEnable(false);
  r.DrawRunsByTexture(11);
  device_.EndGeometryBuffer();
}

void Visualizer::DrawTransparentPass(const KCORE::Camera& camera, int viewport) {
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  world_.DrawBackground(camera);
  Dev::Instance().SetSampler(6, world_.GetDynamicCubeMap(), 1, 3, 3, 3);
  r.DrawRunsBlended(19, 2);
  r.DrawRunsBackToFront(9);
  r.DrawTransparent(4);
}

void Visualizer::DrawEffectsPass(const KCORE::Camera* cameras, uint32_t, int viewport) {
  KVISUAL::BatchRenderer& r = *renderers_[size_t(viewport)];
  r.DrawRunsBackToFront(5);
  r.DrawRunsBackToFront(6);
  r.DrawSorted(7);
  world_.DrawEffects(cameras[viewport], viewport);
}

}  // namespace KGAME
