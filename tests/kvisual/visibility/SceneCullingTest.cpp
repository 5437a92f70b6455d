// Scene culling over the static trees: distance rules, the view pass with
// occluders, horizon and clutter, the shadow caster pass and the cell table.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kvisual/LinearTree.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/VisibilitySet.h"

using namespace KVISUAL;
using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;
using kvisual_test::LinearTree;

namespace {

struct Thing {
  LodSet lod;
  Matrix4 world;
  ModelInstance instance;
  Thing(const Vector3& at, float radius, float maxDistance = 1e30f) {
    lod.radius = radius;
    lod.maxDrawDistance = maxDistance;
    world = Matrix4::Translation(at);
    instance.source = &world;
    instance.lodSet = &lod;
  }
  Vector3 Half() const { return {lod.radius, lod.radius, lod.radius}; }
};

ViewCamera Camera() {
  ViewCamera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 1.0f, 5000.0f);
  camera.nearDistance = 1.0f;
  return camera;
}

struct Trees {
  LinearTree *models, *horizon, *antiportals, *lights, *clutter;
};

Trees Install(VisibilitySet& set) {
  StaticTrees trees;
  Trees raw;
  trees.models = std::make_unique<LinearTree>();
  trees.horizon = std::make_unique<LinearTree>();
  trees.antiportals = std::make_unique<LinearTree>();
  trees.lights = std::make_unique<LinearTree>();
  trees.clutter = std::make_unique<LinearTree>();
  raw = {static_cast<LinearTree*>(trees.models.get()), static_cast<LinearTree*>(trees.horizon.get()),
         static_cast<LinearTree*>(trees.antiportals.get()), static_cast<LinearTree*>(trees.lights.get()),
         static_cast<LinearTree*>(trees.clutter.get())};
  set.SetStaticTrees(std::move(trees));
  return raw;
}

bool Has(const std::vector<ModelInstance*>& list, const ModelInstance* instance) {
  return std::find(list.begin(), list.end(), instance) != list.end();
}

TEST(SceneCulling, DistanceRulesAreStrict) {
  struct Case {
    float d, r, s, m;
    bool passes;
  };
  const Case cases[] = {
      {10, 1, 100, 50, true}, {50, 1, 100, 50, false}, {100, 1, 100, 500, false},
      {99, 1, 100, 500, true}, {3000, 0.1f, 100 * 1e6f, 5000, true}, {-5, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibilitySet::PassesDistanceRules(c.d, c.r, c.s, c.m), c.passes) << c.d << " " << c.r * c.s << " " << c.m;
  }
}

TEST(SceneCulling, ViewPassCollectsByTreeAndRule) {
  VisibilitySet set;
  Trees trees = Install(set);
  Thing house({0, 0, 200}, 10), pebble({5, 0, 2000}, 0.5f), landmark({0, 50, 4000}, 20), behind({0, 0, -100}, 10),
      tower({0, 0, 600}, 10), faraway({0, 0, 400}, 10, 300);
  for (Thing* t : {&house, &pebble, &behind, &tower, &faraway}) set.AddStaticModel(t->world.GetTranslation(), t->Half(), &t->instance);
  set.AddHorizonModel(landmark.world.GetTranslation(), landmark.Half(), &landmark.instance);
  EXPECT_EQ(house.instance.treeHandle, 0x80000000u);
  Thing grass({0, 0, 30}, 1, 40), grassFar({0, 0, 60}, 1, 40);
  set.AddClutter(grass.world.GetTranslation(), grass.Half(), &grass.instance);
  set.AddClutter(grassFar.world.GetTranslation(), grassFar.Half(), &grassFar.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 40.0f);

  std::vector<ModelInstance*> out;
  set.CullView(Camera(), out, 100.0f, false, false, -1.0f);
  EXPECT_TRUE(Has(out, &house.instance));
  EXPECT_FALSE(Has(out, &pebble.instance)) << "too small for its distance";
  EXPECT_TRUE(Has(out, &landmark.instance)) << "horizon models have no distance rule";
  EXPECT_FALSE(Has(out, &behind.instance));
  EXPECT_TRUE(Has(out, &tower.instance));
  EXPECT_FALSE(Has(out, &faraway.instance)) << "beyond its maximum draw distance";
  EXPECT_TRUE(Has(out, &grass.instance));
  EXPECT_FALSE(Has(out, &grassFar.instance)) << "beyond the clutter draw distance";

  out.clear();
  set.CullView(Camera(), out, 100.0f, true, false, -1.0f);
  EXPECT_TRUE(Has(out, &pebble.instance)) << "no-distance keeps only the maximum draw distance";
  EXPECT_FALSE(Has(out, &faraway.instance));

  // A wall between the eye and the tower hides it; the house before the wall stays.
  Antiportal wall = kvisual_test::QuadAntiportal(0, 0, 300, 100);
  set.AddAntiportal(&wall);
  out.clear();
  set.CullView(Camera(), out, 100.0f, false, false, -1.0f);
  EXPECT_FALSE(Has(out, &tower.instance));
  EXPECT_TRUE(Has(out, &house.instance));
  EXPECT_EQ(set.GetViewFrustum().occluderCount, 0) << "other passes see no occluders";
  // A static far distance cuts static models but not the horizon.
  out.clear();
  set.RemoveAntiportal(&wall);
  set.CullView(Camera(), out, 100.0f, false, false, 150.0f);
  EXPECT_FALSE(Has(out, &house.instance));
  EXPECT_TRUE(Has(out, &landmark.instance));

  set.RemoveClutter(&grassFar.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 40.0f);
  set.RemoveClutter(&grass.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 0.0f) << "the last clutter resets the distance";
  set.RemoveStaticModel(&house.instance);
  EXPECT_EQ(house.instance.treeHandle, 0u);
  set.RemoveStaticModel(&house.instance);  // no leaf: nothing
  set.RemoveHorizonModel(&landmark.instance);
  set.RemoveHorizonModel(&landmark.instance);
  EXPECT_EQ(trees.horizon->GetLeafCount(), 0u);
  set.RebuildStaticTrees();
  EXPECT_EQ(trees.models->rebuilds + trees.horizon->rebuilds + trees.antiportals->rebuilds + trees.lights->rebuilds +
                trees.clutter->rebuilds,
            5);
}

TEST(SceneCulling, ShadowPassUsesExtraPlanesAndTheMainCamera) {
  VisibilitySet set;
  Install(set);
  Thing left({-50, 0, 200}, 5), right({50, 0, 200}, 5), far({0, 0, 2000}, 5);
  for (Thing* t : {&left, &right, &far}) set.AddStaticModel(t->world.GetTranslation(), t->Half(), &t->instance);
  const Vector4 keepLeft(-1, 0, 0, 0);  // x <= 0
  std::vector<ModelInstance*> out;
  set.CullShadowCasters(nullptr, Camera(), &keepLeft, 1, out, 128.0f, true, false, false);
  EXPECT_TRUE(Has(out, &left.instance));
  EXPECT_FALSE(Has(out, &right.instance));
  EXPECT_FALSE(set.GetViewFrustum().IsClipPlaneActive(0)) << "masks cleared after the pass";
  // Distances from a main camera standing 1,900 units ahead.
  ViewCamera main = Camera();
  main.matrix = Matrix4::Translation({0, 0, 1900});
  out.clear();
  set.CullShadowCasters(&main, Camera(), nullptr, 0, out, 128.0f, false, false, false);
  EXPECT_TRUE(Has(out, &far.instance));
  EXPECT_TRUE(Has(out, &left.instance)) << "behind the main camera: negative distance";
  for (Thing* t : {&left, &right, &far}) set.RemoveStaticModel(&t->instance);
}

struct PriorityRecorder : MaterialHooks {
  std::vector<uint32_t> priorities;
  KCORE::Material* Build(const MaterialRecord&, BatchMaterialTraits*) override { return nullptr; }
  void Store(KCORE::Material*, const BatchMaterialTraits&) override {}
  void ReleaseUse(KCORE::Material*) override {}
  void SetPriority(KCORE::Material*, uint32_t priority) override { priorities.push_back(priority); }
};

TEST(SceneCulling, HorizonModelsTakeTheirOwnPriority) {
  VisibilitySet set;
  Install(set);
  PriorityRecorder hooks;
  BagModelSetup::SetMaterialHooks(&hooks);
  Thing landmark({0, 0, 3000}, 50);
  MeshPart near, far;
  KCORE::ModelPartParams a, b, c;
  a.material = b.material = c.material = reinterpret_cast<KCORE::Material*>(&hooks);
  near.records = {&a, &b};
  far.records = {&c};
  landmark.lod.levels.Append(&near, 0);
  landmark.lod.levels.Append(&far, 500);
  set.AddHorizonModel(landmark.world.GetTranslation(), landmark.Half(), &landmark.instance);
  BagModelSetup::SetMaterialHooks(nullptr);
  EXPECT_EQ(hooks.priorities, std::vector<uint32_t>(3, 15u));
  set.RemoveHorizonModel(&landmark.instance);
}

TEST(SceneCulling, CellTableClassifiesRecordPoints) {
  VisibilitySet set;
  const float records[] = {
      -200, 0, 0, 200, 0, 50,  0, 0, 0,     // cell (16, 16)
      0, 0, -117, 0, 0, 117,   300, 0, 0,   // cell (17, 16)
      0, 0, 0, 0, 0, 0,        9000, 0, 0,  // off the grid: skipped
  };
  set.BuildCellTable(3, records, 264.0f, 16.0f);
  int16_t x, z;
  set.GetCellClass(16, 16, 0, &x, &z);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(z, 0);
  set.GetCellClass(16, 16, 1, &x, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(z, 0);
  set.GetCellClass(17, 16, 0, &x, &z);
  EXPECT_EQ(z, -1);
  set.GetCellClass(17, 16, 1, &x, &z);
  EXPECT_EQ(z, 1);
}

}  // namespace
