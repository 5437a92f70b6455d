#pragma once
// Geometric queries shared by physics, cameras, AI and visuals.

#include "kcore/math/Vector.h"

namespace KCORE {

// The point of the segment start + t * direction, t clamped to [0, 1], closest
// to the point. A zero direction gives the start.
Vector3 ClosestPointOnSegment(const Vector3& start, const Vector3& direction, const Vector3& point);

// Slab test of the ray origin + t * direction against an axis-aligned box.
// Entry starts at -FLT_MAX and exit at +FLT_MAX; an axis with a direction of
// exactly 0 fails when the origin lies outside the box on that axis, otherwise
// its two plane parameters narrow entry and exit. False when exit < entry or
// exit < 0; on success both parameters are written (entry is negative when the
// origin is inside). The parameters are in lengths of the direction vector.
bool IntersectRayBox(const Vector3& origin, const Vector3& direction, const Vector3& boxMin,
                     const Vector3& boxMax, float* entry, float* exit);

// Two unit vectors p and q perpendicular to the unit vector n and to each other.
// A zero n gives the x and y axes.
void MakeOrthonormalBasis(const Vector3& n, Vector3* p, Vector3* q);

// True when q, taken to lie in the triangle's plane, is inside the triangle
// (p0, p1, p2) or on its border.
bool PointInTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& q);

// Squared distance from p to the triangle a, a + e0, a + e1; `nearest`, when
// given, receives the closest point of the triangle.
float SquaredDistancePointTriangle(const Vector3& a, const Vector3& e0, const Vector3& e1, const Vector3& p,
                                   Vector3* nearest);

// First fraction t in [0, *fraction) at which a sphere of the radius moving
// from start to start + motion touches the edge origin + s * edge, s in [0, 1].
// On a hit it lowers *fraction to t, writes the touching point of the edge and
// returns true; otherwise it changes nothing.
bool SweepSphereEdge(const Vector3& start, const Vector3& motion, float radius, const Vector3& edgeOrigin,
                     const Vector3& edge, float* fraction, Vector3* point);

}  // namespace KCORE
