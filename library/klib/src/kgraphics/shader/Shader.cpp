/*
 * Loads pairs of vertex and pixel shaders and connects named shader constants to registers.
 * Shader::Load reads both stages, lets the factory build the shader class and then resolves the
 * known names into six tables shared by all shaders; the setters at the end write values through
 * those tables. Because the tables are shared, a name has to sit at the same register in each
 * shader that declares it. InitShaderConstantTables must run before the first load, since binding
 * skips slots that a table does not have.
 */
#include "kgraphics/shader/Shader.h"

#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/GfxShaderSource.h"

#include <cmath>
#include <cstring>

namespace KGRAPHICS {

using namespace PLATFORM;

// ---------------------------------------------------------------------------
// Stages.

ShaderBase::~ShaderBase() {
  if (shader) shader->Release();
}

// Returns null, without an error of its own, if the file is missing or cannot be opened;
// Shader::Load reports that. A file that opens but yields no device shader is fatal here, which
// includes the case of no device. The caller owns the result.
ShaderBase* ShaderBase::Load(Kind kind, const std::string& path) {
  if (!KCORE::FileExists(path.c_str(), 0)) return nullptr;
  KCORE::File file;
  if (!file.Open(path.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) return nullptr;
  uint64_t size = file.GetSize();
  auto* stage = new ShaderBase;
  stage->kind = kind;
  // Anything over 4 MB (4194304 bytes) is treated as empty and so fails below. A short read is
  // cleared for the same reason: half a shader must not reach the device.
  if (size > (4u << 20)) size = 0;
  stage->bytes.resize(size);
  if (size && file.Read(stage->bytes.data(), size) != size) stage->bytes.clear();
  file.Close();
  GfxDevice* gfx = Dev::Instance().GetGfx();
  if (gfx && !stage->bytes.empty())
    stage->shader = kind == Vertex ? gfx->CreateVertexShader(stage->bytes.data(), stage->bytes.size())
                                   : gfx->CreatePixelShader(stage->bytes.data(), stage->bytes.size());
  if (!stage->shader) {
    K_FATAL("Failed to load shader %s.", path.c_str());
    delete stage;
    return nullptr;
  }
  // The constant table of the file's header: samplers mark their register,
  // names of the other stage are skipped.
  GfxShaderSource source;
  ParseShaderSource(stage->bytes.data(), stage->bytes.size(), &source, nullptr);
  for (const GfxShaderConstant& c : source.constants) {
    if (c.registerSet == GRS_SET_SAMPLER) {
      // There are 16 flags, so a higher sampler register is passed over rather than written out of
      // bounds.
      if (c.registerIndex < 16) stage->samplerUsed[c.registerIndex] = 1;
      continue;
    }
    const std::string& n = c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // pixel stage drops g_VS_matWVP, while a name with neither prefix is kept in both stages.
    if (kind == Vertex && (n.rfind("g_PS_", 0) == 0 || n.rfind("PS_", 0) == 0)) continue;
    if (kind == Pixel && (n.rfind("g_VS_", 0) == 0 || n.rfind("VS_", 0) == 0)) continue;
    ShaderConstant entry;
    entry.name = n.c_str();
    // 1 is bool, 2 is int4 and 0 stands for the rest.
    entry.registerSet = c.registerSet == GRS_SET_BOOL ? 1 : c.registerSet == GRS_SET_INT4 ? 2 : 0;
    entry.bytes = c.bytes;
    // Constants are packed one after another in the order kept: 64 bytes followed by 16 get
    // offsets 0 and 64 and a total of 80. Skipped names and samplers take no room.
    entry.offset = stage->totalBytes;
    entry.registerIndex = c.registerIndex;
    entry.registerCount = c.registerCount;
    std::memcpy(entry.defaultValue, c.defaultValue, sizeof entry.defaultValue);
    stage->totalBytes += c.bytes;
    stage->constants.push_back(entry);
  }
  return stage;
}

// Exact, case-sensitive match. The pointer leads into the stage's own vector, so it is good only
// while the stage lives and its list is unchanged.
const ShaderConstant* ShaderBase::FindConstant(const char* name) const {
  for (const ShaderConstant& c : constants)
    if (std::strcmp(c.name.c_str(), name) == 0) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Pairs.

Shader* Shader::Create(const char* name, ShaderClassFactory factory) {
  auto* shader = new Shader;
  shader->name = name;
  // Set before Load, which calls it. The shader is returned even if a stage failed to load.
  shader->factory = factory;
  shader->Load();
  return shader;
}

Shader::~Shader() {
  delete shaderClass;
  delete pixel;
  delete vertex;
}

// Can be called again to reload: the old class and stages are deleted and nulled first, so a stage
// that fails is left null instead of dangling.
void Shader::Load() {
  delete shaderClass;
  shaderClass = nullptr;
  delete pixel;
  pixel = nullptr;
  delete vertex;
  vertex = nullptr;
  std::string base = name.c_str();
  vertex = ShaderBase::Load(ShaderBase::Vertex, base + ".vs");
  if (!vertex) K_FATAL("Failed to load vertex shader: %s", name.c_str());
  pixel = ShaderBase::Load(ShaderBase::Pixel, base + ".ps");
  if (!pixel) K_FATAL("Failed to load fragment shader: %s.\n", name.c_str());
  // The factory receives this shader, so both stages have to be in place by now for it to look up
  // their constants.
  if (factory) shaderClass = factory(this);
  BindShaderConstantTables(*this);
}

void Shader::Bind(Dev& dev) {
  // The class goes first, before vertex format and stages are set; End gives it the matching call
  // after drawing.
  if (shaderClass) shaderClass->Bind(dev);
  dev.SetVertexFormat(vertexFormat);
  // A stage that did not load is set as null, so the previous shader's stage does not stay active.
  dev.SetVertexShader(vertex ? vertex->shader : nullptr);
  dev.SetPixelShader(pixel ? pixel->shader : nullptr);
}

void Shader::End(Dev& dev) {
  if (shaderClass) shaderClass->End(dev);
}

// ---------------------------------------------------------------------------
// Constant tables.

void ShaderConstantTable::Reset() {
  slots_.clear();
  vertexFirst = vertexEnd = pixelFirst = pixelEnd = 0;
}

// Replaces each slot with a default one, so registers found earlier are lost until a shader is
// bound again.
void ShaderConstantTable::Resize(uint32_t count) { slots_.assign(count, Slot()); }

// Looks up the slot's names in one shader. A name that the shader lacks leaves the register as it
// was, so the table gathers registers over successive loads and a shader using few constants does
// not undo the others.
void ShaderConstantTable::Bind(uint32_t slot, const char* vertexName, const char* pixelName, const Shader& shader) {
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  s.vertexName = vertexName;
  s.pixelName = pixelName;
  if (vertexName && shader.vertex)
    if (const ShaderConstant* c = shader.vertex->FindConstant(vertexName))
      if (c->registerIndex < 256) s.vertexRegister = int32_t(c->registerIndex);
  if (pixelName && shader.pixel)
    if (const ShaderConstant* c = shader.pixel->FindConstant(pixelName)) s.pixelRegister = int32_t(c->registerIndex);
}

// Sends the same values to both stages; n counts registers of four floats, so values must hold 4 *
// n floats.
void ShaderConstantTable::Write(Dev& dev, uint32_t slot, const float* values, uint32_t n) const {
  if (slot >= slots_.size()) return;
  dev.WriteVertexConstants(slots_[slot].vertexRegister, values, n);
  dev.WritePixelConstants(slots_[slot].pixelRegister, values, n);
}

namespace {

// Indexed by ConstantTable, in the same order as kTables.
ShaderConstantTable g_tables[6];

// A null name means that the stage does not have the constant.
struct Names {
  const char* vertex;
  const char* pixel;
};

// The position in the array is the slot number, and GlobalSlot values index it, so a row added in
// the middle shifts all slots after it. Slot 0 has no name; ambientMin, for example, is slot 5.
const Names kGlobalNames[63] = {
    {nullptr, nullptr},
    {"g_VS_ambientPlaneX", nullptr},
    {"g_VS_ambientPlaneY", nullptr},
    {"g_VS_ambientPlaneZ", nullptr},
    {"g_VS_fxTime", "g_PS_fxTime"},
    {"g_VS_ambientMin", "g_PS_ambientMin"},
    {nullptr, "g_PS_ambientMax"},
    {"g_VS_ambientIntensity", "g_PS_ambientIntensity"},
    {"g_VS_SH_constants", "g_PS_SH_constants"},
    {"g_VS_lightDirWorld", "g_PS_lightDirWorld"},
    {"g_VS_lightDiffuseColor", "g_PS_lightDiffuseColor"},
    {"g_VS_lightSpecularColor", "g_PS_lightSpecularColor"},
    {"g_VS_fogVariables", nullptr},
    {nullptr, "g_PS_nonLitIntensity"},
    {nullptr, "g_PS_particleIntensity"},
    {nullptr, "g_PS_particleBrightness"},
    {nullptr, "g_PS_externalLightIntensity"},
    {nullptr, "g_PS_externalLight"},
    {nullptr, "g_PS_windowEmitColor"},
    {nullptr, "g_PS_windowStaticFresnel"},
    {nullptr, "g_PS_windowDynamicFresnel"},
    {nullptr, "g_PS_skidMarkSpecularColor"},
    {nullptr, "g_PS_skidMarkColor"},
    {nullptr, "g_PS_fogColor"},
    {nullptr, "g_PS_fogSkydomeColor"},
    {nullptr, "g_PS_fogHorizonColor"},
    {nullptr, "g_PS_fogFarVariables"},
    {nullptr, "g_PS_skyDomeColor"},
    {nullptr, "g_PS_carWindowSpecularColorAndPower"},
    {nullptr, "g_PS_carLightReflectorSpecular"},
    {nullptr, "g_PS_carLightGlassSpecular"},
    {nullptr, "g_PS_carLightPlasticSpecular"},
    {nullptr, "g_PS_carSpecularLight"},
    {nullptr, "g_PS_textureGlowParams"},
    {nullptr, "g_PS_horizonBrightness"},
    {nullptr, "g_PS_treeLeafAndBranchLighting"},
    {nullptr, "g_PS_puddleParams1"},
    {nullptr, "g_PS_puddleParams2"},
    {nullptr, "g_PS_puddleParams3"},
    {nullptr, "g_PS_puddleParams4"},
    {nullptr, "g_PS_puddleParams5"},
    {nullptr, "g_PS_puddleParams6"},
    {nullptr, "g_PS_motionBlurParams"},
    {nullptr, "g_PS_skyboxBlending"},
    {nullptr, "g_PS_selfIllumParams"},
    {nullptr, "g_PS_reflectionParams"},
    {nullptr, "g_PS_ALS_zenithColor"},
    {nullptr, "g_PS_ALS_A"},
    {nullptr, "g_PS_ALS_B"},
    {nullptr, "g_PS_ALS_C"},
    {nullptr, "g_PS_ALS_D"},
    {nullptr, "g_PS_ALS_E"},
    {nullptr, "g_PS_ALS_exposureIntensity"},
    {"g_VS_Fog_SunColorPower", "g_PS_Fog_SunColorPower"},
    {"g_VS_Fog_SkyColorPower", "g_PS_Fog_SkyColorPower"},
    {"g_VS_Fog_SunSizeBiasFalloff", "g_PS_Fog_SunSizeBiasFalloff"},
    {"g_VS_flareDirWorld", "g_PS_flareDirWorld"},
    {nullptr, "g_PS_Post_Exposure0"},
    {nullptr, "g_PS_Post_Exposure1"},
    {nullptr, "g_PS_Post_AoContrast"},
    {nullptr, "g_PS_Post_AoLowCurve"},
    {nullptr, "g_PS_Post_MatEyeToAmbientDepth"},
    {nullptr, "g_PS_Post_BloomParameters"},
};

const Names kCameraNames[14] = {
    {"g_VS_matViewToWorld", "g_PS_matViewToWorld"},
    {"g_VS_eyePosWorld", "g_PS_eyePosWorld"},
    {"g_VS_viewDirWorld", "g_PS_viewDirWorld"},
    {"g_VS_matVP", nullptr},
    {"g_VS_matVPPrev", nullptr},
    {"g_VS_matWorldToShadow", "g_PS_matWorldToShadow"},
    {nullptr, "g_PS_matEyeToShadow"},
    {"g_VS_shadowMapMaxZ", "g_PS_shadowMapMaxZ"},
    {"g_VS_shadowMapScaleDepths", "g_PS_shadowMapScaleDepths"},
    {"g_VS_shadowMapOffsets", "g_PS_shadowMapOffsets"},
    {"g_VS_depthBufferScale", "g_PS_depthBufferScale"},
    {"g_VS_viewFrustumScale", "g_PS_viewFrustumScale"},
    {nullptr, "g_PS_matEyeToAmbient"},
    {nullptr, "g_PS_matWorldToView"},
};

const Names kTransformNames[7] = {
    {"g_VS_matWVP", nullptr},         {"g_VS_matWorld", nullptr}, {"g_VS_viewportResolution", "g_PS_viewportResolution"},
    {"g_VS_decompBias", nullptr},     {"g_VS_matWV", nullptr},    {nullptr, "g_PS_genericParam1"},
    {nullptr, "g_PS_genericParam2"},
};

// All of these are pixel constants, so binding finds no vertex register for them.
const Names kMaterialNames[9] = {
    {nullptr, "g_PS_materialAmbient"},      {nullptr, "g_PS_materialEmissive"},    {nullptr, "g_PS_materialSpecular"},
    {nullptr, "g_PS_materialFresnel"},      {nullptr, "g_PS_materialReflectivity"}, {nullptr, "g_PS_materialPaintColor"},
    {nullptr, "g_PS_materialPaintParams"},  {nullptr, "g_PS_materialPaintPerturbation"},
    {nullptr, "g_PS_materialTimeStamp"},
};

// One name covers a whole block: locals has 24 registers in each stage (128 up to 152), bones has
// 104 in the vertex stage (152 up to 256).
const Names kLocalsNames[1] = {{"g_VS_locals", "g_PS_locals"}};
const Names kBonesNames[1] = {{"g_VS_bones", nullptr}};

struct TableInfo {
  const Names* names;
  uint32_t count;
  uint32_t vertexFirst, vertexEnd, pixelFirst, pixelEnd;
};
// Each row gives names, count, then the vertex and pixel register ranges, with the end excluded.
// The vertex ranges join up to fill 0 to 256 without overlap: transforms, camera, globals,
// materials, locals, bones. A count must match its name array.
const TableInfo kTables[6] = {
    {kGlobalNames, 63, 48, 96, 42, 96},   {kCameraNames, 14, 16, 48, 16, 41},    {kTransformNames, 7, 0, 16, 0, 16},
    {kMaterialNames, 9, 96, 128, 96, 128}, {kLocalsNames, 1, 128, 152, 128, 152}, {kBonesNames, 1, 152, 256, 0, 0},
};

// A copy in memory of the sun direction, flare direction and ambient terms last sent, for readers
// that cannot get them back from the registers.
DeviceLightSet g_lightSet;

}  // namespace

ShaderConstantTable& GetConstantTable(ConstantTable table) { return g_tables[int(table)]; }

void InitShaderConstantTables() {
  for (int i = 0; i < 6; ++i) {
    g_tables[i].Reset();
    g_tables[i].Resize(kTables[i].count);
  }
}

// Runs at the end of each Shader::Load. The register ranges are fixed and are just set again; only
// the slots' registers depend on the shader.
void BindShaderConstantTables(const Shader& shader) {
  for (int t = 0; t < 6; ++t) {
    ShaderConstantTable& table = g_tables[t];
    table.vertexFirst = kTables[t].vertexFirst;
    table.vertexEnd = kTables[t].vertexEnd;
    table.pixelFirst = kTables[t].pixelFirst;
    table.pixelEnd = kTables[t].pixelEnd;
    for (uint32_t s = 0; s < kTables[t].count && s < table.GetCount(); ++s)
      table.Bind(s, kTables[t].names[s].vertex, kTables[t].names[s].pixel, shader);
  }
}

DeviceLightSet& GetDeviceLightSet() { return g_lightSet; }

// Writes one register of four floats. The slot's register is known only once a shader declaring
// the name has been loaded.
void SetGlobalConstant(uint32_t slot, const float value[4]) {
  g_tables[0].Write(Dev::Instance(), slot, value, 1);
}

void SetSunLightConstants(const float direction[4], const float colour[4]) {
  SetGlobalConstant(GlobalSlot::LightDirWorld, direction);
  SetGlobalConstant(GlobalSlot::LightDiffuseColor, colour);
  // 16 bytes are all four floats. The colour is sent but not kept.
  std::memcpy(g_lightSet.sunDirection, direction, 16);
}

void SetSunSpecularConstant(const float colour[4]) { SetGlobalConstant(GlobalSlot::LightSpecularColor, colour); }

void SetFogSunSkyConstants(const float sun[4], const float sky[4], const float sizeBiasFalloff[4]) {
  SetGlobalConstant(GlobalSlot::FogSunColorPower, sun);
  SetGlobalConstant(GlobalSlot::FogSkyColorPower, sky);
  SetGlobalConstant(GlobalSlot::FogSunSizeBiasFalloff, sizeBiasFalloff);
}

void SetSelfIllumConstant(const float value[4]) { SetGlobalConstant(GlobalSlot::SelfIllumParams, value); }
void SetReflectionConstant(const float value[4]) { SetGlobalConstant(GlobalSlot::ReflectionParams, value); }

void SetFlareDirConstant(const float direction[4]) {
  SetGlobalConstant(GlobalSlot::FlareDirWorld, direction);
  std::memcpy(g_lightSet.flareDirection, direction, 16);
}

// Adjusts the saturation of nine spherical harmonic coefficients per colour channel, scales them
// by intensity and packs them into seven registers. The colour goes to both the minimum and
// maximum ambient slots.
void SetAmbientConstants(float s, const float colour[4], float intensity, const float red[9], const float green[9],
                         const float blue[9]) {
  SetGlobalConstant(GlobalSlot::AmbientMin, colour);
  SetGlobalConstant(GlobalSlot::AmbientMax, colour);
  const float ambient[4] = {intensity, 0, 0, 0};
  SetGlobalConstant(GlobalSlot::AmbientIntensity, ambient);
  float L[3][9];
  for (int i = 0; i < 9; ++i) {
    float r = red[i], g = green[i], b = blue[i];
    // Blends each channel with luminance: s = 1 keeps the colour and s = 0 gives grey. Each row's
    // weights add up to 1, so grey input is unchanged. Pure red (1, 0, 0) at s = 0.5 becomes about
    // (0.65, 0.15, 0.15).
    L[0][i] = r * (0.299f + 0.701f * s) + g * 0.587f * (1 - s) + b * 0.114f * (1 - s);
    L[1][i] = r * 0.299f * (1 - s) + g * (0.587f + 0.413f * s) + b * 0.114f * (1 - s);
    L[2][i] = r * 0.299f * (1 - s) + g * 0.587f * (1 - s) + b * (0.114f + 0.886f * s);
  }
  static const float sqrtPi = std::sqrt(3.14159265358979f);
  // Basis constants with intensity already multiplied in; at intensity 1 they are about 0.282,
  // 0.326, 0.273, 0.079 and 0.137. The shader therefore needs no further scaling of these terms.
  const float c1 = intensity / (2 * sqrtPi), c2 = intensity * std::sqrt(3.0f) / (3 * sqrtPi),
              c3 = intensity * std::sqrt(15.0f) / (8 * sqrtPi), c4 = intensity * std::sqrt(5.0f) / (16 * sqrtPi),
              c5 = intensity * std::sqrt(15.0f) / (16 * sqrtPi);
  // A reference, so the loop fills the kept light set directly.
  float (&sh)[7][4] = g_lightSet.sh;
  for (int c = 0; c < 3; ++c) {
    const float* l = L[c];
    // Rows 0 to 2 hold the linear terms of red, green and blue, reordered from the usual y, z, x
    // to x, y, z, with the constant term last. Rows 3 to 5 hold the quadratic terms.
    sh[c][0] = c2 * l[3];
    sh[c][1] = c2 * l[1];
    sh[c][2] = c2 * l[2];
    // The l[6] term has the form 3z² - 1: its -1 part is constant and is folded in here, while the
    // 3z² part goes into the quadratic row below. Changing one without the other would skew the
    // ambient light.
    sh[c][3] = c1 * l[0] - c4 * l[6];
    sh[3 + c][0] = c3 * l[4];
    sh[3 + c][1] = c3 * l[5];
    sh[3 + c][2] = 3 * c4 * l[6];
    sh[3 + c][3] = c3 * l[7];
  }
  // The ninth coefficient, for x² - y², has no room in the rows above, so the three channels share
  // the last register.
  sh[6][0] = c5 * L[0][8];
  sh[6][1] = c5 * L[1][8];
  sh[6][2] = c5 * L[2][8];
  sh[6][3] = 1.0f;
  // The rows lie next to each other in memory, so one write sends all 28 floats to seven registers
  // in a row, starting at the slot's register.
  g_tables[0].Write(Dev::Instance(), GlobalSlot::ShConstants, &sh[0][0], 7);
}

}  // namespace KGRAPHICS
