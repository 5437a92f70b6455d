#pragma once
// Kernels of the deformation jobs that are not operations of the processing
// object: the per-constraint deformation matrices, the panel matrices, the
// stiffness regions, the impact push and the static probe.

#include "kcollide/deform/SoftBodyJobs.h"
#include "kcollide/query/TriangleGather.h"

namespace KC {

// Matrices of one car's slot: one per altitude constraint from 0, the panels'
// runs from 830 on.
constexpr uint32_t kDeformMatricesPerSlot = 2032;
constexpr uint32_t kDeformPanelBase = 830;
constexpr uint32_t kDeformSlotCount = 24;

// One deformable panel's run of matrices.
struct alignas(16) PanelRemapRecord {
  Matrix4 transform;   // the panel relative to the body
  Vector4 offset;      // from the panel's centre to its rest place, once it came off
  uint32_t count = 0;  // distinct matrix indices in the panel's vertices
  uint32_t state = 0;  // 0 follows the body, 1 one more update then frozen, 2 frozen
  const void* panel = nullptr;
  uint16_t* indices = nullptr;  // count values, ascending
  uint16_t base = 0;            // the first matrix of the run
};

// 48 bytes: box, three weights (0 or less leaves a kind unchanged), one spare word.
struct alignas(16) StiffnessRegion {
  Vector4 centre;
  Vector4 halfExtents;
  float distanceStiffness = 0.0f;
  float altitudeStiffness = 0.0f;
  float anchorStiffness = 0.0f;
  uint32_t spare = 0;
};
static_assert(sizeof(StiffnessRegion) == 48);

// The words of the deformable body's settings block the kernels read.
struct DeformSettingsBlock {
  float damping = 0.0f;
  float distanceStiffness = 0.0f;
  float altitudeStiffness = 0.0f;
  float collisionStiffness = 0.0f;
  int32_t qualityIterations = 0;
  int32_t subSteps = 0;
  float impactRadius = 0.0f;
  float impactMaxMovement = 0.0f;
};
static_assert(sizeof(DeformSettingsBlock) == 32);

// The matrices a job writes, with the panel records.
struct DeformMatrixContext {
  Matrix4* deformMatrices = nullptr;       // the car's slot
  const Matrix4* restMatrices = nullptr;   // the same slot of the rest frames
  PanelRemapRecord* remapRecords = nullptr;
  uint32_t remapCount = 0;
};

// The frame of altitude constraint c: rows P1 - P0, P2 - P0, P3 - P0, then P0 with w 1.
Matrix4 AltitudeFrame(const SoftBodyNode* nodes, const SoftBodyAltitude& c);

// Blend t is the w lane of the step vector.
void UpdateTransformMatrices(const SoftBodyView& view, DeformMatrixContext& context, const Vector4& stepVector);
void UpdatePanelMatrices(DeformMatrixContext& context);
void ResetMatrices(const SoftBodyView& view, DeformMatrixContext& context);
void ApplyStiffnessRegions(SoftBodyView& view, const StiffnessRegion* regions, uint32_t count);
// stepVector c, direction a, contact point p: planes for the free nodes within the impact radius of p.
void ApplyImpact(SoftBody_JobProcessing& processing, const DeformSettingsBlock& settings, uint32_t wrecked,
                 const Vector4& stepVector, const Vector4& direction, const Vector4& point);

// The static scene near a car body: at most this many triangles, probed by
// spheres of this radius (the nodes' skin).
constexpr uint32_t kStaticProbeTriangles = 150;
constexpr float kStaticProbeRadius = 0.1f;
// The box of the nodes' positions, widened per axis; false without nodes.
bool NodeQueryBox(const SoftBodyNode* nodes, uint32_t count, const Vector3& widen, QueryBox& box);

// Planes that hold the free nodes out of the static scene. The triangles in
// the nodes' box (widened by 1 in x and z and by the radius in y) are
// gathered from the snapshot; each free node sweeps a probe sphere from the
// box centre out to itself, and a node the sphere cannot reach without
// touching a triangle gets a plane with the contact normal through its
// position moved out by 1.0001 times how far it lies beyond the contact. Reads the scene only through the snapshot; the
// caller holds a StaticSceneReader. Returns the planes emitted.
uint32_t StaticCollision(SoftBody_JobProcessing& processing, const CollisionSnapshot& scene);

}  // namespace KC
