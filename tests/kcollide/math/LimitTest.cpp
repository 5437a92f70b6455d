#include "kcollide/math/KcMath.h"
#include "kcollide/mesh/KDTree.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/MeshQuery.h"
#include "kcore/debug/Debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void Listen(void* context, const char*, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A full store is said once in the debug output, however often it fills.
TEST(Limits, AFullStoreIsReportedOnce) {
  KC::ResetLimitHits();
  KCORE::CreateDebugManager();
  std::vector<std::string> lines;
  KCORE::AddDebugListener(nullptr, Listen, &lines);
  KC::ReportLimit(KC::Limit::PairBuffer, "the test store");
  KC::ReportLimit(KC::Limit::PairBuffer, "the test store");
  KCORE::RemoveDebugListener(Listen, &lines);
  KCORE::ReleaseDebugManager();
  EXPECT_EQ(KC::LimitHits(KC::Limit::PairBuffer), 2u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the test store is full"), std::string::npos);
  KC::ResetLimitHits();
}

// A chain of inner nodes whose right children all have to wait: more than the
// 32 deferred cells of the mesh query. The walk drops the extra cells rather
// than writing past its store.
TEST(Limits, MeshQueryDeferredCellsAndLeafList) {
  KC::ResetLimitHits();
  constexpr uint32_t kInner = 40;
  const uint32_t nodeCount = 2 * kInner + 1;
  const uint32_t nodeBytes = 8 * nodeCount;
  const uint32_t packedBytes = 6;  // one encoding-0 triangle shared by every leaf
  const uint32_t vertexOffset = nodeBytes + packedBytes;
  std::vector<uint8_t> blob(64 + vertexOffset + 18, 0);
  for (int a = 0; a < 3; ++a) {
    PutU32(blob, 8 + 4 * static_cast<size_t>(a), static_cast<uint32_t>(-100));
    PutU32(blob, 20 + 4 * static_cast<size_t>(a), 100);
    const float one = 1.0f;
    uint32_t u;
    std::memcpy(&u, &one, 4);
    PutU32(blob, 32 + 4 * static_cast<size_t>(a), u);
    PutU32(blob, 44 + 4 * static_cast<size_t>(a), u);
  }
  PutU32(blob, 56, nodeBytes);
  PutU32(blob, 60, vertexOffset);
  const uint32_t everywhere = 0x7FFFu | (0x8000u << 16);  // left upper 32767, right lower -32768
  const uint32_t leaf0 = 3u | (0xFu << 2);                // encoding 0, packed offset 0
  const uint32_t leaf1 = 1u;                              // one triangle, material 0, vertex base 0
  auto node = [&](uint32_t index, uint32_t w0, uint32_t w1) {
    PutU32(blob, 64 + 8 * index, w0);
    PutU32(blob, 64 + 8 * index + 4, w1);
  };
  // Inner node k sits at index 0 (k = 0) or 2k - 1; its children at 2k + 1 and 2k + 2.
  for (uint32_t k = 0; k < kInner; ++k) {
    const uint32_t at = k == 0 ? 0 : 2 * k - 1;
    node(at, 0u | (0x3Fu << 2) | ((8 * (2 * k + 1)) << 8), everywhere);
    node(2 * k + 2, leaf0, leaf1);
  }
  node(2 * kInner - 1, leaf0, leaf1);
  // The triangle: P1 at value 3, P2 at value 6 (bits 8-26 and 27-47).
  const uint64_t bits = (3ull << 8) | (6ull << 27);
  for (int i = 0; i < 6; ++i) blob[64 + nodeBytes + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  const int16_t verts[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    blob[64 + vertexOffset + 2 * static_cast<size_t>(i)] = static_cast<uint8_t>(verts[i]);
    blob[64 + vertexOffset + 2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(static_cast<uint16_t>(verts[i]) >> 8);
  }
  KC::LKDTree tree;
  KCORE::String error;
  ASSERT_TRUE(tree.Load(blob.data(), blob.data() + blob.size(), &error)) << error.c_str();
  const uint32_t flags[64] = {1};
  KC::QueryBox box;
  for (float& h : box.halfExtents) h = 50.0f;
  KC::TriangleRecord out[256];
  const uint32_t n = KC::QueryMeshTriangles(KC::Matrix4(), tree, box, KC::Matrix4(), flags, out, 256, 1);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 34u);
  EXPECT_EQ(KC::LimitHits(KC::Limit::MeshDeferredCells), kInner - 32);

  // More than 1,024 leaves taken: the list stops at its end.
  std::vector<KC::KdBuildTriangle> many(1500);
  for (size_t i = 0; i < many.size(); ++i) {
    const float x = static_cast<float>(i % 40) - 20.0f, z = static_cast<float>(i / 40) - 20.0f;
    many[i].p[0] = KC::Vector3(x, 0, z);
    many[i].p[1] = KC::Vector3(x, 0, z + 0.5f);
    many[i].p[2] = KC::Vector3(x + 0.5f, 0, z);
  }
  KC::KdBuildOptions options;
  options.maxLeafTriangles = 1;
  std::vector<uint8_t> big;
  ASSERT_TRUE(KC::BuildKdTreeBlob(many, options, &big, nullptr));
  KC::LKDTree bigTree;
  ASSERT_TRUE(bigTree.Load(big.data(), big.data() + big.size()));
  EXPECT_EQ(KC::QueryMeshTriangles(KC::Matrix4(), bigTree, box, KC::Matrix4(), flags, out, 256, 1), 256u);
  EXPECT_EQ(KC::LimitHits(KC::Limit::MeshLeafList), 1u);
  KC::ResetLimitHits();
}

}  // namespace
