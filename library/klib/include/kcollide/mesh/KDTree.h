#pragma once
// A static triangle mesh as a compact kd-tree: vertices quantised to 16-bit
// grid values, triangles bit-packed in one of six encodings per leaf and
// 8-byte nodes whose two split bounds bound the two children. The tree arrives
// as a little-endian blob in level and city data, which may come from other
// players: Load checks every size, offset, encoding and vertex reference
// against the blob and refuses a bad one, so the walkers and decoders below
// never read outside the loaded block.

#include "kcollide/narrow/Contact.h"
#include "kcore/text/String.h"

#include <cstddef>
#include <cstdint>

namespace KC {

// A triangle as references into the vertex array.
struct TriangleRef {
  uint8_t material = 0;
  uint8_t edgeMask = 0;
  uint8_t triangleFlags = 0;
  const int16_t* p[3] = {nullptr, nullptr, nullptr};
};

// The record form with grid coordinates (i16 widened to i32); the caller
// scales by the dequantisation scales and transforms into the world.
struct alignas(16) GridTriangleRecord {
  uint32_t material = 0;
  uint32_t edgeMask = 0;
  uint32_t triangleFlags = 0;
  uint32_t spare = 0;
  int32_t P0[4] = {0, 0, 0, 0};
  int32_t P1[4] = {0, 0, 0, 0};
  int32_t P2[4] = {0, 0, 0, 0};
};

namespace KdNode {
inline uint32_t Axis(uint32_t word0) { return word0 & 3u; }
inline bool IsLeaf(uint32_t word0) { return (word0 & 3u) == 3u; }
inline uint32_t ChildOffset(uint32_t word0) { return word0 >> 8; }
inline int16_t LeftUpper(uint32_t word1) { return static_cast<int16_t>(word1 & 0xFFFFu); }
inline int16_t RightLower(uint32_t word1) { return static_cast<int16_t>(word1 >> 16); }
inline uint32_t Encoding(uint32_t word0) { return (word0 >> 6) & 7u; }
inline uint32_t PackedOffset(uint32_t word0) { return word0 >> 9; }
inline uint32_t TriangleCount(uint32_t word1) { return word1 & 0x7Fu; }
inline uint32_t LeafMaterial(uint32_t word1) { return (word1 >> 7) & 0x3Fu; }
inline uint32_t VertexBase(uint32_t word1) { return word1 >> 13; }
}  // namespace KdNode

constexpr size_t kKdHeaderSize = 64;

class LKDTree {
 public:
  LKDTree() = default;
  ~LKDTree();
  LKDTree(const LKDTree&) = delete;
  LKDTree& operator=(const LKDTree&) = delete;

  // Loads and checks a blob. On a bad blob returns false with a message in
  // `error` and keeps no data.
  bool Load(const uint8_t* blob, const uint8_t* end, KCORE::String* error = nullptr);

  // Decode the listed leaves (pairs of node words) in order, at most
  // maxTriangles in all; return the number written. The record decoders
  // write every field of each record (unused ones 0), so `out` may be raw
  // storage.
  uint32_t DecodeRefs(TriangleRef* out, const uint32_t* leaves, uint32_t leafCount, uint32_t maxTriangles) const;
  uint32_t DecodeLeafRefs(TriangleRef* out, const uint32_t* leaf, uint32_t maxTriangles) const;
  uint32_t DecodeRecords(GridTriangleRecord* out, const uint32_t* leaves, uint32_t leafCount,
                         uint32_t maxTriangles) const;
  // Same results as DecodeRecords through a staging store of coordinates,
  // which is sized for the 256 triangles its callers ask for and bounded.
  uint32_t DecodeRecordsStaged(GridTriangleRecord* out, const uint32_t* leaves, uint32_t leafCount,
                               uint32_t maxTriangles) const;

  // The leaves that hold triangles, as pairs of node words, in a depth-first
  // walk from the root (left child first), at most maxLeaves of them; returns
  // the number written.
  uint32_t CollectLeaves(uint32_t* out, uint32_t maxLeaves) const;

  bool IsLoaded() const { return block_ != nullptr; }
  const uint32_t* Nodes() const { return reinterpret_cast<const uint32_t*>(block_); }
  uint32_t NodeBytes() const { return nodeBytes_; }
  const int16_t* Vertices() const { return vertices; }

  float quantisationFactors[3] = {0, 0, 0};
  float dequantisationScales[3] = {0, 0, 0};
  int32_t gridMinimum[3] = {0, 0, 0};
  int32_t gridMaximum[3] = {0, 0, 0};
  const uint8_t* packedTriangles = nullptr;
  const int16_t* vertices = nullptr;
  uint32_t blobSize = 0;

 private:
  friend struct KdLeafDecoder;
  void Release();

  uint8_t* block_ = nullptr;
  uint32_t nodeBytes_ = 0;
  uint32_t packedBytes_ = 0;
  uint32_t vertexCount_ = 0;  // 16-bit values in the vertex array
};

// One decoded triangle: vertex references as i16 positions in the vertex array.
struct KdTriangle {
  uint32_t material;
  uint32_t edgeMask;
  uint32_t triangleFlags;
  uint32_t ref[3];
};

// Bytes of a leaf's packed block of n triangles in an encoding; 0 for a bad encoding.
uint32_t KdPackedBytes(uint32_t encoding, uint32_t count);
// Decodes triangle i of a leaf's block (the caller has checked the block's size).
KdTriangle KdDecodeTriangle(const uint8_t* block, uint32_t encoding, uint32_t index, uint32_t leafMaterial,
                            uint32_t vertexBase);

}  // namespace KC
