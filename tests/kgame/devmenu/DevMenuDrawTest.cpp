// Drawing a developer menu page: the quads a page hands the debug font
// device (panel, title, entry band, texts, tooltip) at two screen sizes,
// the tooltip's wrapping, and real pixels of an open page on OpenGL.

#include "kcore/debug/DebugFont.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/devmenu/DevMenu.h"
#include "kgame/devmenu/DevMenuFont.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using KCORE::PropertyPath;

struct DevMenuDrawRect {
  float left, top, right, bottom;
  uint32_t colour;
  bool glyph;  // in the font's material
};

class DevMenuDrawLog final : public KCORE::DebugFontDevice {
 public:
  void Begin2D() override {}
  void End2D() override {}
  void SetQuadMaterial(KCORE::Material* material) override {
    glyph_ = material && material->name == "DevMenuFontMaterial";
  }
  void AddQuad(const KCORE::DebugFontVertex (&v)[4]) override {
    rects.push_back({v[0].x, v[0].y, v[2].x, v[2].y, v[0].colour, glyph_});
  }
  void AddRect(float l, float t, float r, float b, float, float, float, float, uint32_t colour) override {
    rects.push_back({l, t, r, b, colour, glyph_});
  }
  std::vector<DevMenuDrawRect> Panels(uint32_t colour) const {
    std::vector<DevMenuDrawRect> found;
    for (const DevMenuDrawRect& r : rects)
      if (!r.glyph && r.colour == colour) found.push_back(r);
    return found;
  }
  int Glyphs(uint32_t colour) const {
    int n = 0;
    for (const DevMenuDrawRect& r : rects) n += (r.glyph && r.colour == colour);
    return n;
  }
  std::vector<DevMenuDrawRect> rects;

 private:
  bool glyph_ = false;
};

// The rows of a character's glyph in the font's text source ('#' ink), or
// none when the source lacks it.
std::vector<std::string> DevMenuDrawSourceGlyph(char c) {
  std::ifstream source(std::string(KLIB_TEST_DATA_DIR) + "/../tools/devfont/glyphs.txt");
  const std::string header = std::string("[") + c + "]";
  std::vector<std::string> rows;
  std::string line;
  bool in = false;
  while (std::getline(source, line)) {
    if (line.size() == 3 && line[0] == '[' && line[2] == ']') {
      if (in) break;
      in = line == header;
    } else if (in && !line.empty() && line.rfind("//", 0) != 0) {
      rows.push_back(line);
    }
  }
  return rows;
}

// A page "Tools" with a plain entry carrying a tooltip, and a toggle.
class DevMenuDrawEntry : public KGAME::DevMenuItem {
 public:
  using DevMenuItem::DevMenuItem;
  using DevMenuItem::Activate;
  int Activate() override { return 0; }
  void Init() override {
    DevMenuItem::Init();
    AddToParentMenu();
  }
};

class DevMenuDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock_;
    engine_ = std::make_unique<KENGINE::GameEngine>(settings);
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    client_.reset();
    engine_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  KGAME::DevMenu* MakeToolsPage() {
    pool_.SetValue(PropertyPath("Client.Debug.DevMenu.Tools.Title"), KCORE::String("Tools"));
    auto* page = new KGAME::DevMenu(client_.get(), PropertyPath("Debug.DevMenu"), PropertyPath("Tools"));
    page->Init();
    made_.push_back(page);
    const PropertyPath entry("Client.Debug.DevMenu.Tools.Reload");
    pool_.SetValue(entry + PropertyPath("MenuName"), KCORE::String("Reload"));
    pool_.SetValue(entry + PropertyPath("ToolTip"), KCORE::WString(u"Reads every table again"));
    Add(new DevMenuDrawEntry(client_.get(), PropertyPath("Debug.DevMenu.Tools"), PropertyPath("Reload")));
    pool_.SetValue(PropertyPath("Client.Debug.DevMenu.Tools.Wire.MenuName"), KCORE::String("Wire"));
    Add(new KGAME::DevMenuItemToggle(client_.get(), PropertyPath("Debug.DevMenu.Tools"), PropertyPath("Wire")));
    return page;
  }
  void Add(KENGINE::GameComponent* component) {
    component->Init();
    made_.push_back(component);
  }

  KCORE::PropertyPool pool_;
  KCORE::ManualTimeSource clock_;
  std::unique_ptr<KENGINE::GameEngine> engine_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::vector<KENGINE::GameComponent*> made_;
};

int DevMenuDrawVisibleChars(const char* text) {
  // Every printable character has a glyph quad, blanks included.
  return int(std::strlen(text));
}

TEST_F(DevMenuDrawTest, APageDrawsItsPanelTitleBandTextsAndTooltipScaledByTheScreenHeight) {
  KGAME::DevMenu* page = MakeToolsPage();
  ASSERT_EQ(page->GetItems().Size(), 2u);
  // The built-in font measures 7 pixels a character: "Wire [ ]" is the
  // widest text at 56, under the minimum of 100.
  EXPECT_FLOAT_EQ(page->GetWidth(), 120.0f);
  const float line = float(KGAME::DevMenuFonts::kGlyphHeight + 2);
  for (float height : {720.0f, 1080.0f}) {
    SCOPED_TRACE(height);
    const float width = height * 16.0f / 9.0f, s = height / 720.0f;
    DevMenuDrawLog log;
    KCORE::SetDebugFontDevice(&log);
    page->DrawPage(width, height);
    KCORE::SetDebugFontDevice(nullptr);

    // The panel: the page's place and width, title area plus one line an
    // entry, centred on 400.
    const std::vector<DevMenuDrawRect> panels = log.Panels(KGAME::DevMenu::kPanelColour);
    ASSERT_EQ(panels.size(), 2u) << "the page's and the tooltip's";
    const float panelHeight = line * s * 4.0f;
    EXPECT_FLOAT_EQ(panels[0].left, 50.0f * s);
    EXPECT_FLOAT_EQ(panels[0].right - panels[0].left, 120.0f * s);
    EXPECT_FLOAT_EQ(panels[0].top, 400.0f * s - panelHeight * 0.5f);
    EXPECT_FLOAT_EQ(panels[0].bottom - panels[0].top, panelHeight);
    // The band behind the current (first) entry's line, below the title area.
    const std::vector<DevMenuDrawRect> bands = log.Panels(KGAME::DevMenu::kCurrentBandColour);
    ASSERT_FALSE(bands.empty());
    EXPECT_FLOAT_EQ(bands[0].top, panels[0].top + 2.0f * line * s);
    EXPECT_FLOAT_EQ(bands[0].bottom - bands[0].top, line * s);
    // The tooltip box at the right, 300 wide plus its border.
    EXPECT_FLOAT_EQ(panels[1].left, width - 50.0f * s - 300.0f);
    EXPECT_FLOAT_EQ(panels[1].right - panels[1].left, 320.0f);

    // Texts in their colours: the title and its row of "=" (as many as fit
    // the page, less one) in white, the plain entry in its colour, the
    // toggle in the toggle's.
    const int equals = int(120.0f * s / (7.0f * s)) - 1;
    EXPECT_EQ(log.Glyphs(KGAME::DevMenu::kTitleColour), DevMenuDrawVisibleChars("Tools") + equals);
    EXPECT_EQ(log.Glyphs(KGAME::DevMenuItem::kColour), DevMenuDrawVisibleChars("Reload"));
    EXPECT_EQ(log.Glyphs(KGAME::DevMenuItemToggle::kColour), DevMenuDrawVisibleChars("Wire [ ]"));
    EXPECT_EQ(log.Glyphs(KGAME::DevMenu::kToolTipColour), DevMenuDrawVisibleChars("Reads every table again"));
    // Glyphs scale with the screen.
    for (const DevMenuDrawRect& r : log.rects) {
      if (r.glyph) {
        EXPECT_FLOAT_EQ(r.right - r.left, std::floor(8.0f * s + 0.5f));
      }
    }
  }
}

TEST_F(DevMenuDrawTest, TooltipsAreWrappedToTheBoxAndCutAt255Characters) {
  KCORE::DebugFont* font = KGAME::DevMenuFonts::Get(KGAME::DevMenuFonts::kToolTipFont);
  struct Case {
    const char16_t* text;
    const char* wrapped;
  } cases[] = {
      {u"short", "short"},
      // 42 characters fit 300 pixels at 7 a character.
      {u"one two three four five six seven eight nine ten",
       "one two three four five six seven eight\nnine ten"},
      {u"kept\nbreak", "kept\nbreak"},
      // A word wider than the box goes in pieces of 42.
      {u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop\nqrstuvwxyz"},
      {u"caf\u00e9 \u4e2d", "caf\xe9 ?"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KGAME::DevMenu::WrapToolTip(KCORE::WString(c.text), *font, 300.0f).c_str(), c.wrapped);
  }
  std::u16string longText(400, u'x');
  for (std::size_t i = 5; i < longText.size(); i += 6) longText[i] = u' ';
  const KCORE::String wrapped = KGAME::DevMenu::WrapToolTip(KCORE::WString(longText.c_str()), *font, 300.0f);
  std::size_t kept = 0;
  for (const char* c = wrapped.c_str(); *c; ++c) kept += (*c != '\n');
  EXPECT_LE(kept, KGAME::DevMenu::kToolTipMaxChars);
  EXPECT_GE(kept, KGAME::DevMenu::kToolTipMaxChars - 45) << "only blanks at line ends go";
}

// An open page over a cleared frame on OpenGL: the translucent panel darkens
// what is behind it, the current entry's band lightens its line, and the
// title's glyphs are white and shaped as their source draws them.
TEST_F(DevMenuDrawTest, AnOpenPageDarkensTheFrameBehindItOnOpenGL) {
  constexpr int kWidth = 1280, kHeight = 720;
  kgraphics_test::RenderSettingsTables tables(pool_);
  kgraphics_test::DeviceFixture fixture(false, kWidth, kHeight);
  if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
  KGRAPHICS::LegacyDevice* device = fixture.device;
  ASSERT_TRUE(device->LoadShaders(kgraphics_test::ShaderFolder().c_str()));
  {
    KGAME::DevMenu* page = MakeToolsPage();
    page->Activate();
    EXPECT_TRUE(page->IsShown());
    device->BeginScene(0.0f);
    device->Clear(0xFF4080C0u, 1.0f, 7);
    device->Begin2D();
    page->DrawPage(float(kWidth), float(kHeight));
    device->End2D();
    device->EndFrame();
    EXPECT_TRUE(device->SaveScreenshot("devmenu_page.png"));
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(device->ReadBackBuffer(&bgra, &w, &h));
    ASSERT_EQ(w, uint32_t(kWidth));
    auto at = [&](int x, int y) { return bgra.data() + (size_t(y) * w + size_t(x)) * 4; };
    const float s = float(kHeight) / 720.0f, line = 16.0f * s;
    const float top = 400.0f * s - 2.0f * line;  // four lines centred on 400
    const int left = int(50.0f * s), right = int((50.0f + 120.0f) * s);
    // Outside the page: the cleared colour.
    const uint8_t* outside = at(right + 20, int(top + 3.0f * line));
    EXPECT_NEAR(outside[0], 0xC0, 2);
    EXPECT_NEAR(outside[1], 0x80, 2);
    EXPECT_NEAR(outside[2], 0x40, 2);
    // The panel at the last line's left edge (no text there): a quarter
    // of the colour behind it is left.
    const uint8_t* panel = at(left + 2, int(top + 3.5f * line));
    EXPECT_NEAR(panel[0], 0xC0 * 64 / 255, 3);
    EXPECT_NEAR(panel[1], 0x80 * 64 / 255, 3);
    EXPECT_NEAR(panel[2], 0x40 * 64 / 255, 3);
    // The current entry's band over the panel: lighter than the panel.
    const uint8_t* band = at(left + 2, int(top + 2.5f * line));
    EXPECT_GT(band[0], panel[0] + 40);
    EXPECT_NEAR(band[0], band[2] + (panel[0] - panel[2]) * 191 / 255, 4) << "a white band";
    // Somewhere on the title's line the glyphs are white.
    int white = 0;
    for (int y = int(top); y < int(top + line); ++y)
      for (int x = left; x < right; ++x) white += (at(x, y)[0] > 230 && at(x, y)[1] > 230 && at(x, y)[2] > 230);
    EXPECT_GT(white, 5);
    // The title shows the source's glyphs pixel for pixel, 7 apart: the
    // first white pixel from the top and from the left is the top left of
    // the "T", whose top row is all ink.
    int inkLeft = right, inkTop = int(top + line);
    for (int y = int(top); y < int(top + line); ++y)
      for (int x = left; x < right; ++x)
        if (at(x, y)[0] > 230 && at(x, y)[1] > 230 && at(x, y)[2] > 230) {
          inkLeft = std::min(inkLeft, x);
          inkTop = std::min(inkTop, y);
        }
    ASSERT_LT(inkLeft, right);
    const std::string title = "Tools";
    for (size_t i = 0; i < title.size(); ++i) {
      const std::vector<std::string> rows = DevMenuDrawSourceGlyph(title[i]);
      ASSERT_FALSE(rows.empty()) << "no '" << title[i] << "' in the glyph source";
      for (size_t r = 0; r < rows.size(); ++r) {
        std::string shown;
        for (size_t c = 0; c < rows[r].size(); ++c) {
          const uint8_t* p = at(inkLeft + int(i) * KGAME::DevMenuFonts::kGlyphAdvance + int(c), inkTop + int(r));
          shown += (p[0] > 230 && p[1] > 230 && p[2] > 230) ? '#' : '.';
        }
        EXPECT_EQ(shown, rows[r]) << "row " << r << " of the title's '" << title[i] << "'";
      }
    }
  }
  // The pages go (and release the glyph texture) before the device.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
  made_.clear();
}

}  // namespace
