#include "kvisual/skid/SkidMarkTrail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "kgraphics/device/Material.h"
#include "../../kgraphics/GraphicsTestSupport.h"
#include "../../support/FatalCapture.h"

namespace {

using KVISUAL::SkidMarkSegment;
using KVISUAL::SkidMarkTrail;
using KVISUAL::SkidMarkVertex;

constexpr float kUp[3] = {0, 1, 0};
constexpr float kSide[3] = {1, 0, 0};

// A trail with buffers, unregistered and destroyed at the end of the test.
struct Trail {
  Trail() {
    trail = SkidMarkTrail::Create();
    trail->AllocateBuffers();
  }
  ~Trail() { SkidMarkTrail::Destroy(trail); }
  void Add(float z, uint32_t kind = 0) {
    const float p[3] = {0, 0, z};
    trail->AddPoint(p, kUp, kSide, 1.0f, 1.0f, kind);
  }
  SkidMarkTrail* trail;
};

TEST(SkidMarkTrailTest, FirstPointMakesADegenerateQuadFromTheFallbackSide) {
  Trail t;
  t.Add(5.0f);
  const SkidMarkSegment& s = t.trail->GetSegment(0);
  ASSERT_EQ(s.count, 4u);
  const SkidMarkVertex* v = t.trail->GetVertices();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(v[i].position[0], v[i + 2].position[0]);
    EXPECT_EQ(v[i].side[0], v[i + 2].side[0]);  // set on the first pair too
  }
  EXPECT_FLOAT_EQ(v[2].position[0], 0.2f);  // fallback side times the half width
  EXPECT_FLOAT_EQ(v[3].position[0], -0.2f);
  EXPECT_FLOAT_EQ(v[2].u, 0.24999f);
  EXPECT_FLOAT_EQ(v[3].u, 0.0f);
  EXPECT_FLOAT_EQ(v[2].width, 0.4f);
}

TEST(SkidMarkTrailTest, StepsOfPointFourExtendEverySecondCallAndVGrowsByTheDistances) {
  Trail t;
  t.Add(0.0f);
  std::vector<uint32_t> counts;
  for (int i = 1; i <= 6; ++i) {
    t.Add(0.4f * float(i));
    counts.push_back(t.trail->GetSegment(0).count);
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{4, 4, 6, 6, 8, 8}));
  const SkidMarkVertex* v = t.trail->GetVertices();
  EXPECT_NEAR(v[6].v, 2.4f, 1e-5f);  // moving pair: the distances add up along the strip
  EXPECT_NEAR(v[6].side[0], 0.2f, 1e-6f);  // normal x forward: up x +z is +x
}

TEST(SkidMarkTrailTest, KindChangeContinuesInANewSegmentFromTheLastPair) {
  Trail t;
  for (int i = 0; i < 4; ++i) t.Add(0.6f * float(i));
  const SkidMarkSegment first = t.trail->GetSegment(0);
  const SkidMarkVertex last = t.trail->GetVertices()[first.start + first.count - 2];
  t.Add(2.4f, 2);
  EXPECT_EQ(t.trail->GetTail(), 1u);
  const SkidMarkSegment& second = t.trail->GetSegment(1);
  EXPECT_EQ(second.start, first.start + first.count);
  const SkidMarkVertex& copied = t.trail->GetVertices()[second.start];
  EXPECT_EQ(copied.position[2], last.position[2]);
  EXPECT_EQ(copied.v, last.v);
  EXPECT_FLOAT_EQ(copied.u, 0.74999f);
}

TEST(SkidMarkTrailTest, EndStripRemovesShortStripsAndDropsTheMovingPair) {
  Trail t;
  t.Add(0.0f);
  t.Add(0.01f);
  t.trail->EndStrip();
  EXPECT_EQ(t.trail->GetSegment(0).count, 0u);
  EXPECT_FALSE(t.trail->IsActive());

  for (int i = 0; i < 4; ++i) t.Add(0.6f * float(i));
  t.Add(1.81f);  // extends, and the moving pair sits 0.01 past the last pair
  const uint32_t before = t.trail->GetSegment(0).count;
  t.trail->EndStrip();
  EXPECT_EQ(t.trail->GetSegment(0).count, before - 2);

  // A moving pair farther than 0.05 stays as published.
  t.Add(10.0f);
  t.Add(10.3f);
  const uint32_t count = t.trail->GetSegment(t.trail->GetTail()).count;
  t.trail->EndStrip();
  EXPECT_EQ(t.trail->GetSegment(t.trail->GetTail()).count, count);
}

TEST(SkidMarkTrailTest, RingWrapsToVertexZeroAndDropsTheOldestSegment) {
  Trail t;
  // One long strip up to the end of the vertex array, then a new strip.
  float z = 0.0f;
  while (t.trail->GetSegment(t.trail->GetTail()).start + t.trail->GetSegment(t.trail->GetTail()).count <
         SkidMarkTrail::kVertices) {
    t.Add(z);
    z += 0.6f;
  }
  t.Add(z);
  EXPECT_EQ(t.trail->GetSegment(t.trail->GetTail()).start, 0u);

  // 65 short strips: the oldest is dropped.
  Trail u;
  for (int i = 0; i < 65; ++i) {
    u.Add(float(i) * 10.0f);
    u.Add(float(i) * 10.0f + 0.6f);
    u.Add(float(i) * 10.0f + 1.2f);
    u.trail->EndStrip();
  }
  EXPECT_EQ(u.trail->GetTail(), 0u);
  EXPECT_EQ(u.trail->GetHead(), 1u);
}

TEST(SkidMarkTrailTest, PublishedCopyFollowsExtensionsNotMoves) {
  Trail t;
  t.Add(0.0f);
  t.Add(0.4f);  // moves only
  t.Add(0.8f);
  SkidMarkVertex published[SkidMarkTrail::kVertices];
  SkidMarkSegment segments[SkidMarkTrail::kSegments];
  t.trail->CopyPublished(segments, nullptr, nullptr, published);
  EXPECT_EQ(segments[0].count, 4u);
  EXPECT_EQ(published[2].position[2], 0.0f);
  t.Add(1.2f);  // extends
  t.trail->CopyPublished(segments, nullptr, nullptr, published);
  EXPECT_EQ(segments[0].count, 6u);
}

// Camera at the origin looking along +z, far plane 1,000.
KCORE::Camera FarCamera() {
  KCORE::Camera camera;
  camera.frustum = {-1, 1, -1, 1, 1, 1000, 0};
  return camera;
}

TEST(SkidMarkTrailTest, DrawCullsBeyond150AndUnregisterKeepsOtherCars) {
  Trail nearMarks, farMarks;
  for (int i = 0; i < 3; ++i) nearMarks.Add(10.0f + 0.6f * float(i));
  for (int i = 0; i < 3; ++i) farMarks.Add(200.0f + 0.6f * float(i));
  nearMarks.trail->Register();
  farMarks.trail->Register();
  const KCORE::Frustum frustum = SkidMarkTrail::MakeDrawFrustum(FarCamera());
  auto count = [](void* user, const SkidMarkTrail&, const SkidMarkVertex*, uint32_t) { ++*static_cast<int*>(user); };
  int drawn = 0;
  EXPECT_EQ(SkidMarkTrail::VisitVisible(frustum, count, &drawn), 1u);

  // One car's teardown takes only its own trail off the list.
  farMarks.trail->Unregister();
  EXPECT_EQ(SkidMarkTrail::GetRegisteredCount(), 1u);
  nearMarks.trail->Unregister();
  EXPECT_EQ(SkidMarkTrail::GetRegisteredCount(), 0u);
}

TEST(SkidMarkTrailTest, DrawAllDrawsEachVisibleSegmentAsOneStrip) {
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  Trail marks;
  for (int i = 0; i < 4; ++i) marks.Add(10.0f + 0.6f * float(i));
  marks.Add(12.0f, 1);  // a second segment
  marks.trail->EndStrip();
  KCORE::Material material;
  fixture.device->BeginFrame(0.016f);
  fixture.recordingDevice->ClearLog();
  SkidMarkTrail::DrawAll(FarCamera(), &material);  // nothing registered
  EXPECT_TRUE(kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "DrawPrimitiveUP").empty());
  marks.trail->Register();
  SkidMarkTrail::DrawAll(FarCamera(), &material);
  fixture.device->EndFrame();
  marks.trail->Unregister();
  const auto draws = kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "DrawPrimitiveUP");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0], "DrawPrimitiveUP 5 6 64");  // eight vertices: six triangles of 64-byte vertices
}

TEST(SkidMarkTrailTest, RegistrationPoolIsFixed) {
  std::vector<SkidMarkTrail*> trails;
  for (uint32_t i = 0; i <= SkidMarkTrail::kMaxRegistered; ++i) trails.push_back(SkidMarkTrail::Create());
  kcore_test::FatalCapture capture;
  for (SkidMarkTrail* trail : trails) trail->Register();
  EXPECT_EQ(SkidMarkTrail::GetRegisteredCount(), SkidMarkTrail::kMaxRegistered);
  EXPECT_EQ(kcore_test::FatalCapture::messages(), std::vector<std::string>{"failed to allocate listnodes!"});
  SkidMarkTrail::UnregisterAll();
  EXPECT_EQ(SkidMarkTrail::GetRegisteredCount(), 0u);
  for (SkidMarkTrail* trail : trails) SkidMarkTrail::Destroy(trail);
}

TEST(SkidMarkTrailTest, AddPointWithoutBuffersDoesNothing) {
  SkidMarkTrail* trail = SkidMarkTrail::Create();
  const float p[3] = {0, 0, 0};
  trail->AddPoint(p, kUp, kSide, 1, 1, 0);
  EXPECT_EQ(trail->GetSegment(0).count, 0u);
  SkidMarkTrail::Destroy(trail);
}

// The simulation publishes while the render thread walks the published
// strips; every strip seen is whole (a run of pairs on one line).
TEST(SkidMarkTrailTest, PublishingAndDrawingRunOnTwoThreads) {
  Trail t;
  t.trail->Register();
  std::atomic<bool> done{false};
  std::thread simulation([&] {
    float z = 0.0f;
    for (int i = 0; i < 20000; ++i) {
      t.Add(std::fmod(z, 100.0f), uint32_t(i / 500) & 3);
      z += 0.3f;
      if (i % 97 == 0) t.trail->EndStrip();
    }
    done = true;
  });
  KCORE::Camera camera = FarCamera();
  camera.matrix.SetTranslation(KCORE::Vector3(0, 0, -10));
  const KCORE::Frustum frustum = SkidMarkTrail::MakeDrawFrustum(camera);
  bool whole = true;
  auto check = [](void* user, const SkidMarkTrail&, const SkidMarkVertex* v, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (v[i].position[1] != 0.0f || !std::isfinite(v[i].position[2])) *static_cast<bool*>(user) = false;
  };
  // Paced like a render thread: visiting back to back holds the lock so
  // often that the publisher (an unfair mutex) could wait minutes for it.
  do {
    SkidMarkTrail::VisitVisible(frustum, check, &whole);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  } while (!done);
  simulation.join();
  EXPECT_TRUE(whole);
  t.trail->Unregister();
}

}  // namespace
