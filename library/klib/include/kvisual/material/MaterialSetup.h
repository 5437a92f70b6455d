#pragma once
// Render materials from `mtrl` records: the shader, the artists' naming flags
// ("noshadow", "#decal", "twosided", texture animation codes), parameters
// from the record, texture slots from its texture entries or the visual
// environment's defaults, and sharing of equal materials between batches.
//
// The set-up writes a MaterialDescription, the values of a render material it
// decides; the render material itself is the graphics device's and is filled
// from the description where the two meet.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvisual/scene/ModelRecords.h"

namespace KCORE {
class Texture;
}

namespace KVISUAL {

// Material flag bits.
constexpr uint32_t kMaterialTwoSided = 0x1;
constexpr uint32_t kMaterialAlphaTest = 0x40;
constexpr uint32_t kMaterialNoShadow = 0x10000000;
constexpr uint32_t kMaterialClampBits = 0x30;
constexpr uint32_t kMaterialDecal = 0x30000002;  // no shadow, decal, no depth writes

// Shader ids the set-up chooses between.
constexpr uint32_t kShaderDefault = 15;
constexpr uint32_t kShaderSpecularMapped = 55;
constexpr uint32_t kShaderTwoSidedA = 58;
constexpr uint32_t kShaderBasicBumped = 59;
constexpr uint32_t kShaderFilterBumped = 64;
constexpr uint32_t kShaderTextureAnimation = 65;
constexpr uint32_t kShaderTwoSidedB = 66;
constexpr uint32_t kShaderDecal = 73;
constexpr uint32_t kShaderDiffuseOnly = 78;
constexpr uint32_t kShaderDiffuseFilter = 79;

// The textures the visual environment lends to materials without their own.
struct MaterialDefaults {
  KCORE::Texture* inGameDisplay = nullptr;   // the 1,024 x 256 target of in-game displays
  KCORE::Texture* normalSpecular = nullptr;  // default normal-and-specular map
  KCORE::Texture* diffuse = nullptr;         // default filter-colour map
  KCORE::Texture* reflectionCube = nullptr;  // the reflection cube map
};

// The values of a render material that the set-up writes; the rest keep the
// reset values of a new material.
struct MaterialDescription {
  std::string name;
  float parameters[12] = {};
  KCORE::Texture* textures[8] = {};
  uint32_t blendMode = 0;
  uint32_t alphaReference = 8;
  uint32_t flags = 0;
  uint32_t priority = 8;
  uint32_t shaderId = kShaderDefault;
  uint32_t renderBucketOverride = 0;

  // Equal materials can be shared: every value above takes part.
  bool operator==(const MaterialDescription& other) const;
};

// Builds the material of a record (terrain blend for shader 80).
MaterialDescription BuildMaterialDescription(const MaterialRecord& record, const MaterialDefaults& defaults);

// The texture of the record's first entry of the type: the object in the
// run-time slot of the bitmap record it names; null when there is none.
KCORE::Texture* TextureOfType(const MaterialRecord& record, int32_t type);
const TextureRecord* TextureEntry(const MaterialRecord& record, int32_t type);
// Whether the entry's bitmap path ends in "c1" (either case of the letter)
// and four more characters: an alpha-tested cut-out.
bool IsCutOutTexture(const TextureRecord* entry);

// CRC-32 of the name's characters, then of the twelve parameters' bytes, then
// of the eight texture slots.
uint32_t HashMaterial(const MaterialDescription& material);

// Shared materials with their use counts, keyed by content.
class MaterialInterner {
 public:
  MaterialInterner() = default;
  MaterialInterner(const MaterialInterner&) = delete;
  MaterialInterner& operator=(const MaterialInterner&) = delete;

  // The shared material equal to the given one, counted once more; the given
  // one is kept when none is equal, else dropped.
  const MaterialDescription* Intern(std::unique_ptr<MaterialDescription> material);
  // Drops one use; the last destroys the material. False for a material
  // that is not shared here.
  bool Release(const MaterialDescription* material);
  uint32_t GetUseCount(const MaterialDescription* material) const;
  size_t GetSize() const { return uses_.size(); }

 private:
  struct Entry {
    std::unique_ptr<MaterialDescription> material;
    uint32_t uses;
  };
  std::unordered_map<uint32_t, std::vector<Entry>> buckets_;
  std::unordered_map<const MaterialDescription*, uint32_t> uses_;  // material -> its hash
};

}  // namespace KVISUAL
