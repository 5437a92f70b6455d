/*
 * Loads the engine's shaders from a folder and answers which shader draws a given id in a given
 * pass. LoadEngineShaders walks a static list, LoadRow turns each row into file names for its
 * passes by the row's kind, and LoadShaderSlot puts the result in the table. Shaders are shared by
 * path, so one object can sit in many slots. The vector owns the shaders while the table borrows
 * them, which is why ReleaseShaders has to empty both. GetShader falls back to pass 0 and returns
 * null until that pass has been loaded.
 */
#include "kgraphics/shader/ShaderTable.h"

#include "kcore/file/File.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/state/Dev.h"

#include <cstring>
#include <string>
#include <vector>

namespace KGRAPHICS {

namespace {

// Borrowed pointers, indexed by id and then pass. A shader may appear several times here, so
// nothing may be deleted through this table.
Shader* g_table[kShaderIdCount][kPassCount] = {};
// Owns each loaded shader once, whatever number of slots point at it.
std::vector<Shader*> g_shaders;

// The position is the id: entry 15 is "SHADER_DEFAULT". A name inserted in the middle would shift
// the ids after it away from the numbers in kLoadList.
const char* const kIdNames[kShaderIdCount] = {
    "SHADER_STATIC_PRELIT", "SHADER_TERRAIN", "SHADER_TERRAIN_SPECULAR", "SHADER_DYNAMIC_DIFFUSE",
    "SHADER_DYNAMIC_SPECULAR", "SHADER_CAR_BODY", "SHADER_CAR_WINDOW", "SHADER_CAR_DIFFUSE", "SHADER_CAR_METAL",
    "SHADER_CAR_RIM", "SHADER_CAR_LIGHTS", "SHADER_CAR_SHEAR", "SHADER_CAR_METAL_NO_DEFORM", "SHADER_SHADOW_PROJECT",
    "SHADER_CAR_LIGHTS_UNLIT", "SHADER_DEFAULT", "SHADER_VERTEXCOLOR", "SHADER_SHADOW_SAMPLER", "SHADER_GRASS",
    "SHADER_TREE_TRUNK", "SHADER_TREE_BRANCH", "SHADER_TREE_LEAF", "SHADER_PARTICLE", "SHADER_SUNFLARE",
    "SHADER_INTENSITYMAP", "SHADER_WATER", "SHADER_CHARACTER_SKIN", "SHADER_TREE_LOD", "SHADER_STREAK",
    "SHADER_UVSCROLL", "SHADER_CAR_BODY_LOD", "SHADER_VERTEXCOLOR_STATIC", "SHADER_CAR_WINDOW_DAMAGED",
    "SHADER_SKIN_SHADOW", "SHADER_STATIC_WINDOW", "SHADER_DYNAMIC_WINDOW", "SHADER_STATIC_SPECULAR", "SHADER_SKYBOX",
    "SHADER_HORIZON", "SHADER_GHOST_BODY", "SHADER_STATIC_NONLIT", "SHADER_DYNAMIC_NONLIT", "SHADER_SKID_MARKS",
    "SHADER_CAR_INTERIOR", "SHADER_CAR_TIRE", "SHADER_PUDDLE", "SHADER_AMBIENT_SHADOW", "SHADER_WATER_LOCAL",
    "SHADER_STATIC_HILIGHT", "SHADER_LIGHTMAPPED_PLANAR_REFLECTION", "SHADER_RACEMAP", "SHADER_HDR_DEFAULT",
    "SHADER_PARTICLE_AMBIENT", "SHADER_DYNAMIC_VIDEOSCREEN", "SHADER_STATIC_VIDEOSCREEN", "SHADER_UBER",
    "SHADER_LINE", "SHADER_DISTANCEFIELD", "SHADER_FOLIAGE", "SHADER_BASIC", "SHADER_OCEAN", "SHADER_TRAFFIC_CAR",
    "SHADER_SELF_ILLUM", "SHADER_LIGHTMAPPED", "SHADER_UBER_NS_D", "SHADER_TEXTURE_ANIMATION",
    "SHADER_FOLIAGE_NO_ANIMATION", "SHADER_CAR_AO", "SHADER_CAR_BODY_NO_DEFORM", "SHADER_CAR_WINDOW_NO_DEFORM",
    "SHADER_CAR_DIFFUSE_NO_DEFORM", "SHADER_CAR_INTERIOR_NO_DEFORM", "SHADER_CAR_LIGHTS_NO_DEFORM", "SHADER_DECAL",
    "SHADER_ROPE", "SHADER_AO_FIELD", "SHADER_SELF_ILLUM_MASK", "SHADER_CAR_LIGHTS_R", "SHADER_UBER_ALBEDO",
    "SHADER_UBER_D", "SHADER_TERRAIN_BLEND", "SHADER_SKIN", "SHADER_PARTICLE_MESH", "SHADER_RAGETRAIL",
    "SHADER_CAR_RAGESHIELD", "SHADER_PARTICLE_SCREEN", "SHADER_CLUTTER", "SHADER_CLUTTER_NO_ANIMATION",
    "SHADER_LIGHTCONE",
};

// Picks the naming pattern LoadRow uses for the passes. BasicPacked has no row in kLoadList;
// LoadEngineShaders builds its single row by hand.
enum Kind { Generic, Uber, BasicPacked, Skin, TerrainBlend, Foliage, Clutter, Car, CarWindow };

// Not every kind reads every field. Generic and Uber use both factory and format, the car kinds
// use the factory with format 23, and the remaining kinds fix both in LoadRow. The cube flag
// matters to BasicPacked, TerrainBlend, Foliage and Clutter; Uber and Skin load their cube pass
// without asking.
struct Row {
  uint32_t id;
  const char* name;
  Kind kind;
  ShaderClassFactory factory;
  uint32_t format;
  bool cube;
};

// Rows may repeat a name, as ids 15 and 23 do with "hud"; they then share one shader. Such rows
// must agree on factory and format, because the factory of the first load sticks while the format
// of the last one wins.
const Row kLoadList[] = {
    {15, "hud", Generic, nullptr, 4, false},
    {16, "hud_color", Generic, nullptr, 4, false},
    {23, "hud", Generic, nullptr, 4, false},
    {51, "hud_hdr", Generic, nullptr, 5, false},
    {22, "particle_billboard", Generic, nullptr, 11, false},
    {85, "particle_screen", Generic, nullptr, 12, false},
    {37, "skybox", Generic, nullptr, 2, false},
    {42, "skidmark", Generic, nullptr, 18, false},
    {83, "ragetrail", Generic, nullptr, 27, false},
    {55, "uber", Uber, &ShaderClassUber::Factory, 23, false},
    {64, "uber_ns_d", Uber, &ShaderClassUber::Factory, 23, false},
    {78, "uber_albedo", Uber, &ShaderClassUber::Factory, 23, false},
    {79, "uber_d", Uber, &ShaderClassUber::Factory, 23, false},
    {80, "terrain_blend", TerrainBlend, &ShaderClassTerrainBlend::Factory, 24, true},
    {25, "water", Uber, &ShaderClassUberWater::Factory, 23, false},
    {59, "uber_basic", Uber, &ShaderClassUber::Factory, 23, false},
    {81, "uber_skin", Skin, &ShaderClassUber::Factory, 24, false},
    {65, "uber_uv_anim", Uber, &ShaderClassUber::Factory, 23, false},
    {62, "self_illum", Uber, &ShaderClassUber::Factory, 23, false},
    {63, "lightmapped", Uber, &ShaderClassUber::Factory, 23, false},
    {76, "self_illum_mask", Uber, &ShaderClassUber::Factory, 23, false},
    {73, "decal", Generic, &ShaderClassUber::Factory, 23, false},
    {56, "hud_color", Generic, nullptr, 4, false},
    {58, "foliage", Foliage, &ShaderClassUber::Factory, 23, true},
    {66, "uber_basic", Uber, &ShaderClassUber::Factory, 23, false},
    {86, "clutter", Clutter, &ShaderClassUber::Factory, 28, true},
    {87, "clutter_noanim", Clutter, &ShaderClassUber::Factory, 28, true},
    {5, "car", Car, &ShaderClassCar::Factory, 23, false},
    {68, "car_no_deform", Car, &ShaderClassCar::Factory, 23, false},
    {6, "car_window", CarWindow, &ShaderClassCarWindow::Factory, 23, false},
    {69, "car_window_no_deform", CarWindow, &ShaderClassCarWindow::Factory, 23, false},
    {32, "car_window", CarWindow, &ShaderClassCarWindow::Factory, 23, false},
    {7, "car_diffuse", Car, &ShaderClassCar::Factory, 23, false},
    {70, "car_diffuse_nd", Car, &ShaderClassCar::Factory, 23, false},
    {8, "car_metal", Car, &ShaderClassCar::Factory, 23, false},
    {12, "car_metal_no_deform", Car, &ShaderClassCar::Factory, 23, false},
    {10, "car_lights", Car, &ShaderClassCar::Factory, 23, false},
    {72, "car_lights_no_deform", Car, &ShaderClassCar::Factory, 23, false},
    {77, "car_lights_r", Car, &ShaderClassCar::Factory, 23, false},
    {43, "car_interior", Car, &ShaderClassCar::Factory, 23, false},
    {71, "car_interior_no_deform", Car, &ShaderClassCar::Factory, 23, false},
    {9, "car_metal_no_deform", Car, &ShaderClassCar::Factory, 23, false},
    {44, "car_tire", Car, &ShaderClassCar::Factory, 23, false},
    {84, "car_rageshield", Car, &ShaderClassCar::Factory, 23, false},
    {82, "particle_mesh", Generic, nullptr, 6, false},
    {74, "rope", Generic, nullptr, 4, false},
    {88, "lightcone", Uber, &ShaderClassUberLightCone::Factory, 23, false},
};

void Load(const std::string& folder, uint32_t id, uint32_t pass, const std::string& file, ShaderClassFactory factory,
          uint32_t format) {
  // The folder is joined without a separator, so it has to end in one.
  LoadShaderSlot(id, pass, (folder + file).c_str(), factory, format);
}

void LoadRow(const std::string& folder, const Row& row) {
  const std::string n = row.name;
  const uint32_t V = row.format;
  const ShaderClassFactory F = row.factory;
  switch (row.kind) {
    // Pass 0 is loaded unconditionally and the others when their file exists. For "hud" the depth
    // pass is tried as "hud_depth.vs"; if it is absent, slot 6 stays empty and GetShader answers
    // with pass 0.
    case Generic: {
      Load(folder, row.id, 0, n, F, V);
      static const struct {
        const char* suffix;
        uint32_t pass;
      } kOptional[] = {{"_depth", 6},          {"_depth_alpha_test", 7}, {"_velocity", 2},
                       {"_velocity_alpha_test", 3}, {"_cube", 4},           {"_cube_alpha_test", 5}};
      // The extension serves the existence test alone; the path handed to Load carries none.
      // "_depth" comes before "_depth_alpha_test" so that the copy LoadShaderSlot makes into slot
      // 7 is replaced when the real file exists.
      for (const auto& o : kOptional)
        if (KCORE::FileExists((folder + n + o.suffix + ".vs").c_str(), 0)) Load(folder, row.id, o.pass, n + o.suffix, F, V);
      break;
    }
    // Passes 0 and 1 name the same file and so get the same shader. The two depth files are common
    // to all Uber rows: the first row loads them and later ones find them by path. Slot 5 is
    // filled from slot 4 by LoadShaderSlot.
    case Uber:
      Load(folder, row.id, 0, n, F, V);
      Load(folder, row.id, 1, n, F, V);
      Load(folder, row.id, 6, "uber_depth", nullptr, V);
      Load(folder, row.id, 7, "uber_depth_alpha_test", nullptr, V);
      Load(folder, row.id, 2, n + "_velocity", F, V);
      Load(folder, row.id, 3, n + "_velocity_alpha_test", F, V);
      Load(folder, row.id, 4, n + "_cube", &ShaderClassUber::CubeFactory, V);
      break;
    // Depth and velocity come from the common "base_packed16" files, with no factory.
    case BasicPacked:
      Load(folder, row.id, 0, n, &ShaderClassUber::Factory, 23);
      Load(folder, row.id, 1, n, &ShaderClassUber::Factory, 23);
      Load(folder, row.id, 6, "base_packed16_depth", nullptr, 23);
      Load(folder, row.id, 7, "base_packed16_depth_alpha_test", nullptr, 23);
      Load(folder, row.id, 2, "base_packed16_velocity", nullptr, 23);
      Load(folder, row.id, 3, "base_packed16_velocity_alpha_test", nullptr, 23);
      if (row.cube) Load(folder, row.id, 4, n + "_cube", &ShaderClassUber::CubeFactory, 23);
      break;
    case Skin:
    // These two kinds differ in their factories and share format 24, whatever the row says.
    case TerrainBlend: {
      ShaderClassFactory own = row.kind == Skin ? &ShaderClassUber::Factory : &ShaderClassTerrainBlend::Factory;
      ShaderClassFactory cube = row.kind == Skin ? &ShaderClassUber::CubeFactory : &ShaderClassTerrainBlend::CubeFactory;
      Load(folder, row.id, 0, n, own, 24);
      Load(folder, row.id, 1, n, own, 24);
      Load(folder, row.id, 6, n + "_depth", nullptr, 24);
      Load(folder, row.id, 7, n + "_depth_alpha_test", nullptr, 24);
      Load(folder, row.id, 2, n + "_velocity", own, 24);
      Load(folder, row.id, 3, n + "_velocity_alpha_test", own, 24);
      // A Skin row gets its cube pass even though its cube flag is false; a TerrainBlend row needs
      // the flag.
      if (row.kind == Skin || row.cube) Load(folder, row.id, 4, n + "_cube", cube, 24);
      break;
    }
    case Foliage:
    case Clutter: {
      // The format follows the kind, so changing the row's own format has no effect here.
      uint32_t format = row.kind == Foliage ? 23 : 28;
      Load(folder, row.id, 0, n, &ShaderClassUber::Factory, format);
      Load(folder, row.id, 1, n, &ShaderClassUber::Factory, format);
      // Slot 6 takes the alpha-tested file as well, so the plain depth pass of these kinds also
      // runs the alpha-test shader.
      Load(folder, row.id, 6, n + "_depth_alpha_test", nullptr, format);
      Load(folder, row.id, 7, n + "_depth_alpha_test", nullptr, format);
      Load(folder, row.id, 2, n + "_velocity", &ShaderClassUber::Factory, format);
      Load(folder, row.id, 3, n + "_velocity_alpha_test", &ShaderClassUber::Factory, format);
      if (row.cube) Load(folder, row.id, 4, n + "_cube", &ShaderClassUber::CubeFactory, format);
      break;
    }
    case Car:
    // No cube pass is loaded for cars, so asking GetShader for pass 4 or 5 yields the shader of
    // pass 0. Passes 6 and 7 share one depth file, which keeps the row's factory, unlike the depth
    // files of the other explicit kinds.
    case CarWindow:
      Load(folder, row.id, 0, n, F, 23);
      Load(folder, row.id, 1, n, F, 23);
      Load(folder, row.id, 6, n + "_depth", F, 23);
      Load(folder, row.id, 7, n + "_depth", F, 23);
      Load(folder, row.id, 2, n + "_velocity", F, 23);
      // Ids 7 and 70 have a separate alpha-tested velocity file; the other car ids reuse the plain
      // one already loaded for pass 2.
      Load(folder, row.id, 3, n + ((row.id == 7 || row.id == 70) ? "_velocity_alpha_test" : "_velocity"), F, 23);
      break;
  }
}

}  // namespace

// An id out of range gives an empty string, never null.
const char* GetShaderIdName(uint32_t id) { return id < kShaderIdCount ? kIdNames[id] : ""; }

// A linear search with an exact, case-sensitive match: the same file spelled differently counts as
// another shader.
Shader* FindShader(const char* path) {
  for (Shader* s : g_shaders)
    if (std::strcmp(s->name.c_str(), path) == 0) return s;
  return nullptr;
}

// The factory takes effect when the path is new. A path already loaded returns the existing
// shader, whatever factory is passed. The result belongs to g_shaders and must not be deleted by
// the caller.
Shader* FindOrLoadShader(const char* path, ShaderClassFactory factory) {
  if (Shader* s = FindShader(path)) return s;
  Shader* s = Shader::Create(path, factory);
  g_shaders.push_back(s);
  return s;
}

Shader* LoadImageShader(const char* path) {
  Shader* s = FindOrLoadShader(path, nullptr);
  // The format and filters are set on each call, so a shader first loaded through another route is
  // changed for all its users.
  s->SetVertexFormat(VertexFormat::PosTex1);
  for (uint32_t i = 0; i < 4; ++i) s->SetFilter(i, 7);
  return s;
}

void LoadShaderSlot(uint32_t id, uint32_t pass, const char* path, ShaderClassFactory factory, uint32_t vertexFormat) {
  // Checked before loading, so a bad slot costs no file access and creates no shader.
  if (id >= kShaderIdCount || pass >= kPassCount) return;
  Shader* s = FindOrLoadShader(path, factory);
  g_table[id][pass] = s;
  // The format is stored on the shader, not the slot, so it changes for every slot sharing this
  // path.
  s->SetVertexFormat(vertexFormat);
  Shader** row = g_table[id];
  // Pairs a missing pass with its plain counterpart: 1 with 0, 7 with 6, 5 with 4. An explicit
  // load of the second pass afterwards overwrites the copy, but replacing the first one later
  // leaves an existing copy on the old shader.
  if (!row[1]) row[1] = row[0];
  if (!row[7]) row[7] = row[6];
  if (!row[5]) row[5] = row[4];
}

void LoadEngineShaders(const char* folder) {
  std::string base = folder ? folder : "";
  // The list goes first: the single loads below replace slots its rows may have filled, such as
  // pass 2 of id 16.
  for (const Row& row : kLoadList) LoadRow(base, row);
  // Ids 75 and 67 receive pass 2 alone. With pass 0 empty there is no fallback, and GetShader
  // returns null for their other passes.
  Load(base, 75, 2, "aof", &ShaderClassUber::Factory, 23);
  Load(base, 67, 2, "car_ao", nullptr, 4);
  Load(base, 16, 2, "base_postex_velocity", nullptr, 4);
  Load(base, 16, 6, "hud_color", nullptr, 4);
  Load(base, 16, 4, "hud_color", nullptr, 4);
  // The path "uber_basic" is already loaded by ids 59 and 66, so id 60 shares their shader and
  // differs in its depth and velocity files.
  LoadRow(base, Row{60, "uber_basic", BasicPacked, &ShaderClassUber::Factory, 23, true});
}

// Returns the slot exactly as it stands, so a caller can tell an empty pass from a filled one,
// which GetShader hides.
Shader* GetShaderEntry(uint32_t id, uint32_t pass) {
  if (id >= kShaderIdCount || pass >= kPassCount) return nullptr;
  return g_table[id][pass];
}

Shader* GetShader(uint32_t id, uint32_t pass) {
  if (id >= kShaderIdCount || pass >= kPassCount) return nullptr;
  // Falls back to pass 0, which can itself be empty, so callers must still test for null.
  return g_table[id][pass] ? g_table[id][pass] : g_table[id][0];
}

void ReleaseShaders() {
  // Walking the owning vector deletes each shader once; walking the table would delete shared ones
  // repeatedly. Pointers kept by callers are invalid from here on.
  for (Shader* s : g_shaders) delete s;
  g_shaders.clear();
  // The entries would point at deleted shaders.
  for (auto& row : g_table)
    for (Shader*& s : row) s = nullptr;
}

// Counts distinct paths, not filled slots.
uint32_t GetLoadedShaderCount() { return uint32_t(g_shaders.size()); }

}  // namespace KGRAPHICS
