/*
 * Turns antiportals into occluder volumes as seen from an eye point and tests boxes against them.
 * SelectOccluders builds a volume per candidate, sorts by distance, drops those already covered by
 * an accepted one and writes the remaining planes into the frustum. BoxHiddenByOccluders then
 * reads those planes, so selection must be redone when the eye moves. Plane normals point into the
 * hidden region, so a positive distance to all planes of one occluder means hidden.
 */
#include "kvisual/visibility/Antiportal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kcore/container/RadixSort.h"

namespace KVISUAL {
namespace {

using KCORE::Vector3;
using KCORE::Vector4;

// Which face of a box antiportal faces the eye, by the eye's place along the
// box's two edges from vertex 0 (row = first class + 3 * second class).
constexpr uint8_t kSilhouette[9][4] = {
    {4, 5, 6, 7}, {0, 1, 6, 7}, {0, 1, 2, 3}, {4, 5, 1, 0}, {0, 1, 2, 3},
    {7, 6, 2, 3}, {3, 2, 1, 0}, {3, 2, 5, 4}, {7, 6, 5, 4},
};

Vector3 Xyz(const Vector4& v) { return {v.x, v.y, v.z}; }

// A zero vector comes back unchanged, which avoids a division by zero for collapsed edges.
Vector3 Unit(const Vector3& v) {
  const float length = v.Length();
  return length > 0.0f ? v * (1.0f / length) : v;
}

// Both ends count as inside: for length 4, -1 gives 0, 4 gives 1 and 5 gives 2. A zero-length edge
// projects to 0 and gives 1.
int SlabClass(float along, float length) { return along < 0.0f ? 0 : along <= length ? 1 : 2; }

Vector4 AntiportalPlaneThrough(const Vector3& normal, const Vector3& point) { return {normal, -normal.Dot(point)}; }

// One buffer is reused by all calls to SelectOccluders, so calls on different threads must not
// overlap. Its size is the limit that AcceptOccluder relies on.
std::vector<OccluderVolume>& AcceptedVolumes() {
  static std::vector<OccluderVolume> accepted(KCORE::Frustum::kOccluders);
  return accepted;
}
uint32_t g_lastOccluderCount = 0;

}  // namespace

Antiportal MakeAntiportal(const AntiportalRecord& record, const KCORE::Matrix4& placement) {
  Antiportal antiportal;
  for (int i = 0; i < 8; ++i) {
    const Vector4 local(record.vertices[i][0], record.vertices[i][1], record.vertices[i][2], 1.0f);
    antiportal.vertices[i] = placement.Transform(local);
  }
  antiportal.vertexCount = record.zeroForPlane == 0 ? 4 : 8;
  return antiportal;
}

void AntiportalBox(const Antiportal& antiportal, Vector3* centre, Vector3* halfExtent) {
  Vector3 lo = Xyz(antiportal.vertices[0]), hi = lo;
  for (int i = 1; i < 4; ++i) {
    const Vector3 p = Xyz(antiportal.vertices[i]);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // Padding gives a flat quad some thickness: one lying at z = 5 spans 4 to 6, a half extent of 1
  // instead of 0.
  lo -= Vector3(1.0f, 1.0f, 1.0f);
  hi += Vector3(1.0f, 1.0f, 1.0f);
  *centre = (lo + hi) * 0.5f;
  *halfExtent = (hi - lo) * 0.5f;
}

// Fills entry 0 with the quad's own plane, 1 to 4 with the side planes, 5 to 8 with the corners
// and 9 with the point nearest the eye. The returned squared distance is the sort key in
// SelectOccluders.
float BuildOccluderVolume(OccluderVolume& out, const Antiportal& antiportal, const Vector3& eye) {
  // 1. The quad: the antiportal itself, or the box face towards the eye.
  Vector3 p[4];
  if (antiportal.vertexCount == 4) {
    for (int i = 0; i < 4; ++i) p[i] = Xyz(antiportal.vertices[i]);
  } else {
    const Vector3 v0 = Xyz(antiportal.vertices[0]);
    const Vector3 edge1 = Xyz(antiportal.vertices[7]) - v0;
    const Vector3 edge2 = Xyz(antiportal.vertices[4]) - v0;
    const Vector3 toEye = eye - v0;
    const int first = SlabClass(toEye.Dot(Unit(edge1)), edge1.Length());
    const int second = SlabClass(toEye.Dot(Unit(edge2)), edge2.Length());
    // Both classes lie in 0 to 2, so the index stays within the nine rows; first 2 and second 1
    // select row 5.
    const uint8_t* row = kSilhouette[first + 3 * second];
    for (int i = 0; i < 4; ++i) p[i] = Xyz(antiportal.vertices[row[i]]);
  }
  // 2. Own normal and side normals (edge times the vector from the eye to its start).
  Vector3 n = Unit((p[3] - p[0]).Cross(p[1] - p[0]));
  Vector3 sides[4];
  for (int i = 0; i < 4; ++i) {
    const Vector3& start = p[i];
    const Vector3& end = p[(i + 1) & 3];
    // The cross product is perpendicular to the edge and to the line from the eye, so each side
    // plane passes through the eye and bounds the quad's shadow.
    sides[i] = Unit((end - start).Cross(start - eye));
  }
  // 3. One common flip puts the eye on the negative side of the own plane.
  if (n.Dot(p[0] - eye) < 0.0f) {
    // The sides follow the same corner order as n, so their signs are wrong exactly when its sign
    // is; flipping only n would turn the sides outward.
    n = -n;
    for (Vector3& s : sides) s = -s;
  }
  // 4. Planes.
  out.entries[0] = AntiportalPlaneThrough(n, p[0]);
  for (int i = 0; i < 4; ++i) out.entries[1 + i] = AntiportalPlaneThrough(sides[i], p[i]);
  for (int i = 0; i < 4; ++i) out.entries[5 + i] = Vector4(p[i], 1.0f);
  // 5. Nearest point: the eye projected onto the quad's plane, clamped into
  // the quad edge by edge.
  Vector3 q = eye - n * (n.Dot(eye) + out.entries[0].w);
  for (int i = 0; i < 4; ++i) {
    const Vector3& start = p[i];
    const Vector3 edge = p[(i + 1) & 3] - start;
    Vector3 inward = Unit(n.Cross(edge));
    // The corner opposite the start shows which side is the interior, so the result does not
    // depend on the winding or on the flip above.
    if (inward.Dot(p[(i + 2) & 3] - start) < 0.0f) inward = -inward;
    const float distance = inward.Dot(q - start);
    // The distance is negative here, so subtracting moves q inward onto the edge line. With a quad
    // spanning x from 0 to 4 and q at 6, the distance is -2 and q ends at 4.
    if (distance < 0.0f) q -= inward * distance;
  }
  out.entries[9] = Vector4(q, 1.0f);
  // 6. Squared distance to the eye.
  return (q - eye).LengthSquared();
}

// Skips a candidate whose four corners all lie within one accepted volume, since it would hide
// nothing new. Being covered only by several volumes together does not count. The caller must
// ensure that count is below the capacity of accepted, as the write is unchecked.
uint32_t AcceptOccluder(const OccluderVolume& candidate, OccluderVolume* accepted, uint32_t count) {
  for (uint32_t a = 0; a < count; ++a) {
    bool hidden = true;
    for (int corner = 5; corner < 9 && hidden; ++corner) {
      const Vector3 point = Xyz(candidate.entries[corner]);
      for (int plane = 0; plane < 5 && hidden; ++plane) {
        hidden = KCORE::PlaneDistance(accepted[a].entries[plane], point) >= 0.0f;
      }
    }
    if (hidden) return count;
  }
  accepted[count] = candidate;
  return count + 1;
}

uint32_t SelectOccluders(const Vector3& eye, const Antiportal* const* found, uint32_t foundCount,
                         KCORE::Frustum& frustum) {
  // Reset first, so that a call finding no antiportals leaves no occluders from an earlier eye
  // position.
  frustum.occluderCount = 0;
  // The cap applies before sorting, so entries beyond it are dropped by their place in found,
  // however near they are.
  const uint32_t count = std::min(std::min(foundCount, kMaxAntiportalQuery), kMaxOccluderCandidates);
  std::vector<OccluderVolume> candidates(count);
  std::vector<float> keys(count);
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) {
    keys[i] = BuildOccluderVolume(candidates[i], *found[i], eye);
    order[i] = i;
  }
  KCORE::RadixSortFloat(keys.data(), order.data(), count, 0);
  std::vector<OccluderVolume>& accepted = AcceptedVolumes();
  uint32_t acceptedCount = 0;
  for (uint32_t i = 0; i < count && acceptedCount < KCORE::Frustum::kOccluders; ++i) {
    // The sort moves indices rather than volumes, hence the access through order. The loop
    // condition keeps acceptedCount inside the buffer.
    acceptedCount = AcceptOccluder(candidates[order[i]], accepted.data(), acceptedCount);
  }
  g_lastOccluderCount = acceptedCount;
  for (uint32_t i = 0; i < acceptedCount; ++i) {
    for (int plane = 0; plane < KCORE::Frustum::kOccluderPlanes; ++plane) {
      frustum.occluders[i][plane] = accepted[i].entries[plane];
    }
  }
  frustum.occluderCount = static_cast<int32_t>(acceptedCount);
  return acceptedCount;
}

uint32_t GetLastOccluderCount() { return g_lastOccluderCount; }

bool BoxInsideOccluder(const Vector4 (&planes)[KCORE::Frustum::kOccluderPlanes], const Vector3& centre,
                       const Vector3& halfExtent) {
  for (const Vector4& plane : planes) {
    // The box's reach along the plane normal: normal (0.6, 0.8, 0) and half extent (1, 2, 3) give
    // 0.6 + 1.6 = 2.2, so the centre must be more than 2.2 behind the plane.
    const float radius =
        std::fabs(plane.x) * halfExtent.x + std::fabs(plane.y) * halfExtent.y + std::fabs(plane.z) * halfExtent.z;
    // Written as a negated comparison so that a NaN distance counts as visible. A box just
    // touching a plane is also visible, and a zero plane from a collapsed edge hides nothing.
    if (!(KCORE::PlaneDistance(plane, centre) > radius)) return false;
  }
  return true;
}

bool BoxHiddenByOccluders(const KCORE::Frustum& frustum, const Vector3& centre, const Vector3& halfExtent) {
  // Clamping keeps the loop inside the occluder array whatever the frustum holds; a count of -1
  // tests nothing and reports the box as visible.
  const int32_t count = std::min<int32_t>(std::max(frustum.occluderCount, 0), KCORE::Frustum::kOccluders);
  for (int32_t i = 0; i < count; ++i) {
    if (BoxInsideOccluder(frustum.occluders[i], centre, halfExtent)) return true;
  }
  return false;
}

}  // namespace KVISUAL
