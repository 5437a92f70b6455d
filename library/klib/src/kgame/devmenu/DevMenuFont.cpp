/*
 * Gives the dev menu its text and panels: a built-in bitmap font is expanded into one texture
 * page, and fonts asked for by name share that page through one material. All state sits in a
 * single object made on first use. Users are counted, and when the last one leaves, the page and
 * the fonts go. PrepareForDrawing has to run before text is drawn, because it uploads the page and
 * puts it into the glyph material, while Get only sets up glyph metrics and never touches the
 * graphics device.
 */
#include "kgame/devmenu/DevMenuFont.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/debug/DebugFont.h"
#include "kengine/components/DebugDraw.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"

namespace KGAME {

namespace {

constexpr int kDevFontFirst = 32;
// Character codes 32 to 126; a code minus kDevFontFirst is its row in the bitmap table.
constexpr int kDevFontCount = 95;
constexpr int kDevFontColumns = 16;
constexpr int kDevFontAtlas = 128;  // a square page of 16 x 8 cells of 8 x 16

const uint8_t kDevFontRows[kDevFontCount][DevMenuFonts::kGlyphHeight] = {
#include "kgame/devmenu/DevMenuGlyphs.inc"  // written by tools/devfont/make_glyphs.py
};

struct DevFontState {
  int users = 0;
  std::map<std::string, std::unique_ptr<KCORE::DebugFont>> fonts;
  KCORE::Material glyphMaterial{"DevMenuFontMaterial"};
  KCORE::Material panelMaterial{"DevMenuPanelMaterial"};
  KCORE::Texture* atlas = nullptr;
  KGRAPHICS::LegacyDevice* atlasDevice = nullptr;
};

DevFontState& DevFont() {
  static DevFontState state;
  return state;
}

// The table is indexed by character code, so its first 32 entries stay default. With 8 pixel
// cells, 'A' (65) is i = 33: column 1, row 2, so x = 8, y = 32 and left = 8.5 / 128.
std::vector<KCORE::DebugFontGlyph> DevFontGlyphTable() {
  std::vector<KCORE::DebugFontGlyph> glyphs(kDevFontFirst + kDevFontCount);
  constexpr float kTexel = 1.0f / float(kDevFontAtlas);
  for (int i = 0; i < kDevFontCount; ++i) {
    KCORE::DebugFontGlyph& glyph = glyphs[size_t(kDevFontFirst + i)];
    const int x = (i % kDevFontColumns) * DevMenuFonts::kGlyphWidth, y = (i / kDevFontColumns) * 16;
    // Pixel centres lie on integer screen coordinates: half a texel in,
    // each pixel of an unscaled glyph samples one texel whole.
    glyph.left = (float(x) + 0.5f) * kTexel;
    glyph.top = (float(y) + 0.5f) * kTexel;
    glyph.right = (float(x + DevMenuFonts::kGlyphWidth) + 0.5f) * kTexel;
    glyph.bottom = (float(y + DevMenuFonts::kGlyphHeight) + 0.5f) * kTexel;
    glyph.width = DevMenuFonts::kGlyphWidth;
    glyph.advance = DevMenuFonts::kGlyphAdvance;
  }
  return glyphs;
}

void DevFontReleaseAtlas(DevFontState& state) {
  // The page is released only while the device that made it is still the current one; otherwise
  // the pointer is just forgotten.
  if (state.atlas && KGRAPHICS::LegacyDevice::Get() == state.atlasDevice) state.atlas->Release();
  state.atlas = nullptr;
  state.atlasDevice = nullptr;
  state.glyphMaterial.textures[0] = nullptr;
}

}  // namespace

void DevMenuFonts::AddUser() { ++DevFont().users; }

void DevMenuFonts::RemoveUser() {
  DevFontState& state = DevFont();
  // The test for zero keeps an unmatched call from taking the count below zero.
  if (state.users == 0 || --state.users != 0) return;
  DevFontReleaseAtlas(state);
  // Pointers handed out by Get for built-in fonts end here.
  state.fonts.clear();
}

KCORE::DebugFont* DevMenuFonts::Get(const char* name) {
  const std::string key = name ? name : "";
  // A font the script loaded with glyphs of its own.
  if (KENGINE::DebugFontList* list = KENGINE::DebugFontList::GetInstance()) {
    // A listed font without a line height has nothing to draw with, so the built-in one stands in
    // for it.
    if (KCORE::DebugFont* font = list->Find(key.c_str()); font && font->GetLineHeight() > 0.0f) return font;
  }
  DevFontState& state = DevFont();
  std::unique_ptr<KCORE::DebugFont>& font = state.fonts[key];
  if (!font) {
    font = std::make_unique<KCORE::DebugFont>();
    font->SetGlyphs(DevFontGlyphTable());
    // Each built-in font points at the same material, so one upload of the page serves them all.
    font->SetPageMaterials({&state.glyphMaterial});
    font->SetCellHeight(float(kGlyphHeight));
    font->SetLineHeight(float(kGlyphHeight + 2));
    state.glyphMaterial.blendMode = 1;
  }
  return font.get();
}

void DevMenuFonts::PrepareForDrawing() {
  DevFontState& state = DevFont();
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised()) return;
  // A changed device means a new page. If creation fails, atlas stays null and the next call tries
  // again.
  if (state.atlas && state.atlasDevice == device) return;
  state.atlas = nullptr;
  KCORE::Image image;
  image.width = image.height = kDevFontAtlas;
  image.pitch = kDevFontAtlas * 4;
  image.bitsPerPixel = 32;
  image.bytesPerPixel = 4;
  image.format = 6;
  // Zeroed memory leaves the cells past the 95th glyph transparent.
  image.pixels = static_cast<uint8_t*>(std::calloc(size_t(image.pitch) * kDevFontAtlas, 1));
  if (!image.pixels) return;
  // White texels whose alpha is the glyph: the vertex colour tints the text.
  for (int i = 0; i < kDevFontCount; ++i) {
    const int x0 = (i % kDevFontColumns) * kGlyphWidth, y0 = (i / kDevFontColumns) * 16;
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int bit = 0; bit < kGlyphWidth; ++bit) {
        uint8_t* texel = image.pixels + size_t(y0 + row) * image.pitch + size_t(x0 + bit) * 4;
        texel[0] = texel[1] = texel[2] = 255;
        // Bit 7 is the leftmost pixel: a row byte of 0x80 lights only the texel at x0.
        texel[3] = ((kDevFontRows[i][row] >> (7 - bit)) & 1) ? 255 : 0;
      }
    }
  }
  state.atlas = device->CreateManagedTextureFromBitmap(nullptr, image, 0);
  state.atlasDevice = device;
  state.glyphMaterial.textures[0] = state.atlas;
}

void DevMenuFonts::DrawPanel(float x, float y, float width, float height, uint32_t colour) {
  KCORE::DebugFontDevice* device = KCORE::GetDebugFontDevice();
  KCORE::Material* material = nullptr;
  if (KENGINE::DebugEmptyMaterialHolder* holder = KENGINE::DebugEmptyMaterialHolder::GetInstance()) {
    material = holder->GetMaterial();
  } else {
    // Vertex colour, blended.
    material = &DevFont().panelMaterial;
    material->blendMode = 1;
    material->shader = 16;
  }
  device->Begin2D();
  device->SetQuadMaterial(material);
  device->AddRect(x, y, x + width, y + height, 0.0f, 0.0f, 1.0f, 1.0f, colour);
  device->End2D();
}

void DevMenuFonts::GetScreenSize(float* width, float* height) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  // Before there is a back buffer, callers get 1280 x 720, so a scale worked out from the height
  // is never zero.
  const bool ready = device && device->GetBackBufferHeight() > 0;
  *width = ready ? float(device->GetBackBufferWidth()) : 1280.0f;
  *height = ready ? float(device->GetBackBufferHeight()) : 720.0f;
}

}  // namespace KGAME
