// The shared geometry pools: batches uploaded from records, indices kept
// 16-bit across 65,536-vertex windows, compaction that moves blocks and
// corrects the draw records, instanced copies, and the render buckets.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/FatalCapture.h"
#include "kcore/record/kkMemory.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/geometry/BagModelSetup.h"

using namespace KVISUAL;
using KCORE::ModelPartParams;
using kvisual_test::FirstBatch;
using kvisual_test::SceneImage;

namespace {

using kvisual_test::PoolScope;

const uint8_t* PoolBytes(KGRAPHICS::DevBuffer* buffer) { return kvisual_test::BufferBytes(buffer); }

// Every triangle of the batch, drawn from the pools through the record,
// reaches the batch's own vertex bytes.
void ExpectDrawsBatch(const ModelPartParams& record, const BatchRecord& batch, const char* what) {
  const auto* indices = reinterpret_cast<const uint16_t*>(PoolBytes(record.indexBuffer)) + record.startIndex;
  const uint8_t* vertices = PoolBytes(record.vertexBuffer);
  // An ASSERT here leaves this helper only; the test that called it goes on.
  ASSERT_EQ(record.indexCount, batch.triangles.count * 3) << what;
  for (uint32_t t = 0; t < batch.triangles.count; ++t) {
    const TriangleRecord& tri = ElementAt<TriangleRecord>(batch.triangles, t);
    const uint16_t corners[3] = {tri.a, tri.b, tri.c};
    for (int k = 0; k < 3; ++k) {
      // Pool indices are relative to baseVertexIndex, which keeps them within 16 bits: index 16 on
      // base 65,536 is pool vertex 65,552.
      const uint32_t drawn = record.baseVertexIndex + indices[t * 3 + k];
      const auto& expected = ElementAt<VertexRecord>(batch.vertices, corners[k]);
      // Compares vertexStride bytes, so a compact vertex is checked against the first bytes of its
      // VertexRecord.
      ASSERT_EQ(std::memcmp(vertices + size_t{drawn} * record.vertexStride, &expected, record.vertexStride), 0)
          << what << ": triangle " << t << " corner " << k;
    }
  }
}

class SamplePools : public testing::Test {
 protected:
  // The registry comes first and the hooks after it; TearDown undoes them in reverse. Both must
  // stand before a record is opened, since the normals are repacked as the records load.
  void SetUp() override {
    KCORE::TaggedTypeRegistry::Initialize(true);
    BagModelSetup::InstallRecordHooks();
  }
  void TearDown() override {
    BagModelSetup::RemoveRecordHooks();
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
};

TEST_F(SamplePools, SampleLevelFillsThePools) {
  PoolScope pools(1 << 20, 256 << 10);
  const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
  ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
  auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
  // Each draw record is kept with the batch it came from. The batch pointers reach into the open
  // scene, so the slot is closed after the last use of them.
  std::vector<std::pair<ModelPartParams*, const BatchRecord*>> built;
  for (uint32_t m = 0; m < scene.models.count; ++m) {
    auto& model = ElementAt<ModelRecord>(scene.models, m);
    auto& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
    for (uint32_t i = 0; i < lod.meshes.count; ++i) {
      auto& mesh = ElementAt<MeshRecord>(lod.meshes, i);
      for (uint32_t b = 0; b < mesh.batches.count; ++b) {
        const auto& batch = ElementAt<BatchRecord>(mesh.batches, b);
        ModelPartParams* record = BagModelSetup::BuildBatch(batch);
        ASSERT_NE(record, nullptr);
        built.push_back({record, &batch});
      }
    }
  }
  // One batch per model, the camera and lane markers' too; the buildings,
  // the tower, the lamp posts and the trees have two.
  EXPECT_EQ(built.size(), 25u + 6u);
  EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), built.size());
  for (const auto& [record, batch] : built) {
    EXPECT_EQ(record->vertexStride, kCompactVertexStride);
    EXPECT_EQ(record->GetBucket(), 16u);  // opaque
    EXPECT_EQ(record->flags & KCORE::kDrawBit31, 0u);
    EXPECT_EQ(std::memcmp(record->bias, batch->bias, sizeof record->bias), 0);
    ExpectDrawsBatch(*record, *batch, "sample");
  }
  // The ground faces up: its normals were repacked as they loaded.
  const auto& ground = ElementAt<VertexRecord>(built[0].second->vertices, 0);
  // Reads the first vertex of the first batch built, which therefore has to be the ground's. A
  // byte of 127 stands for zero on its axis and 255 for one, so 127, 255, 127 points along +y.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ground.normal);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2], 127);
  for (const auto& entry : built) BagModelSetup::ReleaseBatch(entry.first);
  EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), 0u);
  EXPECT_EQ(BagModelSetup::GetIndexAllocator()->GetBlockCount(), 0u);
  kkMemory::Close(slot);
}

TEST(GeometryPools, BatchesAcrossAWindowKeepTheirIndicesAndMoveCorrectly) {
  // At 16 bytes a compact vertex, A alone takes 1,048,416 bytes, nearly 1 MiB, so the vertex pool
  // must be larger than that to reach the second window.
  PoolScope pools(4 << 20, 1 << 20);
  SceneImage image;
  // A fills vertices 0 to 65,525; B starts at 65,528 (128-byte alignment) and
  // crosses into the second window; C lies wholly in the second window.
  auto& a = FirstBatch(image.AddModel("a", 65526, 10));
  auto& b = FirstBatch(image.AddModel("b", 20, 18));
  auto& c = FirstBatch(image.AddModel("c", 30, 28));
  ModelPartParams* ra = BagModelSetup::BuildBatch(a);
  ModelPartParams* rb = BagModelSetup::BuildBatch(b);
  ModelPartParams* rc = BagModelSetup::BuildBatch(c);
  ASSERT_TRUE(ra && rb && rc);
  // B ends at vertex 65,547, past the window's edge, so counted from 0 its last indices would not
  // fit 16 bits. Its base is its own first vertex instead, and its indices start at 0.
  EXPECT_EQ(rb->baseVertexIndex, 65528u);
  EXPECT_EQ(rb->minVertexIndex, 0u);
  // C lies inside one window, so its base is the window's start, and its place there, 65,552 -
  // 65,536 = 16, goes into minVertexIndex and the indices.
  EXPECT_EQ(rc->baseVertexIndex, 65536u);
  EXPECT_EQ(rc->minVertexIndex, 16u);  // 65,528 + 20 rounded up to 8 vertices
  ExpectDrawsBatch(*rb, b, "b before");
  ExpectDrawsBatch(*rc, c, "c before");

  // Freeing A and compacting moves B to vertex 0 and C back into the first
  // window: C's indices are rewritten by the difference of the low parts.
  BagModelSetup::ReleaseBatch(ra);
  BagModelSetup::GetVertexAllocator()->Compact();
  BagModelSetup::GetIndexAllocator()->Compact();
  EXPECT_EQ(rb->baseVertexIndex, 0u);
  EXPECT_EQ(rb->minVertexIndex, 0u);
  EXPECT_EQ(rc->baseVertexIndex, 0u);
  // B's 20 vertices round up to 24, where C now starts. C's indices counted from 16 before, so
  // each has grown by 8.
  EXPECT_EQ(rc->minVertexIndex, 24u);
  EXPECT_EQ(rb->startIndex, 0u);
  ExpectDrawsBatch(*rb, b, "b after");
  ExpectDrawsBatch(*rc, c, "c after");
  // The search goes by byte offset: vertex 24 at 16 bytes each is byte 384.
  EXPECT_EQ(BagModelSetup::FindVertexBlockOwner(24 * kCompactVertexStride), rc);
  BagModelSetup::ReleaseBatch(rb);
  BagModelSetup::ReleaseBatch(rc);
}

TEST(GeometryPools, CompactionOnAFullPoolRelocatesAndInstancedCopiesFollow) {
  PoolScope pools(64 << 10, 16 << 10);
  SceneImage image;
  auto& first = FirstBatch(image.AddModel("first", 1000, 100));
  auto& second = FirstBatch(image.AddModel("second", 1000, 100));
  auto& third = FirstBatch(image.AddModel("third", 2500, 100));
  ModelPartParams* r1 = BagModelSetup::BuildBatch(first);
  ModelPartParams* r2 = BagModelSetup::BuildBatch(second);
  ASSERT_TRUE(r1 && r2);
  // An instanced copy of the second batch draws 3 instances.
  auto* copy = new ModelPartParams();
  // Links the copy to r2, whose vertices and indices it draws; compaction corrects the copy
  // through that link. ReleaseBatch below takes the record back, so the test does not delete it.
  copy->SetInstancing(*r2, nullptr, 0, 0, nullptr);
  const float instances[3][8] = {{1, 2, 3, 1, 0, 0, 0, 1}, {4, 5, 6, 1, 0, 0, 0, 1}, {7, 8, 9, 1, 0, 0, 0, 1}};
  // The 3 by 8 floats, 96 bytes, go into a block of the vertex pool itself, so compaction moves
  // them as well.
  ASSERT_TRUE(BagModelSetup::UploadInstances(copy, instances, 3));
  EXPECT_EQ(r2->next, copy);
  const uint32_t instanceOffset = copy->instanceOffset;

  // Freeing the first leaves a hole; the third only fits after compaction.
  BagModelSetup::ReleaseBatch(r1);
  // The pool holds 4,096 compact vertices. The hole has 1,000 free and the tail under 2,100,
  // neither enough for 2,500. Moving the second batch and the instances down joins them to nearly
  // 3,100, so BuildBatch has to compact by itself.
  ModelPartParams* r3 = BagModelSetup::BuildBatch(third);
  ASSERT_NE(r3, nullptr);
  // The sum is the batch's first pool vertex, however it is split between base and minimum.
  EXPECT_EQ(r2->baseVertexIndex + r2->minVertexIndex, 0u);
  EXPECT_EQ(copy->baseVertexIndex, r2->baseVertexIndex) << "the chained copy follows its source";
  EXPECT_EQ(copy->minVertexIndex, r2->minVertexIndex);
  EXPECT_LT(copy->instanceOffset, instanceOffset);
  EXPECT_EQ(std::memcmp(PoolBytes(BagModelSetup::GetVertexBuffer()) + copy->instanceOffset, instances,
                        sizeof instances),
            0);
  ExpectDrawsBatch(*r2, second, "second");
  ExpectDrawsBatch(*r3, third, "third");

  // Releasing the copy frees its instance block only and leaves the chain.
  const uint32_t blocks = BagModelSetup::GetVertexAllocator()->GetBlockCount();
  BagModelSetup::ReleaseBatch(copy);
  EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), blocks - 1);
  EXPECT_EQ(r2->next, nullptr);
  ExpectDrawsBatch(*r2, second, "second after the copy");
  // A later move of the source writes to no released record (checked by the sanitizer).
  BagModelSetup::ReleaseBatch(r3);
  BagModelSetup::GetVertexAllocator()->Compact();
  ExpectDrawsBatch(*r2, second, "second after another compaction");
  BagModelSetup::ReleaseBatch(r2);
}

TEST(GeometryPools, FullVerticesForTerrainBlendAndPoolExhaustionIsReported) {
  PoolScope pools(4096, 4096);
  SceneImage image;
  // The shader is what selects the full vertex stride; the sample level's batches are compact.
  auto& terrain = FirstBatch(image.AddModel("terrain", 4, 2, kShaderTerrainBlend));
  ModelPartParams* record = BagModelSetup::BuildBatch(terrain);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->vertexStride, kFullVertexStride);
  ExpectDrawsBatch(*record, terrain, "terrain");

  std::vector<std::string> messages;
  {
    kcore_test::FatalCapture fatal;
    // 1,000 vertices need 16,000 bytes even when compact, and the pool has 4,096.
    auto& huge = FirstBatch(image.AddModel("huge", 1000, 1));
    EXPECT_EQ(BagModelSetup::BuildBatch(huge), nullptr);
    messages = fatal.messages();
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Out of vertex buffer memory!");
  EXPECT_EQ(messages[1], "Out of memory!");
  // The failed build leaves nothing behind in either pool: the one block is the terrain's.
  EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), 1u);
  EXPECT_EQ(BagModelSetup::GetIndexAllocator()->GetBlockCount(), 1u);
  BagModelSetup::ReleaseBatch(record);
}

// A material set-up that hands out the traits a case asks for and records
// what the rules stored back.
struct FakeMaterials : MaterialHooks {
  BatchMaterialTraits given;
  BatchMaterialTraits stored;
  // Goes up with each Build and down with each ReleaseUse, so 0 at the end means that the uses
  // were given back.
  int uses = 0;
  KCORE::Material* Build(const MaterialRecord&, BatchMaterialTraits* traits) override {
    *traits = given;
    ++uses;
    // The address serves as an opaque handle: no Material lies behind it, so nothing may look
    // inside.
    return reinterpret_cast<KCORE::Material*>(this);
  }
  void Store(KCORE::Material*, const BatchMaterialTraits& traits) override { stored = traits; }
  void ReleaseUse(KCORE::Material*) override { --uses; }
};

TEST(GeometryPools, RenderBucketsFollowTheMaterial) {
  struct Case {
    const char* name;
    uint32_t shader, blend, override_, flags;
    const char* opacityPath;  // null: no opacity texture
    uint32_t bucket, blendAfter, alphaRefAfter;
    bool noShadow;
  };
  // The opacity path decides how blend mode 1 ends: a name ending in C1, in either case, becomes a
  // cut-out with blend 0 and reference 128, while one ending in c2 stays blended with reference 0.
  // A trafficcar name moves the plain and cut-out parts to bucket 18 but leaves the additive glass
  // in 5. An override is not a bucket number as such: 10 gives 10, but 7 with shader 60 gives 11,
  // and 12 with shader 81 gives 0.
  const Case cases[] = {
      {"wall", 15, 0, 0, 0, nullptr, 16, 0, 8, false},
      {"light cone", 60, 1, 7, 0, nullptr, 11, 1, 8, false},
      {"override", 15, 1, 10, 0, nullptr, 10, 1, 8, false},
      {"additive", 15, 2, 0, 0, nullptr, 5, 2, 8, false},
      {"cut-out leaves", 15, 1, 0, 0, "leaves_C1.tga", 13, 0, 128, false},
      {"soft glass", 15, 1, 0, 0, "glass_c2.tga", 4, 1, 0, false},
      {"trafficcar_body", 15, 0, 0, 0, nullptr, 18, 0, 8, false},
      {"trafficcar_cutout", 15, 1, 0, 0, "grille_c1.dds", 18, 0, 128, false},
      {"trafficcar_glass", 15, 2, 0, 0, nullptr, 5, 2, 8, false},
      {"terrain full", 81, 0, 12, 0, nullptr, 0, 0, 8, false},
      {"no shadow", 15, 0, 0, kMaterialNoShadow, nullptr, 16, 0, 8, true},
  };
  KCORE::TaggedTypeRegistry::Initialize(true);
  FakeMaterials materials;
  BagModelSetup::SetMaterialHooks(&materials);
  {
    // An inner block, so that the pools are gone before the hooks are taken away.
    PoolScope pools(64 << 10, 16 << 10);
    for (const Case& c : cases) {
      SceneImage image;
      auto& batch = FirstBatch(image.AddModel("m", 3, 1, c.shader));
      auto& material = ElementAt<MaterialRecord>(batch.material, 0);
      KCORE::TypeRegistry::SetString(&material.name, c.name);
      uint32_t bitmapSlot = 0;
      if (c.opacityPath) {
        bitmapSlot = KCORE::TaggedTypeRegistry::CreateRecord("opacity", RecordTags::kBitmap);
        auto* bitmap = static_cast<KCORE::BitmapRecord*>(kkMemory::GetData(bitmapSlot));
        KCORE::TypeRegistry::SetString(&bitmap->path, c.opacityPath);
        KCORE::TypeRegistry::ResizeArray(&material.textures, 1);
        auto& texture = ElementAt<TextureRecord>(material.textures, 0);
        texture.type = kTextureOpacity;
        texture.bitmap.slot = bitmapSlot;
      }
      // The alpha reference starts at 8 in each case, so an expected 8 means that it was left
      // alone, while 128 and 0 were stored by the rules.
      materials.given = BatchMaterialTraits{c.shader, c.blend, 8, c.flags, c.override_};
      ModelPartParams* record = BagModelSetup::BuildBatch(batch);
      ASSERT_NE(record, nullptr) << c.name;
      EXPECT_EQ(record->GetBucket(), c.bucket) << c.name;
      EXPECT_EQ(materials.stored.blendMode, c.blendAfter) << c.name;
      EXPECT_EQ(materials.stored.alphaReference, c.alphaRefAfter) << c.name;
      EXPECT_EQ((record->flags & KCORE::kDrawNoShadow) != 0, c.noShadow) << c.name;
      EXPECT_EQ(record->material, reinterpret_cast<KCORE::Material*>(&materials));
      BagModelSetup::ReleaseBatch(record);
      // Closed after the release, because the batch's texture refers to this slot.
      if (bitmapSlot) kkMemory::Close(bitmapSlot);
    }
  }
  EXPECT_EQ(materials.uses, 0) << "every material use was released";
  BagModelSetup::SetMaterialHooks(nullptr);
  KCORE::TaggedTypeRegistry::Shutdown();
}

}  // namespace
