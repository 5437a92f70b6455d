/*
 * Renders depth maps, one per cascade index, and binds the map at index 4 for the scene's shaders.
 * SetCamera stores the camera that BeginCascade reads, so it has to come first; BeginCascade then
 * sets up target, transforms, culling and bias for one map, and EndCascades pops the target and
 * puts culling and bias back. Bias values and the face choice come from a settings table mapped
 * straight onto the object's fields. The constructor also builds a small jitter texture of random
 * disc offsets.
 */
#include "kgraphics/renderer/ShadowMap.h"

#include <random>
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"

#include <cmath>
#include <cstring>

namespace KGRAPHICS {

namespace {
constexpr const char* kShadowMapTable = "Data.Effect.ShadowMap.x360";

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
}  // namespace

ShadowMap::ShadowMap(uint32_t size) : size_(size) {
  ReadSettings();
  for (DevTexture*& map : maps_) map = DevTexture::CreateDepthMap(size, size);
  depth_ = DevSurface::CreateDepth(size * 2, size * 2, 75, 0);
  // Code 18 is a four-byte A8R8G8B8 format, which the x * 4 texel step below depends on.
  jitter_ = DevTexture::Create2D(32, 32, 1, 18, 0);
  // Unit-disc offsets with their angle's direction: the sun shader rotates
  // its taps by them.
  if (jitter_ && jitter_->texture) {
    PLATFORM::GfxLockedRect rect;
    if (jitter_->texture->LockRect(0, 0, &rect) == PLATFORM::GFX_OK && rect.bits) {
      // The fixed seed makes the pattern the same on every run.
      std::mt19937 random(5489u);
      for (uint32_t y = 0; y < 32; ++y) {
        auto* row = static_cast<uint8_t*>(rect.bits) + size_t(y) * uint32_t(rect.pitch);
        for (uint32_t x = 0; x < 32; ++x) {
          const double u1 = double(random()) * (1.0 / 4294967296.0);
          const double u2 = double(random()) * (1.0 / 4294967296.0);
          // The square root spreads points evenly over the disc's area; using u2 itself would
          // crowd them at the centre.
          const double a = 2.0 * 3.14159265358979 * u1, r = std::sqrt(u2);
          uint8_t* texel = row + x * 4;  // B, G, R, A in memory
          // Maps -1..1 to 0..255, so -1 is stored as 0, 0 as 128 and 1 as 255.
          texel[3] = uint8_t(std::lround((r * std::sin(a) + 1) / 2 * 255));
          texel[2] = uint8_t(std::lround((r * std::cos(a) + 1) / 2 * 255));
          texel[1] = uint8_t(std::lround((std::sin(a) + 1) / 2 * 255));
          texel[0] = uint8_t(std::lround((std::cos(a) + 1) / 2 * 255));
        }
      }
      jitter_->texture->UnlockRect(0, 0);
    }
  }
}

ShadowMap::~ShadowMap() {
  // The mapped entries hold pointers to this object's fields, so the mapping has to go before they
  // do.
  KCORE::UnmapTable(settings_);
  for (DevTexture*& map : maps_)
    if (map) DevTexture::Release(map, true);
  if (depth_) depth_->Release();
  if (jitter_) DevTexture::Release(jitter_, true);
}

void ShadowMap::ReadSettings() {
  KCORE::UnmapTable(settings_);
  const KCORE::MappedEntry entries[] = {{"DepthBias", KCORE::kMappedFloat, &depthBias},
                                        {"SlopeScaleDepthBias", KCORE::kMappedFloat, &slopeScaleDepthBias},
                                        {"DrawFrontFaces", KCORE::kMappedBool, &drawFrontFaces},
                                        {nullptr, 0, nullptr}};
  // Null when there is no current property pool; the fields then keep the values they had.
  settings_ = MapSettingsTable(kShadowMapTable, entries);
}

void ShadowMap::SetCamera(const KCORE::Camera& camera, const KCORE::Matrix4& shadowMatrix) {
  shadowMatrix_ = shadowMatrix;
  camera_ = camera;
  cascade_ = -1;
}

void ShadowMap::BeginCascade(DevContext& context, int32_t index, const KCORE::Matrix4& projection) {
  Dev* dev = context.GetDev();
  if (!dev || index < 0 || index > 4) return;
  cascade_ = index;
  context.RenderToTarget(maps_[index], depth_, 0, 0, size_, size_);
  TransformState& t = context.GetTransform();
  t.SetWorld(KCORE::Matrix4());
  t.SetView(*dev, camera_.matrix);
  t.SetProjectionMatrix(camera_.frustum, projection);
  dev->SetDepth(true, 4);
  dev->SetCullMode(drawFrontFaces ? 3 : 2);
  dev->SetDepthBias(FloatBits(depthBias), FloatBits(slopeScaleDepthBias));
}

void ShadowMap::EndCascades(DevContext& context) {
  Dev* dev = context.GetDev();
  cascade_ = -1;
  if (!dev) return;
  context.PopTarget();
  dev->SetCullMode(3);
  dev->SetDepthBias(0, 0);
}

void ShadowMap::BindForScene(Dev& dev) {
  dev.SetSampler(10, maps_[4], 9, 3, 3, 3);
  dev.SetSampler(16 + 3, maps_[4], 6, 3, 3, 3);
}

// Clears the same two slots that BindForScene fills, so the pair must change together.
void ShadowMap::UnbindForScene(Dev& dev) {
  dev.SetSamplerTexture(10, nullptr);
  dev.SetSamplerTexture(16 + 3, nullptr);
}

}  // namespace KGRAPHICS
