// Text layout: the text (plain or HTML) becomes a list of styled characters
// and breaks, then lines are filled greedily, broken after the last space
// that fits (or inside a word longer than the line), and aligned.

#include "platform/flash/CanvasText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace PLATFORM::FLASH {

namespace {

// A Paragraph differs from a LineBreak in two ways: it sets the alignment, and right after another
// break it adds no line.
enum class CanvasTextItemKind : uint8_t { Character, LineBreak, Paragraph };

struct CanvasTextItem {
  CanvasTextItemKind kind = CanvasTextItemKind::Character;
  char32_t character = 0;
  CanvasFontId font = 0;
  float size = 0.0f;
  uint32_t color = 0;
  CanvasAlign align = CanvasAlign::Left;  // of the paragraph a Paragraph item starts
};

// Decodes one UTF-8 sequence at `*i`; invalid bytes give U+FFFD.
char32_t CanvasTextNextUtf8(const std::string& text, size_t* i) {
  // The caller must ensure that `*i` is inside the text. At least one byte is consumed per call,
  // so loops over the text come to an end.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(*i);
  ++*i;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // more bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t value = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // `*i` stays on the byte that broke the sequence, so a valid character there is still read by
    // the next call.
    if (*i >= text.size() || (byte(*i) & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (byte(*i) & 0x3F);
    ++*i;
  }
  // Rejects values written with more bytes than needed (E0 80 80 would be 0), values above
  // 0x10FFFF and surrogates.
  if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0xFFFD;
  return value;
}

// The reverse of CanvasTextNextUtf8: 0xE9 is written as C3 A9.
void CanvasTextAppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

std::string CanvasTextLower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An entity at `text[*i] == '&'`: the character, advancing past ';'; 0 when
// it is not one we know (the '&' is then text).
char32_t CanvasTextEntity(const std::string& text, size_t* i) {
  size_t semi = text.find(';', *i);
  // Ten is enough for "&#x10FFFF;", whose ';' stands nine after the '&'. The limit keeps a stray
  // '&' from pairing up with a ';' far away.
  if (semi == std::string::npos || semi - *i > 10) return 0;
  std::string name = text.substr(*i + 1, semi - *i - 1);
  char32_t value = 0;
  if (name == "lt") value = '<';
  else if (name == "gt") value = '>';
  else if (name == "amp") value = '&';
  else if (name == "quot") value = '"';
  else if (name == "apos") value = '\'';
  else if (name == "nbsp") value = 0xA0;
  else if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits = name.substr(hex ? 2 : 1);
    // Seven digits hold the largest code point in decimal, 1114111, and seven hex digits still fit
    // a 32-bit long, so strtoul cannot overflow.
    if (digits.empty() || digits.size() > 7) return 0;
    // Checked one by one because strtoul would also accept leading blanks and a sign.
    for (char d : digits)
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(d)) : std::isdigit(static_cast<unsigned char>(d)))) return 0;
    unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    // No character: the entity reads as the replacement character.
    value = code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(code);
  } else {
    return 0;
  }
  *i = semi + 1;
  return value;
}

struct CanvasTextTag {
  std::string name;  // lower case, without '/'
  bool closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower case

  // The first of repeated attributes wins. A missing attribute and an empty one both read as an
  // empty string.
  std::string Get(const char* attribute) const {
    for (const auto& [key, value] : attributes)
      if (key == attribute) return value;
    return {};
  }
};

// Parses a tag at `text[*i] == '<'`; false when the '<' opens no tag.
bool CanvasTextParseTag(const std::string& text, size_t* i, CanvasTextTag* tag) {
  // Works on a copy of the position; `*i` moves just on success, so the caller can still treat the
  // '<' as text. The tag may be partly filled on failure.
  size_t k = *i + 1;
  if (k < text.size() && text[k] == '/') {
    tag->closing = true;
    ++k;
  }
  size_t nameStart = k;
  while (k < text.size() && std::isalnum(static_cast<unsigned char>(text[k]))) ++k;
  // A '<' followed by something other than a letter or digit, as in "a < b", is no tag.
  if (k == nameStart) return false;
  tag->name = CanvasTextLower(text.substr(nameStart, k - nameStart));
  for (;;) {
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
    if (k >= text.size()) return false;
    if (text[k] == '>') break;
    if (text[k] == '/' && k + 1 < text.size() && text[k + 1] == '>') {
      ++k;
      break;
    }
    size_t attrStart = k;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '-')) ++k;
    if (k == attrStart) return false;
    std::string name = CanvasTextLower(text.substr(attrStart, k - attrStart));
    std::string value;
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
    // An attribute without '=' is kept with an empty value.
    if (k < text.size() && text[k] == '=') {
      ++k;
      while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
      if (k >= text.size()) return false;
      if (text[k] == '"' || text[k] == '\'') {
        char quote = text[k];
        // A quoted value runs to the same kind of quote and may contain '>'. Its entities are not
        // decoded.
        size_t end = text.find(quote, k + 1);
        if (end == std::string::npos) return false;
        value = text.substr(k + 1, end - k - 1);
        k = end + 1;
      } else {
        size_t valueStart = k;
        while (k < text.size() && !std::isspace(static_cast<unsigned char>(text[k])) && text[k] != '>') ++k;
        value = text.substr(valueStart, k - valueStart);
      }
    }
    tag->attributes.emplace_back(std::move(name), std::move(value));
  }
  *i = k + 1;
  return true;
}

// The style in force at one point of the text; LayoutCanvasHtml keeps a stack of these.
struct CanvasTextStyle {
  std::string font;
  float size = 12.0f;
  uint32_t color = 0xFFFFFFFFu;
  bool bold = false;
  bool italic = false;
};

class CanvasTextBuilder {
 public:
  CanvasTextBuilder(const CanvasFontLibrary& fonts, const CanvasTextFormat& format) : fonts_(fonts), format_(format) {}

  void Character(char32_t c, const CanvasTextStyle& style) {
    // Both kinds of line end become a break, so no control character of that sort reaches the
    // fonts.
    if (c == '\r' || c == '\n') {
      Break(false, format_.align);
      return;
    }
    if (c == '\t') c = ' ';
    CanvasTextItem item;
    item.character = c;
    item.font = Font(style);
    item.size = style.size;
    item.color = style.color;
    items_.push_back(item);
  }
  // A line break, or the start of a paragraph of an alignment.
  void Break(bool paragraph, CanvasAlign align) {
    // In a single-line field a break becomes a space. Calling Character here cannot loop, as a
    // space is not a line end, and the colour does not matter because spaces place no glyph.
    if (!format_.multiline) {
      CanvasTextStyle style;
      style.font = format_.font;
      style.size = format_.size;
      Character(' ', style);
      return;
    }
    CanvasTextItem item;
    item.kind = paragraph ? CanvasTextItemKind::Paragraph : CanvasTextItemKind::LineBreak;
    item.align = align;
    items_.push_back(item);
  }
  std::vector<CanvasTextItem>& Items() { return items_; }

 private:
  CanvasFontId Font(const CanvasTextStyle& style) {
    // Runs of characters mostly share a style, so remembering the last answer saves a locked map
    // lookup for each character.
    if (style.font == lastName_ && style.bold == lastBold_ && style.italic == lastItalic_) return lastFont_;
    lastName_ = style.font;
    lastBold_ = style.bold;
    lastItalic_ = style.italic;
    lastFont_ = fonts_.FindFont(style.font, CanvasFontStyle{style.bold, style.italic});
    return lastFont_;
  }

  const CanvasFontLibrary& fonts_;
  // Held by reference, as are the fonts: both must outlive the builder.
  const CanvasTextFormat& format_;
  std::vector<CanvasTextItem> items_;
  std::string lastName_;
  bool lastBold_ = false, lastItalic_ = false;
  CanvasFontId lastFont_ = 0;
};

CanvasTextStyle CanvasTextBaseStyle(const CanvasTextFormat& format) {
  CanvasTextStyle style;
  style.font = format.font;
  style.size = format.size;
  style.color = format.color;
  style.bold = format.bold;
  style.italic = format.italic;
  return style;
}

// Fills lines from the items.
CanvasTextLayout CanvasTextFlow(const CanvasFontLibrary& fonts, std::vector<CanvasTextItem>& items,
                                const CanvasTextFormat& format, float x, float y, float width, float height) {
  CanvasTextLayout layout;
  layout.boxX = x;
  layout.boxY = y;
  layout.boxWidth = width;
  layout.boxHeight = height;
  // Without a positive width there is nothing to wrap against, so lines then end at breaks alone.
  const bool wrap = format.wordWrap && width > 0.0f;
  // Used for lines without characters, so that an empty line still has the height of the field's
  // own font.
  const CanvasFontId baseFont = fonts.FindFont(format.font, CanvasFontStyle{format.bold, format.italic});
  const CanvasLineMetrics baseMetrics = fonts.GetLineMetrics(baseFont, format.size);

  struct Pending {
    char32_t character;
    CanvasFontId font;
    float size;
    uint32_t color;
    uint32_t glyph;
    float advance;
  };
  // Characters read but not yet placed. They are kept until the line's end is known, since
  // wrapping may send the last ones to the next line.
  std::vector<Pending> line;
  CanvasAlign align = format.align;
  float penY = 0.0f;

  // Places the first `count` pending characters as one line.
  auto emit = [&](size_t count) {
    float ascent = 0.0f, descent = 0.0f;
    CanvasFontId lastFont = 0;
    float lastSize = 0.0f;
    // The tallest font on the line sets its height. Neighbours of equal font and size are skipped,
    // as their metrics would be the same.
    for (size_t k = 0; k < count; ++k) {
      if (line[k].font == lastFont && line[k].size == lastSize) continue;
      lastFont = line[k].font;
      lastSize = line[k].size;
      CanvasLineMetrics m = fonts.GetLineMetrics(line[k].font, line[k].size);
      ascent = std::max(ascent, m.ascent);
      descent = std::max(descent, m.descent);
    }
    if (count == 0) {
      ascent = baseMetrics.ascent;
      descent = baseMetrics.descent;
    }
    // Trailing spaces take no width.
    size_t visible = count;
    while (visible > 0 && (line[visible - 1].character == ' ' || line[visible - 1].character == 0xA0)) --visible;
    // Summed anew from the visible characters, so that centred and right-aligned lines are placed
    // by their ink and not by trailing spaces. In a width of 100, a line of 40 is centred at x =
    // 30.
    float lineWidth = 0.0f;
    for (size_t k = 0; k < visible; ++k) lineWidth += line[k].advance;
    CanvasTextLine out;
    out.width = lineWidth;
    out.ascent = ascent;
    out.descent = descent;
    out.baseline = penY + ascent;
    if (width > 0.0f && align == CanvasAlign::Center) out.x = (width - lineWidth) * 0.5f;
    else if (width > 0.0f && align == CanvasAlign::Right) out.x = width - lineWidth;
    out.firstGlyph = uint32_t(layout.glyphs.size());
    float pen = out.x;
    for (size_t k = 0; k < visible; ++k) {
      const Pending& p = line[k];
      // Spaces move the pen but place no glyph, so glyphCount can be smaller than the number of
      // characters.
      if (p.character != ' ' && p.character != 0xA0) {
        CanvasPlacedGlyph g;
        g.font = p.font;
        g.glyphIndex = p.glyph;
        g.size = p.size;
        g.x = pen;
        g.y = out.baseline;
        g.color = p.color;
        g.character = uint32_t(p.character);
        layout.glyphs.push_back(g);
      }
      pen += p.advance;
    }
    out.glyphCount = uint32_t(layout.glyphs.size()) - out.firstGlyph;
    layout.lines.push_back(out);
    layout.textWidth = std::max(layout.textWidth, lineWidth);
    // penY is the top of the next line; its baseline follows once its own ascent is known.
    penY = out.baseline + descent + format.leading;
    // What lies beyond `count` stays pending and starts the next line.
    line.erase(line.begin(), line.begin() + ptrdiff_t(count));
  };

  float lineAdvance = 0.0f;
  size_t breakAfter = 0;  // characters up to the last space (0: none yet)
  // Starts true so that a paragraph tag at the very top does not produce an empty first line.
  bool lastWasBreak = true;
  for (size_t i = 0; i < items.size(); ++i) {
    const CanvasTextItem& item = items[i];
    if (item.kind != CanvasTextItemKind::Character) {
      // A paragraph start right after a break (or at the top) only sets the alignment.
      if (!(item.kind == CanvasTextItemKind::Paragraph && line.empty() && lastWasBreak)) emit(line.size());
      // After the emit above, because the finished line still belongs to the old alignment.
      if (item.kind == CanvasTextItemKind::Paragraph) align = item.align;
      lineAdvance = 0.0f;
      breakAfter = 0;
      lastWasBreak = true;
      continue;
    }
    lastWasBreak = false;
    CanvasGlyphMetrics metrics = fonts.GetGlyph(item.font, item.size, item.character);
    float advance = metrics.advance;
    if (!line.empty() && line.back().font == item.font && line.back().size == item.size) {
      const float kern = fonts.GetKerning(item.font, item.size, line.back().glyph, metrics.glyphIndex);
      // Kerning is added to the character on the left, and before the wrap test, so the test sees
      // the true width. It applies between neighbours of one font and size.
      line.back().advance += kern;
      lineAdvance += kern;
    }
    const bool space = item.character == ' ';
    // A space does not start a new line but may hang over the edge, where it is not counted.
    // Requiring a pending character gives each line at least one, so a very narrow box still makes
    // progress.
    if (wrap && !space && !line.empty() && lineAdvance + advance > width) {
      // With width 50 and advances of 10, "ab cdef" overflows at 'e': breakAfter is 3, so "ab " is
      // placed and "cd" stays with an advance of 20. A word without a space before it is cut where
      // it overflows.
      emit(breakAfter > 0 ? breakAfter : line.size());
      // The break was at the last space, so the characters left over contain none.
      breakAfter = 0;
      lineAdvance = 0.0f;
      for (const Pending& p : line) lineAdvance += p.advance;
    }
    line.push_back({item.character, item.font, item.size, item.color, metrics.glyphIndex, advance});
    if (space) breakAfter = line.size();
    lineAdvance += advance;
  }
  // A closed paragraph at the end leaves no empty line behind (a line break does).
  if (!(items.size() > 0 && items.back().kind == CanvasTextItemKind::Paragraph && !layout.lines.empty()))
    emit(line.size());
  // penY includes the leading after the last line, which is not part of the text. Two lines of
  // ascent 16 and descent 4 with leading 2 bring it to 44 and the height to 42.
  layout.textHeight = penY - (layout.lines.empty() ? 0.0f : format.leading);
  return layout;
}

}  // namespace

CanvasTextLayout LayoutCanvasText(const CanvasFontLibrary& fonts, const std::string& text,
                                  const CanvasTextFormat& format, float x, float y, float width, float height) {
  CanvasTextBuilder builder(fonts, format);
  const CanvasTextStyle style = CanvasTextBaseStyle(format);
  for (size_t i = 0; i < text.size();) {
    char32_t c = CanvasTextNextUtf8(text, &i);
    // Skips the '\n' so the pair does not yield two breaks, or two spaces in a single-line field.
    if (c == '\r' && i < text.size() && text[i] == '\n') ++i;  // CR LF is one break
    builder.Character(c, style);
  }
  return CanvasTextFlow(fonts, builder.Items(), format, x, y, width, height);
}

CanvasTextLayout LayoutCanvasHtml(const CanvasFontLibrary& fonts, const std::string& html,
                                  const CanvasTextFormat& format, float x, float y, float width, float height) {
  CanvasTextBuilder builder(fonts, format);
  // Holds one style more than `opened`: the base style at the bottom is not popped, so back() is
  // valid even after surplus closing tags.
  std::vector<CanvasTextStyle> styles{CanvasTextBaseStyle(format)};
  std::vector<std::string> opened;  // tag names whose close pops a style
  // Lets a closing tag without an open paragraph pass without a break.
  bool inParagraph = false;
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      CanvasTextTag tag;
      size_t k = i;
      // `k` is a copy, so when parsing fails `i` still points at the '<', which is then added as
      // text.
      if (CanvasTextParseTag(html, &k, &tag)) {
        i = k;
        const std::string& name = tag.name;
        if (name == "br") {
          builder.Break(false, format.align);
        } else if (name == "p") {
          if (!tag.closing) {
            std::string a = CanvasTextLower(tag.Get("align"));
            CanvasAlign align = a == "center" ? CanvasAlign::Center : a == "right" ? CanvasAlign::Right
                                : a == "left" ? CanvasAlign::Left : format.align;
            builder.Break(true, align);
            inParagraph = true;
          } else if (inParagraph) {
            // Ends the paragraph's line and returns to the field's alignment. In "</p><p>" the
            // second break finds no pending characters and just sets the alignment, so no empty
            // line appears between.
            builder.Break(true, format.align);
            inParagraph = false;
          }
        } else if (name == "font" || name == "b" || name == "i") {
          if (tag.closing) {
            // Pops back to the style before the matching open tag.
            for (size_t o = opened.size(); o-- > 0;) {
              // Searches from the innermost tag outwards; a close without a matching open changes
              // nothing.
              if (opened[o] != name) continue;
              opened.resize(o);
              // Tags opened inside the closed one go with it: after b, font, i, closing font
              // leaves the base style and b, so the italic ends too.
              styles.resize(o + 1);
              break;
            }
          } else {
            // Starts from the style in force, so nested tags add to each other and a font tag
            // changes just the attributes it names.
            CanvasTextStyle next = styles.back();
            if (name == "b") next.bold = true;
            if (name == "i") next.italic = true;
            if (name == "font") {
              std::string face = tag.Get("face");
              if (!face.empty()) next.font = face;
              std::string size = tag.Get("size");
              if (!size.empty()) {
                char* end = nullptr;
                double value = std::strtod(size.c_str(), &end);
                // Holds when strtod read at least some number; otherwise the inherited size stays.
                if (end != size.c_str()) {
                  // A sign makes the size relative: "+2" inside size 12 gives 14.
                  if (size[0] == '+' || size[0] == '-') value += next.size;
                  // The same limits as for font sizes; a value outside them is ignored and not
                  // clamped.
                  if (value >= 1.0 && value <= 512.0) next.size = float(value);
                }
              }
              std::string color = tag.Get("color");
              // Accepts just the form "#RRGGBB"; other spellings leave the inherited colour.
              if (color.size() == 7 && color[0] == '#') {
                char* end = nullptr;
                unsigned long rgb = std::strtoul(color.c_str() + 1, &end, 16);
                // Reaching the end proves that the digits were all hex. The alpha is kept, as the
                // tag cannot state one.
                if (end == color.c_str() + 7) next.color = (next.color & 0xFF000000u) | uint32_t(rgb);
              }
            }
            opened.push_back(name);
            styles.push_back(next);
          }
        }
        // Reached for known and unknown tags alike: the tag is used up, and the text between
        // unknown tags is still laid out.
        continue;  // other tags vanish
      }
      builder.Character('<', styles.back());
      ++i;
      continue;
    }
    if (c == '&') {
      size_t k = i;
      // Zero means no known entity; the '&' then falls through and is read as an ordinary
      // character.
      if (char32_t entity = CanvasTextEntity(html, &k)) {
        builder.Character(entity, styles.back());
        i = k;
        continue;
      }
    }
    char32_t ch = CanvasTextNextUtf8(html, &i);
    // HTML text breaks lines only by tags.
    if (ch == '\n' || ch == '\r') ch = ' ';
    // Runs of spaces are kept as they are and not collapsed into one as a browser would.
    builder.Character(ch, styles.back());
  }
  return CanvasTextFlow(fonts, builder.Items(), format, x, y, width, height);
}

// Uses the same tag and entity readers as the layout, so both agree on what counts as markup.
// "<p>a</p><p>b</p>" gives "a\nb": each close writes a line end, and those at the very end are
// removed.
std::string CanvasHtmlToPlain(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      CanvasTextTag tag;
      size_t k = i;
      if (CanvasTextParseTag(html, &k, &tag)) {
        if (tag.name == "br" || (tag.name == "p" && tag.closing)) out.push_back('\n');
        i = k;
        continue;
      }
    }
    if (html[i] == '&') {
      size_t k = i;
      if (char32_t entity = CanvasTextEntity(html, &k)) {
        CanvasTextAppendUtf8(&out, entity);
        i = k;
        continue;
      }
    }
    // Copies byte by byte, which passes UTF-8 sequences through unchanged, as '<' and '&' cannot
    // occur inside one.
    out.push_back(html[i]);
    ++i;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// CanvasTextEntity knows the four names written here, so the escaped text reads back as the same
// characters. Line ends are left as they are, and LayoutCanvasHtml shows them as spaces.
std::string CanvasEscapeHtml(const std::string& text) {
  std::string out;
  // A lower bound, as the result grows with each replaced character.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace PLATFORM::FLASH
