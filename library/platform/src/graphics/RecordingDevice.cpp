/*
 * Implements a graphics device that draws nothing: it counts the calls made on it and writes many
 * of them as text lines to a log that can be read back. Buffers, textures and surfaces are backed
 * by ordinary memory, so locking them and loading pixels into them really works. Each resource
 * gets an id from its device, and the log names it by prefix and id. Default-pool objects also
 * hold a share in a counter on the device, and Reset fails until that counter is back at zero.
 * Loss of the device is played out through SimulateDeviceLost, TestCooperativeLevel and Reset, in
 * that order.
 */
#include "platform/graphics/RecordingDevice.h"

#include "platform/graphics/GfxPixels.h"
#include "platform/graphics/GfxShaderSource.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace PLATFORM {

// Names rest on ids, not addresses, so they can be compared between runs. The caller supplies the
// prefix and the resource's real kind is not checked: id 7 with "vb" gives "vb7", and
// SetStreamSource logs whatever buffer it gets that way.
std::string GfxName(const GfxResource* resource, const char* prefix) {
  if (!resource) return "null";
  return std::string(prefix) + std::to_string(resource->GetId());
}

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text at 511 characters plus the terminator, so an overlong line is
  // shortened and cannot overrun the array.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Counts default-pool objects while they live; survives the device.
struct PoolCount {
  // Held as a member, this ties the count to the owning object's lifetime: the constructor adds
  // one and the destructor takes the same one away. With `counted` false the counter is never
  // touched.
  explicit PoolCount(int* counter, bool counted) : counter_(counter), counted_(counted) {
    if (counted_) ++*counter_;
  }
  ~PoolCount() {
    if (counted_) --*counter_;
  }
  int* counter_;
  bool counted_;
};

class RecBuffer final : public GfxBuffer {
 public:
  RecBuffer(RecordingDevice* device, uint32_t size, bool counted, const char* prefix)
      : device_(device), bytes_(size), pool_(device->DefaultPoolCounter(), counted), prefix_(prefix) {}
  int32_t Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
    // Size 0 means the rest of the buffer: offset 60 in a buffer of 100 bytes gives 40. If the
    // offset is past the end the subtraction wraps, but the offset test below rejects that call
    // before the size matters.
    if (size == 0) size = uint32_t(bytes_.size()) - offset;
    device_->Count();
    // Logged before the range check, so a refused lock still appears in the log, with size 0
    // already replaced by the resolved size.
    device_->Note(Format("Lock %s %u %u 0x%x", GfxName(this, prefix_).c_str(), offset, size, flags));
    // Comparing with the remaining room avoids adding offset and size, a sum that could wrap round
    // in 32 bits and pass. The order matters, as the subtraction is only meaningful once the
    // offset is known to be in range.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return GFX_ERR_INVALIDCALL;
    *data = bytes_.data() + offset;
    return GFX_OK;
  }
  int32_t Unlock() override {
    device_->Count();
    return GFX_OK;
  }
  uint32_t GetSize() const override { return uint32_t(bytes_.size()); }

 private:
  RecordingDevice* device_;
  std::vector<uint8_t> bytes_;
  PoolCount pool_;
  const char* prefix_;
};

// Zeroed pixel bytes from calloc: a large block comes straight from the
// system as zero pages, so the many render targets a recording never writes
// cost nothing to clear (a zero-filled vector touched every byte of each).
class RecBytes {
 public:
  RecBytes() = default;
  // At least one byte is requested because calloc may return null for a zero size, which would
  // look like a failed allocation. size_ still keeps the size that was asked for.
  explicit RecBytes(size_t size) : bytes_(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1))), size_(size) {
    if (!bytes_) throw std::bad_alloc();
  }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};

class RecSurface final : public GfxSurface {
 public:
  // A level of a texture shares the texture's bytes (`storage`); other
  // surfaces keep their own.
  RecSurface(GfxSurfaceDesc desc, int* counter, bool counted, GfxResource* owner,
             RecBytes* storage = nullptr)
      : desc_(desc), pool_(counter, counted), owner_(owner), storage_(storage) {
    // The reference keeps the owning texture alive while the surface exists, because storage_
    // points into that texture's data_.
    if (owner_) owner_->AddRef();
    if (!storage_)
      pixels_ = RecBytes(size_t(GfxRowPitch(desc.format, desc.width)) * GfxRowCount(desc.format, desc.height));
  }
  ~RecSurface() override {
    if (owner_) owner_->Release();
  }
  GfxSurfaceDesc GetDesc() const override { return desc_; }
  // Whoever writes through this for a texture level changes the texture itself, so a later
  // LockRect of that level shows the new bytes.
  RecBytes& Pixels() { return storage_ ? *storage_ : pixels_; }

 private:
  GfxSurfaceDesc desc_;
  PoolCount pool_;
  GfxResource* owner_;
  RecBytes* storage_;
  RecBytes pixels_;
};

class RecTexture final : public GfxTexture {
 public:
  RecTexture(RecordingDevice* device, Kind kind, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t format,
             uint32_t pool)
      : device_(device), kind_(kind), w_(w), h_(h), d_(d), format_(format), pool_(pool),
        count_(device->DefaultPoolCounter(), pool == GPOOL_DEFAULT) {
    // Depth takes part in the level count for volumes only; other kinds pass 1.
    const uint32_t full = GfxFullLevelCount(w, h, kind == Volume ? d : 1);
    // Zero asks for the whole chain and too large a request is cut to it. If the full count is 9,
    // then 0 and 12 both give 9, while 4 stays 4.
    levels_ = levels == 0 || levels > full ? full : levels;
    // One entry per face and level, face by face: with 9 levels, level 3 of face 2 is at 2 * 9 + 3
    // = 21. The vector must not be resized after construction, since level surfaces keep pointers
    // to its elements.
    data_.resize(size_t(levels_) * (kind == Cube ? 6 : 1));
    for (uint32_t f = 0; f < (kind == Cube ? 6u : 1u); ++f)
      for (uint32_t l = 0; l < levels_; ++l) {
        GfxSurfaceDesc desc = GetLevelDesc(l);
        data_[f * levels_ + l] =
            RecBytes(size_t(GfxRowPitch(format, desc.width)) * GfxRowCount(format, desc.height) * GetDepth(l));
      }
  }
  Kind GetKind() const override { return kind_; }
  uint32_t GetLevelCount() const override { return levels_; }
  // Each level halves the size, rounding down but never below 1: a width of 20 is 2 at level 3 and
  // 1 at level 5. The level is not checked here; the lock methods and GetSurface check it before
  // they call.
  GfxSurfaceDesc GetLevelDesc(uint32_t level) const override {
    GfxSurfaceDesc desc;
    desc.format = format_;
    desc.width = w_ >> level ? w_ >> level : 1;
    desc.height = h_ >> level ? h_ >> level : 1;
    desc.pool = pool_;
    return desc;
  }
  uint32_t GetDepth(uint32_t level) const override { return kind_ == Volume ? (d_ >> level ? d_ >> level : 1) : 1; }
  int32_t LockRect(uint32_t face, uint32_t level, GfxLockedRect* locked) override {
    device_->Count();
    // Volumes are refused here and must go through LockBox, which in turn refuses the other kinds.
    // Texture locks are counted but not logged, unlike buffer locks.
    if (level >= levels_ || face >= (kind_ == Cube ? 6u : 1u) || kind_ == Volume) return GFX_ERR_INVALIDCALL;
    locked->pitch = int32_t(GfxRowPitch(format_, GetLevelDesc(level).width));
    locked->bits = data_[face * levels_ + level].data();
    return GFX_OK;
  }
  int32_t UnlockRect(uint32_t, uint32_t) override {
    device_->Count();
    return GFX_OK;
  }
  int32_t LockBox(uint32_t level, GfxLockedBox* locked) override {
    device_->Count();
    if (kind_ != Volume || level >= levels_) return GFX_ERR_INVALIDCALL;
    GfxSurfaceDesc desc = GetLevelDesc(level);
    locked->rowPitch = int32_t(GfxRowPitch(format_, desc.width));
    // A slice is one row pitch times the number of rows, so slice z begins z * slicePitch bytes
    // after `bits`.
    locked->slicePitch = locked->rowPitch * int32_t(GfxRowCount(format_, desc.height));
    locked->bits = data_[level].data();
    return GFX_OK;
  }
  int32_t UnlockBox(uint32_t) override {
    device_->Count();
    return GFX_OK;
  }
  GfxSurface* GetSurface(uint32_t face, uint32_t level) override {
    device_->Count();
    if (level >= levels_ || kind_ == Volume || face >= (kind_ == Cube ? 6u : 1u)) return nullptr;
    // Each call makes a new surface with its own id over the same bytes. It is not counted itself,
    // yet its reference holds the texture, so a default-pool texture stays in the count until the
    // surface is gone too.
    auto* surface = new RecSurface(GetLevelDesc(level), device_->DefaultPoolCounter(), false, this,
                                   &data_[face * levels_ + level]);
    surface->SetId(device_->NextId());
    return surface;
  }

 private:
  RecordingDevice* device_;
  Kind kind_;
  uint32_t w_, h_, d_, format_, pool_, levels_ = 1;
  PoolCount count_;
  std::vector<RecBytes> data_;
};

class RecShader final : public GfxShader {};
class RecDeclaration final : public GfxDeclaration {};

class RecQuery final : public GfxQuery {
 public:
  // Queries are counted whatever else happens, so each one must be released before Reset can
  // succeed.
  RecQuery(RecordingDevice* device) : device_(device), count_(device->DefaultPoolCounter(), true) {}
  void Begin() override { device_->Note("QueryBegin " + GfxName(this, "q")); }
  void End() override { device_->Note("QueryEnd " + GfxName(this, "q")); }
  // The value is written even when the result is GFX_FALSE. Both value and readiness come from the
  // device, so all of its queries give the same answer at a given moment.
  int32_t GetData(uint32_t* value) override {
    *value = device_->GetQueryValue();
    return device_->IsQueryReady() ? GFX_OK : GFX_FALSE;
  }

 private:
  RecordingDevice* device_;
  PoolCount count_;
};

// Gives a new resource its id before anyone can log it. The create methods validate their
// arguments first, so a refused creation uses up no id.
template <typename T>
T* Named(T* resource, RecordingDevice* device) {
  resource->SetId(device->NextId());
  return resource;
}

}  // namespace

RecordingDevice::RecordingDevice() {
  GfxSurfaceDesc desc;
  desc.format = GFMT_X8R8G8B8;
  desc.width = 1280;
  desc.height = 720;
  // The back buffer is left out of the default-pool count; otherwise the device's own reference
  // would make every Reset fail.
  backBuffer_ = Named(new RecSurface(desc, &defaultPool_, false, nullptr), this);
}

RecordingDevice::~RecordingDevice() { backBuffer_->Release(); }

// Turning logging off stops only the log lines; calls are still counted, and callers have already
// built the text by the time they get here.
void RecordingDevice::Note(const std::string& line) {
  if (logging_) log_.push_back(line);
}

GfxBuffer* RecordingDevice::CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool) {
  Count();
  auto* buffer = Named(new RecBuffer(this, size, pool == GPOOL_DEFAULT, "vb"), this);
  Note(Format("CreateVertexBuffer %s %u 0x%x %u", GfxName(buffer, "vb").c_str(), size, usage, pool));
  return buffer;
}

// The unnamed third argument is neither stored nor logged.
GfxBuffer* RecordingDevice::CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t, uint32_t pool) {
  Count();
  auto* buffer = Named(new RecBuffer(this, size, pool == GPOOL_DEFAULT, "ib"), this);
  Note(Format("CreateIndexBuffer %s %u 0x%x %u", GfxName(buffer, "ib").c_str(), size, usage, pool));
  return buffer;
}

GfxTexture* RecordingDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                           uint32_t format, uint32_t pool) {
  Count();
  // A refused texture is still counted as a call, but leaves no line in the log. The line written
  // on success shows the level count really used, not the one requested.
  if (width == 0 || height == 0 || GfxFormatBytes(format) == 0) return nullptr;
  auto* texture = Named(new RecTexture(this, GfxTexture::Flat, width, height, 1, levels, format, pool), this);
  Note(Format("CreateTexture %s %ux%u %u 0x%x %u %u", GfxName(texture, "tex").c_str(), width, height,
              texture->GetLevelCount(), usage, format, pool));
  return texture;
}

GfxTexture* RecordingDevice::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format,
                                               uint32_t pool) {
  Count();
  if (edge == 0 || GfxFormatBytes(format) == 0) return nullptr;
  auto* texture = Named(new RecTexture(this, GfxTexture::Cube, edge, edge, 1, levels, format, pool), this);
  Note(Format("CreateCubeTexture %s %u %u 0x%x %u %u", GfxName(texture, "tex").c_str(), edge,
              texture->GetLevelCount(), usage, format, pool));
  return texture;
}

GfxTexture* RecordingDevice::CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                                 uint32_t usage, uint32_t format, uint32_t pool) {
  Count();
  // Volumes refuse compressed formats as well, which the flat and cube versions accept.
  if (width == 0 || height == 0 || depth == 0 || GfxFormatBytes(format) == 0 || GfxIsCompressed(format))
    return nullptr;
  auto* texture = Named(new RecTexture(this, GfxTexture::Volume, width, height, depth, levels, format, pool), this);
  Note(Format("CreateVolumeTexture %s %ux%ux%u 0x%x %u", GfxName(texture, "tex").c_str(), width, height, depth,
              usage, format));
  return texture;
}

GfxSurface* RecordingDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                                       uint32_t multisample) {
  Count();
  GfxSurfaceDesc desc;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.multisample = multisample;
  // Counted without regard to any pool argument, so a live depth surface blocks Reset.
  auto* surface = Named(new RecSurface(desc, &defaultPool_, true, nullptr), this);
  Note(Format("CreateDepthStencilSurface %s %ux%u %u %u", GfxName(surface, "surf").c_str(), width, height, format,
              multisample));
  return surface;
}

GfxSurface* RecordingDevice::GetBackBuffer() {
  Count();
  // The caller gets a reference of its own and must release it; the device keeps the one it drops
  // in its destructor.
  backBuffer_->AddRef();
  return backBuffer_;
}

GfxShader* RecordingDevice::CreateVertexShader(const void* bytes, size_t size) {
  Count();
  GfxShaderSource source;
  // Source that parses but is for a pixel shader is refused here, and CreatePixelShader does the
  // reverse. The bytes are only checked: the shader object keeps nothing of them, and creation is
  // not logged.
  if (!ParseShaderSource(bytes, size, &source, nullptr) || source.pixel) return nullptr;
  return Named(new RecShader, this);
}

GfxShader* RecordingDevice::CreatePixelShader(const void* bytes, size_t size) {
  Count();
  GfxShaderSource source;
  if (!ParseShaderSource(bytes, size, &source, nullptr) || !source.pixel) return nullptr;
  return Named(new RecShader, this);
}

GfxDeclaration* RecordingDevice::CreateVertexDeclaration(const GfxVertexElement*) {
  Count();
  return Named(new RecDeclaration, this);
}

GfxQuery* RecordingDevice::CreateOcclusionQuery() {
  Count();
  return Named(new RecQuery(this), this);
}

// Like the other setters, this records the name and keeps no pointer or reference, so the device
// does not extend the life of what is bound. A null shader is logged as "null".
void RecordingDevice::SetVertexShader(GfxShader* shader) {
  Count();
  Note("SetVertexShader " + GfxName(shader, "sh"));
}

void RecordingDevice::SetPixelShader(GfxShader* shader) {
  Count();
  Note("SetPixelShader " + GfxName(shader, "sh"));
}

// Only the start register and count reach the log; the constant values are ignored.
void RecordingDevice::SetVertexShaderConstantF(uint32_t start, const float*, uint32_t count) {
  Count();
  Note(Format("SetVertexShaderConstantF %u %u", start, count));
}

void RecordingDevice::SetPixelShaderConstantF(uint32_t start, const float*, uint32_t count) {
  Count();
  Note(Format("SetPixelShaderConstantF %u %u", start, count));
}

void RecordingDevice::SetVertexDeclaration(GfxDeclaration* declaration) {
  Count();
  Note("SetVertexDeclaration " + GfxName(declaration, "decl"));
}

void RecordingDevice::SetStreamSource(uint32_t stream, GfxBuffer* buffer, uint32_t offset, uint32_t stride) {
  Count();
  Note(Format("SetStreamSource %u %s %u %u", stream, GfxName(buffer, "vb").c_str(), offset, stride));
}

void RecordingDevice::SetStreamSourceFreq(uint32_t stream, uint32_t setting) {
  Count();
  Note(Format("SetStreamSourceFreq %u 0x%x", stream, setting));
}

void RecordingDevice::SetIndices(GfxBuffer* buffer) {
  Count();
  Note("SetIndices " + GfxName(buffer, "ib"));
}

void RecordingDevice::SetRenderState(uint32_t state, uint32_t value) {
  Count();
  Note(Format("SetRenderState %s %u", GfxRenderStateName(state), value));
}

void RecordingDevice::SetTexture(uint32_t stage, GfxTexture* texture) {
  Count();
  Note(Format("SetTexture %u %s", stage, GfxName(texture, "tex").c_str()));
}

void RecordingDevice::SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) {
  Count();
  Note(Format("SetSamplerState %u %s %u", stage, GfxSamplerStateName(state), value));
}

void RecordingDevice::SetRenderTarget(uint32_t index, GfxSurface* surface) {
  Count();
  Note(Format("SetRenderTarget %u %s", index, GfxName(surface, "surf").c_str()));
}

void RecordingDevice::SetDepthStencilSurface(GfxSurface* surface) {
  Count();
  Note("SetDepthStencilSurface " + GfxName(surface, "surf"));
}

void RecordingDevice::SetViewport(const GfxViewport& v) {
  Count();
  // %g keeps six significant digits, so a depth of 0.9999999 is logged as 1.
  Note(Format("SetViewport %u %u %u %u %g %g", v.x, v.y, v.width, v.height, double(v.minZ), double(v.maxZ)));
}

void RecordingDevice::Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) {
  Count();
  Note(Format("Clear %u 0x%08x %g %u", flags, colour, double(depth), stencil));
}

void RecordingDevice::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitives) {
  Count();
  Note(Format("DrawPrimitive %u %u %u", type, startVertex, primitives));
}

void RecordingDevice::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                                           uint32_t startIndex, uint32_t primitives) {
  Count();
  Note(Format("DrawIndexedPrimitive %u %d %u %u %u %u", type, baseVertex, minIndex, vertices, startIndex,
              primitives));
}

void RecordingDevice::DrawPrimitiveUP(uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) {
  Count();
  const auto* first = static_cast<const uint8_t*>(vertices);
  // Keeps a copy of the first vertex, `stride` bytes long, as the caller's memory need not outlive
  // the call. A draw with no data or no primitives clears it, so an earlier draw's vertex is not
  // mistaken for this one's.
  if (first && primitives > 0)
    lastUpVertex_.assign(first, first + stride);
  else
    lastUpVertex_.clear();
  Note(Format("DrawPrimitiveUP %u %u %u", type, primitives, stride));
}

void RecordingDevice::BeginScene() {
  Count();
  Note("BeginScene");
}

void RecordingDevice::EndScene() {
  Count();
  Note("EndScene");
}

void RecordingDevice::Present() {
  Count();
  Note("Present");
}

// After SimulateDeviceLost(2, 1), two checks report the device lost and the third says it can be
// reset. The first Reset then fails and the second succeeds, provided no counted object is alive.
int32_t RecordingDevice::TestCooperativeLevel() {
  Count();
  if (!lost_) return GFX_OK;
  if (lostChecks_ > 0) {
    --lostChecks_;
    return GFX_ERR_DEVICELOST;
  }
  return GFX_ERR_DEVICENOTRESET;
}

int32_t RecordingDevice::Reset(const GfxPresentParameters&) {
  Count();
  Note("Reset");
  // Live default-pool objects and simulated failures each block the reset. A blocked call uses up
  // one simulated failure even if live objects alone would have stopped it, and lost_ keeps its
  // value. Remaining lost checks are not consulted.
  if (defaultPool_ > 0 || failedResets_ > 0) {
    if (failedResets_ > 0) --failedResets_;
    return GFX_ERR_DEVICELOST;
  }
  lost_ = false;
  return GFX_OK;
}

void RecordingDevice::EvictManagedResources() {
  Count();
  Note("EvictManagedResources");
}

bool RecordingDevice::LoadSurfaceFromMemory(GfxSurface* surface, const void* source, uint32_t sourceFormat,
                                            uint32_t sourcePitch, uint32_t width, uint32_t height) {
  Count();
  Note(Format("LoadSurfaceFromMemory %s %u %u %ux%u", GfxName(surface, "surf").c_str(), sourceFormat, sourcePitch,
              width, height));
  // The cast is unchecked, so the surface must be one created by this device's own methods or by
  // its textures' GetSurface.
  auto* rec = static_cast<RecSurface*>(surface);
  GfxSurfaceDesc desc = surface->GetDesc();
  // An image larger than the surface is refused, not cropped; a smaller one is accepted.
  if (width > desc.width || height > desc.height) return false;
  return ConvertPixels(source, sourceFormat, sourcePitch, rec->Pixels().data(), desc.format,
                       GfxRowPitch(desc.format, desc.width), width, height);
}

// Nothing is ever rendered, so this reports failure, leaves the outputs untouched and is not
// counted as a call.
bool RecordingDevice::ReadPixels(GfxSurface*, std::vector<uint8_t>*, uint32_t*, uint32_t*) { return false; }

// Replaces whatever remains of an earlier simulated loss. It is test control and not a device
// call, so it is neither counted nor logged.
void RecordingDevice::SimulateDeviceLost(uint32_t lostChecks, uint32_t failedResets) {
  lost_ = true;
  lostChecks_ = lostChecks;
  failedResets_ = failedResets;
}

// Must be zero for Reset to succeed, which makes it a way to find objects that were not released
// beforehand.
uint32_t RecordingDevice::GetDefaultPoolCount() const { return uint32_t(defaultPool_); }

}  // namespace PLATFORM
