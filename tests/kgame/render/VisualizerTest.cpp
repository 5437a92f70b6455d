/*
 * Drives a Visualizer frame by frame on a device of 64 by 32 and checks what it asks of its world,
 * its renderers and the shader state. TestWorld and NotingRenderer write short strings to lists
 * instead of drawing a level, and they share the notes list, so a frame leaves one ordered record
 * of world calls and bucket draws. Make builds a visualizer over the fixture's world, and Frame
 * runs it once between BeginScene and EndFrame with the fixture's two cameras. The lists grow
 * until a test clears them, so a check of one frame needs a clear before that frame. The component
 * tests build the visualizer from properties within a client instead, where Init looks up the
 * world, camera and viewports by path.
 */
#include "kgame/render/Visualizer.h"

#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/viewport/Viewport.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/level/Track.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/renderer/AmbientShadowMap.h"
#include "kgraphics/renderer/ShadowMap.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/skid/SkidMarkTrail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace KGAME;

namespace {

// A renderer that notes each bucket operation instead of drawing.
class NotingRenderer : public KVISUAL::BatchRenderer {
 public:
  // The list is borrowed and must outlive the renderer. Make passes the world's own notes, which
  // is what puts bucket draws and world calls into a single sequence.
  NotingRenderer(KGRAPHICS::LegacyDevice& device, std::vector<std::string>* notes)
      : BatchRenderer(device), notes_(notes) {}
  void DrawSorted(uint32_t b) override { Note("Sorted", b); }
  void DrawTransparent(uint32_t b) override { Note("Transparent", b); }
  void DrawRunsCutout(uint32_t b) override { Note("RunsCutout", b); }
  void DrawRunsBackToFront(uint32_t b) override { Note("RunsBackToFront", b); }
  void DrawRunsByTexture(uint32_t b) override { Note("RunsByTexture", b); }
  // The mode becomes part of the operation's name: bucket 19 with mode 2 is noted as "RunsBlended2
  // 19".
  void DrawRunsBlended(uint32_t b, uint32_t mode) override { Note("RunsBlended" + std::to_string(mode), b); }
  void DrawSortedDirect(uint32_t b) override { Note("SortedDirect", b); }
  void DrawSortedIfAny(uint32_t b) override { Note("SortedIfAny", b); }

 private:
  void Note(const std::string& op, uint32_t b) { notes_->push_back(op + " " + std::to_string(b)); }
  std::vector<std::string>* notes_;
};

// Records the visualizer's calls in three lists: notes for the order of the passes, events for
// particles and screen overlays, updates for the per-frame updates. A shadow pass goes into both
// notes and updates, so its place can be checked against either. Its public fields are the inputs
// a test sets before a frame and the values it reads after it.
class TestWorld : public VisualizerWorld {
 public:
  explicit TestWorld(KGRAPHICS::LegacyDevice& device) : device_(device) {}
  // Answers true once per request and clears it, so setting the field starts one redraw and not a
  // new one each frame.
  bool TakeAmbientRedrawRequest() override {
    const bool r = request;
    request = false;
    return r;
  }
  // Begins and ends a real ambient pass on the device, so the map's own state moves on as it does
  // with a level. The note is written even if the pass could not begin: it counts requests to
  // render, not finished maps.
  void RenderAmbientShadowMap(int, int, const KCORE::Camera& camera, KVISUAL::BatchRenderer&) override {
    if (device_.BeginAmbientShadow(camera, KCORE::Matrix4())) device_.EndAmbientShadow();
    notes.push_back("ambient");
  }
  KCORE::Vector3 GetSunDirection() const override { return sun; }
  // shadowSun keeps the direction of the latest call only. The note carries the viewport and the
  // first-frame mark ("shadows 0 first"), while updates gets a plain "shadows", which keeps the
  // order check free of those details.
  void RenderShadowMaps(int viewport, int, const KCORE::Camera&, const KCORE::Vector3& d, KVISUAL::BatchRenderer&,
                        bool firstFrame) override {
    shadowSun = d;
    updates.push_back("shadows");
    notes.push_back("shadows " + std::to_string(viewport) + (firstFrame ? " first" : ""));
  }
  void RenderStaticReflection(const KCORE::Vector3& at, uint32_t) override {
    notes.push_back("static cube");
    cubeMapAt = at;
  }
  void DrawBackground(const KCORE::Camera&) override { notes.push_back("background"); }
  void DrawEffects(const KCORE::Camera&, int viewport) override { notes.push_back("effects " + std::to_string(viewport)); }
  void DrawSkidMarks(const KCORE::Camera&) override { notes.push_back("skid marks"); }

  // Outside the passes' bucket order: particles, screen overlays, lighting records.
  void SetParticlesEnabled(bool enabled) override { particlesEnabled = enabled; }
  // The number noted here is how many viewports there are, whereas a particle pass notes which
  // one: two viewports give "particle update 2" but "particle pass 0".
  void UpdateParticles(int viewports, KCORE::Camera*, float) override {
    events.push_back("particle update " + std::to_string(viewports));
  }
  void DrawParticlePass(int viewport) override { events.push_back("particle pass " + std::to_string(viewport)); }
  void DrawParticles(int viewports) override { events.push_back("particles " + std::to_string(viewports)); }
  void StepWithoutParticles() override { events.push_back("no particles"); }
  void DrawScreenEffects() override { events.push_back("screen effects"); }
  void UpdatePostFilter() override { updates.push_back("post filter"); }
  // The first number is the time in milliseconds, the second the frame's span in microseconds, as
  // in "objects 0 20000".
  void UpdateObjects(uint32_t timeMs, const KENGINE::FrameRecord& frame) override {
    updates.push_back("objects " + std::to_string(timeMs) + " " + std::to_string(frame.gameTime.frameSpanUs));
  }

  void DrawScreenOverlay(const KCORE::Camera&, int viewport) override {
    events.push_back("overlay " + std::to_string(viewport));
  }
  // Counts its calls so that a test can tell whether the cascades were asked for at all. The
  // counter is mutable because the interface makes this getter const.
  const KCORE::Matrix4* GetCascadeMatrices() const override {
    ++cascadeReads;
    return cascades;
  }
  KGRAPHICS::DevTexture* GetStaticCubeMap() const override { return staticCube; }
  KGRAPHICS::DevTexture* GetDynamicCubeMap() const override { return dynamicCube; }
  // Looks in events only and compares whole strings; notes and updates have to be searched
  // separately.
  bool Saw(const std::string& event) const {
    for (const std::string& e : events)
      if (e == event) return true;
    return false;
  }

  bool request = false;
  // Straight up and of length 1, well above the length below which the visualizer takes its
  // substitute direction.
  KCORE::Vector3 sun{0, 1, 0};
  KCORE::Vector3 shadowSun;
  // Starts away from the origin, because the origin is a real result: it is where the cube map
  // goes if no marker is found.
  KCORE::Vector3 cubeMapAt{-1, -1, -1};
  bool particlesEnabled = false;
  mutable int cascadeReads = 0;
  const KCORE::Matrix4* cascades = nullptr;
  KGRAPHICS::DevTexture* staticCube = nullptr;
  KGRAPHICS::DevTexture* dynamicCube = nullptr;
  std::vector<std::string> notes;
  std::vector<std::string> events;
  std::vector<std::string> updates;  // the frame's per-frame updates and shadow passes, in order

 private:
  KGRAPHICS::LegacyDevice& device_;
};

class VisualizerTest : public ::testing::Test {
 protected:
  // The pool is made current before any visualizer exists, and the shaders are loaded before the
  // render passes are created from the same folder. The cameras get no aspect here, since each
  // frame works it out from the back buffer and the viewport count.
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool);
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
  // Replaces the renderer of each viewport with one that writes to world.notes. The visualizer
  // owns those renderers, and they point into the world, so it must be destroyed before the
  // fixture's world; a local in the test body is.
  std::unique_ptr<Visualizer> Make(int viewports) {
    auto v = std::make_unique<Visualizer>(*device, world, viewports);
    for (int i = 0; i < viewports; ++i) v->SetRenderer(i, std::make_unique<NotingRenderer>(*device, &world.notes));
    return v;
  }
  // The pool is a member of the fixture and dies with it, so the global pointer to it is cleared
  // first.
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  // The step is in microseconds, by default about a sixtieth of a second. The fixture's cameras
  // are written to as well as read: tests find the aspect and frustum of the frame in them
  // afterwards.
  void Frame(Visualizer& v, uint64_t step = 16667) {
    device->BeginScene(0.0f);
    v.RenderViewports(cameras, step);
    device->EndFrame();
  }
  // Switches are set as a whole, so the current ones are read, one member is changed through the
  // member pointer and all are written back. Building a fresh VisualizerSwitches instead would
  // reset the others.
  void SetSwitch(Visualizer& v, bool VisualizerSwitches::*which, bool value) {
    VisualizerSwitches s = v.GetSwitches();
    s.*which = value;
    v.SetSwitches(s);
  }
  // Declared first: the visualisers' property handles go before the pool.
  KCORE::PropertyPool pool;
  kgraphics_test::RenderSettingsTables tables{pool};
  // Twice as wide as high, so the full target has an aspect of exactly 2 and a half-height
  // viewport one of 4. It is declared before world, whose initialiser reads the device from it.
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
  // The frame that takes the request is already hidden and counts as the first of the twelve. The
  // limit of 20 makes a scene that stays black fail on the count instead of looping for ever.
  for (int i = 0; i < 20; ++i) {
    Frame(*v);
    if (!v->WasFrameHidden()) break;
    ++hidden;
  }
  EXPECT_EQ(hidden, 12);
  EXPECT_EQ(v->GetAmbientState(), 3);
}

// The first map of a level is made whole in the first frame, which shows the
// scene; a request after it (the sun moved) is paced over frames again, the
// scene hidden meanwhile. Once every first frame was black for a dozen frames.
TEST_F(VisualizerTest, FirstFrameMakesTheAmbientMapAndShowsTheScene) {
  auto v = Make(1);
  world.request = true;  // the environment's request at load comes with the set-up's
  Frame(*v);
  EXPECT_FALSE(v->WasFrameHidden());
  EXPECT_EQ(v->GetAmbientState(), 3);
  // The set-up's request and the world's own fall into the same frame and are met by one map, not
  // two.
  EXPECT_EQ(std::count(world.notes.begin(), world.notes.end(), "ambient"), 1);
  KGRAPHICS::AmbientShadowMap* map = device->GetAmbientShadowMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetState(), 3) << "the first frame processed the map to its end";
  EXPECT_TRUE(std::find(world.notes.begin(), world.notes.end(), "shadows 0 first") != world.notes.end());
  // Cleared so that the next count covers the second frame alone: with no new request it must not
  // render the map again.
  world.notes.clear();
  Frame(*v);
  EXPECT_FALSE(v->WasFrameHidden());
  EXPECT_EQ(std::count(world.notes.begin(), world.notes.end(), "ambient"), 0);
  world.request = true;
  int hidden = 0;
  // The comma runs the frame before its result is tested, so the loop ends on the first shown
  // frame without counting it.
  for (int i = 0; i < 20 && (Frame(*v), v->WasFrameHidden()); ++i) ++hidden;
  EXPECT_EQ(hidden, 12);
}

// Every frame reloads a changed post filter first, then updates the level's
// objects with the frame's time and the frame, before any shadow work.
TEST_F(VisualizerTest, EachFrameUpdatesThePostFilterThenTheObjects) {
  auto v = Make(1);
  // Two frames, so the list shows the sequence starting over and not just its first round. A bare
  // step brings no clock with it: the objects get time 0 and the step unchanged as the span.
  for (int i = 0; i < 2; ++i) Frame(*v, 20000);
  EXPECT_EQ(world.updates, (std::vector<std::string>{"post filter", "objects 0 20000", "shadows", "post filter",
                                                     "objects 0 20000", "shadows"}));
}

// Only the first frame restarts a running warm-up; a finished one stays off.
TEST_F(VisualizerTest, FirstFrameRestartsTheDevicesWarmUp) {
  auto v = Make(1);
  device->SetWarmUp(5, 7);
  Frame(*v);
  // The first frame replaces the 5 and 7 set above with a full warm-up of 60 frames from value 0.
  // The second frame of the same visualizer leaves a newly set 5 alone.
  EXPECT_EQ(device->GetWarmUpFrames(), 60);
  EXPECT_EQ(device->GetWarmUpValue(), 0);
  device->SetWarmUp(5, 7);
  Frame(*v);
  EXPECT_EQ(device->GetWarmUpFrames(), 5);
  auto w = Make(1);
  // This is a new visualizer's first frame, yet with no warm-up frames left there is nothing to
  // restart, and even the value 7 stays.
  device->SetWarmUp(0, 7);
  Frame(*w);
  EXPECT_EQ(device->GetWarmUpFrames(), 0);
  EXPECT_EQ(device->GetWarmUpValue(), 7);
}

TEST_F(VisualizerTest, ViewportPassesDrawTheirBucketsInOrder) {
  auto v = Make(1);
  // Drops whatever construction may have noted, so the list starts with the frame. It has to match
  // in full: an extra, missing or swapped draw fails the test.
  world.notes.clear();
  Frame(*v);
  const std::vector<std::string> expected = {
      "ambient",  // the level's first ambient map, made in its first frame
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
  // Searching backwards from position 0 can only match at the very start, so this drops every note
  // that begins with "shadows". Shadow passes have tests of their own.
  for (const std::string& n : world.notes)
    if (n.rfind("shadows", 0) != 0) got.push_back(n);
  EXPECT_EQ(got, expected);
}

// A renderer that notes the device's viewport when a viewport's main pass
// draws its first bucket.
class ViewportNotingRenderer : public KVISUAL::BatchRenderer {
 public:
  // All viewports' renderers append to the same list, so the order of the rectangles is the order
  // in which the viewports are drawn.
  ViewportNotingRenderer(KGRAPHICS::LegacyDevice& device, std::vector<std::vector<int32_t>>* rects)
      : BatchRenderer(device), rects_(rects) {}
  void DrawSorted(uint32_t b) override {
    // Bucket 2 is the first one the main pass draws, and it is drawn once per viewport, which
    // gives one rectangle for each. If the pass began with another bucket, this number would have
    // to follow.
    if (b != 2) return;
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Asks the state layer for the rectangle in force at the moment of the draw, not for what the
    // visualizer meant to set.
    KGRAPHICS::Dev::Instance().GetViewport(&x, &y, &w, &h);
    rects_->push_back({x, y, w, h});
  }

 private:
  std::vector<std::vector<int32_t>>* rects_;
};

TEST_F(VisualizerTest, TwoLocalPlayersDrawIntoTheTopAndBottomHalves) {
  struct Case {
    int viewports;
    std::vector<std::vector<int32_t>> rects;
  };
  // The back buffer is 64 by 32.
  for (const Case& c : {Case{1, {{0, 0, 64, 32}}}, Case{2, {{0, 0, 64, 16}, {0, 16, 64, 16}}}}) {
    std::vector<std::vector<int32_t>> rects;
    auto v = Make(c.viewports);
    // Takes the place of the noting renderers that Make has just installed. With two viewports the
    // 32 lines split into 16 and 16, the second starting at y 16.
    for (int i = 0; i < c.viewports; ++i) v->SetRenderer(i, std::make_unique<ViewportNotingRenderer>(*device, &rects));
    Frame(*v);
    EXPECT_EQ(rects, c.rects) << c.viewports << " viewports";
  }
}

TEST_F(VisualizerTest, MainPassStencilMarksAndTests) {
  auto v = Make(1);
  // A whole frame first sets up the camera and gets the first frame's one-time work done. The log
  // is then cleared, so it holds only the main pass called on its own below.
  Frame(*v);
  fixture.recordingDevice->ClearLog();
  // Every setting reaches the layer (the cache's comparison off): with it
  // on, the layer gets only those that change what it holds.
  KGRAPHICS::Dev::Instance().SetCompareEnabled(false);
  device->BeginScene(0.0f);
  v->DrawMainPass(cameras[0], 0);
  device->EndScene();
  // Dev is a single shared instance, so the comparison goes back on before anything else, later
  // tests included, depends on it.
  KGRAPHICS::Dev::Instance().SetCompareEnabled(true);
  std::vector<std::string> refs;
  // Keeps only the stencil's reference, its comparison and the clear, in the order they reached
  // the device. Other render states may change without touching this test.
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
  // Each of two viewports is 64 by 16, hence 64 / 16 = 4. The frame writes the aspect into the
  // caller's camera, and the single viewport further down overwrites it with 64 / 32 = 2.
  EXPECT_FLOAT_EQ(cameras[0].aspect, 4.0f);  // twice 64 / 32
  EXPECT_FLOAT_EQ(two->GetFrameRateScale(), 33.333332f);
  auto one = Make(1);
  Frame(*one, 33333);
  EXPECT_FLOAT_EQ(cameras[0].aspect, 2.0f);
  EXPECT_NEAR(one->GetFrameRateScale(), 1.0f, 1e-4f);
  // Much shorter than the 0.001 limit, so the shadows are lit from (1, 1, 1) normalised, about
  // 0.577 on each axis, and not from straight above.
  world.sun = {0, 0.0001f, 0};
  Frame(*one);
  const float s = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(world.shadowSun.x, s, 1e-6f);
  // Earlier frames noted shadow passes; without the clear they would fail the check that none
  // follows once the shadow quality is 0.
  world.notes.clear();
  VisualizerSwitches sw = one->GetSwitches();
  sw.shadowQuality = 0;
  sw.hdr = false;
  sw.motionBlur = false;
  one->SetSwitches(sw);
  Frame(*one);
  for (const std::string& n : world.notes) EXPECT_NE(n.rfind("shadows", 0), 0u) << n;
  EXPECT_EQ(device->frameOptions[0], 0);
  EXPECT_EQ(device->frameOptions[4], 0);
  EXPECT_EQ(device->frameOptions[8], 0);
}

TEST_F(VisualizerTest, ViewportAspectShadowsAndFrameRateScaleEdges) {
  // The scale is 33333.33 divided by the step in microseconds: 33333 gives 1.00001 and 16667 gives
  // 1.99996. A step of 0 must not divide by zero; it gives 33.33, the value that ratio has at 1000
  // microseconds. The scale does not depend on the viewport count, the aspect does.
  struct Case {
    int viewports;
    uint64_t step;
    float aspect, scale;
  };
  // The back buffer is 64 by 32.
  for (const Case& c : {Case{1, 0, 2.0f, 33.333332f}, Case{2, 0, 4.0f, 33.333332f}, Case{2, 33333, 4.0f, 1.00001f},
                        Case{1, 16667, 2.0f, 1.99996f}}) {
    auto v = Make(c.viewports);
    Frame(*v, c.step);
    // Only the cameras of the viewports in use are set up by the frame; with one viewport the
    // second camera still holds what an earlier case left.
    for (int i = 0; i < c.viewports; ++i) {
      EXPECT_FLOAT_EQ(cameras[i].aspect, c.aspect) << c.viewports;
      // The projection follows the aspect: top = right / aspect.
      EXPECT_FLOAT_EQ(cameras[i].frustum.right / cameras[i].frustum.top, c.aspect);
    }
    EXPECT_NEAR(v->GetFrameRateScale(), c.scale, 1e-4f) << c.step;
  }
  // A sun shorter than 0.001 lights from (1, 1, 1) normalised; a longer one
  // keeps its own direction.
  auto v = Make(1);
  const float third = 1.0f / std::sqrt(3.0f);
  // The lengths lie on both sides of the limit: 0.0009 and 0 take the substitute direction, 0.002
  // is just long enough and is scaled up to (0, 1, 0). The zero vector is the case where
  // normalising alone would divide by zero.
  for (const auto& [sun, expected] : {std::pair{KCORE::Vector3(0, 0.0009f, 0), KCORE::Vector3(third, third, third)},
                                      std::pair{KCORE::Vector3(0, 0, 0), KCORE::Vector3(third, third, third)},
                                      std::pair{KCORE::Vector3(0, 0.002f, 0), KCORE::Vector3(0, 1, 0)}}) {
    world.sun = sun;
    Frame(*v);
    EXPECT_NEAR(world.shadowSun.x, expected.x, 1e-6f);
    EXPECT_NEAR(world.shadowSun.y, expected.y, 1e-6f);
    EXPECT_NEAR(world.shadowSun.z, expected.z, 1e-6f);
  }
}

TEST_F(VisualizerTest, ShadowQualityZeroSkipsShadowMapsAndTheirLightingRecord) {
  auto v = Make(2);
  Frame(*v);
  // Shows that the cascades are read while shadows are on; otherwise the zero expected after the
  // switch would prove nothing.
  EXPECT_GT(world.cascadeReads, 0);
  world.cascadeReads = 0;
  world.notes.clear();
  VisualizerSwitches s = v->GetSwitches();
  s.shadowQuality = 0;
  v->SetSwitches(s);
  Frame(*v);
  EXPECT_EQ(world.cascadeReads, 0);
  for (const std::string& n : world.notes) EXPECT_NE(n.rfind("shadows", 0), 0u) << n;
}

// The frame hands the water and glass shader classes the cascades it
// rendered and the reflection maps; with shadows off no stale map is handed on.
TEST_F(VisualizerTest, SceneInputsCarryTheCascadesAndReflectionsToTheShaderClasses) {
  KGRAPHICS::DevTexture* staticCube = KGRAPHICS::DevTexture::CreateCube(16, 1, 18, 0x800);
  KGRAPHICS::DevTexture* dynamicCube = KGRAPHICS::DevTexture::CreateCube(16, 1, 18, 0x800);
  ASSERT_NE(staticCube, nullptr);
  ASSERT_NE(dynamicCube, nullptr);
  // Each matrix has its own x offset, 1 to 4, so cascades handed on in the wrong order would not
  // compare equal.
  KCORE::Matrix4 cascades[4];
  for (int c = 0; c < 4; ++c) cascades[c].SetTranslation({float(c + 1), 0, 0});
  world.cascades = cascades;
  world.staticCube = staticCube;
  world.dynamicCube = dynamicCube;
  const KGRAPHICS::ShadowMap* map = device->GetShadowMap();
  ASSERT_NE(map, nullptr);
  KGRAPHICS::Shader* water = KGRAPHICS::GetShader(25, 0);
  ASSERT_TRUE(water && water->shaderClass);
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  // A reference to the shared inputs, so it shows the values of the latest frame throughout the
  // loop.
  const KGRAPHICS::ShaderSceneInputs& in = KGRAPHICS::GetShaderSceneInputs();

  // The order of the cases matters: the one without shadows comes last, after two frames have
  // filled the cascade slots, so it passes only if the frame clears them again.
  struct Case {
    int viewports;
    bool shadows, dynamicReflections;
  } cases[] = {{1, true, false}, {2, true, true}, {1, false, true}};
  for (const Case& c : cases) {
    auto v = Make(c.viewports);
    VisualizerSwitches s = v->GetSwitches();
    s.shadowQuality = c.shadows ? 1 : 0;
    s.dynamicReflections = c.dynamicReflections;
    v->SetSwitches(s);
    Frame(*v);
    for (int k = 0; k < 4; ++k) {
      // With shadows off the maps must be null and the matrices back at their default value,
      // although the world still offers its cascades.
      EXPECT_EQ(in.cascadeDepthMaps[k], c.shadows ? map->GetCascadeMaps()[k] : nullptr) << k;
      EXPECT_EQ(in.shadowMatrices[k], c.shadows ? cascades[k] : KCORE::Matrix4()) << k;
    }
    EXPECT_EQ(in.shadowJitter, c.shadows ? map->GetJitter() : nullptr);
    // Both cube maps are handed on whichever is in use. The flag makes the choice, and the shader
    // class acts on it when it binds sampler 6.
    EXPECT_EQ(in.staticReflection, staticCube);
    EXPECT_EQ(in.dynamicReflection, dynamicCube);
    EXPECT_EQ(in.dynamicReflections, c.dynamicReflections);

    // The water class binds what it was handed: the cascades on 7-10, the
    // jitter on 11, the chosen reflection on 6.
    KCORE::Material material;
    // Called directly, without a draw, so the samplers can be read back just as the class left
    // them.
    water->shaderClass->SetConstants(dev, *water, material);
    for (uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ(dev.GetSampler(7 + k).texture, c.shadows ? map->GetCascadeMaps()[k] : nullptr) << k;
    EXPECT_EQ(dev.GetSampler(11).texture, c.shadows ? map->GetJitter() : nullptr);
    EXPECT_EQ(dev.GetSampler(6).texture, c.dynamicReflections ? dynamicCube : staticCube);
    // Empties samplers 6 to 11, so the next case cannot pass on leftover bindings and no sampler
    // refers to the cube maps when they are released.
    for (uint32_t k = 6; k < 12; ++k) dev.SetSamplerTexture(k, nullptr);
  }
  // The scene inputs outlive this test and hold pointers to its cube maps, and the world points to
  // those and to the local cascades. All are reset before the release below.
  KGRAPHICS::GetShaderSceneInputs() = KGRAPHICS::ShaderSceneInputs();
  world.staticCube = world.dynamicCube = nullptr;
  world.cascades = nullptr;
  KGRAPHICS::DevTexture::Release(staticCube, true);
  KGRAPHICS::DevTexture::Release(dynamicCube, true);
}

TEST_F(VisualizerTest, ScreenEffectsAndOverlaysBelongToTheFirstViewport) {
  auto v = Make(2);
  // Bit 0 of the first camera only counts.
  cameras[0].flags = 0;
  // The flag is put on the second camera alone to show that it is ignored there. The overlay needs
  // no flag, but it too is drawn for viewport 0 only.
  cameras[1].flags = KCORE::CameraFlags::ScreenParticleEffects;
  Frame(*v);
  EXPECT_FALSE(world.Saw("screen effects"));
  EXPECT_TRUE(world.Saw("overlay 0"));
  EXPECT_FALSE(world.Saw("overlay 1"));
  world.events.clear();
  cameras[0].flags = KCORE::CameraFlags::ScreenParticleEffects;
  Frame(*v);
  // Counted, not just looked for: two viewports must still give one call and not one each.
  EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "screen effects"), 1);
  EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "overlay 0"), 1);
}

TEST_F(VisualizerTest, ParticlesFollowTheSwitchAndTheViewportFlag) {
  auto v = Make(2);
  cameras[0].flags = KCORE::CameraFlags::ViewportParticles;
  cameras[1].flags = 0;
  Frame(*v);
  EXPECT_TRUE(world.particlesEnabled);
  // The update and the final draw cover both viewports at once, while the pass in between runs
  // only for viewport 0, whose camera has the flag.
  EXPECT_EQ(world.events, (std::vector<std::string>{"particle update 2", "particle pass 0", "particles 2",
                                                      "overlay 0"}));
  // Switched off: no update, no pass even with the flag, the frame steps
  // without particles.
  world.events.clear();
  SetSwitch(*v, &VisualizerSwitches::particles, false);
  // Now both cameras ask for particles, so the missing passes can only come from the switch.
  cameras[1].flags = KCORE::CameraFlags::ViewportParticles;
  Frame(*v);
  EXPECT_FALSE(world.particlesEnabled);
  EXPECT_EQ(world.events, (std::vector<std::string>{"no particles", "overlay 0"}));
}

TEST_F(VisualizerTest, CarsRefreshTheirWindowPartsInTheMainAndEffectsPasses) {
  auto v = Make(1);
  KGAME::CarPartRecord hit, calm;
  hit.counter = 3;
  calm.counter = 0;
  KGAME::CarVisual car;  // no model: nothing to draw, the parts still refresh
  // Slots 0 and 2 are filled and slot 1 is left as constructed, so the refresh has to go through
  // the slots one by one and cannot stop after the first.
  car.windowParts[0] = &hit;
  car.windowParts[2] = &calm;
  v->GetCars().push_back(&car);
  v->GetCars().push_back(nullptr);  // a list slot without a car is passed over
  Frame(*v);
  // The first value is 9 for both parts; the counter decides the second, 32 for the part at 3 and
  // 6 for the one at 0.
  EXPECT_EQ(hit.drawValues[0], 9u);
  EXPECT_EQ(hit.drawValues[1], 32u);
  EXPECT_EQ(calm.drawValues[0], 9u);
  EXPECT_EQ(calm.drawValues[1], 6u);
}

// Static objects of the current scene object set, named and placed.
class MarkerScene {
 public:
  // Objects are registered in the order of the list, which decides the search when several names
  // match. The set gets plain pointers; objects_ keeps the ownership.
  explicit MarkerScene(std::initializer_list<std::pair<const char*, KCORE::Vector3>> objects) {
    for (const auto& [name, at] : objects) {
      auto object = std::make_unique<KVISUAL::StaticObject>();
      object->name = name;
      object->world.SetTranslation(at);
      set_.RegisterStaticObject(object.get());
      objects_.push_back(std::move(object));
    }
  }
  // Members are destroyed in reverse, so objects_ goes before set_. Unregistering here keeps the
  // set from holding pointers to objects that are already gone.
  ~MarkerScene() {
    for (auto& object : objects_) set_.UnregisterStaticObject(object.get());
  }

 private:
  KVISUAL::SceneObjectSet set_{nullptr, nullptr};
  std::vector<std::unique_ptr<KVISUAL::StaticObject>> objects_;
};

TEST_F(VisualizerTest, StaticCubeMapMarkerSearch) {
  struct Case {
    std::vector<std::pair<const char*, KCORE::Vector3>> objects;
    KCORE::Vector3 expected;
  };
  // In the first case two names match and the earlier object wins, giving (5, 6, 7). In the second
  // neither does, so the position is the origin, as it is with no objects at all.
  const Case cases[] = {
      // The first object whose whole name matches, letter case ignored.
      {{{"0.track.lamp", {9, 9, 9}},
        {"0.track.#static_cube_map01", {5, 6, 7}},
        {"0.track.#STATIC_CUBE_MAP02", {1, 2, 3}}},
       {5, 6, 7}},
      // Nothing after a dot past the marker, and a dot before it.
      {{{"0.track.#static_cube_map.extra", {5, 6, 7}}, {"#static_cube_map", {1, 2, 3}}}, {0, 0, 0}},
      {{}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The length of an initialiser list is fixed in the code, so the vector is spelled out for
    // three or two objects. A new case with any other number needs its own branch, or it runs
    // without a scene.
    std::unique_ptr<MarkerScene> scene;
    if (c.objects.size() == 3)
      scene = std::make_unique<MarkerScene>(
          std::initializer_list<std::pair<const char*, KCORE::Vector3>>{c.objects[0], c.objects[1], c.objects[2]});
    else if (c.objects.size() == 2)
      scene = std::make_unique<MarkerScene>(
          std::initializer_list<std::pair<const char*, KCORE::Vector3>>{c.objects[0], c.objects[1]});
    auto v = Make(1);
    Frame(*v);  // the pending render at construction
    EXPECT_FALSE(v->IsStaticCubeMapPending());
    // A position no case expects, so a search without a match is seen to reset it to the origin
    // and not merely to leave it alone.
    v->SetStaticCubeMapPosition({-4, -4, -4});
    v->FindStaticCubeMap();
    // A search asks for a new render even when it found no marker; the cube map is then rendered
    // at the origin.
    EXPECT_TRUE(v->IsStaticCubeMapPending());
    const KCORE::Vector3 at = v->GetStaticCubeMapPosition();
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
    EXPECT_EQ(at.z, c.expected.z);
    // Rendered once in the next frame, then not again until the next search.
    world.notes.clear();
    Frame(*v);
    Frame(*v);
    EXPECT_EQ(std::count(world.notes.begin(), world.notes.end(), "static cube"), 1);
    // The position must also reach the world's render call, not only the visualizer's getter.
    EXPECT_EQ(world.cubeMapAt.z, c.expected.z);
    v->RefreshStaticCubeMap();
    EXPECT_TRUE(v->IsStaticCubeMapPending());
  }
}

TEST(VisualizerMarker, NamesAsThePatternReadsThem) {
  // The whole name has to fit: anything without a line break, a dot, the marker in either letter
  // case, then a tail without dots. "0.track.#static_cube_map01" fits with the tail "01";
  // "0.#static_cube_map.x" fails because its tail holds a dot. The text before the dot may be
  // empty, and an empty or null name is simply no marker.
  const std::pair<const char*, bool> cases[] = {
      {"0.track.#static_cube_map01", true},
      {"a.#Static_Cube_Map", true},
      {".#static_cube_map", true},
      {"#static_cube_map", false},               // no dot before the marker
      {"0.#static_cube_map.x", false},           // a dot after it
      {"0.#static_cube_ma", false},
      {"line\nbreak.#static_cube_map", false},  // ".*" stops at a line break
      {"0.#static_cube_map\n", true},           // "[^.]" does not
      {"", false},
      {nullptr, false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(Visualizer::IsStaticCubeMapMarker(name), expected) << (name ? name : "(null)");
}

TEST_F(VisualizerTest, AMarkerNameOfRecordLengthIsSearchedWithoutRecursion) {
  // A level file can name an object with hundreds of thousands of
  // characters; a recursive pattern matcher ran out of stack on such names.
  const std::string longName = std::string(400000, 'a') + ".#static_cube_map9";
  MarkerScene scene{{longName.c_str(), {4, 5, 6}}};
  auto v = Make(1);
  v->FindStaticCubeMap();
  // Not the origin's 0, so the long name was matched and its object's place taken; no frame is
  // needed for that.
  EXPECT_EQ(v->GetStaticCubeMapPosition().y, 5.0f);
}

TEST_F(VisualizerTest, TeardownStopsEveryTrailDrawing) {
  KVISUAL::SkidMarkTrail* first = KVISUAL::SkidMarkTrail::Create();
  KVISUAL::SkidMarkTrail* second = KVISUAL::SkidMarkTrail::Create();
  first->Register();
  second->Register();
  auto v = Make(1);
  // The registry is shared by the whole program, so this also checks that no earlier test left a
  // trail behind.
  ASSERT_EQ(KVISUAL::SkidMarkTrail::GetRegisteredCount(), 2u);
  // Destroying the visualizer takes every trail off the registry, including these, which were
  // registered before it existed. The trails themselves stay alive and are destroyed by the test.
  v.reset();
  EXPECT_EQ(KVISUAL::SkidMarkTrail::GetRegisteredCount(), 0u);
  KVISUAL::SkidMarkTrail::Destroy(first);
  KVISUAL::SkidMarkTrail::Destroy(second);
}

// The component among its neighbours in a client.
class VisualizerComponentTest : public VisualizerTest {
 protected:
  // The base set-up comes first: it makes the pool current and the device ready before the client
  // and its components are built.
  void SetUp() override {
    VisualizerTest::SetUp();
    client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
  }
  // The components go first, then the client they were built with, and the pool last. The pending
  // ambient redraw is global, so it is cleared to keep a request made by Init out of the next
  // test.
  void TearDown() override {
    for (KENGINE::GameComponent* c : made) c->Release();
    made.clear();
    client.reset();
    KVISUAL::SetAmbientShadowRedrawPending(0);
    VisualizerTest::TearDown();
  }
  // The component belongs to the made list and is released in TearDown, so a test must not release
  // it. Init is not called: the neighbours only have to be there to be found.
  template <class T>
  T* Add(const char* parent, const char* name) {
    T* c = new T(client.get(), KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    made.push_back(c);
    return c;
  }
  // Goes to the front of the list so that it is released before the neighbours it points to;
  // made.front() is therefore the newest visualizer. The constructor already reads the player
  // count, so that setting must be written before this call, while Init is left to the test.
  Visualizer* AddVisualizer(const char* name = "Visualizer") {
    auto* v = new Visualizer(client.get(), KCORE::PropertyPath(""), KCORE::PropertyPath(name));
    made.insert(made.begin(), v);  // released first
    return v;
  }
  // Stores a property of path type; a path written as a string has its own test further down.
  void SetValue(const char* path, const KCORE::PropertyPath& value) { pool.SetValue(KCORE::PropertyPath(path), value); }

  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> made;
};

TEST_F(VisualizerComponentTest, RegistersItsSwitchesInOrderWithTheirDefaults) {
  // A setting written before keeps its value.
  pool.SetValue(KCORE::PropertyPath("Client.SettingsManager.ShadowQuality"), int32_t(0));
  AddVisualizer();
  const KCORE::PropertyBlockTable* devMenu = pool.FindTable(KCORE::PropertyPath("Client.Debug.DevMenu.Visual"));
  ASSERT_NE(devMenu, nullptr);
  std::vector<std::string> order;
  for (const KCORE::PropertyBlockTable* t : devMenu->GetTables()) {
    order.push_back(t->GetPath().GetLastPartName().c_str());
    // A table's properties are found by their full path, hence the table's own path in front of
    // the name.
    const KCORE::PropertyBlockBase* enabled = t->FindProperty(t->GetPath() + KCORE::PropertyPath("Enabled"));
    ASSERT_NE(enabled, nullptr) << order.back();
    EXPECT_TRUE(*pool.GetValuePtr<bool>(enabled->GetPath(), 0)) << order.back();
    EXPECT_FALSE(enabled->IsPlaceholder()) << order.back();  // a developer-menu switch is defined
    EXPECT_TRUE(enabled->HasFlags(KCORE::PropertyFlags::Creation80)) << order.back();
  }
  // A table lists its children by their interned names, which earlier users
  // of the same names decide: compare as sets.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"Bloom", "DepthOfField", "HDR", "MotionBlur", "Particles", "PostProcess"}));
  const KCORE::PropertyBlockTable* settings = pool.FindTable(KCORE::PropertyPath("Client.SettingsManager"));
  ASSERT_NE(settings, nullptr);
  order.clear();
  // Unlike the child tables above, the properties are compared in the order in which they were
  // added, so the one written by the test leads.
  for (const KCORE::PropertyBlockBase* b : settings->GetProperties()) order.push_back(b->GetPath().GetLastPartName().c_str());
  // ShadowQuality was there first.
  EXPECT_EQ(order, (std::vector<std::string>{"ShadowQuality", "AntialiasingQuality", "UseDynamicReflections"}));
  // The visualizer supplies a default for this setting but does not define it, in contrast to the
  // menu switches above.
  EXPECT_TRUE(pool.FindBlock(KCORE::PropertyPath("Client.SettingsManager.AntialiasingQuality"))->IsPlaceholder());
  const KCORE::PropertyBlockBase* players = pool.FindBlock(KCORE::PropertyPath("Client.Visualizer.NumLocalPlayers"));
  ASSERT_NE(players, nullptr);
  EXPECT_TRUE(players->IsPlaceholder());
  auto* v = static_cast<Visualizer*>(made.front());
  const VisualizerSwitches s = v->GetSwitches();
  // The 0 written before construction survives; the settings nobody wrote show their defaults.
  EXPECT_EQ(s.shadowQuality, 0);
  EXPECT_EQ(s.antialiasingQuality, 1);
  EXPECT_FALSE(s.dynamicReflections);
  EXPECT_TRUE(s.hdr && s.bloom && s.postProcess && s.depthOfField && s.motionBlur && s.particles);
}

TEST_F(VisualizerComponentTest, InitFindsItsNeighboursAndRendersThroughTheCameraComponent) {
  Track* track = Add<Track>("", "Track");
  // The visualizer is never given the world directly: Init takes the scene from the track it finds
  // in the client.
  track->SetScene(&world);
  CameraUpdate* camera = Add<CameraUpdate>("Engine", "Camera");
  Viewport* first = Add<Viewport>("Players", "Viewport0");
  pool.SetValue(KCORE::PropertyPath("Client.Visualizer.NumLocalPlayers"), int32_t(2));
  SetValue("Client.Visualizer.Viewport0", KCORE::PropertyPath("Players.Viewport0"));
  SetValue("Client.Visualizer.Viewport1", KCORE::PropertyPath("Track"));  // another class
  MarkerScene markers{{"0.#static_cube_map", {3, 2, 1}}};
  // Cleared so that the request seen after Init can only be Init's own.
  KVISUAL::SetAmbientShadowRedrawPending(0);

  Visualizer* v = AddVisualizer();
  v->Init();
  EXPECT_EQ(v->GetUpdateMask(), KENGINE::HookBits::Render);
  EXPECT_EQ(v->GetScene(), &world);
  EXPECT_EQ(v->GetCameraUpdate(), camera);
  // The list keeps one entry per player, so the path that leads to a track leaves a null in its
  // place and the viewport count remains 2.
  EXPECT_EQ(v->GetViewports(), (std::vector<Viewport*>{first, nullptr}));
  EXPECT_EQ(v->GetViewportCount(), 2);
  EXPECT_TRUE(KVISUAL::IsAmbientShadowRedrawRequested());
  EXPECT_TRUE(v->IsStaticCubeMapPending());
  EXPECT_EQ(v->GetStaticCubeMapPosition().x, 3.0f);

  // These cameras belong to the camera component. Render takes no cameras of its own, so the
  // aspects checked below show that it set these up and not the fixture's.
  KCORE::Camera* own = camera->GetCameras();
  own[0].flags = KCORE::CameraFlags::ScreenParticleEffects;
  KENGINE::FrameRecord frame;
  frame.gameTime.SetUs(KENGINE::FrameTimes::kFrameSpan, 33333);
  device->BeginScene(0.0f);
  v->Render(frame);
  device->EndFrame();
  // The camera component's cameras were set up and drawn from.
  EXPECT_FLOAT_EQ(own[0].aspect, 4.0f);
  EXPECT_FLOAT_EQ(own[1].aspect, 4.0f);
  EXPECT_NEAR(v->GetFrameRateScale(), 1.0f, 1e-4f);
  EXPECT_EQ(world.cubeMapAt.x, 3.0f);
  EXPECT_TRUE(world.Saw("screen effects"));
  // Outside the drawing of a viewport there is no current one, which is told by -1.
  EXPECT_EQ(v->GetCurrentViewport(), -1);
  // The level's ambient map was made in this first frame, which shows it.
  EXPECT_FALSE(v->WasFrameHidden());
  EXPECT_EQ(v->GetAmbientState(), 3);
  // A new level's set-up makes its own first map the same way.
  world.notes.clear();
  // A second Init on the same object counts as a new level: the next frame is a first frame again,
  // shown at once with its ambient maps already made.
  v->Init();
  device->BeginScene(0.0f);
  v->Render(frame);
  device->EndFrame();
  EXPECT_FALSE(v->WasFrameHidden());
  EXPECT_EQ(std::count(world.notes.begin(), world.notes.end(), "ambient"), 2);  // a map per viewport
}

TEST_F(VisualizerComponentTest, ViewportPathsThatNameNoViewportGiveNull) {
  Add<Viewport>("Players", "Viewport0");
  Add<Track>("", "Track");
  struct Case {
    const char* text;  // written as text; null: no setting
    bool found;
  };
  int index = 0;
  for (const Case& c : {Case{"Players.Viewport0", true}, Case{"Players.Nobody", false}, Case{"Track", false},
                        Case{"", false}, Case{nullptr, false}}) {
    // Each case has its own component name and so its own property path, which keeps the Viewport0
    // setting of one case from answering for the next, above all for the case without a setting.
    const std::string name = "Visualizer" + std::to_string(index++);
    const KCORE::PropertyPath own(("Client." + name).c_str());
    pool.SetValue(own + KCORE::PropertyPath("NumLocalPlayers"), int32_t(1));
    // Written as a string, so the lookup also has to accept a path given as text. "Track" names a
    // component that exists but is no viewport, which gives null just like a path to nothing.
    if (c.text) pool.SetValue(own + KCORE::PropertyPath("Viewport0"), KCORE::String(c.text));
    Visualizer* v = AddVisualizer(name.c_str());
    v->Init();
    // The entry exists even when the lookup fails; users of the list have to check it for null.
    ASSERT_EQ(v->GetViewports().size(), 1u);
    EXPECT_EQ(v->GetViewports()[0] != nullptr, c.found) << (c.text ? c.text : "(none)");
  }
}

TEST_F(VisualizerComponentTest, WithoutNeighboursTheFrameDrawsNothingAndNothingBreaks) {
  // Three local players: the camera component holds two cameras.
  pool.SetValue(KCORE::PropertyPath("Client.Visualizer.NumLocalPlayers"), int32_t(3));
  Visualizer* v = AddVisualizer();
  v->Init();
  EXPECT_EQ(v->GetScene(), nullptr);
  EXPECT_EQ(v->GetCameraUpdate(), nullptr);
  EXPECT_EQ(v->GetViewportCount(), Visualizer::kMaxViewports);
  EXPECT_EQ(v->GetStaticCubeMapPosition().x, 0.0f);
  KENGINE::FrameRecord frame;
  // Called outside BeginScene on purpose: without a camera component it has to return before it
  // touches the device.
  v->Render(frame);  // no camera component: nothing to draw with
  // The frame itself runs over an empty world.
  device->BeginScene(0.0f);
  // Goes past the missing camera component by passing the fixture's cameras, so the passes
  // themselves run, here with no scene and a default frame record.
  v->RenderViewports(cameras, frame);
  device->EndFrame();
  EXPECT_EQ(v->GetCurrentViewport(), -1);
}

TEST_F(VisualizerComponentTest, APlayerCountBeyondTheCamerasAllocatesForTheCamerasOnly) {
  // The count is a setting; the largest one must not size the per-viewport
  // arrays at construction.
  pool.SetValue(KCORE::PropertyPath("Client.Visualizer.NumLocalPlayers"), int32_t(0x7FFFFFFF));
  // The constructor already has to limit the count: if it sized its arrays by the raw setting and
  // left the limit to Init, this line would ask for over two thousand million entries.
  Visualizer* v = AddVisualizer();
  v->Init();
  EXPECT_EQ(v->GetViewportCount(), Visualizer::kMaxViewports);
  EXPECT_EQ(v->GetViewports().size(), size_t(Visualizer::kMaxViewports));
}

}  // namespace
