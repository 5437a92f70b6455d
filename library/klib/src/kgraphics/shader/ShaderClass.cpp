#include "kgraphics/shader/ShaderClass.h"

#include "kgraphics/device/Material.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"

#include <cstring>

namespace KGRAPHICS {

namespace {

ShaderSceneInputs g_inputs;

// The reflection the frame chose: the live map when its option is on.
DevTexture* ChosenReflection(const ShaderSceneInputs& in) {
  return in.dynamicReflections ? in.dynamicReflection : in.staticReflection;
}

// Cascade k's matrix transposed into four registers; zeros for a cascade
// handed no depth map, which the shaders read as a point no map covers
// (the matrix of a missing map would compare against nothing).
void CascadeRegisters(const ShaderSceneInputs& in, int k, float out[4][4]) {
  if (!in.cascadeDepthMaps[k]) {
    std::memset(out, 0, 16 * sizeof(float));
    return;
  }
  KCORE::Matrix4 t;
  KCORE::Matrix4::Transpose(t, in.shadowMatrices[k]);
  std::memcpy(out, t.m, sizeof t.m);
}

}  // namespace

ShaderSceneInputs& GetShaderSceneInputs() { return g_inputs; }
void SetCarDeformationTexture(DevTexture* texture) { g_inputs.carDeformation = texture; }
void SetCarWindowDeformationTexture(DevTexture* texture) { g_inputs.carWindowDeformation = texture; }

void WriteLocals(Dev& dev, const float* values, uint32_t n) {
  GetConstantTable(ConstantTable::Locals).Write(dev, 0, values, n);
}

// ---------------------------------------------------------------------------
// Uber and its kinds.

ShaderClassUber::ShaderClassUber(Shader* shader) {
  if (shader && shader->pixel)
    if (const ShaderConstant* c = shader->pixel->FindConstant("g_PS_locals")) localsRegister_ = int32_t(c->registerIndex);
}

namespace {
// The filters of the uber kinds: anisotropic on samplers 0, 2 and 3.
template <typename Class>
ShaderClass* MakeUberKind(Shader* shader) {
  const uint32_t filters[5] = {5, 1, 5, 5, 1};
  for (uint32_t i = 0; i < 5; ++i) shader->SetFilter(i, filters[i]);
  return new Class(shader);
}
}  // namespace

ShaderClass* ShaderClassUber::Factory(Shader* shader) { return MakeUberKind<ShaderClassUber>(shader); }

ShaderClass* ShaderClassUber::CubeFactory(Shader* shader) {
  for (uint32_t i = 0; i < 5; ++i) shader->SetFilter(i, 1);
  return new ShaderClassUber(shader);
}

ShaderClass* ShaderClassUberLightCone::Factory(Shader* shader) {
  return MakeUberKind<ShaderClassUberLightCone>(shader);
}

ShaderClass* ShaderClassUberWater::Factory(Shader* shader) { return MakeUberKind<ShaderClassUberWater>(shader); }

void ShaderClassUber::PushRegister(const float value[4]) {
  if (count_ >= 32) return;
  std::memcpy(buffer_[count_], value, 16);
  ++count_;
}

void ShaderClassUber::SetConstants(Dev& dev, Shader&, const KCORE::Material& material) {
  // Without g_PS_locals nothing is uploaded, and the pushes of the kinds
  // are dropped too so they never outgrow the buffer.
  if (localsRegister_ == -1) {
    count_ = 3;
    return;
  }
  std::memcpy(buffer_[0], material.parameters, sizeof material.parameters);
  WriteLocals(dev, &buffer_[0][0], count_);
  count_ = 3;
}

void ShaderClassUberLightCone::SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) {
  const ShaderSceneInputs& in = g_inputs;
  const float haze[4] = {in.hazeColour[0] * in.hazeBrightness, in.hazeColour[1] * in.hazeBrightness,
                         in.hazeColour[2] * in.hazeBrightness, 0.0f};
  const float enabled[4] = {in.volumetricHaze ? 1.0f : 0.0f, in.hazeIntensity, 0.0f, 0.0f};
  count_ = 3;
  PushRegister(haze);
  PushRegister(enabled);
  ShaderClassUber::SetConstants(dev, shader, material);
}

void ShaderClassUberWater::SetConstants(Dev& dev, Shader& shader, const KCORE::Material& material) {
  const ShaderSceneInputs& in = g_inputs;
  count_ = 3;
  for (int k = 0; k < 4; ++k) {
    float rows[4][4];
    CascadeRegisters(in, k, rows);
    for (const float* row : rows) PushRegister(row);
  }
  for (uint32_t i = 0; i < 4; ++i) dev.SetSampler(7 + i, in.cascadeDepthMaps[i], 6, 3, 3, 3);
  dev.SetSampler(11, in.shadowJitter, 6, 1, 1, 3);
  dev.SetSamplerTexture(6, ChosenReflection(in));
  ShaderClassUber::SetConstants(dev, shader, material);
}

// ---------------------------------------------------------------------------
// Terrain blend.

ShaderClassTerrainBlend::ShaderClassTerrainBlend(Shader* shader) {
  active_ = (shader->pixel && shader->pixel->FindConstant("g_PS_locals")) ||
            (shader->vertex && shader->vertex->FindConstant("g_VS_locals"));
}

ShaderClass* ShaderClassTerrainBlend::Factory(Shader* shader) {
  for (uint32_t i = 0; i < 7; ++i) shader->SetFilter(i, 5);
  return new ShaderClassTerrainBlend(shader);
}

ShaderClass* ShaderClassTerrainBlend::CubeFactory(Shader* shader) {
  for (uint32_t i = 0; i < 7; ++i) shader->SetFilter(i, 1);
  return new ShaderClassTerrainBlend(shader);
}

void ShaderClassTerrainBlend::SetConstants(Dev& dev, Shader&, const KCORE::Material& material) {
  if (active_) WriteLocals(dev, material.parameters, 3);
}

// ---------------------------------------------------------------------------
// Cars.

namespace {
void CarFilters(Shader* shader) {
  for (uint32_t i : {0u, 2u, 5u, 7u}) shader->SetFilter(i, 5);
  shader->SetFilter(1, 1);
}
}  // namespace

ShaderClass* ShaderClassCar::Factory(Shader* shader) {
  CarFilters(shader);
  return new ShaderClassCar;
}

ShaderClass* ShaderClassCarWindow::Factory(Shader* shader) {
  CarFilters(shader);
  return new ShaderClassCarWindow;
}

void ShaderClassCar::SetConstants(Dev& dev, Shader&, const KCORE::Material& material) {
  if (const float* block = material.parameterBlock) {
    const float local[4] = {block[32], block[33], block[34], block[49]};
    WriteLocals(dev, local, 1);
  } else if (material.shader == 84) {
    const float local[4] = {material.parameters[4], material.parameters[5], 0.0f, 0.0f};
    WriteLocals(dev, local, 1);
  }
  // Every car part reads its body's deformation, not only those of
  // materials with a parameter block: the car's own materials carry none,
  // and the part's palette names the car's slot.
  dev.SetSamplerTexture(16, g_inputs.carDeformation);
  dev.SetSamplerFilter(16, 6);
}

void ShaderClassCar::End(Dev& dev) {
  if (dev.GetSampler(16).texture) dev.SetSamplerTexture(16, nullptr);
}

void ShaderClassCarWindow::SetConstants(Dev& dev, Shader&, const KCORE::Material& material) {
  // The glass reflects the map the lighting used, on a sampler of its own:
  // 6 is the shadows' jitter. Trilinear, as the cube maps are filtered.
  dev.SetSampler(kCarWindowReflectionSampler, ChosenReflection(g_inputs), 1, 3, 3, 3);
  if (const float* block = material.parameterBlock) {
    float locals[17][4] = {{block[32], block[33], block[34], block[49]}};
    for (int k = 0; k < 4; ++k) CascadeRegisters(g_inputs, k, locals + 1 + 4 * k);
    WriteLocals(dev, &locals[0][0], 17);
    for (uint32_t i = 0; i < 4; ++i) dev.SetSampler(2 + i, g_inputs.cascadeDepthMaps[i], 6, 3, 3, 3);
    dev.SetSampler(6, g_inputs.shadowJitter, 6, 1, 1, 3);
  } else if (material.shader == 84) {
    const float local[4] = {material.parameters[4], material.parameters[5], 0.0f, 0.0f};
    WriteLocals(dev, local, 1);
  }
  // As the car's: the glass follows the body's dents whatever its material.
  dev.SetSamplerTexture(16, g_inputs.carWindowDeformation);
  dev.SetSamplerFilter(16, 6);
}

}  // namespace KGRAPHICS
