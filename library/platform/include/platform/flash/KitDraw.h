#pragma once
// What a movie hands to drawing. KitMovie::Capture (main thread) walks the
// display tree into a self-contained draw list; the render thread replays it
// into a KitCanvas, which the canvas layer implements over the graphics
// device. Coordinates are stage pixels (the stage is the movie's width and
// height, 1024 x 720 for the menus); the canvas maps the stage to the window.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/flash/KitValue.h"

namespace PLATFORM::KIT {

// An image made by the image creator (a texture of the canvas layer).
class KitImage {
 public:
  virtual ~KitImage() = default;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
};

// 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct KitMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  KitMatrix Then(const KitMatrix& outer) const;  // this applied first, then outer
};

enum class KitTextAlign : uint8_t { Left, Center, Right };

struct KitDrawCommand {
  enum class Kind : uint8_t { Rect, Image, Text };
  Kind kind = Kind::Rect;
  KitMatrix matrix;                 // local -> stage
  KitColorTransform cx;             // accumulated colour transform (alpha included)
  float width = 0, height = 0;      // local box
  uint32_t color = 0xFFFFFFFF;      // ARGB: rect fill, text colour
  std::shared_ptr<KitImage> image;  // Image (null: drawn as nothing)
  // Text: the text (plain, or the small HTML subset when html is set), the
  // real font name after the font map, its style flags (KitFontMap), size in
  // pixels, alignment in the box, and whether it wraps at the box width.
  std::string text;
  bool html = false;
  std::string font;
  uint32_t fontFlags = 0;
  float fontSize = 12;
  KitTextAlign align = KitTextAlign::Left;
  bool wrap = false;
};

struct KitDrawList {
  float stageWidth = 0, stageHeight = 0;
  uint32_t background = 0;  // ARGB; alpha 0 draws no background
  std::vector<KitDrawCommand> commands;
};

// The canvas layer's side of drawing a captured list.
class KitCanvas {
 public:
  virtual ~KitCanvas() = default;
  virtual void BeginMovie(float stageWidth, float stageHeight, uint32_t background) = 0;
  virtual void FillRect(const KitMatrix& m, float w, float h, uint32_t argb, const KitColorTransform& cx) = 0;
  virtual void DrawImage(const KitMatrix& m, float w, float h, const KitImage& image, const KitColorTransform& cx) = 0;
  virtual void DrawText(const KitMatrix& m, float w, float h, const KitDrawCommand& text) = 0;
  virtual void EndMovie() = 0;
};

// Replays a list into a canvas, in order.
void KitReplay(const KitDrawList& list, KitCanvas& canvas);

}  // namespace PLATFORM::KIT
