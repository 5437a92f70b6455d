#include "kcollide/mesh/TriangleBoxOverlap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using KC::Vector3;

struct OverlapCase {
  const char* name;
  Vector3 q[3];
  float h[3];
  bool overlaps;
};

// Packs up to four triangles into lanes and checks each lane against the
// one-triangle form and, where given, the expected answer.
void ExpectLanesAgree(const std::vector<const OverlapCase*>& cases) {
  ASSERT_LE(cases.size(), 4u);
  for (const OverlapCase* c : cases) {
    ASSERT_EQ(c->h[0], cases[0]->h[0]);  // one box per call
  }
  float q[9][4] = {};
  for (size_t lane = 0; lane < 4; ++lane) {
    const OverlapCase& c = *cases[lane < cases.size() ? lane : cases.size() - 1];
    for (int k = 0; k < 3; ++k) {
      q[3 * k][lane] = c.q[k].x;
      q[3 * k + 1][lane] = c.q[k].y;
      q[3 * k + 2][lane] = c.q[k].z;
    }
  }
  const uint32_t bits = KC::TrianglesOverlapBox4(q, cases[0]->h);
  for (size_t lane = 0; lane < cases.size(); ++lane) {
    const bool one = KC::TriangleOverlapsBox(cases[lane]->q, cases[lane]->h);
    EXPECT_EQ(one, cases[lane]->overlaps) << cases[lane]->name;
    EXPECT_EQ((bits >> lane) & 1u, one ? 1u : 0u) << cases[lane]->name << " in lane " << lane;
  }
}

// Known answers, each in every lane position, with touching counted as
// overlap and the box's own axes left untested.
TEST(TriangleBoxOverlap, KnownAnswersInEveryLane) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const OverlapCase cases[] = {
      {"inside", {Vector3(-0.5f, 0, 0), Vector3(0.5f, 0, 0), Vector3(0, 0.5f, 0)}, {1, 1, 1}, true},
      {"crossing the whole box", {Vector3(-9, 0, -9), Vector3(9, 0, -9), Vector3(0, 0, 9)}, {1, 1, 1}, true},
      {"touching the top face", {Vector3(-3, 1, -3), Vector3(3, 1, -3), Vector3(0, 1, 3)}, {1, 1, 1}, true},
      {"just above the top face", {Vector3(-3, 1.001f, -3), Vector3(3, 1.001f, -3), Vector3(0, 1.001f, 3)}, {1, 1, 1},
       false},
      {"far away", {Vector3(10, 10, 10), Vector3(11, 10, 10), Vector3(10, 11, 10)}, {1, 1, 1}, false},
      {"beside, apart on an edge axis", {Vector3(2, -1, 0), Vector3(3, -1, 0), Vector3(2, 1, 0)}, {1, 1, 1}, false},
      // Apart only along the box's x axis, which the test does not try.
      {"beside, apart on a box axis only", {Vector3(3, -2, 3), Vector3(2.5f, -2, 2), Vector3(2, -1, 1)}, {1, 1, 1},
       true},
      {"degenerate point inside", {Vector3(0.2f, 0.2f, 0.2f), Vector3(0.2f, 0.2f, 0.2f), Vector3(0.2f, 0.2f, 0.2f)},
       {1, 1, 1}, true},
      {"flat box, triangle through it", {Vector3(-1, -1, 0), Vector3(1, -1, 0), Vector3(0, 1, 0)}, {1, 0, 1}, true},
      {"beyond the lane range, apart", {Vector3(3e18f, 0, 0), Vector3(3e18f, 1, 0), Vector3(3e18f, 0, 1)}, {1, 1, 1},
       false},
      {"beyond the lane range, through", {Vector3(-3e18f, 0, -3e18f), Vector3(3e18f, 0, -3e18f), Vector3(0, 0, 3e18f)},
       {1, 1, 1}, true},
      {"infinite vertex", {Vector3(kInf, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)}, {1, 1, 1}, true},
      {"NaN vertex", {Vector3(kNaN, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)}, {1, 1, 1}, true},
      {"negative zeros", {Vector3(-0.0f, -0.0f, -0.0f), Vector3(-0.0f, 0, 2), Vector3(2, -0.0f, 0)}, {1, 1, 1}, true},
  };
  const size_t n = sizeof(cases) / sizeof(cases[0]);
  for (size_t start = 0; start < n; ++start) {
    std::vector<const OverlapCase*> batch;
    for (size_t i = 0; i < 4 && start + i < n; ++i) {
      if (cases[start + i].h[1] != cases[start].h[1]) break;
      batch.push_back(&cases[start + i]);
    }
    ExpectLanesAgree(batch);
  }
}

// Random triangles on a coarse grid around random boxes, so that faces,
// edges and corners often touch exactly: the four-lane form gives the
// one-triangle answer for every lane.
TEST(TriangleBoxOverlap, FourLanesAgreeWithOneAtATime) {
  std::mt19937 rng(35);
  std::uniform_int_distribution<int> grid(-12, 12), half(0, 8), scaleChoice(0, 3);
  const float scales[4] = {0.25f, 1.0f, 1e-3f, 1e6f};
  int overlapping = 0, apart = 0;
  for (int round = 0; round < 20000; ++round) {
    const float s = scales[scaleChoice(rng)];
    const float h[3] = {static_cast<float>(half(rng)) * s, static_cast<float>(half(rng)) * s,
                        static_cast<float>(half(rng)) * s};
    float q[9][4];
    for (auto& row : q) {
      for (float& v : row) v = static_cast<float>(grid(rng)) * s;
    }
    const uint32_t bits = KC::TrianglesOverlapBox4(q, h);
    for (int lane = 0; lane < 4; ++lane) {
      const Vector3 t[3] = {Vector3(q[0][lane], q[1][lane], q[2][lane]), Vector3(q[3][lane], q[4][lane], q[5][lane]),
                            Vector3(q[6][lane], q[7][lane], q[8][lane])};
      const bool one = KC::TriangleOverlapsBox(t, h);
      ASSERT_EQ((bits >> lane) & 1u, one ? 1u : 0u) << "round " << round << " lane " << lane;
      (one ? overlapping : apart) += 1;
    }
  }
  // Both answers are well represented.
  EXPECT_GT(overlapping, 10000);
  EXPECT_GT(apart, 10000);
}

}  // namespace
