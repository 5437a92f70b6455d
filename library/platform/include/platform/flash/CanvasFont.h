#pragma once
// Fonts for the menu kit: font files read by FreeType, found by the names the
// movies use through a font map file (data/menu/fonts/fonts.txt):
//
//   # comment
//   <movie font name> [bold] [italic] = <font file>
//
// one entry a line; a file name without a folder is looked for in the map's
// own folder, then in the library's font folders (by default Debian's DejaVu
// folder). A name without a bold or italic entry of its own uses its regular
// entry; a name the map does not know uses the entry named "default".
//
// Threads: every call is safe from any thread (one lock); the kit lays text
// out on its own thread and the canvas rasterises glyphs on the render thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PLATFORM::FLASH {

// A loaded face: a font file with a style. Ids are never 0.
using CanvasFontId = uint32_t;

struct CanvasFontStyle {
  bool bold = false;
  bool italic = false;
};

// Metrics of one glyph at one size, in pixels of that size.
struct CanvasGlyphMetrics {
  uint32_t glyphIndex = 0;
  float advance = 0.0f;
};

struct CanvasLineMetrics {
  float ascent = 0.0f;   // above the baseline, positive
  float descent = 0.0f;  // below the baseline, positive
  float lineGap = 0.0f;  // extra space to the next line
};

// One glyph's coverage, 8 bits a pixel, top row first; `left` and `top` place
// its top-left corner relative to the pen on the baseline (top: up).
struct CanvasGlyphBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t left = 0;
  int32_t top = 0;
  std::vector<uint8_t> coverage;
};

class CanvasFontLibrary {
 public:
  CanvasFontLibrary();
  ~CanvasFontLibrary();
  CanvasFontLibrary(const CanvasFontLibrary&) = delete;
  CanvasFontLibrary& operator=(const CanvasFontLibrary&) = delete;

  // False with the reason when FreeType cannot start.
  bool IsReady() const;

  // Folders searched for font files named without a folder (after the map's
  // own folder), in order; the default list is Debian's DejaVu folder.
  void SetFontFolders(std::vector<std::string> folders);

  // Reads a font map file, replacing the mapping. False with a reason (file
  // and line) for an unreadable file, a malformed line or a font file that
  // FreeType refuses; the previous mapping is kept then.
  bool LoadFontMap(const std::string& path, std::string* error);
  // Adds (or replaces) one entry by hand; false when the file is refused.
  bool MapFont(const std::string& name, CanvasFontStyle style, const std::string& file, std::string* error);
  // Names in the map, sorted.
  std::vector<std::string> GetMappedNames() const;

  // The face for a movie font name and style (see the lookup rules above);
  // 0 when not even "default" is mapped.
  CanvasFontId FindFont(const std::string& name, CanvasFontStyle style) const;
  // The file a face was read from ("" for an unknown id).
  std::string GetFontFile(CanvasFontId font) const;

  // Sizes are in pixels (the em square's height), from 1 to 512.
  CanvasLineMetrics GetLineMetrics(CanvasFontId font, float size) const;
  // A character's glyph; a character the face lacks gives glyph index 0
  // (the face's missing-glyph box) with its advance.
  CanvasGlyphMetrics GetGlyph(CanvasFontId font, float size, char32_t character) const;
  // Kerning between two glyphs at a size (pixels, usually negative or 0).
  float GetKerning(CanvasFontId font, float size, uint32_t leftGlyph, uint32_t rightGlyph) const;
  // Rasterises a glyph (anti-aliased); false for an unknown font or glyph.
  bool RenderGlyph(CanvasFontId font, float size, uint32_t glyphIndex, CanvasGlyphBitmap* out) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace PLATFORM::FLASH
