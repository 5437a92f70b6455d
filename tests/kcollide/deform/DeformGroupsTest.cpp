#include "kcollide/deform/DeformGroups.h"
#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcollide/softbody/SoftBodySolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace group_pinning {

using KC::Vector4;

// Twelve nodes on three layers z = 0, 1, 2 (index 4z + 2y + x over the unit
// square); two constraints within each slab and one across all three.
struct Layers {
  KC::Body body;
  std::vector<Vector4> nodes;
  std::vector<uint16_t> quads = {0, 1, 2, 4, 3, 2, 1, 7, 4, 5, 6, 8, 7, 6, 5, 11, 1, 5, 10, 11};
  Layers() {
    body.mass = 12.0f;
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) nodes.emplace_back(float(x), float(y), float(z), 0.0f);
  }
  ~Layers() { delete body.shape; }
  std::unique_ptr<KC::SoftBodyDeformable> Make() {
    return std::make_unique<KC::SoftBodyDeformable>(&body, uint32_t(nodes.size()), nodes.data(), uint32_t(quads.size()),
                                                    quads.data(), 0, nullptr, 1, nodes.data(), 0.1f);
  }
};

// The layers a "_fixed" group pins, as the car's groups do, and the file's
// constraints in the order finalisation leaves them: those with a free node
// in order, then the all-pinned ones in reverse (three pinned nodes of four
// leave a constraint in place).
TEST(GroupPinning, FinalisedOrderIsTheOneTheBodyTakes) {
  const struct {
    std::vector<int> layers;
    std::vector<uint32_t> order;
    int32_t active;
  } cases[] = {
      {{}, {0, 1, 2, 3, 4}, 5},
      {{0}, {0, 1, 2, 3, 4}, 5},  // constraint 0 has three nodes on layer 0
      {{0, 1}, {2, 3, 4, 1, 0}, 3},
      {{1, 2}, {0, 1, 4, 3, 2}, 3},
      {{0, 1, 2}, {4, 3, 2, 1, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.layers));
    Layers layers;
    auto soft = layers.Make();
    for (int layer : c.layers) {
      const float box[6] = {0.5f, 0.5f, float(layer), 0.6f, 0.6f, 0.1f};
      Vector4 centre, half;
      ASSERT_TRUE(KC::GroupBox(box, &centre, &half));
      EXPECT_EQ(soft->PinNodesInBox(centre, half), 4u);
    }
    std::vector<uint8_t> pinned;
    for (const KC::SoftBodyNode& n : soft->nodes) pinned.push_back(KC::NodePinned(n) ? 1 : 0);
    const std::vector<KC::SoftBodyAltitude> before = soft->altitudeConstraints;
    const KC::AltitudeOrder order = KC::FinalAltitudeOrder(pinned, before.data(), uint32_t(before.size()));
    soft->Finalize();
    EXPECT_EQ(soft->activeAltitudeCount, c.active);
    EXPECT_EQ(order.activeCount, uint32_t(c.active));
    ASSERT_EQ(soft->altitudeConstraints.size(), c.order.size());
    for (size_t k = 0; k < c.order.size(); ++k) {
      // The whole record moves, rest altitudes and stiffness with it.
      EXPECT_EQ(std::memcmp(&soft->altitudeConstraints[k], &before[c.order[k]], sizeof(KC::SoftBodyAltitude)), 0)
          << "place " << k;
      EXPECT_EQ(order.place[c.order[k]], k) << "constraint " << c.order[k];
    }
  }
}

// A node past the flags counts free; no constraints give an empty order.
TEST(GroupPinning, FinalisedOrderEdges) {
  KC::SoftBodyAltitude c;
  for (uint16_t k = 0; k < 4; ++k) c.nodes[k] = k;
  const KC::AltitudeOrder partial = KC::FinalAltitudeOrder({1, 1, 1}, &c, 1);
  EXPECT_EQ(partial.activeCount, 1u);
  EXPECT_EQ(partial.place, std::vector<uint32_t>{0});
  const KC::AltitudeOrder none = KC::FinalAltitudeOrder({1, 1, 1, 1}, nullptr, 0);
  EXPECT_EQ(none.activeCount, 0u);
  EXPECT_TRUE(none.place.empty());
}

// Only names holding "_fixed" (as written) pin; a box with a number that is
// not finite holds no node, not even its centre.
TEST(GroupPinning, WhichGroupsPinAndWhichBoxesHoldNodes) {
  for (const char* name : {"cabin_fixed", "a_fixed_b", "_fixed"}) EXPECT_TRUE(KC::PinsItsNodes(name)) << name;
  for (const char* name : {"fixed", "cabin_FIXED", "cabin-fixed", "", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(KC::PinsItsNodes(name)) << (name ? name : "null");

  Vector4 centre, half;
  const float box[6] = {1, 2, 3, 0.5f, 0.5f, 0.5f};
  ASSERT_TRUE(KC::GroupBox(box, &centre, &half));
  // The w lanes hold nodes whose w lies in 0 to 2.
  for (float w : {0.0f, 1.0f, 2.0f}) EXPECT_TRUE(KC::InBox(Vector4(1, 2, 3.5f, w), centre, half)) << w;
  for (float w : {-0.01f, 2.01f}) EXPECT_FALSE(KC::InBox(Vector4(1, 2, 3, w), centre, half)) << w;
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (int k = 0; k < 6; ++k) {
      float broken[6] = {1, 2, 3, 0.5f, 0.5f, 0.5f};
      broken[k] = bad;
      EXPECT_FALSE(KC::GroupBox(broken, &centre, &half)) << k;
      EXPECT_FALSE(KC::InBox(centre, centre, half)) << k;
    }
  }
}

}  // namespace group_pinning
