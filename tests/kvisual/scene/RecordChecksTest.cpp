// Cross-record checks: a table of broken models, each refused with a reason
// that names the record at fault; the sample level passes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kcore/record/kkMemory.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/SceneBuilder.h"
#include "kvisual/scene/RecordChecks.h"

using namespace KVISUAL;
using kvisual_test::FirstBatch;
using kvisual_test::FirstMaterial;
using kvisual_test::SceneImage;
using KCORE::TypeRegistry::ResizeArray;

namespace {

// One way to spoil a valid model: breakIt changes it in place, and reason is text the refusal must
// contain.
struct BrokenCase {
  const char* name;
  std::function<void(ModelRecord&)> breakIt;
  const char* reason;  // a part of the refusal text
};

// Each case starts from a model that passes, makes one change and expects a refusal for that
// change. The expected texts are parts of the checker's messages, so rewording a message means
// changing it here too.
TEST(RecordChecks, RefuseInconsistentModels) {
  // The unbroken batch has three vertices, so valid indices are 0 to 2 and an index of 3 is the
  // first one out of range.
  const BrokenCase cases[] = {
      {"index past the vertices", [](ModelRecord& m) { ElementAt<TriangleRecord>(FirstBatch(m).triangles, 0).c = 3; },
       "base mesh 0, batch 0: triangle 0 points past its 3 vertices"},
      {"no vertices at all", [](ModelRecord& m) { ResizeArray(&FirstBatch(m).vertices, 0); },
       "triangle 0 points past its 0 vertices"},
      {"batch without material", [](ModelRecord& m) { ResizeArray(&FirstBatch(m).material, 0); },
       "has 0 materials where one is needed"},
      {"two materials", [](ModelRecord& m) { ResizeArray(&FirstBatch(m).material, 2); }, "has 2 materials"},
      {"four levels of detail",
       [](ModelRecord& m) { ResizeArray(&ElementAt<LodMeshRecord>(m.baseMesh, 0).meshes, 4); },
       "base levels of detail: 4 where at most 3"},
      {"two base meshes", [](ModelRecord& m) { ResizeArray(&m.baseMesh, 2); }, "base meshes: 2 where at most 1"},
      {"too many vertices", [](ModelRecord& m) { ResizeArray(&FirstBatch(m).vertices, 65537); },
       "vertices: 65537 where at most 65536"},
      {"too many textures", [](ModelRecord& m) { ResizeArray(&FirstMaterial(m).textures, 17); },
       "material: textures: 17"},
      {"unknown texture slot",
       [](ModelRecord& m) {
         // The array is resized first because element 0 has to exist before ElementAt can reach
         // it.
         ResizeArray(&FirstMaterial(m).textures, 1);
         ElementAt<TextureRecord>(FirstMaterial(m).textures, 0).type = 12;
       },
       "texture 0 has the unknown slot 12"},
      {"clutter channel out of range",
       [](ModelRecord& m) {
         ResizeArray(&FirstMaterial(m).clutters, 1);
         auto& layer = ElementAt<ClutterRecord>(FirstMaterial(m).clutters, 0);
         // The layer gets a name so that the channel is the only thing wrong with it. Without one,
         // it could be refused for naming no model.
         KCORE::TypeRegistry::SetString(&layer.objectName, "tuft");
         layer.channel = 4;
       },
       "clutter layer 0 has an unknown channel"},
      {"clutter without a model name", [](ModelRecord& m) { ResizeArray(&FirstMaterial(m).clutters, 1); },
       "clutter layer 0 names no clutter model"},
      {"endless clutter density",
       [](ModelRecord& m) {
         ResizeArray(&FirstMaterial(m).clutters, 1);
         // This layer has no name either, yet the density is the reason expected, so the check for
         // finite numbers has to come before the check for a name.
         ElementAt<ClutterRecord>(FirstMaterial(m).clutters, 0).density = INFINITY;
       },
       "clutter layer 0 density or fade distances is not a finite number"},
      {"damaged mesh with a bad index",
       [](ModelRecord& m) {
         // The damage mesh is built from the outside in, each array being resized before its first
         // element is taken. Only the last line breaks it, which shows that damage meshes get the
         // same index check as base meshes.
         ResizeArray(&m.damageMesh, 1);
         auto& lod = ElementAt<LodMeshRecord>(m.damageMesh, 0);
         ResizeArray(&lod.meshes, 1);
         auto& mesh = ElementAt<MeshRecord>(lod.meshes, 0);
         ResizeArray(&mesh.batches, 1);
         SceneImage::FillBatch(ElementAt<BatchRecord>(mesh.batches, 0), 3, 1, 15);
         ElementAt<TriangleRecord>(ElementAt<BatchRecord>(mesh.batches, 0).triangles, 0).a = 9;
       },
       "damage mesh 0, batch 0: triangle 0 points past"},
      {"not-a-number placement", [](ModelRecord& m) { m.transformation.m[12] = NAN; },
       "the transformation is not a finite number"},
      {"unknown heading", [](ModelRecord& m) { m.heading = 3; }, "unknown heading"},
  };
  for (const BrokenCase& c : cases) {
    // A new image for each case keeps one case's damage out of the next.
    SceneImage image;
    ModelRecord& model = image.AddModel("broken");
    std::string why;
    // Without this check, a model that was refused from the start could make a case look as if it
    // worked.
    ASSERT_TRUE(CheckModelRecord(model, &why)) << c.name << ": the unbroken model is refused: " << why;
    c.breakIt(model);
    EXPECT_FALSE(CheckModelRecord(model, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    // The message must also begin with the model's name, so that a reader can find the record at
    // fault.
    EXPECT_EQ(why.rfind("model 'broken': ", 0), 0u) << c.name << ": " << why;
  }
}

// Tests both sides of the limit: 32 antiportals are still allowed, and 33 are one too many.
TEST(RecordChecks, SceneCountsAboveTheirMaximaAreRefused) {
  SceneImage image;
  std::string why;
  ResizeArray(&image.Scene().antiportals, 32);
  EXPECT_TRUE(CheckSceneRecord(image.Scene(), &why)) << why;
  ResizeArray(&image.Scene().antiportals, 33);
  EXPECT_FALSE(CheckSceneRecord(image.Scene(), &why));
  EXPECT_EQ(why, "scene: antiportals: 33 where at most 32 are allowed");
}

// The registry is started before a test opens a record and shut down after the test body has
// closed it.
class SampleChecks : public testing::Test {
 protected:
  void SetUp() override { KCORE::TaggedTypeRegistry::Initialize(true); }
  void TearDown() override { KCORE::TaggedTypeRegistry::Shutdown(); }
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
};

TEST_F(SampleChecks, SampleLevelPassesAndAClutterModelMustExist) {
  const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
  ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
  // The reference is not const because the test renames a clutter model in the loaded record
  // below.
  auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));
  std::string why;
  EXPECT_TRUE(CheckSceneRecord(scene, &why)) << why;
  ModelRecord* meadow = nullptr;
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    // The models are checked one by one, apart from the scene check above. The meadow passes here,
    // so its later refusal can only come from the rename.
    EXPECT_TRUE(CheckModelRecord(model, &why)) << why;
    if (std::string(TextOf(model.name)) == "meadow") meadow = &model;
  }
  ASSERT_NE(meadow, nullptr);
  // The layer names a model its clutter scene does not hold.
  auto& layer = ElementAt<ClutterRecord>(FirstMaterial(*meadow).clutters, 0);
  // Only the name changes and the reference to the clutter scene stays open, so the checker has to
  // search that scene's models to notice the mismatch.
  KCORE::TypeRegistry::SetString(&layer.objectName, "no_such_tuft");
  EXPECT_FALSE(CheckModelRecord(*meadow, &why));
  EXPECT_EQ(why, "model 'meadow': base mesh 0, batch 0: material: clutter layer 0: scene "
                 "'data/levels/sample/clutter.scne' has no model 'no_such_tuft'");
  // The meadow and layer references lead into this block, so it is closed only after their last
  // use.
  kkMemory::Close(slot);
}

}  // namespace
