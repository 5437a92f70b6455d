/*
 * Alternates between two textures: Upload copies per-slot blocks into the current one, and Swap
 * publishes that texture to both car shader bindings and turns to the other. Upload therefore has
 * to come before Swap in a frame, and the next Upload writes to the texture that was not just
 * published.
 */
#include "kgraphics/renderer/DeformationTexture.h"

#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/texture/DevTexture.h"

#include <cstring>

namespace KGRAPHICS {

namespace {
DevTexture* g_published = nullptr;
}

DevTexture* GetPublishedDeformationTexture() { return g_published; }

DeformationTexture::DeformationTexture() {
  for (DevTexture*& t : textures_) t = DevTexture::Create2D(2048, 96, 1, 72, 0);
}

DeformationTexture::~DeformationTexture() {
  // Another instance may have published since; its texture then stays bound. Ours is unbound
  // before the release below, so no shader setting keeps a dead pointer.
  if (g_published == textures_[0] || g_published == textures_[1]) {
    g_published = nullptr;
    SetCarDeformationTexture(nullptr);
    SetCarWindowDeformationTexture(nullptr);
  }
  for (DevTexture*& t : textures_)
    if (t) DevTexture::Release(t, true);
}

bool DeformationTexture::Upload(const void* mainBlocks, const void* secondBlocks, uint32_t count) {
  DevTexture* t = textures_[current_];
  if (!t || !t->texture) return false;
  // More slots than the texture holds would write past it.
  if (count > kSlots) count = kSlots;
  PLATFORM::GfxLockedRect rect;
  if (t->texture->LockRect(0, 0, &rect) != PLATFORM::GFX_OK || !rect.bits) return false;
  auto* bits = static_cast<uint8_t*>(rect.bits);
  // A slot spans four rows: the main block first, the second block directly behind it.
  constexpr size_t kSlotBytes = size_t(kRowBytes) * 4;
  if (mainBlocks)
    for (uint32_t k = 0; k < count; ++k)
      std::memcpy(bits + kSlotBytes * k, static_cast<const uint8_t*>(mainBlocks) + size_t(kMainBytes) * k, kMainBytes);
  if (secondBlocks)
    for (uint32_t k = 0; k < count; ++k)
      std::memcpy(bits + kSlotBytes * k + kMainBytes,
                  static_cast<const uint8_t*>(secondBlocks) + size_t(kSecondBytes) * k, kSecondBytes);
  t->texture->UnlockRect(0, 0);
  return true;
}

void DeformationTexture::Swap() {
  g_published = textures_[current_];
  SetCarDeformationTexture(g_published);
  SetCarWindowDeformationTexture(g_published);
  current_ ^= 1;
}

}  // namespace KGRAPHICS
