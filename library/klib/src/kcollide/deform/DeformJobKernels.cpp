/*
 * Does the numeric work of a deforming body on plain views and contexts: matrices that follow the
 * tetrahedra, stiffness changes by region, and collision planes for impacts and static geometry.
 * UpdateTransformMatrices writes the constraint matrices first and then has UpdatePanelMatrices
 * derive the panel matrices from them, so that order matters. ResetMatrices rewrites both sets
 * without blending. ApplyImpact and StaticCollision move no node themselves; they add planes
 * through EmitCollisionPlane, which needs a bound plane batch.
 */
#include "kcollide/deform/DeformJobKernels.h"

#include "kcollide/deform/DeformKernels.h"

namespace KC {

namespace {

float& At(Matrix4& m, int r, int c) { return m.m[r * 4 + c]; }

// Constraint i owns matrix slot i, so callers stop at the first index that reaches
// kDeformPanelBase: the later ones would not fit either.
bool AltitudeSlotFree(uint32_t i) {
  if (i < kDeformPanelBase) return true;
  ReportLimit(Limit::DeformMatrices, "altitude-constraint matrices");
  return false;
}

bool MatrixInSlot(uint32_t i) {
  if (i < kDeformMatricesPerSlot) return true;
  ReportLimit(Limit::DeformMatrices, "panel matrices");
  return false;
}

}  // namespace

// Rows 0 to 2 hold the edges from corner 0 to corners 1, 2 and 3, and row 3 holds corner 0. As row
// vectors, (0, 0, 0, 1) therefore maps to corner 0 and (1, 0, 0, 1) to corner 1.
Matrix4 AltitudeFrame(const SoftBodyNode* nodes, const SoftBodyAltitude& c) {
  const Vector4 p0 = nodes[c.nodes[0]].position;
  const Vector4 rows[3] = {nodes[c.nodes[1]].position - p0, nodes[c.nodes[2]].position - p0,
                           nodes[c.nodes[3]].position - p0};
  Matrix4 f;
  for (int r = 0; r < 3; ++r) {
    At(f, r, 0) = rows[r].x;
    At(f, r, 1) = rows[r].y;
    At(f, r, 2) = rows[r].z;
    At(f, r, 3) = 0.0f;
  }
  At(f, 3, 0) = p0.x;
  At(f, 3, 1) = p0.y;
  At(f, 3, 2) = p0.z;
  At(f, 3, 3) = 1.0f;
  return f;
}

void UpdateTransformMatrices(const SoftBodyView& view, DeformMatrixContext& context, const Vector4& stepVector) {
  const float t = stepVector.w;
  for (uint32_t i = 0; i < view.altitudeCount; ++i) {
    if (!AltitudeSlotFree(i)) break;
    const Matrix4 target = context.restMatrices[i] * AltitudeFrame(view.nodes, view.altitudes[i]);
    Matrix4& m = context.deformMatrices[i];
    // Element (3, 3) serves as a flag beside the transform and has to be read before the blend
    // overwrites it.
    const bool valid = At(m, 3, 3) > 0.16f;
    // Moves each element the fraction t of the way to its target: from 1 towards 2 with t 0.25
    // gives 1.25.
    for (int k = 0; k < 16; ++k) m.m[k] = m.m[k] + (target.m[k] - m.m[k]) * t;
    // Sums the squared differences between the 3x3 part and identity; translation is left out. One
    // axis stretched to 1.5 adds 0.25.
    float away = 0.0f;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const float d = At(m, r, c) - (r == c ? 1.0f : 0.0f);
        away += d * d;
      }
    if (!(valid && away > 0.16f)) At(m, 3, 3) = 0.0f;
  }
  UpdatePanelMatrices(context);
}

void UpdatePanelMatrices(DeformMatrixContext& context) {
  for (uint32_t r = 0; r < context.remapCount; ++r) {
    PanelRemapRecord& record = context.remapRecords[r];
    // State 2 is frozen and keeps its last panel matrices. State 1 gets one more update below and
    // then becomes 2; other states are recomputed on each call.
    if (record.state == 2) continue;
    for (uint32_t k = 0; k < record.count; ++k) {
      const uint32_t source = record.indices[k];
      const uint32_t target = record.base + k;
      if (!MatrixInSlot(source) || !MatrixInSlot(target)) continue;
      // Works on a copy with (3, 3) set to 1, because that element scales the record's translation
      // in the product. The source's own value is then put back in the result, so the panel
      // carries the same flag as its constraint.
      Matrix4 s = context.deformMatrices[source];
      const float w = At(s, 3, 3);
      At(s, 3, 3) = 1.0f;
      Matrix4 result = s * record.transform;
      At(result, 3, 3) = w;
      context.deformMatrices[target] = result;
    }
    if (record.state == 1) record.state = 2;
  }
}

// Constraint matrices come first because the panel copies read them. With the record transform set
// to identity a plain copy is enough, and state 0 lets UpdatePanelMatrices work again on records
// that were frozen.
void ResetMatrices(const SoftBodyView& view, DeformMatrixContext& context) {
  for (uint32_t i = 0; i < view.altitudeCount; ++i) {
    if (!AltitudeSlotFree(i)) break;
    context.deformMatrices[i] = context.restMatrices[i] * AltitudeFrame(view.nodes, view.altitudes[i]);
  }
  for (uint32_t r = 0; r < context.remapCount; ++r) {
    PanelRemapRecord& record = context.remapRecords[r];
    record.transform = Matrix4::Identity();
    record.state = 0;
    for (uint32_t k = 0; k < record.count; ++k) {
      const uint32_t source = record.indices[k];
      const uint32_t target = record.base + k;
      if (MatrixInSlot(source) && MatrixInSlot(target)) context.deformMatrices[target] = context.deformMatrices[source];
    }
  }
}

// Zero or a negative stiffness means "leave this kind alone", so a region cannot switch
// constraints off. Regions apply in order, and where two overlap the later one wins.
void ApplyStiffnessRegions(SoftBodyView& view, const StiffnessRegion* regions, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const StiffnessRegion& r = regions[i];
    if (r.distanceStiffness > 0.0f) SetDistanceStiffnessInBox(view, r.centre, r.halfExtents, r.distanceStiffness);
    if (r.altitudeStiffness > 0.0f) SetAltitudeStiffnessInBox(view, r.centre, r.halfExtents, r.altitudeStiffness);
    if (r.anchorStiffness > 0.0f) SetAnchorStiffnessInBox(view, r.centre, r.halfExtents, r.anchorStiffness);
  }
}

// Gives each movable, non-excluded node strictly inside impactRadius a plane through its displaced
// position, with the impact direction as normal. The push is c.x * c.z, capped at
// impactMaxMovement: 2 * 0.3 with a cap of 0.5 moves the plane by 0.5.
void ApplyImpact(SoftBody_JobProcessing& processing, const DeformSettingsBlock& settings, uint32_t wrecked,
                 const Vector4& c, const Vector4& direction, const Vector4& point) {
  const float push = c.x * c.z;
  const float m = push < settings.impactMaxMovement ? push : settings.impactMaxMovement;
  Vector4 displacement = direction * m;
  // While wrecked is zero only a fifth of the y movement is kept, so 0.5 straight down becomes
  // 0.1.
  if (!wrecked) displacement = Mul(displacement, Vector4(1.0f, 0.2f, 1.0f, 0.0f));
  const float r = settings.impactRadius;
  const SoftBodyView& view = processing.view;
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    const SoftBodyNode& n = view.nodes[i];
    // Written as a negated comparison so that a NaN inverse mass skips the node too.
    if (!(n.inverseMass > 0.0f) || n.collisionExclusion != 0.0f) continue;
    Vector4 d = n.position - point;
    d.w = 0.0f;
    if (!(Dot3(d, d) < r * r)) continue;
    processing.EmitCollisionPlane(static_cast<uint16_t>(i), n.position + displacement, direction);
  }
}

// The widening goes on the half extents only, so the centre stays put: x from -1 to 3 widened by 1
// gives centre 1 and half extent 3. With no nodes the box is left untouched.
bool NodeQueryBox(const SoftBodyNode* nodes, uint32_t count, const Vector3& widen, QueryBox& box) {
  if (count == 0) return false;
  Vector3 lo = nodes[0].position.XYZ(), hi = lo;
  for (uint32_t i = 1; i < count; ++i) {
    lo = Min(lo, nodes[i].position.XYZ());
    hi = Max(hi, nodes[i].position.XYZ());
  }
  for (int a = 0; a < 3; ++a) {
    box.centre[a] = 0.5f * (Get(lo, a) + Get(hi, a));
    box.halfExtents[a] = 0.5f * (Get(hi, a) - Get(lo, a)) + Get(widen, a);
  }
  return true;
}

// Finds nodes that have gone through static geometry by sweeping a sphere from the box centre to
// each movable node, then emits a plane that brings the node back. One triangle query serves all
// sweeps. Returns the number of planes the batch accepted.
uint32_t StaticCollision(SoftBody_JobProcessing& processing, const CollisionSnapshot& scene) {
  const SoftBodyView& view = processing.view;
  // Widened by 1 in x and z, and in y by the probe radius: a node within the
  // radius above a floor reaches it.
  QueryBox box;
  if (!NodeQueryBox(view.nodes, view.nodeCount, Vector3(1.0f, kStaticProbeRadius, 1.0f), box)) return 0;
  const Vector3 centre(box.centre[0], box.centre[1], box.centre[2]);
  const Matrix4& m = processing.transform;
  TriangleRecord triangles[kStaticProbeTriangles];
  const uint32_t count = QueryShapesInTree(scene, box, m, scene.materials, triangles, kStaticProbeTriangles, 1);
  if (count == 0) return 0;

  // The sweeps start inside the body, where the rigid body keeps clear of
  // the static scene; the plane records are in the body's frame.
  const Vector3 from = TransformPoint(m, centre);
  const Vector3 origin = Row(m, 3);
  uint32_t planes = 0;
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    const SoftBodyNode& node = view.nodes[i];
    if (!(node.inverseMass > 0.0f) || node.collisionExclusion != 0.0f) continue;
    const Vector3 at = TransformPoint(m, node.position.XYZ());
    ProbeSegment sweep;
    for (int a = 0; a < 3; ++a) {
      sweep.start[a] = Get(from, a);
      sweep.motion[a] = Get(at - from, a);
    }
    ProbeHit hit;
    // Goes in as the upper limit for a contact and comes back as the fraction of the path at the
    // first one.
    float fraction = 1.0f;
    if (!SweepSphereTriangles(hit, sweep, kStaticProbeRadius, triangles, static_cast<int32_t>(count), &fraction, true))
      continue;
    const Vector3 normal(hit.normal[0], hit.normal[1], hit.normal[2]);
    const Vector3 touching = from + (at - from) * fraction;
    // Distance along the normal from the node back to where the sphere touched. For a floor at y 0
    // and a radius of 0.2, a node at y -0.1 gives 0.3; zero or less needs no plane.
    const float beyond = (touching - at).Dot(normal);
    if (!(beyond > 0.0f)) continue;
    // The factor puts the plane a hair past the touching position. The origin is subtracted before
    // the inverse rotation to undo the transform in the right order; the normal is a direction and
    // is only rotated.
    const Vector3 point = InverseRotateVector(m, at + normal * (1.0001f * beyond) - origin);
    const Vector3 localNormal = InverseRotateVector(m, normal);
    if (processing.EmitCollisionPlane(static_cast<uint16_t>(i), Vector4(point, 0.0f), Vector4(localNormal, 0.0f)))
      ++planes;
  }
  return planes;
}

}  // namespace KC
