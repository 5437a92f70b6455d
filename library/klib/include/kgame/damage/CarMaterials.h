#pragma once
// The car's materials and paint: the name rules that pick a material's type
// and parameter block, the texture names (the damage and normal maps beside
// a skin), the platform folder a path may name, and the eight 52-float
// parameter blocks filled from the car's "Visual" table and its paint under
// "Data.CarCommon.Paint.".

#include <cstdint>
#include <string>

#include "kcore/property/PropertyPath.h"

namespace KGAME {

namespace CarMaterialNames {

// "/pc/", "/xbox/" or "/ps3/" (the first found, in that order) collapses to "/".
void StripPlatformFolder(std::string& path);
// The texture's file: its last four characters become ".bmap".
std::string TextureFile(const std::string& textureName);
// The normal map beside a texture file: from its last '_' on, "_ns.bmap";
// false for a name without '_'.
bool NormalMapFile(const std::string& file, std::string* out);
// The damage colour and normal maps of a skin texture name.
std::string DamageColourFile(const std::string& skinTexture);
std::string DamageNormalFile(const std::string& skinTexture);

struct MaterialType {
  int type = 5;
  uint32_t extraFlags = 0;  // 0x4000 for rims
};
// The type a loaded material becomes by its type and name (the car model's
// rules), with the flags the type adds.
MaterialType TypeFor(int loadedType, const std::string& name);
// The parameter block of a type (-1 for none); lights pick theirs by name.
int ParameterBlockFor(int type, const std::string& name);

}  // namespace CarMaterialNames

struct CarVisualParameters {
  static constexpr int kBlocks = 8;
  static constexpr int kFloats = 52;
  float blocks[kBlocks][kFloats] = {};
  float exhaustRadius = 0.04f;
  float exhaustColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::string skinTexture;
  std::string tireSkinTexture;
  KCORE::PropertyPath paint;  // "Data.CarCommon.Paint.<name>"

  // Reads the "Visual" table of the car's database path and its paint, and
  // fills the blocks; every block's float 49 is the car's index.
  void Load(const KCORE::PropertyPath& visual, int skin, int tireSkin, int carIndex);
};

}  // namespace KGAME
