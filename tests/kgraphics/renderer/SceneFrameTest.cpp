/*
 * Drives rendering phases against a recording device layer, then checks the command log, the
 * sampler and target state held by Dev, and the getters of the passes. The shared fixture loads
 * shaders, creates the render passes and opens a scene before a test body runs. RunFrame goes
 * through optional shadows, scene colour, geometry buffer, lighting and post-process in that
 * order, because later phases read what earlier ones leave bound. The light tests skip the frame
 * and call the lighting pass directly, so their counts cover its commands alone. The kernel layout
 * test works on plain arrays and needs no device.
 */
#include "kgraphics/device/LegacyDevice.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/renderer/AmbientShadowMap.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/renderer/DeferredLighting.h"
#include "kgraphics/renderer/DeformationTexture.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/renderer/ShadowMap.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace KGRAPHICS;
using kgraphics_test::Matching;

namespace {

// The half extent at the near plane equals the near distance (0.5 at depth 0.5), so the view is 90
// degrees wide and high, and a point at depth z lies inside the side planes while |x| and |y| are
// at most z. With an identity matrix, world and view coordinates coincide, which lets the tests
// below read a light's z as its view depth. The near and far distances go both into the frustum
// record and into the separate zNear and zFar, and must agree.
KCORE::Camera MakeCamera() {
  KCORE::Camera camera;
  camera.matrix = KCORE::Matrix4();  // at the origin looking down +z
  const float near = 0.5f, far = 200.0f, right = near;
  camera.frustum = KCORE::FrustumRecord{-right, right, -right, right, near, far, 0};
  camera.zNear = near;
  camera.zFar = far;
  return camera;
}

// Builds a white light of type 0. The braces value-initialise the record, so fields not set here
// have defined contents before a test overrides them.
LightData Omni(float x, float y, float z, float radius) {
  LightData l{};
  l.world.SetTranslation({x, y, z});
  l.colour[0] = l.colour[1] = l.colour[2] = 1.0f;
  l.radius = radius;
  l.type = 0;
  return l;
}

LightData Spot(float x, float y, float z, float radius, float coneCosine) {
  LightData l = Omni(x, y, z, radius);
  l.type = 1;
  l.cosHalfAngle = coneCosine;
  return l;
}

// Holds a 64 by 48 device whose layer records its commands. The fixture member owns the setup;
// device, layer and scene are plain pointers filled in by SetUp and are not released here.
class SceneFrameTest : public ::testing::Test {
 protected:
  // The order matters: shaders are loaded before the passes are created, the targets are fetched
  // once the passes exist, and the scene is opened last. A failed assertion here makes gtest skip
  // the test body but still run TearDown.
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    device = fixture.device;
    layer = fixture.recordingDevice;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    scene = device->GetSceneTargets();
    device->BeginScene(0.0f);
  }
  // The null test covers a SetUp that stopped at its first assertion, before device was assigned.
  // The frame test covers a scene that was never opened or is already closed.
  void TearDown() override {
    if (device && device->IsInFrame()) device->EndScene();
  }
  // The whole frame in the frame driver's order.
  void RunFrame(const LightData* const* lights, bool shadows) {
    KCORE::Camera camera = MakeCamera();
    // Applies the device's stored options again at the start of the frame, so flags changed
    // directly on a pass between frames are overwritten by the options.
    device->SetFrameOptions(device->frameOptions);
    if (shadows) {
      // Each cascade gets its own complete begin and end sequence, rather than one shadow phase
      // around all four.
      for (uint32_t c = 0; c < 4; ++c) {
        device->BeginShadowMaps(camera, KCORE::Matrix4(), 4);
        device->BeginShadowCascade(c, camera, KCORE::Matrix4());
        device->EndShadowMaps();
        device->EndShadowPhase(0);
      }
    }
    device->BeginSceneColor();
    device->BeginGeometryBuffer();
    // No geometry is drawn; this clear is the only thing that fills the geometry buffer before
    // lighting reads it.
    Dev::Instance().Clear(0xFFFFFFFFu, 1.0f, 7);
    device->EndGeometryBuffer();
    device->SetLightingCamera(camera);
    KCORE::Matrix4 cascades[4];
    // The light list ends at its first null pointer, so callers pass at least that one entry.
    // Without shadows the cascade matrices are null, which is a different case from passing four
    // default matrices.
    device->DrawDeferredLighting(lights, shadows ? cascades : nullptr, nullptr);
    device->EndSceneColor();
    device->RunPostProcess(0, nullptr);
  }
  std::vector<std::string> Log() const { return layer->GetLog(); }
  // Reads the log afresh on each call, so the count covers what was recorded since the last
  // ClearLog.
  size_t Count(const std::string& prefix) const { return Matching(Log(), prefix).size(); }

  kgraphics_test::DeviceFixture fixture{true, 64, 48};
  LegacyDevice* device = nullptr;
  PLATFORM::RecordingDevice* layer = nullptr;
  SceneTargets* scene = nullptr;
};

TEST_F(SceneFrameTest, TargetsAndPassesAreMadeOnceWithTheRenderSize) {
  EXPECT_EQ(scene->width, 64u);
  EXPECT_EQ(scene->height, 48u);
  EXPECT_EQ(scene->hdrColour->format, uint32_t(PLATFORM::GFMT_A16B16G16R16F));
  EXPECT_EQ(scene->geometryDepth->format, uint32_t(PLATFORM::GFMT_R32F));
  EXPECT_EQ(scene->linearDepth->format, uint32_t(PLATFORM::GFMT_R32F));
  ASSERT_NE(scene->post, nullptr);
  EXPECT_EQ(PostProcess::GetInstance(), scene->post);
  // Half of the 64 pixel width is 32; the glow blur target is an eighth of the height, 48 / 8 = 6.
  EXPECT_EQ(scene->post->GetTarget(PostProcess::HalfColour)->width, 32u);
  EXPECT_EQ(scene->post->GetTarget(PostProcess::GlowBlur)->height, 6u);
  EXPECT_EQ(scene->shadow->GetCascadeMaps()[4]->width, device->GetShadowMapSize());
  EXPECT_EQ(scene->shadow->GetDepthSurface()->width, device->GetShadowMapSize() * 2);
  // Creating the passes a second time succeeds and keeps the same SceneTargets object, so pointers
  // taken from the first call stay usable.
  EXPECT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  EXPECT_EQ(device->GetSceneTargets(), scene);
}

TEST_F(SceneFrameTest, PhasesAndSamplerHandOffsFollowTheFrame) {
  Dev& dev = Dev::Instance();
  KCORE::Camera camera = MakeCamera();
  device->BeginShadowMaps(camera, KCORE::Matrix4::Translation({1, 2, 3}), 4);
  EXPECT_EQ(device->renderPhase, 2u);
  EXPECT_EQ(device->materialPass, 6u);
  device->BeginShadowCascade(0, camera, KCORE::Matrix4());
  EXPECT_EQ(scene->shadow->GetCurrentCascade(), 0);
  device->EndShadowMaps();
  device->EndShadowPhase(0);
  // The matrix given to BeginShadowMaps is still available after the shadow phase has ended, while
  // the current cascade has gone back to -1, its value outside a cascade.
  EXPECT_EQ(device->GetShadowMatrix().GetTranslation(), KCORE::Vector3(1, 2, 3));
  EXPECT_EQ(scene->shadow->GetCurrentCascade(), -1);
  // Taken before either Begin call. The scene colour and geometry buffer together add two entries,
  // and the stack must be back at this size after EndSceneColor, which catches an unbalanced push
  // or pop.
  const uint32_t stack = dev.GetStackSize();
  device->BeginSceneColor();
  EXPECT_EQ(scene->sceneColour, scene->hdrColour);
  device->BeginGeometryBuffer();
  EXPECT_EQ(dev.GetStackSize(), stack + 2);
  EXPECT_EQ(device->renderPhase, 1u);
  EXPECT_EQ(device->materialPass, 2u);
  EXPECT_EQ(dev.GetTop()->targets[3].texture, scene->geometryDepth);
  EXPECT_EQ(dev.GetTop()->flags & 1, 1u);  // the scene's depth-stencil surface is kept
  device->EndGeometryBuffer();
  EXPECT_EQ(device->renderPhase, 0u);
  // Ending the geometry buffer hands its results over: the linear depth and the first depth
  // pyramid level are bound here, ahead of the lighting that samples them.
  EXPECT_EQ(dev.GetSampler(11).texture, scene->linearDepth);
  EXPECT_EQ(dev.GetSampler(11).filter, 0u);
  EXPECT_EQ(dev.GetSampler(12).texture, scene->post->GetTarget(PostProcess::DepthPyramid0));
  device->SetLightingCamera(camera);
  const LightData* none[1] = {nullptr};
  device->DrawDeferredLighting(none, nullptr, nullptr);
  EXPECT_EQ(device->renderPhase, 3u);
  EXPECT_EQ(dev.GetSampler(14).texture, scene->gbuffer[0]);
  EXPECT_EQ(dev.GetSampler(15).texture, scene->gbuffer[1]);
  EXPECT_EQ(dev.GetSampler(8).texture, scene->gbuffer[2]);
  // With no cascade matrices given, sampler 10 and the last of the four samplers from 16 on both
  // hold map 4.
  EXPECT_EQ(dev.GetSampler(10).texture, scene->shadow->GetCascadeMaps()[4]);
  EXPECT_EQ(dev.GetSampler(16 + 3).texture, scene->shadow->GetCascadeMaps()[4]);
  device->EndSceneColor();
  EXPECT_EQ(dev.GetStackSize(), stack);
  device->RunPostProcess(0, nullptr);
  // Post-processing ends the use of the scene colour and unbinds the shadow maps, so a later pass
  // that renders to those maps does not find them still bound as textures.
  EXPECT_EQ(scene->sceneColour, nullptr);
  EXPECT_EQ(dev.GetSampler(10).texture, nullptr);
  EXPECT_EQ(dev.GetSampler(16 + 3).texture, nullptr);
  device->BeginCubeMapPass();
  EXPECT_EQ(device->materialPass, 4u);
  device->EndCubeMapPass();
  EXPECT_EQ(device->materialPass, 0u);
}

TEST_F(SceneFrameTest, FrameOptionsActPerFrame) {
  // A single null entry is an empty, correctly terminated light list.
  const LightData* none[1] = {nullptr};
  // HDR off: the LDR colour and no tone map; post-process off: one copy to the display.
  const uint8_t plain[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  device->SetFrameOptions(plain);
  layer->ClearLog();
  RunFrame(none, false);
  // Serves as the baseline for the full frame below, so the comparison does not depend on how many
  // draws the fixed part of a frame takes.
  const size_t plainDraws = Count("DrawIndexedPrimitive");
  EXPECT_EQ(Count("QueryBegin"), 0u);
  // Everything on: tone map, antialiasing, bloom, motion blur, depth of field and the histogram query.
  const uint8_t all[9] = {1, 1, 1, 1, 1, 1, 0, 1, 1};
  device->SetFrameOptions(all);
  layer->ClearLog();
  RunFrame(none, true);
  EXPECT_EQ(Count("QueryBegin"), 1u);
  EXPECT_GT(Count("DrawIndexedPrimitive"), plainDraws + 20);
  // The enable flags follow the options of each frame, whatever was set between frames.
  scene->post->SetDepthOfFieldEnabled(true);
  // Differs from the full set only in entry 7, which switches depth of field. The pass was enabled
  // by hand just before, so the flag can only end up false if the options override it.
  const uint8_t noDof[9] = {1, 1, 1, 1, 1, 1, 0, 0, 1};
  device->SetFrameOptions(noDof);
  RunFrame(none, true);
  EXPECT_FALSE(scene->post->IsDepthOfFieldEnabled());
}

TEST_F(SceneFrameTest, OcclusionQualityZeroUsesTheAmbientShaderWithoutOcclusion) {
  const LightData* none[1] = {nullptr};
  Shader* plain = FindShader((kgraphics_test::ShaderFolder() + "deferred_unlit_nossao").c_str());
  Shader* ssao = FindShader((kgraphics_test::ShaderFolder() + "deferred_ssao").c_str());
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(ssao, nullptr);
  // The log identifies a shader by the generated name of its pixel shader object, so the expected
  // line is built from the loaded shader and not from its file name.
  const std::string plainLine = "SetPixelShader " + PLATFORM::GfxName(plain->pixel->shader, "sh");
  const std::string ssaoLine = "SetPixelShader " + PLATFORM::GfxName(ssao->pixel->shader, "sh");
  device->SetOcclusionQuality(0);
  layer->ClearLog();
  RunFrame(none, false);
  EXPECT_EQ(Count(plainLine), 1u);
  EXPECT_EQ(Count(ssaoLine), 0u);
  device->SetOcclusionQuality(1);
  layer->ClearLog();
  RunFrame(none, false);
  EXPECT_EQ(Count(plainLine), 0u);
  EXPECT_EQ(Count(ssaoLine), 1u);
}

// ---------------------------------------------------------------------------
// Lights.

class LightPassTest : public SceneFrameTest {
 protected:
  // Copies the list to append the null terminator DrawLights stops at, and clears the log right
  // before the call so that counts hold only its commands. The lights are passed by pointer and
  // GetLastOrder is compared with those addresses, so they must outlive the checks.
  void Draw(const std::vector<const LightData*>& list) {
    std::vector<const LightData*> terminated = list;
    terminated.push_back(nullptr);
    LightingInputs in;
    layer->ClearLog();
    lighting().DrawLights(device->GetRenderContext(), terminated.data(), in, camera);
  }
  DeferredLighting& lighting() { return *scene->lighting; }
  KCORE::Camera camera = MakeCamera();
};

TEST_F(LightPassTest, EmptyListMarksNothingAndDrawsNoVolume) {
  Draw({});
  // One stencil marking quad (clipped away in front of the near plane) and no light volume.
  EXPECT_EQ(Count("DrawPrimitiveUP"), 1u);
  EXPECT_TRUE(lighting().GetLastOrder().empty());
}

TEST_F(LightPassTest, StencilMarksWithReplaceAndLightsTestWithKeep) {
  // At depth 50 with radius 5 the light reaches no closer than 45, far beyond the near plane at
  // 0.5, so it takes the far path with its stencil mark.
  LightData far = Omni(0, 0, 50, 5);
  Draw({&far});
  const std::vector<std::string> log = Log();
  // Marking: not-equal 0, pass replace, colour writes off around the draw; lighting: all keep.
  std::vector<std::string> stencil;
  // Keeps the matching lines in log order, draws included, so that a draw issued before the
  // marking state is complete would break the comparison. The space after COLORWRITEENABLE keeps
  // out longer state names that start the same way.
  for (const std::string& line : log)
    if (line.find("STENCIL") != std::string::npos || line.find("COLORWRITEENABLE ") != std::string::npos ||
        line.rfind("DrawPrimitiveUP", 0) == 0)
      stencil.push_back(line);
  const std::vector<std::string> expected = {
      "SetRenderState STENCILENABLE 1",   "SetRenderState STENCILWRITEMASK 255", "SetRenderState STENCILFUNC 6",
      "SetRenderState STENCILREF 0",      "SetRenderState STENCILMASK 255",      "SetRenderState STENCILFAIL 1",
      "SetRenderState STENCILZFAIL 1",    "SetRenderState STENCILPASS 3",        "SetRenderState COLORWRITEENABLE 0",
  };
  // Must hold before the next line, which builds a range of that many elements from the start of
  // the vector.
  ASSERT_GE(stencil.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(stencil.begin(), stencil.begin() + expected.size()), expected);
  EXPECT_NE(std::find(stencil.begin(), stencil.end(), "SetRenderState STENCILPASS 1"), stencil.end());
  EXPECT_EQ(stencil.back(), "SetRenderState STENCILENABLE 0");
  EXPECT_EQ(Count("DrawPrimitiveUP"), 2u);  // the mark and one omni quad
}

TEST_F(LightPassTest, LightColoursScaleByTheirGroupsPublishedScale) {
  const float scales[kLightGroupCount] = {0.5f, 1.0f, 1.0f, 1.0f, 2.0f, 1.0f};
  // Covers two valid groups, an index just past the six entries (6), a negative index and a null
  // table. The last three must fall back to a scale of 1 instead of reading the table.
  struct Case {
    const float* table;
    int16_t group;
    float scale;
  } cases[] = {{scales, 4, 2.0f}, {scales, 0, 0.5f}, {scales, 6, 1.0f}, {scales, -1, 1.0f}, {nullptr, 4, 1.0f}};
  for (const Case& c : cases) {
    SetLightGroupScales(c.table);
    LightData far = Omni(0, 0, 50, 5);
    // Green is half of red, which shows that the scale multiplies the colour rather than replacing
    // it: group 4 gives red 1 * 2 = 2 and green 0.5 * 2 = 1.
    far.colour[1] = 0.5f;
    far.group = c.group;
    Draw({&far});
    const std::vector<uint8_t>& vertex = layer->GetLastUpVertex();
    // Guards the copy below, which reads sizeof(LightVertex) bytes from the recorded vertex.
    ASSERT_EQ(vertex.size(), sizeof(LightVertex)) << c.group;
    LightVertex v;
    std::memcpy(&v, vertex.data(), sizeof v);
    EXPECT_EQ(v.colour[0], c.scale) << c.group;
    EXPECT_EQ(v.colour[1], 0.5f * c.scale) << c.group;
  }
  // The scales are set through a free function and not on the fixture, so they are reset here to
  // keep them out of later tests.
  SetLightGroupScales(nullptr);
}

TEST_F(LightPassTest, FarLightsSortFarToNearAndNearLightsComeAfterThem) {
  // The sort key is depth plus radius: b has 60 + 2 = 62, a and c have 20 + 2 = 22, and inside has
  // 1 + 30 = 31. The last one reaches across the near plane, so it counts as a near light and is
  // missing from the recorded order of three.
  LightData a = Omni(0, 0, 20, 2), b = Omni(0, 0, 60, 2), c = Omni(0, 0, 20, 2), inside = Omni(0, 0, 1, 30);
  Draw({&a, &b, &inside, &c});
  const auto& order = lighting().GetLastOrder();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], &b);
  EXPECT_EQ(order[1], &a);  // equal keys keep list order
  EXPECT_EQ(order[2], &c);
  // nearMax (31) lies below the farthest key (62) but above the others:
  // mark beyond 62, b alone, mark beyond 31, a and c in one batch, then
  // the near light as a near-plane quad.
  EXPECT_EQ(Count("DrawPrimitiveUP"), 5u);
}

TEST_F(LightPassTest, SpotVolumesSplitAtTheNearPlaneAndNarrowConesAreSkipped) {
  LightData ahead = Spot(0, 10, 30, 8, 0.7f), crossing = Spot(0, 3, 0.2f, 8, 0.7f), narrow = Spot(0, 0, 30, 8, 0.9995f);
  std::vector<const LightData*> list = {&ahead, &crossing, &narrow};
  std::vector<const LightData*> terminated = list;
  terminated.push_back(nullptr);
  // Classify without drawing: the far pass keeps what the near plane does not cut.
  lighting().ClearLists();
  // The near plane as normal and offset: a point's signed distance is z - 0.5. The apex of ahead
  // gives 30 - 0.5 = 29.5, in front; that of crossing gives 0.2 - 0.5 = -0.3, behind, so its
  // volume goes to the near list.
  const KCORE::Vector4 plane{0, 0, 1, -camera.frustum.nearPlane};
  LightSpotVertex data{};
  lighting().AddSpotVolume(ahead.radius, ahead.cosHalfAngle, ahead.world, data, plane);
  EXPECT_EQ(lighting().GetSpotList().size(), 18u);
  lighting().AddSpotVolume(crossing.radius, crossing.cosHalfAngle, crossing.world, data, plane);
  EXPECT_EQ(lighting().GetNearSpotList().size(), 18u);
  // Empties the lists filled by hand above, so the real draw starts without them.
  lighting().ClearLists();
  Draw(list);
  // The crossing spot is drawn back faces first without a depth test.
  const std::vector<std::string> log = Log();
  auto cull = std::find(log.begin(), log.end(), "SetRenderState CULLMODE 2");
  EXPECT_NE(cull, log.end());
  EXPECT_EQ(lighting().GetLastOrder().size(), 2u);  // the narrow cone counts as far but draws nothing
}

TEST_F(LightPassTest, SunRunsWithoutCascadeMatricesAndClearsTheStencilFirst) {
  LightingInputs in;
  const float sun[3] = {0, 1, 0};
  layer->ClearLog();
  lighting().DrawSun(device->GetRenderContext(), in, camera, nullptr, nullptr, scene->shadow->GetCascadeMaps(),
                     scene->shadow->GetJitter(), sun);
  const std::vector<std::string> clears = Matching(Log(), "Clear");
  ASSERT_FALSE(clears.empty());
  // Checks the first clear only: the stencil must be reset to 255 before the sun pass marks or
  // tests anything.
  EXPECT_EQ(clears[0], "Clear 4 0x00000000 0 255");
  // The stencil quad and cascade 0's near-plane quad (no volumes given for 1-3).
  EXPECT_EQ(Count("DrawPrimitiveUP"), 2u);
  const float* r0 = Dev::Instance().GetPixelRegister(128);
  EXPECT_EQ(r0[0], 0.0f);  // zero matrices
  // The sun points along world +y and the camera matrix is identity, so its view-space y is still
  // 1.
  EXPECT_FLOAT_EQ(Dev::Instance().GetPixelRegister(132)[1], 1.0f);  // the sun in view space
}

TEST_F(LightPassTest, SunLightsCascadesThroughTheBoxesWithBackFacesCulled) {
  // The boxes' far sides select the pixels beyond them: whatever cull mode
  // an earlier pass left, the boxes draw with counter-clockwise culling.
  CascadeVolume volumes[3];
  // The positions only need to be valid numbers; what matters is the count of 24 corners, four for
  // each of a box's six faces. The depth tells the boxes apart, at 10, 20 and 30.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 24; ++i) volumes[c].corners[i] = KCORE::Vector3(float(i % 3), float(i % 5), 10.0f * float(c + 1));
  Dev& dev = Dev::Instance();
  dev.SetCullMode(2);
  // Committing sends cull mode 2 to the layer before the log is cleared, so a later change to 3
  // has to come from DrawSun itself.
  dev.CommitState();
  LightingInputs in;
  const float sun[3] = {0, -1, 0};
  const KCORE::Matrix4 cascades[4];
  layer->ClearLog();
  lighting().DrawSun(device->GetRenderContext(), in, camera, cascades, volumes, scene->shadow->GetCascadeMaps(),
                     scene->shadow->GetJitter(), sun);
  const std::vector<std::string> log = Log();
  std::vector<std::string> draws;
  for (const std::string& line : log)
    if (line == "SetRenderState CULLMODE 3" || line.rfind("DrawPrimitiveUP", 0) == 0) draws.push_back(line);
  // The stencil quad, the three boxes (six faces, 12 triangles each), then cascade 0's near-plane quad.
  ASSERT_EQ(draws.size(), 6u);
  // Six entries are one cull change and five draws. The change comes first, and no second one is
  // logged, so the quad at index 1, the boxes at 2 to 4 and the closing quad at 5 share the same
  // mode.
  EXPECT_EQ(draws[0], "SetRenderState CULLMODE 3");
  for (int b = 2; b <= 4; ++b) EXPECT_NE(draws[size_t(b)].find(" 12 48"), std::string::npos) << draws[size_t(b)];
  EXPECT_EQ(dev.GetCullMode(), 3u);
}

// ---------------------------------------------------------------------------
// Ambient map, shadow maps, deformation.

TEST_F(SceneFrameTest, AmbientMapTakesTenProcessingCallsAndRestartsOnRedraw) {
  KCORE::Camera top = MakeCamera();
  EXPECT_TRUE(device->BeginAmbientShadow(top, KCORE::Matrix4()));
  EXPECT_EQ(device->materialPass, 6u);
  device->EndAmbientShadow();
  // Counts only the calls that return false. The call that finishes the map returns true and ends
  // the loop uncounted, hence the + 1 below: nine unfinished calls and one that completes.
  int calls = 0;
  while (!device->ProcessAmbientShadow()) ++calls;
  EXPECT_EQ(calls + 1, 10);
  EXPECT_EQ(scene->ambient->GetIterations(), 32u);
  // Once finished, further calls keep returning true without restarting the work.
  EXPECT_TRUE(device->ProcessAmbientShadow());
  device->BeginAmbientShadow(top, KCORE::Matrix4());
  EXPECT_TRUE(device->ProcessAmbientShadow());  // the finished map stands until the render ends
  device->EndAmbientShadow();
  // Ending the new render is what resets the state, so the next processing call reports unfinished
  // again.
  EXPECT_EQ(scene->ambient->GetState(), 0u);
  EXPECT_FALSE(device->ProcessAmbientShadow());
}

TEST_F(SceneFrameTest, CascadesCullBackFacesByDefaultAndClearTheBiasAfterwards) {
  KCORE::Camera camera = MakeCamera();
  ShadowMap& shadow = *scene->shadow;
  for (bool front : {false, true}) {
    shadow.drawFrontFaces = front;
    device->BeginShadowMaps(camera, KCORE::Matrix4(), 4);
    device->BeginShadowCascade(1, camera, KCORE::Matrix4());
    // Drawing back faces is off by default in the sense checked here: with the flag false mode 2
    // is set, with it true mode 3. The flag is changed before the shadow maps begin, so each round
    // picks up its own value.
    EXPECT_EQ(Dev::Instance().GetCullMode(), front ? 3u : 2u);
    layer->ClearLog();
    Dev::Instance().ForgetLayerState();  // the clear is sent even where the bias was 0
    device->EndShadowMaps();
    EXPECT_EQ(Count("SetRenderState DEPTHBIAS 0"), 1u);
    EXPECT_EQ(Count("SetRenderState SLOPESCALEDEPTHBIAS 0"), 1u);
  }
}

TEST_F(SceneFrameTest, DeformationUploadsAlternateAndCapTheSlotCount) {
  DeformationTexture& deformation = *scene->deformation;
  // Sized for 25 slots, one float per four bytes, so the source covers the whole requested count
  // even though only 24 slots are used.
  std::vector<float> main(size_t(DeformationTexture::kMainBytes) * 25 / 4, 1.5f);
  EXPECT_TRUE(device->UploadDeformation(main.data(), nullptr, 25));  // more than 24 is cut to 24
  DevTexture* first = deformation.GetTexture(0);
  // The swap publishes the texture just uploaded and moves the current index to the other one, so
  // the next upload does not write to the texture being read.
  device->SwapDeformation();
  EXPECT_EQ(GetPublishedDeformationTexture(), first);
  EXPECT_EQ(deformation.GetCurrentIndex(), 1u);
  // An upload with no data and zero slots still succeeds, and the swap after it still alternates,
  // now publishing texture 1.
  EXPECT_TRUE(device->UploadDeformation(nullptr, nullptr, 0));
  device->SwapDeformation();
  EXPECT_EQ(GetPublishedDeformationTexture(), deformation.GetTexture(1));
}

// ---------------------------------------------------------------------------
// Post-process.

TEST(PostKernels, GaussianAndDiscLayouts) {
  float k[13][4];
  BuildGaussianKernel5x5(k, 10, 20, 1.0f);
  float sum = 0;
  for (auto& r : k) sum += r[3];
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  // Offsets are in texture coordinates: -2 texels over a width of 10 is -0.2. The fourth value of
  // a row is its weight, and the weights sum to 1.
  EXPECT_FLOAT_EQ(k[0][0], -0.2f);  // dx = -2 first
  EXPECT_FLOAT_EQ(k[6][0], 0.0f);
  EXPECT_FLOAT_EQ(k[6][1], 0.0f);   // the centre tap
  BuildGaussianKernel1D(k, 8, 8, 1.1f, 3.0f, 1, 0);
  EXPECT_FLOAT_EQ(k[1][0], 1.0f / 8.0f);
  // Row 7 mirrors row 1: the same one-texel distance of 1/8 on the other side, with the same
  // weight.
  EXPECT_FLOAT_EQ(k[7][0], -1.0f / 8.0f);
  EXPECT_FLOAT_EQ(k[7][3], k[1][3]);
  // Room for 30 points of two floats each. The third ring has radius 1, so the first ring lies at
  // 1/3.
  float disc[60];
  EXPECT_EQ(BuildDiscPattern(disc, 30, 5, 3, 1, 1), 30u);  // 5 + 10 + 15
  EXPECT_NEAR(disc[1], 1.0f / 3.0f, 1e-6f);                // first point straight up on ring 1
}

TEST_F(SceneFrameTest, ExposureAdaptsFromTheHistogramAndWaitsForQueries) {
  PostProcess& post = *scene->post;
  // With no counts recorded there is nothing to average, and the mean is NaN; AdaptExposure must
  // cope with that and leave the exposure at 1.
  EXPECT_TRUE(std::isnan(post.HistogramMean()));
  post.SetExposure(1.0f);
  post.AdaptExposure(0.5f, 2.0f, 0.5f, 0.5f);  // no counts: factor 1
  EXPECT_FLOAT_EQ(post.GetExposure(), 1.0f);
  const uint8_t all[9] = {1, 1, 1, 1, 1, 1, 0, 1, 1};
  device->SetFrameOptions(all);
  const LightData* none[1] = {nullptr};
  // Makes the layer report the query as not ready, so the first frame starts a query whose result
  // cannot be collected yet.
  layer->SetQueryResult(false, 0);
  RunFrame(none, false);
  EXPECT_TRUE(post.IsQueryPending());
  EXPECT_EQ(post.GetHistogramIndex(), 0u);
  layer->ClearLog();
  RunFrame(none, false);  // not ready: no new query, the display copy still happens
  EXPECT_EQ(post.GetHistogramIndex(), 0u);
  EXPECT_EQ(Count("QueryBegin"), 0u);
  layer->SetQueryResult(true, 100);
  RunFrame(none, false);
  // The result arrives in the frame that finds the query ready: the 100 goes into bin 0 and the
  // index moves on to bin 1.
  EXPECT_EQ(post.GetHistogram()[0], 100u);
  EXPECT_EQ(post.GetHistogramIndex(), 1u);
  // Bin 0 only: mean 1/32, far below the target, so the exposure rises.
  post.SetExposure(1.0f);
  post.AdaptExposure(0.1f, 4.0f, 0.5f, 0.0f);
  // Worked out: (0.5 - 0.03125) / 0.5 = 0.9375 is the relative distance to the target, and a fifth
  // of it is added, giving 1.1875.
  EXPECT_NEAR(post.GetExposure(), 1.0f + 0.2f * (0.5f - 1.0f / 32.0f) / 0.5f, 1e-5f);
  layer->SetQueryResult(true, 0);
}

TEST_F(SceneFrameTest, DepthOfFieldSetAndRestore) {
  PostProcess& post = *scene->post;
  // Copies the five values, since the getter is read again after the settings have changed.
  const float before[5] = {post.GetDepthOfField()[0], post.GetDepthOfField()[1], post.GetDepthOfField()[2],
                           post.GetDepthOfField()[3], post.GetDepthOfField()[4]};
  // The argument order differs from the stored order: 10, 5, 40, 2, 3 is kept as 10, 5, 2, 40, 3.
  post.SetDepthOfField(10, 5, 40, 2, 3);
  EXPECT_EQ(post.GetDepthOfField()[2], 2.0f);  // stored as focus, near point, near power, far point, far power
  EXPECT_EQ(post.GetDepthOfField()[3], 40.0f);
  post.RestoreDepthOfField();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post.GetDepthOfField()[i], before[i]);
  post.SetGamma(0.3f);
  EXPECT_EQ(post.GetGamma(), 0.3f);
  post.SetGamma(0.0f);
}

}  // namespace

namespace {

TEST_F(SceneFrameTest, ImageDrawsBeyondTheQuadBufferStartItAgain) {
  PostProcess& post = *scene->post;
  post.Begin();
  // 81,920 bytes hold 1,024 quads of four 20-byte vertices.
  for (int i = 0; i < 1100; ++i)
    post.ApplyShader(PostProcess::Copy, scene->ldrColour, scene->occlusion, 64, 48, 64, 48);
  post.End();
  // The 76 quads beyond the first 1,024 need the buffer to start over. An exact count shows that
  // none is dropped or drawn twice at the wrap.
  EXPECT_EQ(Count("DrawIndexedPrimitive"), 1100u);
}

}  // namespace
