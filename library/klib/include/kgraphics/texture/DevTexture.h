#pragma once
// The record that owns a layer texture (2D, volume or cube): made empty, as
// a render target, from an image, from a TGA or DDS file or from a DDS image
// in memory. Every record is listed so a device reset can release and
// re-create the default-pool ones.

#include "platform/graphics/Gfx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KCORE {
class File;
class Image;
}  // namespace KCORE

namespace KGRAPHICS {

class DevTexture {
 public:
  PLATFORM::GfxTexture* texture = nullptr;
  uint32_t width = 0, height = 0, depth = 0, levels = 0;
  uint32_t renderTarget = 0, cube = 0, managed = 0;
  uint32_t format = 0;
  uint32_t present = 0;

  static DevTexture* CreateFromImage(const KCORE::Image& image);
  // Flags bit 0x800: render target in the default pool; else managed.
  static DevTexture* Create2D(uint32_t width, uint32_t height, uint32_t levels, uint32_t code, uint32_t flags);
  static DevTexture* CreateVolume(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t code,
                                  uint32_t flags);
  static DevTexture* CreateCube(uint32_t edge, uint32_t levels, uint32_t code, uint32_t flags);
  static DevTexture* CreateDepthMap(uint32_t width, uint32_t height);
  static void Release(DevTexture* texture, bool releaseTexture);
  // ".tga" first, then ".dds"; null (after the fatal report) when neither loads.
  static DevTexture* CreateFromFile(const char* pathWithoutExtension, uint32_t loadFlags);
  static DevTexture* CreateFromMemory(const void* data, uint32_t size, uint32_t loadFlags);
  // The DDS reader; null (after the fatal report) for a bad file.
  static DevTexture* LoadDds(KCORE::File& file, uint32_t loadFlags, const char* path);
  // A DDS file's bytes, checked as LoadDds checks them, decoded on the CPU:
  // the top level of its first face as 8-bit BGRA rows, top row first (the
  // formats the layer decodes: uncompressed colour and DXT1-5). False, with
  // a message naming `path`, for a damaged file; no fatal report.
  static bool DecodeDds(const void* data, size_t size, const char* path, uint32_t* width, uint32_t* height,
                        std::vector<uint8_t>* bgra, std::string* error);

  // Device loss: default-pool textures release and re-create their layer texture.
  static void ReleaseDefaultPool();
  static void RecreateDefaultPool();
  static uint32_t GetListedCount();

  // Fills the top level of a volume texture (colour look-up volumes).
  bool FillVolume(const void* source, uint32_t width, uint32_t height, uint32_t depth, uint32_t bytesPerTexel,
                  uint32_t rowPitch, uint32_t slicePitch);

  uint32_t GetCode() const;

  struct Description {
    uint32_t width, height, depth, levels, cube, code, format;
  };
  Description Describe() const { return {width, height, depth, levels, cube, GetCode(), format}; }

 private:
  DevTexture();
  ~DevTexture();
};

}  // namespace KGRAPHICS
