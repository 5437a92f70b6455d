#pragma once
// Lights the scene colour from the geometry buffer: the ambient pass, the
// omni and spot lights with additive blending (bounded in depth by stencil
// marks, far lights before near ones) and the sun in four cascades, each
// pass limited to scene pixels by the stencil; also the screen-space
// occlusion pass.

#include "kcore/math/Matrix4.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/renderer/RenderCommon.h"

#include <cstdint>
#include <vector>

namespace KGRAPHICS {

class DevContext;
class DevTexture;
class DevVertexBuffer;
class Shader;

struct LightVertex {
  float position[3];
  float viewPosition[3];
  float colour[3];
  float params[3];
};
struct LightSpotVertex {
  float position[3];
  float viewPosition[3];
  float colour[3];
  float params[3];
  float axis[3];
};
static_assert(sizeof(LightVertex) == 48 && sizeof(LightSpotVertex) == 60, "light vertex sizes");

// What the light passes read of the frame.
struct LightingInputs {
  DevTexture* linearDepth = nullptr;
  DevTexture* gbuffer[3] = {};
  DevTexture* occlusion = nullptr;
  DevTexture* ambientMap = nullptr;
  const KCORE::Matrix4* worldToMap = nullptr;
  uint32_t occlusionQuality = 1;
};

class DeferredLighting {
 public:
  DeferredLighting(uint32_t width, uint32_t height, const char* shaderFolder);
  ~DeferredLighting();
  DeferredLighting(const DeferredLighting&) = delete;
  DeferredLighting& operator=(const DeferredLighting&) = delete;

  void DrawAmbient(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera);
  // `lights` ends at a null entry.
  void DrawLights(DevContext& context, const LightData* const* lights, const LightingInputs& in,
                  const KCORE::Camera& camera);
  void DrawSun(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera,
               const KCORE::Matrix4* cascades, const CascadeVolume* volumes, DevTexture* const* cascadeMaps,
               DevTexture* jitter, const float sunDirection[3]);
  // Draws the occlusion quad into the current target (the device pushes it).
  void DrawScreenOcclusion(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera);

  // Building blocks.
  void SetScreenQuad(float clipDepth);
  void SetBoxFaces(const KCORE::Vector3 (&corners)[24]);
  void AddSpotVolume(float radius, float coneCosine, const KCORE::Matrix4& matrix, const LightSpotVertex& data,
                     const KCORE::Vector4& nearPlane);
  void MarkStencilBeyond(DevContext& context, float viewDepth);
  void FlushLightVolumes(DevContext& context);
  void ClearLists();

  uint32_t GetWidth() const { return width_; }
  // The part of the target the passes draw into (a split screen's
  // viewport); a zero width: the whole target.
  void SetViewRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    rect_[0] = x, rect_[1] = y, rect_[2] = width, rect_[3] = height;
  }
  uint32_t GetHeight() const { return height_; }
  DevTexture* GetNoise() const { return noise_; }
  const std::vector<LightVertex>& GetScreenList() const { return screen_; }
  const std::vector<LightSpotVertex>& GetSpotList() const { return spot_; }
  const std::vector<LightSpotVertex>& GetNearSpotList() const { return nearSpot_; }
  // Far lights drawn by the last DrawLights, in drawing order (tests).
  const std::vector<const LightData*>& GetLastOrder() const { return order_; }

 private:
  void DrawList(DevContext& context, Shader* shader, const void* vertices, uint32_t count, uint32_t stride,
                DevVertexBuffer* buffer);
  void BeginListDraw(DevContext& context);
  void DrawSunQuads(DevContext& context, const LightingInputs& in, DevTexture* cascadeMap, DevTexture* jitter);
  void DrawStencilQuads(DevContext& context);
  void DrawAmbientQuads(DevContext& context, const LightingInputs& in);
  void AddQuad(const KCORE::Vector3& c0, const KCORE::Vector3& c1, const KCORE::Vector3& c2, const KCORE::Vector3& c3,
               const LightVertex& data);
  void AddNearPlaneQuad(const KCORE::Camera& camera, const KCORE::Matrix4& cameraMatrix, float scaleXY,
                        const LightVertex& data);
  void SetCameraTransforms(DevContext& context, const KCORE::Camera& camera);
  void WriteAmbientMatrix(DevContext& context, const LightingInputs& in);
  // Camera, scene-pixel stencil, no depth test, the full-screen quad and the
  // ambient texture matrix: the start of the ambient and occlusion passes.
  void BeginScreenPass(DevContext& context, const LightingInputs& in, const KCORE::Camera& camera);

  uint32_t width_, height_;
  int32_t rect_[4] = {0, 0, 0, 0};
  Shader* omni_ = nullptr;
  Shader* spotShader_ = nullptr;
  Shader* sun_ = nullptr;
  Shader* unlit_ = nullptr;
  Shader* unlitNoOcclusion_ = nullptr;
  Shader* ssao_ = nullptr;
  Shader* stencil_ = nullptr;
  DevVertexBuffer* lightBuffer_ = nullptr;
  DevVertexBuffer* spotBuffer_ = nullptr;
  std::vector<LightVertex> screen_;
  std::vector<LightSpotVertex> spot_;
  std::vector<LightSpotVertex> nearSpot_;
  std::vector<const LightData*> order_;
  LightingInputs inputs_;
  DevTexture* noise_ = nullptr;
};

}  // namespace KGRAPHICS
