/*
 * Keeps boxes in a vector and answers frustum queries by walking it in insertion order. Removal
 * only marks an entry dead, so the index returned on insertion stays valid and later leaves keep
 * theirs. Live leaves that pass the tests chosen by the query have their user pointers written to
 * the caller's array.
 */
#pragma once
// A static tree for tests: a plain list of leaves, every query a full scan
// with the tests the query names.

#include <vector>

#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/StaticTree.h"

namespace kvisual_test {

// A planar antiportal facing -z at depth z, centred on (x, y).
inline KVISUAL::Antiportal QuadAntiportal(float x, float y, float z, float half) {
  KVISUAL::Antiportal a{};
  // Corners run around the square: x = 1, y = 0, half = 2 gives (-1,-2), (3,-2), (3,2), (-1,2).
  const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  for (int i = 0; i < 4; ++i) a.vertices[i] = KCORE::Vector4(x + corners[i][0], y + corners[i][1], z, 1.0f);
  a.vertexCount = 4;
  return a;
}

class LinearTree : public KVISUAL::StaticTree {
 public:
  struct Leaf {
    KCORE::Vector3 centre, half;
    uint32_t cell;
    void* user;
    bool live;
  };
  std::vector<Leaf> leaves;
  int rebuilds = 0;

  int32_t Insert(const KCORE::Vector3& centre, const KCORE::Vector3& half, uint32_t cell, void* user) override {
    leaves.push_back({centre, half, cell, user, true});
    return static_cast<int32_t>(leaves.size() - 1);
  }
  void Remove(int32_t leaf) override { leaves[leaf].live = false; }
  void Rebuild(uint32_t) override { ++rebuilds; }
  uint32_t GetLeafCount() const override {
    uint32_t n = 0;
    for (const Leaf& l : leaves) n += l.live ? 1 : 0;
    return n;
  }
  uint32_t QueryFrustum(Query query, const KCORE::Frustum& frustum, const KVISUAL::CellBitset& cells, void** out,
                        uint32_t maximum) override {
    // Full tests occluders and cells; ExtraPlanes tests only the frustum with its extra planes;
    // ExtraPlanesCells applies all three.
    const bool extra = query == Query::ExtraPlanes || query == Query::ExtraPlanesCells;
    const bool occluders = query != Query::ExtraPlanes;
    const bool cellTest = query == Query::Full || query == Query::ExtraPlanesCells;
    uint32_t n = 0;
    for (const Leaf& l : leaves) {
      // Once maximum pointers are stored the rest are skipped, so the result never exceeds
      // maximum.
      if (!l.live || n >= maximum) continue;
      if (frustum.CullsBox(l.centre, l.half, extra)) continue;
      if (occluders && KVISUAL::BoxHiddenByOccluders(frustum, l.centre, l.half)) continue;
      if (cellTest && !cells.Test(l.cell)) continue;
      out[n++] = l.user;
    }
    return n;
  }
};

}  // namespace kvisual_test
