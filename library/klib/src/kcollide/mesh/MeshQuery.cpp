/*
 * Finds the triangles of a quantised kd-tree mesh that an oriented box overlaps, and tests
 * spheres, at rest or moving, against lists of such triangles. Query brings the box into mesh
 * space, walks the tree to collect leaves, decodes them, filters by flags and tests four triangles
 * at a time before writing transformed corners. Its working storage has a fixed size: a full leaf
 * list ends the walk, a full stack of deferred cells loses the right subtree, and both are
 * reported. ProbeShapes hands over to OverlapShapes when there is hardly any motion.
 */
#include "kcollide/mesh/MeshQuery.h"

#include "kcollide/mesh/TriangleBoxOverlap.h"

#include "kcore/math/MathGeometry.h"

#include <emmintrin.h>

#include <cmath>
#include <new>

namespace KC {

namespace {

// Nodes store only split values, so the walk has to carry the bounds of the current node along, in
// grid units.
struct Cell {
  int32_t lo[3];
  int32_t hi[3];
  uint32_t node;  // byte offset in the node array
};

template <bool kPrefetch>
uint32_t Query(const Matrix4& objectTransform, const LKDTree& tree, const QueryBox& box, const Matrix4& boxTransform,
               const uint32_t* materialFlags, TriangleRecord* out, uint32_t capacity, uint32_t mask) {
  if (!tree.IsLoaded() || capacity == 0) return 0;
  Matrix4 inverse;
  Matrix4::InverseRigid(inverse, objectTransform);
  // Rows 0 to 2 of R are the box's axes in mesh space, and cL is its centre there. eL is the half
  // size of the axis-aligned box around it: half extents of 1 turned 45 degrees about z give about
  // (1.41, 1.41, 1).
  const Matrix4 R = boxTransform * inverse;
  const Vector3 R0 = Row(R, 0), R1 = Row(R, 1), R2 = Row(R, 2);
  const Vector3 cL = TransformPoint(R, Vector3(box.centre[0], box.centre[1], box.centre[2]));
  const float* h = box.halfExtents;
  const Vector3 eL = Abs(R0) * h[0] + Abs(R1) * h[1] + Abs(R2) * h[2];
  int32_t qmin[3], qmax[3];
  for (int a = 0; a < 3; ++a) {
    qmin[a] = SaturateToInt32((Get(cL, a) - Get(eL, a)) * tree.quantisationFactors[a]);
    qmax[a] = SaturateToInt32((Get(cL, a) + Get(eL, a)) * tree.quantisationFactors[a]);
    if (qmin[a] > tree.gridMaximum[a] || qmax[a] < tree.gridMinimum[a]) return 0;
  }
  const Vector3 scale(tree.dequantisationScales[0], tree.dequantisationScales[1], tree.dequantisationScales[2]);
  const Vector3 absR[3] = {Abs(R0), Abs(R1), Abs(R2)};
  const Vector3 axes[3] = {R0, R1, R2};

  const uint32_t* nodes = tree.Nodes();
  Cell deferred[kMeshDeferredCells];
  uint32_t deferredCount = 0;
  uint32_t leaves[2 * (kMeshLeafList + 1)];
  uint32_t leafCount = 0;
  Cell cur;
  for (int a = 0; a < 3; ++a) { cur.lo[a] = tree.gridMinimum[a]; cur.hi[a] = tree.gridMaximum[a]; }
  cur.node = 0;
  // Group bits start at bit 2 of a node word. A node that shares none with the mask is passed over
  // with its whole subtree, so a mask of 0 finds nothing.
  const uint32_t walkMask = mask << 2;
  bool walking = true;
  while (walking) {
    const uint32_t w0 = nodes[cur.node / 4];
    const uint32_t w1 = nodes[cur.node / 4 + 1];
    bool next = true;
    if (w0 & walkMask) {
      if (KdNode::IsLeaf(w0)) {
        if (KdNode::TriangleCount(w1) != 0) {
          bool taken = true;
          Vector3 c, s;
          for (int a = 0; a < 3; ++a) {
            // Sum and difference are taken in 64 bits, where two int32_t values cannot overflow. A
            // cell from -10 to 30 at scale 0.1 gives centre 1 and half size 2.
            Set(c, a, static_cast<float>(static_cast<int64_t>(cur.lo[a]) + cur.hi[a]) * Get(scale, a) * 0.5f);
            Set(s, a, static_cast<float>(static_cast<int64_t>(cur.hi[a]) - cur.lo[a]) * Get(scale, a) * 0.5f);
          }
          const Vector3 d = cL - c;
          // The descent has already compared ranges along the mesh axes, so the three box axes
          // remain. Edge-cross axes are left out, so a leaf may pass that the box misses; the
          // triangle test further down settles that.
          for (int i = 0; i < 3 && taken; ++i) taken = std::fabs(d.Dot(axes[i])) <= h[i] + s.Dot(absR[i]);
          if (taken) {
            if (leafCount < kMeshLeafList) {
              leaves[2 * leafCount] = w0;
              leaves[2 * leafCount + 1] = w1;
              ++leafCount;
            } else {
              ReportLimit(Limit::MeshLeafList, "the mesh query's leaf list");
              walking = false;
            }
          }
        }
      } else {
        const uint32_t a = KdNode::Axis(w0);
        const int32_t u = KdNode::LeftUpper(w1), l = KdNode::RightLower(w1);
        const uint32_t child = KdNode::ChildOffset(w0);
        // The halves may overlap or leave a gap. With u = 10 and l = 20, a range of 12 to 15
        // enters neither child and next stays true; with 8 to 25 the right child is deferred and
        // the left one walked first.
        if (qmin[a] > u) {
          if (!(qmax[a] < l)) {
            cur.lo[a] = l;
            cur.node = child + 8;
            next = false;
          }
        } else if (qmax[a] < l) {
          cur.hi[a] = u;
          cur.node = child;
          next = false;
        } else {
          if (deferredCount < kMeshDeferredCells) {
            Cell right = cur;
            right.lo[a] = l;
            right.node = child + 8;
            deferred[deferredCount++] = right;
          } else {
            ReportLimit(Limit::MeshDeferredCells, "the mesh query's deferred cells");
          }
          cur.hi[a] = u;
          cur.node = child;
          next = false;
          if constexpr (kPrefetch) __builtin_prefetch(nodes + child / 4);
        }
      }
    }
    if (next && walking) {
      if (deferredCount == 0) break;
      cur = deferred[--deferredCount];
    }
  }
  if (leafCount == 0) return 0;
  // Repeats the last pair just past the end of the list, which needs the one pair of room beyond
  // kMeshLeafList. leafCount does not include the copy.
  leaves[2 * leafCount] = leaves[2 * leafCount - 2];
  leaves[2 * leafCount + 1] = leaves[2 * leafCount - 1];

  // Raw storage, not an array of records: the records' member initialisers
  // would zero all 16 KB on every query, and only the first n are written
  // and read. The records are implicit-lifetime aggregates.
  alignas(GridTriangleRecord) unsigned char decodedStorage[sizeof(GridTriangleRecord) * kMeshDecodedTriangles];
  GridTriangleRecord* const decoded = std::launder(reinterpret_cast<GridTriangleRecord*>(decodedStorage));
  uint32_t leafTriangles = 0;
  for (uint32_t i = 0; i < leafCount; ++i) leafTriangles += KdNode::TriangleCount(leaves[2 * i + 1]);
  if (leafTriangles > kMeshDecodedTriangles) ReportLimit(Limit::MeshTriangles, "the mesh query's triangle store");
  const uint32_t n = kPrefetch ? tree.DecodeRecordsStaged(decoded, leaves, leafCount, kMeshDecodedTriangles)
                               : tree.DecodeRecords(decoded, leaves, leafCount, kMeshDecodedTriangles);
  uint32_t picked[kMeshDecodedTriangles];
  uint32_t pickedCount = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const GridTriangleRecord& t = decoded[i];
    // Bit 3 of the mask takes triangles with flag bit 0 whatever their material. With a null
    // materialFlags that is the only way to be picked.
    const bool uvTaken = (mask & 8u) && (t.triangleFlags & 1u);
    if (uvTaken || (materialFlags && (materialFlags[t.material & 63u] & mask))) picked[pickedCount++] = i;
  }
  // Four triangles a test; a short last batch repeats its last triangle.
  const __m128 laneScale[3] = {_mm_set1_ps(scale.x), _mm_set1_ps(scale.y), _mm_set1_ps(scale.z)};
  const __m128 laneCentre[3] = {_mm_set1_ps(cL.x), _mm_set1_ps(cL.y), _mm_set1_ps(cL.z)};
  const Vector3 rows[3] = {R0, R1, R2};
  __m128 laneAxes[3][3];
  for (int a = 0; a < 3; ++a) {
    laneAxes[a][0] = _mm_set1_ps(rows[a].x);
    laneAxes[a][1] = _mm_set1_ps(rows[a].y);
    laneAxes[a][2] = _mm_set1_ps(rows[a].z);
  }
  uint32_t written = 0;
  for (uint32_t first = 0; first < pickedCount && written < capacity; first += 4) {
    const uint32_t lanes = pickedCount - first < 4 ? pickedCount - first : 4;
    // p keeps the corners in mesh space for the output; q holds them relative to the box for the
    // test.
    alignas(16) float p[9][4];
    alignas(16) float q[9][4];
    const GridTriangleRecord* t[4];
    // With six picked triangles, the second batch holds numbers 4, 5, 5, 5. lanes is 2 there, so
    // the copies are tested but not written out.
    for (uint32_t lane = 0; lane < 4; ++lane) t[lane] = &decoded[picked[first + (lane < lanes ? lane : lanes - 1)]];
    for (int k = 0; k < 3; ++k) {
      // Each record holds a vertex as four aligned integers; turned into
      // floats and transposed, the lanes hold x, y and z.
      __m128 v[4];
      for (int lane = 0; lane < 4; ++lane) {
        const int32_t* g = k == 0 ? t[lane]->P0 : (k == 1 ? t[lane]->P1 : t[lane]->P2);
        v[lane] = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(g)));
      }
      _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
      // The one-vertex arithmetic, lane by lane: scaled, moved to the box
      // centre, turned onto the box axes as the dot products sum.
      const __m128 pk[3] = {_mm_mul_ps(v[0], laneScale[0]), _mm_mul_ps(v[1], laneScale[1]),
                            _mm_mul_ps(v[2], laneScale[2])};
      const __m128 rel[3] = {_mm_sub_ps(pk[0], laneCentre[0]), _mm_sub_ps(pk[1], laneCentre[1]),
                             _mm_sub_ps(pk[2], laneCentre[2])};
      for (int a = 0; a < 3; ++a) {
        _mm_store_ps(p[3 * k + a], pk[a]);
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(rel[0], laneAxes[a][0]), _mm_mul_ps(rel[1], laneAxes[a][1])),
                                      _mm_mul_ps(rel[2], laneAxes[a][2]));
        _mm_store_ps(q[3 * k + a], dot);
      }
    }
    const uint32_t overlapping = TrianglesOverlapBox4(q, h);
    for (uint32_t lane = 0; lane < lanes && written < capacity; ++lane) {
      if (!(overlapping & (1u << lane))) continue;
      const GridTriangleRecord& t = decoded[picked[first + lane]];
      TriangleRecord& o = out[written++];
      o.material = t.material;
      o.edgeMask = t.edgeMask;
      o.triangleFlags = t.triangleFlags;
      o.spare = t.spare;
      float* dst[3] = {o.P0, o.P1, o.P2};
      for (int k = 0; k < 3; ++k) {
        const Vector3 pk(p[3 * k][lane], p[3 * k + 1][lane], p[3 * k + 2][lane]);
        const KCORE::Vector4 w = objectTransform.Transform(KCORE::Vector4(pk, 1.0f));
        dst[k][0] = w.x;
        dst[k][1] = w.y;
        dst[k][2] = w.z;
        dst[k][3] = w.w;
      }
    }
  }
  return written;
}

}  // namespace

uint32_t QueryMeshTriangles(const Matrix4& objectTransform, const LKDTree& tree, const QueryBox& box,
                            const Matrix4& boxTransform, const uint32_t* materialFlags, TriangleRecord* out,
                            uint32_t capacity, uint32_t mask) {
  return Query<false>(objectTransform, tree, box, boxTransform, materialFlags, out, capacity, mask);
}

uint32_t QueryMeshTrianglesPrefetched(const Matrix4& objectTransform, const LKDTree& tree, const QueryBox& box,
                                      const Matrix4& boxTransform, const uint32_t* materialFlags,
                                      TriangleRecord* out, uint32_t capacity, uint32_t mask) {
  return Query<true>(objectTransform, tree, box, boxTransform, materialFlags, out, capacity, mask);
}

// Stops at the first triangle in list order that the sphere touches, which need not be the
// nearest. hit.point and hit.faceNormal are written before a triangle is finally accepted, so hit
// is meaningful only when true is returned.
bool OverlapShapes(ProbeHit& hit, const float* centre, float radius, const TriangleRecord* triangles, int32_t count,
                   bool wantNormal) {
  const float r2 = radius * radius;
  const Vector3 c(centre[0], centre[1], centre[2]);
  bool taken = false;
  for (int32_t i = 0; i < count && !taken; ++i) {
    const TriangleRecord& t = triangles[i];
    const Vector3 p0 = t.V0();
    const Vector3 e1 = t.V1() - p0, e2 = t.V2() - p0;
    Vector3 nearest;
    const float d2 = KCORE::SquaredDistancePointTriangle(p0, e1, e2, c, &nearest);
    hit.point[0] = nearest.x; hit.point[1] = nearest.y; hit.point[2] = nearest.z;
    if (!(d2 <= r2)) continue;
    Vector3 n = e1.Cross(e2);
    hit.faceNormal[0] = n.x; hit.faceNormal[1] = n.y; hit.faceNormal[2] = n.z;
    const float n2 = n.LengthSquared();
    // Triangles of almost no area are skipped even when touched. n2 is the squared length of the
    // cross product: right-angled legs of 0.005 give 6.25e-10 and are dropped, legs of 0.01 give
    // 1e-8 and pass.
    if (!(n2 >= 1e-9f)) continue;
    n = n * RSqrt(n2);
    hit.faceNormal[0] = n.x; hit.faceNormal[1] = n.y; hit.faceNormal[2] = n.z;
    hit.material = static_cast<uint8_t>(t.material);
    taken = true;
  }
  if (!taken) return false;
  if (wantNormal) {
    const Vector3 v = c - Vector3(hit.point[0], hit.point[1], hit.point[2]);
    const float v2 = v.LengthSquared();
    // Within 0.001 of the contact point the offset is too short to give a direction, so the face
    // normal stands in.
    const Vector3 n = v2 <= 1e-6f ? Vector3(hit.faceNormal[0], hit.faceNormal[1], hit.faceNormal[2]) : v * RSqrt(v2);
    hit.normal[0] = n.x; hit.normal[1] = n.y; hit.normal[2] = n.z;
  }
  return true;
}

// Keeps the earliest contact along the motion. *fraction comes in as the upper limit, so it must
// be set before the call, and goes out as the fraction of the hit that was kept.
bool ProbeShapes(ProbeHit& hit, const ProbeSegment& segment, float radius, const TriangleRecord* triangles,
                 int32_t count, float* fraction, bool wantNormal) {
  const Vector3 start(segment.start[0], segment.start[1], segment.start[2]);
  const Vector3 motion(segment.motion[0], segment.motion[1], segment.motion[2]);
  // Below a length of about 0.03 the motion is ignored, and contact at the start counts as
  // fraction 0.
  if (motion.LengthSquared() < 0.001f) {
    const bool touched = OverlapShapes(hit, segment.start, radius, triangles, count, wantNormal);
    if (touched) *fraction = 0.0f;
    return touched;
  }
  float tBest = *fraction;
  const Vector3 end = start + motion;
  const Vector3 r(radius, radius, radius);
  const Vector3 lo = Min(start, end) - r, hi = Max(start, end) + r;
  bool any = false;
  bool edgeContact = false;
  for (int32_t i = 0; i < count; ++i) {
    const TriangleRecord& t = triangles[i];
    const Vector3 p0 = t.V0(), p1 = t.V1(), p2 = t.V2();
    const Vector3 tMin = Min(Min(p0, p1), p2), tMax = Max(Max(p0, p1), p2);
    if (tMin.x > hi.x || tMax.x < lo.x || tMin.y > hi.y || tMax.y < lo.y || tMin.z > hi.z || tMax.z < lo.z) continue;
    const Vector3 n = (p1 - p0).Cross(p2 - p0);
    // Takes only faces turned against the motion. A degenerate triangle has n = 0 and fails here
    // too, which keeps zero out of the RSqrt below.
    if (!(n.Dot(motion) < 0.0f)) continue;
    const Vector3 N = n * RSqrt(n.LengthSquared());
    // Solves for the moment the sphere's surface meets the plane. With the plane at y = 0, N up,
    // start at 5, radius 1 and motion -10, this gives (0 + 1 - 5) / -10 = 0.4.
    const float tPlane = (p0.Dot(N) + radius - start.Dot(N)) / N.Dot(motion);
    if (!(tPlane >= 0.0f && tPlane < tBest)) continue;
    const Vector3 Q = start + motion * tPlane - N * radius;
    if (KCORE::PointInTriangle(p0, p1, p2, Q)) {
      tBest = tPlane;
      hit.point[0] = Q.x; hit.point[1] = Q.y; hit.point[2] = Q.z;
      hit.normal[0] = N.x; hit.normal[1] = N.y; hit.normal[2] = N.z;
      hit.faceNormal[0] = N.x; hit.faceNormal[1] = N.y; hit.faceNormal[2] = N.z;
      hit.material = static_cast<uint8_t>(t.material);
      // A nearer face replaces an earlier edge contact, so its normal must not be overwritten
      // after the loop.
      edgeContact = false;
      any = true;
      continue;
    }
    const Vector3 origins[3] = {p0, p1, p2};
    const Vector3 edges[3] = {p1 - p0, p2 - p1, p0 - p2};
    for (int e = 0; e < 3; ++e) {
      // Edge e runs from corner e to the next one, and a set mask bit excludes it.
      if (t.edgeMask & (1u << e)) continue;
      Vector3 point;
      if (KCORE::SweepSphereEdge(start, motion, radius, origins[e], edges[e], &tBest, &point)) {
        hit.point[0] = point.x; hit.point[1] = point.y; hit.point[2] = point.z;
        hit.faceNormal[0] = N.x; hit.faceNormal[1] = N.y; hit.faceNormal[2] = N.z;
        hit.material = static_cast<uint8_t>(t.material);
        edgeContact = true;
        any = true;
      }
    }
  }
  *fraction = tBest;
  // Left until after the loop, because a later triangle may still move tBest. The normal points
  // from the contact to the sphere's centre at that time, with (0, 1, 0) as the fallback.
  if (any && wantNormal && edgeContact) {
    const Vector3 centre = start + motion * tBest;
    const Vector3 n = NormalizeOr(centre - Vector3(hit.point[0], hit.point[1], hit.point[2]), Vector3(0, 1, 0));
    hit.normal[0] = n.x; hit.normal[1] = n.y; hit.normal[2] = n.z;
  }
  return any;
}

}  // namespace KC
