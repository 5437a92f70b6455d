/*
 * Checks how the draw records of a model instance become batches queued in the renderer's buckets.
 * Submit() picks one level of detail by scaled distance, passes over records excluded by flags or
 * by a material swap, and returns how many it queued. The queued entries point to batches held by
 * InstanceBatches and to the instance's display matrix, so the batches have to outlive their use
 * by the renderer, and the tests empty both together. The last test sends the culled instances of
 * a loaded level down the same path.
 */
#include "kvisual/render/InstanceBatches.h"

#include "kcore/math/Frustum.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/ModelInstance.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace KVISUAL;

namespace {

// Three levels of one record each, switching at 10 and 50.
struct ThreeLevels {
  // The members point to one another: parts to records, the set to parts, the instance to the set
  // and the world matrix. A copy would still refer to the original, so the struct is used in
  // place.
  KCORE::ModelPartParams records[3];
  MeshPart parts[3];
  LodSet set;
  ModelInstance instance;
  KCORE::Matrix4 world;

  ThreeLevels() {
    const float switches[3] = {10.0f, 50.0f, 1000.0f};
    for (int i = 0; i < 3; ++i) {
      // The low bits of the flags select the bucket. Since level i uses bucket i and start index i
      // * 100, either one tells which level was chosen.
      records[i].flags = 0x300 | uint32_t(i);  // bucket i
      records[i].startIndex = uint32_t(i * 100);
      records[i].indexCount = 6;
      parts[i].records.push_back(&records[i]);
      // Each value is the far limit of its level. The last level is also used beyond its own limit
      // of 1000.
      set.levels.Append(&parts[i], switches[i]);
    }
    set.radius = 1.0f;
    world.SetTranslation({0, 0, 100});
    instance.source = &world;
    instance.lodSet = &set;
    // Comes last, once the source matrix is linked and holds its translation.
    instance.StorePrevious(0.0);
  }
};

TEST(InstanceBatches, GeometryBatchCarriesTheDrawRecord) {
  KCORE::ModelPartParams record;
  record.bias[0] = 1, record.bias[1] = 2, record.bias[2] = 3, record.bias[3] = 0.5f;
  record.primitiveType = 5;
  record.baseVertexIndex = 7;
  record.indexCount = 30;
  record.startIndex = 12;
  record.vertexStride = 32;
  // Bucket 13 has to come out of the flags without the higher bits.
  record.flags = 0x300 | 13;
  GeometryBatch plain = MakeGeometryBatch(record);
  EXPECT_EQ(plain.bias[2], 3.0f);
  EXPECT_EQ(plain.bias[3], 0.5f);
  EXPECT_EQ(plain.primitiveType, 5u);
  EXPECT_EQ(plain.baseVertex, 7u);
  EXPECT_EQ(plain.indexCount, 30u);
  EXPECT_EQ(plain.startIndex, 12u);
  EXPECT_EQ(plain.vertexStride, 32u);
  EXPECT_EQ(plain.bucket, 13);
  EXPECT_EQ(plain.instanced, 0u);

  KCORE::ModelPartParams copy;
  // The record's address merely serves as a distinct pointer value and is never read as a buffer.
  auto* instances = reinterpret_cast<KGRAPHICS::DevVertexBuffer*>(&record);  // only compared
  copy.SetInstancing(record, instances, 9, 64, nullptr);
  GeometryBatch instanced = MakeGeometryBatch(copy);
  EXPECT_EQ(instanced.instanced, 1u);
  EXPECT_EQ(instanced.instanceBuffer, instances);
  EXPECT_EQ(instanced.instanceCount, 9u);
  EXPECT_EQ(instanced.instanceOffset, 64u);
  copy.Unlink();
}

TEST(InstanceBatches, LevelOfDetailFollowsScaledDistance) {
  ThreeLevels model;
  KGRAPHICS::LegacyDevice device;
  BatchRenderer renderer(device);
  InstanceBatches batches;
  // The model stands at z 100, and distance times scale is compared with the limits 10 and 50. An
  // eye at z 95 gives 5, level 0; z 80 gives 20, level 1; z 0 gives 100, level 2. With scale 10, z
  // 95 gives exactly 50, which still belongs to level 1. With scale 0.01, z 50 gives 0.5, level 0.
  struct Case {
    float z, scale;
    uint32_t bucket;
  } cases[] = {{95, 1, 0}, {105, 1, 0}, {80, 1, 1}, {0, 1, 2}, {95, 10, 1}, {50, 0.01f, 0}, {-5000, 1, 2}};
  for (const Case& c : cases) {
    // Entries hold pointers to the batches, so the buckets are emptied before the batches are
    // cleared.
    renderer.Reset();
    batches.Clear();
    EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, c.z}, c.scale), 1u) << c.z;
    EXPECT_EQ(renderer.GetCount(c.bucket), 1u) << "eye at z " << c.z << " scale " << c.scale;
    const BatchEntry& entry = renderer.GetBucket(c.bucket)[0];
    EXPECT_EQ(entry.world, &model.instance.display);
    EXPECT_EQ(entry.batch->startIndex, c.bucket * 100);
    // The sort key is the unscaled distance: for z 95 with scale 10 it is 5, not 50.
    EXPECT_FLOAT_EQ(entry.key, std::abs(100.0f - c.z));
  }
  // The last level regardless of distance.
  renderer.Reset();
  batches.Clear();
  // The eye is at the model, where Submit() would choose level 0, yet the batch lands in bucket 2.
  EXPECT_EQ(batches.AddLastLevelBatches(model.instance, {0, 0, 100}, renderer), 1u);
  EXPECT_EQ(renderer.GetCount(2), 1u);
  // No level set, or no levels: nothing.
  ModelInstance bare;
  EXPECT_EQ(batches.Submit(bare, renderer, 0, {}, 1), 0u);
  LodSet empty;
  bare.lodSet = &empty;
  EXPECT_EQ(batches.AddLastLevelBatches(bare, {}, renderer), 0u);
}

TEST(InstanceBatches, ShadowPassesLeaveOutNonCastersAndFullBucketsDrop) {
  ThreeLevels model;
  model.records[0].flags |= KCORE::kDrawNoShadow;
  KGRAPHICS::LegacyDevice device;
  BatchRenderer renderer(device);
  InstanceBatches batches;
  // The third argument is a mask of flags to leave out. The eye is at distance 0, so level 0 with
  // its marked record is chosen and nothing is queued; the same call with mask 0 queues it.
  EXPECT_EQ(batches.Submit(model.instance, renderer, KCORE::kDrawNoShadow, {0, 0, 100}, 1), 0u);
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 1u);

  // The entry queued above would otherwise take one of the slots that the loop counts on.
  renderer.Reset();
  batches.Clear();
  const uint32_t room = BatchRenderer::GetCapacity(0);
  for (uint32_t i = 0; i < room; ++i) ASSERT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 1u);
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 0u);
  EXPECT_EQ(renderer.GetCount(0), room);
  EXPECT_EQ(batches.GetBatchCount(), room) << "a dropped record keeps no batch";
  // The batches stay where the entries point while more are added.
  EXPECT_EQ(renderer.GetBucket(0).front().batch->startIndex, 0u);
}

// An instance's swaps draw a record with another material or, swapped for
// none, leave it out (a shattered window's glass); other instances of the
// same model keep the model's material.
TEST(InstanceBatches, SwapsDrawARecordWithAnotherMaterialOrNotAtAll) {
  ThreeLevels model;
  KCORE::Material glass("glass"), cracked("cracked");
  model.records[0].material = &glass;
  KGRAPHICS::LegacyDevice device;
  BatchRenderer renderer(device);
  InstanceBatches batches;
  // A swap is matched by the record's address, so it affects that one record only.
  MaterialSwap swap{&model.records[0], &cracked};
  model.instance.swaps = &swap;
  model.instance.swapCount = 1;
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 1u);
  ASSERT_EQ(renderer.GetCount(0), 1u);
  EXPECT_EQ(renderer.GetBucket(0)[0].batch->material, &cracked);
  // The instance points to this swap, so the change takes effect at the next Submit() without
  // assigning it again.
  swap.material = nullptr;
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 0u);
  EXPECT_EQ(renderer.GetCount(0), 1u);
  // The other levels' records are not swapped.
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 20}, 1), 1u);
  model.instance.swaps = nullptr;
  model.instance.swapCount = 0;
  EXPECT_EQ(batches.Submit(model.instance, renderer, 0, {0, 0, 100}, 1), 1u);
  // Index 1, because the cracked entry is still at index 0 and the level 2 entry went to another
  // bucket.
  EXPECT_EQ(renderer.GetBucket(0)[1].batch->material, &glass);
}

class LevelBatches : public kvisual_test::LevelFixture {};

TEST_F(LevelBatches, CulledInstancesOfTheSampleLevelReachTheBuckets) {
  Load();
  Tick();
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 16.0f / 9.0f, 0.5f, 2000.0f);
  camera.zNear = 0.5f;
  camera.matrix.SetTranslation({0, 10, -60});
  std::vector<ModelInstance*> visible;
  visibility_->CullView(camera, visible, 1000.0f, false, true, -1.0f);
  // With nothing visible the loops below would have nothing to check.
  ASSERT_FALSE(visible.empty());

  KGRAPHICS::LegacyDevice device;
  BatchRenderer renderer(device);
  InstanceBatches batches;
  const KCORE::Vector3 eye = camera.matrix.GetTranslation();
  uint32_t submitted = 0;
  // Addresses are collected rather than matrix values, since an entry has to refer to the
  // instance's own display matrix.
  std::set<const KCORE::Matrix4*> displays;
  for (ModelInstance* instance : visible) {
    submitted += batches.Submit(*instance, renderer, 0, eye, 1.0f);
    displays.insert(&instance->display);
  }
  uint32_t queued = 0;
  for (uint32_t b = 0; b < BatchRenderer::kBuckets; ++b) {
    queued += renderer.GetCount(b);
    for (const BatchEntry& e : renderer.GetBucket(b)) {
      EXPECT_EQ(e.batch->bucket, b);
      EXPECT_TRUE(displays.count(e.world)) << "every entry draws with a culled instance's display matrix";
      EXPECT_NE(e.batch->vertexBuffer, nullptr);
      EXPECT_NE(e.batch->indexBuffer, nullptr);
      EXPECT_GT(e.batch->indexCount, 0u);
    }
  }
  EXPECT_GT(submitted, 0u);
  // Each accepted record has to appear once in a bucket and own one batch, so all three counts
  // agree. The check above rules out agreement at zero.
  EXPECT_EQ(queued, submitted);
  EXPECT_EQ(batches.GetBatchCount(), submitted);
}

}  // namespace
