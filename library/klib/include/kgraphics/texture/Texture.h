#pragma once
// The engine's reference-counted texture, its device implementation that
// carries one device texture record, and the device's texture manager (a
// locked list that numbers the textures 1, 2, 3 ... in list order).

#include "kcore/text/String.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace KGRAPHICS {
class DevTexture;
class LegacyTextureManager;
}  // namespace KGRAPHICS

namespace KCORE {

class Texture {
 public:
  Texture() { Reset(); }
  virtual ~Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  virtual void Reset() {
    word1 = flags = number = width = height = levels = 0;
    depth = 1;
  }
  virtual Texture* GetSelf() { return nullptr; }

  void AddRef() { refCount_.fetch_add(1); }
  // Deletes the texture at 0.
  void Release() {
    if (refCount_.fetch_sub(1) == 1) delete this;
  }
  int32_t GetRefCount() const { return refCount_.load(); }

  uint32_t format = 0;
  uint32_t word1 = 0;
  uint32_t flags = 0;
  uint32_t number = 0;
  String name;
  uint32_t width = 0, height = 0, levels = 0, depth = 1;
  int32_t word2 = -1;

 private:
  std::atomic<int32_t> refCount_{1};
};

}  // namespace KCORE

namespace KGRAPHICS {

class LegacyTexture final : public KCORE::Texture {
 public:
  LegacyTexture(const char* name, uint32_t flags, LegacyTextureManager* manager);
  ~LegacyTexture() override;
  KCORE::Texture* GetSelf() override { return this; }

  // Attaches a device texture (releasing a previous one) and copies its size,
  // levels and format code.
  void Attach(DevTexture* texture);
  DevTexture* GetDevTexture() const { return devTexture_; }
  // The manager is gone: nothing to unlist from.
  void ForgetManager() { manager_ = nullptr; }

 private:
  DevTexture* devTexture_ = nullptr;
  LegacyTextureManager* manager_;
};

// The device texture behind an engine texture (null for none or another kind).
DevTexture* DevTextureOf(const KCORE::Texture* texture);

class LegacyTextureManager {
 public:
  LegacyTextureManager() = default;
  // Forgets the textures without releasing them.
  ~LegacyTextureManager();

  // The existing texture unchanged, or a new registered one; every texture
  // is renumbered after an addition.
  KCORE::Texture* GetOrCreate(KCORE::Texture* existing, const char* name, uint32_t flags);
  void Add(LegacyTexture* texture);
  void Remove(LegacyTexture* texture);
  uint32_t GetCount();

 private:
  void Renumber();
  std::recursive_mutex lock_;
  std::list<LegacyTexture*> textures_;
};

}  // namespace KGRAPHICS
