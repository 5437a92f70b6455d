/*
 * Wraps vertex and index buffers, depth surfaces and occlusion queries, and translates between
 * texture codes, device formats and DDS pixel formats. Dynamic buffers, created depth surfaces and
 * queries are kept on lists, because their device objects have to be dropped and made again when
 * the device is reset. ReleaseDefaultPoolResources empties the wrappers and
 * RecreateDefaultPoolResources refills them; the wrappers themselves stay alive, so pointers to
 * them remain good across the pair. Dynamic buffers are filled by appending, and
 * ResetDynamicBuffers rewinds them all.
 */
#include "kgraphics/resource/DevBuffer.h"

#include "kcore/debug/Fatal.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"

#include <algorithm>
#include <vector>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {

// Can be null, so callers test it before creating anything.
GfxDevice* Gfx() { return Dev::Instance().GetGfx(); }

// The listed default-pool objects (the graphics-device lock guards them).
DevBuffer* g_dynamicBuffers = nullptr;
// A static inside the function is built on first use, so the list exists even for a surface
// created during static initialisation.
std::vector<DevSurface*>& DepthSurfaces() {
  static std::vector<DevSurface*> list;
  return list;
}
std::vector<DevQuery*>& Queries() {
  static std::vector<DevQuery*> list;
  return list;
}
bool g_textureReduction = true;

// Level 1 is two samples, level 2 is four and anything else is none; DevSurface::Wrap does the
// reverse mapping.
uint32_t MultisampleType(uint32_t level) {
  return level == 1 ? GMS_2_SAMPLES : level == 2 ? GMS_4_SAMPLES : GMS_NONE;
}

}  // namespace

// Only links a dynamic buffer in at the head of the list; the device buffer itself comes from
// CreateBuffer. Managed buffers stay off the list, as the device restores them by itself.
DevBuffer::DevBuffer(uint32_t size, bool dynamic, bool index) : size_(size), dynamic_(dynamic), index_(index) {
  if (dynamic_) {
    nextDynamic_ = g_dynamicBuffers;
    if (g_dynamicBuffers) g_dynamicBuffers->previousDynamic_ = this;
    g_dynamicBuffers = this;
  }
}

DevBuffer::~DevBuffer() {
  if (dynamic_) {
    // The head has no previous entry, so for it the list pointer moves on instead, and the next
    // entry inherits a null previous.
    if (previousDynamic_) previousDynamic_->nextDynamic_ = nextDynamic_;
    if (nextDynamic_) nextDynamic_->previousDynamic_ = previousDynamic_;
    if (g_dynamicBuffers == this) g_dynamicBuffers = nextDynamic_;
  }
  // The frame may still draw from it: released at the next frame boundary.
  if (index_)
    Dev::Instance().DeferIndexRelease(buffer_);
  else
    Dev::Instance().DeferVertexRelease(buffer_);
}

// Overwrites buffer_ without releasing it, so call it only while none is held, as the Create
// functions and RecreateDynamicBuffers do.
bool DevBuffer::CreateBuffer() {
  // Fresh storage has no data worth keeping, so the first append lock may discard.
  discardNext_ = 1;
  GfxDevice* gfx = Gfx();
  if (gfx) {
    // Evicting managed copies makes room in video memory before a default-pool buffer is
    // allocated.
    if (dynamic_) gfx->EvictManagedResources();
    uint32_t usage = dynamic_ ? (GUSAGE_DYNAMIC | GUSAGE_WRITEONLY) : GUSAGE_WRITEONLY;
    uint32_t pool = dynamic_ ? GPOOL_DEFAULT : GPOOL_MANAGED;
    buffer_ = index_ ? gfx->CreateIndexBuffer(size_, usage, GFMT_INDEX16, pool) : gfx->CreateVertexBuffer(size_, usage, pool);
  }
  if (!buffer_) {
    if (index_)
      K_FATAL("Failed to create index buffer (size = %d bytes)", int(size_));
    else
      K_FATAL("Failed to create vertex buffer (size = %d bytes)", int(size_));
    return false;
  }
  return true;
}

// Only the dynamic bit of usage matters here. The wrapper is returned even if CreateBuffer reports
// false; its locks then give null.
DevVertexBuffer* DevVertexBuffer::Create(uint32_t size, uint32_t usage) {
  auto* buffer = new DevVertexBuffer(size, (usage & GUSAGE_DYNAMIC) != 0);
  buffer->CreateBuffer();
  return buffer;
}

DevIndexBuffer* DevIndexBuffer::Create(uint32_t size, uint32_t usage) {
  auto* buffer = new DevIndexBuffer(size, (usage & GUSAGE_DYNAMIC) != 0);
  buffer->CreateBuffer();
  return buffer;
}

// Locks an explicit range and leaves the append position alone. On a dynamic buffer any request
// other than discard turns into no-overwrite, so the caller must keep away from ranges that queued
// draws still read. Returns null without a device buffer or when the lock fails.
uint8_t* DevBuffer::Lock(uint32_t offset, uint32_t size, uint32_t request) {
  if (!buffer_) return nullptr;
  uint32_t flags = 0;
  if (dynamic_) flags = request == GLOCK_DISCARD ? GLOCK_DISCARD : GLOCK_NOOVERWRITE;
  lastFlags_ = flags;
  void* data = nullptr;
  if (buffer_->Lock(offset, size, &data, flags) != GFX_OK) return nullptr;
  return static_cast<uint8_t*>(data);
}

uint8_t* DevBuffer::LockAppend(uint32_t size) {
  // Zero asks for the whole buffer, which fits only while the write position is still 0.
  if (size == 0) size = size_;
  // The sum is made in 64 bits so that a huge size cannot wrap round and pass. With size_ 1000 and
  // 600 bytes written, a request for 500 gives 1100 and is refused, while 400 just fits.
  if (uint64_t(writeOffset_) + size > size_) {
    K_FATAL("buffer[0x%x]::Lock[%d,%d] exceeds size %d", unsigned(reinterpret_cast<uintptr_t>(this)),
            int(writeOffset_), int(writeOffset_ + size), int(size_));
    return nullptr;
  }
  if (!buffer_) return nullptr;
  uint32_t flags = 0;
  if (dynamic_) {
    // The first lock after a rewind discards, so the driver can supply new storage while the GPU
    // reads the old; later locks promise to touch only unwritten space and need no wait.
    flags = discardNext_ ? GLOCK_DISCARD : GLOCK_NOOVERWRITE;
    discardNext_ = 0;
  }
  lastFlags_ = flags;
  void* data = nullptr;
  if (buffer_->Lock(writeOffset_, size, &data, flags) != GFX_OK) return nullptr;
  // Moves on only after a successful lock, so a failed one uses up no space.
  writeOffset_ += size;
  return static_cast<uint8_t*>(data);
}

void DevBuffer::Unlock() {
  if (buffer_) buffer_->Unlock();
}

// Rewinds each dynamic buffer and makes its next append discard. Without the discard, writing from
// offset 0 again could change data that earlier draws still use.
void DevBuffer::ResetDynamicBuffers() {
  for (DevBuffer* b = g_dynamicBuffers; b; b = b->nextDynamic_) {
    b->writeOffset_ = 0;
    b->discardNext_ = 1;
  }
}

// Device buffers are released at once here, not deferred as in the destructor, because none may
// remain when the device is reset. The wrappers stay listed for RecreateDynamicBuffers.
void DevBuffer::ReleaseDynamicBuffers() {
  // Vertex buffers first, then index buffers.
  for (int pass = 0; pass < 2; ++pass)
    for (DevBuffer* b = g_dynamicBuffers; b; b = b->nextDynamic_)
      if (b->index_ == (pass == 1) && b->buffer_) {
        b->buffer_->Release();
        b->buffer_ = nullptr;
      }
}

// Makes only the buffers that are missing, with their old size and kind. The contents are gone, so
// writing starts again at 0 and users have to refill them.
void DevBuffer::RecreateDynamicBuffers() {
  for (int pass = 0; pass < 2; ++pass)
    for (DevBuffer* b = g_dynamicBuffers; b; b = b->nextDynamic_)
      if (b->index_ == (pass == 1) && !b->buffer_) {
        b->CreateBuffer();
        b->writeOffset_ = 0;
      }
}

// Takes over the caller's reference: none is added, and the destructor releases it. A wrapped
// surface is not put on the depth list, so the release and recreate passes do not touch it.
DevSurface* DevSurface::Wrap(GfxSurface* surface) {
  auto* s = new DevSurface;
  s->surface = surface;
  if (surface) {
    GfxSurfaceDesc desc = surface->GetDesc();
    s->format = desc.format;
    s->width = desc.width;
    s->height = desc.height;
    s->code = FormatToSurfaceCode(desc.format);
    s->multisample = desc.multisample == GMS_2_SAMPLES ? 1 : desc.multisample == GMS_4_SAMPLES ? 2 : 0;
  }
  return s;
}

// The surface is D24S8 whatever code is passed; code is just recorded. On failure the wrapper is
// deleted before it was listed and null is returned.
DevSurface* DevSurface::CreateDepth(uint32_t width, uint32_t height, uint32_t code, uint32_t multisampleLevel) {
  auto* s = new DevSurface;
  s->width = width;
  s->height = height;
  s->code = code;
  s->multisample = multisampleLevel;
  s->format = GFMT_D24S8;
  GfxDevice* gfx = Gfx();
  s->surface = gfx ? gfx->CreateDepthStencilSurface(width, height, GFMT_D24S8, MultisampleType(multisampleLevel))
                   : nullptr;
  if (!s->surface) {
    delete s;
    return nullptr;
  }
  s->listed_ = true;
  DepthSurfaces().push_back(s);
  return s;
}

DevSurface::~DevSurface() {
  if (listed_) {
    auto& list = DepthSurfaces();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // May be null between the release and recreate passes.
  if (surface) surface->Release();
}

void DevSurface::ReleaseDepthSurfaces() {
  for (DevSurface* s : DepthSurfaces())
    if (s->surface) {
      s->surface->Release();
      s->surface = nullptr;
    }
}

// Rebuilds from the size and multisample level kept in the wrapper. A surface that fails again
// stays null and is tried at the next call.
void DevSurface::RecreateDepthSurfaces() {
  GfxDevice* gfx = Gfx();
  for (DevSurface* s : DepthSurfaces())
    if (!s->surface && gfx)
      s->surface = gfx->CreateDepthStencilSurface(s->width, s->height, GFMT_D24S8, MultisampleType(s->multisample));
}

// Listed even when no device query could be made, so that RecreateQueries can supply one later.
DevQuery* DevQuery::Create() {
  auto* q = new DevQuery;
  if (GfxDevice* gfx = Gfx()) q->query = gfx->CreateOcclusionQuery();
  Queries().push_back(q);
  return q;
}

void DevQuery::Destroy(DevQuery* query) {
  if (!query) return;
  auto& list = Queries();
  // Must leave the list before the delete, or the next ReleaseQueries would follow a dead pointer.
  list.erase(std::remove(list.begin(), list.end(), query), list.end());
  if (query->query) query->query->Release();
  delete query;
}

// Returns 1 with the result, or 0 when there is no query or its data cannot be had yet; value is
// then left untouched, so callers can poll.
int DevQuery::GetResult(uint32_t* value) {
  uint32_t v = 0;
  if (!query || query->GetData(&v) != GFX_OK) return 0;
  *value = v;
  return 1;
}

void DevQuery::ReleaseQueries() {
  for (DevQuery* q : Queries())
    if (q->query) {
      q->query->Release();
      q->query = nullptr;
    }
}

void DevQuery::RecreateQueries() {
  for (DevQuery* q : Queries())
    if (!q->query && Gfx()) q->query = Gfx()->CreateOcclusionQuery();
}

void SetTextureReduction(bool on) { g_textureReduction = on; }
bool IsTextureReductionOn() { return g_textureReduction; }
void DisableTextureReduction() { g_textureReduction = false; }
void EnableTextureReduction() { g_textureReduction = true; }

void ReleaseDefaultPoolResources() {
  DevTexture::ReleaseDefaultPool();
  DevBuffer::ReleaseDynamicBuffers();
  DevSurface::ReleaseDepthSurfaces();
  DevQuery::ReleaseQueries();
}

void RecreateDefaultPoolResources() {
  DevTexture::RecreateDefaultPool();
  DevBuffer::RecreateDynamicBuffers();
  DevSurface::RecreateDepthSurfaces();
  DevQuery::RecreateQueries();
}

// ---------------------------------------------------------------------------
// Formats.

uint32_t CodeToFormat(uint32_t code) {
  // Several codes can share a format, so the way back is not exact: code 1 gives A8R8G8B8, which
  // both reverse functions turn into 18.
  switch (code) {
    case 1: case 18: case 38: return GFMT_A8R8G8B8;
    case 3: return GFMT_X1R5G5B5;
    case 4: return GFMT_R5G6B5;
    case 5: return GFMT_R8G8B8;
    case 6: return GFMT_X8R8G8B8;
    case 7: return GFMT_V8U8;
    case 8: return GFMT_L6V5U5;
    case 9: return GFMT_X8L8V8U8;
    case 10: return GFMT_Q8W8V8U8;
    case 11: return GFMT_DXT1;
    case 12: return GFMT_DXT2;
    case 13: return GFMT_DXT3;
    case 14: return GFMT_DXT4;
    case 15: return GFMT_DXT5;
    case 16: return GFMT_A1R5G5B5;
    case 17: return GFMT_A4R4G4B4;
    case 19: return GFMT_A8;
    case 21: return GFMT_L16;
    case 32: return GFMT_A1;
    case 64: return GFMT_R32F;
    case 65: return GFMT_A2B10G10R10;
    case 67: return GFMT_G16R16;
    case 68: return GFMT_G16R16F;
    case 69: return GFMT_G32R32F;
    case 70: return GFMT_A16B16G16R16F;
    case 71: return GFMT_A16B16G16R16;
    case 72: return GFMT_A32B32G32R32F;
    case 73: return GFMT_A8L8;
    case 74: return GFMT_D16;
    case 75: return GFMT_D24S8;
    case 76: return GFMT_L8;
    default: return GFMT_UNKNOWN;
  }
}

uint32_t FormatToTextureCode(uint32_t format) {
  // Covers fewer formats than the surface version below: R32F gives 0 here but 64 there, while
  // R5G6B5 gives 4 here and 0 there.
  switch (format) {
    case GFMT_X1R5G5B5: return 3;
    case GFMT_R5G6B5: return 4;
    case GFMT_X8R8G8B8: return 6;
    case GFMT_V8U8: return 7;
    case GFMT_L6V5U5: return 8;
    case GFMT_X8L8V8U8: return 9;
    case GFMT_Q8W8V8U8: return 10;
    case GFMT_DXT1: return 11;
    case GFMT_DXT3: return 13;
    case GFMT_DXT5: return 15;
    case GFMT_A1R5G5B5: return 16;
    case GFMT_A4R4G4B4: return 17;
    case GFMT_A8R8G8B8: return 18;
    case GFMT_A8: return 19;
    default: return 0;
  }
}

uint32_t FormatToSurfaceCode(uint32_t format) {
  switch (format) {
    case GFMT_X1R5G5B5: return 3;
    case GFMT_X8R8G8B8: return 6;
    case GFMT_DXT1: return 11;
    case GFMT_DXT2: return 12;
    case GFMT_DXT3: return 13;
    case GFMT_DXT4: return 14;
    case GFMT_DXT5: return 15;
    case GFMT_A1R5G5B5: return 16;
    case GFMT_A8R8G8B8: return 18;
    case GFMT_A8: return 19;
    case GFMT_L16: return 21;
    case GFMT_R32F: return 64;
    case GFMT_A2B10G10R10: return 65;
    case GFMT_G16R16: return 67;
    case GFMT_G16R16F: return 68;
    case GFMT_G32R32F: return 69;
    case GFMT_A16B16G16R16F: return 70;
    case GFMT_A16B16G16R16: return 71;
    case GFMT_A32B32G32R32F: return 72;
    default: return 0;
  }
}

uint32_t DdsPixelFormatToFormat(const DdsPixelFormat& f) {
  // The DXT format values equal their four-character codes, so a known code is returned as it is.
  // This test comes first because the bit count and masks describe only uncompressed data.
  if (f.flags & 0x4) {
    switch (f.fourCC) {
      case GFMT_DXT1: case GFMT_DXT2: case GFMT_DXT3: case GFMT_DXT4: case GFMT_DXT5: return f.fourCC;
      default: return GFMT_UNKNOWN;
    }
  }
  // Alpha-only data; a bit count other than 1 or 8 falls through to the general switch.
  if (f.flags & 0x2) {
    if (f.rgbBitCount == 1) return GFMT_A1;
    if (f.rgbBitCount == 8) return GFMT_A8;
  }
  switch (f.rgbBitCount) {
    case 16:
      // With alpha, a mask of 0xF000 means four bits per channel, otherwise one alpha bit is
      // assumed. Without alpha, a red mask of 0xF800 marks 5-6-5, and any other mask is taken as
      // 5-5-5.
      if (f.flags & 0x1) return f.alphaMask == 0xF000 ? GFMT_A4R4G4B4 : GFMT_A1R5G5B5;
      return f.redMask == 0xF800 ? GFMT_R5G6B5 : GFMT_X1R5G5B5;
    case 24: return GFMT_R8G8B8;
    case 32: return (f.flags & 0x1) ? GFMT_A8R8G8B8 : GFMT_X8R8G8B8;
    default: return GFMT_UNKNOWN;
  }
}

}  // namespace KGRAPHICS
