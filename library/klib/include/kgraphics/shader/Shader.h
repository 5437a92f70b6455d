#pragma once
// Shader pairs (a vertex and a pixel part loaded from "NAME.vs" and
// "NAME.ps"), their constant descriptions, and the six engine constant
// tables that map the engine's constant names to the registers the loaded
// shaders declare for them. Engine code writes a slot of a table; the value
// lands in the recorded vertex and pixel registers of the state cache.

#include "kcore/text/String.h"
#include "platform/graphics/Gfx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KCORE {
class Material;
}

namespace KGRAPHICS {

class Dev;
class Shader;
class ShaderClass;
using ShaderClassFactory = ShaderClass* (*)(Shader* shader);

struct ShaderConstant {
  KCORE::String name;
  uint32_t registerSet = 0;  // 0 float4, 1 bool, 2 int4
  uint32_t bytes = 0;
  uint32_t offset = 0;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 0;
  float defaultValue[4] = {0, 0, 0, 0};
};

class ShaderBase {
 public:
  enum Kind { Vertex = 0, Pixel = 1 };
  ~ShaderBase();
  // Reads the file and creates the stage; null when the file is missing
  // (no report) or the layer refuses it (fatal report).
  static ShaderBase* Load(Kind kind, const std::string& path);

  const ShaderConstant* FindConstant(const char* name) const;
  bool UsesSampler(uint32_t i) const { return i < 16 && samplerUsed[i] != 0; }

  Kind kind = Vertex;
  std::vector<uint8_t> bytes;
  PLATFORM::GfxShader* shader = nullptr;
  uint32_t totalBytes = 0;
  std::vector<ShaderConstant> constants;
  uint8_t samplerUsed[16] = {};
};

class Shader {
 public:
  // A new shader (vertex format 0, filters 1), loaded at once.
  static Shader* Create(const char* name, ShaderClassFactory factory);
  virtual ~Shader();

  void Load();
  void Bind(Dev& dev);
  void End(Dev& dev);
  void SetFilter(uint32_t sampler, uint32_t filter) {
    if (sampler < 8) filters[sampler] = filter;
  }
  void SetVertexFormat(uint32_t format) { vertexFormat = format; }

  ShaderBase* vertex = nullptr;
  ShaderBase* pixel = nullptr;
  ShaderClass* shaderClass = nullptr;
  uint32_t vertexFormat = 0;
  uint32_t filters[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  KCORE::String name;
  ShaderClassFactory factory = nullptr;
};

class ShaderConstantTable {
 public:
  struct Slot {
    int32_t vertexRegister = -1;
    int32_t pixelRegister = -1;
    const char* vertexName = nullptr;
    const char* pixelName = nullptr;
  };

  void Reset();
  void Resize(uint32_t count);
  void Bind(uint32_t slot, const char* vertexName, const char* pixelName, const Shader& shader);
  uint32_t GetCount() const { return uint32_t(slots_.size()); }
  const Slot& Get(uint32_t slot) const { return slots_[slot]; }
  // Writes `n` registers of values into the slot's recorded registers.
  void Write(Dev& dev, uint32_t slot, const float* values, uint32_t n = 1) const;

  uint32_t vertexFirst = 0, vertexEnd = 0, pixelFirst = 0, pixelEnd = 0;

 private:
  std::vector<Slot> slots_;
};

// The six engine tables.
enum class ConstantTable { Global, Camera, Transform, Material, Locals, Bones };
ShaderConstantTable& GetConstantTable(ConstantTable table);
// Resets and sizes the tables (63, 14, 7, 9, 1, 1 slots).
void InitShaderConstantTables();
// Binds every slot of the six tables to a loaded shader.
void BindShaderConstantTables(const Shader& shader);

// Slot numbers of the names the engine writes.
namespace GlobalSlot {
constexpr uint32_t FxTime = 4, AmbientMin = 5, AmbientMax = 6, AmbientIntensity = 7, ShConstants = 8,
                   LightDirWorld = 9, LightDiffuseColor = 10, LightSpecularColor = 11, TextureGlowParams = 33,
                   MotionBlurParams = 42, SkyboxBlending = 43, SelfIllumParams = 44, ReflectionParams = 45,
                   FogSunColorPower = 53, FogSkyColorPower = 54, FogSunSizeBiasFalloff = 55, FlareDirWorld = 56,
                   PostExposure0 = 57, PostAoLowCurve = 60, PostBloomParameters = 62;
}
namespace CameraSlot {
constexpr uint32_t ViewToWorld = 0, EyePosWorld = 1, ViewDirWorld = 2, VP = 3, VPPrev = 4, DepthBufferScale = 10,
                   ViewFrustumScale = 11, WorldToView = 13;
}
namespace TransformSlot {
constexpr uint32_t WVP = 0, World = 1, ViewportResolution = 2, DecompBias = 3, WV = 4, GenericParam1 = 5,
                   GenericParam2 = 6;
}
namespace MaterialSlot {
constexpr uint32_t Ambient = 0, Emissive = 1, Specular = 2, Fresnel = 3, Reflectivity = 4, PaintColor = 5,
                   PaintParams = 6, PaintPerturbation = 7, TimeStamp = 8;
}

// Global constant writers; each keeps what the device light set copies.
struct DeviceLightSet {
  float sunDirection[4] = {};
  float flareDirection[4] = {};
  float sh[7][4] = {};
};
DeviceLightSet& GetDeviceLightSet();
void SetSunLightConstants(const float direction[4], const float colour[4]);
void SetSunSpecularConstant(const float colour[4]);
void SetFogSunSkyConstants(const float sun[4], const float sky[4], const float sizeBiasFalloff[4]);
void SetSelfIllumConstant(const float value[4]);
void SetReflectionConstant(const float value[4]);
void SetFlareDirConstant(const float direction[4]);
void SetAmbientConstants(float saturation, const float colour[4], float intensity, const float red[9],
                         const float green[9], const float blue[9]);
// Writes a global slot (both stages where recorded).
void SetGlobalConstant(uint32_t slot, const float value[4]);

}  // namespace KGRAPHICS
