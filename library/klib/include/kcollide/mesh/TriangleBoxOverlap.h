#pragma once
// The mesh query's exact test of a triangle against a box, one triangle at a
// time and four at once. Both forms give the same answer for every input,
// bit for bit, so a query may use either without changing what it returns.

#include "kcollide/math/KcMath.h"

#include <cstdint>

namespace KC {

// The ten-axis test (the triangle's normal and its three edges crossed with
// the three box axes) of a triangle q given in the box's frame against a box
// of half extents h centred on the origin; touching counts as overlap. The
// box's own three axes are not tested, so a triangle beside the box may pass.
bool TriangleOverlapsBox(const Vector3 q[3], const float h[3]);

// Four triangles in lanes: q[3 * k + a][lane] is coordinate a of vertex k of
// the triangle in that lane. Returns bit lane set where that triangle passes
// TriangleOverlapsBox.
uint32_t TrianglesOverlapBox4(const float q[9][4], const float h[3]);

}  // namespace KC
