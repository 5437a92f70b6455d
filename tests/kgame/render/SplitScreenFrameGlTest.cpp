// The sample level drawn for split screens and with overlays: two local
// players' viewports, each with its own lighting pass, shadow cascades and
// post chain, and a developer menu page over the level.

#include "LevelFrameGl.h"

namespace {

// Its own suite over the shared level fixture.
class SplitScreenFrameGlTest : public LevelFrameGlTest {};

}  // namespace

// Two local players with the same view ("split_frame.png"): each viewport
// is lit by its own pass with its own camera in its own half of the target,
// so both halves show the same lit picture (once the one lighting pass took
// the whole screen as the first camera's view, left the top half's ground
// black and streaked the bottom half's).
TEST_F(SplitScreenFrameGlTest, TwoViewportsAreEachLitByTheirOwnPass) {
  BuildFrame();
  visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 2);
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  // West along the south straight, the sun behind.
  KCORE::Camera cameras[2];
  for (KCORE::Camera& c : cameras) {
    c.matrix = LookAt({0, 3, -64}, {-30, 2.5f, -76});
    c.zNear = 0.5f;
    c.zFar = 1000.0f;
    c.fov = 1.5707964f;
  }
  device_->Acquire();
  for (int frame = 0; frame < kFrames; ++frame) {
    device_->BeginScene(0.0f);
    visualizer_->RenderViewports(cameras, 33333);
    device_->EndFrame();
  }
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
  ASSERT_EQ(w, uint32_t(kWidth));
  ASSERT_EQ(h, uint32_t(kHeight));
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/split_frame.png").c_str(), pixels.data(), kWidth, kHeight));
  EXPECT_FALSE(visualizer_->WasFrameHidden());
  const int half = kHeight / 2;
  uint64_t off = 0;
  double sum[2] = {0.0, 0.0};
  for (int y = 0; y < half; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* top = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      const uint8_t* bottom = &pixels[(size_t(y + half) * kWidth + size_t(x)) * 4];
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(int(top[c]) - int(bottom[c])));
        sum[0] += top[c];
        sum[1] += bottom[c];
      }
      off += worst > 24 ? 1 : 0;
    }
  const double pixelsPerHalf = double(kWidth) * half * 3.0;
  std::printf("split screen: top half mean %.1f, bottom half mean %.1f, %llu pixels differ\n", sum[0] / pixelsPerHalf,
              sum[1] / pixelsPerHalf, static_cast<unsigned long long>(off));
  EXPECT_GT(sum[0] / pixelsPerHalf, 40.0) << "top half";
  EXPECT_GT(sum[1] / pixelsPerHalf, 40.0) << "bottom half";
  // The same view lit the same in both halves (screen-space steps may blur
  // across the split a little).
  EXPECT_LT(off, uint64_t(kWidth * half / 50)) << "pixels where the halves differ";
  EXPECT_NEAR(sum[0] / pixelsPerHalf, sum[1] / pixelsPerHalf, 3.0);
  // Below the horizon both halves show lit ground, not the black of an
  // unlit geometry buffer.
  for (const int y : {300, 300 + half}) {
    int dark = 0;
    for (int x = 40; x < kWidth; x += 80) {
      const KCORE::Vector3 c = Patch(pixels, x, y);
      dark += (c.x + c.y + c.z) / 3.0f < 8.0f ? 1 : 0;
    }
    EXPECT_LT(dark, 4) << "row " << y;
  }
}

// An open developer menu page over the level ("devmenu_level_frame.png"):
// drawn after the level in the same frame, its translucent panel leaves a
// quarter of the level's colour under it (and under the tooltip's box), the
// level stays as it was outside both, and the title's white glyphs stand
// centred on the page's first line.
class LevelFrameDevMenuEntry : public KGAME::DevMenuItem {
 public:
  using DevMenuItem::DevMenuItem;
  using DevMenuItem::Activate;
  int Activate() override { return 0; }
  void Init() override {
    DevMenuItem::Init();
    AddToParentMenu();
  }
};

TEST_F(SplitScreenFrameGlTest, AnOpenDevMenuPageOverTheLevel) {
  BuildFrame();
  KCORE::ManualTimeSource clock;
  KENGINE::GameEngineSettings settings;
  settings.timeSource = &clock;
  KENGINE::GameEngine engine(settings);
  KENGINE::GameClient client(&engine, KCORE::PropertyPath("Client"));
  // The page and its entries go (and release the glyph texture) before the
  // device and the client.
  struct Made {
    std::vector<KENGINE::GameComponent*> all;
    ~Made() {
      for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->Release();
    }
  } made;
  using KCORE::PropertyPath;
  pool_.SetValue(PropertyPath("Client.Debug.DevMenu.Tools.Title"), KCORE::String("Tools"));
  auto* page = new KGAME::DevMenu(&client, PropertyPath("Debug.DevMenu"), PropertyPath("Tools"));
  page->Init();
  made.all.push_back(page);
  const PropertyPath entry("Client.Debug.DevMenu.Tools.Reload");
  pool_.SetValue(entry + PropertyPath("MenuName"), KCORE::String("Reload"));
  pool_.SetValue(entry + PropertyPath("ToolTip"), KCORE::WString(u"Reads every table again"));
  made.all.push_back(new LevelFrameDevMenuEntry(&client, PropertyPath("Debug.DevMenu.Tools"), PropertyPath("Reload")));
  made.all.back()->Init();
  pool_.SetValue(PropertyPath("Client.Debug.DevMenu.Tools.Wire.MenuName"), KCORE::String("Wire"));
  made.all.push_back(
      new KGAME::DevMenuItemToggle(&client, PropertyPath("Debug.DevMenu.Tools"), PropertyPath("Wire")));
  made.all.back()->Init();
  ASSERT_EQ(page->GetItems().Size(), 2u);
  page->Activate();
  ASSERT_TRUE(page->IsShown());

  // The post chain's adaptation goes on changing the frame a little from
  // one frame to the next: without it the level's frames stay the same.
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  const std::vector<uint8_t> level = Draw();
  device_->BeginScene(0.0f);
  visualizer_->RenderViewports(&camera_, 33333);
  device_->Begin2D();
  page->DrawPage(float(kWidth), float(kHeight));
  device_->End2D();
  device_->EndFrame();
  std::vector<uint8_t> shown;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(device_->ReadBackBuffer(&shown, &w, &h));
  ASSERT_EQ(shown.size(), level.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/devmenu_level_frame.png").c_str(), shown.data(), kWidth, kHeight));

  // At 720 lines the page is 120 wide from x 50, four lines of 16 centred
  // on 400; the tooltip's box is 320 wide, 50 from the right edge.
  const float line = 16.0f, top = 400.0f - 2.0f * line, left = 50.0f, right = 170.0f;
  // Under the panel, clear of text: the title's line and the last entry's
  // line left of their texts, and the tooltip's box right of its text.
  const struct {
    int x, y;
    const char* what;
  } kUnder[] = {{int(left) + 6, int(top + 0.5f * line), "the title's line"},
                {int(left) + 6, int(top + 3.5f * line), "the last entry's line"},
                {kWidth - 50 - 300 + 280, 400, "the tooltip's box"}};
  for (const auto& c : kUnder) {
    const Vector3 before = Patch(level, c.x, c.y), after = Patch(shown, c.x, c.y);
    EXPECT_GT(before.x + before.y + before.z, 60.0f) << c.what << ": the level is too dark there to show the panel";
    const float b[3] = {before.x, before.y, before.z}, a[3] = {after.x, after.y, after.z};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k] * 64.0f / 255.0f, 4.0f) << c.what << ", channel " << k;
  }
  // Outside the page and the tooltip the level is as it was: the sky, the
  // walls and the ground, around and between the two.
  const int kOutside[][2] = {{900, 150}, {600, 250}, {300, 450}, {110, 300}, {110, 500}, {600, 400}, {1100, 600}};
  for (const auto& at : kOutside) {
    const Vector3 before = Patch(level, at[0], at[1]), after = Patch(shown, at[0], at[1]);
    EXPECT_LT(std::fabs(after.x - before.x) + std::fabs(after.y - before.y) + std::fabs(after.z - before.z), 6.0f)
        << "at " << at[0] << ", " << at[1];
  }
  // The title: white ink on its line, none there in the level's frame,
  // spanning "Tools" (5 glyphs of 7) centred on the page.
  auto white = [](const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[(size_t(y) * kWidth + size_t(x)) * 4];
    return p[0] > 230 && p[1] > 230 && p[2] > 230;
  };
  int inkLeft = kWidth, inkRight = -1, levelWhite = 0;
  for (int y = int(top); y < int(top + line); ++y)
    for (int x = int(left); x < int(right); ++x) {
      levelWhite += white(level, x, y);
      if (white(shown, x, y)) {
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
    }
  EXPECT_EQ(levelWhite, 0) << "the level is white behind the title";
  ASSERT_GE(inkRight, inkLeft) << "no title glyphs";
  EXPECT_NEAR(0.5f * float(inkLeft + inkRight), 0.5f * (left + right), 3.0f);
  EXPECT_NEAR(float(inkRight - inkLeft + 1), 5.0f * 7.0f, 4.0f);
}

// Two local players far apart: the first looks down the south straight, the
// second far beyond the level, away from it. The first viewport's half shows
// the buildings' shadows as it does when both players share its view: each
// viewport is shadowed by cascades fitted to its own camera (once every
// viewport used the last one's, and the first half lost its shadows).
TEST_F(SplitScreenFrameGlTest, EachViewportOfASplitScreenHasItsOwnShadowCascades) {
  BuildFrame();
  visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 2);
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
  visualizer_->SetSwitches(s);
  ASSERT_GT(s.shadowQuality, 0);
  auto draw = [&](const Vector3& secondEye, const Vector3& secondTarget) {
    KCORE::Camera cameras[2];
    cameras[0].matrix = LookAt({-30, 3, -76}, {0, 2.5f, -64});
    cameras[1].matrix = LookAt(secondEye, secondTarget);
    for (KCORE::Camera& c : cameras) {
      c.zNear = 0.5f;
      c.zFar = 1000.0f;
      c.fov = 1.5707964f;
    }
    device_->Acquire();
    for (int frame = 0; frame < kFrames; ++frame) {
      device_->BeginScene(0.0f);
      visualizer_->RenderViewports(cameras, 33333);
      device_->EndFrame();
    }
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
    return pixels;
  };
  const std::vector<uint8_t> shared = draw({-30, 3, -76}, {0, 2.5f, -64});
  const std::vector<uint8_t> apart = draw({0, 3, 600}, {0, 2.5f, 900});
  ASSERT_EQ(shared.size(), apart.size());
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/split_apart_frame.png").c_str(), apart.data(), kWidth, kHeight));
  uint32_t off = 0;
  for (int y = 0; y < kHeight / 2 - 4; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* a = &shared[(size_t(y) * kWidth + size_t(x)) * 4];
      const uint8_t* b = &apart[(size_t(y) * kWidth + size_t(x)) * 4];
      int worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
      off += worst > 24 ? 1 : 0;
    }
  EXPECT_LT(off, uint32_t(kWidth * kHeight / 200)) << "pixels of the first viewport that changed with the second's camera";
}

// A split screen with the post chain on: the first player looks up into the
// bright sky, the second at the shadowed ground and wall ahead ("split_exposure_frame.png").
// Each viewport's chain measures its own part of the frame, so the first's
// exposure falls and the second's rises, each as it does when the other
// viewport shows the same picture as itself (once one chain's exposure, adapted
// to the whole frame, served both).
TEST_F(SplitScreenFrameGlTest, EachViewportOfASplitScreenAdaptsItsOwnExposure) {
  BuildFrame();
  visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 2);
  KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
  ASSERT_TRUE(s.postProcess && s.hdr);
  KGRAPHICS::PostProcess* post = device_->GetPostProcess();
  ASSERT_NE(post, nullptr);
  const KCORE::Matrix4 sky = LookAt({-30, 3, -76}, {-28, 40, -70});
  const KCORE::Matrix4 dark = LookAt({-3.5f, 1.2f, -65}, {-3.3f, 0, -64.8f});
  constexpr int kAdaptFrames = 36;
  auto draw = [&](const KCORE::Matrix4& first, const KCORE::Matrix4& second, const char* png) {
    KCORE::Camera cameras[2];
    cameras[0].matrix = first;
    cameras[1].matrix = second;
    for (KCORE::Camera& c : cameras) {
      c.zNear = 0.5f;
      c.zFar = 1000.0f;
      c.fov = 1.5707964f;
    }
    for (uint32_t view = 0; view < 2; ++view) post->RestartAdaptation(view);
    device_->Acquire();
    for (int frame = 0; frame < kAdaptFrames; ++frame) {
      device_->BeginScene(0.0f);
      visualizer_->RenderViewports(cameras, 33333);
      device_->EndFrame();
    }
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
    if (png) EXPECT_TRUE(PLATFORM::WritePng((outputFolder_ + "/" + png).c_str(), pixels.data(), kWidth, kHeight));
    return std::array<float, 2>{post->GetExposure(0), post->GetExposure(1)};
  };
  // The first frames wait for the ambient map (the chain runs under them).
  draw(dark, sky, nullptr);
  const std::array<float, 2> bothSky = draw(sky, sky, nullptr);
  const std::array<float, 2> bothDark = draw(dark, dark, "split_dark_frame.png");
  const std::array<float, 2> split = draw(sky, dark, "split_exposure_frame.png");
  std::printf("exposure: sky %.3f %.3f, dark %.3f %.3f, split %.3f %.3f\n", bothSky[0], bothSky[1], bothDark[0],
              bothDark[1], split[0], split[1]);
  EXPECT_LT(split[0], 0.9f) << "the sky's viewport";
  EXPECT_GT(split[1], 1.1f) << "the dark viewport";
  EXPECT_NEAR(split[0], bothSky[0], 0.02f * bothSky[0]);
  EXPECT_NEAR(split[1], bothDark[1], 0.02f * bothDark[1]);
}
