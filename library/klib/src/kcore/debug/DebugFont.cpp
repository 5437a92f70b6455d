/*
 * Draws debug text in two stages. Printing turns the text into command words; Replay later walks
 * them, moves the pen and hands quads to the current device. Pen, line start and colours live in
 * the font object, so a text whose buffer is flushed halfway goes on where it stopped. Append
 * forces a flush when the buffer fills up; otherwise the replay waits until printDepth_ drops to
 * zero. LineWidth and Replay add up the same glyph steps and have to change together.
 */
#include "kcore/debug/DebugFont.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace KCORE {
namespace {

// Used whenever no other device is set, so Replay can call the device without a null test.
NullDebugFontDevice g_nullDevice;
std::atomic<DebugFontDevice*> g_device{&g_nullDevice};
std::atomic<float> g_globalScale{1.0f};

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <typename Char>
uint32_t CharCode(Char c) {
  // Without this step a signed char such as 0xE9 would become 0xFFFFFFE9 and miss the glyph table.
  if constexpr (sizeof(Char) == 1) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<uint32_t>(c);
  }
}

}  // namespace

void SetDebugFontDevice(DebugFontDevice* device) { g_device.store(device ? device : &g_nullDevice); }
DebugFontDevice* GetDebugFontDevice() { return g_device.load(); }

// The scale is read when text is laid out and again at replay, so it should hold steady between
// the two.
void SetGlobalFontScale(float scale) { g_globalScale.store(scale); }
float GetGlobalFontScale() { return g_globalScale.load(); }

DebugFont::DebugFont() = default;

void DebugFont::SetClipRect(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  clipRect_[0] = a;
  clipRect_[1] = b;
  clipRect_[2] = c;
  clipRect_[3] = d;
}

void DebugFont::SetCornerColours(uint32_t topLeft, uint32_t topRight, uint32_t bottomRight, uint32_t bottomLeft) {
  requestedCorners_[0] = topLeft;
  requestedCorners_[1] = topRight;
  requestedCorners_[2] = bottomRight;
  requestedCorners_[3] = bottomLeft;
  cornerMode_ = true;
}

// Measures one line and sets next to the start of the following line, or to null at the end of the
// text.
template <typename Char>
float DebugFont::LineWidth(const Char* text, const Char** next) const {
  const float scale = scaleX_ * GetGlobalFontScale();
  float width = 0;
  for (; *text && *text != Char('\n'); ++text) {
    const uint32_t code = CharCode(*text);
    if (!HasGlyph(code)) continue;
    const DebugFontGlyph& glyph = glyphs_[code];
    // Offset 1, advance 8 and spacing 1 at scale 2 make 20, as far as Replay moves the pen.
    width += (float(glyph.xOffset) + float(glyph.advance) + letterSpacing_) * scale;
  }
  *next = *text ? text + 1 : nullptr;
  return width;
}

bool DebugFont::HasGlyph(uint32_t code) const {
  // Table slots of characters the font lacks are left empty.
  return code < glyphs_.size() && (glyphs_[code].width != 0 || glyphs_[code].advance != 0);
}

// x is the middle or the right edge of the line in those modes: x 100 with width 40 starts at 80
// or 60.
float DebugFont::AlignedX(float x, float lineWidth) const {
  switch (GetMode()) {
    case DebugFontMode::Centre: return x - lineWidth * 0.5f;
    case DebugFontMode::Right: return x - lineWidth;
    default: return x;
  }
}

// Flushing after the copy keeps a command from being split between two replays. The longest
// command has 5 words and may follow kFlushWords - 1 stored ones, so commands_ needs room for
// kFlushWords + 4.
void DebugFont::Append(const uint32_t* words, uint32_t count, bool glyph) {
  std::memcpy(commands_ + commandWords_, words, count * sizeof(uint32_t));
  commandWords_ += count;
  if (glyph) ++queuedGlyphs_;
  if (commandWords_ >= kFlushWords) FlushCommands(true);
}

template <typename Char>
void DebugFont::PrintText(float x, float y, const Char* text) {
  if (!text) return;
  BeginPrint();
  if (cornerMode_) {
    const uint32_t words[5] = {MakeCommandWord(DebugFontCommand::CornerColours, 0), requestedCorners_[0],
                               requestedCorners_[1], requestedCorners_[2], requestedCorners_[3]};
    Append(words, 5, false);
  } else {
    const uint32_t words[2] = {MakeCommandWord(DebugFontCommand::Colour, 0), colour_};
    Append(words, 2, false);
  }
  const Char* next = nullptr;
  float lineX = AlignedX(x, LineWidth(text, &next));
  const uint32_t start[3] = {MakeCommandWord(DebugFontCommand::NewLine, 0), FloatBits(lineX),
                             FloatBits(y + topPadding_ * scaleY_ * GetGlobalFontScale())};
  Append(start, 3, false);
  for (const Char* at = text; *at; ++at) {
    if (*at == Char('\n')) {
      if (GetMode() == DebugFontMode::Centre || GetMode() == DebugFontMode::Right) {
        // The next line's start has to go out before the feed, because LineFeed sets the pen to
        // lineStartX_. The other modes keep the first line's start and need no command.
        lineX = AlignedX(x, LineWidth(at + 1, &next));
        const uint32_t words[2] = {MakeCommandWord(DebugFontCommand::LineStart, 0), FloatBits(lineX)};
        Append(words, 2, false);
      }
      const uint32_t feed = MakeCommandWord(DebugFontCommand::LineFeed, 0);
      Append(&feed, 1, false);
      continue;
    }
    const uint32_t code = CharCode(*at);
    // The code travels as an int16_t argument, so it has to stay within 0x7FFF.
    if (!HasGlyph(code) || code > 0x7FFF) continue;
    const uint32_t word = MakeCommandWord(DebugFontCommand::Glyph, static_cast<int16_t>(code));
    Append(&word, 1, true);
  }
  FlushCommands(false);
}

void DebugFont::Print(float x, float y, const char16_t* text) { PrintText(x, y, text); }
void DebugFont::Print(float x, float y, const char* text) { PrintText(x, y, text); }

void DebugFont::PrintF(float x, float y, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PrintText(x, y, text);
}

float DebugFont::GetTextWidth(const char16_t* text) const {
  float widest = 0;
  // LineWidth moves line on and makes it null after the last one, which ends the loop; null text
  // gives 0.
  for (const char16_t* line = text; line;) widest = std::fmax(widest, LineWidth(line, &line));
  return widest;
}

float DebugFont::GetTextWidth(const char* text) const {
  float widest = 0;
  for (const char* line = text; line;) widest = std::fmax(widest, LineWidth(line, &line));
  return widest;
}

float DebugFont::GetTextHeight(const char16_t* text) const {
  if (!text) return 0;
  // Newlines plus one, so text ending in a newline counts an empty last line.
  uint32_t lines = 1;
  for (const char16_t* at = text; *at; ++at) lines += (*at == u'\n');
  return float(lines) * lineHeight_ * scaleY_ * GetGlobalFontScale();
}

// A forced flush replays at once and leaves printDepth_ alone, as Append needs in the middle of a
// print. Otherwise one level is closed, and only the outermost one replays.
void DebugFont::FlushCommands(bool force) {
  if (!force) {
    if (printDepth_ == 0) return;
    if (--printDepth_ != 0) return;
  }
  Replay();
  commandWords_ = 0;
  queuedGlyphs_ = 0;
}

void DebugFont::Replay() {
  DebugFontDevice* device = GetDebugFontDevice();
  // Without glyphs the device gets no calls, but the walk still updates pen and colours for later
  // commands.
  const bool drawing = queuedGlyphs_ > 0;
  if (drawing) device->Begin2D();
  const float scale = scaleX_ * GetGlobalFontScale();
  // Words per command type; a command cut short ends the walk.
  static constexpr uint32_t kWords[8] = {1, 1, 3, 1, 2, 5, 2, 1};
  Material* lastMaterial = nullptr;
  uint32_t at = 0;
  while (at < commandWords_) {
    const uint32_t word = commands_[at];
    const uint16_t type = static_cast<uint16_t>(word >> 16) & 0xF;
    const uint16_t argument = static_cast<uint16_t>(word);
    // The table is indexed by the command's value, so a new type needs its length there; values
    // from 8 up count as one word.
    const uint32_t size = type < 8 ? kWords[type] : 1;
    if (commandWords_ - at < size) break;
    const uint32_t* args = commands_ + at + 1;
    switch (type) {
      case DebugFontCommand::Glyph: {
        if (argument >= glyphs_.size()) break;
        const DebugFontGlyph& glyph = glyphs_[argument];
        Material* material =
            (glyph.page >= 0 && size_t(glyph.page) < pageMaterials_.size()) ? pageMaterials_[glyph.page] : nullptr;
        // A run of glyphs on one page sets the material once; the next replay starts without a
        // remembered one.
        if (material != lastMaterial) {
          device->SetQuadMaterial(material);
          lastMaterial = material;
        }
        penX_ += float(glyph.xOffset) * scale;
        DrawGlyph(glyph);
        penX_ += float(glyph.advance) * scale;
        penX_ += letterSpacing_ * scale;
        break;
      }
      case DebugFontCommand::NewLine:
        penX_ = lineStartX_ = BitsFloat(args[0]);
        penY_ = BitsFloat(args[1]);
        break;
      case DebugFontCommand::LineFeed:
        penX_ = lineStartX_;
        penY_ += scaleY_ * lineHeight_ * GetGlobalFontScale();
        break;
      case DebugFontCommand::Colour:
        currentColour_ = args[0];
        break;
      case DebugFontCommand::CornerColours:
        std::memcpy(cornerColours_, args, sizeof cornerColours_);
        break;
      case DebugFontCommand::LineStart:
        lineStartX_ = BitsFloat(args[0]);
        break;
      default:
        break;  // printing writes no other type
    }
    at += size;
  }
  if (drawing) device->End2D();
}

// Rounds position and size separately, so a glyph keeps its size wherever the pen stands. With
// penX_ at 10.6 and a scaled width of 10.5, left is 11 and right is 22.
void DebugFont::DrawGlyph(const DebugFontGlyph& glyph) {
  const float global = GetGlobalFontScale();
  const float left = std::floor(penX_ + 0.5f);
  const float top = std::floor(penY_ + 0.5f);
  const float right = left + std::floor(float(glyph.width) * scaleX_ * global + 0.5f);
  // The height comes from the font's cell rather than the glyph, so all quads of a line are
  // equally tall.
  const float bottom = top + std::floor(cellHeight_ * scaleY_ * global + 0.5f);
  DebugFontDevice* device = GetDebugFontDevice();
  if (cornerMode_) {
    const DebugFontVertex quad[4] = {
        {left, top, 1.0f, cornerColours_[0], glyph.left, glyph.top},
        {right, top, 1.0f, cornerColours_[1], glyph.right, glyph.top},
        {right, bottom, 1.0f, cornerColours_[2], glyph.right, glyph.bottom},
        {left, bottom, 1.0f, cornerColours_[3], glyph.left, glyph.bottom},
    };
    device->AddQuad(quad);
  } else {
    device->AddRect(left, top, right, bottom, glyph.left, glyph.top, glyph.right, glyph.bottom, currentColour_);
  }
}

}  // namespace KCORE
