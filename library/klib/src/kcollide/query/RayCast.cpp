/*
 * Casts rays against the static triangle meshes of a world, and separately answers whether two
 * oriented boxes overlap. CastImpl asks the broad phase for records around the segment, moves the
 * ray into each mesh's own space and lets a MeshRay walk the tree. The walk prunes by integer grid
 * ranges, and TestTriangle writes nearer hits into the Best it was given, whose t shrinks as it
 * goes. CastImpl keeps the nearest result over the meshes and turns the requested outputs back
 * into world space. Distances count in multiples of the direction vector's length.
 */
#include "kcollide/query/RayCast.h"

#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/world/World.h"

#include <cmath>
#include <vector>

namespace KC {

bool OverlapBoxes(const float* boxP, const Matrix4& transformP, const float* boxQ, const Matrix4& transformQ) {
  const Vector3 a(boxP[3], boxP[4], boxP[5]);
  const Vector3 b(boxQ[3], boxQ[4], boxQ[5]);
  const Vector3 cP = TransformPoint(transformP, Vector3(boxP[0], boxP[1], boxP[2]));
  const Vector3 cQ = TransformPoint(transformQ, Vector3(boxQ[0], boxQ[1], boxQ[2]));
  // Q's axes and centre distance in P's frame.
  float R[3][3], AbsR[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = Row(transformP, i).Dot(Row(transformQ, j));
      AbsR[i][j] = std::fabs(R[i][j]);
    }
  }
  const Vector3 d = cQ - cP;
  const float T[3] = {d.Dot(Row(transformP, 0)), d.Dot(Row(transformP, 1)), d.Dot(Row(transformP, 2))};
  const float ea[3] = {a.x, a.y, a.z}, eb[3] = {b.x, b.y, b.z};
  for (int i = 0; i < 3; ++i) {
    const float rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
    // A gap on one axis proves the boxes apart, so the cheap face axes go first. Boxes that just
    // touch fail no strict test and count as overlapping.
    if (std::fabs(T[i]) > ea[i] + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const float ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j];
    const float t = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
    if (std::fabs(t) > ra + eb[j]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      const float rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      const float t = T[i2] * R[i1][j] - T[i1] * R[i2][j];
      // The cross axis is not normalised: t, ra and rb all carry the same factor, which leaves the
      // comparison unchanged. Parallel edges reduce it to about 0 > 0, which separates nothing.
      if (std::fabs(t) > ra + rb) return false;
    }
  }
  return true;
}

namespace {

// Saturates one unit inside the 32-bit range: the ray's grid range is then
// widened by one unit either way.
int32_t Truncate(float v) {
  // 2147483520 is the largest float below 2^31, so values up to it convert without overflow. The
  // results at the limits leave room for the caller's extra -1 and +1. NaN passes both comparisons
  // and needs its own line, as converting it is undefined.
  if (v > 2147483520.0f) return 2147483646;
  if (v < -2147483520.0f) return -2147483647;
  if (v != v) return 0;
  return static_cast<int32_t>(v);
}

struct RayNode {
  uint32_t node;  // byte offset
  int32_t lo[3];
  int32_t hi[3];
};

struct Best {
  float t;
  float u = 0.0f, v = 0.0f;
  uint32_t material = 0;
  Vector3 corners[3];
  float uv[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  bool hit = false;
};

// The ray against one node's box (widened by a grid unit) as a half-line.
bool RayMeetsBox(const Vector3& o, const Vector3& d, const Vector3& invDir, const RayNode& n, const float* scale) {
  float c[3], h[3];
  const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z}, id[3] = {invDir.x, invDir.y, invDir.z};
  for (int a = 0; a < 3; ++a) {
    const float lo = static_cast<float>(n.lo[a] - 1) * scale[a];
    const float hi = static_cast<float>(n.hi[a] + 1) * scale[a];
    c[a] = (lo + hi) * 0.5f;
    h[a] = (hi - lo) * 0.5f;
  }
  float t = -1.0f;
  int axis = -1;
  for (int a = 0; a < 3; ++a) {
    const float rel = oo[a] - c[a];
    // Only axes on which the origin lies outside matter. The ray must head toward the box there,
    // and the latest entry among those planes is the one point where it can enter. Centre 0, half
    // size 1, origin -3 and direction 0.5 give entry (3 - 1) * 2 = 4.
    if (std::fabs(rel) > h[a]) {
      if (!(dd[a] * rel < 0.0f)) return false;
      const float entry = (std::fabs(rel) - h[a]) * id[a];
      if (entry > t) {
        t = entry;
        axis = a;
      }
    }
  }
  // No axis was outside, so the ray starts within the box.
  if (axis < 0) return true;
  for (int a = 0; a < 3; ++a) {
    if (a == axis) continue;
    if (std::fabs(oo[a] - c[a] + t * dd[a]) > h[a]) return false;
  }
  return true;
}

class MeshRay {
 public:
  MeshRay(const RayCast& ray, const StaticMaterial* materials, uint32_t flags, Best& best)
      : ray_(ray), materials_(materials), flags_(flags), best_(best) {}

  // Returns true when the walk should stop (first hit found).
  bool Test(const LKDTree& tree, const Vector3& o, const Vector3& d, bool inlineWalk);

 private:
  bool Considered(const TriangleRef& t) const {
    // Bit 8 of the query accepts triangles whose flag bit 1 is set, whatever their material.
    // Others need a material table and a flag in common with the query; the mask keeps the index
    // within 0 to 63.
    if ((flags_ & 8u) && (t.triangleFlags & 1u)) return true;
    return materials_ && (materials_[t.material & 63u].flags & flags_) != 0;
  }
  bool TestTriangle(const LKDTree& tree, const TriangleRef& t, const Vector3& o, const Vector3& d);

  const RayCast& ray_;
  const StaticMaterial* materials_;
  uint32_t flags_;
  Best& best_;
};

bool MeshRay::TestTriangle(const LKDTree& tree, const TriangleRef& tri, const Vector3& o, const Vector3& d) {
  if (!Considered(tri)) return false;
  const float* s = tree.dequantisationScales;
  Vector3 c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = Vector3(static_cast<float>(tri.p[k][0]) * s[0], static_cast<float>(tri.p[k][1]) * s[1],
                   static_cast<float>(tri.p[k][2]) * s[2]);
  }
  const Vector3 e1 = c[1] - c[0], e2 = c[2] - c[0];
  const Vector3 p = d.Cross(e2);
  const float det = e1.Dot(p);
  const Vector3 sv = o - c[0];
  const Vector3 q = sv.Cross(e1);
  float u, v;
  if (ray_.frontFacesOnly) {
    // Only one sign of det passes, which drops triangles seen from behind. u and v are compared
    // with det itself, so rejected triangles cost no division.
    if (!(det >= 1e-6f)) return false;
    u = sv.Dot(p);
    if (u < 0.0f || u > det) return false;
    v = d.Dot(q);
    if (v < 0.0f || u + v > det) return false;
    // The tests ran unscaled; the weights must be fractions.
    u = u / det;
    v = v / det;
  } else {
    if (!(std::fabs(det) >= 1e-6f)) return false;
    u = sv.Dot(p) / det;
    if (u < 0.0f || u > 1.0f) return false;
    v = d.Dot(q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
  }
  const float t = e2.Dot(q) / det;
  // best_.t starts at the ray length, so this one test enforces both the range and the nearest
  // hit. Hits at or behind the origin are refused.
  if (!(t > 0.0f) || !(t < best_.t)) return false;
  best_.t = t;
  best_.u = u;
  best_.v = v;
  best_.material = tri.material;
  for (int k = 0; k < 3; ++k) best_.corners[k] = c[k];
  if (tri.triangleFlags & 1u) {
    for (int k = 0; k < 3; ++k) {
      // Coordinates are stored in signed slots but read as unsigned 16-bit values, so -1 becomes
      // 65535. The other branch clears them, or those of an earlier, farther hit would remain.
      best_.uv[k][0] = static_cast<float>(static_cast<uint16_t>(tri.p[k][3]));
      best_.uv[k][1] = static_cast<float>(static_cast<uint16_t>(tri.p[k][4]));
    }
  } else {
    for (auto& pair : best_.uv) pair[0] = pair[1] = 0.0f;
  }
  best_.hit = true;
  return ray_.firstHit != 0;
}

bool MeshRay::Test(const LKDTree& tree, const Vector3& o, const Vector3& d, bool inlineWalk) {
  if (!tree.IsLoaded()) return false;
  const Vector3 end = o + d * ray_.length;
  const Vector3 mn = Min(o, end), mx = Max(o, end);
  int32_t rlo[3], rhi[3];
  for (int a = 0; a < 3; ++a) {
    // The segment's bounds in grid units, one unit wider at both ends to absorb the truncation.
    // They stay fixed during the walk, while cur's box shrinks.
    rlo[a] = Truncate(Get(mn, a) * tree.quantisationFactors[a]) - 1;
    rhi[a] = Truncate(Get(mx, a) * tree.quantisationFactors[a]) + 1;
    if (rlo[a] > tree.gridMaximum[a] || rhi[a] < tree.gridMinimum[a]) return false;
  }
  Vector3 invDir;
  for (int a = 0; a < 3; ++a) {
    const float m = std::fabs(Get(d, a));
    // Stores the reciprocal of the magnitude, because RayMeetsBox works with distances. The cap
    // avoids a division by zero on axes the ray does not move along.
    Set(invDir, a, m <= 1e-9f ? 1e9f : 1.0f / m);
  }
  const uint32_t* nodes = tree.Nodes();
  // A node's first word carries its flags two bits up, so a subtree without a matching flag is
  // skipped whole.
  const uint32_t walkMask = flags_ << 2;
  RayNode stack[RayCast::kDeferredNodes];
  uint32_t depth = 0;
  RayNode cur;
  cur.node = 0;
  for (int a = 0; a < 3; ++a) {
    cur.lo[a] = tree.gridMinimum[a];
    cur.hi[a] = tree.gridMaximum[a];
  }
  constexpr uint32_t kMaxLeaves = 254, kMaxTriangles = 512;
  uint32_t leaves[2 * kMaxLeaves];
  uint32_t leafCount = 0;
  TriangleRef refs[kMaxTriangles];
  for (;;) {
    const uint32_t w0 = nodes[cur.node / 4], w1 = nodes[cur.node / 4 + 1];
    bool popped = true;
    if ((w0 & walkMask) && (inlineWalk || RayMeetsBox(o, d, invDir, cur, tree.dequantisationScales))) {
      if (KdNode::IsLeaf(w0)) {
        if (KdNode::TriangleCount(w1) != 0) {
          if (inlineWalk) {
            if (leafCount < kMaxLeaves) {
              leaves[2 * leafCount] = w0;
              leaves[2 * leafCount + 1] = w1;
              ++leafCount;
            }
          } else {
            const uint32_t leaf[2] = {w0, w1};
            const uint32_t n = tree.DecodeLeafRefs(refs, leaf, kMaxTriangles);
            for (uint32_t i = 0; i < n; ++i) {
              if (TestTriangle(tree, refs[i], o, d)) return true;
            }
          }
        }
      } else {
        const uint32_t a = KdNode::Axis(w0);
        const int32_t u = KdNode::LeftUpper(w1), l = KdNode::RightLower(w1);
        const uint32_t child = KdNode::ChildOffset(w0);
        // The low child ends at u and the high child starts at l, and the two may overlap or leave
        // a gap. With u = 10 and l = 12 a range of 11 to 11 meets neither, popped stays true and
        // the branch ends. If both match, the low child goes first and the high one waits on the
        // stack.
        if (rlo[a] <= u) {
          if (rhi[a] >= l) {
            if (depth < RayCast::kDeferredNodes) {
              RayNode high = cur;
              high.lo[a] = l;
              // Siblings sit side by side: two 4-byte words per node put the high child 8 bytes
              // on.
              high.node = child + 8;
              stack[depth++] = high;
            } else {
              ReportLimit(Limit::RayStack, "the ray walk's deferred nodes");
            }
          }
          cur.hi[a] = u;
          cur.node = child;
          popped = false;
        } else if (rhi[a] >= l) {
          cur.lo[a] = l;
          cur.node = child + 8;
          popped = false;
        }
      }
    }
    if (popped) {
      if (depth == 0) break;
      cur = stack[--depth];
    }
  }
  if (inlineWalk && leafCount > 0) {
    // The inline walk decodes all gathered leaves in one go, so triangle tests start only after
    // the whole tree walk. At most 254 leaves and 512 references take part.
    const uint32_t n = tree.DecodeRefs(refs, leaves, leafCount, kMaxTriangles);
    for (uint32_t i = 0; i < n; ++i) {
      if (TestTriangle(tree, refs[i], o, d)) return true;
    }
  }
  return false;
}

}  // namespace

bool RayCast::CastImpl(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
                       uint32_t queryFlags, bool inlineWalk) const {
  const Vector3 end = origin + direction * length;
  // A ray along an axis would have bounds without thickness; the margin gives the query a real
  // box.
  const Vector3 widen(0.001f, 0.001f, 0.001f);
  const Vector3 lo = Min(origin, end) - widen, hi = Max(origin, end) + widen;
  const float mn[3] = {lo.x, lo.y, lo.z}, mx[3] = {hi.x, hi.y, hi.z};
  // One buffer per thread, sized on first use, saves an allocation per cast. Its contents last
  // only until the next cast on that thread.
  thread_local std::vector<StaticRecord*> records(kMaxRecords);
  const int32_t n = world.BroadPhase().QueryStatic(mn, mx, records.data(), kMaxRecords);
  const StaticMaterial* materials = materialTable ? materialTable : world.StaticMaterials();
  Best kept;
  kept.t = length;
  const StaticRecord* keptRecord = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const StaticRecord* record = records[static_cast<size_t>(i)];
    if (!record || !record->shape || record->shape->type != kShapeTriangleMesh) continue;
    const auto* mesh = static_cast<const kpShapeTriangleMesh*>(record->shape);
    if (!mesh->tree) continue;
    Matrix4 inverse;
    // The inverse assumes a rigid transform. Rotation and translation keep lengths, so t values
    // from different meshes can be compared directly.
    Matrix4::InverseRigid(inverse, record->transform);
    Best best;
    best.t = length;
    MeshRay walker(*this, materials, queryFlags, best);
    // The return value is not needed, since best.hit tells the outcome. firstHit therefore ends
    // the walk of one mesh only; the other records are still tried and the nearest of their hits
    // wins.
    walker.Test(*mesh->tree, TransformPoint(inverse, origin), RotateVector(inverse, direction), inlineWalk);
    if (best.hit && best.t < kept.t) {
      kept = best;
      keptRecord = record;
    }
  }
  // A miss leaves hit untouched.
  if (!keptRecord) return false;
  const Matrix4& m = keptRecord->transform;
  hit.t = kept.t;
  hit.material = kept.material;
  if (wantNormal) {
    const Vector3 face = (kept.corners[1] - kept.corners[0]).Cross(kept.corners[2] - kept.corners[0]);
    // The corners are in mesh space, so the normal only needs rotating; a triangle without area
    // gets the mesh's own y axis.
    const Vector3 nrm = RotateVector(m, NormalizeOr(face, Vector3(0, 1, 0)));
    hit.normal[0] = nrm.x;
    hit.normal[1] = nrm.y;
    hit.normal[2] = nrm.z;
  }
  if (wantTriangle) {
    for (int k = 0; k < 3; ++k) {
      const Vector3 w = TransformPoint(m, kept.corners[k]);
      hit.triangle[3 * k] = w.x;
      hit.triangle[3 * k + 1] = w.y;
      hit.triangle[3 * k + 2] = w.z;
    }
  }
  if (wantTextureCoordinates) {
    const float w0 = 1.0f - kept.u - kept.v;
    // u weighs corner 1, v corner 2 and w0 the rest. The scale maps the 16-bit range to below 1,
    // so a stored 32768 becomes 0.5.
    hit.u = (kept.uv[0][0] * w0 + kept.uv[1][0] * kept.u + kept.uv[2][0] * kept.v) * (1.0f / 65536.0f);
    hit.v = (kept.uv[0][1] * w0 + kept.uv[1][1] * kept.u + kept.uv[2][1] * kept.v) * (1.0f / 65536.0f);
  }
  return true;
}

bool RayCast::Cast(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
                   uint32_t queryFlags) const {
  return CastImpl(world, origin, direction, hit, queryFlags, false);
}

// Gives up the box test at each node in return for decoding the leaves in one batch; hits are
// judged by the same TestTriangle as in Cast.
bool RayCast::CastInline(const World& world, const Vector3& origin, const Vector3& direction, RayHit& hit,
                         uint32_t queryFlags) const {
  return CastImpl(world, origin, direction, hit, queryFlags, true);
}

}  // namespace KC
