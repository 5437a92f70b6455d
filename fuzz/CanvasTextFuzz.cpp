// Lays out damaged menu text. The first byte picks plain text or HTML and
// the box; the rest is the text, laid out with the sample fonts, so tags,
// entities and broken UTF-8 reach the parser and the wrapping; the layout's
// glyphs must stay inside what the text could make.
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const PLATFORM::FLASH::CanvasFontLibrary& CanvasFuzzFonts() {
  static PLATFORM::FLASH::CanvasFontLibrary* fonts = [] {
    auto* library = new PLATFORM::FLASH::CanvasFontLibrary;
    library->LoadFontMap(std::string(KLIB_ROOT_DIR) + "/data/menu/fonts/fonts.txt", nullptr);
    return library;
  }();
  return *fonts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  PLATFORM::FLASH::CanvasTextFormat format;
  format.size = float(8 + (mode & 31));
  format.align = PLATFORM::FLASH::CanvasAlign((mode >> 5) % 3);
  format.wordWrap = (mode & 0x40) != 0;
  const float width = (mode & 0x80) ? 120.0f : 0.0f;
  const PLATFORM::FLASH::CanvasTextLayout layout =
      (mode & 1) ? PLATFORM::FLASH::LayoutCanvasHtml(CanvasFuzzFonts(), text, format, 0, 0, width, 100)
                 : PLATFORM::FLASH::LayoutCanvasText(CanvasFuzzFonts(), text, format, 0, 0, width, 100);
  // Every glyph comes from a byte of the text or an entity of it.
  if (layout.glyphs.size() > text.size()) std::abort();
  for (const auto& line : layout.lines)
    if (size_t(line.firstGlyph) + line.glyphCount > layout.glyphs.size()) std::abort();
  (void)PLATFORM::FLASH::CanvasHtmlToPlain(text);
  return 0;
}
