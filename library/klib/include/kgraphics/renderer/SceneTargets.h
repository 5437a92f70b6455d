#pragma once
// The render targets of the deferred frame and the pass objects the device
// owns for it, made by the device's CreateRenderPasses.

#include "kgraphics/device/Material.h"

#include <cstdint>

namespace KGRAPHICS {

class AmbientShadowMap;
class DeferredLighting;
class DeformationTexture;
class DevTexture;
class PostProcess;
class Shader;
class ShadowMap;

struct SceneTargets {
  uint32_t width = 0, height = 0;
  DevTexture* ldrColour = nullptr;
  DevTexture* hdrColour = nullptr;
  DevTexture* gbuffer[3] = {};
  DevTexture* occlusion = nullptr;
  DevTexture* occlusionScratch = nullptr;
  DevTexture* geometryDepth = nullptr;
  DevTexture* linearDepth = nullptr;
  Shader* occlusionBlur = nullptr;

  PostProcess* post = nullptr;
  ShadowMap* shadow = nullptr;
  AmbientShadowMap* ambient = nullptr;
  DeformationTexture* deformation = nullptr;
  DeferredLighting* lighting = nullptr;

  // Per frame.
  DevTexture* sceneColour = nullptr;
  KCORE::Camera lightingCamera;
  // The viewport the lighting camera was set in (x, y, width, height).
  int32_t lightingRect[4] = {0, 0, 0, 0};
  KCORE::Matrix4 ambientWorldToMap;
  DevTexture* renderTexture = nullptr;
  uint32_t renderFace = 0;
};

}  // namespace KGRAPHICS
