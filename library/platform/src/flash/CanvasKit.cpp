// The kit's draw lists into the canvas (built once the kit's drawing
// interface is part of the tree: library/platform/CMakeLists.txt).

#include "platform/flash/CanvasKit.h"

#include <cstring>

namespace PLATFORM::FLASH {

namespace {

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

}  // namespace

std::shared_ptr<KIT::KitImage> CanvasKitImageCreator::CreateImage(const std::string& path,
                                                                  const std::vector<uint8_t>& bytes) {
  CanvasPixels pixels;
  std::string error;
  const bool decoded = DecodeCanvasImage(path, bytes, &pixels, &error);
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_ = decoded ? std::string() : error;
  if (!decoded) return nullptr;
  return std::make_shared<CanvasKitImage>(CanvasImage::FromPixels(std::move(pixels)));
}

std::string CanvasKitImageCreator::GetLastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

CanvasKitRenderer::CanvasKitRenderer(Canvas* canvas, const CanvasFontLibrary* fonts)
    : canvas_(canvas), fonts_(fonts) {}

void CanvasKitRenderer::SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  frame_.viewportX = x;
  frame_.viewportY = y;
  frame_.viewportWidth = width;
  frame_.viewportHeight = height;
}

void CanvasKitRenderer::BeginMovie(float stageWidth, float stageHeight, uint32_t background) {
  ++movies_;
  if (movies_ % 64 == 0) {
    for (auto it = layouts_.begin(); it != layouts_.end();) {
      if (movies_ - it->second.lastUsed > kCanvasKitLayoutLife) it = layouts_.erase(it);
      else ++it;
    }
  }
  CanvasFrame frame = frame_;
  if (stageWidth > 0.0f && stageHeight > 0.0f) {
    frame.stageWidth = stageWidth;
    frame.stageHeight = stageHeight;
  }
  canvas_->Begin(frame);
  if ((background >> 24) != 0) canvas_->FillRect({0.0f, 0.0f, frame.stageWidth, frame.stageHeight}, background);
}

void CanvasKitRenderer::FillRect(const KIT::KitMatrix& m, float w, float h, uint32_t argb,
                                 const KIT::KitColorTransform& cx) {
  canvas_->FillRect({0.0f, 0.0f, w, h}, argb, CanvasKitMatrix(m), CanvasKitColor(cx));
}

void CanvasKitRenderer::DrawImage(const KIT::KitMatrix& m, float w, float h, const KIT::KitImage& image,
                                  const KIT::KitColorTransform& cx) {
  const auto* ours = dynamic_cast<const CanvasKitImage*>(&image);
  if (!ours || !ours->GetImage()) return;
  canvas_->DrawImage(ours->GetImage(), {0.0f, 0.0f, w, h}, CanvasKitMatrix(m), CanvasKitColor(cx));
}

void CanvasKitRenderer::DrawText(const KIT::KitMatrix& m, float w, float h, const KIT::KitDrawCommand& text) {
  if (!fonts_ || text.text.empty()) return;
  // The key holds everything the layout depends on. It is built in a
  // buffer kept between calls: a frame's texts are mostly found, not made.
  std::string& key = key_;
  key.clear();
  key.append(text.text).push_back('\0');
  key.append(text.font).push_back('\0');
  const float numbers[3] = {text.fontSize, w, h};
  const uint32_t words[4] = {text.color, text.fontFlags, uint32_t(text.align), uint32_t(text.html) | uint32_t(text.wrap) << 1};
  key.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  key.append(reinterpret_cast<const char*>(words), sizeof words);
  auto found = layouts_.find(key);
  if (found == layouts_.end()) {
    CanvasTextFormat format;
    format.font = text.font;
    format.size = text.fontSize;
    format.color = text.color;
    format.bold = (text.fontFlags & (KIT::KitFontMap::kBold | KIT::KitFontMap::kFauxBold)) != 0;
    format.italic = (text.fontFlags & (KIT::KitFontMap::kItalic | KIT::KitFontMap::kFauxItalic)) != 0;
    format.align = text.align == KIT::KitTextAlign::Center  ? CanvasAlign::Center
                   : text.align == KIT::KitTextAlign::Right ? CanvasAlign::Right
                                                            : CanvasAlign::Left;
    format.wordWrap = text.wrap;
    CachedLayout cached;
    cached.layout = text.html ? LayoutCanvasHtml(*fonts_, text.text, format, 0.0f, 0.0f, w, h)
                              : LayoutCanvasText(*fonts_, text.text, format, 0.0f, 0.0f, w, h);
    ++laidOut_;
    found = layouts_.emplace(key, std::move(cached)).first;
  }
  found->second.lastUsed = movies_;
  canvas_->DrawText(found->second.layout, CanvasKitMatrix(m), CanvasKitColor(text.cx));
}

void CanvasKitRenderer::EndMovie() { canvas_->End(); }

}  // namespace PLATFORM::FLASH
