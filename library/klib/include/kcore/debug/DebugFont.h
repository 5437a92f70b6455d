#pragma once
// Debug text: printing queues compact commands; FlushCommands replays them
// through a small device interface that the graphics layer implements.
//
// A command starts with one 32-bit word: the 16-bit argument in the low half
// and the type word in the high half (its four low bits give the type).
//   1 glyph          1 word   argument = glyph index
//   2 new line       3 words  x, y (f32): pen and line start x := x, pen y := y
//   3 line feed      1 word   pen x := line start x, pen y += line height
//   4 colour         2 words  colour: becomes the current colour
//   5 corner colours 5 words  top-left, top-right, bottom-right, bottom-left
//   6 line start     2 words  x (f32): remembered as the line start x only

#include <cstdarg>
#include <cstdint>
#include <vector>

namespace KCORE {

class Material;

struct DebugFontGlyph {
  float left = 0, top = 0, right = 0, bottom = 0;  // texture coordinates
  int16_t xOffset = 0;
  int16_t width = 0;  // pixels
  int16_t advance = 0;
  int16_t page = 0;
};

struct DebugFontVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

// What the replay asks of the graphics device.
class DebugFontDevice {
 public:
  virtual ~DebugFontDevice() = default;
  virtual void Begin2D() = 0;
  virtual void End2D() = 0;
  virtual void SetQuadMaterial(Material* material) = 0;
  virtual void AddQuad(const DebugFontVertex (&vertices)[4]) = 0;
  virtual void AddRect(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
                       uint32_t colour) = 0;
};

// Draws nothing; in place until a graphics device installs itself.
class NullDebugFontDevice : public DebugFontDevice {
 public:
  void Begin2D() override {}
  void End2D() override {}
  void SetQuadMaterial(Material*) override {}
  void AddQuad(const DebugFontVertex (&)[4]) override {}
  void AddRect(float, float, float, float, float, float, float, float, uint32_t) override {}
};

// The device every font replays through; null restores the null device.
// The caller keeps ownership.
void SetDebugFontDevice(DebugFontDevice* device);
DebugFontDevice* GetDebugFontDevice();

// Multiplies every size of every font; 1.0 until set.
void SetGlobalFontScale(float scale);
float GetGlobalFontScale();

namespace DebugFontCommand {
constexpr uint16_t Glyph = 1;
constexpr uint16_t NewLine = 2;
constexpr uint16_t LineFeed = 3;
constexpr uint16_t Colour = 4;
constexpr uint16_t CornerColours = 5;
constexpr uint16_t LineStart = 6;
}  // namespace DebugFontCommand

// Text alignment, kept in the two low bits of the flags word.
namespace DebugFontMode {
constexpr uint32_t Left = 0;
constexpr uint32_t Centre = 1;
constexpr uint32_t Right = 2;
constexpr uint32_t Mask = 3;
}  // namespace DebugFontMode

class DebugFont {
 public:
  // Printing replays once the buffer holds this many words.
  static constexpr uint32_t kFlushWords = 1024;

  DebugFont();

  // Settings.
  void SetMode(uint32_t mode) { flags_ = (flags_ & ~DebugFontMode::Mask) | (mode & DebugFontMode::Mask); }
  uint32_t GetMode() const { return flags_ & DebugFontMode::Mask; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  void SetClipRect(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  const uint32_t* GetClipRect() const { return clipRect_; }
  void SetScale(float x, float y) {
    scaleX_ = x;
    scaleY_ = y;
  }
  float GetScaleX() const { return scaleX_; }
  float GetScaleY() const { return scaleY_; }
  void SetColour(uint32_t colour) {
    colour_ = colour;
    cornerMode_ = false;
  }
  uint32_t GetColour() const { return colour_; }
  // Switches to corner colours: top-left, top-right, bottom-right, bottom-left.
  void SetCornerColours(uint32_t topLeft, uint32_t topRight, uint32_t bottomRight, uint32_t bottomLeft);
  void SetTopPadding(float padding) { topPadding_ = padding; }
  float GetTopPadding() const { return topPadding_; }
  void SetLetterSpacing(float spacing) { letterSpacing_ = spacing; }

  // Glyph table and metrics.
  void SetGlyphs(std::vector<DebugFontGlyph> glyphs) { glyphs_ = std::move(glyphs); }
  void SetPageMaterials(std::vector<Material*> materials) { pageMaterials_ = std::move(materials); }
  void SetCellHeight(float height) { cellHeight_ = height; }
  void SetLineHeight(float height) { lineHeight_ = height; }
  float GetLineHeight() const { return lineHeight_; }

  // Printing. Characters without a glyph (outside the table, or an entry
  // with neither width nor advance) are skipped; '\n' starts a
  // new line aligned by the mode. Inside BeginPrint / FlushCommands(false)
  // pairs the commands are gathered and replayed at the outermost flush.
  void BeginPrint() { ++printDepth_; }
  void Print(float x, float y, const char16_t* text);
  void Print(float x, float y, const char* text);  // bytes taken as Latin-1
  void PrintF(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Widest line and total height of a text at the current scales.
  float GetTextWidth(const char16_t* text) const;
  float GetTextWidth(const char* text) const;
  float GetTextHeight(const char16_t* text) const;

  // Without force: lowers the nesting depth and replays when it reaches 0
  // (nothing when already 0). With force: replays at once. Replaying empties
  // the buffer.
  void FlushCommands(bool force);

  // The queued state, for the replay and for inspection.
  const uint32_t* GetCommandWords() const { return commands_; }
  uint32_t GetCommandWordCount() const { return commandWords_; }
  uint32_t GetQueuedGlyphCount() const { return queuedGlyphs_; }
  uint32_t GetPrintDepth() const { return printDepth_; }
  float GetPenX() const { return penX_; }
  float GetPenY() const { return penY_; }

  static uint32_t MakeCommandWord(uint16_t type, int16_t argument) {
    return (uint32_t(type) << 16) | uint16_t(argument);
  }

 private:
  template <typename Char>
  void PrintText(float x, float y, const Char* text);
  template <typename Char>
  float LineWidth(const Char* text, const Char** next) const;
  bool HasGlyph(uint32_t code) const;
  float AlignedX(float x, float lineWidth) const;
  void Append(const uint32_t* words, uint32_t count, bool glyph);
  void Replay();
  void DrawGlyph(const DebugFontGlyph& glyph);

  float topPadding_ = 0;
  float scaleX_ = 1, scaleY_ = 1;
  uint32_t colour_ = 0xFFFFFFFFu;
  uint32_t flags_ = 0;
  uint32_t clipRect_[4] = {0, 0, 0, 0};

  std::vector<Material*> pageMaterials_;
  std::vector<DebugFontGlyph> glyphs_;
  float cellHeight_ = 0;
  float lineHeight_ = 0;
  bool cornerMode_ = false;
  float penX_ = 0, penY_ = 0, lineStartX_ = 0;
  float letterSpacing_ = 0;
  uint32_t printDepth_ = 0;
  uint32_t requestedCorners_[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t cornerColours_[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t currentColour_ = 0xFFFFFFFFu;
  uint32_t queuedGlyphs_ = 0;
  uint32_t commandWords_ = 0;
  // Room for one command of the largest kind past the flush mark.
  uint32_t commands_[kFlushWords + 8] = {};
};

}  // namespace KCORE
