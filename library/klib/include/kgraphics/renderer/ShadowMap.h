#pragma once
// The sun's cascaded shadow maps: four R32F maps rendered each frame from the
// cascade cameras the environment computes, a fifth bound for the scene
// passes, the depth-stencil surface they (and the ambient map) render with,
// the jitter texture the sun pass reads and the depth-bias settings.

#include "kcore/property/MappedTable.h"
#include "kgraphics/device/Material.h"

#include <cstdint>

namespace KGRAPHICS {

class DevContext;
class DevSurface;
class DevTexture;
class Dev;

class ShadowMap {
 public:
  explicit ShadowMap(uint32_t size);
  ~ShadowMap();
  ShadowMap(const ShadowMap&) = delete;
  ShadowMap& operator=(const ShadowMap&) = delete;

  // Maps "Data.Effect.ShadowMap.x360" (DepthBias, SlopeScaleDepthBias,
  // DrawFrontFaces) onto the fields below: each cascade uses their live values.
  void ReadSettings();
  void SetCamera(const KCORE::Camera& camera, const KCORE::Matrix4& shadowMatrix);
  void BeginCascade(DevContext& context, int32_t index, const KCORE::Matrix4& projection);
  void EndCascades(DevContext& context);
  void BindForScene(Dev& dev);
  void UnbindForScene(Dev& dev);
  DevTexture* const* GetCascadeMaps() const { return maps_; }
  DevTexture* GetJitter() const { return jitter_; }
  DevSurface* GetDepthSurface() const { return depth_; }
  const KCORE::Matrix4& GetShadowMatrix() const { return shadowMatrix_; }
  int32_t GetCurrentCascade() const { return cascade_; }
  uint32_t GetSize() const { return size_; }

  // No defaults are given before the mapping; zero where the table lacks a key.
  float depthBias = 0.0f;
  float slopeScaleDepthBias = 0.0f;
  KCORE::MappedBool drawFrontFaces = 0;

 private:
  KCORE::MappedTable* settings_ = nullptr;
  KCORE::Camera camera_;
  KCORE::Matrix4 shadowMatrix_;
  uint32_t size_;
  int32_t cascade_ = -1;
  DevTexture* maps_[5] = {};
  DevSurface* depth_ = nullptr;
  DevTexture* jitter_ = nullptr;
};

}  // namespace KGRAPHICS
