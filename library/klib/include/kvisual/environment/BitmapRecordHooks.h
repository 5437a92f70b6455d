#pragma once
// The `bmap` record type's load and release hooks. Loading turns the image
// bytes into the record's resource: a device texture for a dxt record (a DDS
// file), a CPU image (32-bit ARGB) for a tga record; the bytes are dropped
// then, so a loaded record keeps only its resource. Release gives it back.
// The application installs the hooks before any record loads.

namespace KCORE {
class Image;
class Texture;
struct BitmapRecord;
}  // namespace KCORE

namespace KVISUAL {

// The post-load hook (the record's image data). Textures are made only while
// a graphics device exists; without one a dxt record keeps no resource.
void CreateBitmapResource(void* record);
// The destroy hook: drops the texture's reference or frees the image.
void ReleaseBitmapResource(void* record);

// Installs the two hooks into the `bmap` record type; Remove takes them out.
void InstallBitmapRecordHooks();
void RemoveBitmapRecordHooks();

// The resource a loaded record holds: the texture of a dxt record, the
// image of a tga record; null otherwise.
KCORE::Texture* BitmapRecordTexture(const KCORE::BitmapRecord& record);
const KCORE::Image* BitmapRecordImage(const KCORE::BitmapRecord& record);

}  // namespace KVISUAL
