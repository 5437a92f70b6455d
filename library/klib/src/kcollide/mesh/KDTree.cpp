/*
 * Loads a quantised triangle mesh and its node tree from a byte blob and decodes triangles from
 * chosen leaves. Load checks the nodes and the vertex references of their triangles, then copies
 * everything into one aligned block: nodes, packed triangles, 16-bit vertex values. Callers hold
 * leaves as pairs of 32-bit words, for example from CollectLeaves, and pass them to a decode
 * method, which writes either pointers into the block or widened copies. The decode methods share
 * KdLeafDecoder and so apply the same limits. The mesh shape owns its tree, takes its bounds from
 * the grid and draws the decoded triangles.
 */
#include "kcollide/mesh/KDTree.h"

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace KC {

namespace {

// Assembles the value byte by byte, so p may be unaligned and the host may have either byte order.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const uint8_t* p) {
  const uint32_t u = ReadU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Bits [first, first + count) of a little-endian bit string; count <= 24.
uint32_t Bits(const uint8_t* s, uint32_t first, uint32_t count) {
  // 24 bits that start up to 7 bits into a byte span at most 31 bits, so four bytes are enough.
  // Bits(s, 27, 21) gathers bytes 5, 4 and 3, shifts out 3 bits and keeps 21.
  uint64_t v = 0;
  const uint32_t b0 = first >> 3, b1 = (first + count - 1) >> 3;
  for (uint32_t b = b1 + 1; b-- > b0;) v = (v << 8) | s[b];
  return static_cast<uint32_t>(v >> (first & 7)) & ((1u << count) - 1u);
}

// Encodings 0 and 1 store the first triangle in 6 bytes, since its first reference comes from the
// leaf, and later ones in 9 or 8 bytes. The other encodings have one fixed size. In encoding 0,
// triangle 2 starts at 6 + 9 = 15.
uint32_t TriangleOffset(uint32_t encoding, uint32_t index) {
  switch (encoding) {
    case 0: return index == 0 ? 0 : 6 + 9 * (index - 1);
    case 1: return index == 0 ? 0 : 6 + 8 * (index - 1);
    case 2: return 5 * index;
    case 3: return 4 * index;
    case 4: return 5 * index;
    default: return 3 * index;
  }
}

bool Fail(KCORE::String* error, const char* message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// The offset a triangle past the last would have.
uint32_t KdPackedBytes(uint32_t encoding, uint32_t count) {
  // Three triangles in encoding 0 take 6 + 9 * 2 = 24 bytes. An unknown encoding also gives 0, so
  // callers must reject it themselves.
  if (encoding > 5 || count == 0) return 0;
  return TriangleOffset(encoding, count);
}

// The references count 16-bit values, not whole vertices. Nothing is checked here: the caller must
// already know that the triangle's bytes lie inside the packed area.
KdTriangle KdDecodeTriangle(const uint8_t* block, uint32_t encoding, uint32_t index, uint32_t leafMaterial,
                            uint32_t vertexBase) {
  const uint8_t* s = block + TriangleOffset(encoding, index);
  KdTriangle t{};
  t.edgeMask = s[0] & 0x3Fu;
  t.material = leafMaterial;
  t.triangleFlags = (s[0] >> 6) & 3u;
  const bool first = index == 0 && encoding <= 1;
  if (first) {
    // The first triangle of encodings 0 and 1 takes its first corner from vertexBase and keeps the
    // leaf's material.
    t.ref[0] = vertexBase;
    t.ref[1] = Bits(s, 8, 19);
    t.ref[2] = Bits(s, 27, 21);
    return t;
  }
  switch (encoding) {
    case 0:
      t.material = Bits(s, 8, 6);
      t.ref[0] = Bits(s, 15, 19);
      t.ref[1] = Bits(s, 34, 19);
      t.ref[2] = Bits(s, 53, 19);
      break;
    case 1:
      // The first reference starts at bit 7 in this encoding, so only bit 6 is a flag.
      t.triangleFlags &= 1u;
      t.ref[0] = Bits(s, 7, 19);
      t.ref[1] = Bits(s, 26, 19);
      t.ref[2] = Bits(s, 45, 19);
      break;
    case 2:
      t.material = Bits(s, 8, 6);
      // From encoding 2 on, references are offsets from the leaf's vertexBase, which is how they
      // fit into 5 to 11 bits.
      t.ref[0] = vertexBase + s[2];
      t.ref[1] = vertexBase + s[3];
      t.ref[2] = vertexBase + s[4];
      break;
    case 3:
      t.ref[0] = vertexBase + s[1];
      t.ref[1] = vertexBase + s[2];
      t.ref[2] = vertexBase + s[3];
      break;
    case 4:
      t.triangleFlags &= 1u;
      t.ref[0] = vertexBase + Bits(s, 7, 11);
      t.ref[1] = vertexBase + Bits(s, 18, 11);
      t.ref[2] = vertexBase + Bits(s, 29, 11);
      break;
    default:
      t.ref[0] = vertexBase + Bits(s, 8, 5);
      t.ref[1] = vertexBase + Bits(s, 13, 5);
      t.ref[2] = vertexBase + Bits(s, 18, 6);
      break;
  }
  return t;
}

// Walks a leaf's triangles after checking its block and references against
// the loaded arrays; a triangle that fails is left out.
struct KdLeafDecoder {
  template <typename Emit>
  static uint32_t Decode(const LKDTree& tree, const uint32_t* leaf, uint32_t maxTriangles, Emit emit) {
    const uint32_t w0 = leaf[0], w1 = leaf[1];
    const uint32_t encoding = KdNode::Encoding(w0);
    uint32_t n = KdNode::TriangleCount(w1);
    if (n > maxTriangles) n = maxTriangles;
    if (encoding > 5 || n == 0) return 0;
    // Held in 64 bits so that adding the packed size cannot wrap round and pass the comparison.
    const uint64_t offset = KdNode::PackedOffset(w0);
    if (offset + KdPackedBytes(encoding, n) > tree.packedBytes_) return 0;
    const uint8_t* block = tree.packedTriangles + offset;
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const KdTriangle t = KdDecodeTriangle(block, encoding, i, KdNode::LeafMaterial(w1), KdNode::VertexBase(w1));
      // A corner reads three values from its reference; with flag bit 0 set, five have to be
      // present.
      const uint64_t span = (t.triangleFlags & 1u) ? 5 : 3;
      if (t.ref[0] + span > tree.vertexCount_ || t.ref[1] + span > tree.vertexCount_ ||
          t.ref[2] + span > tree.vertexCount_) {
        // written is not raised for a skipped triangle, so the output has no gaps and the emitted
        // index can fall behind i.
        continue;
      }
      emit(written++, t);
    }
    return written;
  }
};

LKDTree::~LKDTree() { Release(); }

void LKDTree::Release() {
  // Has to name the same alignment as the allocation in Load.
  if (block_) ::operator delete(block_, std::align_val_t(64));
  block_ = nullptr;
  packedTriangles = nullptr;
  vertices = nullptr;
  nodeBytes_ = packedBytes_ = vertexCount_ = 0;
}

bool LKDTree::Load(const uint8_t* blob, const uint8_t* end, KCORE::String* error) {
  // The old mesh is dropped before the checks, so a failed Load leaves the tree empty. Pointers
  // handed out earlier by DecodeLeafRefs become invalid here too.
  Release();
  if (!blob || !end || end < blob || static_cast<size_t>(end - blob) < kKdHeaderSize) {
    return Fail(error, "collision mesh: blob shorter than its 64-byte header");
  }
  const size_t size = static_cast<size_t>(end - blob);
  if (size > 0xFFFFFFFFu) return Fail(error, "collision mesh: blob larger than 4 GiB");
  int32_t gmin[3], gmax[3];
  float dequant[3], quant[3];
  for (int i = 0; i < 3; ++i) {
    gmin[i] = static_cast<int32_t>(ReadU32(blob + 8 + 4 * i));
    gmax[i] = static_cast<int32_t>(ReadU32(blob + 20 + 4 * i));
    dequant[i] = ReadF32(blob + 32 + 4 * i);
    quant[i] = ReadF32(blob + 44 + 4 * i);
    if (!std::isfinite(dequant[i]) || !std::isfinite(quant[i])) {
      return Fail(error, "collision mesh: scale or factor not finite");
    }
    if (gmin[i] > gmax[i]) return Fail(error, "collision mesh: grid minimum above grid maximum");
  }
  const uint32_t nodeBytes = ReadU32(blob + 56);
  const uint32_t vertexOffset = ReadU32(blob + 60);
  // The offsets in the header count from the end of the header, so the checks below compare them
  // with body and not with size.
  const size_t body = size - kKdHeaderSize;
  if (nodeBytes < 8 || nodeBytes % 8 != 0) return Fail(error, "collision mesh: node array size not a multiple of 8");
  if (vertexOffset < nodeBytes) return Fail(error, "collision mesh: vertex offset inside the node array");
  if (vertexOffset % 2 != 0) return Fail(error, "collision mesh: vertex offset not 16-bit aligned");
  if (vertexOffset > body) return Fail(error, "collision mesh: vertex offset past the end of the blob");
  const uint32_t packedBytes = vertexOffset - nodeBytes;
  // Counts 16-bit values, so a vertex of three coordinates adds 3; an odd last byte is left out.
  const uint32_t vertexCount = static_cast<uint32_t>((body - vertexOffset) / 2);
  const uint8_t* nodes = blob + kKdHeaderSize;
  const uint8_t* packed = nodes + nodeBytes;
  const uint32_t nodeCount = nodeBytes / 8;

  // Every node is checked once. Children lie after their parent and no node
  // has two parents, so every walk from the root is a finite tree walk.
  std::vector<uint8_t> referenced(nodeCount, 0);
  for (uint32_t i = 0; i < nodeCount; ++i) {
    const uint32_t w0 = ReadU32(nodes + 8 * i);
    const uint32_t w1 = ReadU32(nodes + 8 * i + 4);
    if (!KdNode::IsLeaf(w0)) {
      const uint32_t child = KdNode::ChildOffset(w0);
      // The two children lie side by side at 8 bytes each, hence the 16. A root with child offset
      // 8 needs at least 24 node bytes and marks nodes 1 and 2 as referenced.
      if (child % 8 != 0 || child <= 8 * i || static_cast<uint64_t>(child) + 16 > nodeBytes) {
        return Fail(error, "collision mesh: node child offset out of range");
      }
      const uint32_t c = child / 8;
      if (referenced[c] || referenced[c + 1]) return Fail(error, "collision mesh: node reached twice");
      referenced[c] = referenced[c + 1] = 1;
      continue;
    }
    const uint32_t encoding = KdNode::Encoding(w0);
    const uint32_t count = KdNode::TriangleCount(w1);
    // An empty leaf is never decoded, so its encoding and offset may hold anything.
    if (count == 0) continue;
    if (encoding > 5) return Fail(error, "collision mesh: unknown triangle encoding");
    const uint64_t offset = KdNode::PackedOffset(w0);
    if (offset + KdPackedBytes(encoding, count) > packedBytes) {
      return Fail(error, "collision mesh: leaf triangles past the packed area");
    }
    for (uint32_t t = 0; t < count; ++t) {
      const KdTriangle tri =
          KdDecodeTriangle(packed + offset, encoding, t, KdNode::LeafMaterial(w1), KdNode::VertexBase(w1));
      const uint64_t span = (tri.triangleFlags & 1u) ? 5 : 3;
      for (uint32_t k = 0; k < 3; ++k) {
        if (tri.ref[k] + span > vertexCount) return Fail(error, "collision mesh: vertex reference past the vertex array");
      }
    }
  }

  // The object is filled only from here on, after the last check, so the early returns above have
  // nothing to undo.
  block_ = static_cast<uint8_t*>(::operator new(body == 0 ? 1 : body, std::align_val_t(64)));
  // Nodes and vertices are rewritten in the host's byte order because they are later read as whole
  // words; the packed triangles stay bytes.
  for (uint32_t i = 0; i < nodeCount * 2; ++i) {
    const uint32_t w = ReadU32(nodes + 4 * i);
    std::memcpy(block_ + 4 * i, &w, 4);
  }
  std::memcpy(block_ + nodeBytes, packed, packedBytes);
  int16_t* verts = reinterpret_cast<int16_t*>(block_ + vertexOffset);
  const uint8_t* src = blob + kKdHeaderSize + vertexOffset;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    verts[i] = static_cast<int16_t>(static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
  }
  for (int i = 0; i < 3; ++i) {
    gridMinimum[i] = gmin[i];
    gridMaximum[i] = gmax[i];
    dequantisationScales[i] = dequant[i];
    quantisationFactors[i] = quant[i];
  }
  packedTriangles = block_ + nodeBytes;
  vertices = verts;
  nodeBytes_ = nodeBytes;
  packedBytes_ = packedBytes;
  vertexCount_ = vertexCount;
  blobSize = static_cast<uint32_t>(size);
  return true;
}

uint32_t LKDTree::DecodeLeafRefs(TriangleRef* out, const uint32_t* leaf, uint32_t maxTriangles) const {
  if (!block_) return 0;
  return KdLeafDecoder::Decode(*this, leaf, maxTriangles, [&](uint32_t i, const KdTriangle& t) {
    TriangleRef& r = out[i];
    r.material = static_cast<uint8_t>(t.material);
    r.edgeMask = static_cast<uint8_t>(t.edgeMask);
    r.triangleFlags = static_cast<uint8_t>(t.triangleFlags);
    // These pointers lead into block_, so they are valid only until Release or the next Load.
    for (int k = 0; k < 3; ++k) r.p[k] = vertices + t.ref[k];
  });
}

uint32_t LKDTree::DecodeRefs(TriangleRef* out, const uint32_t* leaves, uint32_t leafCount,
                             uint32_t maxTriangles) const {
  uint32_t total = 0;
  for (uint32_t l = 0; l < leafCount && total < maxTriangles; ++l) {
    // Each leaf takes two words. Passing on only the room that is left keeps out within
    // maxTriangles.
    total += DecodeLeafRefs(out + total, leaves + 2 * l, maxTriangles - total);
  }
  return total;
}

uint32_t LKDTree::DecodeRecords(GridTriangleRecord* out, const uint32_t* leaves, uint32_t leafCount,
                                uint32_t maxTriangles) const {
  if (!block_) return 0;
  uint32_t total = 0;
  for (uint32_t l = 0; l < leafCount && total < maxTriangles; ++l) {
    total += KdLeafDecoder::Decode(*this, leaves + 2 * l, maxTriangles - total, [&](uint32_t i, const KdTriangle& t) {
      // total is raised only after Decode returns, so total + i carries on directly after the
      // earlier leaves.
      GridTriangleRecord& r = out[total + i];
      r.material = t.material;
      r.edgeMask = t.edgeMask;
      r.triangleFlags = t.triangleFlags;
      r.spare = 0;
      int32_t* p[3] = {r.P0, r.P1, r.P2};
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) p[k][a] = vertices[t.ref[k] + a];
        p[k][3] = 0;
      }
    });
  }
  return total;
}

// Gives the same records as DecodeRecords, but first gathers the coordinates in a compact 16-bit
// buffer and widens them in a second pass.
uint32_t LKDTree::DecodeRecordsStaged(GridTriangleRecord* out, const uint32_t* leaves, uint32_t leafCount,
                                      uint32_t maxTriangles) const {
  if (!block_) return 0;
  // Room for the 256 triangles the callers ask for; a larger request is
  // staged in several rounds, and a leaf (at most 127 triangles) that does
  // not fit starts the next round, so the store is never overrun.
  constexpr uint32_t kStaged = 256;
  int16_t staging[kStaged * 9];
  uint32_t total = 0;
  uint32_t l = 0;
  while (l < leafCount && total < maxTriangles) {
    uint32_t staged = 0;
    while (l < leafCount && total + staged < maxTriangles) {
      const uint32_t room = maxTriangles - total - staged;
      const uint32_t count = std::min(KdNode::TriangleCount(leaves[2 * l + 1]), room);
      // count is an upper bound, since Decode may skip triangles. With 130 staged, a leaf of 127
      // would make 257 and has to wait. An empty buffer can take any leaf, so each round moves
      // forward.
      if (staged + count > kStaged) break;
      staged += KdLeafDecoder::Decode(*this, leaves + 2 * l, room, [&](uint32_t i, const KdTriangle& t) {
        GridTriangleRecord& r = out[total + staged + i];
        r.material = t.material;
        r.edgeMask = t.edgeMask;
        r.triangleFlags = t.triangleFlags;
        r.spare = 0;
        int16_t* st = staging + 9 * (staged + i);
        for (int k = 0; k < 3; ++k) {
          for (int a = 0; a < 3; ++a) st[3 * k + a] = vertices[t.ref[k] + a];
        }
      });
      ++l;
    }
    for (uint32_t i = 0; i < staged; ++i) {
      GridTriangleRecord& r = out[total + i];
      const int16_t* st = staging + 9 * i;
      for (int a = 0; a < 3; ++a) {
        r.P0[a] = st[a];
        r.P1[a] = st[3 + a];
        r.P2[a] = st[6 + a];
      }
      r.P0[3] = r.P1[3] = r.P2[3] = 0;
    }
    total += staged;
  }
  return total;
}

// out needs room for two words per leaf, up to maxLeaves; leaves beyond that are left out without
// notice.
uint32_t LKDTree::CollectLeaves(uint32_t* out, uint32_t maxLeaves) const {
  if (!block_ || nodeBytes_ < 8 || maxLeaves == 0) return 0;
  const uint32_t* nodes = Nodes();
  // Load made sure every child lies after its parent and has one parent, so
  // each node is pushed once and the walk ends.
  std::vector<uint32_t> pending{0};
  uint32_t count = 0;
  while (!pending.empty() && count < maxLeaves) {
    // pending holds byte offsets, while the nodes are indexed as 4-byte words.
    const uint32_t at = pending.back() / 4;
    pending.pop_back();
    const uint32_t w0 = nodes[at], w1 = nodes[at + 1];
    if (KdNode::IsLeaf(w0)) {
      if (KdNode::TriangleCount(w1) == 0) continue;
      out[2 * count] = w0;
      out[2 * count + 1] = w1;
      ++count;
      continue;
    }
    const uint32_t child = KdNode::ChildOffset(w0);
    // The second child is pushed first so that the first one is visited first: child offset 8
    // pushes 16, then 8, and 8 is popped next.
    pending.push_back(child + 8);
    pending.push_back(child);
  }
  return count;
}

// Takes ownership of the tree, which the destructor deletes. The tree should be loaded beforehand,
// as the bounds are worked out only once, here.
kpShapeTriangleMesh::kpShapeTriangleMesh(LKDTree* t) : tree(t) {
  type = kShapeTriangleMesh;
  if (!tree) return;
  for (int i = 0; i < 3; ++i) {
    // A grid from -100 to 300 with scale 0.5 spans -50 to 150, which gives centre 50 and half
    // extent 100.
    const float lo = static_cast<float>(tree->gridMinimum[i]) * tree->dequantisationScales[i];
    const float hi = static_cast<float>(tree->gridMaximum[i]) * tree->dequantisationScales[i];
    boundsCentre[i] = (hi + lo) * 0.5f;
    boundsHalfExtents[i] = (hi - lo) * 0.5f;
  }
}

kpShapeTriangleMesh::~kpShapeTriangleMesh() { delete tree; }

void kpShapeTriangleMesh::DebugDraw(const Matrix4& transform, const uint32_t& colour,
                                    kpDebugVisualizer& visualizer) const {
  // With no triangles to decode, a box made from the stored bounds is drawn instead.
  if (!tree || !tree->IsLoaded()) {
    const float box[6] = {boundsCentre[0],      boundsCentre[1],      boundsCentre[2],
                          boundsHalfExtents[0], boundsHalfExtents[1], boundsHalfExtents[2]};
    visualizer.DrawBox(box, transform, colour);
    return;
  }
  std::vector<uint32_t> leaves(2 * size_t(kDebugLeaves));
  // The leaf and triangle limits cap the work, so a very large mesh is drawn only in part.
  const uint32_t leafCount = tree->CollectLeaves(leaves.data(), kDebugLeaves);
  std::vector<GridTriangleRecord> triangles(kDebugTriangles);
  const uint32_t n = tree->DecodeRecords(triangles.data(), leaves.data(), leafCount, kDebugTriangles);
  const float* scale = tree->dequantisationScales;
  for (uint32_t i = 0; i < n; ++i) {
    const GridTriangleRecord& t = triangles[i];
    const int32_t* grid[3] = {t.P0, t.P1, t.P2};
    Vector3 corner[3];
    for (int k = 0; k < 3; ++k) {
      const Vector3 local(float(grid[k][0]) * scale[0], float(grid[k][1]) * scale[1], float(grid[k][2]) * scale[2]);
      corner[k] = TransformPoint(transform, local);
    }
    for (int k = 0; k < 3; ++k) {
      const Vector3& a = corner[k];
      const Vector3& b = corner[(k + 1) % 3];
      const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
      visualizer.DrawLine(from, to, colour);
    }
  }
}

}  // namespace KC
