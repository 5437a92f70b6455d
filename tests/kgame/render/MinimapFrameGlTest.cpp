// The minimap over the sample level's frame on OpenGL at 1280 x 720: the
// map texture, the outline of the sample course with its checkpoint sector
// white, the own car's marker in the middle and the markers of the cars
// near it. The frame is written beside the build ("minimap_frame.png") and
// compared with the reference; where the map lies the frame changed from the
// frame without it, away from it nothing did.

#include "kgame/minimap/Minimap2.h"
#include "SampleLevelFrame.h"

#include "kengine/engine/GameClient.h"
#include "kvisual/environment/Environment.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/TrackGates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMinimapFrameWidth = kgame_render_test::kFrameWidth;
constexpr int kMinimapFrameHeight = kgame_render_test::kFrameHeight;

class MinimapFrameGlTest : public kgame_render_test::SampleLevelFrame {
 protected:
  MinimapFrameGlTest() : SampleLevelFrame("minimap frame") {}

  void TearDown() override {
    if (minimap_) minimap_->Release();
    minimap_ = nullptr;
    client_.reset();
    SampleLevelFrame::TearDown();
  }

  // The level as the level frame test sees it (post chain off), and the
  // minimap of car 0 as the racing HUD rule places it, with the background.
  void Build() {
    LoadTrack(2);
    KVISUAL::Environment* environment = track_->GetEnvironment();
    environment->ReadSettings("Data.Weather.Sample");
    scene_ = track_->GetScene();
    ASSERT_NE(scene_, nullptr);
    visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 1);
    KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
    s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
    visualizer_->SetSwitches(s);
    // The level frame test's view: from (-30, 3, -76) towards (0, 2.5, -64).
    const KCORE::Vector3 eye(-30, 3, -76);
    const KCORE::Vector3 f = (KCORE::Vector3(0, 2.5f, -64) - eye).Normalized();
    const KCORE::Vector3 x = KCORE::Vector3(0, 1, 0).Cross(f).Normalized();
    camera_.matrix = KCORE::Matrix4::FromAxes(x, f.Cross(x), f);
    camera_.matrix.SetTranslation(eye);
    camera_.zNear = 0.5f;
    camera_.zFar = 1000.0f;
    camera_.fov = 1.5707964f;

    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    const char* base = "Client.Cars.Car0.HUD.Minimap.";
    pool_.SetValue<float>(KCORE::PropertyPath((std::string(base) + "ViewDistance").c_str()), 200.0f);
    pool_.SetValue<bool>(KCORE::PropertyPath((std::string(base) + "GenerateTrack").c_str()), true);
    pool_.SetValue<bool>(KCORE::PropertyPath((std::string(base) + "Background").c_str()), true);
    pool_.SetValue<bool>(KCORE::PropertyPath((std::string(base) + "StaticView").c_str()), false);
    minimap_ = new KGAME::Minimap2(client_.get(), "Cars.Car0.HUD", "Minimap");
    minimap_->Init();
    const KGAME::CheckpointManager& checkpoints = track_->GetCheckpoints();
    ASSERT_GT(checkpoints.GetCount(), 0);
    minimap_->BuildMap(&track_->GetSectorManager().GetMainRoute(), &checkpoints.Get(0), 200.0f, true);
  }

  // Frames of the level, the minimap drawn over the last one when asked.
  std::vector<uint8_t> Draw(int frames, bool withMinimap) {
    device_->Acquire();
    for (int frame = 0; frame < frames; ++frame) {
      device_->BeginScene(0.0f);
      visualizer_->RenderViewports(&camera_, 33333);
      if (withMinimap && frame + 1 == frames) minimap_->Draw(own_, others_);
      device_->EndFrame();
    }
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
    EXPECT_EQ(w, uint32_t(kMinimapFrameWidth));
    EXPECT_EQ(h, uint32_t(kMinimapFrameHeight));
    return pixels;
  }

  // Blue, green, red of a pixel.
  static std::vector<int> At(const std::vector<uint8_t>& pixels, int x, int y) {
    const uint8_t* p = &pixels[(size_t(y) * kMinimapFrameWidth + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }

  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::Minimap2* minimap_ = nullptr;
  // The own car where the camera stands, heading where it looks; one car
  // ahead, one to the left behind, one far away.
  KGAME::MinimapCar own_ = KGAME::MinimapCar::FromBody(-30.0f, -76.0f, 0.9284767f, 0.3713907f);
  std::vector<KGAME::MinimapCar> others_{KGAME::MinimapCar::FromBody(-10.0f, -68.0f, 0.9284767f, 0.3713907f),
                                         KGAME::MinimapCar::FromBody(-45.0f, -60.0f, 0.0f, 1.0f),
                                         KGAME::MinimapCar::FromBody(400.0f, 300.0f, 1.0f, 0.0f)};
};

TEST_F(MinimapFrameGlTest, MapOutlineAndMarkersOverTheSampleLevel) {
  Build();
  ASSERT_TRUE(minimap_->HasBackground());
  ASSERT_FALSE(minimap_->GetTrackMap().GetOutline().empty());
  const std::vector<uint8_t> without = Draw(18, false);
  const std::vector<uint8_t> with = Draw(1, true);
  ASSERT_EQ(with.size(), without.size());
  const std::string written = outputFolder_ + "/minimap_frame.png";
  ASSERT_TRUE(PLATFORM::WritePng(written.c_str(), with.data(), kMinimapFrameWidth, kMinimapFrameHeight)) << written;

  // The 1,024-wide layout at 1280: 1.25 pixels a unit. The map square runs
  // from (125, 437) to (325, 637); the own car's marker sits in its middle.
  const float k = kMinimapFrameWidth / 1024.0f;
  const std::vector<int> own = At(with, int(180 * k), int(430 * k));
  EXPECT_GT(own[2], 200) << "the own car's marker is yellow";
  EXPECT_GT(own[1], 160);
  EXPECT_LT(own[0], 120);
  int changedInside = 0, changedOutside = 0;
  for (int y = 0; y < kMinimapFrameHeight; y += 4)
    for (int x = 0; x < kMinimapFrameWidth; x += 4) {
      const bool inside = x >= int(100 * k) && x < int(260 * k) && y >= int(350 * k) && y < int(510 * k);
      const std::vector<int> a = At(with, x, y), b = At(without, x, y);
      const bool changed = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
      (inside ? changedInside : changedOutside) += changed ? 1 : 0;
    }
  EXPECT_GT(changedInside, 40 * 40 / 2) << "the translucent map darkens its square";
  EXPECT_EQ(changedOutside, 0);

  std::vector<uint8_t> reference;
  uint32_t rw = 0, rh = 0;
  const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/kgame/reference/minimap_frame.png";
  ASSERT_TRUE(PLATFORM::ReadPng(path.c_str(), &reference, &rw, &rh)) << path;
  ASSERT_EQ(rw, uint32_t(kMinimapFrameWidth));
  ASSERT_EQ(rh, uint32_t(kMinimapFrameHeight));
  const uint32_t off = kgraphics_test::PixelsOffReference(with, reference);
  EXPECT_LE(off, uint32_t(kMinimapFrameWidth * kMinimapFrameHeight / 100))
      << "pixels of " << written << " off the reference: " << off;
}

}  // namespace
