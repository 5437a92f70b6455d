#pragma once
// The soft-body step on a flat view of the arrays. The soft body steps itself
// through it, and the deformation jobs step the arrays they were handed, so
// both compute the same bits.

#include "kcollide/softbody/SoftBody.h"

namespace KC {

struct SoftBodyView {
  SoftBodySettings* settings = nullptr;
  Vector4* timeStep = nullptr;
  Vector4* inverseTimeStep = nullptr;
  SoftBodyNode* nodes = nullptr;
  uint32_t nodeCount = 0;
  Vector4* restPositions = nullptr;
  SoftBodyAnchor* anchors = nullptr;
  uint32_t anchorCount = 0;
  SoftBodyAltitude* altitudes = nullptr;
  uint32_t altitudeCount = 0;
  SoftBodyDistance* distances = nullptr;
  uint32_t distanceCount = 0;
  SoftBodyPlane* planes = nullptr;
  uint32_t planeCount = 0;
};

SoftBodyView MakeView(SoftBody& body);

// Called for every two-way anchor whose body the solver integrates, in each
// anchor preparation.
using AnchorWake = void (*)(Body* body, void* context);
// Wakes the body through the world's installed wake function.
void WakeThroughWorld(Body* body, void* unused);

// Lane-wise helpers of the solver.
inline Vector4 Cross3(const Vector4& a, const Vector4& b) {
  return Vector4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}
inline float Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector4 Mul(const Vector4& a, const Vector4& b) { return Vector4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
inline Vector4 MinLanes(const Vector4& a, const Vector4& b) {
  return Vector4(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z, a.w < b.w ? a.w : b.w);
}
inline Vector4 MaxLanes(const Vector4& a, const Vector4& b) {
  return Vector4(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z, a.w > b.w ? a.w : b.w);
}
// -half <= point - centre <= half in all four lanes.
inline bool InBox(const Vector4& point, const Vector4& centre, const Vector4& half) {
  const Vector4 d = point - centre;
  return -half.x <= d.x && d.x <= half.x && -half.y <= d.y && d.y <= half.y && -half.z <= d.z && d.z <= half.z &&
         -half.w <= d.w && d.w <= half.w;
}
// Length with the refined reciprocal square root; zero stays zero.
inline float LengthFromRSqrt(float lengthSquared) {
  return lengthSquared > 0.0f ? lengthSquared * RSqrt(lengthSquared) : 0.0f;
}
// The unit normal of (b - a) x (c - a) with an exact square root and the
// refined reciprocal; false when the three points are on one line.
bool PlaneNormal(const Vector4& a, const Vector4& b, const Vector4& c, Vector4& normal);

// Steps 1 to 4 of a step: integration, damping, prediction, anchor preparation.
void PredictStep(SoftBodyView& view, const Vector4& stepVector, AnchorWake wake, void* wakeContext);
void SolvePlanes(SoftBodyView& view);
void SolveAnchors(SoftBodyView& view);
void SolveAltitudes(SoftBodyView& view);
void SolveDistances(SoftBodyView& view);
// Step 6: velocities from the solved positions.
void FinishStep(SoftBodyView& view);
void StepView(SoftBodyView& view, const Vector4& stepVector, AnchorWake wake, void* wakeContext);
void DampRigidMotion(SoftBodyView& view, float factor);
void ResetViewToRest(SoftBodyView& view);

// Rest altitudes of an altitude record from positions (the four rotations).
void ComputeAltitudes(const SoftBodyNode* nodes, const uint16_t* indices, float scale, float* out);

}  // namespace KC
