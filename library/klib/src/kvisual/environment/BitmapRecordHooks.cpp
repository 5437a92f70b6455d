/*
 * Turns the bytes of loaded bitmap records into runtime objects and destroys those again. Once
 * installed, the two hooks are the registry's callbacks for the bitmap tag. The record's type
 * decides what the untyped runtime pointer holds, a Texture or an Image, so release and both
 * accessors test the type before they cast.
 */
#include "kvisual/environment/BitmapRecordHooks.h"

#include <new>

#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"

namespace KVISUAL {

namespace {

constexpr uint32_t kBitmapHooksFromMemory = 0x8000;
constexpr int32_t kBitmapHooksArgb = 18;  // A8R8G8B8

// Null unless the device is initialised and a Gfx exists, so callers need just one test.
KGRAPHICS::LegacyDevice* BitmapHooksDevice() {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  return device && device->IsInitialised() && KGRAPHICS::Dev::Instance().GetGfx() ? device : nullptr;
}

}  // namespace

void CreateBitmapResource(void* record) {
  auto* bitmap = static_cast<KCORE::BitmapRecord*>(record);
  if (!bitmap) return;
  const void* bytes = bitmap->body.data;
  const uint32_t size = bitmap->body.count;
  // Without a usable device runtime stays as it was, yet the body is emptied below all the same.
  if (bitmap->type == KCORE::kBitmapDxt) {
    if (KGRAPHICS::LegacyDevice* device = BitmapHooksDevice()) {
      KCORE::Texture* texture = device->CreateTexture(bitmap->path.text ? bitmap->path.text : "", 0);
      bitmap->runtime = device->CreateManagedTextureFromMemory(texture, bytes, size, kBitmapHooksFromMemory);
    }
  } else if (bitmap->type == KCORE::kBitmapTga) {
    auto* image = new (std::nothrow) KCORE::Image;
    if (image) {
      // A body that is no TGA image leaves an empty image (no pixels).
      if (bytes && image->LoadTgaFromMemory(bytes, size)) image->Convert(kBitmapHooksArgb);
      bitmap->runtime = image;
    }
  }
  // The bytes have been handed over.
  KCORE::TypeRegistry::ResizeArray(&bitmap->body, 0);
}

void ReleaseBitmapResource(void* record) {
  auto* bitmap = static_cast<KCORE::BitmapRecord*>(record);
  if (!bitmap || !bitmap->runtime) return;
  // CreateBitmapResource makes no runtime for kBitmapSwf, so one found there was set elsewhere; it
  // is released as a texture.
  if (bitmap->type == KCORE::kBitmapDxt || bitmap->type == KCORE::kBitmapSwf) {
    static_cast<KCORE::Texture*>(bitmap->runtime)->Release();
    bitmap->runtime = nullptr;
  } else if (bitmap->type == KCORE::kBitmapTga) {
    // The image belongs to the record alone and is deleted, while a texture just loses one
    // reference. Nulling runtime makes a second release harmless.
    delete static_cast<KCORE::Image*>(bitmap->runtime);
    bitmap->runtime = nullptr;
  }
}

void InstallBitmapRecordHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(KCORE::RecordTags::kBitmap, &CreateBitmapResource,
                                              &ReleaseBitmapResource);
}

void RemoveBitmapRecordHooks() {
  KCORE::TaggedTypeRegistry::SetTypeCallbacks(KCORE::RecordTags::kBitmap, nullptr, nullptr);
}

KCORE::Texture* BitmapRecordTexture(const KCORE::BitmapRecord& record) {
  return record.type == KCORE::kBitmapDxt ? static_cast<KCORE::Texture*>(record.runtime) : nullptr;
}

const KCORE::Image* BitmapRecordImage(const KCORE::BitmapRecord& record) {
  return record.type == KCORE::kBitmapTga ? static_cast<const KCORE::Image*>(record.runtime) : nullptr;
}

}  // namespace KVISUAL
