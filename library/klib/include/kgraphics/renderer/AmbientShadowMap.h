#pragma once
// The top-down ambient shadow map: a depth image of the level rendered on
// request, then linearised, filled and blurred over ten frames into the map
// the ambient and occlusion passes read through a view-to-map matrix.

#include "kcore/property/MappedTable.h"
#include "kgraphics/device/Material.h"

#include <cstdint>

namespace KGRAPHICS {

class DevContext;
class DevSurface;
class DevTexture;
class PostProcess;
class Shader;

class AmbientShadowMap {
 public:
  AmbientShadowMap(uint32_t size, const char* shaderFolder);
  ~AmbientShadowMap();
  AmbientShadowMap(const AmbientShadowMap&) = delete;
  AmbientShadowMap& operator=(const AmbientShadowMap&) = delete;

  // The defaults, then "Data.Rendering.Lighting.AO.reference" mapped onto
  // the settings below, which follow later edits of the table.
  void ReadSettings();
  void BeginRender(DevContext& context, const KCORE::Camera& camera, const KCORE::Matrix4& projection,
                   const KCORE::Matrix4& worldToMap, DevSurface* depthSurface);
  void EndRender(DevContext& context);
  // One processing step; true once the final map is complete.
  bool Process(PostProcess& post);
  void UploadCurve();

  DevTexture* GetFinalMap() const { return final_; }
  DevTexture* GetDepthMap() const { return depth_; }
  const KCORE::Matrix4& GetWorldToMap() const { return worldToMap_; }
  uint32_t GetState() const { return state_; }
  uint32_t GetIterations() const { return iterations_; }

  float range = 64.0f, power = 3.0f, minimum = 0.01f, maximum = 1.0f, blurRadius = 16.0f, blurFalloff = 100.0f;

 private:
  KCORE::MappedTable* settings_ = nullptr;
  uint32_t size_;
  DevTexture* final_ = nullptr;
  DevTexture* depth_ = nullptr;
  DevTexture* work_[2] = {};
  Shader* linearize_ = nullptr;
  Shader* fill_ = nullptr;
  Shader* blur_ = nullptr;
  KCORE::Matrix4 worldToMap_;
  float depthSpan_ = 1.0f;
  uint32_t state_ = 0, pingPong_ = 0, iterations_ = 0;
};

}  // namespace KGRAPHICS
