#include "kvisual/reflection/CubeMapSet.h"

#include <gtest/gtest.h>

#include "kcore/thread/LoadingLocker.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/environment/Environment.h"
#include "../../kgraphics/GraphicsTestSupport.h"

namespace {

using KCORE::Vector3;

struct CountingDrawer final : KVISUAL::CubeMapSceneDrawer {
  void DrawLastLevels(const std::vector<KVISUAL::ModelInstance*>&, const KCORE::Camera&) override { ++calls; }
  int calls = 0;
};

std::size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
  return kgraphics_test::Matching(log, prefix).size();
}

// A recording device and small cube maps; the default size is back for the
// next test whatever this one did.
class CubeMapSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    KVISUAL::SetCubeMapQuality(1);
  }
  void TearDown() override { KVISUAL::SetCubeMapQuality(0); }
  kgraphics_test::DeviceFixture fixture{true, 64, 64};
};

TEST_F(CubeMapSetTest, OwnersShareTheMainCubeMapAndGiveBackOnlyTheirReference) {
  KVISUAL::CubeMapSet set(fixture.device);
  KCORE::Texture* shared = set.GetMainProbe().cubeMap;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->width, 128u);
  const int32_t references = shared->GetRefCount();
  KVISUAL::CubeMapProbe car;
  car.nearFlag = 0;
  car.mode = 0;
  EXPECT_TRUE(set.AddProbe(&car));
  EXPECT_EQ(car.cubeMap, shared);
  EXPECT_EQ(set.GetProbes().size(), 1u);  // only the main probe is listed
  EXPECT_EQ(shared->GetRefCount(), references + 1);
  EXPECT_TRUE(set.RemoveProbe(&car));
  EXPECT_EQ(car.cubeMap, nullptr);
  EXPECT_EQ(shared->GetRefCount(), references);
  EXPECT_EQ(set.GetTextures().size(), 1u);
  EXPECT_EQ(set.GetProbes().size(), 1u);
}

TEST_F(CubeMapSetTest, EveryFrameRendersSixFacesAndFiltersTheMainCubeMap) {
  KVISUAL::Environment environment(new KCORE::LoadingLockerDummy);
  KVISUAL::CubeMapSet set(fixture.device);
  CountingDrawer drawer;
  std::vector<KVISUAL::ModelInstance*> list;
  KCORE::Camera viewer;
  viewer.matrix.SetTranslation(Vector3(5, 1, 2));
  for (int frame = 0; frame < 2; ++frame) {
    fixture.device->BeginFrame(0.016f);
    fixture.recordingDevice->ClearLog();
    // The frame's shadow maps left their depth pass set: the faces draw with
    // the cube-map pass, and the frame's own comes back after them.
    fixture.device->materialPass = 6;
    set.RenderProbes(viewer, &environment, list, &drawer);
    EXPECT_EQ(fixture.device->materialPass, 6u) << frame;
    fixture.device->EndFrame();
    const auto& log = fixture.recordingDevice->GetLog();
    EXPECT_EQ(Count(log, "Clear"), 6u) << frame;
    // A half-size mip of each face, then eight blur passes of six faces.
    EXPECT_EQ(Count(log, "DrawPrimitiveUP"), 6u + 8u * 6u) << frame;
  }
  EXPECT_EQ(fixture.device->renderPhase, 0u);
  EXPECT_NE(set.GetMainProbe().cubeMap->word1 & 0x4u, 0u);
  EXPECT_EQ(set.GetStaticProbe().cubeMap->word1 & 0x4u, 0u);  // only on request
  // The same seed every frame: the same eight rotations.
  ASSERT_EQ(set.GetBlurRotations().size(), 8u);
  const KCORE::Matrix4 first = set.GetBlurRotations()[0];
  set.FilterCubeMap(set.GetMainProbe().cubeMap);
  EXPECT_EQ(set.GetBlurRotations()[0], first);

  // The frame's depth states survive the faces (their sky turns writes off).
  fixture.device->BeginFrame(0.016f);
  fixture.device->SetRenderState(2, 1);
  fixture.device->SetRenderState(3, 8);
  set.RenderStaticCubeMap(Vector3(0, 2, 0), &environment, list, &drawer);
  EXPECT_EQ(fixture.device->GetRenderState(2), 1u);
  EXPECT_EQ(fixture.device->GetRenderState(3), 8u);
  // Also when the last pass before them left the device's depth writes off
  // (lighting and image passes do): the materials drawn after the faces
  // still write depth.
  KGRAPHICS::Dev::Instance().SetDepthWrite(false);
  set.RenderStaticCubeMap(Vector3(0, 2, 0), &environment, list, &drawer);
  EXPECT_TRUE(fixture.device->GetRenderContext().GetDefaultDepthWrite());
  fixture.device->EndFrame();
  EXPECT_NE(set.GetStaticProbe().cubeMap->word1 & 0x4u, 0u);
}

TEST_F(CubeMapSetTest, NoListedProbeRendersNothing) {
  KVISUAL::CubeMapSet set(fixture.device);
  set.RemoveProbe(&set.GetMainProbe());
  EXPECT_TRUE(set.GetProbes().empty());
  std::vector<KVISUAL::ModelInstance*> list;
  fixture.device->BeginFrame(0.016f);
  fixture.recordingDevice->ClearLog();
  set.RenderProbes(KCORE::Camera(), nullptr, list, nullptr);
  fixture.device->EndFrame();
  EXPECT_EQ(Count(fixture.recordingDevice->GetLog(), "Clear"), 0u);
  EXPECT_EQ(Count(fixture.recordingDevice->GetLog(), "DrawPrimitiveUP"), 0u);
}

TEST(CubeFaceMatrixTest, FaceCamerasLookAlongTheCubeAxes) {
  const Vector3 forward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int face = 0; face < 6; ++face) {
    const KCORE::Matrix4 m = KVISUAL::CubeFaceMatrix(face, Vector3(1, 2, 3));
    EXPECT_EQ(m.GetRow3(2), forward[face]);
    EXPECT_EQ(m.GetRow3(0), m.GetRow3(1).Cross(forward[face]));
    EXPECT_EQ(m.GetTranslation(), Vector3(1, 2, 3));
  }
}

}  // namespace
