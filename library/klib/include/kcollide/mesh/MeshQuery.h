#pragma once
// The triangles of one kd-tree mesh that overlap an oriented box, written in
// world space; and the sphere probes that test such a list.

#include "kcollide/mesh/KDTree.h"

#include <cstdint>

namespace KC {

// A query volume in its own frame; with a box transform an oriented box.
struct QueryBox {
  float centre[3] = {0, 0, 0};
  float halfExtents[3] = {0, 0, 0};
};

// Fixed stores of one query call.
constexpr uint32_t kMeshDeferredCells = 32;
constexpr uint32_t kMeshLeafList = 1024;
constexpr uint32_t kMeshDecodedTriangles = 256;

// materialFlags: the collision-flags word of each static material (64 entries).
// Mask bit 3 also takes triangles with texture coordinates. Transforms are rigid.
uint32_t QueryMeshTriangles(const Matrix4& objectTransform, const LKDTree& tree, const QueryBox& box,
                            const Matrix4& boxTransform, const uint32_t* materialFlags, TriangleRecord* out,
                            uint32_t capacity, uint32_t mask);
// The form the deformation jobs use; same arguments and results.
uint32_t QueryMeshTrianglesPrefetched(const Matrix4& objectTransform, const LKDTree& tree, const QueryBox& box,
                                      const Matrix4& boxTransform, const uint32_t* materialFlags,
                                      TriangleRecord* out, uint32_t capacity, uint32_t mask);

struct ProbeSegment {
  float start[3] = {0, 0, 0};
  float motion[3] = {0, 0, 0};
};

struct ProbeHit {
  float point[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};      // from the contact point toward the sphere centre
  float faceNormal[3] = {0, 0, 0};  // of the triangle touched
  uint8_t material = 0;
};

// Sweeps a sphere along the segment up to *fraction and reports the nearest
// contact over the list; a miss leaves *fraction unchanged.
bool ProbeShapes(ProbeHit& hit, const ProbeSegment& segment, float radius, const TriangleRecord* triangles,
                 int32_t count, float* fraction, bool wantNormal);
// The first triangle of the list touching a sphere at rest.
bool OverlapShapes(ProbeHit& hit, const float* centre, float radius, const TriangleRecord* triangles, int32_t count,
                   bool wantNormal);

}  // namespace KC
