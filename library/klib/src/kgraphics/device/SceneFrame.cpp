// The device's side of the deferred frame: the shared render targets, the
// pass objects, the frame options and the operations the frame driver calls
// in order (shadow maps, geometry buffer, lighting, scene colour, post
// process, cube-map faces).

#include "kgraphics/device/LegacyDevice.h"

#include "kcore/debug/Debug.h"
#include "kgraphics/renderer/AmbientShadowMap.h"
#include "kgraphics/renderer/DeferredLighting.h"
#include "kgraphics/renderer/DeformationTexture.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/renderer/ShadowMap.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"

#include <cstring>
#include <string>

namespace KGRAPHICS {

namespace {
void ReleaseTarget(DevTexture*& t) {
  if (t) DevTexture::Release(t, true);
  t = nullptr;
}
}  // namespace

// Builds the targets and passes once. With passes already present it returns true and keeps them,
// ignoring the folder, so a new size needs ReleaseRenderPasses first; without gfx_ and with no
// passes it returns false.
bool LegacyDevice::CreateRenderPasses(const char* folder) {
  if (!gfx_ || scene_) return scene_ != nullptr;
  const uint32_t W = uint32_t(width_), H = uint32_t(height_);
  const std::string base = folder ? folder : "";
  auto* s = new SceneTargets;
  scene_ = s;
  s->width = W;
  s->height = H;
  s->ldrColour = DevTexture::Create2D(W, H, 1, 18, 0x800);
  s->hdrColour = DevTexture::Create2D(W, H, 1, 70, 0x800);
  for (DevTexture*& g : s->gbuffer) g = DevTexture::Create2D(W, H, 1, 18, 0x800);
  s->occlusion = DevTexture::Create2D(W, H, 1, 18, 0x800);
  s->occlusionScratch = DevTexture::Create2D(W, H, 1, 18, 0x800);
  s->occlusionBlur = FindOrLoadShader((base + "image_gaussian_ssao").c_str(), nullptr);
  s->occlusionBlur->SetVertexFormat(VertexFormat::PosTex1);
  s->geometryDepth = DevTexture::CreateDepthMap(W, H);
  s->linearDepth = DevTexture::CreateDepthMap(W, H);
  s->post = new PostProcess(context_, W, H, present_.width, present_.height, base.c_str());
  // Both maps take the same size, and BeginAmbientShadow pairs the ambient map with the shadow
  // map's depth surface, so the two sizes have to change together.
  s->shadow = new ShadowMap(GetShadowMapSize());
  s->ambient = new AmbientShadowMap(GetShadowMapSize(), base.c_str());
  s->deformation = new DeformationTexture;
  s->lighting = new DeferredLighting(W, H, base.c_str());
  // Mapped here with the other settings tables: frames begin on the render
  // thread, which holds no property pool and could never map it.
  MapTextureGlow();
  KCORE::DebugPrint("Graphics", "Render passes %ux%u, shadow maps %u\n", W, H, GetShadowMapSize());
  return true;
}

// Does nothing without passes, so a second call is accepted. The texture in renderTexture is left
// out of the list because BeginRenderToTexture borrows it from its caller.
void LegacyDevice::ReleaseRenderPasses() {
  SceneTargets* s = scene_;
  if (!s) return;
  delete s->lighting;
  delete s->deformation;
  delete s->ambient;
  delete s->post;
  delete s->shadow;
  for (DevTexture** t : {&s->ldrColour, &s->hdrColour, &s->gbuffer[0], &s->gbuffer[1], &s->gbuffer[2], &s->occlusion,
                         &s->occlusionScratch, &s->geometryDepth, &s->linearDepth})
    ReleaseTarget(*t);
  delete s;
  scene_ = nullptr;
}

PostProcess* LegacyDevice::GetPostProcess() const { return scene_ ? scene_->post : nullptr; }
ShadowMap* LegacyDevice::GetShadowMap() const { return scene_ ? scene_->shadow : nullptr; }
AmbientShadowMap* LegacyDevice::GetAmbientShadowMap() const { return scene_ ? scene_->ambient : nullptr; }
DeferredLighting* LegacyDevice::GetDeferredLighting() const { return scene_ ? scene_->lighting : nullptr; }
DeformationTexture* LegacyDevice::GetDeformationTexture() const { return scene_ ? scene_->deformation : nullptr; }

// Byte 0 selects the HDR target, 1 antialiasing, 7 depth of field and 8 motion blur; 2 and 3 go to
// PostProcess::Run. BeginSceneColor and RunViewPostProcess both read byte 0, so change the options
// between frames, not within one.
void LegacyDevice::SetFrameOptions(const uint8_t options[9]) { std::memcpy(frameOptions, options, 9); }

// ---------------------------------------------------------------------------
// Shadow maps.

bool LegacyDevice::BeginShadowMaps(const KCORE::Camera& camera, const KCORE::Matrix4& shadowMatrix, uint32_t) {
  // The ambient shadow pass uses the same two values. EndShadowMaps leaves them set, so they hold
  // until a later step replaces them.
  renderPhase = 2;
  materialPass = 6;
  if (scene_) scene_->shadow->SetCamera(camera, shadowMatrix);
  return true;
}

void LegacyDevice::BeginShadowCascade(uint32_t index, const KCORE::Camera&, const KCORE::Matrix4& projection) {
  if (scene_) scene_->shadow->BeginCascade(context_, int32_t(index), projection);
}

void LegacyDevice::EndShadowMaps() {
  if (scene_) scene_->shadow->EndCascades(context_);
}

const KCORE::Matrix4& LegacyDevice::GetShadowMatrix() const {
  static const KCORE::Matrix4 identity;
  return scene_ ? scene_->shadow->GetShadowMatrix() : identity;
}

// Only stored here: the next BeginAmbientShadow hands it to the ambient map, which takes its own
// copy, so a later call does not affect a map already begun.
void LegacyDevice::SetAmbientWorldToMap(const KCORE::Matrix4& worldToMap) {
  if (scene_) scene_->ambientWorldToMap = worldToMap;
}

// After true the caller must finish with EndAmbientShadow, which pops the target; after false
// nothing was begun.
bool LegacyDevice::BeginAmbientShadow(const KCORE::Camera& camera, const KCORE::Matrix4& projection) {
  if (!scene_ || !scene_->ambient) return false;
  renderPhase = 2;
  materialPass = 6;
  scene_->ambient->BeginRender(context_, camera, projection, scene_->ambientWorldToMap,
                               scene_->shadow->GetDepthSurface());
  return true;
}

void LegacyDevice::EndAmbientShadow() {
  if (!scene_ || !scene_->ambient) return;
  renderPhase = materialPass = 0;
  scene_->ambient->EndRender(context_);
}

// Runs one step per call and returns true once the map is finished. With no map it also returns
// true, so a caller that repeats until true does not wait forever.
bool LegacyDevice::ProcessAmbientShadow() {
  if (!scene_ || !scene_->ambient) return true;
  return scene_->ambient->Process(*scene_->post);
}

// ---------------------------------------------------------------------------
// Scene colour and geometry buffer.

void LegacyDevice::BeginSceneColor() {
  if (!scene_) return;
  // Falls back to the LDR target when the HDR one is missing. The choice is kept in sceneColour
  // because RunViewPostProcess needs to know which target was filled.
  const bool hdr = frameOptions[0] && scene_->hdrColour;
  scene_->sceneColour = hdr ? scene_->hdrColour : scene_->ldrColour;
  PushColorTarget(Dev::Instance(), scene_->sceneColour, scene_->width, scene_->height, true);
}

void LegacyDevice::BeginGeometryBuffer() {
  if (!scene_) return;
  RenderTargetEntry entry;
  entry.flags = 1;
  entry.width = scene_->width;
  entry.height = scene_->height;
  for (int i = 0; i < 3; ++i) entry.targets[i].texture = scene_->gbuffer[i];
  entry.targets[3].texture = scene_->geometryDepth;
  Dev::Instance().PushRenderTarget(entry, 0);
  renderPhase = 1;
  materialPass = 2;
}

void LegacyDevice::EndGeometryBuffer() {
  if (!scene_) return;
  Dev& dev = Dev::Instance();
  // Popped before the depth steps, which read geometryDepth while it would otherwise still be
  // bound as an output.
  dev.PopRenderTarget();
  renderPhase = materialPass = 0;
  // The depth in metres needs this view's near and far planes: the lighting
  // camera writes them later in the frame, too late for this step (the
  // first frame had none at all, and a changed range was a frame behind).
  context_.GetTransform().SetDepthParams(dev, context_.GetTransform().frustum);
  PostProcess& post = *scene_->post;
  post.Begin();
  post.DownsampleDepthPyramid(scene_->geometryDepth);
  post.LinearizeDepth(scene_->geometryDepth, scene_->linearDepth);
  post.End();
  dev.SetSampler(11, scene_->linearDepth, 0, 3, 3, 3);
}

// Reads the viewport from the device, so the view's viewport has to be set first. The camera is
// copied and used by DrawDeferredLighting, along with the rectangle worked out here.
void LegacyDevice::SetLightingCamera(const KCORE::Camera& camera) {
  if (!scene_) return;
  scene_->lightingCamera = camera;
  Dev& dev = Dev::Instance();
  context_.GetTransform().SetDepthParams(dev, camera.frustum);
  int32_t x = 0, y = 0, w = 0, h = 0;
  dev.GetViewport(&x, &y, &w, &h);
  const float W = float(scene_->width), H = float(scene_->height);
  // A viewport that covers the whole target or is empty gives a rectangle of zeros, which the
  // lighting passes take as the full size. In a 1280x720 target, a viewport at 640, 0 of 640x720
  // counts as a part.
  const bool part = w > 0 && h > 0 && (x != 0 || y != 0 || uint32_t(w) != scene_->width || uint32_t(h) != scene_->height);
  scene_->lightingRect[0] = part ? x : 0;
  scene_->lightingRect[1] = part ? y : 0;
  scene_->lightingRect[2] = part ? w : 0;
  scene_->lightingRect[3] = part ? h : 0;
  // For a full view the frustum scale constant is left untouched. The near plane test also keeps
  // the divisions below from dividing by zero.
  if (!part || camera.frustum.nearPlane <= 0.0f) return;
  // The shaders take the pixel's place across the whole target: scaled and
  // moved so that the viewport's own corners are its frustum's.
  const float du = float(w) / W, dv = float(h) / H, u0 = float(x) / W, v0 = float(y) / H;
  const float sx = camera.frustum.right / camera.frustum.nearPlane, sy = camera.frustum.top / camera.frustum.nearPlane;
  // For that right half du = 0.5, dv = 1, u0 = 0.5 and v0 = 0, so x is scaled by 2 * sx and moved
  // by -sx. With places from -1 to 1 across the target, the viewport's left edge at 0 gives -sx
  // and its right edge at 1 gives sx; y keeps sy and an offset of 0.
  const float scale[4] = {sx / du, sy / dv, sx * (1.0f - 2.0f * u0 - du) / du, sy * (dv - 1.0f + 2.0f * v0) / dv};
  GetConstantTable(ConstantTable::Camera).Write(dev, CameraSlot::ViewFrustumScale, scale, 1);
}

void LegacyDevice::DrawDeferredLighting(const LightData* const* lights, const KCORE::Matrix4* cascades,
                                        const CascadeVolume* volumes) {
  // Needs the linear depth from EndGeometryBuffer and the camera from SetLightingCamera. The
  // passes run in a fixed order: occlusion, then ambient, which samples it, then the light volumes
  // and the sun.
  if (!scene_) return;
  Dev& dev = Dev::Instance();
  SceneTargets& s = *scene_;
  DevTexture* const* cascadeMaps = nullptr;
  DevTexture* jitter = nullptr;
  if (s.shadow) {
    s.shadow->BindForScene(dev);
    cascadeMaps = s.shadow->GetCascadeMaps();
    jitter = s.shadow->GetJitter();
  }
  // The passes find their pixels in the whole geometry buffer, also when
  // they light one viewport of it (the depth steps leave the viewport's size).
  const float resolution[4] = {float(s.width), float(s.height), 1.0f / float(s.width), 1.0f / float(s.height)};
  GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::ViewportResolution, resolution, 1);
  if (s.lighting) {
    s.lighting->SetViewRect(s.lightingRect[0], s.lightingRect[1], s.lightingRect[2], s.lightingRect[3]);
    LightingInputs in;
    in.linearDepth = s.linearDepth;
    for (int i = 0; i < 3; ++i) in.gbuffer[i] = s.gbuffer[i];
    in.occlusion = s.occlusion;
    in.occlusionQuality = occlusionQuality;
    if (s.ambient) {
      // Uploaded on each call, since the depth span changes with the ambient map's camera and the
      // curve values come from a mapped table.
      s.ambient->UploadCurve();
      in.ambientMap = s.ambient->GetFinalMap();
      in.worldToMap = &s.ambient->GetWorldToMap();
    }
    // At quality 0 the occlusion target keeps its old contents; DrawAmbient then picks its shader
    // without occlusion.
    if (occlusionQuality > 0) {
      BeginScreenOcclusion();
      s.lighting->DrawScreenOcclusion(context_, in, s.lightingCamera);
      EndScreenOcclusion();
    }
    s.lighting->DrawAmbient(context_, in, s.lightingCamera);
    s.lighting->DrawLights(context_, lights, in, s.lightingCamera);
    s.lighting->DrawSun(context_, in, s.lightingCamera, cascades, volumes, cascadeMaps, jitter,
                        GetDeviceLightSet().sunDirection);
  }
  // Sampler 8 held the noise texture during the occlusion and ambient passes, so the geometry
  // textures are bound for scene draws after lighting is done.
  dev.SetSampler(14, s.gbuffer[0], 6, 3, 3, 3);
  dev.SetSampler(15, s.gbuffer[1], 6, 3, 3, 3);
  dev.SetSampler(8, s.gbuffer[2], 6, 3, 3, 3);
  dev.SetBlendMode(0);
  renderPhase = 3;
  materialPass = 0;
  dev.SetViewport(0, 0, int32_t(s.width), int32_t(s.height), 0.0f, 1.0f);
}

void LegacyDevice::BeginScreenOcclusion() {
  if (!scene_) return;
  Dev& dev = Dev::Instance();
  PushColorTarget(dev, scene_->occlusion, scene_->width, scene_->height, true);
  dev.SetViewport(0, 0, int32_t(scene_->width), int32_t(scene_->height), 0.0f, 1.0f);
  renderPhase = 1;
  materialPass = 2;
}

void LegacyDevice::EndScreenOcclusion() {
  if (!scene_) return;
  Dev& dev = Dev::Instance();
  dev.PopRenderTarget();
  renderPhase = materialPass = 0;
  PostProcess& post = *scene_->post;
  const uint32_t w = scene_->occlusionScratch->width, h = scene_->occlusionScratch->height;
  ShaderConstantTable& transform = GetConstantTable(ConstantTable::Transform);
  post.Begin();
  const float size[4] = {float(w), float(h), 0, 0};
  // The size holds for both blur passes; only the direction in GenericParam1 changes between them.
  transform.Write(dev, TransformSlot::GenericParam2, size);
  const float horizontal[4] = {1, 0, 0, 0};
  transform.Write(dev, TransformSlot::GenericParam1, horizontal);
  post.ApplyShader(scene_->occlusionBlur, scene_->occlusion, scene_->occlusionScratch, w, h, w, h);
  const float vertical[4] = {0, 1, 0, 0};
  transform.Write(dev, TransformSlot::GenericParam1, vertical);
  // The second pass writes back into occlusion, so the ambient pass finds the blurred result in
  // the texture it was given.
  post.ApplyShader(scene_->occlusionBlur, scene_->occlusionScratch, scene_->occlusion, w, h, w, h);
  post.End();
}

void LegacyDevice::EndSceneColor() {
  if (!scene_) return;
  Dev::Instance().PopRenderTarget();
  renderPhase = materialPass = 0;
}

void LegacyDevice::RunPostProcess(uint32_t, const void*) {
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  RunViewPostProcess(0, whole, true);
}

// Called once per view. Ending the frame waits for last: clearing sceneColour earlier would send
// the remaining views to ldrColour even when the scene was drawn in HDR.
void LegacyDevice::RunViewPostProcess(uint32_t view, const float region[4], bool last) {
  if (!scene_) return;
  PostProcess& post = *scene_->post;
  post.Begin();
  post.SetAntialiasingEnabled(frameOptions[1] != 0);
  post.SetDepthOfFieldEnabled(frameOptions[7] != 0);
  post.SetMotionBlurEnabled(frameOptions[8] != 0);
  post.SetLinearDepth(scene_->linearDepth);
  const TransformState transforms = context_.GetTransform();
  DevTexture* scene = scene_->sceneColour ? scene_->sceneColour : scene_->ldrColour;
  PostProcess::Region part;
  if (region) part = {region[0], region[1], region[2], region[3]};
  // HDR is reported when the option is on and the source really is hdrColour, so the LDR fallback
  // is not treated as HDR.
  post.Run(scene, scene_->gbuffer[2], transforms, frameOptions[0] && scene_->hdrColour && scene == scene_->hdrColour,
           frameOptions[2] != 0, frameOptions[3] != 0, view, part);
  post.End();
  if (!last) return;
  scene_->sceneColour = nullptr;
  if (scene_->shadow) scene_->shadow->UnbindForScene(Dev::Instance());
}

// ---------------------------------------------------------------------------
// Deformation, cube maps and setters.

bool LegacyDevice::UploadDeformation(const void* mainBlocks, const void* secondBlocks, uint32_t count) {
  return scene_ && scene_->deformation && scene_->deformation->Upload(mainBlocks, secondBlocks, count);
}

void LegacyDevice::SwapDeformation() {
  if (scene_ && scene_->deformation) scene_->deformation->Swap();
}

void LegacyDevice::BeginCubeMapPass() {
  renderPhase = materialPass = 4;
  if (scene_) scene_->renderTexture = nullptr;
}

void LegacyDevice::EndCubeMapPass() { renderPhase = materialPass = 0; }

// There is one slot for the open texture, so finish a face with EndRenderToTexture before
// beginning the next. A null texture pushes nothing.
void LegacyDevice::BeginRenderToTexture(DevTexture* texture, uint32_t face) {
  if (!scene_ || !texture) return;
  scene_->renderTexture = texture;
  scene_->renderFace = face;
  Dev& dev = Dev::Instance();
  PushColorTarget(dev, texture, texture->width, texture->height, true, face);
  dev.SetViewport(0, 0, int32_t(texture->width), int32_t(texture->height), 0.0f, 1.0f);
}

void LegacyDevice::EndRenderToTexture() {
  // renderTexture marks an open target; this test keeps an unmatched call from popping a target
  // that another step pushed.
  if (!scene_ || !scene_->renderTexture) return;
  Dev::Instance().PopRenderTarget();
  scene_->renderTexture = nullptr;
}

void LegacyDevice::SetMotionBlurScale(float s) {
  const float params[4] = {s, -s, 0.0f, 0.0f};
  SetGlobalConstant(GlobalSlot::MotionBlurParams, params);
}

void LegacyDevice::LoadPrimaryLut(const KCORE::Image* image) {
  if (PostProcess* post = GetPostProcess()) post->LoadPrimaryLut(image);
}

bool LegacyDevice::LoadPrimaryLut(const char* path) {
  PostProcess* post = GetPostProcess();
  return post && post->LoadPrimaryLut(path);
}

// Nothing is kept on the device, so values given before CreateRenderPasses are lost and have to be
// sent again.
void LegacyDevice::SetExposureControl(float minimum, float maximum, float target, float rate) {
  if (PostProcess* post = GetPostProcess()) post->SetExposureControl(minimum, maximum, target, rate);
}

void LegacyDevice::SetBloomParameters(float value1, float value2, float value3, const float colour[3], float scale) {
  if (PostProcess* post = GetPostProcess()) post->SetBloomParameters(value1, value2, value3, colour, scale);
}

}  // namespace KGRAPHICS
