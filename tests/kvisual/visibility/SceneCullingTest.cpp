// Scene culling over the quantised static trees: distance rules, the view
// pass with occluders, horizon and clutter, the shadow caster pass checked
// against a brute-force frustum and distance test on random scenes, and the
// cell table.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kcollide/math/KcMath.h"
#include "kcore/math/MathRandom.h"
#include "kvisual/AntiportalShapes.h"
#include "kvisual/SphereInstances.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/QuantizedStaticTree.h"
#include "kvisual/visibility/VisibilitySet.h"

using namespace KVISUAL;
using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;
using kvisual_test::Has;
using kvisual_test::Thing;

namespace {

// The eye sits at the origin and looks along +z with a 90 degree view, so a thing is in view when
// |x| and |y| stay below z, up to 5,000 units. zNear repeats the near distance given to the
// frustum record: the shadow pass measures from zNear of its main camera, so the two have to
// agree.
KCORE::Camera CullCamera() {
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 1.0f, 5000.0f);
  camera.zNear = 1.0f;
  return camera;
}

TEST(SceneCulling, DistanceRulesAreStrict) {
  struct Case {
    float d, r, s, m;
    bool passes;
  };
  // Each row is distance, radius, scale, maximum distance. A model passes when d < r * s and d <
  // m. The second row has d equal to m (50) and the third has d equal to r * s (100 = 1 * 100),
  // and both fail; 99 passes. The fifth row has the scale of a no-distance pass, 1e8 * 0.1 = 1e7,
  // so only the maximum of 5,000 matters. A negative distance, a point behind the reference plane,
  // passes.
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
  // Distances run from the near plane at z = 1 and the scale below is 100. The house is 199 away
  // with a reach of 10 * 100 = 1,000; the pebble is 1,999 away but reaches only 0.5 * 100 = 50.
  // The faraway thing at 399 is within its reach of 1,000 and fails only on its own maximum of
  // 300.
  Thing house({0, 0, 200}, 10), pebble({5, 0, 2000}, 0.5f), landmark({0, 50, 4000}, 20), behind({0, 0, -100}, 10),
      tower({0, 0, 600}, 10), faraway({0, 0, 400}, 10, 300);
  for (Thing* t : {&house, &pebble, &behind, &tower, &faraway}) set.AddStaticModel(t->world.GetTranslation(), t->Half(), &t->instance);
  set.AddHorizonModel(landmark.world.GetTranslation(), landmark.Half(), &landmark.instance);
  // A handle is the leaf id with the top bit set, so the first leaf, id 0, still differs from 0,
  // the value that means no leaf.
  EXPECT_EQ(house.instance.treeHandle, 0x80000000u);
  // Both tufts have a maximum of 40 and stand 29 and 59 units from the near plane, one on each
  // side of that limit.
  Thing grass({0, 0, 30}, 1, 40), grassFar({0, 0, 60}, 1, 40);
  set.AddClutter(grass.world.GetTranslation(), grass.Half(), &grass.instance);
  set.AddClutter(grassFar.world.GetTranslation(), grassFar.Half(), &grassFar.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 40.0f);

  std::vector<ModelInstance*> out;
  // The flag after the scale turns the radius rule off, and the last argument is a far distance
  // for static models, where -1 means none.
  set.CullView(CullCamera(), out, 100.0f, false, false, -1.0f);
  EXPECT_TRUE(Has(out, &house.instance));
  EXPECT_FALSE(Has(out, &pebble.instance)) << "too small for its distance";
  EXPECT_TRUE(Has(out, &landmark.instance)) << "horizon models have no distance rule";
  EXPECT_FALSE(Has(out, &behind.instance));
  EXPECT_TRUE(Has(out, &tower.instance));
  EXPECT_FALSE(Has(out, &faraway.instance)) << "beyond its maximum draw distance";
  EXPECT_TRUE(Has(out, &grass.instance));
  EXPECT_FALSE(Has(out, &grassFar.instance)) << "beyond the clutter draw distance";

  out.clear();
  // No-distance multiplies the scale by 1e6, so the pebble's reach grows from 50 to 5e7 and it
  // appears. The faraway thing is still held to its maximum of 300.
  set.CullView(CullCamera(), out, 100.0f, true, false, -1.0f);
  EXPECT_TRUE(Has(out, &pebble.instance)) << "no-distance keeps only the maximum draw distance";
  EXPECT_FALSE(Has(out, &faraway.instance));

  // A wall between the eye and the tower hides it; the house before the wall stays.
  Antiportal wall = kvisual_test::QuadAntiportal(0, 0, 300, 100);
  // The wall stands at z = 300, behind the house at 200 and before the tower at 600. The set is
  // handed its address, so the test takes it out again before the wall goes out of scope.
  set.AddAntiportal(&wall);
  out.clear();
  set.CullView(CullCamera(), out, 100.0f, false, false, -1.0f);
  EXPECT_FALSE(Has(out, &tower.instance));
  EXPECT_TRUE(Has(out, &house.instance));
  // The occluders belong to one view pass. The set's frustum has to come back with none, or a
  // later pass using it would hide things behind walls chosen for another eye.
  EXPECT_EQ(set.GetViewFrustum().occluderCount, 0) << "other passes see no occluders";
  // A static far distance cuts static models but not the horizon.
  out.clear();
  set.RemoveAntiportal(&wall);
  // With static models cut at 150 the house at 200 drops out, while the landmark at 4,000 stays
  // because horizon models ignore this distance.
  set.CullView(CullCamera(), out, 100.0f, false, false, 150.0f);
  EXPECT_FALSE(Has(out, &house.instance));
  EXPECT_TRUE(Has(out, &landmark.instance));

  // Grass still needs 40 units after its neighbour goes, so the shared distance must not fall
  // until no clutter is left.
  set.RemoveClutter(&grassFar.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 40.0f);
  set.RemoveClutter(&grass.instance);
  EXPECT_FLOAT_EQ(set.GetClutterDrawDistance(), 0.0f) << "the last clutter resets the distance";
  set.RemoveStaticModel(&house.instance);
  EXPECT_EQ(house.instance.treeHandle, 0u);
  set.RemoveStaticModel(&house.instance);  // no leaf: nothing
  set.RemoveHorizonModel(&landmark.instance);
  set.RemoveHorizonModel(&landmark.instance);
  out.clear();
  set.CullView(CullCamera(), out, 100.0f, false, false, -1.0f);
  EXPECT_FALSE(Has(out, &landmark.instance)) << "removed once, even when removed twice";
  // The rebuild comes after removals, so it has to carry over just the leaves that are still live.
  // The tower is then removed as usual, which needs its handle to remain valid.
  set.RebuildStaticTrees();
  out.clear();
  set.CullView(CullCamera(), out, 100.0f, false, false, -1.0f);
  EXPECT_TRUE(Has(out, &tower.instance)) << "a rebuilt tree keeps its leaves";
  // The set is declared before the things and so outlives them; their leaves are removed here so
  // that it never holds pointers to destroyed instances.
  for (Thing* t : {&pebble, &behind, &tower, &faraway}) set.RemoveStaticModel(&t->instance);
}

TEST(SceneCulling, ShadowPassUsesExtraPlanesAndTheMainCamera) {
  VisibilitySet set;
  Thing left({-50, 0, 200}, 5), right({50, 0, 200}, 5), far({0, 0, 2000}, 5);
  for (Thing* t : {&left, &right, &far}) set.AddStaticModel(t->world.GetTranslation(), t->Half(), &t->instance);
  // A point is kept when normal dot point plus w is not negative. For the left thing that is 50,
  // for the right one -50, which its half size of 5 cannot bring back across the plane.
  const Vector4 keepLeft(-1, 0, 0, 0);  // x <= 0
  std::vector<ModelInstance*> out;
  // Without a main camera, distances are measured from the near plane of the light's own camera.
  // No-distance is on here, so the extra plane alone decides between left and right.
  set.CullShadowCasters(nullptr, CullCamera(), &keepLeft, 1, out, 128.0f, true, false, false);
  EXPECT_TRUE(Has(out, &left.instance));
  EXPECT_FALSE(Has(out, &right.instance));
  EXPECT_FALSE(set.GetViewFrustum().IsClipPlaneActive(0)) << "masks cleared after the pass";
  // Distances from a main camera standing 1,900 units ahead.
  KCORE::Camera main = CullCamera();
  // The far thing is 2000 - 1901 = 99 units ahead of this camera's near plane, inside its reach of
  // 5 * 128 = 640. From the light's own near plane it would be 1,999 away and fail, so its
  // presence proves which camera is measured from. The left thing comes out at 200 - 1901 = -1701.
  main.matrix = Matrix4::Translation({0, 0, 1900});
  out.clear();
  set.CullShadowCasters(&main, CullCamera(), nullptr, 0, out, 128.0f, false, false, false);
  EXPECT_TRUE(Has(out, &far.instance));
  EXPECT_TRUE(Has(out, &left.instance)) << "behind the main camera: negative distance";
  for (Thing* t : {&left, &right, &far}) set.RemoveStaticModel(&t->instance);
}

// Random scenes: the passes over the quantised trees return what a plain test
// of every box against the frustum and the distance rules returns. The tree
// grows boxes by one grid step, so it may add what lies within that of being
// visible, never drop what is.
struct RandomScene {
  VisibilitySet& set;
  // Held by pointer because the set keeps the address of each instance: the things must not move
  // when the vector grows.
  std::vector<std::unique_ptr<Thing>> things;
  // Fills the set and rebuilds its trees. The scene keeps a reference to the set, so it has to be
  // declared after the set and be destroyed first.
  RandomScene(VisibilitySet& into, uint32_t seed, uint32_t count, float spread) : set(into) {
    KCORE::RandomMT random(seed);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * random.NextFloat(); };
    for (uint32_t i = 0; i < count; ++i) {
      const Vector3 at(range(-spread, spread), range(-50, 50), range(-spread, spread));
      things.push_back(std::make_unique<Thing>(at, range(0.25f, 30.0f), range(100.0f, 4000.0f)));
      set.AddStaticModel(at, things.back()->Half(), &things.back()->instance);
    }
    set.RebuildStaticTrees();
  }
  // Runs before the things are destroyed, while the instances and their handles can still be used
  // to find the leaves.
  ~RandomScene() {
    for (const auto& t : things) set.RemoveStaticModel(&t->instance);
  }
  RandomScene(const RandomScene&) = delete;
  RandomScene& operator=(const RandomScene&) = delete;
};

// Views from 0.5 to 2 radians wide with any heading and a tilt of at most half a radian. The eye
// stays within half the spread of the centre, so the scene surrounds it. zNear must equal the near
// distance of the record, as the shadow test builds its reference plane from it.
KCORE::Camera RandomCamera(KCORE::RandomMT& random, float spread, float farPlane) {
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(0.5f + random.NextFloat() * 1.5f, 1.0f + random.NextFloat(),
                                                     0.5f, farPlane);
  camera.zNear = 0.5f;
  camera.matrix = Matrix4::RotationEuler(random.NextFloat() - 0.5f, random.NextFloat() * 6.2831853f, 0.0f);
  camera.matrix.SetTranslation(
      Vector3((random.NextFloat() - 0.5f) * spread, random.NextFloat() * 40.0f, (random.NextFloat() - 0.5f) * spread));
  return camera;
}

// Which things pass a frustum (with its clip planes when clip is set) and
// the distance rules from the reference plane, their boxes grown by grow.
std::vector<ModelInstance*> BruteForce(const RandomScene& scene, const KCORE::Frustum& frustum, bool clip,
                                       const Vector4& reference, float scale, float grow) {
  std::vector<ModelInstance*> out;
  for (const auto& t : scene.things) {
    // The distance is taken from the centre, so growing the box loosens only the frustum test and
    // never changes the outcome of the distance rules.
    const Vector3 at = t->world.GetTranslation();
    const Vector3 half = t->Half() + Vector3(grow, grow, grow);
    if (frustum.CullsBox(at, half, clip)) continue;
    if (!VisibilitySet::PassesDistanceRules(KCORE::PlaneDistance(reference, at), t->lod.radius, scale,
                                            t->lod.maxDrawDistance)) {
      continue;
    }
    out.push_back(&t->instance);
  }
  // Sorted by address because the caller's std::includes needs both ranges in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

// Checks a pass's list against the brute force; returns how many are visible.
size_t ExpectBruteForce(std::vector<ModelInstance*> got, const RandomScene& scene, const KCORE::Frustum& frustum,
                        bool clip, const Vector4& reference, float scale, const std::string& what) {
  // The pass's list has to lie between two sets: it must hold all of exact and nothing outside
  // grown. A box that misses a plane by less than 1/64 of a unit may therefore be listed or not,
  // which leaves room for the growth of boxes on the grid.
  const std::vector<ModelInstance*> exact = BruteForce(scene, frustum, clip, reference, scale, 0.0f);
  const std::vector<ModelInstance*> grown = BruteForce(scene, frustum, clip, reference, scale, 1.0f / 64);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << what << ": listed twice";
  EXPECT_TRUE(std::includes(got.begin(), got.end(), exact.begin(), exact.end()))
      << what << ": a visible one is missing";
  EXPECT_TRUE(std::includes(grown.begin(), grown.end(), got.begin(), got.end()))
      << what << ": an invisible one is listed";
  // Counts the exact set, not the list, so callers can add it up and show that the views were not
  // all empty.
  return exact.size();
}

TEST(SceneCulling, ViewPassMatchesBruteForceOnRandomScenes) {
  struct Case {
    uint32_t seed, count;
    float spread, detailScale;
    bool noDistance;
    float staticFar;
  };
  // The rows vary density, scale and both switches. The fourth and fifth set a static far
  // distance, 800 and 60, and the third and fifth lift the radius rule, so the two switches are
  // met alone and together.
  const Case cases[] = {
      {1, 500, 500, 100, false, -1}, {2, 2000, 3000, 400, false, -1}, {3, 2000, 3000, 400, true, -1},
      {4, 1500, 5000, 50, false, 800}, {5, 300, 100, 1000, true, 60}, {6, 3000, 4500, 283, false, -1},
  };
  for (const Case& c : cases) {
    VisibilitySet set;
    RandomScene scene(set, c.seed, c.count, c.spread);
    // Cameras draw from a stream with a different seed, so their numbers do not repeat those that
    // placed the things.
    KCORE::RandomMT random(c.seed * 7919u);
    size_t seen = 0;
    for (int view = 0; view < 8; ++view) {
      const KCORE::Camera camera = RandomCamera(random, c.spread, 5000.0f);
      std::vector<ModelInstance*> out;
      set.CullView(camera, out, c.detailScale, c.noDistance, false, c.staticFar);
      KCORE::FrustumRecord record = camera.frustum;
      // The static far distance is modelled by moving the far plane, from 5,000 to 800 in the
      // fourth row. The near plane is untouched, so the reference for distances stays the same. A
      // value of -1 leaves the camera's far plane alone.
      if (c.staticFar > 0) record.farPlane = c.staticFar;
      KCORE::Frustum frustum;
      frustum.BuildPlanes(record, camera.matrix);
      const Vector4 reference = frustum.planes[KCORE::Frustum::kPlaneNear];
      // Mirrors what no-distance does inside the pass: a factor on the scale, with the maximum
      // draw distance still in force.
      const float s = c.noDistance ? c.detailScale * 1e6f : c.detailScale;
      const std::string what = "seed " + std::to_string(c.seed) + " view " + std::to_string(view);
      seen += ExpectBruteForce(out, scene, frustum, false, reference, s, what);
    }
    EXPECT_GT(seen, 0u) << "seed " << c.seed << ": the views see something";
  }
}

TEST(SceneCulling, AntiportalsHideWhatTheyCoverOnRandomScenes) {
  for (uint32_t seed : {21u, 22u, 23u, 24u}) {
    VisibilitySet set;
    RandomScene scene(set, seed, 1500, 400);
    KCORE::RandomMT random(seed * 31u);
    std::vector<Antiportal> walls;
    for (int i = 0; i < 6; ++i) {
      walls.push_back(kvisual_test::QuadAntiportal((random.NextFloat() - 0.5f) * 120, random.NextFloat() * 10,
                                                   20 + random.NextFloat() * 80, 10 + random.NextFloat() * 25));
    }
    // Addresses are taken only once the vector is full; a later push_back could move the walls and
    // leave the set with dangling pointers.
    for (Antiportal& wall : walls) set.AddAntiportal(&wall);
    set.RebuildStaticTrees();
    size_t hidden = 0;
    for (int view = 0; view < 6; ++view) {
      KCORE::Camera camera;
      camera.frustum = KCORE::Frustum::PerspectiveRecord(1.2f, 1.5f, 0.5f, 2000.0f);
      // The eye stays near z = 0 and turns at most 0.4 radians either way, while the walls stand
      // at z = 20 to 100, so each view has walls to choose from.
      camera.matrix = Matrix4::RotationY((random.NextFloat() - 0.5f) * 0.8f);
      camera.matrix.SetTranslation(Vector3((random.NextFloat() - 0.5f) * 20, 2 + random.NextFloat() * 5, 0));
      std::vector<ModelInstance*> out;
      set.CullView(camera, out, 1000.0f, false, false, -1.0f);

      // The occluders a plain search picks: every antiportal near the eye in view.
      KCORE::Frustum frustum;
      KCORE::FrustumRecord nearRecord = camera.frustum;
      // Occluders are looked for in a frustum cut short at kOccluderFarDistance, so a wall beyond
      // it is no candidate even if the camera sees it.
      nearRecord.farPlane = kOccluderFarDistance;
      frustum.BuildPlanes(nearRecord, camera.matrix);
      std::vector<const Antiportal*> candidates;
      for (const Antiportal& wall : walls) {
        Vector3 centre, half;
        AntiportalBox(wall, &centre, &half);
        if (!frustum.CullsBox(centre, half, false)) candidates.push_back(&wall);
      }
      SelectOccluders(camera.matrix.GetTranslation(), candidates.data(), static_cast<uint32_t>(candidates.size()),
                      frustum);
      // The planes go back to the full far distance for the models. The occluders just selected
      // have to survive this second build, and the assert on the count below would catch their
      // loss.
      frustum.BuildPlanes(camera.frustum, camera.matrix);
      ASSERT_GT(frustum.occluderCount, 0) << "seed " << seed << " view " << view;
      std::vector<ModelInstance*> exact, grown;
      for (const auto& t : scene.things) {
        const Vector3 at = t->world.GetTranslation();
        const float d = KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneNear], at);
        if (!VisibilitySet::PassesDistanceRules(d, t->lod.radius, 1000.0f, t->lod.maxDrawDistance)) continue;
        // Growing a box makes it harder to cull and harder to hide, so grown contains exact and
        // serves as the upper bound for the list.
        for (float grow : {0.0f, 1.0f / 64}) {
          const Vector3 half = t->Half() + Vector3(grow, grow, grow);
          if (frustum.CullsBox(at, half, false)) continue;
          if (BoxHiddenByOccluders(frustum, at, half)) {
            // Counts only the ungrown box, and only after distance and frustum have let it
            // through, so the total shows what the walls alone removed.
            hidden += grow == 0.0f;
            continue;
          }
          (grow == 0.0f ? exact : grown).push_back(&t->instance);
        }
      }
      std::sort(exact.begin(), exact.end());
      std::sort(grown.begin(), grown.end());
      std::sort(out.begin(), out.end());
      const std::string what = "seed " + std::to_string(seed) + " view " + std::to_string(view);
      EXPECT_TRUE(std::includes(out.begin(), out.end(), exact.begin(), exact.end()))
          << what << ": a visible one is missing";
      EXPECT_TRUE(std::includes(grown.begin(), grown.end(), out.begin(), out.end()))
          << what << ": a hidden one is listed";
    }
    EXPECT_GT(hidden, 0u) << "seed " << seed << ": the walls hide something";
    for (Antiportal& wall : walls) set.RemoveAntiportal(&wall);
  }
}

TEST(SceneCulling, ShadowPassMatchesBruteForceOnRandomScenes) {
  struct Case {
    uint32_t seed, count;
    float spread;
    uint32_t planes;
    bool withMain, noDistance;
  };
  // The rows run from no extra planes to ten, with and without a main camera, and with the radius
  // rule on and off.
  const Case cases[] = {
      {11, 1000, 1000, 0, false, true}, {12, 2000, 3000, 4, true, false},
      {13, 2000, 3000, 10, true, true}, {14, 500, 300, 2, false, false},
  };
  for (const Case& c : cases) {
    VisibilitySet set;
    RandomScene scene(set, c.seed, c.count, c.spread);
    KCORE::RandomMT random(c.seed * 104729u);
    size_t seen = 0;
    for (int view = 0; view < 6; ++view) {
      const KCORE::Camera light = RandomCamera(random, c.spread, 3000.0f);
      const KCORE::Camera main = RandomCamera(random, c.spread, 5000.0f);
      std::vector<Vector4> planes;
      for (uint32_t p = 0; p < c.planes; ++p) {
        Vector3 n(random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, random.NextFloat() - 0.5f);
        // The lower limit on the length avoids a division by zero if the random vector is almost
        // null.
        n = n * (1.0f / std::max(n.Length(), 1e-3f));
        // The offset is positive, from 0.05 to 0.55 of the spread, so the origin lies inside each
        // plane. With a spread of 3,000 a plane passes 150 to 1,650 units from the centre, and
        // even ten of them leave casters to find.
        planes.emplace_back(n, (0.05f + random.NextFloat() * 0.5f) * c.spread);
      }
      std::vector<ModelInstance*> out;
      set.CullShadowCasters(c.withMain ? &main : nullptr, light, planes.data(), c.planes, out, 128.0f, c.noDistance,
                            false, false);
      KCORE::Frustum frustum;
      frustum.BuildPlanes(light.frustum, light.matrix);
      for (uint32_t p = 0; p < c.planes; ++p) frustum.SetClipPlane(static_cast<int>(p), planes[p], true);
      Vector4 reference = frustum.planes[KCORE::Frustum::kPlaneNear];
      if (c.withMain) {
        const Vector3 forward = main.matrix.GetRow3(2);
        // The plane faces along the main camera's third matrix row and passes through its near
        // point. With the eye at z = 10, forward +z and zNear 0.5, w is -10.5 and a point at z =
        // 30 is 19.5 away.
        reference = Vector4(forward, -forward.Dot(main.matrix.GetTranslation() + forward * main.zNear));
      }
      const float s = c.noDistance ? 128.0f * 1e6f : 128.0f;
      const std::string what = "seed " + std::to_string(c.seed) + " view " + std::to_string(view);
      seen += ExpectBruteForce(out, scene, frustum, true, reference, s, what);
    }
    EXPECT_GT(seen, 0u) << "seed " << c.seed << ": the views see something";
  }
}

TEST(SceneCulling, QuantizedTreeKeepsToItsOwnLeaves) {
  QuantizedStaticTree models, clutter;
  int owner = 0;
  const int32_t leaf = models.Insert({0, 0, 10}, {1, 1, 1}, CellOf(0, 10), &owner);
  ASSERT_GE(leaf, 0);
  // Fills the second tree with more leaves than the first, so that ids valid there are unknown to
  // the first. Removing such an id must leave the count of both trees unchanged.
  for (int i = 0; i < 3; ++i) clutter.Insert({float(i) * 10, 0, 10}, {1, 1, 1}, 0, &owner);
  models.Remove(2);        // an id of the other tree, never handed out by this one
  models.Remove(-1);
  models.Remove(leaf + 7);
  EXPECT_EQ(models.GetLeafCount(), 1u);
  models.Remove(leaf);
  models.Remove(leaf);  // twice: the second finds no live leaf
  EXPECT_EQ(models.GetLeafCount(), 0u);
  // Removing the leaf twice must not list its id as free twice, or two later leaves could share
  // it.
  EXPECT_EQ(models.Insert({0, 0, 10}, {1, 1, 1}, 0, &owner), leaf) << "a freed id is used again";
  EXPECT_EQ(clutter.GetLeafCount(), 3u);
}

// The physics' tree holds 65,535 nodes, room for 32,768 leaves; the static
// trees hold more, and a level of that many models all in view draws all.
TEST(SceneCulling, LevelsBeyondSixteenBitTreesDrawEveryVisibleModel) {
  VisibilitySet set;
  std::vector<std::unique_ptr<Thing>> things;
  constexpr uint32_t kCount = 33000;
  for (uint32_t i = 0; i < kCount; ++i) {
    // Rows of 200 along x, from -100 to 99, and 165 rows in depth from z = 200 to 364; i / 200 is
    // an integer division on purpose. At z = 200 the view is 200 wide to each side, and the reach
    // of 0.5 * 1000 = 500 covers the last row, so nothing may be culled.
    things.push_back(std::make_unique<Thing>(Vector3(float(i % 200) - 100, 0, 200 + float(i / 200)), 0.5f));
    set.AddStaticModel(things.back()->world.GetTranslation(), things.back()->Half(), &things.back()->instance);
  }
  EXPECT_EQ(things.back()->instance.treeHandle, (kCount - 1) | 0x80000000u);
  // The right count, no duplicates and each instance found together mean that the list is exactly
  // the scene. A failed assert leaves only the lambda, and the rest of the test still runs.
  auto check = [&](const char* when) {
    std::vector<ModelInstance*> out;
    set.CullView(CullCamera(), out, 1000.0f, false, false, -1.0f);
    ASSERT_EQ(out.size(), size_t{kCount}) << when;
    std::sort(out.begin(), out.end());
    EXPECT_EQ(std::adjacent_find(out.begin(), out.end()), out.end()) << when;
    for (const auto& t : things) ASSERT_TRUE(std::binary_search(out.begin(), out.end(), &t->instance)) << when;
  };
  check("as inserted");
  set.RebuildStaticTrees();
  // Every fourth of 33,000 is 8,250 removals, which leaves 24,750 to draw.
  check("rebuilt");
  // A quarter removed and put back: the ids are reused, nothing is lost.
  for (uint32_t i = 0; i < kCount; i += 4) set.RemoveStaticModel(&things[i]->instance);
  std::vector<ModelInstance*> out;
  set.CullView(CullCamera(), out, 1000.0f, false, false, -1.0f);
  EXPECT_EQ(out.size(), size_t{kCount - kCount / 4});
  for (uint32_t i = 0; i < kCount; i += 4) {
    set.AddStaticModel(things[i]->world.GetTranslation(), things[i]->Half(), &things[i]->instance);
  }
  check("refilled");
  for (auto& t : things) set.RemoveStaticModel(&t->instance);
}

// Notes each priority that is set and does nothing else; the material pointers are never looked
// into.
struct PriorityRecorder : MaterialHooks {
  std::vector<uint32_t> priorities;
  KCORE::Material* Build(const MaterialRecord&, BatchMaterialTraits*) override { return nullptr; }
  void Store(KCORE::Material*, const BatchMaterialTraits&) override {}
  void ReleaseUse(KCORE::Material*) override {}
  void SetPriority(KCORE::Material*, uint32_t priority) override { priorities.push_back(priority); }
};

TEST(SceneCulling, HorizonModelsTakeTheirOwnPriority) {
  VisibilitySet set;
  PriorityRecorder hooks;
  BagModelSetup::SetMaterialHooks(&hooks);
  Thing landmark({0, 0, 3000}, 50);
  MeshPart near, far;
  KCORE::ModelPartParams a, b, c;
  // The address only serves as a non-null material. It does not point to a real one, which works
  // because the recorder ignores it.
  a.material = b.material = c.material = reinterpret_cast<KCORE::Material*>(&hooks);
  near.records = {&a, &b};
  far.records = {&c};
  // Two detail levels with two records and one record. Three recorded calls therefore show that
  // the priority reaches all levels, not just the nearest.
  landmark.lod.levels.Append(&near, 0);
  landmark.lod.levels.Append(&far, 500);
  set.AddHorizonModel(landmark.world.GetTranslation(), landmark.Half(), &landmark.instance);
  // The hooks are shared state and the recorder is a local, so they are cleared before it goes out
  // of scope.
  BagModelSetup::SetMaterialHooks(nullptr);
  EXPECT_EQ(hooks.priorities, std::vector<uint32_t>(3, 15u));
  set.RemoveHorizonModel(&landmark.instance);
}

TEST(SceneCulling, CellTableClassifiesRecordPoints) {
  VisibilitySet set;
  // Each record is three points of x, y, z. The third picks the cell: with cells of 264 units, x =
  // 0 falls in column 16 and x = 300 in column 17. The first two are the points that get
  // classified.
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
  // Point 1 of this record is (200, 0, 50): 200 lies far enough out in x to give 1, while 50 in z
  // still counts as the middle. The 117 of the next record is already outside.
  set.GetCellClass(16, 16, 1, &x, &z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(z, 0);
  set.GetCellClass(17, 16, 0, &x, &z);
  EXPECT_EQ(z, -1);
  set.GetCellClass(17, 16, 1, &x, &z);
  EXPECT_EQ(z, 1);
}

}  // namespace
