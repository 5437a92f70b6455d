// Light lists and gathering: dynamic lights by their spheres, the 750-unit
// far limit, the outside cell, the capacity, the static tree's share, and
// the attached light registry.

#include <gtest/gtest.h>

#include <vector>

#include "kcollide/tree/QuantizedDbvt.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/visibility/QuantizedStaticTree.h"

using namespace KVISUAL;
using KCORE::Light;
using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

Light At(float x, float y, float z, float radius) {
  Light light;
  light.world = Matrix4::Translation({x, y, z});
  light.radius = radius;
  return light;
}

// A camera at the origin looking along +z, 90 degrees wide, far at 2000.
const KCORE::FrustumRecord kView = KCORE::Frustum::PerspectiveRecord(1.5707964f, 1.0f, 1.0f, 2000.0f);

// The sphere's reach decides, not its centre: at z = -30 a radius of 40 reaches z = 10, in front
// of the camera, while 20 stops at -10. For the far limit, 800 - 40 = 760 lies past 750 but 800 -
// 60 = 740 does not, and 5000 - 4300 = 700 is inside too.
TEST(SceneLights, DynamicLightsAreGatheredByTheirSpheres) {
  struct Case {
    const char* name;
    Light light;
    bool gathered;
  };
  const Case cases[] = {
      {"in front", At(0, 0, 50, 5), true},
      {"far behind, reaching into view", At(0, 0, -30, 40), true},
      {"behind, out of reach", At(0, 0, -30, 20), false},
      {"beyond 750", At(0, 0, 800, 40), false},
      {"beyond 750, reaching inside", At(0, 0, 800, 60), true},
      {"outside the grid, in view", At(0, 0, 5000, 4300), true},
      {"to the side", At(-300, 0, 100, 10), false},
  };
  for (const Case& c : cases) {
    SceneLightLists lists(nullptr);
    // The list takes a pointer to a light it can modify, and the cases are const, so a copy is
    // added.
    Light light = c.light;
    lists.AddDynamicLight(&light);
    EXPECT_EQ(light.leafId, -1);
    KCORE::Frustum frustum;
    CellBitset cells;
    cells.ClearAll();
    // One slot more than the capacity of 3 passed below, because the result is ended by a null
    // pointer at out[count].
    Light* out[4];
    const uint32_t count = lists.CollectLights(Matrix4(), kView, frustum, cells, out, 3);
    EXPECT_EQ(count, c.gathered ? 1u : 0u) << c.name;
    EXPECT_EQ(out[count], nullptr) << c.name;
    EXPECT_TRUE(cells.Test(kOutsideCell)) << "gathering marks every cell";
  }
}

TEST(SceneLights, CapacityStopsTheGatheringAndTheTreeFillsTheRest) {
  QuantizedStaticTree tree;
  SceneLightLists lists(&tree);
  // Sized once and not grown afterwards, so the light pointers held by the list stay valid.
  std::vector<Light> dynamic(3, At(0, 0, 50, 5));
  for (Light& light : dynamic) lists.AddDynamicLight(&light);
  Light fixed = At(10, 0, 100, 5);
  lists.AddStaticLight(&fixed);
  ASSERT_EQ(fixed.leafId, 0);
  int32_t min[3], max[3];
  uint16_t tag = 0;
  ASSERT_TRUE(tree.GetLeaf(0, min, max, &tag));
  // The leaf's box encloses the sphere, so its width is twice the radius: 2 * 5 = 10, within the
  // rounding of the quantized coordinates. The tag is the cell of the light's x and z.
  EXPECT_NEAR(KC::kpQuantizedDbvt::Dequantize(max[0] - min[0]), 10.0f, 0.01f) << "the light's sphere box";
  EXPECT_EQ(tag, CellOf(10, 100));

  KCORE::Frustum frustum;
  CellBitset cells;
  Light* out[5] = {};
  EXPECT_EQ(lists.CollectLights(Matrix4(), kView, frustum, cells, out, 2), 2u);
  EXPECT_EQ(out[2], nullptr);
  // The three dynamic lights come first and the static one from the tree takes the next slot,
  // index 3. With a capacity of 2 the dynamic lights alone filled the array.
  EXPECT_EQ(lists.CollectLights(Matrix4(), kView, frustum, cells, out, 4), 4u);
  EXPECT_EQ(out[3], &fixed);
  EXPECT_EQ(out[4], nullptr);

  lists.RemoveStaticLight(&fixed);
  EXPECT_EQ(fixed.leafId, -1);
  lists.RemoveStaticLight(&fixed);  // a second removal has no leaf to remove
  lists.RemoveDynamicLight(&dynamic[1]);
  Light stranger = At(0, 0, 0, 1);
  // Removing a light that was not listed still resets its leaf index to -1, but leaves the list
  // alone: 3 - 1 = 2 lights remain.
  stranger.leafId = 9;
  lists.RemoveDynamicLight(&stranger);
  EXPECT_EQ(stranger.leafId, -1);
  EXPECT_EQ(lists.GetDynamicLights().size(), 2u);
  EXPECT_EQ(lists.CollectLights(Matrix4(), kView, frustum, cells, out, 4), 2u);
}

// The registry keeps pointers to the parent matrix and the offset and combines them on Update, so
// moving car in place shows at the next Update. At (100, 0, 0) the light lands on (100, 1, 2), and
// at (0, 0, 50) on (0, 1, 52).
TEST(SceneLights, AttachedLightsFollowTheirParents) {
  AttachedLightRegistry registry;
  Light a, b, c;
  const Matrix4 offset = Matrix4::Translation({0, 1, 2});
  Matrix4 car = Matrix4::Translation({100, 0, 0});
  AttachedLight* ra = registry.Add(&car, &offset, &a);
  AttachedLight* rb = registry.Add(&car, &offset, &b);
  AttachedLight* rc = registry.Add(&car, &offset, &c);
  registry.Update();
  EXPECT_EQ(a.GetPosition(), Vector3(100, 1, 2));
  car = Matrix4::Translation({0, 0, 50});
  registry.Update();
  EXPECT_EQ(c.GetPosition(), Vector3(0, 1, 52));
  // Removing the first moves the last into its place.
  registry.Remove(ra);
  EXPECT_EQ(registry.GetCount(), 2u);
  // The handle itself is moved to the first slot, so rc stays usable after another light is
  // removed.
  EXPECT_EQ(registry.GetAt(0), rc);
  EXPECT_EQ(registry.GetAt(1), rb);
  AttachedLight foreign{&offset, &car, &a};
  registry.Remove(&foreign);
  EXPECT_EQ(registry.GetCount(), 2u);
  // Starts at 2 because two lights are still registered; the loop then fills the registry exactly
  // to its capacity.
  for (uint32_t i = 2; i < AttachedLightRegistry::kCapacity; ++i) ASSERT_NE(registry.Add(&car, &offset, &a), nullptr);
  EXPECT_EQ(registry.Add(&car, &offset, &a), nullptr) << "a full registry refuses";
}

TEST(Frustum, PlanesOfAPerspectiveViewPointInwards) {
  KCORE::Frustum frustum;
  // A camera at (0, 0, -10) looking along +z.
  frustum.BuildPlanes(kView, Matrix4::Translation({0, 0, -10}));
  EXPECT_TRUE(frustum.AcceptsSphere({0, 0, 0}, 0));
  EXPECT_FALSE(frustum.AcceptsSphere({0, 0, -20}, 1));
  // The near plane stands 1 unit ahead of the camera at z = -9, so the origin is 9 inside it, and
  // the far plane at 1990 is that distance away. At 90 degrees the view is 10 units wide to either
  // side at a depth of 10, so x = -10 lies on the left plane and y = 11 is above the top one.
  EXPECT_NEAR(KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneNear], {0, 0, 0}), 9.0f, 1e-4f);
  EXPECT_NEAR(KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneFar], {0, 0, 0}), 1990.0f, 0.5f);
  EXPECT_NEAR(KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneLeft], {-10, 0, 0}), 0.0f, 1e-4f);
  EXPECT_GT(KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneTop], {0, 5, 0}), 0.0f);
  EXPECT_LT(KCORE::PlaneDistance(frustum.planes[KCORE::Frustum::kPlaneTop], {0, 11, 0}), 0.0f);
  EXPECT_EQ(frustum.centreScale, KCORE::Vector4(0.5f, 0.5f, 0.5f, 1.0f));
}

}  // namespace
