// The kit's draw lists into the canvas (built once the kit's drawing
// interface is part of the tree: library/platform/CMakeLists.txt).

#include "platform/flash/CanvasKit.h"

#include <cstring>

namespace PLATFORM::FLASH {

namespace {

// Initialised by position, so the order has to follow the members of CanvasMatrix.
CanvasMatrix CanvasKitMatrix(const KIT::KitMatrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

CanvasColorTransform CanvasKitColor(const KIT::KitColorTransform& cx) {
  CanvasColorTransform t;
  for (int i = 0; i < 4; ++i) {
    t.multiply[i] = cx.mul[i];
    t.add[i] = cx.add[i];
  }
  return t;
}

// Layouts that went undrawn for this many movies are dropped.
constexpr uint64_t kCanvasKitLayoutLife = 256;

// A text's layout key: everything its layout depends on.
struct CanvasKitKeyTail {
  // Together 28 bytes of plain numbers without padding, so they can be copied into the key and
  // compared as raw bytes.
  float numbers[3];
  uint32_t words[4];
};
// Colour belongs to the key because placed glyphs carry it, while text.cx is left out as it is
// applied at drawing. The last word packs two flags: html is bit 0 and wrap bit 1, so both set
// give 3.
CanvasKitKeyTail CanvasKitTail(const KIT::KitDrawCommand& text, float w, float h) {
  return {{text.fontSize, w, h},
          {text.color, text.fontFlags, uint32_t(text.align), uint32_t(text.html) | uint32_t(text.wrap) << 1}};
}
// The zero bytes keep text and font apart: without them text "ab" with font "c" would make the
// same key as "a" with "bc".
void CanvasKitMakeKey(const KIT::KitDrawCommand& text, const CanvasKitKeyTail& tail, std::string* key) {
  key->clear();
  key->append(text.text).push_back('\0');
  key->append(text.font).push_back('\0');
  key->append(reinterpret_cast<const char*>(tail.numbers), sizeof tail.numbers);
  key->append(reinterpret_cast<const char*>(tail.words), sizeof tail.words);
}
// Whether `key` is the key CanvasKitMakeKey makes of the text, without making it.
bool CanvasKitKeyIs(const std::string& key, const KIT::KitDrawCommand& text, const CanvasKitKeyTail& tail) {
  const size_t n = text.text.size(), f = text.font.size();
  // Has to come first: equal length is what keeps the comparisons below inside the key.
  if (key.size() != n + 1 + f + 1 + sizeof tail.numbers + sizeof tail.words) return false;
  const char* k = key.data();
  return std::memcmp(k, text.text.data(), n) == 0 && k[n] == '\0' && std::memcmp(k + n + 1, text.font.data(), f) == 0 &&
         k[n + 1 + f] == '\0' && std::memcmp(k + n + f + 2, tail.numbers, sizeof tail.numbers) == 0 &&
         std::memcmp(k + n + f + 2 + sizeof tail.numbers, tail.words, sizeof tail.words) == 0;
}

}  // namespace

CanvasTextFormat CanvasKitTextFormat(const KIT::KitDrawCommand& text) {
  CanvasTextFormat format;
  format.font = text.font;
  format.size = text.fontSize;
  format.color = text.color;
  // The kit's real and fake styles become one request, as CanvasFontLibrary decides itself whether
  // a style has a file or must be imitated.
  format.bold = (text.fontFlags & (KIT::KitFontMap::kBold | KIT::KitFontMap::kFauxBold)) != 0;
  format.italic = (text.fontFlags & (KIT::KitFontMap::kItalic | KIT::KitFontMap::kFauxItalic)) != 0;
  format.align = text.align == KIT::KitTextAlign::Center  ? CanvasAlign::Center
                 : text.align == KIT::KitTextAlign::Right ? CanvasAlign::Right
                                                          : CanvasAlign::Left;
  format.wordWrap = text.wrap;
  return format;
}

std::shared_ptr<KIT::KitImage> CanvasKitImageCreator::CreateImage(const std::string& path,
                                                                  const std::vector<uint8_t>& bytes) {
  CanvasPixels pixels;
  std::string error;
  // Decodes before taking the lock, which guards just lastError_, so several threads can decode at
  // once.
  const bool decoded = DecodeCanvasImage(path, bytes, &pixels, &error);
  std::lock_guard<std::mutex> lock(mutex_);
  // A success clears the error, so GetLastError speaks of the latest finished call.
  lastError_ = decoded ? std::string() : error;
  if (!decoded) return nullptr;
  return std::make_shared<CanvasKitImage>(CanvasImage::FromPixels(std::move(pixels)));
}

std::string CanvasKitImageCreator::GetLastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

// Keeps plain pointers, so canvas and fonts must outlive the renderer. The canvas must not be
// null; without fonts, text is skipped.
CanvasKitRenderer::CanvasKitRenderer(Canvas* canvas, const CanvasFontLibrary* fonts)
    : canvas_(canvas), fonts_(fonts) {}

// Takes effect at the next BeginMovie, which copies frame_ into the canvas.
void CanvasKitRenderer::SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  frame_.viewportX = x;
  frame_.viewportY = y;
  frame_.viewportWidth = width;
  frame_.viewportHeight = height;
}

void CanvasKitRenderer::BeginMovie(float stageWidth, float stageHeight, uint32_t background) {
  ++movies_;
  // Texts are numbered afresh in each movie, so the nth text meets the layout that the nth text
  // used before.
  textIndex_ = 0;
  // Sweeping every 64th movie keeps the cost low. A layout last used in movie 60 survives the
  // sweep at 256 (age 196) and goes at 320 (age 260).
  if (movies_ % 64 == 0) {
    for (auto it = layouts_.begin(); it != layouts_.end();) {
      if (movies_ - it->second.lastUsed > kCanvasKitLayoutLife) {
        it = layouts_.erase(it);
        recent_.clear();  // it may hold the erased layout
      } else {
        ++it;
      }
    }
  }
  // A copy, so one movie's stage size does not carry over to the next movie that gives none.
  CanvasFrame frame = frame_;
  if (stageWidth > 0.0f && stageHeight > 0.0f) {
    frame.stageWidth = stageWidth;
    frame.stageHeight = stageHeight;
  }
  canvas_->Begin(frame);
  // The top byte is alpha; a fully transparent background draws nothing.
  if ((background >> 24) != 0) canvas_->FillRect({0.0f, 0.0f, frame.stageWidth, frame.stageHeight}, background);
}

void CanvasKitRenderer::FillRect(const KIT::KitMatrix& m, float w, float h, uint32_t argb,
                                 const KIT::KitColorTransform& cx) {
  canvas_->FillRect({0.0f, 0.0f, w, h}, argb, CanvasKitMatrix(m), CanvasKitColor(cx));
}

void CanvasKitRenderer::DrawImage(const KIT::KitMatrix& m, float w, float h, const KIT::KitImage& image,
                                  const KIT::KitColorTransform& cx) {
  const auto* ours = dynamic_cast<const CanvasKitImage*>(&image);
  // Images not made by CanvasKitImageCreator's type, or without canvas data, are skipped.
  if (!ours || !ours->GetImage()) return;
  canvas_->DrawImage(ours->GetImage(), {0.0f, 0.0f, w, h}, CanvasKitMatrix(m), CanvasKitColor(cx));
}

void CanvasKitRenderer::DrawText(const KIT::KitMatrix& m, float w, float h, const KIT::KitDrawCommand& text) {
  if (!fonts_ || text.text.empty()) return;
  const CanvasKitKeyTail tail = CanvasKitTail(text, w, h);
  const size_t place = textIndex_++;
  // When movies repeat their texts in the same order, the entry at this place matches and neither
  // a key nor a lookup is needed.
  std::pair<const std::string, CachedLayout>* found = place < recent_.size() ? recent_[place] : nullptr;
  if (!found || !CanvasKitKeyIs(found->first, text, tail)) {
    // The key is built in a buffer kept between calls.
    CanvasKitMakeKey(text, tail, &key_);
    auto it = layouts_.find(key_);
    if (it == layouts_.end()) {
      const CanvasTextFormat format = CanvasKitTextFormat(text);
      CachedLayout cached;
      // Laid out at the origin, because the matrix places it at drawing; moving a text therefore
      // does not need a new layout.
      cached.layout = text.html ? LayoutCanvasHtml(*fonts_, text.text, format, 0.0f, 0.0f, w, h)
                                : LayoutCanvasText(*fonts_, text.text, format, 0.0f, 0.0f, w, h);
      ++laidOut_;
      it = layouts_.emplace(key_, std::move(cached)).first;
    }
    found = &*it;
    if (place >= recent_.size()) recent_.resize(place + 1, nullptr);
    // Pointers to map elements stay valid when others are inserted, so just the erasing in
    // BeginMovie has to clear this list.
    recent_[place] = found;
  }
  // Marks the layout as in use, whichever way it was found, so the sweep leaves it alone.
  found->second.lastUsed = movies_;
  canvas_->DrawText(found->second.layout, CanvasKitMatrix(m), CanvasKitColor(text.cx), CanvasBlend::Normal,
                    &found->second.quads);
}

void CanvasKitRenderer::EndMovie() { canvas_->End(); }

}  // namespace PLATFORM::FLASH
