#include "kgame/render/LevelWorld.h"

#include "kcore/math/Frustum.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/renderer/AmbientShadowMap.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/visibility/ModelInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Notes the bucket draws and how many entries each bucket held.
class CountingRenderer : public KVISUAL::BatchRenderer {
 public:
  explicit CountingRenderer(KGRAPHICS::LegacyDevice& device) : BatchRenderer(device) {}
  void DrawSorted(uint32_t b) override { Note("Sorted", b); }
  void DrawRunsCutout(uint32_t b) override { Note("RunsCutout", b); }
  void DrawSortedIfAny(uint32_t b) override { Note("SortedIfAny", b); }
  std::vector<std::string> notes;

 private:
  void Note(const std::string& op, uint32_t b) { notes.push_back(op + " " + std::to_string(b)); }
};

class LevelWorldTest : public kvisual_test::LevelFixture {
 protected:
  KCORE::Camera Camera() const {
    KCORE::Camera camera;
    camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 16.0f / 9.0f, 0.5f, 2000.0f);
    camera.zNear = 0.5f;
    camera.matrix.SetTranslation({0, 10, -60});
    return camera;
  }
  // Never initialised: the tests only queue and note.
  KGRAPHICS::LegacyDevice device_;
};

TEST_F(LevelWorldTest, GatheredInstancesFillTheViewportsBuckets) {
  Load();
  Tick();
  KGAME::LevelWorld world(device_, *visibility_, nullptr);
  world.PrepareFrame(2);
  CountingRenderer renderer(device_);
  const uint32_t gathered = world.GatherInstances(Camera(), 1, renderer);
  EXPECT_GT(gathered, 0u);
  uint32_t queued = 0;
  for (uint32_t b = 0; b < KVISUAL::BatchRenderer::kBuckets; ++b) queued += renderer.GetCount(b);
  EXPECT_GT(queued, 0u);
  EXPECT_EQ(world.GetBatches(1).GetBatchCount(), queued);
  EXPECT_EQ(world.GetBatches(0).GetBatchCount(), 0u) << "each viewport keeps its own batches";

  // The next frame starts over: nothing piles up.
  renderer.Reset();
  EXPECT_EQ(world.GatherInstances(Camera(), 1, renderer), gathered);
  EXPECT_EQ(world.GetBatches(1).GetBatchCount(), queued);
  // The sample level's lights near the road are gathered as light data.
  const KGRAPHICS::LightData* lights[8] = {};
  const uint32_t lit = world.GatherLights(Camera(), lights, 8);
  EXPECT_GT(lit, 0u);
  for (uint32_t i = 0; i < lit; ++i) EXPECT_GT(lights[i]->radius, 0.0f);
  EXPECT_EQ(world.GatherLights(Camera(), lights, 0), 0u);
  // Without an environment the sun stands overhead and there is no sky to draw.
  EXPECT_FLOAT_EQ(world.GetSunDirection().y, 1.0f);
  world.DrawBackground(Camera());
}

TEST_F(LevelWorldTest, SunPassGetsTheBoxesOfCascadesZeroToTwoAsTheFittingWoundThem) {
  // Cascade c is lit beyond the box of cascade c - 1, selected by the box's
  // far side: the faces must keep their order and winding.
  Load();
  Tick();
  KGAME::LevelWorld world(device_, *visibility_, nullptr);
  world.PrepareFrame(1);
  CountingRenderer renderer(device_);
  world.RenderShadowMaps(0, 1, Camera(), KCORE::Vector3(-0.9f, -0.4f, -0.2f).Normalized(), renderer, true);
  const KGRAPHICS::CascadeVolume* volumes = world.GetCascadeVolumes();
  ASSERT_NE(volumes, nullptr);
  for (int c = 0; c < 3; ++c)
    for (int f = 0; f < 6; ++f)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(volumes[c].corners[f * 4 + k], KVISUAL::GetShadowCascade(c).boxFaces[f][k]) << c << " " << f;
}

TEST_F(LevelWorldTest, CasterDrawerSubmitsThenDrawsEachBucketByItsKind) {
  Load();
  Tick();
  std::vector<KVISUAL::ModelInstance*> casters;
  visibility_->CullView(Camera(), casters, 1000.0f, false, true, -1.0f);
  ASSERT_FALSE(casters.empty());
  CountingRenderer renderer(device_);
  KVISUAL::InstanceBatches batches;
  KGAME::BatchCasterDrawer drawer(renderer, batches);
  const int order[] = {16, 0, 13, 1};
  drawer.DrawCasters(casters, Camera(), 0, order, 4);
  EXPECT_EQ(renderer.notes, (std::vector<std::string>{"SortedIfAny 16", "Sorted 0", "RunsCutout 13", "Sorted 1"}));
  EXPECT_GT(batches.GetBatchCount(), 0u);
  // An empty caster list draws nothing and keeps the last queue.
  renderer.notes.clear();
  drawer.DrawCasters({}, Camera(), 0, order, 4);
  EXPECT_TRUE(renderer.notes.empty());
}

}  // namespace

namespace {

// The top-down ambient map's world-to-map matrix reaches the device, whose
// ambient pass looks the map up through it (once the shadow target kept it
// to itself and the map was read through the identity).
TEST(DeviceShadowTargetTest, TheAmbientMatrixReachesTheDevicesAmbientMap) {
  kgraphics_test::DeviceFixture fixture{true};
  ASSERT_TRUE(fixture.ok);
  KGRAPHICS::LegacyDevice& device = *fixture.device;
  device.LoadShaders(kgraphics_test::ShaderFolder().c_str());
  ASSERT_TRUE(device.CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  ASSERT_NE(device.GetSceneTargets()->ambient, nullptr);
  device.BeginScene(0.0f);
  KGAME::DeviceShadowTarget target(device);
  KCORE::Matrix4 worldToMap;
  worldToMap.m[0] = 0.01f;
  worldToMap.m[10] = 0.002f;
  worldToMap.SetTranslation({0.5f, 0.25f, 0.125f});
  target.SetAmbientShadowMatrix(worldToMap);
  KCORE::Camera camera;
  camera.frustum = KCORE::FrustumRecord{-100, 100, -100, 100, 1, 500, 1};
  ASSERT_TRUE(target.BeginAmbientShadow(camera, worldToMap));
  target.EndAmbientShadow();
  device.EndScene();
  const KCORE::Matrix4& seen = device.GetSceneTargets()->ambient->GetWorldToMap();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(seen.m[i], worldToMap.m[i]) << i;
}

}  // namespace
