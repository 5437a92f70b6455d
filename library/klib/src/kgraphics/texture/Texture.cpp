/*
 * Connects engine textures to the device textures behind them and keeps a manager's list of them.
 * A LegacyTexture owns its attached DevTexture and leaves the list when destroyed; the list itself
 * does not own the textures.
 */
#include "kgraphics/texture/Texture.h"

#include "kgraphics/texture/DevTexture.h"

namespace KGRAPHICS {

// Yields null for a null texture and for one whose GetSelf is not a LegacyTexture.
DevTexture* DevTextureOf(const KCORE::Texture* texture) {
  if (!texture) return nullptr;
  auto* legacy = dynamic_cast<LegacyTexture*>(const_cast<KCORE::Texture*>(texture)->GetSelf());
  return legacy ? legacy->GetDevTexture() : nullptr;
}

LegacyTexture::LegacyTexture(const char* name, uint32_t flags, LegacyTextureManager* manager) : manager_(manager) {
  this->name = name ? name : "";
  this->flags = flags;
}

LegacyTexture::~LegacyTexture() {
  if (manager_) manager_->Remove(this);
  DevTexture::Release(devTexture_, true);
}

void LegacyTexture::Attach(DevTexture* texture) {
  // Attaching the same texture again must stop here, or the release below would destroy it.
  if (texture == devTexture_) return;
  DevTexture::Release(devTexture_, true);
  devTexture_ = texture;
  if (!texture) return;
  width = texture->width;
  height = texture->height;
  // Flat textures store depth 0 in the DevTexture but report 1 here.
  depth = texture->depth ? texture->depth : 1;
  levels = texture->levels;
  format = texture->GetCode();
}

LegacyTextureManager::~LegacyTextureManager() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Textures may outlive the manager, so their destructors must no longer call Remove on it.
  for (LegacyTexture* t : textures_) t->ForgetManager();
  textures_.clear();
}

KCORE::Texture* LegacyTextureManager::GetOrCreate(KCORE::Texture* existing, const char* name, uint32_t flags) {
  if (existing) return existing;
  auto* texture = new LegacyTexture(name, flags, this);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Add takes the lock again, which works only because the mutex is recursive.
  Add(texture);
  Renumber();
  return texture;
}

void LegacyTextureManager::Add(LegacyTexture* texture) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  textures_.push_back(texture);
}

void LegacyTextureManager::Remove(LegacyTexture* texture) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  textures_.remove(texture);
}

uint32_t LegacyTextureManager::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return uint32_t(textures_.size());
}

void LegacyTextureManager::Renumber() {
  uint32_t n = 0;
  for (LegacyTexture* t : textures_) t->number = ++n;
}

}  // namespace KGRAPHICS
