/*
 * Fills the renderer's buckets with small batches, draws them on a recording device and reads the
 * result back from the device's call log. Batches are told apart by start index (0, 3 or 6), so a
 * list of start indices stands for a draw order. A draw outside the scene pass empties its bucket,
 * which is why tests that compare two draw paths add their entries again in between. The log is
 * cleared just before the draw under test so that setup calls don't count.
 */
#include "kvisual/render/BatchRenderer.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/state/Dev.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVISUAL;
using kgraphics_test::Matching;

namespace {

class BatchRendererTest : public ::testing::Test {
 protected:
  // A failed assertion here leaves the remaining pointers null. GoogleTest still calls TearDown()
  // then, which is why that method checks each pointer before using it.
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    device = fixture.device;
    layer = fixture.recordingDevice;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    renderer = std::make_unique<BatchRenderer>(*device);
    vertices = KGRAPHICS::DevVertexBuffer::Create(32 * 64, 0);
    indices = KGRAPHICS::DevIndexBuffer::Create(2 * 256, 0);
    device->BeginScene(0.0f);
  }
  // An open scene is ended first, then the renderer goes before the buffers that its queued
  // batches point to.
  void TearDown() override {
    if (device && device->IsInFrame()) device->EndScene();
    renderer.reset();
    if (vertices) vertices->Release();
    if (indices) indices->Release();
  }
  // Each batch has its own heap allocation, so the returned reference and the pointers held by
  // queued entries stay valid when the vector grows.
  GeometryBatch& Batch(KCORE::Material* material, uint32_t startIndex, uint8_t bucket = 0) {
    auto b = std::make_unique<GeometryBatch>();
    b->material = material;
    b->vertexBuffer = vertices;
    b->indexBuffer = indices;
    b->indexCount = 3;
    b->startIndex = startIndex;
    b->vertexStride = 32;
    b->bucket = bucket;
    batches.push_back(std::move(b));
    return *batches.back();
  }
  // Every entry points to the one shared world matrix, so a test has to set it before drawing. The
  // key plays the part of the view distance. A failed assertion leaves only this helper, not the
  // calling test.
  void Add(GeometryBatch& batch, float key) {
    BatchEntry e;
    e.batch = &batch;
    e.world = &world;
    e.key = key;
    ASSERT_TRUE(renderer->Add(e));
  }
  // The start index of every draw, in order.
  std::vector<int> Starts() const {
    std::vector<int> out;
    for (const std::string& line : Matching(layer->GetLog(), "DrawIndexedPrimitive")) {
      int type, base, min, verts, start, prims;
      // The start index is the fifth number on the line; the others are parsed only to reach it.
      std::sscanf(line.c_str(), "DrawIndexedPrimitive %d %d %d %d %d %d", &type, &base, &min, &verts, &start, &prims);
      out.push_back(start);
    }
    return out;
  }

  // Declared first, so it is destroyed after the members that use its device.
  kgraphics_test::DeviceFixture fixture{true, 64, 64};
  KGRAPHICS::LegacyDevice* device = nullptr;
  PLATFORM::RecordingDevice* layer = nullptr;
  std::unique_ptr<BatchRenderer> renderer;
  KGRAPHICS::DevVertexBuffer* vertices = nullptr;
  KGRAPHICS::DevIndexBuffer* indices = nullptr;
  std::vector<std::unique_ptr<GeometryBatch>> batches;
  KCORE::Matrix4 world;
  KCORE::Material first{"first"}, second{"second"};
};

TEST_F(BatchRendererTest, EmptyBucketChangesNothing) {
  layer->ClearLog();
  renderer->DrawSorted(3);
  renderer->DrawRunsBackToFront(3);
  renderer->DrawDepthVariant(3);
  EXPECT_TRUE(layer->GetLog().empty());
}

// The entry names no bucket: Add() takes it from the batch, here 7. A refused entry leaves the
// count at the capacity of 4096, and capacities differ between buckets.
TEST_F(BatchRendererTest, FullBucketDropsEntries) {
  GeometryBatch& b = Batch(&first, 0, 7);
  BatchEntry e;
  e.batch = &b;
  for (uint32_t i = 0; i < BatchRenderer::GetCapacity(7); ++i) ASSERT_TRUE(renderer->Add(e));
  EXPECT_FALSE(renderer->Add(e));
  EXPECT_EQ(renderer->GetCount(7), 4096u);
  EXPECT_EQ(BatchRenderer::GetCapacity(16), 65536u);
  EXPECT_EQ(BatchRenderer::GetCapacity(18), 16384u);
}

TEST_F(BatchRendererTest, SortedGroupsMaterialsRunsKeepDistanceOrder) {
  // near: first (0), middle: second (3), far: first (6); equal priorities.
  GeometryBatch& a = Batch(&first, 0);
  GeometryBatch& b = Batch(&second, 3);
  GeometryBatch& c = Batch(&first, 6);
  Add(a, 1.0f);
  Add(c, 9.0f);
  Add(b, 5.0f);
  layer->ClearLog();
  renderer->DrawSorted(0);
  // Both batches of the first material are drawn before the second material, although 3 is nearer
  // than 6.
  EXPECT_EQ(Starts(), (std::vector<int>{0, 6, 3}));
  EXPECT_EQ(renderer->GetCount(0), 0u);  // drawn outside the scene pass: emptied
  EXPECT_EQ(first.reserved1, 0u);        // sort ids cleared
  Add(a, 1.0f);
  Add(c, 9.0f);
  Add(b, 5.0f);
  layer->ClearLog();
  renderer->DrawRunsBackToFront(0);
  EXPECT_EQ(Starts(), (std::vector<int>{6, 3, 0}));  // three runs, far to near
}

// 256 has zero in its low eight bits, so DrawSorted() ranks it as 0, ahead of 255.
// DrawRunsBackToFront() compares the whole values, and there priority outweighs distance: the
// entry at 1 is drawn before the one at 5.
TEST_F(BatchRendererTest, PriorityKeysUseLowBitsForFirstAppearanceOnly) {
  first.priority = 256;   // sorts like 0 in the first-appearance key
  second.priority = 255;
  GeometryBatch& a = Batch(&first, 0);
  GeometryBatch& b = Batch(&second, 3);
  Add(a, 5.0f);
  Add(b, 1.0f);
  layer->ClearLog();
  renderer->DrawSorted(0);
  EXPECT_EQ(Starts(), (std::vector<int>{0, 3}));
  Add(a, 5.0f);
  Add(b, 1.0f);
  layer->ClearLog();
  renderer->DrawRunsBackToFront(0);
  EXPECT_EQ(Starts(), (std::vector<int>{3, 0}));  // 255 before 256
}

// DrawCutout() and DrawTransparent() write their settings into the material itself, and these
// outlast the draw. DrawRunsCutout() puts the old values back, which is checked on the second
// material because the first has been changed by then.
TEST_F(BatchRendererTest, CutoutAndTransparentChangesStayRunsCutoutRestores) {
  GeometryBatch& a = Batch(&first, 0);
  Add(a, 1.0f);
  renderer->DrawCutout(0);
  EXPECT_EQ(first.alphaReference, 254u);
  EXPECT_NE(first.flags & KCORE::MaterialFlags::AlphaTest, 0u);
  Add(a, 1.0f);
  renderer->DrawTransparent(0);
  EXPECT_EQ(first.alphaReference, 0u);
  EXPECT_NE(first.flags & KCORE::MaterialFlags::NoDepthWrite, 0u);
  const KCORE::Material before = second;
  GeometryBatch& b = Batch(&second, 3);
  Add(b, 1.0f);
  renderer->DrawRunsCutout(0);
  EXPECT_EQ(second.alphaReference, before.alphaReference);
  EXPECT_EQ(second.flags, before.flags);
  EXPECT_EQ(second.blendMode, before.blendMode);
}

TEST_F(BatchRendererTest, ScenePassKeepsTheBucketForASecondDraw) {
  GeometryBatch& a = Batch(&first, 0);
  Add(a, 1.0f);
  // With a nonzero phase the bucket keeps its entry, so the draw in phase 0 below finds it without
  // another Add() and then empties the bucket.
  device->renderPhase = 1;
  renderer->DrawSorted(0);
  EXPECT_EQ(renderer->GetCount(0), 1u);
  device->renderPhase = 0;
  layer->ClearLog();
  renderer->DrawSorted(0);
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(renderer->GetCount(0), 0u);
}

TEST_F(BatchRendererTest, PrimitiveCountsAndInstancedFrequencies) {
  // For 12 indices, types 1 to 7 give 12, 12/2, 12-1, 12/3, 12-2, 12-2 and 12/4. Types 0 and 8 lie
  // outside that range and give 0.
  const uint32_t expected[9] = {0, 12, 6, 11, 4, 10, 10, 3, 0};
  for (uint32_t type = 0; type <= 8; ++type) EXPECT_EQ(KGRAPHICS::PrimitiveCount(type, 12), expected[type]) << type;
  GeometryBatch& inst = Batch(&first, 0);
  inst.instanced = 1;
  inst.instanceCount = 5;
  inst.instanceOffset = 256;
  GeometryBatch& plain = Batch(&first, 3);
  Add(inst, 1.0f);
  Add(plain, 2.0f);
  layer->ClearLog();
  renderer->DrawSorted(0);
  const std::vector<std::string> freq = Matching(layer->GetLog(), "SetStreamSourceFreq");
  ASSERT_GE(freq.size(), 4u);
  // Stream frequencies persist on the device, so both streams have to return to 1 or the plain
  // batch would be drawn with the instanced settings.
  EXPECT_EQ(freq[2], "SetStreamSourceFreq 0 0x1");
  EXPECT_EQ(freq[3], "SetStreamSourceFreq 1 0x1");
  // The plain batch after it issues its stream again at frequency 1.
  const std::vector<std::string> log = layer->GetLog();
  EXPECT_EQ(Matching(log, "DrawIndexedPrimitive").size(), 2u);
}

TEST_F(BatchRendererTest, PivotMovesTheModelBeforeTheInstanceTransform) {
  const float pivot[3] = {1, 2, 3};
  GeometryBatch& a = Batch(&first, 0);
  // The batch keeps a pointer to the array, which therefore has to live until the draw.
  a.pivot = pivot;
  world = KCORE::Matrix4::Translation({10, 0, 0});
  Add(a, 1.0f);
  renderer->DrawSorted(0);
  const KGRAPHICS::ShaderConstantTable& t = KGRAPHICS::GetConstantTable(KGRAPHICS::ConstantTable::Transform);
  // The draw leaves the combined matrix in the vertex registers. Subtracting the pivot before the
  // translation gives x = 10 - 1 = 9 and y = 0 - 2 = -2.
  const int r = t.Get(KGRAPHICS::TransformSlot::World).vertexRegister;
  if (r < 0) GTEST_SKIP() << "no shader binds the world matrix";
  // Transposed: register 0 holds column 0, whose fourth value is the x translation.
  EXPECT_FLOAT_EQ(KGRAPHICS::Dev::Instance().GetVertexRegister(uint32_t(r))[3], 9.0f);
  EXPECT_FLOAT_EQ(KGRAPHICS::Dev::Instance().GetVertexRegister(uint32_t(r) + 1)[3], -2.0f);
}

}  // namespace
