#pragma once
// The developer menu's fonts and panels. A font the debug font script loaded
// under the asked name is used as it is; otherwise the menu draws with its
// built-in glyphs (printable ASCII, 8 x 14 pixels), whose page texture is
// made on the first draw with a graphics device and released when the last
// user goes.

#include <cstdint>

namespace KCORE {
class DebugFont;
class Material;
}  // namespace KCORE

namespace KGAME {

class DevMenuFonts {
 public:
  static constexpr const char* kMenuFont = "DevMenu";
  static constexpr const char* kToolTipFont = "DevMenuToolTip";
  static constexpr const char* kFpsFont = "FPS";
  static constexpr int kGlyphWidth = 8;
  static constexpr int kGlyphAdvance = 7;
  static constexpr int kGlyphHeight = 14;

  // Users keep the built-in fonts and their texture alive.
  static void AddUser();
  static void RemoveUser();

  // The font of that name; never null.
  static KCORE::DebugFont* Get(const char* name);
  // Makes the built-in page texture once a graphics device exists.
  static void PrepareForDrawing();
  // A filled rectangle through the process's debug font device, in the
  // material of debug rectangles.
  static void DrawPanel(float x, float y, float width, float height, uint32_t colour);
  // The back buffer's size (1280 x 720 without a device).
  static void GetScreenSize(float* width, float* height);
};

}  // namespace KGAME
