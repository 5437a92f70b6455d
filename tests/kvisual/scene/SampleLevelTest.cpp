// The sample level loaded as the game loads it: the record store's hooks set
// its models up into the device's geometry pools with shared render
// materials, levels of detail, physics shapes and clutter models, and the
// models then enter a visibility set and are culled.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"
#include "kcore/record/kkMemory.h"
#include "kgraphics/device/Material.h"
#include "kvisual/PoolScope.h"
#include "kvisual/SampleRecords.h"
#include "kvisual/clutter/ClutterScatter.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/material/RenderMaterials.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/VisibilitySet.h"

using namespace KVISUAL;

namespace {

std::string TextOf(const KCORE::RecordString& s) { return s.text ? s.text : ""; }

// On the recording device (false) and on OpenGL (true).
class SampleLevelLoad : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!pools.ok && GetParam()) GTEST_SKIP() << "no OpenGL context";
    KCORE::TaggedTypeRegistry::Initialize(true);
    BagModelSetup::InstallRecordHooks();
    BagModelSetup::InstallSceneHooks();
  }
  void TearDown() override {
    if (!pools.ok) return;
    BagModelSetup::RemoveSceneHooks();
    BagModelSetup::RemoveRecordHooks();
    EXPECT_EQ(BagModelSetup::GetVertexAllocator()->GetBlockCount(), 0u) << "vertex blocks left";
    EXPECT_EQ(BagModelSetup::GetIndexAllocator()->GetBlockCount(), 0u) << "index blocks left";
    EXPECT_EQ(DefaultMaterialHooks().GetSharedCount(), 0u) << "materials left";
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  kvisual_test::PoolScope pools{4 << 20, 1 << 20, GetParam()};
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
};

TEST_P(SampleLevelLoad, LoadsIntoDevicePoolsMaterialsShapesAndTheVisibilitySet) {
  ASSERT_TRUE(pools.ok);
  const uint32_t slot = kkMemory::Open("data/levels/sample/sample.scne", RecordTags::kScene);
  ASSERT_NE(slot, 0u) << KCORE::TaggedTypeRegistry::GetLastError();
  const auto& scene = *static_cast<SceneRecord*>(kkMemory::GetData(slot));

  std::map<std::string, const ModelSetupRecord*> byName;
  std::set<const KCORE::Material*> materials;
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    const ModelSetupRecord* setup = GetSetup(model);
    ASSERT_NE(setup, nullptr) << TextOf(model.name);
    byName[TextOf(model.name)] = setup;
    for (int level = 0; level < setup->model->base->levels.GetCount(); ++level) {
      for (const KCORE::ModelPartParams* record : setup->model->base->GetLevel(level)->records) {
        // Draw records point into the device's pools.
        EXPECT_EQ(record->vertexBuffer, BagModelSetup::GetVertexBuffer());
        EXPECT_EQ(record->indexBuffer, BagModelSetup::GetIndexBuffer());
        ASSERT_NE(record->material, nullptr) << TextOf(model.name);
        materials.insert(record->material);
      }
    }
  }
  EXPECT_NE(BagModelSetup::GetVertexBuffer()->GetBuffer(), nullptr);

  // The buildings share one interned concrete material, named by the artists.
  const KCORE::Material* concrete = byName.at("building_0")->model->base->GetLevel(0)->records[0]->material;
  EXPECT_EQ(byName.at("building_1")->model->base->GetLevel(0)->records[0]->material, concrete);
  EXPECT_GE(DefaultMaterialHooks().GetUseCount(concrete), 3u) << "the three buildings (the tower has its own walls)";
  EXPECT_FALSE(std::string(concrete->name.c_str()).empty());
  for (const KCORE::Material* material : materials) {
    EXPECT_GT(DefaultMaterialHooks().GetUseCount(material), 0u) << material->name.c_str() << " is interned";
  }

  // Physics shapes from the records.
  const KC::kpShape* mesh = byName.at("building_0")->model->baseShape;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->type, KC::kShapeTriangleMesh);
  EXPECT_TRUE(static_cast<const KC::kpShapeTriangleMesh*>(mesh)->tree->IsLoaded());
  // A static model's boxes are the mesh of their faces: the static world
  // collides through meshes only.
  const KC::kpShape* box = byName.at("building_1")->model->baseShape;
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->type, KC::kShapeTriangleMesh);
  const ModelRecord* building1 = FindModelByName(scene, "building_1");
  ASSERT_NE(building1, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box->boundsCentre[k], building1->box[k], 1.0f / 32.0f) << "the mesh's bounds";
    EXPECT_NEAR(box->boundsHalfExtents[k], building1->box[3 + k], 1.0f / 32.0f) << "the mesh's bounds";
  }
  const KC::kpShape* tower = byName.at("tower")->model->baseShape;
  ASSERT_NE(tower, nullptr);
  ASSERT_EQ(tower->type, KC::kShapeTriangleMesh);
  // Its two boxes: the shaft up to 30 m and the cap from 30 to 32 m.
  EXPECT_NEAR(tower->boundsCentre[1] + tower->boundsHalfExtents[1], 32.0f, 1.0f / 32.0f);
  EXPECT_NEAR(tower->boundsHalfExtents[0], 8.0f, 1.0f / 32.0f);
  const KC::kpShape* crate = byName.at("crate")->model->baseShape;
  ASSERT_NE(crate, nullptr) << "a dynamic crate falls on its box";
  EXPECT_EQ(crate->type, KC::kShapeBox);

  // Every model enters the visibility set, clutter in its own tree; a view
  // from the south sees the buildings and the grass near the meadow.
  VisibilitySet set;
  std::vector<ModelInstance> instances(scene.models.count);
  int clutter = 0;
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(scene.models, i);
    const LodSet& lod = *GetSetup(model)->model->base;
    ModelInstance& instance = instances[i];
    instance.source = &model.transformation;
    instance.lodSet = &lod;
    const KCORE::Vector3 centre = model.transformation.TransformPoint(lod.centre);
    const KCORE::Vector3 half(lod.radius, lod.radius, lod.radius);
    if (TextOf(model.name).find(".clutter") != std::string::npos) {
      set.AddClutter(centre, half, &instance);
      ++clutter;
    } else {
      set.AddStaticModel(centre, half, &instance);
    }
  }
  ASSERT_GT(clutter, 0);
  set.RebuildStaticTrees();
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 0.5f, 2000.0f);
  camera.matrix.SetTranslation({0, 10, -120});
  std::vector<ModelInstance*> seen;
  set.CullView(camera, seen, 400.0f, false, false, -1.0f);
  auto namesOf = [&](const std::vector<ModelInstance*>& list) {
    std::set<std::string> names;
    for (ModelInstance* instance : list) {
      const auto index = static_cast<uint32_t>(instance - instances.data());
      names.insert(TextOf(ElementAt<ModelRecord>(scene.models, index).name));
    }
    return names;
  };
  std::set<std::string> names = namesOf(seen);
  for (const char* name : {"building_0", "building_1", "building_2", "tower"}) EXPECT_TRUE(names.count(name)) << name;
  // Turned round, it sees none of the buildings.
  camera.matrix = KCORE::Matrix4::RotationY(3.14159265f);
  camera.matrix.SetTranslation({0, 10, -120});
  seen.clear();
  set.CullView(camera, seen, 400.0f, false, false, -1.0f);
  names = namesOf(seen);
  for (const char* name : {"building_0", "building_1", "building_2", "tower"}) EXPECT_FALSE(names.count(name)) << name;
  for (uint32_t i = 0; i < scene.models.count; ++i) {
    const bool isClutter = TextOf(ElementAt<ModelRecord>(scene.models, i).name).find(".clutter") != std::string::npos;
    isClutter ? set.RemoveClutter(&instances[i]) : set.RemoveStaticModel(&instances[i]);
  }
  kkMemory::Close(slot);
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleLevelLoad, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Recording"; });

}  // namespace
