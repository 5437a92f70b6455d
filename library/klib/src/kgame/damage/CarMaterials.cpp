/*
 * Derives a car's texture file names and material types from loaded names, and fills the float
 * parameter blocks that go with those types. The name helpers are string edits that share no
 * state. ParameterBlockFor picks a block index, and CarVisualParameters::Load fills the same
 * indices: 0 from the paint table, 1 to 7 from the car's visual table. Load reads through
 * CarMaterialReader, which leaves a slot alone when its property is missing, so the zeros written
 * first stand for absent values.
 */
#include "kgame/damage/CarMaterials.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kcore/math/Color.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/model/CarModel.h"

namespace KGAME {

namespace CarMaterialNames {

// Keeps the slash in front of the folder: in "cars/pc/a" the match is at 4, three characters go
// from 5 on, and "cars/a" is left. The list order decides which folder goes, not the position in
// the path, and one call removes one folder at most.
void StripPlatformFolder(std::string& path) {
  for (const char* folder : {"/pc/", "/xbox/", "/ps3/"}) {
    const std::size_t at = path.find(folder);
    if (at == std::string::npos) continue;
    path.erase(at + 1, std::char_traits<char>::length(folder) - 1);
    return;
  }
}

// Cuts the last four characters whatever they are, so "body.tga" becomes "body.bmap". A name
// shorter than four characters gives ".bmap" alone.
std::string TextureFile(const std::string& textureName) {
  const std::size_t keep = textureName.size() >= 4 ? textureName.size() - 4 : 0;
  return textureName.substr(0, keep) + ".bmap";
}

// Swaps everything from the last underscore on: "door_c.bmap" gives "door_ns.bmap". Without an
// underscore it returns false and leaves out untouched.
bool NormalMapFile(const std::string& file, std::string* out) {
  const std::size_t at = file.rfind('_');
  if (at == std::string::npos) return false;
  *out = file.substr(0, at) + "_ns.bmap";
  return true;
}

namespace {
std::string CarMaterialLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Lowers the skin name but not the tail, so "Viper_C5" becomes "viper_c5.bmap", is cut to "viper",
// and ends as "viper_damaged_C5.bmap" for the colour file.
std::string CarMaterialDamaged(const std::string& skin, const char* tail) {
  const std::string file = CarMaterialLower(skin) + ".bmap";
  const std::size_t at = file.rfind('_');
  return (at == std::string::npos ? file : file.substr(0, at)) + tail;
}
bool CarMaterialHas(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }
}  // namespace

std::string DamageColourFile(const std::string& skinTexture) {
  return CarMaterialDamaged(skinTexture, "_damaged_C5.bmap");
}
std::string DamageNormalFile(const std::string& skinTexture) {
  return CarMaterialDamaged(skinTexture, "_damaged_NS.bmap");
}

MaterialType TypeFor(int loadedType, const std::string& name) {
  // The type rules are the car model's; rims also draw opaque.
  MaterialType m;
  const int loaded = CarMaterialHas(name, "car_rageshield") ? 84 : loadedType;
  if (loaded == 9) m.extraFlags |= 0x4000u;
  // A negative loaded type goes in as 0, because the unsigned cast would turn -1 into 4294967295.
  m.type = CarMaterialType(static_cast<uint32_t>(loadedType < 0 ? 0 : loadedType), name.c_str());
  return m;
}

// The result indexes the blocks filled by CarVisualParameters::Load; -1 means the type has no
// block and must not be used as an index. For type 10 "brake" is looked for before "reverse", so a
// name with both gets 6. The search is case-sensitive.
int ParameterBlockFor(int type, const std::string& name) {
  switch (type) {
    case 5: case 7: return 0;
    case 43: return 1;
    case 9: return 2;
    case 8: case 12: return 3;
    case 6: return 4;
    case 10: return CarMaterialHas(name, "brake") ? 6 : (CarMaterialHas(name, "reverse") ? 7 : 5);
    default: return -1;
  }
}

}  // namespace CarMaterialNames

namespace {

// Joins a base path and a key for each lookup. The pool is used unchecked, so it must not be null.
struct CarMaterialReader {
  KCORE::PropertyPool* pool;
  KCORE::PropertyPath base;
  const float* Float(const char* key) const { return pool->GetValuePtr<float>(base + KCORE::PropertyPath(key)); }
  const KCORE::Color* Colour(const char* key) const {
    return pool->GetValuePtr<KCORE::Color>(base + KCORE::PropertyPath(key));
  }
  void Put(float* block, int at, const char* key) const {
    if (const float* v = Float(key)) block[at] = *v;
  }
  // Red, green, blue, alpha from the colour's bytes; squared for windows.
  void PutColour(float* block, int at, const char* key, bool squared) const {
    const KCORE::Color* c = Colour(key);
    if (!c) return;
    const uint32_t w = c->value;
    // The word holds alpha in its top byte, then red, green and blue. Squaring covers alpha too: a
    // byte of 128 gives 0.502, or 0.252 squared.
    const float channels[4] = {float((w >> 16) & 0xFF) / 255.0f, float((w >> 8) & 0xFF) / 255.0f,
                               float(w & 0xFF) / 255.0f, float((w >> 24) & 0xFF) / 255.0f};
    for (int i = 0; i < 4; ++i) block[at + i] = squared ? channels[i] * channels[i] : channels[i];
  }
};

std::string CarMaterialString(KCORE::PropertyPool* pool, const KCORE::PropertyPath& path) {
  const KCORE::String* s = pool->GetValuePtr<KCORE::String>(path);
  return s ? std::string(s->c_str()) : std::string();
}

}  // namespace

// Without a current pool the blocks are still zeroed and given the car index, while the texture
// names, paint path and exhaust values stay as they were.
void CarVisualParameters::Load(const KCORE::PropertyPath& visual, int skin, int tireSkin, int carIndex) {
  for (auto& block : blocks) {
    for (float& f : block) f = 0.0f;
  }
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (pool) {
    char key[64];
    std::snprintf(key, sizeof(key), "Skin%iTexture", skin);
    skinTexture = CarMaterialString(pool, visual + KCORE::PropertyPath(key));
    tireSkinTexture.clear();
    // A negative tire skin means none, and the name cleared above stays empty.
    if (tireSkin >= 0) {
      std::snprintf(key, sizeof(key), "TireSkin%iTexture", tireSkin);
      tireSkinTexture = CarMaterialString(pool, visual + KCORE::PropertyPath(key));
    }
    std::snprintf(key, sizeof(key), "Skin%iPaint", skin);
    const std::string paintName = CarMaterialString(pool, visual + KCORE::PropertyPath(key));
    paint = paintName.empty() ? KCORE::PropertyPath()
                              : KCORE::PropertyPath("Data.CarCommon.Paint") + KCORE::PropertyPath(paintName.c_str());
    const CarMaterialReader v{pool, visual};
    v.Put(blocks[1], 27, "InteriorDiffuseFactor");
    v.Put(blocks[2], 28, "RimSpecularIntensity");
    v.Put(blocks[2], 29, "RimReflectionIntensity");
    v.Put(blocks[2], 30, "RimSpecularSharpnessMin");
    v.Put(blocks[2], 31, "RimSpecularSharpnessMax");
    float* metal = blocks[3];
    // This one key decides for the whole group. If it is present, other missing keys leave zeros;
    // if it is absent, the fixed values are used and the other metal keys are not read.
    if (v.Float("MetalSpecularIntensity")) {
      v.Put(metal, 28, "MetalSpecularIntensity");
      v.Put(metal, 30, "MetalSpecularSharpnessMin");
      v.Put(metal, 31, "MetalSpecularSharpnessMax");
      v.Put(metal, 35, "MetalReflectivityMin");
      v.Put(metal, 36, "MetalReflectivityMax");
    } else {
      metal[28] = 4.0f;
      metal[30] = 4.0f;
      metal[31] = 2.0f;
      metal[35] = 0.05f;
      metal[36] = 1.0f;
    }
    float* window = blocks[4];
    if (v.Colour("WindowColor")) {
      v.PutColour(window, 40, "WindowColor", true);
      v.PutColour(window, 44, "WindowColorReflection", true);
      v.Put(window, 48, "WindowAlpha");
    } else {
      // These go in as they stand, without the squaring that table colours get, and some lie above
      // 1.
      const float defaults[8] = {0.0f, 1.3f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
      for (int i = 0; i < 8; ++i) window[40 + i] = defaults[i];
      window[48] = 0.9f;
    }
    // Blocks 5 to 7 are the three that ParameterBlockFor gives for type 10, and all three receive
    // the same light values.
    for (int b = 5; b < 8; ++b) {
      float* light = blocks[b];
      if (v.Float("LightSpecularSharpnessMin")) {
        v.Put(light, 30, "LightSpecularSharpnessMin");
        v.Put(light, 31, "LightSpecularSharpnessMax");
        v.Put(light, 35, "LightMaterialReflectivityMin");
        v.Put(light, 36, "LightMaterialReflectivityMax");
        v.Put(light, 28, "LightMaterialSpecularIntensity");
        v.Put(light, 29, "LightMaterialReflectionIntensity");
      } else {
        light[30] = 0.0f;
        light[31] = 255.0f;
        light[35] = 0.1f;
        light[36] = 1.0f;
        light[28] = 1.0f;
        light[29] = 1.6f;
      }
    }
    if (const float* r = v.Float("ExhaustPipeRadius")) exhaustRadius = *r;
    // A scratch block lets PutColour do the byte conversion; exhaustColour is overwritten only
    // when the property exists, so it otherwise keeps its earlier value.
    float exhaust[52] = {};
    v.PutColour(exhaust, 0, "ExhaustColor", false);
    if (v.Colour("ExhaustColor")) {
      for (int i = 0; i < 4; ++i) exhaustColour[i] = exhaust[i];
    }
    // Without a paint name block 0 keeps its zeros, apart from the car index in slot 49.
    if (!paintName.empty()) {
      const CarMaterialReader p{pool, paint};
      float* block = blocks[0];
      p.PutColour(block, 0, "Color0Base", false);
      p.PutColour(block, 4, "Color1", false);
      p.PutColour(block, 8, "Color2Mid", false);
      p.PutColour(block, 12, "Color3", false);
      p.PutColour(block, 16, "Color4Flake", false);
      p.Put(block, 22, "PaintBrightness");
      p.Put(block, 23, "PaintBlend");
      p.Put(block, 24, "Layer1NormalPerturbation");
      p.Put(block, 25, "Layer1MicroFlakePerturbation");
      p.Put(block, 26, "Layer2MicroFlakePerturbation");
      p.Put(block, 28, "SpecularIntensity");
      p.Put(block, 30, "SpecularSharpnessMin");
      p.Put(block, 31, "SpecularSharpnessMax");
      p.Put(block, 32, "FresnelMin");
      p.Put(block, 33, "FresnelMax");
      p.Put(block, 34, "FresnelPower");
      p.Put(block, 35, "ReflectivityMin");
      p.Put(block, 36, "ReflectivityMax");
      if (const KCORE::Color* effect = p.Colour("ColorEffect")) {
        // The raw colour word, kept bit for bit.
        static_assert(sizeof(float) == sizeof(uint32_t));
        // A numeric conversion would round, since a float carries 24 significant bits and the
        // colour word has 32.
        std::memcpy(&block[51], &effect->value, sizeof(uint32_t));
      }
    }
  }
  // Done last and outside the pool check, so that the clearing cannot wipe it and each block has
  // it in any case.
  for (auto& block : blocks) block[49] = static_cast<float>(carIndex);
}

}  // namespace KGAME
