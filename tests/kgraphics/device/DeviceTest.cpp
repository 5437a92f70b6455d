/*
 * Drives the legacy device over a recording layer and checks what it does from the layer's call
 * log, the device's own counters and the sleeps its frame limiter asks for. The fixture swaps the
 * limiter's clock and sleep for ones the tests control, so no real time passes. A device test
 * opens a scene, queues quads or lines and reads the log after a flush, clearing it just before
 * the step under test so that only that step's calls are matched. The adapter test at the end
 * needs no device and checks the building of the mode list alone.
 */
#include "kgraphics/device/LegacyDevice.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kcore/time/Timer.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "support/FatalCapture.h"

#include <gtest/gtest.h>

using namespace KGRAPHICS;
using kgraphics_test::Matching;

namespace {

// The limiter takes a plain function for its sleep, so the requested times go to a static list. It
// outlives each test, which is why SetUp empties it.
std::vector<uint32_t>& Sleeps() {
  static std::vector<uint32_t> sleeps;
  return sleeps;
}
void RecordSleep(uint32_t ms) { Sleeps().push_back(ms); }

// Counted by plain callbacks that ignore their context pointer. A test using them zeroes them
// first, as they keep their values between tests.
int g_lost = 0, g_reset = 0;
void OnLost(void*) { ++g_lost; }
void OnReset(void*) { ++g_reset; }

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    Sleeps().clear();
    fixture.device->SetLimiterClock(&clock, &RecordSleep);
    fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  }
  // The clock moves between BeginScene and EndScene, so the milliseconds count as the frame's own
  // work. RecordSleep doesn't advance the clock, so a requested sleep never shows up as elapsed
  // time.
  void Frame(uint64_t milliseconds) {
    fixture.device->BeginScene(0.0f);
    clock.AdvanceMs(milliseconds);
    fixture.device->EndScene();
    fixture.device->Present();
  }
  kgraphics_test::DeviceFixture fixture{true, 64, 64, true};
  KCORE::ManualTimeSource clock;
};

TEST_F(DeviceTest, FramesArePacedBySixtyAndFallToThirty) {
  LegacyDevice& device = *fixture.device;
  EXPECT_EQ(device.GetFrameRateTarget(), 60);
  Frame(10);
  ASSERT_EQ(Sleeps().size(), 1u);
  EXPECT_EQ(Sleeps()[0], 6u);  // 16.67 - 10 ms, truncated
  Frame(20);
  // A 20 ms frame overruns 16.67 ms yet isn't counted as slow, while each 30 ms frame below is.
  EXPECT_EQ(device.GetSlowFrames(), 0u);
  Sleeps().clear();
  for (int i = 0; i < 20; ++i) Frame(30);
  EXPECT_EQ(device.GetSlowFrames(), 20u);
  EXPECT_EQ(device.GetFrameRateTarget(), 60);
  EXPECT_TRUE(Sleeps().empty());
  Frame(30);  // the 21st slow frame
  EXPECT_EQ(device.GetFrameRateTarget(), 30);
  Frame(20);
  ASSERT_FALSE(Sleeps().empty());
  EXPECT_EQ(Sleeps().back(), 13u);  // 33.3 - 20 ms
  device.ResetFrameLimiter();
  EXPECT_EQ(device.GetFrameRateTarget(), 60);
  EXPECT_EQ(device.GetSlowFrames(), 0u);
}

TEST_F(DeviceTest, WithoutVerticalSyncTheLimiterNeverSleeps) {
  // A target of -1 turns the pacing off; at 60 a 1 ms frame would ask for a sleep of 15 ms.
  fixture.device->SetFrameRateTarget(-1);
  for (int i = 0; i < 3; ++i) Frame(1);
  EXPECT_TRUE(Sleeps().empty());
}

TEST_F(DeviceTest, LostDeviceIsResetWithOneCallback) {
  LegacyDevice& device = *fixture.device;
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  // Three kinds of device resource exist before the loss, so the reset has to give each a new
  // layer object behind the same wrapper pointer.
  DevTexture* target = DevTexture::Create2D(16, 16, 1, 18, 0x800);
  DevSurface* depth = DevSurface::CreateDepth(16, 16, 75, 0);
  DevQuery* query = DevQuery::Create();
  g_lost = g_reset = 0;
  SetDeviceLostCallback(&OnLost, nullptr);
  SetDeviceResetCallback(&OnReset, nullptr);
  layer.SimulateDeviceLost(2, 3);
  Frame(1);
  device.CheckDevice();  // lost, cannot be reset yet
  device.CheckDevice();
  EXPECT_EQ(g_lost, 0);
  Frame(1);
  device.CheckDevice();  // can be reset: released, reset (three refusals), re-created
  EXPECT_EQ(g_lost, 1);
  EXPECT_EQ(g_reset, 1);
  EXPECT_EQ(device.GetResetCount(), 1u);
  // Three refusals and one success make four Reset calls, with a 100 ms sleep for each refusal.
  // The limiter's sleeps for the 1 ms frames land in the same list, so only entries of exactly 100
  // are counted.
  EXPECT_EQ(Matching(layer.GetLog(), "Reset").size(), 4u);
  EXPECT_EQ(std::count(Sleeps().begin(), Sleeps().end(), 100u), 3);
  EXPECT_NE(target->texture, nullptr);
  EXPECT_EQ(target->present, 1u);
  EXPECT_NE(depth->surface, nullptr);
  EXPECT_NE(query->query, nullptr);
  device.CheckDevice();  // nothing more to do
  EXPECT_EQ(g_reset, 1);
  // The reset device holds none of the cache's state: the next frame gives
  // it its targets and viewport again, however equal to the old ones.
  layer.ClearLog();
  Frame(1);
  EXPECT_EQ(Matching(layer.GetLog(), "SetDepthStencilSurface").size(), 2u);  // the frame's, then none
  EXPECT_EQ(Matching(layer.GetLog(), "SetViewport 0 0 64 64").size(), 1u);
  // The callbacks are set through free functions, not on the device, so they are cleared here to
  // keep later tests from reaching these counters.
  SetDeviceLostCallback(nullptr, nullptr);
  SetDeviceResetCallback(nullptr, nullptr);
  DevQuery::Destroy(query);
  depth->Release();
  DevTexture::Release(target, true);
}

TEST_F(DeviceTest, NestedTwoDSectionsSaveOnceAndDrawAtTheEnd) {
  LegacyDevice& device = *fixture.device;
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  device.BeginScene(0.0f);
  KCORE::Material material;
  device.SetQuadMaterial(&material);
  device.Begin2D();
  device.Begin2D();
  device.AddRect(0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
  device.End2D();
  // The inner End2D only closes its own level: the quad stays queued until the outer one.
  EXPECT_EQ(device.GetQueuedQuads(), 1u);
  layer.ClearLog();
  device.End2D();
  EXPECT_EQ(device.GetQueuedQuads(), 0u);
  // The logged numbers are primitive type, base vertex, lowest index, vertex count, first index
  // and triangle count: one quad is 4 vertices and 2 triangles.
  EXPECT_EQ(Matching(layer.GetLog(), "DrawIndexedPrimitive 4 0 0 4 0 2").size(), 1u);
  // Flushing with nothing pending draws nothing.
  layer.ClearLog();
  device.FlushQuads();
  device.FlushLines();
  EXPECT_TRUE(layer.GetLog().empty());
  device.EndFrame();
}

TEST_F(DeviceTest, QuadMaterialChangeDrawsThePendingQuadsFirst) {
  LegacyDevice& device = *fixture.device;
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  device.BeginScene(0.0f);
  KCORE::Material first, second;
  second.shader = 16;
  device.SetQuadMaterial(&first);
  device.AddRect(0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
  device.AddRect(0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
  layer.ClearLog();
  device.SetQuadMaterial(&second);
  EXPECT_EQ(Matching(layer.GetLog(), "DrawIndexedPrimitive 4 0 0 8 0 4").size(), 1u);
  device.AddRect(0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFFFF);
  layer.ClearLog();
  device.FlushQuads();
  // The base vertex is 8 because the first batch used two quads of 4 vertices. The first index is
  // 0 again, as the same indices serve every batch relative to its base.
  EXPECT_EQ(Matching(layer.GetLog(), "DrawIndexedPrimitive 4 8 0 4 0 2").size(), 1u);
  device.EndFrame();
}

// The limit is per frame, not per batch: 8000 quads are flushed, and 192 more still fill the
// buffer to 8192. At 786432 bytes that is 96 bytes a quad. The next quad raises the fatal message,
// which the capture holds so the test can go on, and isn't queued.
TEST_F(DeviceTest, AFrameHoldsAtMost8192Quads) {
  kcore_test::FatalCapture fatal;
  LegacyDevice& device = *fixture.device;
  fixture.recordingDevice->SetLogging(false);
  device.BeginScene(0.0f);
  KCORE::Material material;
  device.SetQuadMaterial(&material);
  for (int i = 0; i < 8000; ++i) device.AddRect(0, 0, 1, 1, 0, 0, 1, 1, 0);
  device.FlushQuads();
  for (int i = 0; i < 192; ++i) device.AddRect(0, 0, 1, 1, 0, 0, 1, 1, 0);
  EXPECT_TRUE(fatal.messages().empty());
  device.AddRect(0, 0, 1, 1, 0, 0, 1, 1, 0);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_NE(fatal.messages()[0].find("exceeds size 786432"), std::string::npos);
  EXPECT_EQ(device.GetQueuedQuads(), 192u);
  device.EndFrame();
}

TEST_F(DeviceTest, DebugLinesDrawAsOneLineList) {
  LegacyDevice& device = *fixture.device;
  PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
  device.BeginScene(0.0f);
  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
  device.AddLine(a, 0xFFFF0000u, b, 0xFF00FF00u);
  device.AddLine(b, 0xFFFF0000u, a, 0xFF00FF00u);
  layer.ClearLog();
  device.DrawDebugLines();
  EXPECT_EQ(Matching(layer.GetLog(), "Draw"), (std::vector<std::string>{"DrawPrimitive 2 0 2"}));
  device.AddLine(a, 0, b, 0);
  layer.ClearLog();
  device.DrawDebugLines();
  // The first two lines took vertices 0 to 3, so the next run starts at vertex 4 of the same
  // buffer.
  EXPECT_EQ(Matching(layer.GetLog(), "Draw"), (std::vector<std::string>{"DrawPrimitive 2 4 1"}));
  device.EndFrame();
}

// The line buffer holds 256 lines a frame: one more draws the full run with
// the debug lines' state, restores the caller's, and starts the buffer over.
TEST_F(DeviceTest, LinesPastTheBufferDrawTheFullRunAndStartOver) {
  struct Case {
    uint32_t flushedFirst;  // lines drawn by DrawDebugLines before the rest
    uint32_t added;
    std::vector<std::string> draws;
    size_t discards;  // locks at the buffer's start that discard what the device holds
  };
  // In the second case the first 100 lines fill vertices 0 to 199, so 156 lines fit from vertex
  // 200 and the other 144 start at 0. Its first lock at the start comes before the log is cleared,
  // which leaves one discard to count; the other cases also count the lock of their first line.
  const Case cases[] = {
      {0, 257, {"DrawPrimitive 2 0 256", "DrawPrimitive 2 0 1"}, 2},
      {100, 300, {"DrawPrimitive 2 200 156", "DrawPrimitive 2 0 144"}, 1},
      {0, 600, {"DrawPrimitive 2 0 256", "DrawPrimitive 2 0 256", "DrawPrimitive 2 0 88"}, 3},
  };
  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    kcore_test::FatalCapture fatal;
    LegacyDevice& device = *fixture.device;
    PLATFORM::RecordingDevice& layer = *fixture.recordingDevice;
    device.BeginScene(0.0f);
    for (uint32_t i = 0; i < c.flushedFirst; ++i) device.AddLine(a, 0, b, 0);
    device.DrawDebugLines();
    // A world matrix and depth function set by the caller, checked after the adds but before
    // DrawDebugLines, so it is the draw inside AddLine that must have put them back.
    const KCORE::Matrix4 world = KCORE::Matrix4::Translation(KCORE::Vector3(5, 6, 7));
    device.SetWorldMatrix(world);
    Dev::Instance().SetDepthFunction(4);
    layer.ClearLog();
    for (uint32_t i = 0; i < c.added; ++i) device.AddLine(a, 0, b, 0);
    EXPECT_TRUE(fatal.messages().empty());
    EXPECT_EQ(Dev::Instance().GetDepthFunction(), 4u);
    EXPECT_EQ(device.GetRenderContext().GetTransform().world.GetTranslation().x, 5.0f);
    device.DrawDebugLines();
    EXPECT_EQ(Matching(layer.GetLog(), "DrawPrimitive"), c.draws);
    size_t discards = 0;
    // Each line locks 48 bytes, so a lock entry ending in offset 0, size 48 and the discard flag
    // 0x2000 is a start of the buffer. The length test keeps the subtraction from wrapping on a
    // short entry.
    for (const std::string& lock : Matching(layer.GetLog(), "Lock "))
      if (lock.size() > 12 && lock.compare(lock.size() - 12, 12, " 0 48 0x2000") == 0) ++discards;
    EXPECT_EQ(discards, c.discards);
    device.EndFrame();
  }
}

TEST_F(DeviceTest, DebugFontRectanglesReachTheQuadBatch) {
  LegacyDevice& device = *fixture.device;
  ASSERT_EQ(KCORE::GetDebugFontDevice(), &device);
  device.BeginScene(0.0f);
  // Goes through the debug font's interface rather than the device, and without setting a quad
  // material first.
  KCORE::GetDebugFontDevice()->AddRect(0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFFFFu);
  EXPECT_EQ(device.GetQueuedQuads(), 1u);
  device.FlushQuads();
  device.EndFrame();
}

TEST_F(DeviceTest, RenderStatesOneToThree) {
  LegacyDevice& device = *fixture.device;
  device.SetRenderState(1, 1);
  device.SetRenderState(2, 0);
  device.SetRenderState(3, 4);
  EXPECT_EQ(device.GetRenderState(1), 1u);
  EXPECT_EQ(device.GetRenderState(2), 0u);
  EXPECT_EQ(device.GetRenderState(3), 4u);
  // State 2 is kept as the context's default depth write, separate from the depth write currently
  // set on Dev.
  EXPECT_FALSE(device.GetRenderContext().GetDefaultDepthWrite());
  // State 2 reads back as set, whatever depth write the last pass left on
  // the device: a caller restoring it must not turn the materials' writes off.
  device.SetRenderState(2, 1);
  Dev::Instance().SetDepthWrite(false);
  EXPECT_EQ(device.GetRenderState(2), 1u);
  device.SetRenderState(2, device.GetRenderState(2));
  EXPECT_TRUE(device.GetRenderContext().GetDefaultDepthWrite());
  // State 8 is ignored: setting it marks nothing dirty and it reads back as 0.
  uint32_t dirty = Dev::Instance().dirty;
  device.SetRenderState(8, 1);
  EXPECT_EQ(Dev::Instance().dirty, dirty);
  EXPECT_EQ(device.GetRenderState(8), 0u);
  EXPECT_EQ(device.GetShaderTag(5, 0), 2u);
  EXPECT_EQ(device.GetShaderTag(0, 2), 13u);
  EXPECT_EQ(device.GetShaderTag(77, 1), 19u);
}

// Six modes become four: 800x600 is dropped and the two 1280x720 entries merge. Within a format
// the order is by width, then height, so 1280x720 precedes 1280x1024.
TEST(Adapters, ModesAreFilteredMergedAndSorted) {
  PLATFORM::GfxAdapterInfo adapter;
  adapter.desktop = {1920, 1080, 60, PLATFORM::GFMT_X8R8G8B8};
  adapter.modes = {{800, 600, 60, PLATFORM::GFMT_X8R8G8B8},   {1280, 1024, 60, PLATFORM::GFMT_X8R8G8B8},
                   {1280, 720, 60, PLATFORM::GFMT_X8R8G8B8},  {1280, 720, 75, PLATFORM::GFMT_X8R8G8B8},
                   {1024, 768, 0, PLATFORM::GFMT_X8R8G8B8},  {1920, 1080, 60, PLATFORM::GFMT_R5G6B5}};
  std::vector<AdapterInfo> adapters;
  FillAdapters({adapter}, &adapters);
  ASSERT_EQ(adapters.size(), 1u);
  const std::vector<VideoMode>& modes = adapters[0].modes;
  ASSERT_EQ(modes.size(), 4u);
  EXPECT_EQ(modes[0].bitsPerPixel, 16u);  // format descending first
  EXPECT_EQ(modes[1].width, 1024u);
  EXPECT_EQ(modes[1].refreshCount, 1u);
  EXPECT_EQ(modes[2].width, 1280u);
  EXPECT_EQ(modes[2].height, 720u);
  // Rates 60 and 75 give a count of 3, and the 1024x768 mode with rate 0 a count of 1: one entry
  // stands ahead of the real rates, which puts 75 at index 2.
  EXPECT_EQ(modes[2].refreshCount, 3u);
  EXPECT_EQ(modes[2].refreshRates[2], 75u);
  EXPECT_EQ(modes[3].height, 1024u);
  // Only the bits of the mask are required; others may be set as well.
  EXPECT_EQ(adapters[0].capabilities & 0x2A, 0x2Au);
}

}  // namespace
