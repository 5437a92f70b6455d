#pragma once
// The menu kit's drawing: a canvas that draws a 2D stage (1024 x 720 by
// default) into a viewport of the graphics device, centred and scaled to fit
// (the stage's aspect kept, bars left undrawn). Everything it draws is made
// of textured triangles with a 2D affine matrix, a colour transform and a
// blend mode; solid fills use a white texel. Draws collect into one vertex
// array and reach the device as one call per run of equal texture and blend
// mode, so a menu frame costs a handful of device calls.
//
// Threads: a canvas belongs to the render thread (the device is current
// there); make it, Begin, draw, End and destroy it on that thread. Images
// and text layouts are plain data, made on any thread and handed over.
//
// Device state: Begin sets what the canvas needs (its shaders, declaration,
// sampler 0, blending, no depth, no culling, no alpha test, no stencil,
// colour writes on, the viewport) and End leaves it so; a host that shadows
// device state forgets its shadow of these after End.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/flash/CanvasText.h"
#include "platform/graphics/Gfx.h"

namespace PLATFORM::FLASH {

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (the vector kit's matrix order).
struct CanvasMatrix {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;

  static CanvasMatrix Translation(float x, float y) { return {1.0f, 0.0f, 0.0f, 1.0f, x, y}; }
  static CanvasMatrix Scale(float sx, float sy) { return {sx, 0.0f, 0.0f, sy, 0.0f, 0.0f}; }
  // Degrees, clockwise on screen (y points down).
  static CanvasMatrix Rotation(float degrees);
  // This matrix applied after `inner`: (this * inner)(p) = this(inner(p)).
  CanvasMatrix operator*(const CanvasMatrix& inner) const;
  void Apply(float x, float y, float* outX, float* outY) const {
    *outX = a * x + c * y + tx;
    *outY = b * x + d * y + ty;
  }
};

// colour' = colour * multiply + add, per channel (0..1 scale, alpha last).
struct CanvasColorTransform {
  float multiply[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float add[4] = {0.0f, 0.0f, 0.0f, 0.0f};

  static CanvasColorTransform Alpha(float alpha) {
    CanvasColorTransform t;
    t.multiply[3] = alpha;
    return t;
  }
  // A solid colour 0xAARRGGBB as a transform of white.
  static CanvasColorTransform Tint(uint32_t argb);
  // This transform applied after `inner`.
  CanvasColorTransform operator*(const CanvasColorTransform& inner) const;
};

// The vector kit's blend modes; the ones the device cannot express (layer,
// difference, invert, alpha, erase, overlay, hard light) draw as Normal.
enum class CanvasBlend : uint8_t {
  Normal = 0,
  Layer,
  Multiply,
  Screen,
  Lighten,
  Darken,
  Difference,
  Add,
  Subtract,
  Invert,
  Alpha,
  Erase,
  Overlay,
  HardLight,
};

struct CanvasRect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// 8-bit BGRA pixels, top row first (the layer's convention).
struct CanvasPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

// Reads an image file into pixels; false with a reason. The layer reads PNG
// itself; the engine installs a reader for its own formats (TGA, DDS) with
// SetCanvasImageReader, which is tried first and may decline (return false
// with an empty error) to leave the file to the PNG reader.
using CanvasImageReader = bool (*)(const std::string& path, CanvasPixels* out, std::string* error);
void SetCanvasImageReader(CanvasImageReader reader);
bool ReadCanvasImage(const std::string& path, CanvasPixels* out, std::string* error);
// The same for a file's bytes already read (the menu kit reads its files
// through the engine): the engine's decoder first (it may decline as the
// reader does), then PNG by its signature. `path` names the file in messages
// and lets a decoder choose by extension.
using CanvasImageDecoder = bool (*)(const std::string& path, const std::vector<uint8_t>& bytes, CanvasPixels* out,
                                    std::string* error);
void SetCanvasImageDecoder(CanvasImageDecoder decoder);
bool DecodeCanvasImage(const std::string& path, const std::vector<uint8_t>& bytes, CanvasPixels* out,
                       std::string* error);

// An image to draw: pixels, or a texture the engine already made. Made on
// any thread; the canvas makes its texture on first draw and lets it go once
// the last reference to the image is gone.
class CanvasImage {
 public:
  static std::shared_ptr<CanvasImage> FromPixels(CanvasPixels pixels);
  // Holds a counted reference to the texture until the image goes; drop the
  // last reference on the render thread, and keep the image until the End of
  // a frame that drew it (the draw is sent at End).
  static std::shared_ptr<CanvasImage> FromTexture(GfxTexture* texture);
  ~CanvasImage();
  CanvasImage(const CanvasImage&) = delete;
  CanvasImage& operator=(const CanvasImage&) = delete;

  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  // Unique among the process's images, never reused.
  uint64_t GetId() const { return id_; }
  const CanvasPixels& GetPixels() const { return pixels_; }
  GfxTexture* GetTexture() const { return texture_; }

 private:
  CanvasImage() = default;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t id_ = 0;
  CanvasPixels pixels_;
  GfxTexture* texture_ = nullptr;
};

struct CanvasVertex {
  float x = 0.0f, y = 0.0f;  // stage units, before the matrix
  float u = 0.0f, v = 0.0f;  // image's texture coordinates (0..1)
};

// Where a frame draws: a viewport rectangle of the current render target in
// pixels, and the stage placed in it.
struct CanvasFrame {
  uint32_t viewportX = 0, viewportY = 0;
  uint32_t viewportWidth = 1024, viewportHeight = 720;
  float stageWidth = 1024.0f, stageHeight = 720.0f;
};

// A layout's glyphs as one canvas placed them in its atlas at one raster
// scale: given to DrawText by a caller that draws the same layout again
// (frame after frame), it spares looking every glyph up. The canvas checks
// it is its own, of its atlas's present contents and of the scale drawn at,
// and otherwise makes it again; it holds nothing of the canvas (drop it any
// time). Belongs to one layout: a changed layout needs a fresh one.
struct CanvasTextQuads {
  struct Quad {
    float x0, y0, x1, y1;  // layout units, box-relative
    float u0, v0, u1, v1;
    uint32_t color;  // the glyph's 0xAARRGGBB
  };
  uint64_t canvas = 0;  // the canvas's id; 0: not made
  uint64_t atlasGeneration = 0;
  float screenScale = 0.0f;
  std::vector<Quad> quads;
};

// What the last frame cost (for tests and benchmarks).
struct CanvasStats {
  uint32_t drawCalls = 0;
  uint32_t triangles = 0;
  uint32_t glyphs = 0;
  uint32_t atlasUploads = 0;
};

class Canvas {
 public:
  // The device and fonts outlive the canvas. Shaders and the white texture
  // are made here; IsReady() is false when the device refused them (the
  // reason in GetError()) and the canvas then draws nothing.
  Canvas(GfxDevice* device, CanvasFontLibrary* fonts);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool IsReady() const;
  const std::string& GetError() const;

  void Begin(const CanvasFrame& frame);
  // Stage -> viewport pixels of the current frame (scale, then offset).
  float GetStageScale() const;
  float GetStageOffsetX() const;
  float GetStageOffsetY() const;

  // A rectangle filled with a colour (0xAARRGGBB), then transformed.
  void FillRect(const CanvasRect& rect, uint32_t argb, const CanvasMatrix& matrix = {},
                const CanvasColorTransform& color = {}, CanvasBlend blend = CanvasBlend::Normal);
  // An image stretched over a rectangle (the whole image, or its part `uv`
  // in texture coordinates when given).
  void DrawImage(const std::shared_ptr<CanvasImage>& image, const CanvasRect& rect, const CanvasMatrix& matrix = {},
                 const CanvasColorTransform& color = {}, CanvasBlend blend = CanvasBlend::Normal,
                 const CanvasRect* uv = nullptr);
  // A triangle strip of an image (null: solid white, tinted by `color`).
  void DrawTriangleStrip(const std::shared_ptr<CanvasImage>& image, const CanvasVertex* vertices, uint32_t count,
                         const CanvasMatrix& matrix = {}, const CanvasColorTransform& color = {},
                         CanvasBlend blend = CanvasBlend::Normal);
  // Laid-out text; the layout's own colours go through `color`. With
  // `quads`, the layout's glyph quads kept there are used when still valid
  // and made there when not (the same pixels either way).
  void DrawText(const CanvasTextLayout& layout, const CanvasMatrix& matrix = {},
                const CanvasColorTransform& color = {}, CanvasBlend blend = CanvasBlend::Normal,
                CanvasTextQuads* quads = nullptr);

  // Sends what is still collected; the frame's draws are done after it.
  void End();

  const CanvasStats& GetStats() const;
  // The glyph atlas (for tests): its texture and side in texels.
  GfxTexture* GetAtlasTexture() const;
  uint32_t GetAtlasSize() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace PLATFORM::FLASH
