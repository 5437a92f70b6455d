#pragma once
// Text layout for the menu kit: plain text or a small HTML subset laid into a
// rectangle with wrapping and alignment, giving placed glyphs the canvas
// draws and the measured size the kit reports.
//
// HTML subset: <font face="..." size="..." color="#RRGGBB">, <b>, <i>,
// <u> (kept as plain), <br>, <p align="left|center|right"> (a paragraph ends
// a line), entities &lt; &gt; &amp; &quot; &apos; &nbsp; &#NN; &#xNN;. Tag
// and attribute names are case-blind; unknown tags are dropped with their
// brackets, their text kept; a '<' that opens no tag is text.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/flash/CanvasFont.h"

namespace PLATFORM::FLASH {

enum class CanvasAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

struct CanvasTextFormat {
  std::string font = "default";  // the movie's font name (see CanvasFont.h)
  float size = 12.0f;            // stage units
  uint32_t color = 0xFFFFFFFFu;  // 0xAARRGGBB
  bool bold = false;
  bool italic = false;
  CanvasAlign align = CanvasAlign::Left;
  bool wordWrap = true;   // break lines at the box's width
  bool multiline = true;  // false: line breaks and paragraphs become spaces
  float leading = 0.0f;   // extra stage units between lines
};

struct CanvasPlacedGlyph {
  CanvasFontId font = 0;
  uint32_t glyphIndex = 0;
  float size = 0.0f;     // stage units
  float x = 0.0f;        // pen position on the baseline, box-relative
  float y = 0.0f;
  uint32_t color = 0;    // 0xAARRGGBB
  uint32_t character = 0;
};

struct CanvasTextLine {
  float x = 0.0f;         // left edge after alignment
  float baseline = 0.0f;  // box-relative
  float width = 0.0f;
  float ascent = 0.0f;
  float descent = 0.0f;
  uint32_t firstGlyph = 0;
  uint32_t glyphCount = 0;
};

struct CanvasTextLayout {
  float boxX = 0.0f, boxY = 0.0f;  // the box's corner; glyphs are relative to it
  float boxWidth = 0.0f, boxHeight = 0.0f;
  std::vector<CanvasPlacedGlyph> glyphs;
  std::vector<CanvasTextLine> lines;
  // The text's size: the widest line and the lines' total height.
  float textWidth = 0.0f;
  float textHeight = 0.0f;
};

// Lays `text` into the box (x, y, width, height; a width of 0 or less does
// not wrap). Text is UTF-8; invalid bytes become U+FFFD. Glyphs past the
// box's height are kept (the kit clips by scrolling, not by layout).
CanvasTextLayout LayoutCanvasText(const CanvasFontLibrary& fonts, const std::string& text,
                                  const CanvasTextFormat& format, float x, float y, float width, float height);
CanvasTextLayout LayoutCanvasHtml(const CanvasFontLibrary& fonts, const std::string& html,
                                  const CanvasTextFormat& format, float x, float y, float width, float height);

// The characters of HTML text without its tags, entities decoded (the kit's
// plain-text view of an HTML field).
std::string CanvasHtmlToPlain(const std::string& html);
// Escapes '<', '>', '&' and '"' so outside text enters HTML as text.
std::string CanvasEscapeHtml(const std::string& text);

}  // namespace PLATFORM::FLASH
