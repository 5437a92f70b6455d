#pragma once
// The menu kit's drawing over the canvas: kit images are canvas images, and
// a captured draw list replays into the canvas, one Begin/End per movie.
//
// Use on the render thread, once a frame for each view's list:
//   renderer.SetViewport(x, y, width, height);   // the view's pixels
//   PLATFORM::KIT::KitReplay(list, renderer);     // BeginMovie .. EndMovie
// Text is laid out when first drawn and kept, with its glyphs' places in
// the canvas's atlas, while it is drawn unchanged.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/flash/Canvas.h"
#include "platform/flash/KitDraw.h"
#include "platform/flash/KitMovie.h"

namespace PLATFORM::FLASH {

class CanvasKitImage final : public KIT::KitImage {
 public:
  explicit CanvasKitImage(std::shared_ptr<CanvasImage> image) : image_(std::move(image)) {}
  int GetWidth() const override { return image_ ? int(image_->GetWidth()) : 0; }
  int GetHeight() const override { return image_ ? int(image_->GetHeight()) : 0; }
  const std::shared_ptr<CanvasImage>& GetImage() const { return image_; }

 private:
  std::shared_ptr<CanvasImage> image_;
};

// Decodes a movie's image files (DecodeCanvasImage: the engine's decoder,
// then PNG); a file it cannot read gives null and a message for the kit's log.
class CanvasKitImageCreator final : public KIT::KitImageCreator {
 public:
  std::shared_ptr<KIT::KitImage> CreateImage(const std::string& path, const std::vector<uint8_t>& bytes) override;
  // The reason the last image was refused ("" after a success).
  std::string GetLastError() const;

 private:
  mutable std::mutex mutex_;
  std::string lastError_;
};

// The format a text command of the kit is laid out with (its font, size,
// colour, weight, slant, alignment and wrapping).
CanvasTextFormat CanvasKitTextFormat(const KIT::KitDrawCommand& text);

class CanvasKitRenderer final : public KIT::KitCanvas {
 public:
  // Canvas and fonts outlive the renderer (both the render thread's).
  CanvasKitRenderer(Canvas* canvas, const CanvasFontLibrary* fonts);

  // Where the next movies draw (pixels of the current render target).
  void SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  void BeginMovie(float stageWidth, float stageHeight, uint32_t background) override;
  void FillRect(const KIT::KitMatrix& m, float w, float h, uint32_t argb, const KIT::KitColorTransform& cx) override;
  void DrawImage(const KIT::KitMatrix& m, float w, float h, const KIT::KitImage& image,
                 const KIT::KitColorTransform& cx) override;
  void DrawText(const KIT::KitMatrix& m, float w, float h, const KIT::KitDrawCommand& text) override;
  void EndMovie() override;

  // Layouts kept (for tests): those drawn within the last few hundred movies.
  size_t GetCachedLayoutCount() const { return layouts_.size(); }
  // Layouts made so far (cache misses).
  uint64_t GetLayoutCount() const { return laidOut_; }

 private:
  struct CachedLayout {
    CanvasTextLayout layout;
    CanvasTextQuads quads;  // its glyphs in the canvas's atlas
    uint64_t lastUsed = 0;
  };

  Canvas* canvas_;
  const CanvasFontLibrary* fonts_;
  CanvasFrame frame_;
  uint64_t movies_ = 0;
  uint64_t laidOut_ = 0;
  std::unordered_map<std::string, CachedLayout> layouts_;
  std::string key_;  // the layout key being looked up (its storage kept between texts)
  // The layout each text of the last movie used, by the text's place in
  // its movie: a movie drawn unchanged finds its layouts without hashing.
  std::vector<std::pair<const std::string, CachedLayout>*> recent_;
  size_t textIndex_ = 0;
};

}  // namespace PLATFORM::FLASH
