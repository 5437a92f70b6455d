// The canvas: every draw becomes triangles in viewport pixels with their
// colour transform in the vertices, collected into one array and sent as one
// device call per run of equal texture and blend mode. Solid fills and text
// share one texture, the glyph atlas (its corner holds white texels), so a
// menu of panels and labels costs a call per image or blend change.

#include "platform/flash/Canvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <png.h>

namespace PLATFORM::FLASH {

namespace {

constexpr uint32_t kCanvasAtlasSize = 1024;
constexpr uint32_t kCanvasWhiteBlock = 4;      // white texels at the atlas's corner
// One clear texel after each cell keeps linear filtering from picking up the neighbouring glyph.
constexpr uint32_t kCanvasGlyphPadding = 1;
constexpr float kCanvasMaxGlyphPixels = 128.0f;  // larger text scales the bitmap up
// 49152 vertices, a multiple of both 3 and 6, so a full batch ends on a whole triangle and a whole
// quad (8192 quads).
constexpr size_t kCanvasMaxBatchVertices = 3 * 16384;

// What the shaders read: position in viewport pixels, texture coordinate,
// the colour transform's multiply and add.
struct CanvasGpuVertex {
  // The order and sizes here must match the offsets in the constructor's vertex declaration: 0, 8,
  // 16 and 32, with a stride of 48 bytes.
  float x, y;
  float u, v;
  float mul[4];
  float add[4];
};

// Begin supplies g_CanvasToClip through vertex constant 0; the two have to change together.
const char kCanvasVertexShader[] =
    "//! vertex\n"
    "//! const g_CanvasToClip 0 1\n"
    "// Viewport pixels to clip space (scale xy, offset zw).\n"
    "layout(location = LOC_POSITION) in vec2 inPosition;\n"
    "layout(location = LOC_TEXCOORD0) in vec2 inUv;\n"
    "layout(location = LOC_TEXCOORD1) in vec4 inMul;\n"
    "layout(location = LOC_TEXCOORD2) in vec4 inAdd;\n"
    "out vec2 vUv;\n"
    "out vec4 vMul;\n"
    "out vec4 vAdd;\n"
    "void main() {\n"
    "  vUv = inUv;\n"
    "  vMul = inMul;\n"
    "  vAdd = inAdd;\n"
    "  gl_Position = OutputPosition(vec4(inPosition * g_CanvasToClip.xy + g_CanvasToClip.zw, 0.0, 1.0));\n"
    "}\n";

// Images and the atlas hold straight alpha, and only the result is premultiplied. A white texel
// with an alpha multiply of 0.5 leaves as (0.5, 0.5, 0.5, 0.5).
const char kCanvasPixelShader[] =
    "//! pixel\n"
    "//! sampler sCanvasImage 0\n"
    "// The colour transform, then premultiplied for the blend modes.\n"
    "uniform sampler2D sCanvasImage;\n"
    "in vec2 vUv;\n"
    "in vec4 vMul;\n"
    "in vec4 vAdd;\n"
    "out vec4 outColour;\n"
    "void main() {\n"
    "  vec4 c = clamp(texture(sCanvasImage, vUv) * vMul + vAdd, 0.0, 1.0);\n"
    "  outColour = vec4(c.rgb * c.a, c.a);\n"
    "}\n";

struct CanvasBlendState {
  uint32_t source, destination, op;
};

// The factors assume the premultiplied colour the pixel shader writes. Screen gives s + d * (1 -
// s), so 0.5 over 0.5 becomes 0.75. Multiply gives s * d + d * (1 - alpha), so a fully transparent
// source leaves the target as it was. Subtract takes the source away from the target.
CanvasBlendState CanvasBlendFor(CanvasBlend blend) {
  switch (blend) {
    case CanvasBlend::Multiply: return {GBLEND_DESTCOLOR, GBLEND_INVSRCALPHA, GBLENDOP_ADD};
    case CanvasBlend::Screen: return {GBLEND_ONE, GBLEND_INVSRCCOLOR, GBLENDOP_ADD};
    case CanvasBlend::Lighten: return {GBLEND_ONE, GBLEND_ONE, GBLENDOP_MAX};
    case CanvasBlend::Darken: return {GBLEND_ONE, GBLEND_ONE, GBLENDOP_MIN};
    case CanvasBlend::Add: return {GBLEND_ONE, GBLEND_ONE, GBLENDOP_ADD};
    case CanvasBlend::Subtract: return {GBLEND_ONE, GBLEND_ONE, GBLENDOP_REVSUBTRACT};
    default: return {GBLEND_ONE, GBLEND_INVSRCALPHA, GBLENDOP_ADD};
  }
}

// Blend modes that draw alike share batches.
CanvasBlend CanvasBlendClass(CanvasBlend blend) {
  // A mode given its own state in CanvasBlendFor must be listed here too, otherwise it is folded
  // into Normal before it reaches a batch.
  switch (blend) {
    case CanvasBlend::Multiply:
    case CanvasBlend::Screen:
    case CanvasBlend::Lighten:
    case CanvasBlend::Darken:
    case CanvasBlend::Add:
    case CanvasBlend::Subtract: return blend;
    default: return CanvasBlend::Normal;
  }
}

// Incremented before use, so the first id is 1. Atomic, so images may be created on several
// threads without sharing an id.
std::atomic<uint64_t> g_canvasNextImageId{0};
std::atomic<uint64_t> g_canvasNextCanvasId{0};
// Guards the two hook pointers below; it is not held while a hook runs.
std::mutex g_canvasReaderMutex;
CanvasImageReader g_canvasImageReader = nullptr;
CanvasImageDecoder g_canvasImageDecoder = nullptr;

// PNG from memory; sizes past 16384 a side refused as the file reader does.
bool CanvasDecodePng(const std::vector<uint8_t>& bytes, CanvasPixels* out) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    // Reading the header has already allocated libpng state, which has to be freed on this early
    // way out.
    png_image_free(&image);
    return false;
  }
  // Blue first in memory, which is the byte order of the A8R8G8B8 textures on a little-endian
  // machine, so TextureOf can copy whole rows unchanged.
  image.format = PNG_FORMAT_BGRA;
  // Decoded into a local so that a failure leaves the caller's pixels untouched.
  CanvasPixels pixels;
  pixels.bgra.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, pixels.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  pixels.width = image.width;
  pixels.height = image.height;
  *out = std::move(pixels);
  return true;
}

}  // namespace

// A point maps to x' = a * x + c * y + tx and y' = b * x + d * y + ty. With 90 degrees (1, 0) goes
// to (0, 1), which is clockwise on screen because y grows downwards.
CanvasMatrix CanvasMatrix::Rotation(float degrees) {
  const double r = double(degrees) * 3.14159265358979323846 / 180.0;
  const float cs = float(std::cos(r)), sn = float(std::sin(r));
  return {cs, sn, -sn, cs, 0.0f, 0.0f};
}

// The right-hand matrix acts first. A scale by 2 times a translation by 10 gives tx = 20, while
// the reverse order gives tx = 10.
CanvasMatrix CanvasMatrix::operator*(const CanvasMatrix& m) const {
  CanvasMatrix r;
  r.a = a * m.a + c * m.b;
  r.b = b * m.a + d * m.b;
  r.c = a * m.c + c * m.d;
  r.d = b * m.c + d * m.d;
  r.tx = a * m.tx + c * m.ty + tx;
  r.ty = b * m.tx + d * m.ty + ty;
  return r;
}

// Takes alpha from the top byte, then red, green and blue. 0x80FF0000 becomes the multipliers 1,
// 0, 0 and 128 / 255, about 0.502.
CanvasColorTransform CanvasColorTransform::Tint(uint32_t argb) {
  CanvasColorTransform t;
  t.multiply[0] = float((argb >> 16) & 0xFF) / 255.0f;
  t.multiply[1] = float((argb >> 8) & 0xFF) / 255.0f;
  t.multiply[2] = float(argb & 0xFF) / 255.0f;
  t.multiply[3] = float(argb >> 24) / 255.0f;
  return t;
}

// The right-hand transform acts first, so its add is scaled by the outer multiply. An inner add of
// 0.5 under an outer multiply of 0.5 and add of 0.1 gives 0.35. Nothing is clamped here; that
// happens once, in the pixel shader.
CanvasColorTransform CanvasColorTransform::operator*(const CanvasColorTransform& inner) const {
  CanvasColorTransform r;
  for (int i = 0; i < 4; ++i) {
    r.multiply[i] = multiply[i] * inner.multiply[i];
    r.add[i] = inner.add[i] * multiply[i] + add[i];
  }
  return r;
}

// Passing null goes back to reading PNG files alone.
void SetCanvasImageReader(CanvasImageReader reader) {
  std::lock_guard<std::mutex> lock(g_canvasReaderMutex);
  g_canvasImageReader = reader;
}

bool ReadCanvasImage(const std::string& path, CanvasPixels* out, std::string* error) {
  CanvasImageReader reader;
  {
    // Only the pointer is copied under the lock. The reader runs outside it, so a slow read blocks
    // nobody and the reader may itself set a hook.
    std::lock_guard<std::mutex> lock(g_canvasReaderMutex);
    reader = g_canvasImageReader;
  }
  std::string why;
  if (reader) {
    if (reader(path, out, &why)) return true;
    // A reader that fails with a message has the final word. One that fails without a message has
    // declined the path, and the plain PNG file reader gets its turn.
    if (!why.empty()) {
      if (error) *error = why;
      return false;
    }
  }
  CanvasPixels pixels;
  if (!ReadPng(path.c_str(), &pixels.bgra, &pixels.width, &pixels.height)) {
    if (error) *error = "image " + path + " cannot be read";
    return false;
  }
  *out = std::move(pixels);
  return true;
}

void SetCanvasImageDecoder(CanvasImageDecoder decoder) {
  std::lock_guard<std::mutex> lock(g_canvasReaderMutex);
  g_canvasImageDecoder = decoder;
}

// Follows the same rule as ReadCanvasImage: the hook goes first, its message ends the attempt, and
// a silent refusal falls through to the built-in PNG decoder. The path serves the hook and the
// error text; no file is opened here.
bool DecodeCanvasImage(const std::string& path, const std::vector<uint8_t>& bytes, CanvasPixels* out,
                       std::string* error) {
  CanvasImageDecoder decoder;
  {
    std::lock_guard<std::mutex> lock(g_canvasReaderMutex);
    decoder = g_canvasImageDecoder;
  }
  std::string why;
  if (decoder) {
    if (decoder(path, bytes, out, &why)) return true;
    if (!why.empty()) {
      if (error) *error = why;
      return false;
    }
  }
  if (CanvasDecodePng(bytes, out)) return true;
  if (error) *error = "image " + path + " is not an image the canvas reads";
  return false;
}

std::shared_ptr<CanvasImage> CanvasImage::FromPixels(CanvasPixels pixels) {
  std::shared_ptr<CanvasImage> image(new CanvasImage);
  image->id_ = ++g_canvasNextImageId;
  image->width_ = pixels.width;
  image->height_ = pixels.height;
  // A buffer too short for its stated size is filled up with zeros, since TextureOf copies height
  // rows of width * 4 bytes without checking. Widening to size_t first keeps the product from
  // wrapping at 32 bits.
  if (pixels.bgra.size() < size_t(pixels.width) * pixels.height * 4) pixels.bgra.resize(size_t(pixels.width) * pixels.height * 4);
  image->pixels_ = std::move(pixels);
  return image;
}

// The image takes its own reference on the texture and gives it back in its destructor, so the
// caller keeps and releases its own. Width and height come from the top level.
std::shared_ptr<CanvasImage> CanvasImage::FromTexture(GfxTexture* texture) {
  std::shared_ptr<CanvasImage> image(new CanvasImage);
  image->id_ = ++g_canvasNextImageId;
  if (texture) {
    texture->AddRef();
    GfxSurfaceDesc desc = texture->GetLevelDesc(0);
    image->width_ = desc.width;
    image->height_ = desc.height;
  }
  image->texture_ = texture;
  return image;
}

CanvasImage::~CanvasImage() {
  if (texture_) texture_->Release();
}

struct Canvas::Impl {
  uint64_t id = ++g_canvasNextCanvasId;  // never 0, never reused (CanvasTextQuads)
  GfxDevice* device = nullptr;
  CanvasFontLibrary* fonts = nullptr;
  std::string error;
  GfxShader* vertexShader = nullptr;
  GfxShader* pixelShader = nullptr;
  GfxDeclaration* declaration = nullptr;

  // Frame.
  CanvasFrame frame;
  // A stage position becomes a viewport pixel as position * scale + offset; Begin works these out
  // for each frame.
  float scale = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
  bool inFrame = false;
  CanvasStats stats;

  // Batch.
  // The batch: `used` vertices of a buffer that only grows (no clearing or
  // value-initialising per draw).
  std::vector<CanvasGpuVertex> vertices;
  size_t used = 0;
  GfxTexture* batchTexture = nullptr;
  CanvasBlend batchBlend = CanvasBlend::Normal;
  GfxTexture* deviceTexture = nullptr;  // what the device has on stage 0 this frame
  // -1 matches no blend mode, so the first Flush of a frame sets the blend states.
  int deviceBlend = -1;

  // Atlas: CPU copy, shelves, glyph slots.
  GfxTexture* atlas = nullptr;
  std::vector<uint8_t> atlasPixels;
  // Set when the CPU copy has changed since the last successful upload.
  bool atlasDirty = true;
  uint64_t atlasGeneration = 0;  // counts the atlas's resets: kept glyph quads name theirs
  // Glyphs are packed left to right on shelves. The next cell starts at (shelfX, shelfY), and
  // shelfHeight is the tallest bitmap on the current shelf, without padding.
  uint32_t shelfX = 0, shelfY = 0, shelfHeight = 0;
  struct Slot {
    float u0, v0, u1, v1;
    float left, top, width, height;  // bitmap pixels
    // Nothing to draw, as for a space or a glyph that failed to render. The cell is kept so that
    // the font library is not asked again on each draw.
    bool empty;
  };
  // Glyph cells by (font, raster size, glyph): open addressing over keys
  // (0: free), half full at most; cells kept in `slots`.
  std::vector<Slot> slots;
  std::vector<uint64_t> slotKeys;
  std::vector<uint32_t> slotIndices;

  // The multiplication spreads the key and the shift keeps the well-mixed upper bits. Masking with
  // size - 1 needs a power of two, which holds because the table starts at 1024 and doubles.
  size_t SlotHome(uint64_t key) const {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & (slotKeys.size() - 1);
  }
  // Probing ends only at the key or at a free entry, so the table must be allocated and never
  // full; AddSlot and ResetAtlas see to that. The returned pointer lasts until the next AddSlot or
  // ResetAtlas, as `slots` may move.
  const Slot* FindSlot(uint64_t key) const {
    for (size_t i = SlotHome(key);; i = (i + 1) & (slotKeys.size() - 1)) {
      if (slotKeys[i] == key) return &slots[slotIndices[i]];
      if (slotKeys[i] == 0) return nullptr;
    }
  }
  // The key must not be present yet, because no check for duplicates is made.
  const Slot* AddSlot(uint64_t key, const Slot& slot) {
    // With 1024 entries the 512th cell still fits (512 * 2 = 1024); the 513th asks for 1026 and
    // doubles the table to 2048.
    if ((slots.size() + 1) * 2 > slotKeys.size()) {
      std::vector<uint64_t> keys(std::max<size_t>(slotKeys.size() * 2, 1024), 0);
      std::vector<uint32_t> indices(keys.size(), 0);
      // After the swaps the members are the new empty table and the locals hold the old one, so
      // SlotHome already uses the new mask while the old keys are put back in.
      keys.swap(slotKeys);
      indices.swap(slotIndices);
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == 0) continue;
        size_t at = SlotHome(keys[i]);
        while (slotKeys[at] != 0) at = (at + 1) & (slotKeys.size() - 1);
        slotKeys[at] = keys[i];
        slotIndices[at] = indices[i];
      }
    }
    size_t at = SlotHome(key);
    while (slotKeys[at] != 0) at = (at + 1) & (slotKeys.size() - 1);
    slotKeys[at] = key;
    slotIndices[at] = uint32_t(slots.size());
    slots.push_back(slot);
    return &slots.back();
  }

  // Textures of pixel images, by image id.
  struct ImageTexture {
    // Weak, so the cache does not keep an image alive; Begin releases the texture once the image
    // is gone.
    std::weak_ptr<CanvasImage> image;
    GfxTexture* texture = nullptr;
  };
  std::unordered_map<uint64_t, ImageTexture> images;

  // Textures given to CanvasImage::FromTexture never enter `images`, so they are left to their
  // image.
  ~Impl() {
    for (auto& [id, entry] : images)
      if (entry.texture) entry.texture->Release();
    if (atlas) atlas->Release();
    if (declaration) declaration->Release();
    if (pixelShader) pixelShader->Release();
    if (vertexShader) vertexShader->Release();
  }

  bool Ready() const { return vertexShader && pixelShader && declaration && atlas; }

  // Forgets all glyph cells and leaves only the white block. Vertices already batched against the
  // old cells must be flushed first, as GlyphSlot does, or they would sample the new contents.
  void ResetAtlas() {
    atlasPixels.assign(size_t(kCanvasAtlasSize) * kCanvasAtlasSize * 4, 0);
    // White texels (colour white, alpha 0 elsewhere so linear filtering at a
    // glyph's edge fades to transparent white).
    for (size_t i = 0; i < atlasPixels.size(); i += 4) atlasPixels[i] = atlasPixels[i + 1] = atlasPixels[i + 2] = 255;
    for (uint32_t y = 0; y < kCanvasWhiteBlock; ++y)
      for (uint32_t x = 0; x < kCanvasWhiteBlock; ++x) atlasPixels[(size_t(y) * kCanvasAtlasSize + x) * 4 + 3] = 255;
    // The first shelf starts to the right of the white block, at x = 5.
    shelfX = kCanvasWhiteBlock + kCanvasGlyphPadding;
    shelfY = 0;
    shelfHeight = kCanvasWhiteBlock;
    slots.clear();
    slotKeys.assign(1024, 0);
    slotIndices.assign(1024, 0);
    atlasDirty = true;
    // Makes the glyph quads kept by callers stale, since their texture coordinates point at cells
    // that are gone.
    ++atlasGeneration;
  }

  void UploadAtlas() {
    if (!atlasDirty || !atlas) return;
    GfxLockedRect locked;
    // A failed lock leaves atlasDirty set, so the next flush with the atlas tries again.
    if (atlas->LockRect(0, 0, &locked) != GFX_OK) return;
    // Rows are copied one at a time because the texture's pitch may be larger than the row.
    const size_t row = size_t(kCanvasAtlasSize) * 4;
    for (uint32_t y = 0; y < kCanvasAtlasSize; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.bits) + ptrdiff_t(y) * locked.pitch, atlasPixels.data() + y * row, row);
    atlas->UnlockRect(0, 0);
    atlasDirty = false;
    ++stats.atlasUploads;
  }

  // Sends the collected vertices as one call. The atlas is uploaded here and not when a glyph is
  // added, so that many new glyphs share one upload, and it has to come before the draw that
  // samples them. Texture and blend states are set only where they differ from what this frame
  // last set.
  void Flush() {
    if (used == 0) return;
    if (batchTexture == atlas) UploadAtlas();
    if (deviceTexture != batchTexture) {
      device->SetTexture(0, batchTexture);
      deviceTexture = batchTexture;
    }
    if (deviceBlend != int(batchBlend)) {
      CanvasBlendState state = CanvasBlendFor(batchBlend);
      device->SetRenderState(GRS_SRCBLEND, state.source);
      device->SetRenderState(GRS_DESTBLEND, state.destination);
      device->SetRenderState(GRS_BLENDOP, state.op);
      deviceBlend = int(batchBlend);
    }
    const uint32_t triangles = uint32_t(used / 3);
    device->DrawPrimitiveUP(GPT_TRIANGLELIST, triangles, vertices.data(), sizeof(CanvasGpuVertex));
    ++stats.drawCalls;
    stats.triangles += triangles;
    used = 0;
  }

  // Room for `count` more vertices of a texture and blend mode; the common
  // case (the same batch, room left) stays inline.
  CanvasGpuVertex* Reserve(GfxTexture* texture, CanvasBlend blend, size_t count) {
    // An empty batch goes the slow way, which names its texture and blend. So does a blend mode
    // not yet reduced to its class, which may still join the current batch there. The caller must
    // fill all the vertices it gets before reserving again, as the buffer may move or be drawn.
    if (texture == batchTexture && blend == batchBlend && used != 0 && used + count <= vertices.size() &&
        used + count <= kCanvasMaxBatchVertices) {
      CanvasGpuVertex* at = vertices.data() + used;
      used += count;
      return at;
    }
    return ReserveSlow(texture, CanvasBlendClass(blend), count);
  }
  // Flushes when the batch cannot take the vertices: with 49149 used, 6 more would make 49155,
  // over the limit of 49152. A single request is not split here, so callers keep `count` within
  // the limit.
  CanvasGpuVertex* ReserveSlow(GfxTexture* texture, CanvasBlend blend, size_t count) {
    if (used != 0 && (texture != batchTexture || blend != batchBlend || used + count > kCanvasMaxBatchVertices))
      Flush();
    batchTexture = texture;
    batchBlend = blend;
    // Doubling keeps regrowth rare, and resize preserves the vertices already in the batch.
    if (used + count > vertices.size()) vertices.resize(std::max(used + count, vertices.size() * 2));
    CanvasGpuVertex* at = vertices.data() + used;
    used += count;
    return at;
  }

  // The draw's matrix followed by the stage's placement in the viewport.
  CanvasMatrix ToViewport(const CanvasMatrix& m) const {
    // With a scale of 1.40625 and an offset of 240, a tx of 64 becomes 64 * 1.40625 + 240 = 330.
    return {m.a * scale, m.b * scale, m.c * scale, m.d * scale, m.tx * scale + offsetX, m.ty * scale + offsetY};
  }

  static void Vertex(CanvasGpuVertex* out, const CanvasMatrix& m, float x, float y, float u, float v,
                     const float* mul, const float* add) {
    out->x = m.a * x + m.c * y + m.tx;
    out->y = m.b * x + m.d * y + m.ty;
    out->u = u;
    out->v = v;
    std::memcpy(out->mul, mul, sizeof(out->mul));
    std::memcpy(out->add, add, sizeof(out->add));
  }

  // A quad under a viewport matrix (see ToViewport): one corner transformed,
  // the others along the matrix's axes.
  void Quad(GfxTexture* texture, CanvasBlend blend, const CanvasMatrix& m, float x0, float y0, float x1, float y1,
            float u0, float v0, float u1, float v1, const float* mul, const float* add) {
    WriteQuad(Reserve(texture, CanvasBlendClass(blend), 6), m, x0, y0, x1, y1, u0, v0, u1, v1, mul, add);
  }
  // The six vertices of such a quad at `v`.
  static void WriteQuad(CanvasGpuVertex* v, const CanvasMatrix& m, float x0, float y0, float x1, float y1, float u0,
                        float v0, float u1, float v1, const float* mul, const float* add) {
    // The matrix is affine, so the quad is a parallelogram: one corner plus the edge vectors (ax,
    // ay) and (bx, by) gives the other three.
    const float px = m.a * x0 + m.c * y0 + m.tx, py = m.b * x0 + m.d * y0 + m.ty;
    const float w = x1 - x0, h = y1 - y0;
    const float ax = m.a * w, ay = m.b * w, bx = m.c * h, by = m.d * h;
    // Only the fields that differ are changed between corners, so the order of the steps matters.
    // The triangles are top left, top right, bottom left and then bottom left, top right, bottom
    // right.
    CanvasGpuVertex corner;
    std::memcpy(corner.mul, mul, sizeof(corner.mul));
    std::memcpy(corner.add, add, sizeof(corner.add));
    corner.x = px;
    corner.y = py;
    corner.u = u0;
    corner.v = v0;
    v[0] = corner;
    corner.x = px + ax;
    corner.y = py + ay;
    corner.u = u1;
    v[1] = corner;
    v[4] = corner;
    corner.x = px + bx;
    corner.y = py + by;
    corner.u = u0;
    corner.v = v1;
    v[2] = corner;
    v[3] = corner;
    corner.x = px + ax + bx;
    corner.y = py + ay + by;
    corner.u = u1;
    v[5] = corner;
  }

  void WhiteUv(float* u, float* v) const {
    *u = float(kCanvasWhiteBlock) * 0.5f / float(kCanvasAtlasSize);
    *v = *u;
  }

  // No image means a solid fill, which uses the atlas for its white texels. An image made from a
  // texture returns that one; a pixel image gets a texture on its first draw and finds it by id
  // afterwards.
  GfxTexture* TextureOf(const std::shared_ptr<CanvasImage>& image) {
    if (!image) return atlas;
    if (image->GetTexture()) return image->GetTexture();
    auto found = images.find(image->GetId());
    if (found != images.end()) return found->second.texture;
    const CanvasPixels& pixels = image->GetPixels();
    GfxTexture* texture = nullptr;
    if (pixels.width > 0 && pixels.height > 0) {
      texture = device->CreateTexture(pixels.width, pixels.height, 1, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
      GfxLockedRect locked;
      if (texture && texture->LockRect(0, 0, &locked) == GFX_OK) {
        const size_t row = size_t(pixels.width) * 4;
        for (uint32_t y = 0; y < pixels.height; ++y)
          std::memcpy(static_cast<uint8_t*>(locked.bits) + ptrdiff_t(y) * locked.pitch, pixels.bgra.data() + y * row,
                      row);
        texture->UnlockRect(0, 0);
      }
    }
    // Stored even when null, so a texture the device refused is not requested again on each draw
    // while the image lives.
    images[image->GetId()] = ImageTexture{image, texture};
    return texture;
  }

  // The atlas slot of a glyph at a raster size in pixels; null when it
  // cannot be placed even in an empty atlas.
  static uint64_t SlotKey(CanvasFontId font, uint32_t glyph, uint32_t pixels) {
    // Never 0: fonts start at 1.
    return (uint64_t(font) << 40) | (uint64_t(pixels & 0xFFF) << 28) | uint64_t(glyph & 0xFFFFFFF);
  }
  // A glyph's cell, rasterised and placed when new.
  const Slot* GlyphSlot(CanvasFontId font, uint32_t glyph, uint32_t pixels) {
    // The font sits from bit 40 up, the pixel size in bits 28 to 39 and the glyph in the low 28
    // bits. DrawText limits sizes to 128, well inside the 12 bits.
    const uint64_t key = SlotKey(font, glyph, pixels);
    if (const Slot* found = FindSlot(key)) return found;
    CanvasGlyphBitmap bitmap;
    Slot slot{};
    if (!fonts || !fonts->RenderGlyph(font, float(pixels), glyph, &bitmap) || bitmap.width == 0 || bitmap.height == 0) {
      slot.empty = true;
      return AddSlot(key, slot);
    }
    const uint32_t w = bitmap.width + kCanvasGlyphPadding, h = bitmap.height + kCanvasGlyphPadding;
    if (w >= kCanvasAtlasSize || h >= kCanvasAtlasSize) return nullptr;
    // With shelfX at 1010, a cell 21 wide would end at 1031, so it opens a new shelf. If the old
    // one began at 0 and its tallest bitmap was 30, the new one begins at 31.
    if (shelfX + w > kCanvasAtlasSize) {
      shelfY += shelfHeight + kCanvasGlyphPadding;
      shelfX = 0;
      shelfHeight = 0;
    }
    if (shelfY + h > kCanvasAtlasSize) {
      // Full: draw what uses the old contents, then start over.
      if (batchTexture == atlas) Flush();
      // The cells are cleared only after the pending atlas draw has gone out; the glyph is then
      // looked up and placed afresh.
      ResetAtlas();
      return GlyphSlot(font, glyph, pixels);
    }
    // Only alpha is written. The colour stays white from ResetAtlas, and the vertex multiply gives
    // the text its colour.
    for (uint32_t y = 0; y < bitmap.height; ++y)
      for (uint32_t x = 0; x < bitmap.width; ++x)
        atlasPixels[((size_t(shelfY) + y) * kCanvasAtlasSize + shelfX + x) * 4 + 3] =
            bitmap.coverage[size_t(y) * bitmap.width + x];
    const float inv = 1.0f / float(kCanvasAtlasSize);
    // The coordinates span the bitmap alone and leave out the padding.
    slot.u0 = float(shelfX) * inv;
    slot.v0 = float(shelfY) * inv;
    slot.u1 = float(shelfX + bitmap.width) * inv;
    slot.v1 = float(shelfY + bitmap.height) * inv;
    slot.left = float(bitmap.left);
    slot.top = float(bitmap.top);
    slot.width = float(bitmap.width);
    slot.height = float(bitmap.height);
    slot.empty = false;
    shelfX += w;
    shelfHeight = std::max(shelfHeight, bitmap.height);
    atlasDirty = true;
    return AddSlot(key, slot);
  }
};

// Failures are recorded in the error text instead of thrown. IsReady then returns false, Begin
// leaves the frame closed and the draw methods do nothing.
Canvas::Canvas(GfxDevice* device, CanvasFontLibrary* fonts) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.device = device;
  s.fonts = fonts;
  if (!device) {
    s.error = "no graphics device";
    return;
  }
  // The size leaves out the string's terminating zero.
  s.vertexShader = device->CreateVertexShader(kCanvasVertexShader, sizeof(kCanvasVertexShader) - 1);
  s.pixelShader = device->CreatePixelShader(kCanvasPixelShader, sizeof(kCanvasPixelShader) - 1);
  // Texture coordinate sets 0, 1 and 2 feed inUv, inMul and inAdd in the vertex shader.
  const GfxVertexElement elements[] = {
      {0, 0, GDECL_FLOAT2, 0, GUSAGE_POSITION, 0},
      {0, 8, GDECL_FLOAT2, 0, GUSAGE_TEXCOORD, 0},
      {0, 16, GDECL_FLOAT4, 0, GUSAGE_TEXCOORD, 1},
      {0, 32, GDECL_FLOAT4, 0, GUSAGE_TEXCOORD, 2},
      {0xFF, 0, GDECL_UNUSED, 0, 0, 0},
  };
  s.declaration = device->CreateVertexDeclaration(elements);
  s.atlas = device->CreateTexture(kCanvasAtlasSize, kCanvasAtlasSize, 1, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
  s.ResetAtlas();
  if (!s.vertexShader || !s.pixelShader) s.error = "the device refused the canvas shaders";
  else if (!s.declaration) s.error = "the device refused the canvas vertex declaration";
  else if (!s.atlas) s.error = "the device refused the glyph atlas texture";
}

// Defined here because destroying the unique_ptr needs the complete Impl.
Canvas::~Canvas() = default;

bool Canvas::IsReady() const { return impl_->Ready(); }
const std::string& Canvas::GetError() const { return impl_->error; }

// Opens a frame: clears the statistics and anything left unflushed, fits the stage into the
// viewport, drops unused textures and sets the device state. It must come before the draws, and
// End after them.
void Canvas::Begin(const CanvasFrame& frame) {
  Impl& s = *impl_;
  s.frame = frame;
  s.stats = CanvasStats{};
  s.used = 0;
  s.inFrame = s.Ready();
  // A zero-sized viewport counts as one pixel, which avoids dividing by zero below.
  const float vw = float(std::max<uint32_t>(frame.viewportWidth, 1));
  const float vh = float(std::max<uint32_t>(frame.viewportHeight, 1));
  // Without a stage size the stage is the viewport, giving a scale of 1 and no offset.
  const float sw = frame.stageWidth > 0.0f ? frame.stageWidth : vw;
  const float sh = frame.stageHeight > 0.0f ? frame.stageHeight : vh;
  // The smaller ratio fits the whole stage and the rest is split into equal borders. A 1024 x 768
  // stage in 1920 x 1080 gets min(1.875, 1.40625) = 1.40625, is 1440 wide and starts at x = 240.
  s.scale = std::min(vw / sw, vh / sh);
  s.offsetX = (vw - sw * s.scale) * 0.5f;
  s.offsetY = (vh - sh * s.scale) * 0.5f;
  // Textures of images nobody holds any more.
  for (auto it = s.images.begin(); it != s.images.end();) {
    // Released here and not when the image goes, so vertices batched earlier in a frame keep their
    // texture until they are drawn. This also runs when the canvas is not ready.
    if (it->second.image.expired()) {
      if (it->second.texture) it->second.texture->Release();
      it = s.images.erase(it);
    } else {
      ++it;
    }
  }
  if (!s.inFrame) return;
  GfxDevice* d = s.device;
  d->SetViewport(GfxViewport{frame.viewportX, frame.viewportY, uint32_t(vw), uint32_t(vh), 0.0f, 1.0f});
  d->SetVertexShader(s.vertexShader);
  d->SetPixelShader(s.pixelShader);
  d->SetVertexDeclaration(s.declaration);
  // Pixel edges: a position of 0 is the left edge of pixel 0 (the layer puts
  // pixel centres at integers, so half a pixel back).
  const float toClip[4] = {2.0f / vw, -2.0f / vh, -1.0f - 1.0f / vw, 1.0f + 1.0f / vh};
  // Half a pixel is 1 / vw in clip space, so x = 0 lands at -1 - 1 / vw. The negative y scale puts
  // 0 at the top.
  d->SetVertexShaderConstantF(0, toClip, 1);
  // Flush changes only the texture and the blend factors, so the states set here have to hold
  // until End.
  d->SetRenderState(GRS_ZENABLE, 0);
  d->SetRenderState(GRS_ZWRITEENABLE, 0);
  d->SetRenderState(GRS_CULLMODE, GCULL_NONE);
  d->SetRenderState(GRS_ALPHATESTENABLE, 0);
  d->SetRenderState(GRS_STENCILENABLE, 0);
  d->SetRenderState(GRS_COLORWRITEENABLE, 0xF);
  d->SetRenderState(GRS_SEPARATEALPHABLENDENABLE, 0);
  d->SetRenderState(GRS_ALPHABLENDENABLE, 1);
  d->SetSamplerState(0, GSAMP_ADDRESSU, GADDRESS_CLAMP);
  d->SetSamplerState(0, GSAMP_ADDRESSV, GADDRESS_CLAMP);
  d->SetSamplerState(0, GSAMP_MAGFILTER, GFILTER_LINEAR);
  d->SetSamplerState(0, GSAMP_MINFILTER, GFILTER_LINEAR);
  d->SetSamplerState(0, GSAMP_MIPFILTER, GFILTER_NONE);
  // Forgets what an earlier frame had set, since other drawing may have changed the device in
  // between. Code that changes stage 0 or the blend states inside a frame would make these records
  // wrong.
  s.deviceTexture = nullptr;
  s.deviceBlend = -1;
  s.batchTexture = nullptr;
}

float Canvas::GetStageScale() const { return impl_->scale; }
float Canvas::GetStageOffsetX() const { return impl_->offsetX; }
float Canvas::GetStageOffsetY() const { return impl_->offsetY; }

void Canvas::FillRect(const CanvasRect& rect, uint32_t argb, const CanvasMatrix& matrix,
                      const CanvasColorTransform& color, CanvasBlend blend) {
  Impl& s = *impl_;
  if (!s.inFrame) return;
  // The fill colour is applied first, then the caller's transform.
  CanvasColorTransform t = color * CanvasColorTransform::Tint(argb);
  float u, v;
  s.WhiteUv(&u, &v);
  // All four corners use the same point, the centre of the white block at 2 / 1024, where linear
  // filtering meets only opaque white.
  s.Quad(s.atlas, blend, s.ToViewport(matrix), rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, u, v, u, v,
         t.multiply, t.add);
}

void Canvas::DrawImage(const std::shared_ptr<CanvasImage>& image, const CanvasRect& rect, const CanvasMatrix& matrix,
                       const CanvasColorTransform& color, CanvasBlend blend, const CanvasRect* uv) {
  Impl& s = *impl_;
  // A null image draws nothing here, while DrawTriangleStrip takes it as a solid fill.
  if (!s.inFrame || !image) return;
  GfxTexture* texture = s.TextureOf(image);
  if (!texture) return;
  // `uv` is in fractions of the texture, not pixels; without it the whole image is used.
  CanvasRect area = uv ? *uv : CanvasRect{0.0f, 0.0f, 1.0f, 1.0f};
  s.Quad(texture, blend, s.ToViewport(matrix), rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, area.x,
         area.y, area.x + area.width, area.y + area.height, color.multiply, color.add);
}

void Canvas::DrawTriangleStrip(const std::shared_ptr<CanvasImage>& image, const CanvasVertex* points, uint32_t count,
                               const CanvasMatrix& matrix, const CanvasColorTransform& color, CanvasBlend blend) {
  Impl& s = *impl_;
  if (!s.inFrame || !points || count < 3) return;
  GfxTexture* texture = s.TextureOf(image);
  if (!texture) return;
  float wu = 0.0f, wv = 0.0f;
  if (!image) s.WhiteUv(&wu, &wv);
  const CanvasMatrix m = s.ToViewport(matrix);
  // Strips become lists so that they batch with quads; every second
  // triangle swaps its first two corners to keep the strip's winding.
  for (uint32_t i = 0; i + 2 < count;) {
    // A long strip is cut into reservations of at most 16384 triangles. `i` runs on across them,
    // so the winding below stays right.
    const uint32_t triangles = std::min<uint32_t>(count - 2 - i, uint32_t(kCanvasMaxBatchVertices / 3));
    CanvasGpuVertex* v = s.Reserve(texture, CanvasBlendClass(blend), size_t(triangles) * 3);
    for (uint32_t t = 0; t < triangles; ++t, ++i) {
      // Five points give the triangles (0, 1, 2), (2, 1, 3) and (2, 3, 4).
      const uint32_t a = (i & 1) ? i + 1 : i, b = (i & 1) ? i : i + 1, c = i + 2;
      for (uint32_t k : {a, b, c}) {
        const CanvasVertex& p = points[k];
        Impl::Vertex(v++, m, p.x, p.y, image ? p.u : wu, image ? p.v : wv, color.multiply, color.add);
      }
    }
  }
}

void Canvas::DrawText(const CanvasTextLayout& layout, const CanvasMatrix& matrix, const CanvasColorTransform& color,
                      CanvasBlend blend, CanvasTextQuads* quads) {
  Impl& s = *impl_;
  if (!s.inFrame || !s.fonts) return;
  // Raster size: the text's size on screen (the matrix's and the stage's scale).
  const float matrixScale = std::sqrt(std::fabs(matrix.a * matrix.d - matrix.b * matrix.c));
  // The root of the determinant ignores rotation and averages uneven scales: 2 by 3 gives about
  // 2.449. The lower bound keeps a collapsed matrix from giving a scale of zero.
  const float screenScale = std::max(matrixScale * s.scale, 1e-3f);
  // The layout's box offset acts first, then the caller's matrix, then the stage's placement.
  const CanvasMatrix m = s.ToViewport(matrix * CanvasMatrix::Translation(layout.boxX, layout.boxY));
  uint32_t lastColor = 0;
  CanvasColorTransform glyphColor;
  bool haveColor = false;
  // Kept quads are in layout units with their own colour, so the position and colour transform may
  // change between draws. The layout itself is not compared: the caller must not pass quads made
  // from a different one.
  if (quads && quads->canvas == s.id && quads->atlasGeneration == s.atlasGeneration &&
      quads->screenScale == screenScale) {
    // Every glyph has its cell already: the quads go straight into the batch.
    const CanvasBlend batchBlend = CanvasBlendClass(blend);
    const size_t perBatch = kCanvasMaxBatchVertices / 6;
    for (size_t at = 0; at < quads->quads.size();) {
      const size_t count = std::min(quads->quads.size() - at, perBatch);
      CanvasGpuVertex* v = s.Reserve(s.atlas, batchBlend, count * 6);
      for (const CanvasTextQuads::Quad* q = quads->quads.data() + at, *end = q + count; q != end; ++q, v += 6) {
        // The combined colour is worked out again only when the colour changes, as neighbouring
        // glyphs often share one.
        if (!haveColor || q->color != lastColor) {
          glyphColor = color * CanvasColorTransform::Tint(q->color);
          lastColor = q->color;
          haveColor = true;
        }
        Impl::WriteQuad(v, m, q->x0, q->y0, q->x1, q->y1, q->u0, q->v0, q->u1, q->v1, glyphColor.multiply,
                        glyphColor.add);
      }
      at += count;
    }
    s.stats.glyphs += uint32_t(quads->quads.size());
    return;
  }
  // Looked up glyph by glyph (and kept in `quads` when asked): a glyph new
  // to the atlas is rasterised, and a full atlas starts over, which leaves
  // quads made before it stale.
  const uint64_t generation = s.atlasGeneration;
  if (quads) {
    // No canvas has id 0, so the quads stay unusable until the loop has finished and they are
    // stamped below.
    quads->canvas = 0;
    quads->quads.clear();
  }
  float lastSize = -1.0f;
  uint32_t pixels = 1;
  float k = 1.0f;
  for (const CanvasPlacedGlyph& g : layout.glyphs) {
    if (!haveColor || g.color != lastColor) {
      glyphColor = color * CanvasColorTransform::Tint(g.color);
      lastColor = g.color;
      haveColor = true;
    }
    if (g.size != lastSize) {
      lastSize = g.size;
      // Size 24 at a screen scale of 1.5 is rasterised at 36 pixels, with k = 24 / 36. Size 200 at
      // scale 1 is held to 128, and k = 1.5625 enlarges it. The lower limit of 1 keeps k from
      // dividing by zero.
      pixels = uint32_t(std::lround(std::clamp(g.size * screenScale, 1.0f, kCanvasMaxGlyphPixels)));
      k = g.size / float(pixels);  // bitmap pixels back to layout units
    }
    const Impl::Slot* slot = s.FindSlot(Impl::SlotKey(g.font, g.glyphIndex, pixels));
    if (!slot) slot = s.GlyphSlot(g.font, g.glyphIndex, pixels);
    if (!slot || slot->empty) continue;
    // `top` counts upwards from the glyph's origin while y grows downwards, hence the subtraction.
    // With g.y = 50, top = 30 and k = 2 / 3, the quad starts at y = 30.
    const float x0 = g.x + slot->left * k, y0 = g.y - slot->top * k;
    const float x1 = x0 + slot->width * k, y1 = y0 + slot->height * k;
    s.Quad(s.atlas, blend, m, x0, y0, x1, y1, slot->u0, slot->v0, slot->u1, slot->v1, glyphColor.multiply,
           glyphColor.add);
    if (quads) quads->quads.push_back({x0, y0, x1, y1, slot->u0, slot->v0, slot->u1, slot->v1, g.color});
    ++s.stats.glyphs;
  }
  // If the atlas started over during the loop, the earlier quads point at cells that are gone.
  // They are then left unstamped, and the next draw looks the glyphs up again.
  if (quads && s.atlasGeneration == generation) {
    quads->canvas = s.id;
    quads->atlasGeneration = generation;
    quads->screenScale = screenScale;
  }
}

// Sends the last batch. Without this call those vertices would be dropped by the next Begin, which
// sets `used` to 0.
void Canvas::End() {
  Impl& s = *impl_;
  if (!s.inFrame) return;
  s.Flush();
  s.inFrame = false;
}

// Counts run from the last Begin; the draw calls and triangles of the final batch are included
// only after End.
const CanvasStats& Canvas::GetStats() const { return impl_->stats; }
// No reference is added for the caller, and the result is null when the atlas could not be
// created.
GfxTexture* Canvas::GetAtlasTexture() const { return impl_->atlas; }
uint32_t Canvas::GetAtlasSize() const { return kCanvasAtlasSize; }

}  // namespace PLATFORM::FLASH
