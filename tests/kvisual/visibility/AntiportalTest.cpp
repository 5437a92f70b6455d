// Antiportal occluders: the face of a box towards the eye, volumes hiding one
// another, the choice of the sixteen nearest and the box test.

#include <gtest/gtest.h>

#include <vector>

#include "kvisual/AntiportalShapes.h"
#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/CullingCells.h"

using namespace KVISUAL;
using KCORE::Frustum;
using KCORE::Vector3;
using KCORE::Vector4;

namespace {

Antiportal Quad(float x, float y, float z, float half) { return kvisual_test::QuadAntiportal(x, y, z, half); }

TEST(Antiportals, BoxUsesTheFaceTowardsTheEye) {
  // Edge 0 -> 7 along x (10 long), edge 0 -> 4 along z (10 long).
  Antiportal box{};
  const float v[8][3] = {{0, 0, 0}, {0, 8, 0}, {1, 8, 0}, {1, 0, 0}, {0, 0, 10}, {0, 8, 10}, {10, 8, 10}, {10, 0, 0}};
  for (int i = 0; i < 8; ++i) box.vertices[i] = Vector4(v[i][0], v[i][1], v[i][2], 1.0f);
  box.vertexCount = 8;
  struct Case {
    Vector3 eye;
    int face[4];
  };
  const Case cases[] = {
      {{5, 50, 5}, {0, 1, 2, 3}},    // inside both slabs: row 4
      {{-5, 50, 5}, {4, 5, 1, 0}},   // row 3
      {{15, 50, -5}, {0, 1, 2, 3}},  // row 2
      {{-5, 50, -5}, {4, 5, 6, 7}},  // row 0
      {{15, 50, 15}, {7, 6, 5, 4}},  // row 8
      {{5, 50, 15}, {3, 2, 5, 4}},   // row 7
  };
  for (const Case& c : cases) {
    OccluderVolume volume;
    BuildOccluderVolume(volume, box, c.eye);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(volume.entries[5 + i], box.vertices[c.face[i]]) << c.eye.x << "," << c.eye.z << " corner " << i;
    }
  }
}

TEST(Antiportals, VolumePlanesHoldWhatLiesBehindTheQuad) {
  OccluderVolume volume;
  const float distance = BuildOccluderVolume(volume, Quad(0, 0, 10, 5), Vector3(0, 0, 0));
  EXPECT_FLOAT_EQ(distance, 100.0f);  // the nearest point is the quad's centre
  EXPECT_EQ(volume.entries[9], Vector4(0, 0, 10, 1));
  Vector4 planes[5];
  for (int i = 0; i < 5; ++i) planes[i] = volume.entries[i];
  auto inside = [&](const Vector3& p) {
    for (const Vector4& plane : planes) {
      if (KCORE::PlaneDistance(plane, p) < 0.0f) return false;
    }
    return true;
  };
  EXPECT_TRUE(inside({0, 0, 20}));
  EXPECT_TRUE(inside({9, -9, 20}));
  EXPECT_FALSE(inside({0, 0, 5})) << "in front of the quad";
  EXPECT_FALSE(inside({11, 0, 20})) << "beside the shadow of the quad";
  // Seen from off to the side, the nearest point is clamped onto the edge.
  BuildOccluderVolume(volume, Quad(0, 0, 10, 5), Vector3(20, 0, 0));
  EXPECT_EQ(volume.entries[9], Vector4(5, 0, 10, 1));
}

TEST(Antiportals, BoxesInsideAVolumeAreHiddenOnlyWhenClearOfEveryPlane) {
  OccluderVolume volume;
  BuildOccluderVolume(volume, Quad(0, 0, 10, 5), Vector3(0, 0, 0));
  Frustum frustum;
  frustum.occluderCount = 1;
  for (int i = 0; i < 5; ++i) frustum.occluders[0][i] = volume.entries[i];
  struct Case {
    Vector3 centre, half;
    bool hidden;
  };
  const Case cases[] = {
      {{0, 0, 30}, {2, 2, 2}, true},
      {{0, 0, 12}, {1, 1, 1}, true},
      {{0, 0, 11}, {1, 1, 1}, false},  // touches the own plane: distance equals the radius
      {{0, 0, 10.5f}, {1, 1, 1}, false},
      {{14, 0, 30}, {1, 1, 1}, false},  // pokes out beside
      {{0, 0, 30}, {20, 1, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxHiddenByOccluders(frustum, c.centre, c.half), c.hidden) << c.centre.x << "," << c.centre.z;
  }
  frustum.occluderCount = 0;
  EXPECT_FALSE(BoxHiddenByOccluders(frustum, {0, 0, 30}, {1, 1, 1}));
}

TEST(Antiportals, SelectionKeepsTheNearestUnhiddenSixteen) {
  const Vector3 eye(0, 0, 0);
  // The farther quad lies wholly behind the nearer one: only the nearer counts.
  {
    const Antiportal near = Quad(0, 0, 10, 5), far = Quad(0, 0, 20, 3);
    const Antiportal* found[] = {&far, &near};
    Frustum frustum;
    EXPECT_EQ(SelectOccluders(eye, found, 2, frustum), 1u);
    EXPECT_EQ(frustum.occluderCount, 1);
    EXPECT_FLOAT_EQ(frustum.occluders[0][0].w, -10.0f);
  }
  // Seventeen side by side, none behind another: the farthest is left out.
  {
    std::vector<Antiportal> quads;
    for (int i = 0; i < 17; ++i) quads.push_back(Quad(static_cast<float>(i * 40 - 320), 0, 10.0f + i, 5));
    std::vector<const Antiportal*> found;
    for (int i = 16; i >= 0; --i) found.push_back(&quads[i]);
    Frustum frustum;
    EXPECT_EQ(SelectOccluders(eye, found.data(), 17, frustum), 16u);
    EXPECT_EQ(GetLastOccluderCount(), 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_NE(frustum.occluders[i][0].w, -26.0f) << "the farthest quad";
  }
  Frustum frustum;
  EXPECT_EQ(SelectOccluders(eye, nullptr, 0, frustum), 0u);
  EXPECT_EQ(frustum.occluderCount, 0);
}

TEST(Antiportals, RecordsArePlacedAndFiledByTheirFirstFourVertices) {
  AntiportalRecord record{};
  for (int i = 0; i < 8; ++i) {
    record.vertices[i][0] = static_cast<float>(i < 4 ? i : 100);
    record.vertices[i][1] = static_cast<float>(i % 2);
    record.vertices[i][2] = 0.0f;
  }
  const KCORE::Matrix4 placement = KCORE::Matrix4::Translation({1000, 0, 0});
  Antiportal quad = MakeAntiportal(record, placement);
  EXPECT_EQ(quad.vertexCount, 4u);
  EXPECT_EQ(quad.vertices[3], Vector4(1003, 1, 0, 1));
  record.zeroForPlane = 7;
  Antiportal box = MakeAntiportal(record, placement);
  EXPECT_EQ(box.vertexCount, 8u);
  Vector3 centre, half;
  AntiportalBox(box, &centre, &half);
  EXPECT_EQ(centre, Vector3(1001.5f, 0.5f, 0));
  EXPECT_EQ(half, Vector3(2.5f, 1.5f, 1));
  EXPECT_EQ(CellOf(centre.x, centre.z), 19u * 32 + 16);
}

TEST(CullingCells, PointsFallInTheGridOrTheOutsideCell) {
  struct Case {
    float x, z;
    uint32_t cell;
  };
  const Case cases[] = {
      {0, 0, 16 * 32 + 16},  {-4224, -4224, 0},  {4223, 4223, 31 * 32 + 31}, {4224, 0, kOutsideCell},
      {-4500, 0, kOutsideCell}, {1e30f, 0, kOutsideCell}, {0, NAN, kOutsideCell},
      // Truncation towards zero keeps up to a cell beyond the grid's edge in the first column.
      {-4250, 0, 16}, {-4400, 0, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(CellOf(c.x, c.z), c.cell) << c.x << "," << c.z;
  CellBitset cells;
  cells.ClearAll();
  cells.Set(kOutsideCell);
  EXPECT_TRUE(cells.Test(kOutsideCell));
  EXPECT_FALSE(cells.Test(0));
  EXPECT_FALSE(cells.Test(kOutsideCell + 1));
}

}  // namespace
