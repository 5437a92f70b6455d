#pragma once
// Shader classes: small objects attached to a shader that fill its local
// constants (g_VS_locals / g_PS_locals) from the material and the scene,
// bind extra textures (shadow maps, the deformation texture) and choose the
// filters of its samplers. The shader table gives each variant a factory.

#include "kcore/math/Matrix4.h"

#include <cstdint>

namespace KCORE {
class Material;
}

namespace KGRAPHICS {

class Dev;
class DevTexture;
class Shader;

// What the shader classes read of the scene, empty until filled: each frame
// the visualiser hands on the sun's cascades and the reflection maps and the
// environment its haze; the deformation texture publishes its own.
struct ShaderSceneInputs {
  DevTexture* cascadeDepthMaps[4] = {};
  DevTexture* shadowJitter = nullptr;
  KCORE::Matrix4 shadowMatrices[4];
  DevTexture* staticReflection = nullptr;
  DevTexture* dynamicReflection = nullptr;
  bool dynamicReflections = false;
  float hazeColour[3] = {0, 0, 0};
  float hazeBrightness = 0;
  float hazeIntensity = 0;
  bool volumetricHaze = false;
  DevTexture* carDeformation = nullptr;
  DevTexture* carWindowDeformation = nullptr;
};
ShaderSceneInputs& GetShaderSceneInputs();
void SetCarDeformationTexture(DevTexture* texture);
void SetCarWindowDeformationTexture(DevTexture* texture);

class ShaderClass {
 public:
  virtual ~ShaderClass() = default;
  virtual void Bind(Dev&) {}
  virtual void SetConstants(Dev&, Shader&, const KCORE::Material&) {}
  virtual void Unused(void*, void*, void*) {}
  virtual void End(Dev&) {}
};

class ShaderClassUber : public ShaderClass {
 public:
  explicit ShaderClassUber(Shader* shader);
  static ShaderClass* Factory(Shader* shader);
  static ShaderClass* CubeFactory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
  void PushRegister(const float value[4]);
  uint32_t GetUploadCount() const { return count_; }
  int32_t GetLocalsRegister() const { return localsRegister_; }

 protected:
  int32_t localsRegister_ = -1;
  float buffer_[32][4] = {};
  uint32_t count_ = 3;
};

class ShaderClassUberLightCone final : public ShaderClassUber {
 public:
  using ShaderClassUber::ShaderClassUber;
  static ShaderClass* Factory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
};

class ShaderClassUberWater final : public ShaderClassUber {
 public:
  using ShaderClassUber::ShaderClassUber;
  static ShaderClass* Factory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
};

class ShaderClassTerrainBlend final : public ShaderClass {
 public:
  explicit ShaderClassTerrainBlend(Shader* shader);
  static ShaderClass* Factory(Shader* shader);
  static ShaderClass* CubeFactory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
  bool IsActive() const { return active_; }

 private:
  bool active_ = false;
};

class ShaderClassCar : public ShaderClass {
 public:
  static ShaderClass* Factory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
  void End(Dev& dev) override;
};

// The car glass's reflection map (the cascades take 2-5, their jitter 6).
constexpr uint32_t kCarWindowReflectionSampler = 1;

class ShaderClassCarWindow final : public ShaderClassCar {
 public:
  static ShaderClass* Factory(Shader* shader);
  void SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) override;
};

// Writes `n` local registers from 0 (both stages where recorded).
void WriteLocals(Dev& dev, const float* values, uint32_t n);

}  // namespace KGRAPHICS
