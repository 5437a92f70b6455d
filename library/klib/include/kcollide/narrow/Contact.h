#pragma once
// The contact record every collision routine writes, the triangle-list element
// and the stateless narrow-phase routines that involve a sphere. Transforms are
// row-vector matrices: rows 0-2 the axes, row 3 the translation.

#include "kcollide/math/KcMath.h"

#include <cstdint>

namespace KC {

// 14 words. Routines write only the fields they name; the rest keep what the
// caller's array held.
struct Contact {
  Vector3 position;
  Vector3 normal;
  Vector3 velocity1;  // point velocity of body 1
  Vector3 velocity2;  // point velocity of body 2 (zero for the static world)
  float depth = 0.0f;
  uint32_t material = 0;
};
static_assert(sizeof(Contact) == 56, "contacts are 14 words");

// One triangle of a list, world space unless stated. Vertices start on
// 16-byte boundaries; w is never read.
struct alignas(16) TriangleRecord {
  uint32_t material = 0;
  uint32_t edgeMask = 0;       // bit 0 edge P0-P1, bit 1 P1-P2, bit 2 P2-P0: contacts not wanted
  uint32_t triangleFlags = 0;  // bit 0: the corners carry texture coordinates
  uint32_t spare = 0;
  float P0[4] = {0, 0, 0, 0};
  float P1[4] = {0, 0, 0, 0};
  float P2[4] = {0, 0, 0, 0};

  Vector3 V0() const { return Vector3(P0[0], P0[1], P0[2]); }
  Vector3 V1() const { return Vector3(P1[0], P1[1], P1[2]); }
  Vector3 V2() const { return Vector3(P2[0], P2[1], P2[2]); }
  void SetVertices(const Vector3& a, const Vector3& b, const Vector3& c);
};
static_assert(sizeof(TriangleRecord) == 64, "triangle records are 64 bytes");

// Closest-feature codes: the mask of the edges the feature belongs to.
enum TriangleFeature : int {
  kFeatureFace = 0,
  kFeatureEdge01 = 1,
  kFeatureEdge12 = 2,
  kFeatureVertex1 = 3,
  kFeatureEdge20 = 4,
  kFeatureVertex0 = 5,
  kFeatureVertex2 = 6,
};

// Normal from sphere 2 toward sphere 1. Coincident centres take the normal
// (0, 1, 0) (the formula would divide by zero).
int CollideSphereSphere(float radius1, const Matrix4& transform1, float radius2, const Matrix4& transform2,
                        Contact* out, int maxCount);

// boxData: centre in the box's frame, then the three half extents. Normal
// from the sphere into the box.
int CollideSphereBox(float radius, const Matrix4& sphereTransform, const float* boxData,
                     const Matrix4& boxTransform, Contact* out, int maxCount);

int ClosestPointOnTriangle(const Vector3& x, const Vector3& p0, const Vector3& p1, const Vector3& p2,
                           Vector3* point);

// Normal from the triangle toward the sphere; one-sided triangles push a
// centre lying behind through to the front.
int CollideSphereTriangle(float radius, const Matrix4& sphereTransform, const Vector3& unused,
                          const TriangleRecord& triangle, Contact* out, int maxCount);

// Box against box (separating axes, then one edge contact or the incident
// face clipped to the reference face). Normals from box 2 toward box 1.
int CollideBoxBox(const float* boxData1, const Matrix4& transform1, const float* boxData2,
                  const Matrix4& transform2, Contact* out, int maxCount);

// Clips a quadrilateral (4 points x, y) against the rectangle |x| < hx, |y| < hy;
// writes at most 8 points (x, y pairs) and returns their number.
int ClipQuadToRectangle(float hx, float hy, const float* quad, float* out);

// Chooses m of n (at most 8) points spread around their centroid, starting at i0.
void CullContactPoints(int n, const float* points, int m, int i0, int* indices);

}  // namespace KC
