// The graphics layer over OpenGL 3.3 core (entry points through libepoxy) on
// an SDL window. Everything renders into framebuffer objects whose row 0 is
// the top row; Present copies the back buffer to the window flipped.
#include "platform/graphics/Gfx.h"
#include "platform/graphics/GfxPixels.h"
#include "platform/graphics/GfxShaderSource.h"
#include "platform/window/SdlWindow.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace PLATFORM {

namespace {

// Describes how one GFMT_ value is held in GL: the storage, the layout of uploaded data and the
// swizzle seen by samplers. An internal of 0 means the format is not supported. Compressed formats
// leave format and type at 0, as their uploads use the glCompressed calls instead.
struct GlFormat {
  GLenum internal = 0, format = 0, type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  bool compressed = false;
  bool depth = false;
};

// A value without a case comes back with internal 0, which the Create methods take as a refusal.
// Having a size in GfxFormatBytes is not enough: GFMT_R3G3B2 has one but no entry here, so no
// texture of it can be made.
GlFormat LookupFormat(uint32_t format) {
  GlFormat f;
  auto set = [&](GLenum i, GLenum fm, GLenum t) {
    f.internal = i;
    f.format = fm;
    f.type = t;
  };
  auto swz = [&](GLint r, GLint g, GLint b, GLint a) {
    f.swizzle[0] = r;
    f.swizzle[1] = g;
    f.swizzle[2] = b;
    f.swizzle[3] = a;
  };
  // Where GL stores fewer channels than the format implies, the swizzle rebuilds what a shader
  // should read. GFMT_A8 lives in the red channel and reads as (0, 0, 0, a), GFMT_L8 as (l, l, l,
  // 1), and the X formats read alpha as 1 whatever the unused bits hold.
  switch (format) {
    case GFMT_A8R8G8B8: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE); break;
    case GFMT_X8R8G8B8: set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE); swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case GFMT_R8G8B8: set(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE); break;
    case GFMT_R5G6B5: set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5); break;
    case GFMT_X1R5G5B5:
      set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
      swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
      break;
    case GFMT_A1R5G5B5: set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV); break;
    case GFMT_A4R4G4B4: set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV); break;
    case GFMT_A8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE); swz(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    case GFMT_L8: set(GL_R8, GL_RED, GL_UNSIGNED_BYTE); swz(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case GFMT_A8L8: set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE); swz(GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case GFMT_L16: set(GL_R16, GL_RED, GL_UNSIGNED_SHORT); swz(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case GFMT_G16R16: set(GL_RG16, GL_RG, GL_UNSIGNED_SHORT); break;
    case GFMT_A2B10G10R10: set(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV); break;
    case GFMT_A16B16G16R16: set(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT); break;
    case GFMT_R32F: set(GL_R32F, GL_RED, GL_FLOAT); break;
    case GFMT_G16R16F: set(GL_RG16F, GL_RG, GL_HALF_FLOAT); break;
    case GFMT_G32R32F: set(GL_RG32F, GL_RG, GL_FLOAT); break;
    case GFMT_A16B16G16R16F: set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT); break;
    case GFMT_A32B32G32R32F: set(GL_RGBA32F, GL_RGBA, GL_FLOAT); break;
    case GFMT_DXT1: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; f.compressed = true; break;
    case GFMT_DXT2:
    case GFMT_DXT3: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; f.compressed = true; break;
    case GFMT_DXT4:
    case GFMT_DXT5: f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; f.compressed = true; break;
    case GFMT_D24S8:
      set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
      f.depth = true;
      break;
    case GFMT_D16:
      set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
      f.depth = true;
      break;
    default: break;
  }
  return f;
}

// The table is indexed by the compare code itself, so its order is fixed: 1 is never, 4 is less or
// equal, 8 is always. Code 0 and anything above 8 also pass always. The alpha test in BuildGlsl
// uses the same numbering.
GLenum CompareFunction(uint32_t f) {
  static const GLenum table[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                 GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f < 9 ? table[f] : GL_ALWAYS;
}

// A factor without a case counts as one.
GLenum BlendFactor(uint32_t b) {
  switch (b) {
    case GBLEND_ZERO: return GL_ZERO;
    case GBLEND_ONE: return GL_ONE;
    case GBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case GBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case GBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GBLEND_DESTALPHA: return GL_DST_ALPHA;
    case GBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case GBLEND_DESTCOLOR: return GL_DST_COLOR;
    case GBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOperation(uint32_t op) {
  switch (op) {
    case GBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case GBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case GBLENDOP_MIN: return GL_MIN;
    case GBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// Indexed by the operation code. Entry 0 only fills the gap below the first code, and it keeps the
// stencil value, as does anything past the table.
GLenum StencilOperation(uint32_t op) {
  static const GLenum table[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                                 GL_DECR_WRAP};
  return op < 9 ? table[op] : GL_KEEP;
}

GLenum AddressMode(uint32_t a) {
  switch (a) {
    case GADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case GADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case GADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

// Converts a primitive count into the vertex or index count GL wants. Ten triangles need 30 as a
// list but 12 as a strip or fan, and ten lines need 20 as a list but 11 as a strip.
GLenum PrimitiveMode(uint32_t type, uint32_t primitives, GLsizei* count) {
  switch (type) {
    case GPT_POINTLIST: *count = GLsizei(primitives); return GL_POINTS;
    case GPT_LINELIST: *count = GLsizei(primitives * 2); return GL_LINES;
    case GPT_LINESTRIP: *count = GLsizei(primitives + 1); return GL_LINE_STRIP;
    case GPT_TRIANGLESTRIP: *count = GLsizei(primitives + 2); return GL_TRIANGLE_STRIP;
    case GPT_TRIANGLEFAN: *count = GLsizei(primitives + 2); return GL_TRIANGLE_FAN;
    default: *count = GLsizei(primitives * 3); return GL_TRIANGLES;
  }
}

class GlDevice;

// Counts default-pool objects; shared so that a resource may outlive the device.
using PoolCounter = std::shared_ptr<int>;

// Ties the count to an object's lifetime: up in the constructor, down in the destructor, and
// untouched when counted is false. It must not be copied, because a copy would count down without
// having counted up. Reset refuses to run while the count is above zero.
struct PoolMember {
  PoolMember(PoolCounter counter, bool counted) : counter(std::move(counter)), counted(counted) {
    if (counted) ++*this->counter;
  }
  ~PoolMember() {
    if (counted) --*counter;
  }
  PoolCounter counter;
  bool counted;
};

class GlBuffer final : public GfxBuffer {
 public:
  // The device's storage is made at the first draw that reads the buffer
  // (Name), from the shadow: the driver zero-fills what it allocates, and a
  // geometry pool of many megabytes that nothing draws (rendering off) then
  // costs nothing.
  GlBuffer(PoolCounter counter, uint32_t size, bool dynamic, bool counted)
      : shadow_(size), pool_(std::move(counter), counted), usage_(dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW) {
    glGenBuffers(1, &name_);
  }
  ~GlBuffer() override {
    glDeleteBuffers(1, &name_);
    if (quadName_) glDeleteBuffers(1, &quadName_);
  }
  // Hands out a pointer into the shadow, not into device memory, and remembers the range for
  // Unlock. A size of 0 means up to the end. An offset past the end makes that subtraction wrap,
  // but the next test rejects the offset first. Only one range is remembered, so locks must not
  // overlap in time.
  int32_t Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
    if (size == 0) size = uint32_t(shadow_.size()) - offset;
    if (offset > shadow_.size() || size > shadow_.size() - offset) return GFX_ERR_INVALIDCALL;
    lockOffset_ = offset;
    lockSize_ = size;
    discard_ = (flags & GLOCK_DISCARD) != 0;
    *data = shadow_.data() + offset;
    return GFX_OK;
  }
  int32_t Unlock() override {
    if (!stored_) {
      // The shadow holds it until the storage is made.
      lockSize_ = 0;
      discard_ = false;
      ++version_;
      return GFX_OK;
    }
    glBindBuffer(GL_ARRAY_BUFFER, name_);
    // Allocating anew lets the driver keep the old storage for draws still under way instead of
    // waiting for them. Only the locked range is then filled, so the rest of the device copy is
    // undefined until it is written again.
    if (discard_) glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(shadow_.size()), nullptr, GL_DYNAMIC_DRAW);
    if (lockSize_) glBufferSubData(GL_ARRAY_BUFFER, lockOffset_, lockSize_, shadow_.data() + lockOffset_);
    lockSize_ = 0;
    discard_ = false;
    // Marks the triangle copy made by QuadTriangles as out of date.
    ++version_;
    return GFX_OK;
  }
  uint32_t GetSize() const override { return uint32_t(shadow_.size()); }
  // Draws must take the buffer name from here, since this is what creates the storage and first
  // uploads the shadow. It uses the GL_ARRAY_BUFFER binding even for index data, because the
  // element binding belongs to the vertex array object and would be changed.
  GLuint Name() {
    if (!stored_) {
      glBindBuffer(GL_ARRAY_BUFFER, name_);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(shadow_.size()), shadow_.data(), usage_);
      stored_ = true;
    }
    return name_;
  }
  // The 16-bit indices as quads of four expanded to two triangles each,
  // built once per content of the buffer rather than per draw.
  GLuint QuadTriangles() {
    if (quadName_ && quadVersion_ == version_) return quadName_;
    // A quad is four 16-bit indices, so 8 bytes; leftover bytes at the end are ignored.
    const size_t quads = shadow_.size() / 8;
    std::vector<uint16_t> out(quads * 6);
    const auto* in = reinterpret_cast<const uint16_t*>(shadow_.data());
    for (size_t q = 0; q < quads; ++q) {
      const uint16_t* c = in + q * 4;
      uint16_t* t = out.data() + q * 6;
      // Corners 0, 1, 2, 3 become the triangles 0, 1, 2 and 0, 2, 3, which keep the winding of the
      // quad.
      t[0] = c[0], t[1] = c[1], t[2] = c[2], t[3] = c[0], t[4] = c[2], t[5] = c[3];
    }
    if (!quadName_) glGenBuffers(1, &quadName_);
    // This leaves the copy bound as the element buffer of the current vertex array, so it has to
    // be called after any other index binding for the draw.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadName_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(out.size() * 2), out.data(), GL_STATIC_DRAW);
    quadVersion_ = version_;
    return quadName_;
  }

 private:
  GLuint name_ = 0;
  // Zeroed by calloc: a large buffer's fresh pages come zero from the system
  // and are touched only where written, so a geometry pool of many megabytes
  // costs nothing until models fill it.
  struct ZeroedBytes {
    struct Free {
      void operator()(uint8_t* p) const { std::free(p); }
    };
    // A count of 0 still allocates one byte, so a null result can only mean that memory ran out.
    explicit ZeroedBytes(uint32_t n)
        : bytes(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))), count(n) {
      if (!bytes) throw std::bad_alloc();
    }
    std::size_t size() const { return count; }
    uint8_t* data() { return bytes.get(); }
    const uint8_t* data() const { return bytes.get(); }
    std::unique_ptr<uint8_t[], Free> bytes;
    std::size_t count;
  };
  ZeroedBytes shadow_;
  uint32_t lockOffset_ = 0, lockSize_ = 0;
  bool discard_ = false;
  PoolMember pool_;
  GLenum usage_;
  bool stored_ = false;
  uint64_t version_ = 0;
  GLuint quadName_ = 0;
  uint64_t quadVersion_ = ~uint64_t(0);
};

class GlTexture;

// A surface is a level of a texture, a renderbuffer or the back buffer's texture.
class GlSurface final : public GfxSurface {
 public:
  // Exactly one of texture and renderbuffer is expected to be non-zero. The owner, when given, is
  // the texture the level belongs to; the reference taken on it keeps the GL texture alive for as
  // long as the surface is. A renderbuffer belongs to the surface itself and is deleted with it.
  GlSurface(GfxSurfaceDesc desc, GLuint texture, GLenum target, GLint level, GfxResource* owner, GLuint renderbuffer,
            PoolCounter counter, bool counted)
      : desc_(desc), texture_(texture), target_(target), level_(level), owner_(owner), renderbuffer_(renderbuffer),
        pool_(std::move(counter), counted) {
    if (owner_) owner_->AddRef();
  }
  ~GlSurface() override {
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
    if (owner_) owner_->Release();
  }
  GfxSurfaceDesc GetDesc() const override { return desc_; }
  // Works on whichever framebuffer is bound to GL_FRAMEBUFFER, so the caller binds first.
  void Attach(GLenum attachment) const {
    if (renderbuffer_)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer_);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target_, texture_, level_);
  }
  bool IsDepth() const { return LookupFormat(desc_.format).depth; }
  GLuint Texture() const { return texture_; }
  GLenum Target() const { return target_; }
  GLint Level() const { return level_; }

 private:
  GfxSurfaceDesc desc_;
  GLuint texture_;
  GLenum target_;
  GLint level_;
  GfxResource* owner_;
  GLuint renderbuffer_;
  PoolMember pool_;
};

class GlTexture final : public GfxTexture {
 public:
  // Allocates every face and level at once, so that later uploads only replace contents and each
  // level can be a render target without having been written. A level count of 0, or one beyond
  // the full chain, means the full chain. Only default-pool textures are counted in the pool.
  GlTexture(PoolCounter counter, Kind kind, uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t format,
            uint32_t pool)
      : kind_(kind), w_(w), h_(h), d_(d), format_(format), pool_(pool),
        counter_(counter), member_(counter, pool == GPOOL_DEFAULT) {
    const uint32_t full = GfxFullLevelCount(w, h, kind == Volume ? d : 1);
    levels_ = levels == 0 || levels > full ? full : levels;
    staging_.resize(size_t(levels_) * Faces());
    target_ = kind == Cube ? GL_TEXTURE_CUBE_MAP : kind == Volume ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    GlFormat f = LookupFormat(format);
    glGenTextures(1, &name_);
    // Unit 31 is a scratch unit: drawing uses units 0 to 19, so binding here cannot disturb a
    // texture set through SetTexture or the device's record of it.
    glActiveTexture(GL_TEXTURE0 + 31);
    glBindTexture(target_, name_);
    glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, 0);
    // GL expects a mip chain down to 1 x 1 by default; without this limit a texture with a shorter
    // chain would be incomplete and could not be sampled with mipmaps.
    glTexParameteri(target_, GL_TEXTURE_MAX_LEVEL, GLint(levels_ - 1));
    glTexParameteriv(target_, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    // Rows are packed without padding. At GL's default alignment of 4, an R8G8B8 row of 3 pixels
    // would be read as 12 bytes instead of 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (uint32_t l = 0; l < levels_; ++l) {
      GfxSurfaceDesc desc = GetLevelDesc(l);
      for (uint32_t face = 0; face < Faces(); ++face) {
        GLenum t = kind == Cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target_;
        if (kind == Volume) {
          glTexImage3D(t, GLint(l), GLint(f.internal), GLsizei(desc.width), GLsizei(desc.height),
                       GLsizei(GetDepth(l)), 0, f.format, f.type, nullptr);
        } else if (f.compressed) {
          // Compressed storage is made from a zeroed image of the exact size, the product of pitch
          // and block rows.
          std::vector<uint8_t> zero(size_t(GfxRowPitch(format, desc.width)) * GfxRowCount(format, desc.height));
          glCompressedTexImage2D(t, GLint(l), f.internal, GLsizei(desc.width), GLsizei(desc.height), 0,
                                 GLsizei(zero.size()), zero.data());
        } else {
          glTexImage2D(t, GLint(l), GLint(f.internal), GLsizei(desc.width), GLsizei(desc.height), 0, f.format,
                       f.type, nullptr);
        }
      }
    }
    glBindTexture(target_, 0);
  }
  ~GlTexture() override { glDeleteTextures(1, &name_); }
  Kind GetKind() const override { return kind_; }
  uint32_t GetLevelCount() const override { return levels_; }
  // Halves each side per level but never below 1: a 256 x 64 texture is 2 x 1 at level 7.
  GfxSurfaceDesc GetLevelDesc(uint32_t level) const override {
    GfxSurfaceDesc desc;
    desc.format = format_;
    desc.width = (w_ >> level) ? w_ >> level : 1;
    desc.height = (h_ >> level) ? h_ >> level : 1;
    desc.pool = pool_;
    return desc;
  }
  uint32_t GetDepth(uint32_t level) const override { return kind_ == Volume ? ((d_ >> level) ? d_ >> level : 1) : 1; }
  // Gives out a zeroed staging buffer for the whole level. The texture's present contents are not
  // read back, and UnlockRect uploads the whole buffer, so the caller has to write every pixel it
  // wants to keep.
  int32_t LockRect(uint32_t face, uint32_t level, GfxLockedRect* locked) override {
    if (kind_ == Volume || level >= levels_ || face >= Faces()) return GFX_ERR_INVALIDCALL;
    GfxSurfaceDesc desc = GetLevelDesc(level);
    // Buffers are stored face by face: with 5 levels, face 2 at level 1 is entry 11.
    std::vector<uint8_t>& bytes = staging_[face * levels_ + level];
    bytes.assign(size_t(GfxRowPitch(format_, desc.width)) * GfxRowCount(format_, desc.height), 0);
    locked->pitch = int32_t(GfxRowPitch(format_, desc.width));
    locked->bits = bytes.data();
    return GFX_OK;
  }
  int32_t UnlockRect(uint32_t face, uint32_t level) override {
    if (kind_ == Volume || level >= levels_ || face >= Faces()) return GFX_ERR_INVALIDCALL;
    std::vector<uint8_t>& bytes = staging_[face * levels_ + level];
    // An empty buffer means the level is not locked, so an unlock without a lock is refused.
    if (bytes.empty()) return GFX_ERR_INVALIDCALL;
    Upload(face, level, bytes.data());
    // Swapping with a temporary gives the memory back, which clear() need not do, and marks the
    // level as unlocked.
    std::vector<uint8_t>().swap(bytes);
    return GFX_OK;
  }
  // The volume counterpart of LockRect, with one buffer for all slices of a level. A 16 x 16 x 4
  // level at 4 bytes a pixel has a row pitch of 64, a slice pitch of 1024 and 4096 bytes in all.
  int32_t LockBox(uint32_t level, GfxLockedBox* locked) override {
    if (kind_ != Volume || level >= levels_) return GFX_ERR_INVALIDCALL;
    GfxSurfaceDesc desc = GetLevelDesc(level);
    locked->rowPitch = int32_t(GfxRowPitch(format_, desc.width));
    locked->slicePitch = locked->rowPitch * int32_t(GfxRowCount(format_, desc.height));
    staging_[level].assign(size_t(locked->slicePitch) * GetDepth(level), 0);
    locked->bits = staging_[level].data();
    return GFX_OK;
  }
  int32_t UnlockBox(uint32_t level) override {
    if (kind_ != Volume || level >= levels_ || staging_[level].empty()) return GFX_ERR_INVALIDCALL;
    GfxSurfaceDesc desc = GetLevelDesc(level);
    GlFormat f = LookupFormat(format_);
    glActiveTexture(GL_TEXTURE0 + 31);
    glBindTexture(target_, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage3D(target_, GLint(level), 0, 0, 0, GLsizei(desc.width), GLsizei(desc.height),
                    GLsizei(GetDepth(level)), f.format, f.type, staging_[level].data());
    glBindTexture(target_, 0);
    std::vector<uint8_t>().swap(staging_[level]);
    return GFX_OK;
  }
  // Makes a new surface object on each call, which holds a reference to this texture. It is not
  // counted in the pool, because the texture already is if it belongs there. Volume textures have
  // no surfaces.
  GfxSurface* GetSurface(uint32_t face, uint32_t level) override {
    if (kind_ == Volume || level >= levels_ || face >= Faces()) return nullptr;
    GLenum t = kind_ == Cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    GfxSurfaceDesc desc = GetLevelDesc(level);
    return new GlSurface(desc, name_, t, GLint(level), this, 0, counter_, false);
  }
  // Replaces one whole level from packed data, so bytes must hold pitch times row count of that
  // level. Cube faces are addressed by consecutive GL targets from positive x on, though the
  // texture is bound as a cube map.
  void Upload(uint32_t face, uint32_t level, const void* bytes) {
    GfxSurfaceDesc desc = GetLevelDesc(level);
    GlFormat f = LookupFormat(format_);
    GLenum t = kind_ == Cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target_;
    glActiveTexture(GL_TEXTURE0 + 31);
    glBindTexture(target_, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (f.compressed) {
      GLsizei size = GLsizei(GfxRowPitch(format_, desc.width) * GfxRowCount(format_, desc.height));
      glCompressedTexSubImage2D(t, GLint(level), 0, 0, GLsizei(desc.width), GLsizei(desc.height), f.internal, size,
                                bytes);
    } else {
      glTexSubImage2D(t, GLint(level), 0, 0, GLsizei(desc.width), GLsizei(desc.height), f.format, f.type, bytes);
    }
    glBindTexture(target_, 0);
  }
  GLuint Name() const { return name_; }
  GLenum Target() const { return target_; }
  uint32_t Format() const { return format_; }

 private:
  uint32_t Faces() const { return kind_ == Cube ? 6u : 1u; }
  Kind kind_;
  uint32_t w_, h_, d_, format_, pool_, levels_ = 1;
  GLuint name_ = 0;
  GLenum target_ = GL_TEXTURE_2D;
  std::vector<std::vector<uint8_t>> staging_;
  PoolCounter counter_;
  PoolMember member_;
};

// Pairs a sampler uniform's name with its texture unit, to be set once when a program is linked.
struct SamplerUse {
  std::string name;
  uint32_t unit;
};

// A compiled shader of one stage, not yet a program: the device links pairs on demand and caches
// them under the shader names. The pointer back to the device lets the destructor drop those
// entries, so the device must still exist at that point.
class GlShader final : public GfxShader {
 public:
  GlShader(GlDevice* device, GLuint name, bool pixel, std::vector<SamplerUse> samplers)
      : device_(device), name_(name), pixel_(pixel), samplers_(std::move(samplers)) {}
  ~GlShader() override;
  GLuint Name() const { return name_; }
  bool IsPixel() const { return pixel_; }
  const std::vector<SamplerUse>& Samplers() const { return samplers_; }

 private:
  GlDevice* device_;
  GLuint name_;
  bool pixel_;
  std::vector<SamplerUse> samplers_;
};

class GlDeclaration final : public GfxDeclaration {
 public:
  std::vector<GfxVertexElement> elements;
};

class GlQuery final : public GfxQuery {
 public:
  // Queries count as default-pool objects, so a live one blocks Reset.
  GlQuery(PoolCounter counter) : member_(std::move(counter), true) { glGenQueries(1, &name_); }
  // Freed on a thread without the context (a race's level let go at the
  // program's end), the name goes with the context instead.
  ~GlQuery() override {
    if (SDL_GL_GetCurrentContext()) glDeleteQueries(1, &name_);
  }
  void Begin() override {
    glBeginQuery(GL_SAMPLES_PASSED, name_);
    issued_ = true;
  }
  void End() override { glEndQuery(GL_SAMPLES_PASSED); }
  // Never waits for the GPU. GFX_FALSE means the query was not begun or has no result yet, and
  // value is left untouched, so callers poll.
  int32_t GetData(uint32_t* value) override {
    if (!issued_) return GFX_FALSE;
    GLuint available = 0;
    glGetQueryObjectuiv(name_, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) return GFX_FALSE;
    GLuint result = 0;
    glGetQueryObjectuiv(name_, GL_QUERY_RESULT, &result);
    *value = result;
    return GFX_OK;
  }

 private:
  GLuint name_ = 0;
  bool issued_ = false;
  PoolMember member_;
};

// A linked pair of shaders. A name of 0 records a pair that failed to link, and a location of -1 a
// uniform that the linked program does not use.
struct Program {
  GLuint name = 0;
  GLint positionFix = -1;
  GLint alphaTest = -1;
};

// Most state setters go straight to GL or into fields; what needs several settings together is put
// off until a draw. PrepareDraw then binds the targets, picks the program for the current shader
// pair, sets its uniforms and points the vertex attributes at the streams. All GL calls act on the
// context current on the calling thread, so MakeCurrent has to move the context before another
// thread uses the device. The device owns the context but not the window.
class GlDevice final : public GfxDevice {
 public:
  GlDevice(SDL_Window* window, SDL_GLContext context, const GfxPresentParameters& parameters)
      : window_(window), context_(context), parameters_(parameters), pool_(std::make_shared<int>(0)) {
    clipControl_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
    anisotropy_ = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                  epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    // With clip control, clip-space y = 1 lands on row 0 and depth runs from 0 to 1 in clip space
    // instead of from -1 to 1.
    if (clipControl_) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glGenVertexArrays(1, &vao_);
    // Core GL draws nothing without a vertex array object. This one stays bound for the life of
    // the device and carries the enabled attributes and the element buffer.
    glBindVertexArray(vao_);
    glGenFramebuffers(1, &fbo_);
    glGenFramebuffers(1, &readFbo_);
    glGenBuffers(2, ubo_);
    // One block of 256 registers of 16 bytes per stage, zeroed so that registers never set read as
    // 0. Buffer 0 is the vertex stage and 1 the pixel stage, at the binding points that
    // CurrentProgram assigns.
    for (int i = 0; i < 2; ++i) {
      glBindBuffer(GL_UNIFORM_BUFFER, ubo_[i]);
      glBufferData(GL_UNIFORM_BUFFER, 256 * 16, nullptr, GL_DYNAMIC_DRAW);
      std::vector<float> zero(256 * 4, 0.0f);
      glBufferSubData(GL_UNIFORM_BUFFER, 0, 256 * 16, zero.data());
      glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(i), ubo_[i]);
    }
    // Sampler objects override the parameters stored in textures, so filter and wrap settings
    // belong to the unit, whatever texture is bound. Units 0 to 15 serve pixel shaders and 16 to
    // 19 vertex shaders.
    glGenSamplers(20, samplers_);
    for (uint32_t i = 0; i < 20; ++i) {
      glBindSampler(i, samplers_[i]);
      sampler_[i] = SamplerSettings();
      ApplySamplerFilter(i);
      for (uint32_t a = 0; a < 3; ++a) glSamplerParameteri(samplers_[i], a == 0   ? GL_TEXTURE_WRAP_S
                                                                          : a == 1 ? GL_TEXTURE_WRAP_T
                                                                                   : GL_TEXTURE_WRAP_R,
                                                           GL_REPEAT);
    }
    glGenBuffers(1, &upBuffer_);
    CreateBackBuffer();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Clockwise faces are the front, so culling GL_BACK removes the counter-clockwise ones, as
    // SetRenderState does for GCULL_CCW.
    glFrontFace(GL_CW);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    SDL_GL_SetSwapInterval(parameters.verticalSync ? 1 : 0);
    viewport_ = {0, 0, parameters.width, parameters.height, 0.0f, 1.0f};
    SetViewport(viewport_);
  }

  // The context must be current for the deletes to work, and it goes last, after everything made
  // in it. Surfaces are released before the back buffer's texture is deleted, since the back
  // buffer's surface does not own that texture.
  ~GlDevice() override {
    SDL_GL_MakeCurrent(window_, context_);
    for (auto& entry : programs_) glDeleteProgram(entry.second.name);
    for (GlSurface* target : targets_)
      if (target) target->Release();
    if (depthSurface_) depthSurface_->Release();
    if (backBuffer_) backBuffer_->Release();
    glDeleteTextures(1, &backTexture_);
    glDeleteSamplers(20, samplers_);
    glDeleteBuffers(2, ubo_);
    glDeleteBuffers(1, &upBuffer_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteFramebuffers(1, &readFbo_);
    glDeleteVertexArrays(1, &vao_);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }

  const char* GetKind() const override { return "gl"; }

  void MakeCurrent(bool current) override {
    if (SDL_GL_MakeCurrent(window_, current ? context_ : nullptr) != 0)
      SDL_Log("the OpenGL context cannot be made %s on this thread: %s", current ? "current" : "free",
              SDL_GetError());
  }

  // Called when a shader is destroyed. GL may give its name to a later shader, which would then
  // find a program linked from the old one, so each cached pair with this name on either side is
  // dropped. Entries for failed links have name 0, which glDeleteProgram ignores.
  void ForgetShader(GLuint shader) {
    for (auto it = programs_.begin(); it != programs_.end();) {
      if (it->first.first == shader || it->first.second == shader) {
        glDeleteProgram(it->second.name);
        it = programs_.erase(it);
      } else {
        ++it;
      }
    }
    // The current shader is held without a reference, so it is cleared here, and draws are skipped
    // until another is set.
    if (vertexShader_ && vertexShader_->Name() == shader) vertexShader_ = nullptr;
    if (pixelShader_ && pixelShader_->Name() == shader) pixelShader_ = nullptr;
  }

  GfxBuffer* CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool) override {
    ++calls_;
    if (size == 0) return nullptr;
    // Only buffers asked for in the default pool are counted there; the pool has no other effect
    // on a buffer.
    return new GlBuffer(pool_, size, (usage & GUSAGE_DYNAMIC) != 0, pool == GPOOL_DEFAULT);
  }
  GfxBuffer* CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t, uint32_t pool) override {
    ++calls_;
    if (size == 0) return nullptr;
    return new GlBuffer(pool_, size, (usage & GUSAGE_DYNAMIC) != 0, pool == GPOOL_DEFAULT);
  }
  GfxTexture* CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t, uint32_t format,
                            uint32_t pool) override {
    ++calls_;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || !LookupFormat(format).internal)
      return nullptr;
    return new GlTexture(pool_, GfxTexture::Flat, width, height, 1, levels, format, pool);
  }
  GfxTexture* CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t, uint32_t format,
                                uint32_t pool) override {
    ++calls_;
    if (edge == 0 || edge > 16384 || !LookupFormat(format).internal) return nullptr;
    return new GlTexture(pool_, GfxTexture::Cube, edge, edge, 1, levels, format, pool);
  }
  GfxTexture* CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t,
                                  uint32_t format, uint32_t pool) override {
    ++calls_;
    GlFormat f = LookupFormat(format);
    if (width == 0 || height == 0 || depth == 0 || width > 2048 || height > 2048 || depth > 2048 || !f.internal ||
        f.compressed)
      return nullptr;
    return new GlTexture(pool_, GfxTexture::Volume, width, height, depth, levels, format, pool);
  }
  GfxSurface* CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                        uint32_t multisample) override {
    ++calls_;
    GlFormat f = LookupFormat(format);
    // Refuses colour formats, as the result is meant for the depth and stencil attachment only.
    if (!f.depth || width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, f.internal, GLsizei(width), GLsizei(height));
    GfxSurfaceDesc desc;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.multisample = multisample;
    // Has a renderbuffer and no texture, so LoadSurfaceFromMemory and ReadPixels both refuse it.
    // It always counts in the default pool and has to be released before Reset.
    return new GlSurface(desc, 0, 0, 0, nullptr, rb, pool_, true);
  }
  GfxSurface* GetBackBuffer() override {
    ++calls_;
    // The caller gets a reference of its own and must release it, or Reset will go on refusing.
    backBuffer_->AddRef();
    return backBuffer_;
  }

  // Parses, builds the GLSL and compiles it, returning null with a log line if any step fails.
  // Linking waits until the shader is first drawn with a partner.
  GfxShader* CreateShader(const void* bytes, size_t size, bool pixel) {
    ++calls_;
    GfxShaderSource source;
    std::string error;
    // The stage named in the shader's header must agree with the method called. In that case error
    // is empty, which is how the message tells the two failures apart.
    if (!ParseShaderSource(bytes, size, &source, &error) || source.pixel != pixel) {
      SDL_Log("shader refused: %s", error.empty() ? "wrong stage" : error.c_str());
      return nullptr;
    }
    std::string text = BuildGlsl(source);
    GLuint shader = glCreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const char* code = text.c_str();
    glShaderSource(shader, 1, &code, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      SDL_Log("shader does not compile: %s", log);
      glDeleteShader(shader);
      return nullptr;
    }
    std::vector<SamplerUse> samplers;
    // Vertex samplers start at unit 16, so register 2 is unit 2 in a pixel shader and unit 18 in a
    // vertex shader. SetTexture and SetSamplerState use the same offset.
    for (const GfxShaderConstant& c : source.constants)
      if (c.registerSet == GRS_SET_SAMPLER) samplers.push_back({c.name, pixel ? c.registerIndex : 16 + c.registerIndex});
    return new GlShader(this, shader, pixel, std::move(samplers));
  }
  GfxShader* CreateVertexShader(const void* bytes, size_t size) override { return CreateShader(bytes, size, false); }
  GfxShader* CreatePixelShader(const void* bytes, size_t size) override { return CreateShader(bytes, size, true); }
  GfxDeclaration* CreateVertexDeclaration(const GfxVertexElement* elements) override {
    ++calls_;
    auto* declaration = new GlDeclaration;
    // The list ends at the element whose stream is 0xFF, and 64 elements are the limit if none is
    // found.
    for (int i = 0; i < 64 && elements[i].stream != 0xFF; ++i) declaration->elements.push_back(elements[i]);
    return declaration;
  }
  GfxQuery* CreateOcclusionQuery() override {
    ++calls_;
    return new GlQuery(pool_);
  }

  void SetVertexShader(GfxShader* shader) override {
    ++calls_;
    vertexShader_ = static_cast<GlShader*>(shader);
  }
  void SetPixelShader(GfxShader* shader) override {
    ++calls_;
    pixelShader_ = static_cast<GlShader*>(shader);
  }
  void SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    ++calls_;
    UploadConstants(0, start, data, count);
  }
  void SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    ++calls_;
    UploadConstants(1, start, data, count);
  }
  void SetVertexDeclaration(GfxDeclaration* declaration) override {
    ++calls_;
    declaration_ = static_cast<GlDeclaration*>(declaration);
  }
  void SetStreamSource(uint32_t stream, GfxBuffer* buffer, uint32_t offset, uint32_t stride) override {
    ++calls_;
    if (stream >= 2) return;
    // No reference is taken on the buffer, so the caller keeps it alive while it is set; the same
    // holds for indices and the declaration.
    streams_[stream] = {static_cast<GlBuffer*>(buffer), offset, stride};
  }
  void SetStreamSourceFreq(uint32_t stream, uint32_t setting) override {
    ++calls_;
    if (stream < 2) frequency_[stream] = setting;
  }
  void SetIndices(GfxBuffer* buffer) override {
    ++calls_;
    indices_ = static_cast<GlBuffer*>(buffer);
  }

  // Some states go to GL at once, and those that GL sets jointly are stored first and applied as a
  // group. The alpha test values only reach the shader at the next draw. A state without a case is
  // ignored.
  void SetRenderState(uint32_t state, uint32_t value) override {
    ++calls_;
    switch (state) {
      case GRS_CULLMODE:
        if (value == GCULL_NONE) {
          glDisable(GL_CULL_FACE);
        } else {
          glEnable(GL_CULL_FACE);
          glCullFace(value == GCULL_CCW ? GL_BACK : GL_FRONT);
        }
        break;
      case GRS_ZENABLE:
        if (value) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
        break;
      // The value is also kept because Clear has to switch depth writes on and then restore them.
      case GRS_ZWRITEENABLE: glDepthMask(value ? GL_TRUE : GL_FALSE); depthWrite_ = value != 0; break;
      case GRS_ZFUNC: glDepthFunc(CompareFunction(value)); break;
      case GRS_ALPHATESTENABLE: alphaTest_[0] = value ? 1.0f : 0.0f; break;
      // Only the low byte counts, scaled to the shader's range: 128 becomes about 0.502.
      case GRS_ALPHAREF: alphaTest_[1] = float(value & 255) / 255.0f; break;
      case GRS_ALPHAFUNC: alphaTest_[2] = float(value); break;
      case GRS_ALPHABLENDENABLE:
        if (value) glEnable(GL_BLEND); else glDisable(GL_BLEND);
        break;
      case GRS_SRCBLEND: blend_[0] = value; ApplyBlend(); break;
      case GRS_DESTBLEND: blend_[1] = value; ApplyBlend(); break;
      case GRS_BLENDOP: blend_[2] = value; ApplyBlend(); break;
      case GRS_SEPARATEALPHABLENDENABLE: separateAlpha_ = value != 0; ApplyBlend(); break;
      case GRS_SRCBLENDALPHA: blend_[3] = value; ApplyBlend(); break;
      case GRS_DESTBLENDALPHA: blend_[4] = value; ApplyBlend(); break;
      case GRS_BLENDOPALPHA: blend_[5] = value; ApplyBlend(); break;
      case GRS_STENCILENABLE:
        if (value) glEnable(GL_STENCIL_TEST); else glDisable(GL_STENCIL_TEST);
        break;
      case GRS_STENCILFUNC: stencil_[0] = value; ApplyStencil(); break;
      case GRS_STENCILREF: stencil_[1] = value; ApplyStencil(); break;
      case GRS_STENCILMASK: stencil_[2] = value; ApplyStencil(); break;
      case GRS_STENCILWRITEMASK: stencil_[3] = value; glStencilMask(value); break;
      case GRS_STENCILFAIL: stencil_[4] = value; ApplyStencil(); break;
      case GRS_STENCILZFAIL: stencil_[5] = value; ApplyStencil(); break;
      case GRS_STENCILPASS: stencil_[6] = value; ApplyStencil(); break;
      case GRS_COLORWRITEENABLE:
      case GRS_COLORWRITEENABLE1:
      case GRS_COLORWRITEENABLE2:
      case GRS_COLORWRITEENABLE3: {
        // The first target's state stands apart from the other three, whose values are taken as
        // consecutive: GRS_COLORWRITEENABLE3 gives 3 - 1 + 1 = 3.
        uint32_t target = state == GRS_COLORWRITEENABLE ? 0 : state - GRS_COLORWRITEENABLE1 + 1;
        // Remembered so that Clear can open the mask and put it back.
        colourWrite_[target] = value;
        glColorMaski(target, value & 4 ? GL_TRUE : GL_FALSE, value & 2 ? GL_TRUE : GL_FALSE,
                     value & 1 ? GL_TRUE : GL_FALSE, value & 8 ? GL_TRUE : GL_FALSE);
        break;
      }
      case GRS_DEPTHBIAS:
      case GRS_SLOPESCALEDEPTHBIAS: {
        float f;
        // The state value carries the bits of a float, so they are copied and not converted:
        // 0x3F800000 means 1.0.
        std::memcpy(&f, &value, 4);
        (state == GRS_DEPTHBIAS ? depthBias_ : slopeBias_) = f;
        if (depthBias_ != 0.0f || slopeBias_ != 0.0f) {
          glEnable(GL_POLYGON_OFFSET_FILL);
          // GL counts the constant offset in smallest depth steps, and 16777216 is 2 to the power
          // 24, so a bias of 0.0001 becomes about 1678 steps. Both biases share one GL switch,
          // which is why it goes off only when both are 0.
          glPolygonOffset(slopeBias_, depthBias_ * 16777216.0f);
        } else {
          glDisable(GL_POLYGON_OFFSET_FILL);
        }
        break;
      }
      default: break;
    }
  }

  void SetTexture(uint32_t stage, GfxTexture* texture) override {
    ++calls_;
    // Maps vertex samplers to units 16 to 19; anything from 20 on is ignored.
    uint32_t unit = stage >= GFX_VERTEX_SAMPLER0 ? 16 + (stage - GFX_VERTEX_SAMPLER0) : stage;
    if (unit >= 20) return;
    auto* gl = static_cast<GlTexture*>(texture);
    glActiveTexture(GL_TEXTURE0 + unit);
    // A GL unit has a separate binding for each texture target. When a cube map replaces a flat
    // texture, or null is set, the old target has to be cleared or it would stay bound beside the
    // new one.
    if (boundTarget_[unit] && (!gl || gl->Target() != boundTarget_[unit])) glBindTexture(boundTarget_[unit], 0);
    if (gl) {
      glBindTexture(gl->Target(), gl->Name());
      boundTarget_[unit] = gl->Target();
    } else {
      boundTarget_[unit] = 0;
    }
  }

  void SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) override {
    ++calls_;
    uint32_t unit = stage >= GFX_VERTEX_SAMPLER0 ? 16 + (stage - GFX_VERTEX_SAMPLER0) : stage;
    if (unit >= 20) return;
    GLuint s = samplers_[unit];
    switch (state) {
      case GSAMP_ADDRESSU: glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(AddressMode(value))); break;
      case GSAMP_ADDRESSV: glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(AddressMode(value))); break;
      case GSAMP_ADDRESSW: glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GLint(AddressMode(value))); break;
      case GSAMP_MAGFILTER: sampler_[unit].mag = value; ApplySamplerFilter(unit); break;
      case GSAMP_MINFILTER: sampler_[unit].min = value; ApplySamplerFilter(unit); break;
      case GSAMP_MIPFILTER: sampler_[unit].mip = value; ApplySamplerFilter(unit); break;
      case GSAMP_MAXANISOTROPY: sampler_[unit].anisotropy = value; ApplySamplerFilter(unit); break;
      default: break;
    }
  }

  void SetRenderTarget(uint32_t index, GfxSurface* surface) override {
    ++calls_;
    if (index >= 4) return;
    // The new reference is taken before the old one is released, so setting the surface that is
    // already bound cannot destroy it.
    if (surface) surface->AddRef();
    if (targets_[index]) targets_[index]->Release();
    targets_[index] = static_cast<GlSurface*>(surface);
    // Attaching waits for BindTargets, so several target changes before a draw cost one update.
    targetsDirty_ = true;
  }
  void SetDepthStencilSurface(GfxSurface* surface) override {
    ++calls_;
    if (surface) surface->AddRef();
    if (depthSurface_) depthSurface_->Release();
    depthSurface_ = static_cast<GlSurface*>(surface);
    targetsDirty_ = true;
  }
  void SetViewport(const GfxViewport& v) override {
    ++calls_;
    viewport_ = v;
    glViewport(GLint(v.x), GLint(v.y), GLsizei(v.width), GLsizei(v.height));
    glDepthRange(v.minZ, v.maxZ);
  }

  // Clears the bound targets within the viewport. Depth and stencil are skipped when no depth
  // surface is set, and with nothing left to clear it returns early. The colour is packed with
  // alpha in the top byte, then red, green and blue: 0xFF800000 is an opaque half red.
  void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil) override {
    ++calls_;
    BindTargets();
    GLbitfield mask = 0;
    if (flags & GCLEAR_TARGET) {
      mask |= GL_COLOR_BUFFER_BIT;
      glClearColor(float((colour >> 16) & 255) / 255.0f, float((colour >> 8) & 255) / 255.0f,
                   float(colour & 255) / 255.0f, float(colour >> 24) / 255.0f);
      // GL applies the write masks to clears as well, so they are opened here and for depth and
      // stencil below, and restored from the saved values after the clear.
      for (GLuint i = 0; i < 4; ++i) glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if ((flags & GCLEAR_ZBUFFER) && depthSurface_) {
      mask |= GL_DEPTH_BUFFER_BIT;
      glClearDepth(depth);
      glDepthMask(GL_TRUE);
    }
    if ((flags & GCLEAR_STENCIL) && depthSurface_) {
      mask |= GL_STENCIL_BUFFER_BIT;
      glClearStencil(GLint(stencil & 255));
      glStencilMask(0xFF);
    }
    if (!mask) return;
    // glClear ignores the viewport, so the scissor box confines it to that area. The test stays
    // off at all other times.
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(viewport_.x), GLint(viewport_.y), GLsizei(viewport_.width), GLsizei(viewport_.height));
    glClear(mask);
    glDisable(GL_SCISSOR_TEST);
    for (GLuint i = 0; i < 4; ++i) {
      uint32_t v = colourWrite_[i];
      glColorMaski(i, v & 4 ? GL_TRUE : GL_FALSE, v & 2 ? GL_TRUE : GL_FALSE, v & 1 ? GL_TRUE : GL_FALSE,
                   v & 8 ? GL_TRUE : GL_FALSE);
    }
    glDepthMask(depthWrite_ ? GL_TRUE : GL_FALSE);
    glStencilMask(stencil_[3]);
  }

  void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitives) override {
    ++calls_;
    if (!PrepareDraw(0)) return;
    GLsizei count = 0;
    GLenum mode = PrimitiveMode(type, primitives, &count);
    glDrawArrays(mode, GLint(startVertex), count);
  }
  void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t, uint32_t, uint32_t startIndex,
                            uint32_t primitives) override {
    ++calls_;
    // Without indices, or when PrepareDraw has no program or declaration, the draw is dropped
    // without an error.
    if (!indices_ || !PrepareDraw(0)) return;
    GLsizei count = 0;
    GLenum mode = GL_TRIANGLES;
    const void* offset = nullptr;
    if (type == GPT_QUADLIST) {
      // No native quads: the buffer's triangle copy, six indices a quad.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->QuadTriangles());
      count = GLsizei(primitives * 6);
      // The copy has 6 indices of 2 bytes for each 4 of the original, so start index 8 is quad 2
      // and byte 24. Start indices must be multiples of four.
      offset = reinterpret_cast<const void*>(uintptr_t(startIndex / 4) * 12);
    } else {
      mode = PrimitiveMode(type, primitives, &count);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->Name());
      // Indices are 16-bit, so the offset is twice the start index; GL takes it disguised as a
      // pointer into the bound buffer.
      offset = reinterpret_cast<const void*>(uintptr_t(startIndex) * 2);
    }
    // Stream 0's setting carries the instance count in its low 30 bits when the indexed-data flag
    // is set. Without the flag the mesh is drawn once.
    uint32_t instances = (frequency_[0] & GSTREAM_INDEXEDDATA) ? (frequency_[0] & 0x3FFFFFFF) : 1;
    if (instances > 1 || (frequency_[0] & GSTREAM_INDEXEDDATA))
      glDrawElementsInstancedBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, GLsizei(instances), baseVertex);
    else
      glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, baseVertex);
  }
  void DrawPrimitiveUP(uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) override {
    ++calls_;
    GLsizei count = 0;
    GLenum mode = PrimitiveMode(type, primitives, &count);
    glBindBuffer(GL_ARRAY_BUFFER, upBuffer_);
    // Copies the caller's vertices into a buffer, as core GL cannot draw from client memory.
    // Allocating anew for each call spares waiting for earlier draws, and the vertices may be
    // freed on return.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count) * stride, vertices, GL_STREAM_DRAW);
    // A non-zero buffer name makes PrepareDraw take all attributes from this buffer and ignore the
    // set streams.
    if (!PrepareDraw(upBuffer_, stride)) return;
    glDrawArrays(mode, 0, count);
  }

  void BeginScene() override { ++calls_; }
  void EndScene() override { ++calls_; }
  void Present() override {
    ++calls_;
    // A window destroyed from outside has no drawable: each swap would only
    // raise another error until the program sees the close.
    if (IsSdlWindowLost(window_)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backTexture_, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glDisable(GL_SCISSOR_TEST);
    // The target's vertical range runs from h to 0, which turns the image over because the
    // window's row 0 is at the bottom. The image is stretched if the drawable and the back buffer
    // differ in size.
    glBlitFramebuffer(0, 0, GLint(parameters_.width), GLint(parameters_.height), 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    SDL_GL_SwapWindow(window_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // Makes BindTargets attach everything again on the next draw or clear.
    targetsDirty_ = true;
  }
  // Reports the loss set up by SimulateDeviceLost. With two checks it answers lost twice, then not
  // reset until a Reset succeeds.
  int32_t TestCooperativeLevel() override {
    ++calls_;
    if (!lost_) return GFX_OK;
    if (lostChecks_ > 0) {
      --lostChecks_;
      return GFX_ERR_DEVICELOST;
    }
    return GFX_ERR_DEVICENOTRESET;
  }
  // Succeeds only when the caller has let go of everything in the default pool and of the back
  // buffer. It then clears the lost state and rebuilds the back buffer if its size changes.
  int32_t Reset(const GfxPresentParameters& parameters) override {
    ++calls_;
    uint32_t bound = 0;
    for (GlSurface* target : targets_) bound += target == backBuffer_ ? 1 : 0;
    // The device holds one reference itself and one for each slot the back buffer is bound to.
    // Bound once, it has 2; a caller still holding one from GetBackBuffer makes it 3, and the
    // reset is refused. Each refusal also uses up one simulated failure.
    if (*pool_ > 0 || backBuffer_->GetRefCount() > 1 + bound || failedResets_ > 0) {
      if (failedResets_ > 0) --failedResets_;
      return GFX_ERR_DEVICELOST;
    }
    lost_ = false;
    if (parameters.width != parameters_.width || parameters.height != parameters_.height) {
      // Has to come before CreateBackBuffer, which reads its size from here.
      parameters_ = parameters;
      // Empties the slots that hold the old back buffer. CreateBackBuffer refills slot 0 only, so
      // a back buffer bound elsewhere has to be set again.
      for (GlSurface*& target : targets_)
        if (target == backBuffer_) {
          target->Release();
          target = nullptr;
        }
      backBuffer_->Release();
      glDeleteTextures(1, &backTexture_);
      CreateBackBuffer();
    }
    parameters_ = parameters;
    SDL_GL_SetSwapInterval(parameters.verticalSync ? 1 : 0);
    return GFX_OK;
  }
  void EvictManagedResources() override { ++calls_; }
  // Converts the image to the surface's format and replaces the whole level. The sizes must match
  // exactly, as nothing is scaled, and only surfaces backed by a texture qualify.
  bool LoadSurfaceFromMemory(GfxSurface* surface, const void* source, uint32_t sourceFormat, uint32_t sourcePitch,
                             uint32_t width, uint32_t height) override {
    ++calls_;
    auto* gl = static_cast<GlSurface*>(surface);
    if (!gl || !gl->Texture()) return false;
    GfxSurfaceDesc desc = gl->GetDesc();
    if (width != desc.width || height != desc.height) return false;
    uint32_t pitch = GfxRowPitch(desc.format, desc.width);
    std::vector<uint8_t> bytes(size_t(pitch) * GfxRowCount(desc.format, desc.height));
    if (!ConvertPixels(source, sourceFormat, sourcePitch, bytes.data(), desc.format, pitch, width, height))
      return false;
    GlFormat f = LookupFormat(desc.format);
    glActiveTexture(GL_TEXTURE0 + 31);
    // A cube face can be uploaded to by its own target, but binding needs the cube map target.
    GLenum bindTarget = gl->Target() == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    glBindTexture(bindTarget, gl->Texture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (f.compressed)
      glCompressedTexSubImage2D(gl->Target(), gl->Level(), 0, 0, GLsizei(width), GLsizei(height), f.internal,
                                GLsizei(bytes.size()), bytes.data());
    else
      glTexSubImage2D(gl->Target(), gl->Level(), 0, 0, GLsizei(width), GLsizei(height), f.format, f.type,
                      bytes.data());
    glBindTexture(bindTarget, 0);
    return true;
  }
  // Returns the surface as packed BGRA rows, top row first as rendered. GL finishes the pending
  // drawing before it hands over the pixels, so this stalls.
  bool ReadPixels(GfxSurface* surface, std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) override {
    ++calls_;
    auto* gl = static_cast<GlSurface*>(surface);
    if (!gl || !gl->Texture() || gl->IsDepth()) return false;
    GfxSurfaceDesc desc = gl->GetDesc();
    // A second framebuffer is used so that the attachments of the drawing one stay as they are.
    // The texture is detached again afterwards, so this framebuffer does not hold on to it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, gl->Target(), gl->Texture(), gl->Level());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    bgra->resize(size_t(desc.width) * desc.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(desc.width), GLsizei(desc.height), GL_BGRA, GL_UNSIGNED_BYTE, bgra->data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    *width = desc.width;
    *height = desc.height;
    return glGetError() == GL_NO_ERROR;
  }
  // Only sets the counters that TestCooperativeLevel and Reset work off; the GL context is not
  // touched, and drawing goes on as before.
  void SimulateDeviceLost(uint32_t lostChecks, uint32_t failedResets) override {
    lost_ = true;
    lostChecks_ = lostChecks;
    failedResets_ = failedResets;
  }
  uint64_t GetCallCount() const override { return calls_; }
  uint32_t GetDefaultPoolCount() const override { return uint32_t(*pool_); }

 private:
  struct Stream {
    GlBuffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t stride = 0;
  };
  struct SamplerSettings {
    uint32_t mag = GFILTER_POINT, min = GFILTER_POINT, mip = GFILTER_NONE, anisotropy = 1;
  };

  void CreateBackBuffer() {
    glGenTextures(1, &backTexture_);
    glActiveTexture(GL_TEXTURE0 + 31);
    glBindTexture(GL_TEXTURE_2D, backTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(parameters_.width), GLsizei(parameters_.height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    GfxSurfaceDesc desc;
    desc.format = GFMT_X8R8G8B8;
    desc.width = parameters_.width;
    desc.height = parameters_.height;
    backBuffer_ = new GlSurface(desc, backTexture_, GL_TEXTURE_2D, 0, nullptr, 0, pool_, false);
    // On first use, slot 0 gets a reference of its own beside the one in backBuffer_. A slot
    // holding another surface keeps it, so a resize does not displace a render target in use.
    if (!targets_[0]) {
      backBuffer_->AddRef();
      targets_[0] = static_cast<GlSurface*>(backBuffer_);
    }
    targetsDirty_ = true;
  }

  // Writes whole registers of four floats. Ranges running past the end are cut: start 250 with
  // count 10 writes 6 registers, and data for the rest is not read.
  void UploadConstants(int stage, uint32_t start, const float* data, uint32_t count) {
    if (start >= 256) return;
    if (count > 256 - start) count = 256 - start;
    glBindBuffer(GL_UNIFORM_BUFFER, ubo_[stage]);
    glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(start) * 16, GLsizeiptr(count) * 16, data);
  }

  // Without separate alpha, the colour factors and operation apply to alpha too. The alpha
  // settings are still stored, and take effect when the switch is turned on.
  void ApplyBlend() {
    if (separateAlpha_) {
      glBlendFuncSeparate(BlendFactor(blend_[0]), BlendFactor(blend_[1]), BlendFactor(blend_[3]),
                          BlendFactor(blend_[4]));
      glBlendEquationSeparate(BlendOperation(blend_[2]), BlendOperation(blend_[5]));
    } else {
      glBlendFunc(BlendFactor(blend_[0]), BlendFactor(blend_[1]));
      glBlendEquation(BlendOperation(blend_[2]));
    }
  }

  void ApplyStencil() {
    glStencilFunc(CompareFunction(stencil_[0]), GLint(stencil_[1]), stencil_[2]);
    glStencilOp(StencilOperation(stencil_[4]), StencilOperation(stencil_[5]), StencilOperation(stencil_[6]));
  }

  // GL joins the minification and mip filters in one value, so changing either needs both. No mip
  // filter means that only the top level is sampled, and filters above linear count as linear
  // here.
  void ApplySamplerFilter(uint32_t unit) {
    const SamplerSettings& s = sampler_[unit];
    bool linearMin = s.min >= GFILTER_LINEAR;
    GLenum min;
    if (s.mip == GFILTER_NONE)
      min = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (s.mip == GFILTER_POINT)
      min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
      min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(samplers_[unit], GL_TEXTURE_MIN_FILTER, GLint(min));
    glSamplerParameteri(samplers_[unit], GL_TEXTURE_MAG_FILTER, s.mag >= GFILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
    if (anisotropy_) {
      // Anisotropy applies only when the minification filter asks for it. Otherwise it is set back
      // to 1, and a stored 0 becomes 1 because GL rejects smaller values.
      float a = s.min == GFILTER_ANISOTROPIC ? float(s.anisotropy ? s.anisotropy : 1) : 1.0f;
      glSamplerParameterf(samplers_[unit], GL_TEXTURE_MAX_ANISOTROPY_EXT, a);
    }
  }

  // Binds the drawing framebuffer each time, since other methods may have left another bound, but
  // redoes the attachments only after a change.
  void BindTargets() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    if (!targetsDirty_) return;
    GLenum buffers[4];
    for (GLuint i = 0; i < 4; ++i) {
      if (targets_[i]) {
        targets_[i]->Attach(GL_COLOR_ATTACHMENT0 + i);
        buffers[i] = GL_COLOR_ATTACHMENT0 + i;
      } else {
        // Empty slots are detached, or a target from an earlier pass would still be attached.
        // GL_NONE makes the shader output for that slot go nowhere.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
        buffers[i] = GL_NONE;
      }
    }
    glDrawBuffers(4, buffers);
    if (depthSurface_) {
      depthSurface_->Attach(GL_DEPTH_STENCIL_ATTACHMENT);
    } else {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    targetsDirty_ = false;
  }

  // Finds or links the program for the current shader pair, and returns null if a shader is
  // missing or the pair does not link. Returned pointers point into the map and last until the
  // entry is erased.
  Program* CurrentProgram() {
    if (!vertexShader_ || !pixelShader_) return nullptr;
    auto key = std::make_pair(vertexShader_->Name(), pixelShader_->Name());
    auto found = programs_.find(key);
    if (found != programs_.end()) return found->second.name ? &found->second : nullptr;
    Program program;
    program.name = glCreateProgram();
    glAttachShader(program.name, key.first);
    glAttachShader(program.name, key.second);
    glLinkProgram(program.name);
    GLint ok = 0;
    glGetProgramiv(program.name, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetProgramInfoLog(program.name, sizeof log, nullptr, log);
      SDL_Log("shader pair does not link: %s", log);
      glDeleteProgram(program.name);
      program.name = 0;
      // Keeping the failure means a bad pair is linked and logged once, not at each draw.
      programs_[key] = program;
      return nullptr;
    }
    // The block names come from BuildGlsl. A block that the linker dropped as unused has no index
    // and is skipped.
    GLuint block = glGetUniformBlockIndex(program.name, "VertexConstants");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program.name, block, 0);
    block = glGetUniformBlockIndex(program.name, "PixelConstants");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program.name, block, 1);
    // Uniforms are set on the program in use, so it is selected before the sampler units are
    // assigned. They never change afterwards and need no further work at draw time.
    glUseProgram(program.name);
    for (const GlShader* shader : {vertexShader_, pixelShader_})
      for (const SamplerUse& use : shader->Samplers()) {
        GLint location = glGetUniformLocation(program.name, use.name.c_str());
        if (location >= 0) glUniform1i(location, GLint(use.unit));
      }
    program.positionFix = glGetUniformLocation(program.name, "kHalfPixel");
    program.alphaTest = glGetUniformLocation(program.name, "kAlphaTest");
    programs_[key] = program;
    return &programs_[key];
  }

  // Brings GL in line with the device's state before a draw. It returns false when there is no
  // program or declaration, and the caller must then not draw. upBuffer is 0 for drawing from the
  // set streams.
  bool PrepareDraw(GLuint upBuffer, uint32_t upStride = 0) {
    BindTargets();
    Program* program = CurrentProgram();
    if (!program || !declaration_) return false;
    glUseProgram(program->name);
    // Pixel centres at integer coordinates: geometry moves half a pixel right
    // and down, a little less so that a centre on a top or left edge is
    // covered whatever the rasteriser's tie rule is with the flipped origin.
    const float shift = 1.0f - 1.0f / 128.0f;
    // Clip space is 2 units wide, so half a pixel is 1 / width: at 1280 the shift is 0.9921875 /
    // 1280, about 0.000775. An empty viewport side gives 0 instead of a division by zero.
    if (program->positionFix >= 0)
      glUniform2f(program->positionFix, viewport_.width ? shift / float(viewport_.width) : 0.0f,
                  viewport_.height ? -shift / float(viewport_.height) : 0.0f);
    if (program->alphaTest >= 0)
      glUniform4f(program->alphaTest, alphaTest_[0], alphaTest_[1], alphaTest_[2], 0.0f);
    uint32_t enabled = 0;
    for (const GfxVertexElement& e : declaration_->elements) {
      int location = GfxAttributeLocation(e.usage, e.usageIndex);
      // Elements with no attribute slot, or in a stream beyond the two supported, are left out and
      // not treated as errors.
      if (location < 0 || e.stream >= 2) continue;
      GLuint buffer = upBuffer;
      uint32_t stride = upStride;
      uintptr_t offset = e.offset;
      if (!upBuffer) {
        const Stream& s = streams_[e.stream];
        // With no buffer in its stream the attribute stays disabled, and the shader reads GL's
        // constant value for it.
        if (!s.buffer) continue;
        buffer = s.buffer->Name();
        stride = s.stride;
        offset += s.offset;
      } else if (e.stream != 0) {
        continue;
      }
      // glVertexAttribPointer records the buffer bound at that moment, so the binding must come
      // right before it. Name() binds only when it creates the storage, so it cannot be relied on
      // for this.
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      const void* pointer = reinterpret_cast<const void*>(offset);
      GLuint l = GLuint(location);
      switch (e.type) {
        case GDECL_FLOAT1: glVertexAttribPointer(l, 1, GL_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_FLOAT2: glVertexAttribPointer(l, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_FLOAT3: glVertexAttribPointer(l, 3, GL_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_FLOAT4: glVertexAttribPointer(l, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        // GL_BGRA as the component count makes GL swap the packed colour's bytes into red, green,
        // blue, alpha order, and it is valid only with normalised bytes.
        case GDECL_D3DCOLOR: glVertexAttribPointer(l, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), pointer); break;
        case GDECL_UBYTE4: glVertexAttribPointer(l, 4, GL_UNSIGNED_BYTE, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_UBYTE4N: glVertexAttribPointer(l, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), pointer); break;
        case GDECL_SHORT2: glVertexAttribPointer(l, 2, GL_SHORT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_SHORT4: glVertexAttribPointer(l, 4, GL_SHORT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_SHORT2N: glVertexAttribPointer(l, 2, GL_SHORT, GL_TRUE, GLsizei(stride), pointer); break;
        case GDECL_SHORT4N: glVertexAttribPointer(l, 4, GL_SHORT, GL_TRUE, GLsizei(stride), pointer); break;
        case GDECL_FLOAT16_2: glVertexAttribPointer(l, 2, GL_HALF_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        case GDECL_FLOAT16_4: glVertexAttribPointer(l, 4, GL_HALF_FLOAT, GL_FALSE, GLsizei(stride), pointer); break;
        // Continues the element loop, so a type without a case leaves its attribute disabled.
        default: continue;
      }
      bool instanced = !upBuffer && e.stream == 1 && (frequency_[1] & GSTREAM_INSTANCEDATA);
      // A divisor of 1 steps the attribute once per instance. It is set to 0 otherwise, because
      // the vertex array would keep a 1 from an earlier instanced draw.
      glVertexAttribDivisor(l, instanced ? 1 : 0);
      glEnableVertexAttribArray(l);
      enabled |= 1u << l;
    }
    // Disables attributes the previous draw used and this one does not; left enabled, they would
    // still read from their old buffers.
    for (GLuint l = 0; l < 16; ++l)
      if ((enabledAttributes_ & (1u << l)) && !(enabled & (1u << l))) glDisableVertexAttribArray(l);
    enabledAttributes_ = enabled;
    return true;
  }

  SDL_Window* window_;
  SDL_GLContext context_;
  GfxPresentParameters parameters_;
  PoolCounter pool_;
  bool clipControl_ = false;
  bool anisotropy_ = false;
  GLuint vao_ = 0, fbo_ = 0, readFbo_ = 0, upBuffer_ = 0;
  GLuint ubo_[2] = {};
  GLuint samplers_[20] = {};
  SamplerSettings sampler_[20];
  // The GL target last bound on each unit, or 0 for none.
  GLenum boundTarget_[20] = {};
  GLuint backTexture_ = 0;
  GfxSurface* backBuffer_ = nullptr;
  // Bound targets and the depth surface hold references, unlike the shaders, buffers and
  // declaration below.
  GlSurface* targets_[4] = {};
  GlSurface* depthSurface_ = nullptr;
  bool targetsDirty_ = true;
  GlShader* vertexShader_ = nullptr;
  GlShader* pixelShader_ = nullptr;
  GlDeclaration* declaration_ = nullptr;
  Stream streams_[2];
  uint32_t frequency_[2] = {1, 1};
  GlBuffer* indices_ = nullptr;
  GfxViewport viewport_{};
  // Enable flag, reference and compare code, in the order of the shader's kAlphaTest; 8 means
  // always pass.
  float alphaTest_[3] = {0, 0, 8};
  // Source, destination and operation for colour, then the same three for alpha. The defaults
  // write the source unchanged.
  uint32_t blend_[6] = {GBLEND_ONE, GBLEND_ZERO, GBLENDOP_ADD, GBLEND_ONE, GBLEND_ZERO, GBLENDOP_ADD};
  bool separateAlpha_ = false;
  // Compare function, reference, read mask, write mask, then the operations for stencil fail,
  // depth fail and pass.
  uint32_t stencil_[7] = {GCMP_ALWAYS, 0, 0xFFFFFFFF, 0xFFFFFFFF, GSTENCIL_KEEP, GSTENCIL_KEEP, GSTENCIL_KEEP};
  uint32_t colourWrite_[4] = {15, 15, 15, 15};
  bool depthWrite_ = true;
  float depthBias_ = 0, slopeBias_ = 0;
  // One bit per attribute slot left enabled by the last draw.
  uint32_t enabledAttributes_ = 0;
  // Keyed by vertex shader name, then pixel shader name.
  std::map<std::pair<GLuint, GLuint>, Program> programs_;
  uint64_t calls_ = 0;
  bool lost_ = false;
  uint32_t lostChecks_ = 0, failedResets_ = 0;
};

// Defined after GlDevice because it calls into it. Cached programs go first, while the name still
// belongs to this shader.
GlShader::~GlShader() {
  device_->ForgetShader(name_);
  glDeleteShader(name_);
}

}  // namespace

// Creates the context and the device on the calling thread, where the context stays current. On
// failure it returns null with the reason in error, if given. The window must outlive the device,
// which deletes the context but leaves the window alone.
GfxDevice* CreateGlDevice(WindowObject* window, const GfxPresentParameters& parameters, std::string* error) {
  SDL_Window* sdl = GetSdlWindow(window);
  if (!sdl) {
    if (error) *error = std::string("no SDL window: ") + SDL_GetError();
    return nullptr;
  }
  // One reference to the OpenGL library for the life of the process, so
  // closing the last window does not unload the driver under live objects.
  static const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
  (void)loaded;
  // These attributes are read when the context is created, so they have to be set before that.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GLContext context = SDL_GL_CreateContext(sdl);
  if (!context) {
    if (error) *error = std::string("no OpenGL context: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(sdl, context);
  // Checks the version actually obtained, as the device relies on 3.3 features such as sampler
  // objects.
  if (epoxy_gl_version() < 33) {
    if (error) *error = "OpenGL 3.3 is not available";
    SDL_GL_DeleteContext(context);
    return nullptr;
  }
  return new GlDevice(sdl, context, parameters);
}

// Looks for the names of known software renderers in GL's renderer string. It needs a current
// context and answers false without one, so false does not prove that hardware is in use.
bool IsGlSoftwareRasterizer() {
  if (!SDL_GL_GetCurrentContext()) return false;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer) return false;
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

// Lists one adapter per display with its modes. It returns an empty list if SDL's video part
// cannot be started.
std::vector<GfxAdapterInfo> EnumerateGfxAdapters() {
  std::vector<GfxAdapterInfo> adapters;
  bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  // SDL would otherwise take SIGINT and SIGTERM for itself whenever they
  // have no handler; the program handles them (platform/window).
  if (!started) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return adapters;
  int displays = SDL_GetNumVideoDisplays();
  for (int d = 0; d < displays; ++d) {
    GfxAdapterInfo info;
    const char* name = SDL_GetDisplayName(d);
    info.description = std::string("OpenGL display ") + (name ? name : "");
    // Names are numbered from 1, so display 0 becomes \\.\DISPLAY1.
    info.deviceName = "\\\\.\\DISPLAY" + std::to_string(d + 1);
    info.guid[0] = uint8_t(d + 1);
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      info.desktop.width = uint32_t(desktop.w);
      info.desktop.height = uint32_t(desktop.h);
      info.desktop.refreshRate = uint32_t(desktop.refresh_rate);
    }
    int modes = SDL_GetNumDisplayModes(d);
    for (int m = 0; m < modes; ++m) {
      SDL_DisplayMode mode;
      // A mode that cannot be read is left out, so the list may be shorter than the count.
      if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
      GfxDisplayMode out;
      out.width = uint32_t(mode.w);
      out.height = uint32_t(mode.h);
      out.refreshRate = uint32_t(mode.refresh_rate);
      // Modes are reported in two formats only: 16 bits a pixel as GFMT_R5G6B5, and any other
      // depth as GFMT_X8R8G8B8.
      out.format = SDL_BITSPERPIXEL(mode.format) == 16 ? GFMT_R5G6B5 : GFMT_X8R8G8B8;
      info.modes.push_back(out);
    }
    adapters.push_back(info);
  }
  return adapters;
}

}  // namespace PLATFORM
