#include "kgame/render/Visualizer.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/LegacyDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace KGAME;

namespace {

// A renderer that notes each bucket operation instead of drawing.
class NotingRenderer : public KVISUAL::BatchRenderer {
 public:
  NotingRenderer(KGRAPHICS::LegacyDevice& device, std::vector<std::string>* notes)
      : BatchRenderer(device), notes_(notes) {}
  void DrawSorted(uint32_t b) override { Note("Sorted", b); }
  void DrawTransparent(uint32_t b) override { Note("Transparent", b); }
  void DrawRunsCutout(uint32_t b) override { Note("RunsCutout", b); }
  void DrawRunsBackToFront(uint32_t b) override { Note("RunsBackToFront", b); }
  void DrawRunsByTexture(uint32_t b) override { Note("RunsByTexture", b); }
  void DrawRunsBlended(uint32_t b, uint32_t mode) override { Note("RunsBlended" + std::to_string(mode), b); }
  void DrawSortedDirect(uint32_t b) override { Note("SortedDirect", b); }
  void DrawSortedIfAny(uint32_t b) override { Note("SortedIfAny", b); }

 private:
  void Note(const std::string& op, uint32_t b) { notes_->push_back(op + " " + std::to_string(b)); }
  std::vector<std::string>* notes_;
};

class TestWorld : public VisualizerWorld {
 public:
  explicit TestWorld(KGRAPHICS::LegacyDevice& device) : device_(device) {}
  bool TakeAmbientRedrawRequest() override {
    const bool r = request;
    request = false;
    return r;
  }
  void RenderAmbientShadowMap(int, int, const KCORE::Camera& camera, KVISUAL::BatchRenderer&) override {
    if (device_.BeginAmbientShadow(camera, KCORE::Matrix4())) device_.EndAmbientShadow();
    notes.push_back("ambient");
  }
  KCORE::Vector3 GetSunDirection() const override { return sun; }
  void RenderShadowMaps(int viewport, int, const KCORE::Camera&, const KCORE::Vector3& d, KVISUAL::BatchRenderer&,
                        bool firstFrame) override {
    shadowSun = d;
    notes.push_back("shadows " + std::to_string(viewport) + (firstFrame ? " first" : ""));
  }
  void RenderStaticReflection(const KCORE::Vector3&, uint32_t) override { notes.push_back("static cube"); }
  void DrawBackground(const KCORE::Camera&) override { notes.push_back("background"); }
  void DrawEffects(const KCORE::Camera&, int viewport) override { notes.push_back("effects " + std::to_string(viewport)); }
  void DrawSkidMarks(const KCORE::Camera&) override { notes.push_back("skid marks"); }

  bool request = false;
  KCORE::Vector3 sun{0, 1, 0};
  KCORE::Vector3 shadowSun;
  std::vector<std::string> notes;

 private:
  KGRAPHICS::LegacyDevice& device_;
};

class VisualizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    device = fixture.device;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    for (KCORE::Camera& c : cameras) {
      c.fov = 1.2f;
      c.zNear = 0.5f;
      c.zFar = 300.0f;
    }
  }
  std::unique_ptr<Visualizer> Make(int viewports) {
    auto v = std::make_unique<Visualizer>(*device, world, viewports);
    for (int i = 0; i < viewports; ++i) v->SetRenderer(i, std::make_unique<NotingRenderer>(*device, &world.notes));
    return v;
  }
  void Frame(Visualizer& v, uint64_t step = 16667) {
    device->BeginScene(0.0f);
    v.RenderViewports(cameras, step);
    device->EndFrame();
  }
  kgraphics_test::DeviceFixture fixture{true, 64, 32};
  KGRAPHICS::LegacyDevice* device = nullptr;
  TestWorld world{*fixture.device};
  KCORE::Camera cameras[2];
};

TEST_F(VisualizerTest, TwelveBlackFramesAfterARedrawRequest) {
  auto v = Make(1);
  for (int i = 0; i < 20; ++i) Frame(*v);  // the first request (at set-up) settles
  ASSERT_FALSE(v->WasFrameHidden());
  world.request = true;
  int hidden = 0;
  for (int i = 0; i < 20; ++i) {
    Frame(*v);
    if (!v->WasFrameHidden()) break;
    ++hidden;
  }
  EXPECT_EQ(hidden, 12);
  EXPECT_EQ(v->GetAmbientState(), 3);
}

TEST_F(VisualizerTest, ViewportPassesDrawTheirBucketsInOrder) {
  auto v = Make(1);
  world.notes.clear();
  Frame(*v);
  const std::vector<std::string> expected = {
      "static cube",
      // main pass
      "Sorted 2", "Sorted 12", "Sorted 19", "SortedIfAny 16", "Sorted 0", "RunsCutout 13", "RunsCutout 14", "Sorted 1",
      "SortedDirect 8", "Sorted 3", "Sorted 18", "Transparent 10", "RunsCutout 15", "skid marks", "background",
      "RunsByTexture 11",
      // transparent pass
      "background", "RunsBlended2 19", "RunsBackToFront 9", "Transparent 4",
      // effects pass
      "RunsBackToFront 5", "RunsBackToFront 6", "Sorted 7", "effects 0"};
  std::vector<std::string> got;
  for (const std::string& n : world.notes)
    if (n.rfind("shadows", 0) != 0) got.push_back(n);
  EXPECT_EQ(got, expected);
}

TEST_F(VisualizerTest, MainPassStencilMarksAndTests) {
  auto v = Make(1);
  Frame(*v);
  fixture.recordingDevice->ClearLog();
  device->BeginScene(0.0f);
  v->DrawMainPass(cameras[0], 0);
  device->EndScene();
  std::vector<std::string> refs;
  for (const std::string& line : fixture.recordingDevice->GetLog())
    if (line.rfind("SetRenderState STENCILREF", 0) == 0 || line.rfind("SetRenderState STENCILFUNC", 0) == 0 ||
        line.rfind("Clear 4", 0) == 0)
      refs.push_back(line);
  // replace 0 (buckets 2, 12, 19), replace 1 (16, 0, ...), replace 0 (18),
  // not-equal 0 (10, 15), the stencil cleared to 255, not-equal 0 for the background.
  const std::vector<std::string> expected = {
      "SetRenderState STENCILFUNC 8", "SetRenderState STENCILREF 0", "SetRenderState STENCILFUNC 8",
      "SetRenderState STENCILREF 1",  "SetRenderState STENCILFUNC 8", "SetRenderState STENCILREF 0",
      "SetRenderState STENCILFUNC 6", "SetRenderState STENCILREF 0", "Clear 4 0x00000000 0 255",
      "SetRenderState STENCILFUNC 6", "SetRenderState STENCILREF 0"};
  EXPECT_EQ(refs, expected);
}

TEST_F(VisualizerTest, SwitchesAndCameraSetUpActPerFrame) {
  auto two = Make(2);
  Frame(*two, 0);
  EXPECT_FLOAT_EQ(cameras[0].aspect, 4.0f);  // twice 64 / 32
  EXPECT_FLOAT_EQ(two->GetFrameRateScale(), 33.333332f);
  auto one = Make(1);
  Frame(*one, 33333);
  EXPECT_FLOAT_EQ(cameras[0].aspect, 2.0f);
  EXPECT_NEAR(one->GetFrameRateScale(), 1.0f, 1e-4f);
  world.sun = {0, 0.0001f, 0};
  Frame(*one);
  const float s = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(world.shadowSun.x, s, 1e-6f);
  world.notes.clear();
  one->switches.shadowQuality = 0;
  one->switches.hdr = false;
  one->switches.motionBlur = false;
  Frame(*one);
  for (const std::string& n : world.notes) EXPECT_NE(n.rfind("shadows", 0), 0u) << n;
  EXPECT_EQ(device->frameOptions[0], 0);
  EXPECT_EQ(device->frameOptions[4], 0);
  EXPECT_EQ(device->frameOptions[8], 0);
}

}  // namespace
