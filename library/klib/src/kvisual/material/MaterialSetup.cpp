/*
 * Turns a material record into a description holding the shader, flags, parameters and textures to
 * draw with, and lets equal descriptions be shared. The terrain shader has its own short path;
 * other materials have their shader, blend mode and render bucket worked out from the textures
 * present and from codes in the material name. The shader is settled before the parameters,
 * because some of them depend on it. The interner then hashes the finished description, hands out
 * one counted copy per distinct value, and frees that copy when its last use is released.
 */
#include "kvisual/material/MaterialSetup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kcore/container/Hash.h"
#include "kcore/record/kkMemory.h"

namespace KVISUAL {
namespace {

constexpr uint32_t kShaderTerrain = 80;
constexpr float kSpecularScale = 0.39215687f;  // 100 / 255

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Texture animation speeds and phases by digit.
float Speed(char digit) {
  // The speed grows with the square of the digit plus one: '0' gives 0.02, '4' gives 0.5 and '9'
  // gives 2. Callers check for a digit first.
  const int d = digit - '0';
  return 0.02f * static_cast<float>((d + 1) * (d + 1));
}
float Phase(char digit) { return static_cast<float>(digit - '0') / 10.0f; }

// "#saw" and "#square" followed by two digits set a speed and a phase.
void ReadAnimationCodes(const std::string& name, MaterialDescription& m) {
  // A code fills its parameter and the one after it: "#saw35" puts 0.02 * 16 = 0.32 in 8 and 0.5
  // in 9. The first occurrence counts, and without two digits behind it the parameters stay as
  // they were.
  const struct {
    const char* code;
    int parameter;
  } codes[] = {{"#saw", 8}, {"#square", 10}};
  for (const auto& c : codes) {
    const size_t at = name.find(c.code);
    if (at == std::string::npos) continue;
    const size_t digits = at + std::strlen(c.code);
    if (digits + 1 < name.size() && IsDigit(name[digits]) && IsDigit(name[digits + 1])) {
      m.parameters[c.parameter] = Speed(name[digits]);
      m.parameters[c.parameter + 1] = Phase(name[digits + 1]);
    }
  }
}

MaterialDescription BuildTerrainBlend(const MaterialRecord& record) {
  MaterialDescription m;
  m.name = TextOf(record.name);
  m.shaderId = kShaderTerrain;
  m.priority = record.priority + 8;
  if (Contains(m.name, "noshadow")) m.flags |= kMaterialNoShadow;
  for (int i = 0; i < 4; ++i) {
    m.parameters[i] = record.misc0[i];
    m.parameters[4 + i] = record.misc1[i];
  }
  // For terrain the slot number is also the texture type looked up; a type that is absent leaves a
  // null slot.
  for (int slot = 0; slot < 8; ++slot) m.textures[slot] = TextureOfType(record, slot);
  if (Contains(m.name, "#texture_animation")) ReadAnimationCodes(m.name, m);
  return m;
}

}  // namespace

bool MaterialDescription::operator==(const MaterialDescription& o) const {
  // Priority, alpha reference and bucket override take part too: materials
  // that differ in them draw differently and cannot be shared.
  return name == o.name && shaderId == o.shaderId && blendMode == o.blendMode && flags == o.flags &&
         priority == o.priority && alphaReference == o.alphaReference &&
         renderBucketOverride == o.renderBucketOverride &&
         std::memcmp(parameters, o.parameters, sizeof parameters) == 0 &&
         std::equal(std::begin(textures), std::end(textures), std::begin(o.textures));
}

const TextureRecord* TextureEntry(const MaterialRecord& record, int32_t type) {
  for (uint32_t i = 0; i < record.textures.count; ++i) {
    const TextureRecord& entry = ElementAt<TextureRecord>(record.textures, i);
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

bool IsCutOutTexture(const TextureRecord* entry) {
  if (entry == nullptr || entry->bitmap.slot == 0) return false;
  const auto* bitmap = static_cast<const KCORE::BitmapRecord*>(kkMemory::GetData(entry->bitmap.slot));
  if (bitmap == nullptr || bitmap->path.text == nullptr) return false;
  const size_t length = std::strlen(bitmap->path.text);
  if (length < 6) return false;
  // Looks at the sixth and fifth characters from the end, just before a four-character extension:
  // "leaf_c1.dds" has 'c' and '1' there and counts as cut-out. The length check keeps end inside
  // the string.
  const char* end = bitmap->path.text + length - 6;
  return std::tolower(static_cast<unsigned char>(end[0])) == 'c' && end[1] == '1';
}

KCORE::Texture* TextureOfType(const MaterialRecord& record, int32_t type) {
  const TextureRecord* entry = TextureEntry(record, type);
  if (entry == nullptr || entry->bitmap.slot == 0) return nullptr;
  const auto* bitmap = static_cast<const KCORE::BitmapRecord*>(kkMemory::GetData(entry->bitmap.slot));
  // Only dxt bitmaps hold a device texture; the slot of a tga bitmap holds a
  // CPU image, which must never be bound as one.
  if (bitmap == nullptr || bitmap->type != KCORE::kBitmapDxt) return nullptr;
  return static_cast<KCORE::Texture*>(bitmap->runtime);
}

MaterialDescription BuildMaterialDescription(const MaterialRecord& record, const MaterialDefaults& defaults) {
  if (record.shaderId == kShaderTerrain) return BuildTerrainBlend(record);
  MaterialDescription m;
  m.name = TextOf(record.name);
  m.shaderId = record.shaderId;
  m.priority = record.priority + 8;
  const TextureRecord* diffuse = TextureEntry(record, kTextureDiffuse);
  const TextureRecord* specular = TextureEntry(record, kTextureSpecularLevel);
  const TextureRecord* gloss = TextureEntry(record, kTextureGlossiness);
  const TextureRecord* opacity = TextureEntry(record, kTextureOpacity);
  const TextureRecord* filter = TextureEntry(record, kTextureFilter);
  const TextureRecord* bump = TextureEntry(record, kTextureBump);
  const TextureRecord* reflection = TextureEntry(record, kTextureReflection);
  m.blendMode = opacity ? 1 : 0;

  if (Contains(m.name, "noshadow")) m.flags |= kMaterialNoShadow;
  if (Contains(m.name, "#decal")) {
    m.flags |= kMaterialDecal;
    const bool lettering =
        Contains(m.name, "decal_cross") || Contains(m.name, "decal_lines") || Contains(m.name, "decal_texts");
    // A decal without opacity, or with a cut-out that is not lettering, keeps its shader and blend
    // mode and moves to bucket 15. The others are blended in bucket 10 with the decal shader,
    // which also selects the decal parameters further down.
    if (opacity == nullptr || (IsCutOutTexture(opacity) && !lettering)) {
      m.renderBucketOverride = 15;
    } else {
      m.renderBucketOverride = 10;
      m.blendMode = 14;
      m.shaderId = kShaderDecal;
    }
  }
  if (Contains(m.name, "twosided")) m.flags |= kMaterialTwoSided;

  // Narrows the shader to the inputs present. The order matters: the second test relies on the
  // first having taken the case without a filter. What falls through unchanged is a material with
  // a reflection and a non-zero blend mode.
  if (m.shaderId == kShaderSpecularMapped) {
    if (!bump && !specular && !gloss && !filter && m.blendMode == 0) {
      m.shaderId = kShaderDiffuseOnly;
    } else if (!bump && !specular && !gloss && m.blendMode == 0) {
      m.shaderId = kShaderDiffuseFilter;
    } else if (!filter && (!reflection || m.blendMode == 0)) {
      m.shaderId = kShaderBasicBumped;
    } else if (filter && (!reflection || m.blendMode == 0)) {
      m.shaderId = kShaderFilterBumped;
    }
  }
  if (m.shaderId == kShaderTwoSidedA || m.shaderId == kShaderTwoSidedB) m.flags |= kMaterialTwoSided;

  // For the first three, -1 says that a texture is present, and otherwise a plain number stands
  // in. Reflection and tiling work the other way round: there -1 means no texture.
  m.parameters[0] = specular ? -1.0f : record.specularLevel * kSpecularScale;
  m.parameters[1] = gloss ? -1.0f : std::clamp(record.glossiness, 0.0f, 1.0f);
  m.parameters[2] = bump ? -1.0f : 0.0f;
  m.parameters[3] = reflection ? 1.0f : -1.0f;
  m.parameters[4] = filter ? record.tilingU : -1.0f;
  m.parameters[5] = filter ? record.tilingV : -1.0f;

  if (m.shaderId == kShaderDecal) {
    m.parameters[0] = 1.0f;
    m.parameters[1] = 0.0f;
    // Two digits after "#decal" replace the defaults 1 and 0, in ninths: "#decal63" gives 0.667
    // and 0.333. "#decalns" sets both to 1.
    const size_t at = m.name.find("#decal");
    if (Contains(m.name, "#decalns")) {
      m.parameters[1] = 1.0f;
    } else if (at != std::string::npos && m.name.size() - at >= 8 && IsDigit(m.name[at + 6]) &&
               IsDigit(m.name[at + 7])) {
      m.parameters[0] = static_cast<float>(m.name[at + 6] - '0') / 9.0f;
      m.parameters[1] = static_cast<float>(m.name[at + 7] - '0') / 9.0f;
    }
  }
  if (m.shaderId == kShaderTextureAnimation) ReadAnimationCodes(m.name, m);

  if (diffuse) {
    const bool display = diffuse->bitmap.name && std::strstr(diffuse->bitmap.name, "gameplay_ingamedisplay");
    m.textures[0] = display ? defaults.inGameDisplay : TextureOfType(record, kTextureDiffuse);
  }
  // One slot serves three texture types, so specular wins over gloss and gloss over bump.
  if (specular) {
    m.textures[2] = TextureOfType(record, kTextureSpecularLevel);
  } else if (gloss) {
    m.textures[2] = TextureOfType(record, kTextureGlossiness);
  } else if (bump) {
    m.textures[2] = TextureOfType(record, kTextureBump);
  } else {
    m.textures[2] = defaults.normalSpecular;
  }
  m.textures[3] = filter ? TextureOfType(record, kTextureFilter) : defaults.diffuse;
  // The record's reflection texture just switches this on; the image bound is the shared default
  // cube.
  if (reflection) m.textures[1] = defaults.reflectionCube;
  m.flags |= kMaterialClampBits;
  return m;
}

// Covers a subset of what operator== compares, so equal materials hash alike, while unequal ones
// may collide and are told apart in the bucket. Textures enter as pointer values, so a hash means
// nothing outside the running process.
uint32_t HashMaterial(const MaterialDescription& m) {
  uint32_t crc = KCORE::Crc32(m.name.data(), m.name.size(), 0);
  crc = KCORE::Crc32(m.parameters, sizeof m.parameters, crc);
  return KCORE::Crc32(m.textures, sizeof m.textures, crc);
}

// Takes ownership. If an equal material is already held, the new one is destroyed on return and
// the caller gets the held one, with its count raised.
const MaterialDescription* MaterialInterner::Intern(std::unique_ptr<MaterialDescription> material) {
  if (!material) return nullptr;
  const uint32_t hash = HashMaterial(*material);
  std::vector<Entry>& bucket = buckets_[hash];
  for (Entry& entry : bucket) {
    if (*entry.material == *material) {
      ++entry.uses;
      return entry.material.get();
    }
  }
  // Taken before the move empties the pointer. The address stays good when the bucket grows,
  // because the description itself lives on the heap.
  const MaterialDescription* shared = material.get();
  bucket.push_back({std::move(material), 1});
  uses_[shared] = hash;
  return shared;
}

// Undoes one Intern; an unknown or null pointer returns false. After two equal Interns, the first
// Release leaves a count of 1 and the second destroys the description, so the pointer must not be
// used after that.
bool MaterialInterner::Release(const MaterialDescription* material) {
  auto found = uses_.find(material);
  if (found == uses_.end()) return false;
  std::vector<Entry>& bucket = buckets_[found->second];
  for (auto entry = bucket.begin(); entry != bucket.end(); ++entry) {
    if (entry->material.get() != material) continue;
    if (--entry->uses == 0) {
      uses_.erase(found);
      bucket.erase(entry);
    }
    return true;
  }
  return false;
}

uint32_t MaterialInterner::GetUseCount(const MaterialDescription* material) const {
  auto found = uses_.find(material);
  if (found == uses_.end()) return 0;
  // at() is used because operator[] could insert a bucket and is not available in a const method.
  for (const Entry& entry : buckets_.at(found->second)) {
    if (entry.material.get() == material) return entry.uses;
  }
  return 0;
}

}  // namespace KVISUAL
