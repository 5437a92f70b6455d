/*
 * Creates device textures from images, DDS data or plain sizes, and wraps each in a DevTexture
 * that remembers how it was made. The creating functions end in Fill, which records size, format
 * and pool. Each wrapper also sits in one process-wide list from construction to destruction.
 * ReleaseDefaultPool and RecreateDefaultPool walk that list, in this order, around a device reset.
 * DDS input passes one header check, shared by the loader and by DecodeDds, which needs no device.
 */
#include "kgraphics/texture/DevTexture.h"

#include "kcore/debug/Fatal.h"
#include "kcore/file/File.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Image.h"
#include "platform/graphics/GfxPixels.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {

// A function-local static, so the list exists as soon as the first DevTexture is constructed, even
// during static initialization.
std::vector<DevTexture*>& Listed() {
  static std::vector<DevTexture*> list;
  return list;
}

GfxDevice* DevTextureGfx() { return Dev::Instance().GetGfx(); }

// Assembles the value byte by byte, low byte first, so the pointer needs no alignment and the
// host's byte order does not matter.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// What a DDS file's header says, once checked.
struct DevTextureDds {
  uint32_t width = 0, height = 0, levels = 1, format = 0;
  bool cube = false;
};

// A side never drops below one texel: level 7 of a 256 x 64 texture is 2 x 1, although 64 >> 7 is
// 0. Row pitch and row count come from the format, since block-compressed formats store rows of
// blocks rather than of texels.
uint64_t DevTextureDdsLevelBytes(const DevTextureDds& dds, uint32_t level) {
  const uint32_t w = std::max(1u, dds.width >> level), h = std::max(1u, dds.height >> level);
  return uint64_t(GfxRowPitch(dds.format, w)) * GfxRowCount(dds.format, h);
}

// Checks the file's first 128 bytes (magic and header) against its size:
// sizes, level count, a format the layer knows, and the bytes every face
// and level needs. False with the reason (when asked for).
bool DevTextureCheckDds(const uint8_t* bytes, uint64_t fileSize, DevTextureDds* out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  // The size test must come first: it keeps Read32 inside the data here and below, and keeps
  // fileSize - 128 from wrapping further down.
  if (fileSize < 128 || Read32(bytes) != 0x20534444) return fail("no DDS header");
  // Offsets from here on count from the byte after the four-byte magic.
  const uint8_t* header = bytes + 4;
  const uint32_t flags = Read32(header + 4);
  DevTextureDds dds;
  dds.height = Read32(header + 8);
  dds.width = Read32(header + 12);
  // The level count field means something only when its flag is set; without the flag, or with a
  // stored 0, the file has one level.
  dds.levels = (flags & 0x20000) ? Read32(header + 24) : 1;
  DdsPixelFormat pf;
  pf.size = Read32(header + 72);
  pf.flags = Read32(header + 76);
  pf.fourCC = Read32(header + 80);
  pf.rgbBitCount = Read32(header + 84);
  pf.redMask = Read32(header + 88);
  pf.greenMask = Read32(header + 92);
  pf.blueMask = Read32(header + 96);
  pf.alphaMask = Read32(header + 100);
  dds.cube = (Read32(header + 108) & 0x200) != 0;
  dds.format = DdsPixelFormatToFormat(pf);
  if (dds.levels == 0) dds.levels = 1;
  if (dds.width == 0 || dds.height == 0 || dds.width > 16384 || dds.height > 16384) return fail("size out of range");
  // A full chain ends at 1 x 1, so a 256 x 256 texture can have 9 levels at most.
  if (dds.levels > GfxFullLevelCount(dds.width, dds.height)) return fail("more levels than the size has");
  if (dds.format == 0 || GfxFormatBytes(dds.format) == 0) return fail("unknown pixel format");
  if (dds.cube && dds.width != dds.height) return fail("a cube map that is not square");
  uint64_t needed = 0;
  for (uint32_t l = 0; l < dds.levels; ++l) needed += DevTextureDdsLevelBytes(dds, l);
  // A cube map needs six complete chains. A 4 x 4 cube with one level of 32-bit texels needs 64 *
  // 6 = 384 bytes after the header, so a file of at least 512.
  if (needed * (dds.cube ? 6 : 1) > fileSize - 128) return fail("shorter than its pixels");
  *out = dds;
  return true;
}

}  // namespace

DevTexture::DevTexture() { Listed().push_back(this); }

DevTexture::~DevTexture() {
  auto& list = Listed();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

uint32_t DevTexture::GetListedCount() { return uint32_t(Listed().size()); }

uint32_t DevTexture::GetCode() const { return FormatToTextureCode(format); }

// With releaseTexture false only the wrapper goes, and the reference to the device texture is left
// for the caller to deal with. A null wrapper is accepted.
void DevTexture::Release(DevTexture* t, bool releaseTexture) {
  if (!t) return;
  // The cache knows a target by its texture: another texture made at the
  // same address must not pass for this one.
  if (t->renderTarget) Dev::Instance().ForgetLayerState();
  if (releaseTexture && t->texture) t->texture->Release();
  delete t;
}

static DevTexture* Fill(DevTexture* t, GfxTexture* texture, uint32_t w, uint32_t h, uint32_t d, uint32_t format,
                        bool renderTarget, bool cube) {
  t->texture = texture;
  t->width = w;
  t->height = h;
  t->depth = d;
  // Asked of the texture rather than taken from the request, so the field holds the number of
  // levels that really exist.
  t->levels = texture ? texture->GetLevelCount() : 0;
  t->format = format;
  t->renderTarget = renderTarget;
  t->cube = cube;
  // Render targets are the ones created in the default pool, so this flag decides which textures
  // ReleaseDefaultPool lets go.
  t->managed = renderTarget ? 0 : 1;
  t->present = texture ? 1 : 0;
  return t;
}

// Fills level 0 only, one row at a time. Apart from format 5, the image's rows are copied as they
// are into a 32-bit texture.
DevTexture* DevTexture::CreateFromImage(const KCORE::Image& source) {
  GfxDevice* gfx = DevTextureGfx();
  const KCORE::Image* image = &source;
  KCORE::Image converted;
  if (source.format == 5 && source.pixels) {
    // 24-bit images become 32-bit first.
    converted.width = source.width;
    converted.height = source.height;
    converted.pitch = source.pitch;
    converted.bitsPerPixel = source.bitsPerPixel;
    converted.bytesPerPixel = source.bytesPerPixel;
    converted.format = source.format;
    // Must come from malloc, because Convert hands the old buffer to std::free.
    converted.pixels = static_cast<uint8_t*>(std::malloc(size_t(source.pitch) * source.height));
    if (converted.pixels) std::memcpy(converted.pixels, source.pixels, size_t(source.pitch) * source.height);
    converted.Convert(6);
    image = &converted;
  }
  GfxTexture* texture = gfx && image->pixels ? gfx->CreateTexture(image->width, image->height, 1, 0, GFMT_A8R8G8B8,
                                                                  GPOOL_MANAGED)
                                             : nullptr;
  if (!texture) {
    K_FATAL("Texture creation (%d x %d) from bitmap failed", int(image->width), int(image->height));
    return nullptr;
  }
  GfxLockedRect locked;
  if (texture->LockRect(0, 0, &locked) == GFX_OK) {
    // The two pitches can differ, so each row starts at its own side's pitch and the copy stops at
    // the shorter one. An image 3 texels wide has 12 bytes per row; in a texture with a 16-byte
    // pitch, 12 are copied.
    uint32_t bytes = std::min<uint32_t>(image->pitch, uint32_t(locked.pitch));
    for (uint32_t y = 0; y < image->height; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * locked.pitch, image->pixels + size_t(y) * image->pitch,
                  bytes);
    texture->UnlockRect(0, 0);
  }
  return Fill(new DevTexture, texture, image->width, image->height, 0, GFMT_A8R8G8B8, false, false);
}

DevTexture* DevTexture::Create2D(uint32_t width, uint32_t height, uint32_t levels, uint32_t code, uint32_t flags) {
  GfxDevice* gfx = DevTextureGfx();
  // This flag bit asks for a render target, which moves the texture from the managed to the
  // default pool.
  bool rt = (flags & 0x800) != 0;
  uint32_t format = CodeToFormat(code);
  // Managed textures can be uploaded again when needed, so they are pushed out first to make room
  // for the default-pool allocation.
  if (rt && gfx) gfx->EvictManagedResources();
  GfxTexture* texture = gfx ? gfx->CreateTexture(width, height, levels, rt ? GUSAGE_RENDERTARGET : 0, format,
                                                 rt ? GPOOL_DEFAULT : GPOOL_MANAGED)
                            : nullptr;
  if (!texture) {
    K_FATAL("Texture creation (%d x %d) failed", int(width), int(height));
    return nullptr;
  }
  return Fill(new DevTexture, texture, width, height, 0, format, rt, false);
}

DevTexture* DevTexture::CreateVolume(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t code,
                                     uint32_t flags) {
  GfxDevice* gfx = DevTextureGfx();
  bool rt = (flags & 0x800) != 0;
  uint32_t format = CodeToFormat(code);
  GfxTexture* texture = gfx ? gfx->CreateVolumeTexture(width, height, depth, levels, rt ? GUSAGE_RENDERTARGET : 0,
                                                       format, rt ? GPOOL_DEFAULT : GPOOL_MANAGED)
                            : nullptr;
  if (!texture) {
    K_FATAL("Volume texture creation (%d x %d %d) failed", int(width), int(height), int(depth));
    return nullptr;
  }
  return Fill(new DevTexture, texture, width, height, depth, format, rt, false);
}

// The edge serves as both width and height, and RecreateDefaultPool passes the stored width back
// as the edge.
DevTexture* DevTexture::CreateCube(uint32_t edge, uint32_t levels, uint32_t code, uint32_t flags) {
  GfxDevice* gfx = DevTextureGfx();
  bool rt = (flags & 0x800) != 0;
  uint32_t format = CodeToFormat(code);
  if (rt && gfx) gfx->EvictManagedResources();
  GfxTexture* texture = gfx ? gfx->CreateCubeTexture(edge, levels, rt ? GUSAGE_RENDERTARGET : 0, format,
                                                     rt ? GPOOL_DEFAULT : GPOOL_MANAGED)
                            : nullptr;
  if (!texture) {
    K_FATAL("Cube texture creation (6x%dx%dx) failed", int(edge), int(edge));
    return nullptr;
  }
  return Fill(new DevTexture, texture, edge, edge, 0, format, rt, true);
}

// The depth map is a colour target with one 32-bit float channel. Being recorded as a render
// target, it is released and recreated with the default pool.
DevTexture* DevTexture::CreateDepthMap(uint32_t width, uint32_t height) {
  GfxDevice* gfx = DevTextureGfx();
  if (gfx) gfx->EvictManagedResources();
  GfxTexture* texture = gfx ? gfx->CreateTexture(width, height, 1, GUSAGE_RENDERTARGET, GFMT_R32F, GPOOL_DEFAULT)
                            : nullptr;
  if (!texture) {
    K_FATAL("Depth map (R32F) creation (%dx%dx) failed", int(width), int(height));
    return nullptr;
  }
  return Fill(new DevTexture, texture, width, height, 0, GFMT_R32F, true, false);
}

// The path comes without an extension. A .tga file wins over a .dds file of the same name, and the
// .dds is not tried when an existing .tga fails to load.
DevTexture* DevTexture::CreateFromFile(const char* path, uint32_t loadFlags) {
  std::string tga = std::string(path) + ".tga";
  std::string dds = std::string(path) + ".dds";
  DevTexture* result = nullptr;
  if (KCORE::FileExists(tga.c_str(), 0)) {
    KCORE::Image image;
    if (image.LoadTga(tga.c_str())) result = CreateFromImage(image);
  } else if (KCORE::FileExists(dds.c_str(), 0)) {
    KCORE::File file;
    if (file.Open(dds.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) {
      result = LoadDds(file, loadFlags, dds.c_str());
      file.Close();
    }
  }
  if (!result) K_FATAL("Texture::CreateFromFile(): Failed to load texture: %s", path);
  return result;
}

DevTexture* DevTexture::CreateFromMemory(const void* data, uint32_t size, uint32_t loadFlags) {
  KCORE::File file;
  if (!file.OpenMemory(data, size, KCORE::FileFlags::Read)) return nullptr;
  return LoadDds(file, loadFlags, "memory");
}

DevTexture* DevTexture::LoadDds(KCORE::File& file, uint32_t loadFlags, const char* path) {
  // The whole file is checked before a texture is made: sizes, level count,
  // format and the bytes every face and level needs.
  uint8_t header[128];
  const uint64_t fileSize = file.GetSize();
  DevTextureDds dds;
  if (file.Read(header, 128) != 128 || !DevTextureCheckDds(header, fileSize, &dds, nullptr)) {
    K_FATAL("Corrupted texture file '%s'", path);
    return nullptr;
  }
  const uint32_t width = dds.width, height = dds.height, levels = dds.levels, format = dds.format;
  const bool cube = dds.cube;
  const uint32_t faces = cube ? 6 : 1;
  auto levelBytes = [&](uint32_t level) { return DevTextureDdsLevelBytes(dds, level); };

  uint32_t skip = 0;
  // Large top levels may be left out to save memory: quality 2 drops one, quality 1 drops two.
  // Power-of-two sides above 128 halve exactly, so the next stored level is the full size of the
  // smaller texture. At quality 1, a 1024 x 512 file with 11 levels becomes 256 x 128 with 9.
  if (levels > 1 && width > 128 && height > 128 && IsPowerOfTwo(width) && IsPowerOfTwo(height) &&
      (loadFlags & 0x8000) && IsTextureReductionOn()) {
    // The device's texture quality word (the launcher's choice); full size
    // without a device.
    const LegacyDevice* device = LegacyDevice::Get();
    const uint32_t quality = device ? device->textureQuality : 3;
    skip = quality == 2 ? 1 : quality == 1 ? 2 : 0;
  }
  uint64_t skippedBytes = 0;
  // These are the bytes of one face. For 1024 x 512 with 32-bit texels and two levels dropped,
  // that is 2097152 + 524288 = 2621440.
  for (uint32_t l = 0; l < skip; ++l) skippedBytes += levelBytes(l);
  const uint32_t w0 = std::max(1u, width >> skip), h0 = std::max(1u, height >> skip);
  const uint32_t kept = levels - skip;

  GfxDevice* gfx = DevTextureGfx();
  GfxTexture* texture = nullptr;
  if (gfx)
    texture = cube ? gfx->CreateCubeTexture(w0, kept, 0, format, GPOOL_MANAGED)
                   : gfx->CreateTexture(w0, h0, kept, 0, format, GPOOL_MANAGED);
  if (!texture) {
    K_FATAL("Failed to create texture (%s)", path);
    return nullptr;
  }
  // Cleared at the first level that cannot be locked or whose size differs from the file's; the
  // rest then go through the temporary buffer.
  bool direct = true;
  std::vector<uint8_t> temporary;
  for (uint32_t face = 0; face < faces; ++face) {
    // The file holds face after face, each with its whole chain. Reading the kept levels to the
    // end leaves the position at the next face's largest level, so the same relative seek works
    // for each face.
    file.Seek(int64_t(skippedBytes), KCORE::SeekOrigin::Current);
    for (uint32_t l = 0; l < kept; ++l) {
      uint32_t w = std::max(1u, w0 >> l), h = std::max(1u, h0 >> l);
      uint32_t pitch = GfxRowPitch(format, w), rows = GfxRowCount(format, h);
      GfxSurfaceDesc desc = texture->GetLevelDesc(l);
      GfxLockedRect locked;
      if (direct && desc.width == w && desc.height == h && texture->LockRect(face, l, &locked) == GFX_OK) {
        bool read = true;
        // File rows are packed, while the locked rows may lie further apart, so each row is read
        // on its own.
        for (uint32_t r = 0; r < rows && read; ++r)
          read = file.Read(static_cast<uint8_t*>(locked.bits) + size_t(r) * locked.pitch, pitch) == pitch;
        // Unlocked before the result is looked at, so that a failed read does not release a
        // texture that is still locked.
        texture->UnlockRect(face, l);
        if (!read) {
          texture->Release();
          K_FATAL("Corrupted texture file '%s'", path);
          return nullptr;
        }
        continue;
      }
      direct = false;
      temporary.resize(size_t(pitch) * rows);
      if (file.Read(temporary.data(), temporary.size()) != temporary.size()) {
        texture->Release();
        K_FATAL("Corrupted texture file '%s'", path);
        return nullptr;
      }
      GfxSurface* surface = texture->GetSurface(face, l);
      // The level's bytes have been read by now, so going on to the next level keeps the file
      // position in step.
      if (!surface) {
        K_FATAL("Failed to load texture level");
        continue;
      }
      if (!gfx->LoadSurfaceFromMemory(surface, temporary.data(), format, pitch, w, h))
        K_FATAL("D3DXLoadSurfaceFromMemory() failed");
      surface->Release();
    }
  }
  DevTexture* t = Fill(new DevTexture, texture, w0, h0, 0, format, false, cube);
  // Replaces the count Fill took from the texture with the number of levels loaded from the file.
  t->levels = kept;
  return t;
}

// Decodes the largest level to four bytes per pixel. The width, height and bgra outputs are
// written only on success; error may be null, and is cleared on success.
bool DevTexture::DecodeDds(const void* data, size_t size, const char* path, uint32_t* width, uint32_t* height,
                           std::vector<uint8_t>* bgra, std::string* error) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  DevTextureDds dds;
  std::string why;
  if (!bytes || !DevTextureCheckDds(bytes, size, &dds, &why)) {
    if (error) *error = std::string("DDS image ") + (path ? path : "") + " refused: " + (bytes ? why : "no bytes");
    return false;
  }
  // The top level of the first face follows the header.
  std::vector<uint8_t> pixels(size_t(dds.width) * dds.height * 4);
  // The header check has already shown that this level's bytes lie within the data, so no size is
  // passed on.
  if (!DecodeToBgra(bytes + 128, dds.format, GfxRowPitch(dds.format, dds.width), dds.width, dds.height,
                    pixels.data())) {
    if (error) *error = std::string("DDS image ") + (path ? path : "") + " refused: a pixel format images cannot use";
    return false;
  }
  *width = dds.width;
  *height = dds.height;
  *bgra = std::move(pixels);
  if (error) error->clear();
  return true;
}

// The wrappers stay alive, so pointers to them remain valid, but their texture is null until it is
// recreated. Managed textures are left alone, as the managed pool outlasts a device reset.
void DevTexture::ReleaseDefaultPool() {
  for (DevTexture* t : Listed())
    if (!t->managed && t->present && t->texture) {
      t->texture->Release();
      t->texture = nullptr;
      t->present = 0;
    }
}

// Works from the size, level count and format kept in each wrapper. The pixels do not come back;
// whoever drew into a target has to draw it again.
void DevTexture::RecreateDefaultPool() {
  GfxDevice* gfx = DevTextureGfx();
  if (!gfx) return;
  for (DevTexture* t : Listed())
    if (!t->managed && !t->present) {
      uint32_t usage = t->renderTarget ? GUSAGE_RENDERTARGET : 0;
      t->texture = t->cube ? gfx->CreateCubeTexture(t->width, t->levels, usage, t->format, GPOOL_DEFAULT)
                           : gfx->CreateTexture(t->width, t->height, t->levels, usage, t->format, GPOOL_DEFAULT);
      t->present = 1;
    }
}

// Writes level 0 only and returns false for a texture that is not a volume. The source is
// addressed with the caller's pitches: at a row pitch of 64 and a slice pitch of 1024, row 2 of
// slice 1 starts at byte 1152.
bool DevTexture::FillVolume(const void* source, uint32_t w, uint32_t h, uint32_t d, uint32_t bytesPerTexel,
                            uint32_t rowPitch, uint32_t slicePitch) {
  if (!texture || texture->GetKind() != GfxTexture::Volume) return false;
  GfxLockedBox box;
  if (texture->LockBox(0, &box) != GFX_OK) return false;
  GfxSurfaceDesc desc = texture->GetLevelDesc(0);
  // A source larger than the texture is cropped; a smaller one leaves the remaining texels
  // untouched.
  w = std::min(w, desc.width);
  h = std::min(h, desc.height);
  d = std::min(d, texture->GetDepth(0));
  for (uint32_t z = 0; z < d; ++z)
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(box.bits) + size_t(z) * box.slicePitch + size_t(y) * box.rowPitch,
                  static_cast<const uint8_t*>(source) + size_t(z) * slicePitch + size_t(y) * rowPitch,
                  std::min<size_t>(size_t(w) * bytesPerTexel, size_t(box.rowPitch)));
  texture->UnlockBox(0);
  return true;
}

}  // namespace KGRAPHICS
