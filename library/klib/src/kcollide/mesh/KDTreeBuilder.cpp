/*
 * Turns a list of triangles into one byte blob holding a kd-tree over a 16-bit grid.
 * BuildKdTreeBlob checks the options, rounds the corners to the grid and hands the triangles to
 * Builder, whose Build halves them until a range is small enough for WriteLeaf. Leaf nodes point
 * into the packed records, and the records point into the vertex array, so entries must keep their
 * place once appended. The arrays are copied behind a 64-byte header only after the whole build
 * has succeeded.
 */
#include "kcollide/mesh/KDTreeBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KC {

namespace {

constexpr size_t kBlobHeader = 64;

struct QTriangle {
  int32_t v[3][3];
  uint32_t material, edgeMask, flags;
  float centroid[3];
};

struct BitWriter {
  std::vector<uint8_t>* out;
  size_t start;
  // Sets bits from the lowest upward, and a field may straddle bytes: Put(7, 19, r) covers bits 7
  // to 25. It only ORs, so the target bytes must already be zero, and bits of value above count
  // are dropped.
  void Put(uint32_t first, uint32_t count, uint32_t value) {
    for (uint32_t b = 0; b < count; ++b) {
      if (value & (1u << b)) (*out)[start + ((first + b) >> 3)] |= static_cast<uint8_t>(1u << ((first + b) & 7));
    }
  }
};

struct Builder {
  const KdBuildOptions& options;
  std::vector<QTriangle> tris;
  std::vector<uint32_t> nodes;  // two words per node
  std::vector<uint8_t> packed;
  std::vector<int16_t> vertices;
  KCORE::String error;

  // Tells whether the whole leaf can be stored in the given encoding: offsets from base must fit
  // its bit fields, and encodings without a material field need one material throughout. Encoding
  // 5 takes four triangles without flag bit 0, the last at offsets 27, 30 and 33; a fifth would
  // start at 36, above 31.
  bool Fits(uint32_t encoding, const std::vector<uint32_t>& refs, const QTriangle* t, size_t n, uint32_t base) const {
    const uint32_t leafMaterial = t[0].material;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r0 = refs[3 * i] - base, r1 = refs[3 * i + 1] - base, r2 = refs[3 * i + 2] - base;
      const bool sameMaterial = t[i].material == leafMaterial;
      switch (encoding) {
        case 1: if (!sameMaterial || (i > 0 && t[i].flags > 1)) return false; break;
        case 2: if (r0 > 255 || r1 > 255 || r2 > 255) return false; break;
        case 3: if (!sameMaterial || r0 > 255 || r1 > 255 || r2 > 255) return false; break;
        case 4: if (!sameMaterial || t[i].flags > 1 || r0 > 2047 || r1 > 2047 || r2 > 2047) return false; break;
        case 5: if (!sameMaterial || r0 > 31 || r1 > 31 || r2 > 63) return false; break;
        default: break;
      }
    }
    return true;
  }

  bool WriteLeaf(size_t node, const QTriangle* t, size_t n) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    std::vector<uint32_t> refs;
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) {
        // A reference counts int16_t values, not vertices, and corners are not shared. Two plain
        // triangles get 0, 3, 6 and 9, 12, 15 above base; flag bit 0 adds two zeros per corner,
        // making the step 5.
        refs.push_back(static_cast<uint32_t>(vertices.size()));
        for (int a = 0; a < 3; ++a) vertices.push_back(static_cast<int16_t>(t[i].v[k][a]));
        if (t[i].flags & 1u) { vertices.push_back(0); vertices.push_back(0); }
      }
    }
    if (vertices.size() >= (1u << 19)) { error = "too many vertices for 19-bit references"; return false; }
    const uint32_t encoding = Fits(options.encoding, refs, t, n, base) ? options.encoding : 0;
    const uint32_t offset = static_cast<uint32_t>(packed.size());
    if (offset >= (1u << 23)) { error = "packed triangle area too large"; return false; }
    uint32_t bytes = 0;
    switch (encoding) {
      case 0: bytes = static_cast<uint32_t>(6 + 9 * (n - 1)); break;
      case 1: bytes = static_cast<uint32_t>(6 + 8 * (n - 1)); break;
      case 2: case 4: bytes = static_cast<uint32_t>(5 * n); break;
      case 3: bytes = static_cast<uint32_t>(4 * n); break;
      default: bytes = static_cast<uint32_t>(3 * n); break;
    }
    packed.resize(packed.size() + bytes, 0);
    uint32_t at = offset;
    for (size_t i = 0; i < n; ++i) {
      // With encodings 0 and 1 the first record omits its first reference and its material,
      // because the node word holds both: base equals that reference.
      const bool first = i == 0 && encoding <= 1;
      const uint32_t size = first ? 6 : (encoding == 0 ? 9 : encoding == 1 ? 8 : encoding == 3 ? 4 : encoding == 5 ? 3 : 5);
      BitWriter w{&packed, at};
      w.Put(0, 6, t[i].edgeMask & 0x3Fu);
      const bool oneFlagBit = !first && (encoding == 1 || encoding == 4);
      w.Put(6, oneFlagBit ? 1 : 2, t[i].flags);
      const uint32_t r0 = refs[3 * i], r1 = refs[3 * i + 1], r2 = refs[3 * i + 2];
      if (first) {
        w.Put(8, 19, r1);
        w.Put(27, 21, r2);
      } else {
        switch (encoding) {
          case 0: w.Put(8, 6, t[i].material); w.Put(15, 19, r0); w.Put(34, 19, r1); w.Put(53, 19, r2); break;
          case 1: w.Put(7, 19, r0); w.Put(26, 19, r1); w.Put(45, 19, r2); break;
          case 2: w.Put(8, 6, t[i].material); w.Put(16, 8, r0 - base); w.Put(24, 8, r1 - base); w.Put(32, 8, r2 - base); break;
          case 3: w.Put(8, 8, r0 - base); w.Put(16, 8, r1 - base); w.Put(24, 8, r2 - base); break;
          case 4: w.Put(7, 11, r0 - base); w.Put(18, 11, r1 - base); w.Put(29, 11, r2 - base); break;
          default: w.Put(8, 5, r0 - base); w.Put(13, 5, r1 - base); w.Put(18, 6, r2 - base); break;
        }
      }
      at += size;
    }
    // Word 0 is full: 2 bits of leaf mark, 4 of group, 3 of encoding and 23 of byte offset, hence
    // the bound on offset above. Word 1 packs 7 bits of count, 6 of material and 19 of base.
    nodes[2 * node] = 3u | ((options.groupBits & 0xFu) << 2) | (encoding << 6) | (offset << 9);
    nodes[2 * node + 1] = static_cast<uint32_t>(n) | ((t[0].material & 0x3Fu) << 7) | (base << 13);
    return true;
  }

  // Fills a node slot that the caller has already allocated. More than maxLeafTriangles means at
  // least two triangles, so n / 2 leaves neither side empty and the recursion ends even when all
  // centroids coincide.
  bool Build(size_t node, size_t begin, size_t end) {
    const size_t n = end - begin;
    if (n <= options.maxLeafTriangles) return WriteLeaf(node, tris.data() + begin, n);
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) { lo[a] = tris[begin].centroid[a]; hi[a] = lo[a]; }
    for (size_t i = begin; i < end; ++i) {
      for (int a = 0; a < 3; ++a) { lo[a] = std::min(lo[a], tris[i].centroid[a]); hi[a] = std::max(hi[a], tris[i].centroid[a]); }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a) if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    const size_t mid = begin + n / 2;
    std::nth_element(tris.begin() + static_cast<long>(begin), tris.begin() + static_cast<long>(mid),
                     tris.begin() + static_cast<long>(end),
                     [axis](const QTriangle& x, const QTriangle& y) { return x.centroid[axis] < y.centroid[axis]; });
    // The bounds are measured on whole triangles, not centroids, so the sides may overlap or leave
    // a gap: a left half reaching 10 and a right half starting at 7 store 10 and 7.
    int32_t leftUpper = -32768, rightLower = 32767;
    for (size_t i = begin; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        if (i < mid) leftUpper = std::max(leftUpper, tris[i].v[k][axis]);
        else rightLower = std::min(rightLower, tris[i].v[k][axis]);
      }
    }
    const size_t child = nodes.size() / 2;
    if (8 * child >= (1u << 24)) { error = "node array too large"; return false; }
    // Both children are allocated together, so one offset finds them: the right child lies 8 bytes
    // after the left. The resize can move the array, so nodes must be addressed by index.
    nodes.resize(nodes.size() + 4, 0);
    nodes[2 * node] = static_cast<uint32_t>(axis) | ((options.groupBits & 0x3Fu) << 2) | (static_cast<uint32_t>(8 * child) << 8);
    nodes[2 * node + 1] = static_cast<uint16_t>(static_cast<int16_t>(leftUpper)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(rightLower))) << 16);
    return Build(child, begin, mid) && Build(child + 1, mid, end);
  }
};

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutF32(std::vector<uint8_t>& b, size_t at, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(b, at, u);
}

}  // namespace

// Returns false with blob untouched on bad options, a coordinate off the grid, a material above 63
// or an overfull array; error may be null. An empty list succeeds and gives a single leaf of count
// 0.
bool BuildKdTreeBlob(const std::vector<KdBuildTriangle>& triangles, const KdBuildOptions& options,
                     std::vector<uint8_t>* blob, KCORE::String* error) {
  if (options.maxLeafTriangles < 1 || options.maxLeafTriangles > 127 || options.encoding > 5 ||
      !(options.gridUnitsPerWorldUnit > 0.0f) || !std::isfinite(options.gridUnitsPerWorldUnit) ||
      !std::isfinite(1.0f / options.gridUnitsPerWorldUnit)) {
    // Both the grid and its reciprocal go into the blob, and the loader
    // refuses either when not finite.
    if (error) *error = "bad build options";
    return false;
  }
  Builder b{options, {}, {}, {}, {}, {}};
  int32_t gmin[3] = {0, 0, 0}, gmax[3] = {0, 0, 0};
  for (size_t i = 0; i < triangles.size(); ++i) {
    const KdBuildTriangle& src = triangles[i];
    QTriangle q{};
    for (int k = 0; k < 3; ++k) {
      const float c[3] = {src.p[k].x, src.p[k].y, src.p[k].z};
      for (int a = 0; a < 3; ++a) {
        const float g = std::nearbyint(c[a] * options.gridUnitsPerWorldUnit);
        // Written as a negation so that NaN fails as well. At 100 grid units per world unit, 400
        // becomes 40000 and is refused.
        if (!(g >= -32768.0f && g <= 32767.0f)) {
          if (error) *error = "a coordinate does not fit the 16-bit grid";
          return false;
        }
        q.v[k][a] = static_cast<int32_t>(g);
        q.centroid[a] += g / 3.0f;
        if (i == 0 && k == 0) { gmin[a] = gmax[a] = q.v[k][a]; }
        gmin[a] = std::min(gmin[a], q.v[k][a]);
        gmax[a] = std::max(gmax[a], q.v[k][a]);
      }
    }
    if (src.material > 63) {
      if (error) *error = "material index above 63";
      return false;
    }
    q.material = src.material;
    q.edgeMask = src.edgeMask;
    q.flags = src.triangleFlags & 3u;
    b.tris.push_back(q);
  }
  b.nodes.resize(2, 0);
  if (b.tris.empty()) {
    b.nodes[0] = 3u | ((options.groupBits & 0xFu) << 2);  // one empty leaf
  } else if (!b.Build(0, 0, b.tris.size())) {
    if (error) *error = b.error;
    return false;
  }
  const uint32_t nodeBytes = static_cast<uint32_t>(4 * b.nodes.size());
  uint32_t packedBytes = static_cast<uint32_t>(b.packed.size());
  packedBytes += packedBytes & 1u;  // keep the vertex array 16-bit aligned
  // Counted from the end of the header. Two triangles in one leaf of encoding 0 take 6 + 9 = 15
  // bytes, padded to 16, so after 8 node bytes the vertices start at 24.
  const uint32_t vertexOffset = nodeBytes + packedBytes;
  blob->assign(kBlobHeader + vertexOffset + 2 * b.vertices.size(), 0);
  std::vector<uint8_t>& out = *blob;
  std::memcpy(out.data(), "KDTR", 4);
  PutU32(out, 4, static_cast<uint32_t>(b.tris.size()));
  const float scale = 1.0f / options.gridUnitsPerWorldUnit;
  for (int a = 0; a < 3; ++a) {
    PutU32(out, 8 + 4 * a, static_cast<uint32_t>(gmin[a]));
    PutU32(out, 20 + 4 * a, static_cast<uint32_t>(gmax[a]));
    PutF32(out, 32 + 4 * a, scale);
    PutF32(out, 44 + 4 * a, options.gridUnitsPerWorldUnit);
  }
  PutU32(out, 56, nodeBytes);
  PutU32(out, 60, vertexOffset);
  for (size_t i = 0; i < b.nodes.size(); ++i) PutU32(out, kBlobHeader + 4 * i, b.nodes[i]);
  std::copy(b.packed.begin(), b.packed.end(), out.begin() + static_cast<long>(kBlobHeader + nodeBytes));
  for (size_t i = 0; i < b.vertices.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(b.vertices[i]);
    out[kBlobHeader + vertexOffset + 2 * i] = static_cast<uint8_t>(v);
    out[kBlobHeader + vertexOffset + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return true;
}

}  // namespace KC
