/*
 * Wraps the default material hooks so that a material built without a first texture gets a
 * generated one, a small grainy square coloured by the material's name. Build fills the empty slot
 * through TextureFor, which makes a texture once per name and keeps it in a map until the
 * destructor releases it. The other hooks pass straight through.
 */
#include "kgame/render/SurfaceColourMaterials.h"

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/material/RenderMaterials.h"

#include <algorithm>
#include <cstdlib>

namespace KGAME {

namespace {
KVISUAL::RenderMaterialHooks& SurfaceBaseHooks() { return KVISUAL::DefaultMaterialHooks(); }
}  // namespace

SurfaceColourMaterials::~SurfaceColourMaterials() {
  for (auto& entry : textures_) entry.second->Release();
}

KCORE::Material* SurfaceColourMaterials::Build(const KVISUAL::MaterialRecord& record,
                                               KVISUAL::BatchMaterialTraits* traits) {
  KCORE::Material* material = SurfaceBaseHooks().Build(record, traits);
  if (material && !material->textures[0]) material->textures[0] = TextureFor(material->name.c_str());
  return material;
}

void SurfaceColourMaterials::Store(KCORE::Material* material, const KVISUAL::BatchMaterialTraits& traits) {
  SurfaceBaseHooks().Store(material, traits);
}
KCORE::Material* SurfaceColourMaterials::Intern(KCORE::Material* material) { return SurfaceBaseHooks().Intern(material); }
void SurfaceColourMaterials::ReleaseUse(KCORE::Material* material) { SurfaceBaseHooks().ReleaseUse(material); }
void SurfaceColourMaterials::SetPriority(KCORE::Material* material, uint32_t priority) {
  SurfaceBaseHooks().SetPriority(material, priority);
}

KCORE::Texture* SurfaceColourMaterials::TextureFor(const std::string& name) {
  auto found = textures_.find(name);
  if (found != textures_.end()) return found->second;
  const struct {
    const char* name;
    float r, g, b;
  } kColours[] = {{"ground", 0.46f, 0.40f, 0.30f}, {"road", 0.24f, 0.24f, 0.25f}, {"building", 0.66f, 0.63f, 0.58f},
                  {"crate", 0.62f, 0.43f, 0.22f},  {"meadow", 0.30f, 0.50f, 0.18f}, {"grass", 0.34f, 0.56f, 0.2f}};
  float r = 0.5f, g = 0.5f, b = 0.5f;
  for (const auto& c : kColours) {
    // The search does not stop at a match, so the last matching row wins: "background_road" first
    // takes the ground colour, then ends with road's. Case matters, and a name without a match
    // stays mid grey.
    if (name.find(c.name) != std::string::npos) r = c.r, g = c.g, b = c.b;
  }
  constexpr uint32_t kSize = 32;
  KCORE::Image image;
  image.width = image.height = kSize;
  image.pitch = kSize * 4;
  image.bitsPerPixel = 32;
  image.bytesPerPixel = 4;
  image.format = 6;
  image.pixels = static_cast<uint8_t*>(std::malloc(size_t(image.pitch) * kSize));
  uint32_t seed = 0x9E3779B9u;
  for (uint32_t i = 0; i < kSize * kSize; ++i) {
    // The seed starts the same for every texture, so all share one grain pattern; the
    // multiplication wraps at 32 bits.
    seed = seed * 1664525u + 1013904223u;
    const float grain = 0.9f + 0.2f * float(seed >> 24) / 255.0f;
    uint8_t* p = image.pixels + i * 4;
    // Bytes go blue, green, red, alpha. Grain runs from 0.9 to 1.1, so ground's red of 0.46 lands
    // between 105 and 129; the clamp keeps brighter colours within a byte.
    p[0] = uint8_t(std::min(255.0f, b * grain * 255.0f));
    p[1] = uint8_t(std::min(255.0f, g * grain * 255.0f));
    p[2] = uint8_t(std::min(255.0f, r * grain * 255.0f));
    p[3] = 255;
  }
  KCORE::Texture* texture = device_.CreateManagedTextureFromBitmap(nullptr, image, 0);
  textures_[name] = texture;
  return texture;
}

}  // namespace KGAME
