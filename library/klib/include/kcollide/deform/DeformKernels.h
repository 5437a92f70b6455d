#pragma once
// Geometric kernels of the car body's deformation: which altitude constraint
// lies under a point, and a swept sphere against a triangle list.

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/narrow/Contact.h"
#include "kcollide/softbody/SoftBody.h"

namespace KC {

// Inside or on the tetrahedron.
bool PointInTetrahedron(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2,
                        const Vector3& q3);
// The point itself when inside, else the nearest point of a face it lies beyond.
Vector3 ClosestPointOnTetrahedron(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2,
                                  const Vector3& q3);
// The first altitude constraint whose rest tetrahedron holds the point, else
// the nearest one (the earlier on a tie); -1 without constraints.
int32_t FindAltitudeConstraint(const Vector4* restPositions, const SoftBodyAltitude* constraints, uint32_t count,
                               const Vector3& point);

// Sweeps a sphere of the radius along the segment against every triangle's
// face, edges and corners (edge masks are not consulted). True when a contact
// lies before *fraction, which then holds it; hit.point is the contact and,
// when wanted, hit.normal points from it to the sphere centre at contact.
bool SweepSphereTriangles(ProbeHit& hit, const ProbeSegment& sweep, float radius, const TriangleRecord* triangles,
                          int32_t count, float* fraction, bool wantNormal);

}  // namespace KC
