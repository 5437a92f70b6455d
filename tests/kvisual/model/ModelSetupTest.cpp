// Model set-up: the sample level's models set up as they load (levels of
// detail, pools, clutter models), switch distances by object size, models
// set up once, refused models, shapes and copied keys.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kcore/record/kkMemory.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/geometry/BagModelSetup.h"

using namespace KVISUAL;
using KCORE::TypeRegistry::ResizeArray;
using kvisual_test::FirstBatch;
using kvisual_test::SceneImage;

namespace {

// Pools and hooks for one test.
class ModelSetupTest : public testing::Test {
 protected:
  // Builds up in order of dependence: the registry, the maps, the two pools, and last the hooks
  // that run while records load. The pool sizes come to 2,097,152 and 524,288.
  void SetUp() override {
    KCORE::TaggedTypeRegistry::Initialize(true);
    BagModelSetup::CreateMaps();
    ASSERT_TRUE(BagModelSetup::CreateVertexPool(2 << 20));
    ASSERT_TRUE(BagModelSetup::CreateIndexPool(512 << 10));
    BagModelSetup::InstallRecordHooks();
    BagModelSetup::InstallSceneHooks();
  }
  // The block counts are read first, while the allocators still exist, so a model that was never
  // freed shows up as a failure. The rest is taken down in the reverse order of SetUp.
  void TearDown() override {
    EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), 0u) << "vertex blocks left";
    EXPECT_EQ(BagModelSetup::GetIndexAllocator()->GetBlockCount(), 0u) << "index blocks left";
    BagModelSetup::RemoveSceneHooks();
    BagModelSetup::RemoveRecordHooks();
    // Clears the shape hooks a test may have set, so they do not carry over into the next one.
    BagModelSetup::SetCollisionShapeHooks({});
    BagModelSetup::ReleaseIndexPool();
    BagModelSetup::ReleaseVertexPool();
    BagModelSetup::ReleaseMaps();
    // Every record opened by the test must be closed by now. The count is read before the registry
    // goes down.
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  // As a member it exists before SetUp and outlives TearDown, so it is there for as long as the
  // pools are.
  kvisual_test::RecordingGraphics graphics;
};

// Loads the sample scene from its file and checks what the hooks installed by SetUp made of each
// model.
TEST_F(ModelSetupTest, SampleLevelIsSetUpAsItLoads) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  // Opening the scene is all it takes: the load hook sets the models up, and the test calls no
  // set-up function itself.
  const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
  ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
  const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
  // The level's own models (the camera markers included), then the clutter.
  constexpr uint32_t kLevelModels = 25;
  // Indexes 0 to 24 are the level's own models, and those from 25 on must be clutter. The loop
  // splits at this number.
  ASSERT_GT(scene.models.count, kLevelModels) << "the meadow's clutter was appended";
  int clutterModels = 0;
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    const ModelSetupRecord* setup = GetSetup(model);
    ASSERT_NE(setup, nullptr) << TextOf(model.name);
    // The set-up points at the transformation inside the record instead of copying it, so the
    // record must stay in place while the set-up is in use.
    EXPECT_EQ(setup->transformation, &model.transformation) << TextOf(model.name);
    ASSERT_NE(setup->model, nullptr);
    ASSERT_NE(setup->model->base, nullptr);
    const LodSet& set = *setup->model->base;
    const std::string name = TextOf(model.name);
    if (i >= kLevelModels) {
      // The counter numbers the clutter from zero in scene order: index 25 must be
      // meadow.0.clutter and index 26 meadow.1.clutter.
      EXPECT_EQ(name, "meadow." + std::to_string(clutterModels++) + ".clutter");
      EXPECT_EQ(set.levels.GetCount(), 2);
      // Level 0 draws the instances up to 60. Level 1 starts there and has no draw records, so the
      // clutter disappears instead of becoming simpler.
      EXPECT_FLOAT_EQ(set.GetSwitchDistance(1), 60.0f);
      EXPECT_FLOAT_EQ(set.maxDrawDistance, 60.0f);
      ASSERT_EQ(set.GetLevel(0)->records.size(), 1u);
      const KCORE::ModelPartParams& record = *set.GetLevel(0)->records[0];
      EXPECT_TRUE(record.IsInstanced());
      EXPECT_GT(record.instanceCount, 0u);
      EXPECT_TRUE(set.GetLevel(1)->records.empty());
      EXPECT_STREQ(setup->model->name.c_str(), "static");
      continue;
    }
    // One mesh set, for the base mesh. A damage mesh would add a second, as the breakable model in
    // DamageMeshesShapesKeysAndRefusals shows.
    EXPECT_EQ(setup->model->meshSetCount, 1) << name;
    EXPECT_EQ(set.levels.GetCount(), 1);
    // One draw record a batch: the buildings' walls and roofs, the lamp
    // posts' poles and lamps and the trees' trunks and crowns are two.
    const bool twoBatches = name.rfind("building_", 0) == 0 || name == "tower" || name == "lamp_posts" ||
                            name == "trees";
    EXPECT_EQ(set.GetLevel(0)->records.size(), twoBatches ? 2u : 1u) << name;
    // These are prefix tests, so crate$ has to come before crate: a name that starts with crate$
    // matches both and would otherwise be expected to be a plain crate.
    const char* kind = name.rfind("crate$", 0) == 0       ? "crate_plank"
                       : name.rfind("crate", 0) == 0        ? "crate"
                       : name.rfind("traffic_lane", 0) == 0 ? "traffic_lane"
                                                            : "static";
    EXPECT_STREQ(setup->model->name.c_str(), kind) << name;
    EXPECT_GT(setup->model->radius, 0.0f);
    // FirstBatch takes a mutable record. The cast is only for that call, and the batch is just
    // read.
    const BatchRecord& batch = FirstBatch(const_cast<ModelRecord&>(model));
    EXPECT_EQ(batch.vertices.count, 0u) << "the CPU copy is dropped after upload";
    EXPECT_EQ(batch.triangles.count, 0u);
    // Each batch's colour bitmap; the meadow's distribution map besides.
    EXPECT_EQ(setup->bitmaps.size(), (twoBatches ? 2u : 1u) + (name == "meadow" ? 1u : 0u)) << name;
  }
  EXPECT_GE(clutterModels, 2);
  // Closing the scene must give back its pool blocks and records, or the counts in TearDown fail.
  kkMemory::Close(slot);
}

// Builds models with one to three levels at three sizes and checks the distance at which each
// level takes over.
TEST_F(ModelSetupTest, LevelsOfDetailSwitchBySizeAndCount) {
  // Only the first meshes entries of distances are compared. The zeros after them are padding.
  struct Case {
    uint32_t meshes;
    float half;  // of the pmsh box, along x
    float distances[3];
  };
  // Level 0 starts at 0. The last switch depends on size, not on the number of levels: 120 for a
  // half size of 1 and 75 for 3, with two levels or three. A third level adds an earlier switch,
  // at 85 or 50. A half size of 10 gives 30 and 50, so bigger objects switch nearer.
  const Case cases[] = {
      {1, 1.0f, {0, 0, 0}},      {2, 1.0f, {0, 120, 0}},   {3, 1.0f, {0, 85, 120}},
      {3, 3.0f, {0, 50, 75}},    {2, 3.0f, {0, 75, 0}},    {3, 10.0f, {0, 30, 50}},
  };
  for (const Case& c : cases) {
    SceneImage image;
    ModelRecord& model = image.AddModel("lod");
    LodMeshRecord& lod = ElementAt<LodMeshRecord>(model.baseMesh, 0);
    // Only the x extent changes, and the radius checked at the end of the loop must equal it.
    lod.box[3] = c.half;
    ResizeArray(&lod.meshes, c.meshes);
    // Starts at 1 because AddModel has already filled mesh 0. The added meshes need a batch of
    // their own.
    for (uint32_t m = 1; m < c.meshes; ++m) {
      MeshRecord& mesh = ElementAt<MeshRecord>(lod.meshes, m);
      ResizeArray(&mesh.batches, 1);
      SceneImage::FillBatch(ElementAt<BatchRecord>(mesh.batches, 0), 3, 1, 15);
    }
    // Calls the load hook directly on a scene built in memory, so no file is involved.
    BagModelSetup::OnSceneLoaded(&image.Scene());
    const ModelSetupRecord* setup = GetSetup(ElementAt<ModelRecord>(image.Scene().models, 0));
    ASSERT_NE(setup, nullptr);
    const LodSet& set = *setup->model->base;
    ASSERT_EQ(set.levels.GetCount(), static_cast<int>(c.meshes));
    for (uint32_t m = 0; m < c.meshes; ++m) {
      EXPECT_FLOAT_EQ(set.GetSwitchDistance(static_cast<int>(m)), c.distances[m]) << c.meshes << " " << c.half;
    }
    EXPECT_FLOAT_EQ(set.radius, c.half);
    // Frees the set-up before the image goes out of scope, so that no pool block from this row is
    // left for TearDown to find.
    BagModelSetup::OnSceneFreed(&image.Scene());
  }
}

// The hook lambdas capture nothing, so they count through these two globals. The test resets them
// first, which keeps a repeated run correct.
int g_shapesBuilt = 0;
int g_shapesDestroyed = 0;

// Sets up four models in one scene: one with every optional part, a plain one, one that must be
// refused and one that already has a set-up.
TEST_F(ModelSetupTest, DamageMeshesShapesKeysAndRefusals) {
  g_shapesBuilt = g_shapesDestroyed = 0;
  CollisionShapeHooks hooks;
  hooks.build = [](const ModelRecord&) {
    // The shape is a heap int behind a cast pointer. It only has to be a distinct address that is
    // not null, and the destroy hook casts it back before deleting it.
    ++g_shapesBuilt;
    return reinterpret_cast<KC::kpShape*>(new int(7));
  };
  hooks.destroy = [](KC::kpShape* shape) {
    ++g_shapesDestroyed;
    delete reinterpret_cast<int*>(shape);
  };
  // Must precede OnSceneLoaded, which is where the shapes are built.
  BagModelSetup::SetCollisionShapeHooks(hooks);

  SceneImage image;
  ModelRecord* model = &image.AddModel("breakable");
  ResizeArray(&model->damageMesh, 1);
  {
    LodMeshRecord& damage = ElementAt<LodMeshRecord>(model->damageMesh, 0);
    // The damage mesh is nested, and each array must be sized before an element of it can be
    // taken: first the level set, then its mesh, then the batch.
    ResizeArray(&damage.meshes, 1);
    ResizeArray(&ElementAt<MeshRecord>(damage.meshes, 0).batches, 1);
    SceneImage::FillBatch(ElementAt<BatchRecord>(ElementAt<MeshRecord>(damage.meshes, 0).batches, 0), 3, 1, 15);
  }
  ResizeArray(&model->shape, 1);
  // A rigid animation of two keys and a skin of one bone with an unnormalised key.
  ResizeArray(&model->animation, 1);
  auto& frames = *static_cast<RecordArray*>(model->animation.data);
  ResizeArray(&frames, 2);
  // A key spans eight floats, with the rotation's w at 3 and the time at 7. Key 1 therefore has
  // its time at 8 + 7 = 15.
  static_cast<float*>(frames.data)[3] = 1.0f;
  static_cast<float*>(frames.data)[7] = 0.5f;   // time of key 0
  static_cast<float*>(frames.data)[15] = 1.5f;  // time of key 1
  ResizeArray(&model->skin, 1);
  auto& bones = *static_cast<RecordArray*>(model->skin.data);
  ResizeArray(&bones, 1);
  // The bone's own array of keys lies 80 bytes into the bone record.
  auto& boneFrames = *reinterpret_cast<RecordArray*>(static_cast<uint8_t*>(bones.data) + 80);
  ResizeArray(&boneFrames, 1);
  // With y = 3 here and w = 4 below, the length is 5, so normalising must give 0.6 and 0.8.
  static_cast<float*>(boneFrames.data)[1] = 3.0f;
  static_cast<float*>(boneFrames.data)[3] = 4.0f;
  ResizeArray(&model->dummies, 1);
  // The dummy's name is a string 64 bytes into its record.
  KCORE::TypeRegistry::SetString(reinterpret_cast<RecordString*>(static_cast<uint8_t*>(model->dummies.data) + 64),
                                 "exhaust");

  image.AddModel("plain");
  ModelRecord& broken = image.AddModel("broken");
  // The index 40 makes set-up refuse this model. It stands between good ones, so the test also
  // shows that the others are not affected.
  ElementAt<TriangleRecord>(FirstBatch(broken).triangles, 0).b = 40;
  image.AddModel("preset");
  ModelSetupRecord preset;
  // A set-up pointer that is not null marks the model as done. This one is a local variable that
  // the scene does not own.
  ElementAt<ModelRecord>(image.Scene().models, 3).setup = &preset;

  BagModelSetup::OnSceneLoaded(&image.Scene());
  // The pointer is fetched again because adding models can move the array it pointed into.
  model = &ElementAt<ModelRecord>(image.Scene().models, 0);
  const ModelSetupRecord* setup = GetSetup(*model);
  ASSERT_NE(setup, nullptr);
  // The base mesh and the damage mesh make one set each.
  EXPECT_EQ(setup->model->meshSetCount, 2);
  EXPECT_NE(setup->model->baseShape, nullptr);
  EXPECT_NE(setup->model->damageShape, nullptr);
  EXPECT_EQ(g_shapesBuilt, 2) << "both shapes from the one shape record";
  ASSERT_EQ(setup->animation.size(), 2u);
  EXPECT_FLOAT_EQ(setup->animation[1].time, 1.5f);
  EXPECT_FLOAT_EQ(setup->animation[0].rotation.w, 1.0f);
  ASSERT_EQ(setup->bones.size(), 1u);
  ASSERT_EQ(setup->bones[0].keys.size(), 1u);
  EXPECT_FLOAT_EQ(setup->bones[0].keys[0].rotation.y, 0.6f);
  EXPECT_FLOAT_EQ(setup->bones[0].keys[0].rotation.w, 0.8f);
  ASSERT_EQ(setup->dummies.size(), 1u);
  EXPECT_STREQ(setup->dummies[0].name.c_str(), "exhaust");
  // The counts are added up to check them at once: each of these arrays is emptied after its
  // contents are copied into the set-up.
  EXPECT_EQ(model->damageMesh.count + model->shape.count + model->animation.count + model->dummies.count, 0u);
  EXPECT_EQ(model->skin.count, 1u) << "the skin stays";

  const ModelSetupRecord* plain = GetSetup(ElementAt<ModelRecord>(image.Scene().models, 1));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->model->meshSetCount, 1);
  EXPECT_EQ(plain->model->damageShape, nullptr);
  EXPECT_EQ(GetSetup(ElementAt<ModelRecord>(image.Scene().models, 2)), nullptr) << "refused";
  EXPECT_EQ(ElementAt<ModelRecord>(image.Scene().models, 3).setup, &preset) << "not set up twice";
  // Still null, so the existing set-up was not written to either.
  EXPECT_EQ(preset.model, nullptr);
  // Detaches the local set-up before the scene is freed, so that freeing does not treat it as one
  // of its own.
  ElementAt<ModelRecord>(image.Scene().models, 3).setup = nullptr;

  BagModelSetup::OnSceneFreed(&image.Scene());
  // Freeing the scene destroys the base shape and the damage shape once each, matching the two
  // that were built.
  EXPECT_EQ(g_shapesDestroyed, 2);
}

}  // namespace
