#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/MeshQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

using KC::Matrix4;
using KC::TransformPoint;
using KC::TriangleRecord;
using KC::Vector3;

struct Mesh {
  KC::LKDTree tree;
  std::vector<KC::KdBuildTriangle> triangles;
};

void MakeMesh(Mesh& m, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-20.0f, 20.0f), off(-1.5f, 1.5f);
  for (int i = 0; i < n; ++i) {
    KC::KdBuildTriangle t;
    const Vector3 c(pos(rng), pos(rng) * 0.25f, pos(rng));
    for (auto& p : t.p) p = c + Vector3(off(rng), off(rng), off(rng));
    t.material = static_cast<uint32_t>(i % 2);
    t.triangleFlags = (i % 3 == 0) ? 1 : 0;
    m.triangles.push_back(t);
  }
  KC::KdBuildOptions options;
  options.maxLeafTriangles = 6;
  options.gridUnitsPerWorldUnit = 512.0f;
  std::vector<uint8_t> blob;
  ASSERT_TRUE(KC::BuildKdTreeBlob(m.triangles, options, &blob, nullptr));
  ASSERT_TRUE(m.tree.Load(blob.data(), blob.data() + blob.size()));
}

Vector3 Grid(const Vector3& p) {
  return Vector3(std::nearbyint(p.x * 512.0f) / 512.0f, std::nearbyint(p.y * 512.0f) / 512.0f,
                 std::nearbyint(p.z * 512.0f) / 512.0f);
}

using TriKey = std::tuple<float, float, float, float, float, float>;

TriKey KeyOf(const Vector3& a, const Vector3& b) { return {a.x, a.y, a.z, b.x, b.y, b.z}; }

// Random oriented boxes against a random mesh: everything the query returns
// lies near the box, and every triangle with a vertex well inside the box is
// returned; world vertices equal the mesh vertices moved by the object transform.
TEST(QueryMeshTriangles, AgreesWithBruteForce) {
  Mesh mesh;
  MakeMesh(mesh, 200, 21);
  const uint32_t flags[64] = {1, 2};  // material 0 has bit 0, material 1 bit 1
  const Matrix4 object = Matrix4::RotationY(0.3f) * Matrix4::Translation(Vector3(5, 1, -2));
  Matrix4 objectInverse;
  Matrix4::InverseRigid(objectInverse, object);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> pos(-20.0f, 20.0f), size(0.5f, 6.0f), ang(-3.0f, 3.0f);
  int nonEmpty = 0;
  for (int q = 0; q < 200; ++q) {
    KC::QueryBox box;
    for (int a = 0; a < 3; ++a) box.halfExtents[a] = size(rng);
    const Matrix4 boxTransform = Matrix4::RotationEuler(ang(rng), ang(rng), ang(rng)) *
                                 Matrix4::Translation(KC::TransformPoint(object, Vector3(pos(rng), pos(rng) * 0.25f, pos(rng))));
    Matrix4 boxInverse;
    Matrix4::InverseRigid(boxInverse, boxTransform);
    for (uint32_t mask : {1u, 3u, 8u | 1u}) {
      TriangleRecord out[256];
      const uint32_t n = KC::QueryMeshTriangles(object, mesh.tree, box, boxTransform, flags, out, 256, mask);
      TriangleRecord outPrefetched[256];
      ASSERT_EQ(KC::QueryMeshTrianglesPrefetched(object, mesh.tree, box, boxTransform, flags, outPrefetched, 256, mask), n);
      std::set<TriKey> got;
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].V0(), outPrefetched[i].V0());
        got.insert(KeyOf(out[i].V0(), out[i].V1()));
        // The triangle's plane cuts the box (one of the query's separating axes).
        const Vector3 q0 = TransformPoint(boxInverse, out[i].V0());
        const Vector3 n = (TransformPoint(boxInverse, out[i].V1()) - q0).Cross(TransformPoint(boxInverse, out[i].V2()) - q0);
        const float reach = std::fabs(n.x) * box.halfExtents[0] + std::fabs(n.y) * box.halfExtents[1] +
                            std::fabs(n.z) * box.halfExtents[2];
        EXPECT_LE(std::fabs(n.Dot(q0)), reach * 1.001f + 1e-3f);
      }
      nonEmpty += n > 0;
      for (const auto& t : mesh.triangles) {
        const bool wanted = (flags[t.material] & mask) || ((mask & 8) && (t.triangleFlags & 1));
        if (!wanted) continue;
        bool inside = false;
        for (const Vector3& p : t.p) {
          const Vector3 l = TransformPoint(boxInverse, TransformPoint(object, Grid(p)));
          inside |= std::fabs(l.x) < box.halfExtents[0] - 0.01f && std::fabs(l.y) < box.halfExtents[1] - 0.01f &&
                    std::fabs(l.z) < box.halfExtents[2] - 0.01f;
        }
        if (!inside) continue;
        // The output holds world vertices; find this triangle by its first two.
        bool found = false;
        for (uint32_t i = 0; i < n && !found; ++i) {
          const Vector3 back = TransformPoint(objectInverse, out[i].V0());
          found = (back - Grid(t.p[0])).LengthSquared() < 1e-6f &&
                  (TransformPoint(objectInverse, out[i].V1()) - Grid(t.p[1])).LengthSquared() < 1e-6f;
        }
        EXPECT_TRUE(found);
      }
    }
  }
  EXPECT_GT(nonEmpty, 100);
}

TEST(QueryMeshTriangles, MasksCapacityAndBounds) {
  Mesh mesh;
  MakeMesh(mesh, 100, 9);
  const uint32_t flags[64] = {1, 1};
  KC::QueryBox everything;
  for (float& h : everything.halfExtents) h = 100.0f;
  TriangleRecord out[256];
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), flags, out, 256, 0), 0u);
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), flags, out, 256, 1), 100u);
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), flags, out, 1, 1), 1u);
  // Identity transform: the dequantised grid coordinates.
  const uint32_t n = KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), flags, out, 256, 1);
  std::set<TriKey> expected, got;
  for (const auto& t : mesh.triangles) expected.insert(KeyOf(Grid(t.p[0]), Grid(t.p[1])));
  for (uint32_t i = 0; i < n; ++i) got.insert(KeyOf(out[i].V0(), out[i].V1()));
  EXPECT_EQ(got, expected);
  // A box far outside the grid range returns 0 at once.
  KC::QueryBox away;
  away.centre[0] = 500.0f;
  for (float& h : away.halfExtents) h = 1.0f;
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, away, Matrix4(), flags, out, 256, 1), 0u);
  // No flags at all: only bit 3 brings triangles in, those with texture coordinates.
  const uint32_t none[64] = {};
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), none, out, 256, 8), 34u);
}

TEST(QueryMeshTriangles, TakesOnlyTheFirst256DecodedTriangles) {
  Mesh mesh;
  MakeMesh(mesh, 400, 2);
  const uint32_t flags[64] = {1, 1};
  KC::QueryBox everything;
  for (float& h : everything.halfExtents) h = 100.0f;
  std::vector<TriangleRecord> out(400);
  EXPECT_EQ(KC::QueryMeshTriangles(Matrix4(), mesh.tree, everything, Matrix4(), flags, out.data(), 400, 1), 256u);
}

TriangleRecord Tri(Vector3 a, Vector3 b, Vector3 c, uint32_t mask = 0, uint32_t material = 0) {
  TriangleRecord t;
  t.SetVertices(a, b, c);
  t.edgeMask = mask;
  t.material = material;
  return t;
}

// A ground triangle facing up (y), wound so (P1 - P0) x (P2 - P0) is +y.
TriangleRecord Ground(uint32_t mask = 0, uint32_t material = 9) {
  return Tri(Vector3(-1, 0, -1), Vector3(-1, 0, 1), Vector3(1, 0, -1), mask, material);
}

TEST(Probes, OverlapShapes) {
  KC::ProbeHit hit;
  const float centre[3] = {-0.5f, 0.5f, -0.5f};
  EXPECT_FALSE(KC::OverlapShapes(hit, centre, 0.5f, nullptr, 0, true));
  const TriangleRecord list[2] = {Tri(Vector3(), Vector3(), Vector3(-0.5f, 0, -0.5f)), Ground()};
  // Distance exactly the radius touches; the degenerate first triangle is passed over.
  ASSERT_TRUE(KC::OverlapShapes(hit, centre, 0.5f, list, 2, true));
  EXPECT_EQ(hit.material, 9);
  EXPECT_FLOAT_EQ(hit.faceNormal[1], 1.0f);
  EXPECT_FLOAT_EQ(hit.normal[1], 1.0f);
  // A centre on the triangle takes the face normal.
  const float on[3] = {-0.5f, 0.0f, -0.5f};
  ASSERT_TRUE(KC::OverlapShapes(hit, on, 0.5f, list + 1, 1, true));
  EXPECT_FLOAT_EQ(hit.normal[1], 1.0f);
}

TEST(Probes, ProbeShapesSweeps) {
  const TriangleRecord ground = Ground();
  KC::ProbeHit hit;
  float fraction = 1.0f;
  KC::ProbeSegment down;
  down.start[0] = -0.5f; down.start[1] = 2.0f; down.start[2] = -0.5f;
  down.motion[1] = -4.0f;
  EXPECT_FALSE(KC::ProbeShapes(hit, down, 0.2f, nullptr, 0, &fraction, true));
  EXPECT_EQ(fraction, 1.0f);
  ASSERT_TRUE(KC::ProbeShapes(hit, down, 0.2f, &ground, 1, &fraction, true));
  EXPECT_NEAR(fraction, 1.8f / 4.0f, 1e-6f);
  EXPECT_NEAR(hit.point[1], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(hit.normal[1], 1.0f);
  // A contact exactly at the fraction passed in is not reported.
  float limit = 1.8f / 4.0f;
  EXPECT_FALSE(KC::ProbeShapes(hit, down, 0.2f, &ground, 1, &limit, true));
  // Moving onto the back: nothing.
  KC::ProbeSegment up = down;
  up.start[1] = -2.0f;
  up.motion[1] = 4.0f;
  fraction = 1.0f;
  EXPECT_FALSE(KC::ProbeShapes(hit, up, 0.2f, &ground, 1, &fraction, true));
  // Starting closer than the radius: the sweep skips it, the overlap finds it.
  KC::ProbeSegment resting = down;
  resting.start[1] = 0.1f;
  fraction = 1.0f;
  EXPECT_FALSE(KC::ProbeShapes(hit, resting, 0.2f, &ground, 1, &fraction, true));
  // A nearly still probe is an overlap test and reports fraction 0.
  KC::ProbeSegment still = resting;
  still.motion[1] = -0.03f;  // |motion|^2 = 0.0009
  fraction = 1.0f;
  ASSERT_TRUE(KC::ProbeShapes(hit, still, 0.2f, &ground, 1, &fraction, true));
  EXPECT_EQ(fraction, 0.0f);
}

TEST(Probes, EdgesMasksAndOrder) {
  // A sphere swept along -y beside edge P0-P2 (x = -1 .. 1 along z = -1): it
  // meets the edge, not the face.
  const TriangleRecord ground = Ground();
  KC::ProbeSegment seg;
  seg.start[0] = 0.0f; seg.start[1] = 2.0f; seg.start[2] = -1.1f;
  seg.motion[1] = -4.0f;
  KC::ProbeHit hit;
  hit.normal[0] = 7.0f;
  float fraction = 1.0f;
  ASSERT_TRUE(KC::ProbeShapes(hit, seg, 0.2f, &ground, 1, &fraction, false));
  EXPECT_NEAR(hit.point[2], -1.0f, 1e-5f);
  EXPECT_EQ(hit.normal[0], 7.0f);  // not written without wantNormal for an edge contact
  fraction = 1.0f;
  ASSERT_TRUE(KC::ProbeShapes(hit, seg, 0.2f, &ground, 1, &fraction, true));
  EXPECT_NEAR(hit.normal[2], -0.5f, 1e-4f);  // from the edge toward the centre
  // With the P2-P0 edge masked (bit 2) the sweep passes by.
  const TriangleRecord masked = Ground(4);
  fraction = 1.0f;
  EXPECT_FALSE(KC::ProbeShapes(hit, seg, 0.2f, &masked, 1, &fraction, true));
  // Two triangles hit at the same fraction: the earlier one stays.
  const TriangleRecord two[2] = {Ground(0, 1), Ground(0, 2)};
  KC::ProbeSegment down;
  down.start[0] = -0.5f; down.start[1] = 2.0f; down.start[2] = -0.5f;
  down.motion[1] = -4.0f;
  fraction = 1.0f;
  ASSERT_TRUE(KC::ProbeShapes(hit, down, 0.2f, two, 2, &fraction, true));
  EXPECT_EQ(hit.material, 1);
}

}  // namespace
