/*
 * Renders an ambient shadow depth map from a camera and filters it over many calls into the
 * texture that the lighting samples. BeginRender and EndRender enclose the depth draw, and the
 * latter rewinds the filter. Process then takes one step per call: linearize, fill in batches,
 * blur. Two work textures swap the roles of source and target, while the settings come from a
 * mapped table with built-in defaults.
 */
#include "kgraphics/renderer/AmbientShadowMap.h"

#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"

#include <algorithm>
#include <string>

namespace KGRAPHICS {

namespace {
constexpr const char* kTable = "Data.Rendering.Lighting.AO.reference";
constexpr uint32_t kFillIterations = 32;
}  // namespace

AmbientShadowMap::AmbientShadowMap(uint32_t size, const char* folder) : size_(size) {
  ReadSettings();
  final_ = DevTexture::Create2D(size, size, 1, 71, 0x800);
  depth_ = DevTexture::CreateDepthMap(size, size);
  work_[0] = DevTexture::Create2D(size, size, 1, 71, 0x800);
  work_[1] = DevTexture::Create2D(size, size, 1, 71, 0x800);
  const std::string base = folder ? folder : "";
  linearize_ = LoadImageShader((base + "image_linearize_depth").c_str());
  linearize_->SetFilter(0, 6);
  fill_ = LoadImageShader((base + "image_ambient_depth_fill").c_str());
  blur_ = LoadImageShader((base + "image_gaussian_generic_1d").c_str());
}

AmbientShadowMap::~AmbientShadowMap() {
  KCORE::UnmapTable(settings_);
  for (DevTexture* t : {final_, depth_, work_[0], work_[1]})
    if (t) DevTexture::Release(t, true);
}

void AmbientShadowMap::ReadSettings() {
  // Any earlier mapping goes first. The entries below point into this object, so the destructor
  // has to unmap as well.
  KCORE::UnmapTable(settings_);
  // Defaults are set before mapping, so they do not overwrite values that come from the table.
  range = 64.0f;
  power = 3.0f;
  minimum = 0.01f;
  maximum = 1.0f;
  blurRadius = 16.0f;
  blurFalloff = 100.0f;
  const KCORE::MappedEntry entries[] = {
      {"Range", KCORE::kMappedFloat, &range},           {"Power", KCORE::kMappedFloat, &power},
      {"Min", KCORE::kMappedFloat, &minimum},           {"Max", KCORE::kMappedFloat, &maximum},
      {"BlurRadius", KCORE::kMappedFloat, &blurRadius}, {"BlurFalloff", KCORE::kMappedFloat, &blurFalloff},
      {nullptr, 0, nullptr}};
  settings_ = MapSettingsTable(kTable, entries);
}

void AmbientShadowMap::BeginRender(DevContext& context, const KCORE::Camera& camera,
                                   const KCORE::Matrix4& projection, const KCORE::Matrix4& worldToMap,
                                   DevSurface* depthSurface) {
  Dev* dev = context.GetDev();
  if (!dev) return;
  depthSpan_ = camera.zFar - camera.zNear;
  worldToMap_ = worldToMap;
  context.RenderToTarget(depth_, depthSurface, 0, 0, size_, size_);
  TransformState& t = context.GetTransform();
  t.SetWorld(KCORE::Matrix4());
  t.SetView(*dev, camera.matrix);
  t.SetProjectionMatrix(camera.frustum, projection);
  dev->SetDepth(true, 4);
  dev->SetCullMode(1);
  dev->SetDepthBias(0, 0);
  dev->Clear(0, 1.0f, 2);
}

void AmbientShadowMap::EndRender(DevContext& context) {
  if (Dev* dev = context.GetDev()) {
    context.PopTarget();
    dev->SetCullMode(3);
    dev->SetDepthBias(0, 0);
  }
  // Restarts Process; without this it would stay in its finished state and the new depth would not
  // be filtered.
  state_ = pingPong_ = iterations_ = 0;
}

// Returns false while work remains. After EndRender it takes ten calls: one to linearize, eight
// with four fill steps each, giving 32, and one to blur, which returns true. Later calls return
// true and draw nothing.
bool AmbientShadowMap::Process(PostProcess& post) {
  Dev& dev = Dev::Instance();
  ShaderConstantTable& transform = GetConstantTable(ConstantTable::Transform);
  const uint32_t n = size_;
  switch (state_) {
    case 0: {
      post.Begin();
      const float p1[4] = {0, 0, 1, 0};
      transform.Write(dev, TransformSlot::GenericParam1, p1);
      post.ApplyShader(linearize_, depth_, work_[pingPong_], n, n, n, n);
      post.End();
      // After the flip, work_[1 - pingPong_] holds the newest result and work_[pingPong_] is free
      // to be written.
      pingPong_ ^= 1;
      state_ = 1;
      return false;
    }
    case 1: {
      post.Begin();
      for (int i = 0; i < 4; ++i) {
        post.ApplyShader(fill_, work_[1 - pingPong_], work_[pingPong_], n, n, n, n);
        pingPong_ ^= 1;
        ++iterations_;
      }
      post.End();
      if (iterations_ >= kFillIterations) state_ = 2;
      return false;
    }
    case 2: {
      post.Begin();
      // The radius cannot exceed the map's side. The default falloff of 100 becomes about 0.0143.
      const float radius = std::min(float(n), blurRadius), falloff = blurFalloff * (1.0f / 7000.0f);
      const float p2[4] = {float(n), float(n), 0, 0};
      const float h[4] = {1, 0, radius, falloff};
      transform.Write(dev, TransformSlot::GenericParam1, h);
      transform.Write(dev, TransformSlot::GenericParam2, p2);
      post.ApplyShader(blur_, work_[1 - pingPong_], work_[pingPong_], n, n, n, n);
      pingPong_ ^= 1;
      const float v[4] = {0, 1, radius, falloff};
      transform.Write(dev, TransformSlot::GenericParam1, v);
      // final_ is written in this step alone, so lighting keeps sampling the previous blurred map
      // until now.
      post.ApplyShader(blur_, work_[1 - pingPong_], final_, n, n, n, n);
      post.End();
      state_ = 3;
      return true;
    }
    default:
      return true;
  }
}

void AmbientShadowMap::UploadCurve() {
  // A depth span of 640 with the default range of 64 gives 10 as the first value.
  const float curve[4] = {depthSpan_ / range, power, minimum, maximum};
  SetGlobalConstant(GlobalSlot::PostAoLowCurve, curve);
}

}  // namespace KGRAPHICS
