#include "kvisual/environment/TextureRecords.h"

#include <cstdlib>

#include "kcore/debug/Debug.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kengine/engine/CoreApplication.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/environment/BitmapRecordHooks.h"

namespace KVISUAL {

namespace {

constexpr const char* kTarget = "Environment";

// A device that can create textures now, or null.
KGRAPHICS::LegacyDevice* TextureDevice() {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  return device && device->IsInitialised() && KGRAPHICS::Dev::Instance().GetGfx() ? device : nullptr;
}

// Keeps a texture that holds a device texture; releases one that does not.
KCORE::Texture* Loaded(KCORE::Texture* texture) {
  if (!texture) return nullptr;
  if (KGRAPHICS::DevTextureOf(texture)) return texture;
  texture->Release();
  return nullptr;
}

// A texture made from the record's bytes: a DDS image for dxt, a TGA image
// for tga; or from the image the record's load hook decoded (which dropped
// the bytes). Null when they give none.
KCORE::Texture* TextureFromBytes(const KCORE::BitmapRecord& bitmap) {
  KGRAPHICS::LegacyDevice* device = TextureDevice();
  if (!device) return nullptr;
  if (const KCORE::Image* decoded = BitmapRecordImage(bitmap); decoded && decoded->pixels)
    return Loaded(device->CreateManagedTextureFromBitmap(nullptr, *decoded, 0));
  const uint32_t size = bitmap.body.count;
  if (!bitmap.body.data || size == 0) return nullptr;
  if (bitmap.type == KCORE::kBitmapDxt)
    return Loaded(device->CreateManagedTextureFromMemory(nullptr, bitmap.body.data, size, 0));
  if (bitmap.type != KCORE::kBitmapTga) return nullptr;
  KCORE::Image image;
  if (!image.LoadTgaFromMemory(bitmap.body.data, size) || !image.pixels) return nullptr;
  return Loaded(device->CreateManagedTextureFromBitmap(nullptr, image, 0));
}

KCORE::Texture* FallbackTexture(uint32_t color) {
  KGRAPHICS::LegacyDevice* device = TextureDevice();
  if (!device) return nullptr;
  KCORE::Image image;
  image.width = image.height = 1;
  image.pitch = image.bytesPerPixel = 4;
  image.bitsPerPixel = 32;
  image.format = 18;  // A8R8G8B8
  image.pixels = static_cast<uint8_t*>(std::malloc(4));
  if (!image.pixels) return nullptr;
  const uint8_t texel[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
  for (int i = 0; i < 4; ++i) image.pixels[i] = texel[i];
  return Loaded(device->CreateManagedTextureFromBitmap(nullptr, image, 0));
}

}  // namespace

RecordDeviceHold::RecordDeviceHold() {
  KCORE::Device::Lock();
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (device && device->IsInitialised() && !device->IsAcquired()) {
    device->Acquire();
    taken_ = device;
  }
}

RecordDeviceHold::~RecordDeviceHold() {
  if (taken_) taken_->Release();
  KCORE::Device::Unlock();
}

uint32_t OpenTextureRecord(const char* name) {
  const uint32_t index = name ? kkMemory::Open(name, KCORE::RecordTags::kBitmap) : 0;
  if (index == 0)
    KCORE::DebugPrint(kTarget, "Cannot open the texture \"%s\": %s\n", name ? name : "",
                      KCORE::TaggedTypeRegistry::GetLastError());
  return index;
}

KCORE::BitmapRecord* GetTextureRecord(uint32_t index) {
  return index ? static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(index)) : nullptr;
}

void CloseTextureRecord(uint32_t* index) {
  if (!index) return;
  if (*index) kkMemory::Close(*index);
  *index = 0;
}

void RecordTexture::Load(const char* name, uint32_t fallbackColor) {
  // Opened once; a fallback already made is kept rather than made again.
  if (record != 0 || texture) return;
  // The record's load hook and the texture made here are device objects.
  RecordDeviceHold device;
  record = OpenTextureRecord(name);
  if (const KCORE::BitmapRecord* bitmap = GetTextureRecord(record)) {
    if (bitmap->type == KCORE::kBitmapDxt && bitmap->runtime) {
      // The record's load hook made it: it stays the record's.
      texture = static_cast<KCORE::Texture*>(bitmap->runtime);
      owned = false;
      return;
    }
    texture = TextureFromBytes(*bitmap);
    owned = texture != nullptr;
    if (texture) return;
    KCORE::DebugPrint(kTarget, "The texture \"%s\" holds no usable image\n", name ? name : "");
  }
  texture = FallbackTexture(fallbackColor);
  owned = texture != nullptr;
  if (texture)
    KCORE::DebugPrint(kTarget, "The texture \"%s\" is replaced by a plain one (0x%08X)\n", name ? name : "",
                      fallbackColor);
}

void RecordTexture::Close() {
  // The record's close may release a texture its load hook made.
  RecordDeviceHold device;
  if (texture && owned) texture->Release();
  texture = nullptr;
  owned = false;
  CloseTextureRecord(&record);
}

}  // namespace KVISUAL
