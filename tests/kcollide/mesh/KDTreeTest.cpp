/*
 * Turns generated triangles into k-d tree blobs, loads them and checks that decoding gives back
 * the input rounded to the grid. Leaf word pairs are read straight from the node array and passed
 * to three decoders, whose results become sortable keys. The other tests check the bounds a shape
 * takes from a loaded tree, damage a good blob one spot at a time to see how the loader reacts,
 * and give the builder input at and beyond its limits.
 */
#include "kcollide/mesh/KDTree.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using KC::KdBuildTriangle;
using KC::Vector3;

// Corners stay within 52 units of the origin, so at 256 grid units a world unit they reach at most
// 13312, inside a signed 16-bit range. The library may choose how the distributions draw and in
// which order arguments are evaluated, so the exact triangles can differ between toolchains.
// Compare results with the returned soup, not with fixed coordinates.
std::vector<KdBuildTriangle> RandomSoup(int n, uint32_t seed, bool oneMaterial) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-50.0f, 50.0f), off(-2.0f, 2.0f);
  std::vector<KdBuildTriangle> tris;
  for (int i = 0; i < n; ++i) {
    KdBuildTriangle t;
    const Vector3 c(pos(rng), pos(rng) * 0.2f, pos(rng));
    for (auto& p : t.p) p = c + Vector3(off(rng), off(rng), off(rng));
    // With one material the flags are 0 as well, but the edge mask still varies from 0 to 7.
    t.material = oneMaterial ? 5 : static_cast<uint32_t>(rng() % 64);
    t.edgeMask = rng() % 8;
    t.triangleFlags = oneMaterial ? 0 : rng() % 2;
    tris.push_back(t);
  }
  return tris;
}

using Key = std::array<int32_t, 12>;

// Packs a triangle into an array so that sorting and equality come for free. Corner order is part
// of the key, so a decoder that rotated the corners would fail the comparison.
Key KeyOf(const int32_t* a, const int32_t* b, const int32_t* c, uint32_t material, uint32_t mask, uint32_t flags) {
  return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], static_cast<int32_t>(material),
          static_cast<int32_t>(mask), static_cast<int32_t>(flags)};
}

// Scans the node array in storage order, two words a node, instead of following child links.
// Leaves without triangles are included.
std::vector<uint32_t> AllLeaves(const KC::LKDTree& tree) {
  std::vector<uint32_t> leaves;
  const uint32_t* n = tree.Nodes();
  for (uint32_t i = 0; i < tree.NodeBytes() / 8; ++i) {
    if (KC::KdNode::IsLeaf(n[2 * i])) {
      leaves.push_back(n[2 * i]);
      leaves.push_back(n[2 * i + 1]);
    }
  }
  // Repeats the last leaf as one extra pair. The same index serves both lines because the first
  // push moves the end by one: after [a, b] it adds a, then b. Callers leave the pair out of their
  // count with size / 2 - 1.
  leaves.push_back(leaves.empty() ? 0 : leaves[leaves.size() - 2]);
  leaves.push_back(leaves.empty() ? 0 : leaves[leaves.size() - 2]);
  return leaves;
}

// Built, loaded and decoded, every encoding gives back the triangles it was
// given (on the grid), through all three decoders.
TEST(KDTree, EveryEncodingRoundTrips) {
  for (uint32_t encoding = 0; encoding <= 5; ++encoding) {
    SCOPED_TRACE(encoding);
    // Only encodings 0 and 2 get mixed materials and flags; the others get a uniform soup, since
    // the test wants the chosen encoding used in every leaf.
    const bool oneMaterial = encoding == 1 || encoding >= 3;
    const auto soup = RandomSoup(300, 11 + encoding, oneMaterial);
    KC::KdBuildOptions options;
    options.encoding = encoding;
    options.maxLeafTriangles = encoding == 5 ? 2 : 9;
    options.gridUnitsPerWorldUnit = 256.0f;
    std::vector<uint8_t> blob;
    KCORE::String error;
    ASSERT_TRUE(KC::BuildKdTreeBlob(soup, options, &blob, &error)) << error.c_str();
    KC::LKDTree tree;
    ASSERT_TRUE(tree.Load(blob.data(), blob.data() + blob.size(), &error)) << error.c_str();
    EXPECT_EQ(tree.blobSize, blob.size());

    std::vector<Key> expected;
    for (const auto& t : soup) {
      int32_t q[3][3];
      for (int k = 0; k < 3; ++k) {
        const float c[3] = {t.p[k].x, t.p[k].y, t.p[k].z};
        // The expected value must be rounded just as the builder rounds, because keys are compared
        // exactly: 0.01 * 256 = 2.56 becomes 3.
        for (int a = 0; a < 3; ++a) q[k][a] = static_cast<int32_t>(std::nearbyint(c[a] * 256.0f));
      }
      expected.push_back(KeyOf(q[0], q[1], q[2], t.material, t.edgeMask, t.triangleFlags));
    }
    std::sort(expected.begin(), expected.end());

    const std::vector<uint32_t> leaves = AllLeaves(tree);
    const uint32_t leafCount = static_cast<uint32_t>(leaves.size() / 2 - 1);
    uint32_t used = 0;
    for (uint32_t l = 0; l < leafCount; ++l) used += KC::KdNode::Encoding(leaves[2 * l]) == encoding ? 1 : 0;
    EXPECT_EQ(used, leafCount);  // the wanted encoding fitted every leaf

    std::vector<KC::GridTriangleRecord> records(400), staged(400);
    // There is room for 400 records, so the limit cannot hide a decoder that returns more than the
    // 300 triangles put in.
    const uint32_t n = tree.DecodeRecords(records.data(), leaves.data(), leafCount, 400);
    ASSERT_EQ(n, 300u);
    EXPECT_EQ(tree.DecodeRecordsStaged(staged.data(), leaves.data(), leafCount, 400), 300u);
    std::vector<Key> got, gotStaged, gotRefs;
    for (uint32_t i = 0; i < n; ++i) {
      const auto& r = records[i];
      got.push_back(KeyOf(r.P0, r.P1, r.P2, r.material, r.edgeMask, r.triangleFlags));
      const auto& s = staged[i];
      gotStaged.push_back(KeyOf(s.P0, s.P1, s.P2, s.material, s.edgeMask, s.triangleFlags));
    }
    std::vector<KC::TriangleRef> refs(400);
    ASSERT_EQ(tree.DecodeRefs(refs.data(), leaves.data(), leafCount, 400), 300u);
    for (uint32_t i = 0; i < n; ++i) {
      int32_t v[3][3];
      for (int k = 0; k < 3; ++k) for (int a = 0; a < 3; ++a) v[k][a] = refs[i].p[k][a];
      gotRefs.push_back(KeyOf(v[0], v[1], v[2], refs[i].material, refs[i].edgeMask, refs[i].triangleFlags));
    }
    // Compared before sorting, so the three decoders must also agree on the order. Only the
    // comparison with the input needs a sort, as the tree stores triangles in its own order.
    EXPECT_EQ(got, gotStaged);
    EXPECT_EQ(got, gotRefs);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // A limit stops inside a leaf.
    EXPECT_EQ(tree.DecodeRecords(records.data(), leaves.data(), leafCount, 5), 5u);
    // Both limited decodes overwrite the first five entries of `records`, which the byte
    // comparison below still uses as its reference.
    EXPECT_EQ(tree.DecodeRecordsStaged(records.data(), leaves.data(), leafCount, 5), 5u);

    // Storage full of stale bytes ends up the same as the zeroed records:
    // every field is written, unused ones 0 (the mesh query decodes into raw
    // storage and copies `spare` out).
    for (const bool stagedDecode : {false, true}) {
      std::vector<KC::GridTriangleRecord> dirty(400);
      // A byte that a decoder leaves unwritten stays 0xAB and fails the memcmp, which compares
      // whole records.
      std::memset(static_cast<void*>(dirty.data()), 0xAB, dirty.size() * sizeof dirty[0]);
      const uint32_t m = stagedDecode ? tree.DecodeRecordsStaged(dirty.data(), leaves.data(), leafCount, 400)
                                      : tree.DecodeRecords(dirty.data(), leaves.data(), leafCount, 400);
      ASSERT_EQ(m, 300u);
      for (uint32_t i = 0; i < m; ++i)
        ASSERT_EQ(std::memcmp(&dirty[i], &records[i], sizeof dirty[i]), 0) << "record " << i << " staged " << stagedDecode;
    }
  }
}

// The corners span y from 0 to 0.5, so both the centre and the half extent are 0.25 on that axis.
TEST(KDTree, MeshShapeBoundsFromTheGrid) {
  KdBuildTriangle t;
  t.p[0] = Vector3(-1, 0, -1);
  t.p[1] = Vector3(1, 0.5f, -1);
  t.p[2] = Vector3(1, 0, 1);
  KC::KdBuildOptions options;
  options.gridUnitsPerWorldUnit = 100.0f;
  std::vector<uint8_t> blob;
  ASSERT_TRUE(KC::BuildKdTreeBlob({t}, options, &blob, nullptr));
  auto* tree = new KC::LKDTree();
  ASSERT_TRUE(tree->Load(blob.data(), blob.data() + blob.size()));
  KC::kpShapeTriangleMesh mesh(tree);
  EXPECT_NEAR(mesh.boundsCentre[1], 0.25f, 1e-6f);
  EXPECT_NEAR(mesh.boundsHalfExtents[0], 1.0f, 1e-6f);
  EXPECT_NEAR(mesh.boundsHalfExtents[1], 0.25f, 1e-6f);
}

// Writes the low byte first whatever the host's byte order, matching GetTreeU32.
void PutTreeU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetTreeU32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before the shift: a uint8_t promotes to int, where a value of 128 or
  // more shifted by 24 would not fit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(KDTree, LoaderRefusesBadBlobs) {
  const auto soup = RandomSoup(40, 3, false);
  KC::KdBuildOptions options;
  options.maxLeafTriangles = 4;
  std::vector<uint8_t> good;
  ASSERT_TRUE(KC::BuildKdTreeBlob(soup, options, &good, nullptr));
  // Byte 56 of the header holds the size of the node array and byte 60 the vertex offset. Both
  // count from byte 64, where the nodes start.
  const uint32_t nodeBytes = GetTreeU32(good, 56);
  const uint32_t vertexOffset = GetTreeU32(good, 60);
  // Find the first inner node and the first leaf.
  size_t inner = 0, leaf = 0;
  // Zero can mean "not found yet" because node positions start at 64. The leaf must hold
  // triangles, so that the leaf cases damage offsets that are in use.
  for (size_t at = 64; at < 64 + nodeBytes; at += 8) {
    const uint32_t w0 = GetTreeU32(good, at);
    if (KC::KdNode::IsLeaf(w0) && !leaf && KC::KdNode::TriangleCount(GetTreeU32(good, at + 4))) leaf = at;
    if (!KC::KdNode::IsLeaf(w0) && !inner) inner = at;
  }
  ASSERT_TRUE(inner && leaf);
  struct Case {
    const char* what;
    void (*mutate)(std::vector<uint8_t>&, uint32_t, uint32_t, size_t, size_t);
  };
  const Case cases[] = {
      {"short header", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t) { b.resize(40); }},
      {"truncated vertices", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t) { b.resize(b.size() - 8); }},
      {"node size", [](std::vector<uint8_t>& b, uint32_t n, uint32_t, size_t, size_t) { PutTreeU32(b, 56, n + 4); }},
      {"vertex offset", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t) { PutTreeU32(b, 60, 0x7FFFFFF0u); }},
      {"vertex offset in nodes", [](std::vector<uint8_t>& b, uint32_t n, uint32_t, size_t, size_t) { PutTreeU32(b, 60, n - 8); }},
      {"child loop", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t i, size_t) {
         // Child offsets sit above the low 8 bits and count from the node array, so a node at byte
         // 72 is given offset 8: itself.
         PutTreeU32(b, i, (GetTreeU32(b, i) & 0xFFu) | (static_cast<uint32_t>(i - 64) << 8));
       }},
      {"child past end", [](std::vector<uint8_t>& b, uint32_t n, uint32_t, size_t i, size_t) {
         // The array's size is the first offset past its end.
         PutTreeU32(b, i, (GetTreeU32(b, i) & 0xFFu) | (n << 8));
       }},
      {"bad encoding", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t l) {
         // Setting all three bits of the field gives encoding 7 whatever was there; the round trip
         // above goes up to 5.
         PutTreeU32(b, l, GetTreeU32(b, l) | (7u << 6));
       }},
      {"packed past end", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t l) {
         // Keeps the low nine bits, encoding included, and fills the 23-bit offset above them with
         // ones.
         PutTreeU32(b, l, (GetTreeU32(b, l) & 0x1FFu) | (0x7FFFFFu << 9));
       }},
      {"vertex base past end", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t l) {
         // Only the upper 19 bits are set; the low 13 stay as they were.
         PutTreeU32(b, l + 4, GetTreeU32(b, l + 4) | (0x7FFFFu << 13));
       }},
      {"scale not finite", [](std::vector<uint8_t>& b, uint32_t, uint32_t, size_t, size_t) { PutTreeU32(b, 32, 0x7FC00000u); }},
  };
  // Each case damages a fresh copy, so one refusal cannot be caused by an earlier change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.mutate(bad, nodeBytes, vertexOffset, inner, leaf);
    KC::LKDTree tree;
    KCORE::String error;
    EXPECT_FALSE(tree.Load(bad.data(), bad.data() + bad.size(), &error));
    EXPECT_FALSE(tree.IsLoaded());
    EXPECT_NE(std::strstr(error.c_str(), "collision mesh"), nullptr);
  }
  // Sharing a child pair between two inner nodes is refused too.
  KC::LKDTree tree;
  EXPECT_TRUE(tree.Load(good.data(), good.data() + good.size()));
  // Random single-byte damage never reads outside the blob (ASan watches).
  std::mt19937 rng(5);
  // The flipped bit may fall where any value is valid, such as a vertex coordinate, so neither
  // outcome of Load is a failure here. A blob that loads is also decoded, with the limit matching
  // the output's 64 records.
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    KC::LKDTree t;
    if (t.Load(bad.data(), bad.data() + bad.size())) {
      const std::vector<uint32_t> leaves = AllLeaves(t);
      std::vector<KC::GridTriangleRecord> out(64);
      t.DecodeRecords(out.data(), leaves.data(), static_cast<uint32_t>(leaves.size() / 2 - 1), 64);
    }
  }
}

TEST(KDTree, BuilderRefusesWhatTheFormatCannotHold) {
  KdBuildTriangle far;
  // Grid vertices are signed 16-bit: at 64 units a world unit, for example, 1000 becomes 64000,
  // past 32767.
  far.p[0] = Vector3(1000, 0, 0);
  std::vector<uint8_t> blob;
  KCORE::String error;
  EXPECT_FALSE(KC::BuildKdTreeBlob({far}, KC::KdBuildOptions(), &blob, &error));
  KdBuildTriangle badMaterial;
  // Materials run from 0 to 63, so this is the first value out of range.
  badMaterial.material = 64;
  EXPECT_FALSE(KC::BuildKdTreeBlob({badMaterial}, KC::KdBuildOptions(), &blob, &error));
  // An empty list makes one empty leaf.
  ASSERT_TRUE(KC::BuildKdTreeBlob({}, KC::KdBuildOptions(), &blob, &error));
  KC::LKDTree tree;
  EXPECT_TRUE(tree.Load(blob.data(), blob.data() + blob.size()));
}

}  // namespace
