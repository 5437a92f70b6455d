// Feeds collision-mesh blobs to the kd-tree loader; a blob it accepts is then
// decoded leaf by leaf and queried, which must stay inside the loaded block.

#include "kcollide/mesh/KDTree.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/MeshQuery.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Exercise(const uint8_t* data, size_t size) {
  KC::LKDTree tree;
  if (!tree.Load(data, data + size)) return;
  std::vector<uint32_t> leaves;
  const uint32_t* nodes = tree.Nodes();
  for (uint32_t i = 0; i < tree.NodeBytes() / 8 && leaves.size() < 2 * 1024; ++i) {
    if (KC::KdNode::IsLeaf(nodes[2 * i])) {
      leaves.push_back(nodes[2 * i]);
      leaves.push_back(nodes[2 * i + 1]);
    }
  }
  if (!leaves.empty()) {
    leaves.push_back(leaves[leaves.size() - 2]);
    leaves.push_back(leaves[leaves.size() - 2]);
    const uint32_t count = static_cast<uint32_t>(leaves.size() / 2 - 1);
    static KC::GridTriangleRecord records[512];
    static KC::TriangleRef refs[512];
    tree.DecodeRecords(records, leaves.data(), count, 512);
    tree.DecodeRecordsStaged(records, leaves.data(), count, 512);
    tree.DecodeRefs(refs, leaves.data(), count, 512);
  }
  uint32_t flags[64];
  for (uint32_t& f : flags) f = 0xFFFFFFFFu;
  KC::QueryBox box;
  for (float& h : box.halfExtents) h = 1e6f;
  static KC::TriangleRecord out[256];
  KC::QueryMeshTriangles(KC::Matrix4(), tree, box, KC::Matrix4(), flags, out, 256, 0xFFFFFFFFu);
  KC::QueryMeshTrianglesPrefetched(KC::Matrix4(), tree, box, KC::Matrix4(), flags, out, 256, 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw input as a blob.
  Exercise(data, size);
  // And a well-formed blob built from triangles taken from the input, with
  // damage the input chooses, so the checks deep inside the format are reached.
  if (size < 12) return 0;
  KC::KdBuildOptions options;
  options.encoding = data[0] % 6;
  options.maxLeafTriangles = 1 + data[1] % 16;
  std::vector<KC::KdBuildTriangle> triangles;
  for (size_t at = 12; at + 9 <= size && triangles.size() < 200; at += 9) {
    KC::KdBuildTriangle t;
    for (int k = 0; k < 3; ++k) {
      t.p[k] = KCORE::Vector3(static_cast<int8_t>(data[at + 3 * k]) * 0.25f, static_cast<int8_t>(data[at + 3 * k + 1]) * 0.25f,
                              static_cast<int8_t>(data[at + 3 * k + 2]) * 0.25f);
    }
    t.material = data[at] % 64;
    t.edgeMask = data[at + 1] % 8;
    t.triangleFlags = data[at + 2] % 2;
    triangles.push_back(t);
  }
  std::vector<uint8_t> blob;
  if (!KC::BuildKdTreeBlob(triangles, options, &blob, nullptr)) return 0;
  Exercise(blob.data(), blob.size());
  for (int i = 0; i < 3; ++i) {
    const size_t where = (static_cast<size_t>(data[2 + 3 * i]) << 8 | data[3 + 3 * i]) % blob.size();
    blob[where] ^= data[4 + 3 * i] | 1u;
  }
  Exercise(blob.data(), blob.size());
  return 0;
}
