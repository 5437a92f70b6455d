#pragma once
// Soft-body data handed to the deformation jobs as memory segments, and the
// job-processing object that a job body builds on its stack, binds to the
// segments and runs the kernels on. Segments point straight into the soft
// body's arrays, so every kernel works in place.

#include "kcollide/softbody/SoftBodySolve.h"

namespace KC {

// One memory segment; an absent one is size 0 and a null address.
struct JobSegment {
  uint32_t size = 0;
  uint32_t spare = 0;
  void* address = nullptr;
};

constexpr uint32_t kJobSegmentBytes = 16384;
// Head segments of at most 16,384 bytes; the tail is not limited.
void SplitTwo(JobSegment out[2], void* address, uint32_t bytes);
// The size is first raised to a multiple of 16.
void SplitThree(JobSegment out[3], void* address, uint32_t bytes);

struct ConstraintSegments {
  JobSegment distances[2];
  JobSegment altitudes[3];
  JobSegment anchors;
  uint32_t distanceCount = 0;
};

struct SimulationSegments {
  JobSegment settings;
  JobSegment sphereNodes;
  JobSegment sphereFloor;
  JobSegment planes;
  JobSegment timeStep;  // the time step and its reciprocal
  JobSegment nodes[2];
  uint16_t firstSphereNode = 0;
  uint32_t sphereCount = 0;
  ConstraintSegments constraints;
};

struct ResetSegments {
  JobSegment restPositions;
  JobSegment nodes[2];
  ConstraintSegments constraints;
};

struct CollisionSegments {
  JobSegment transform;
  JobSegment settings;
  JobSegment nodes[2];
};

struct NodesAndAltitudesSegments {
  JobSegment nodes[2];
  JobSegment altitudes[3];
};

// Region rules shared by the soft body and the jobs: every record inside the
// box (against the rest positions) takes the stiffness; each returns how many
// changed.
uint32_t SetDistanceStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness);
uint32_t SetAltitudeStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness);
uint32_t SetAnchorStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness);
void SetStiffnesses(SoftBodyView& view, float distance, float altitude, float anchor);

class SoftBody_JobProcessing {
 public:
  SoftBody_JobProcessing();
  virtual ~SoftBody_JobProcessing() = default;
  SoftBody_JobProcessing(const SoftBody_JobProcessing&) = delete;
  SoftBody_JobProcessing& operator=(const SoftBody_JobProcessing&) = delete;

  // wakeList: the buffer for bodies to wake (its count is set to 0).
  void BindSimulation(const SimulationSegments& segments, const JobSegment& wakeList);
  void BindReset(const ResetSegments& segments);
  void BindConstraints(const ConstraintSegments& segments);
  // output: the plane batch buffer (header, then records).
  void BindCollision(const CollisionSegments& segments, const JobSegment& output);
  void BindNodesAndAltitudes(const NodesAndAltitudesSegments& segments);

  void ResetToRest() { ResetViewToRest(view); }
  void SetStiffnesses(float distance, float altitude, float anchor) {
    KC::SetStiffnesses(view, distance, altitude, anchor);
  }
  uint32_t SetDistanceStiffnessInBox(const Vector4& c, const Vector4& h, float k) {
    return KC::SetDistanceStiffnessInBox(view, c, h, k);
  }
  uint32_t SetAltitudeStiffnessInBox(const Vector4& c, const Vector4& h, float k) {
    return KC::SetAltitudeStiffnessInBox(view, c, h, k);
  }
  uint32_t SetAnchorStiffnessInBox(const Vector4& c, const Vector4& h, float k) {
    return KC::SetAnchorStiffnessInBox(view, c, h, k);
  }
  void RebuildRestState();
  void AdoptShape();
  void ClampCollisionNodes();
  // Never wakes a body: bodies of two-way anchors go to the wake list.
  void Step(const Vector4& stepVector);
  // Appends a plane to the output batch; a full batch drops it and says so.
  bool EmitCollisionPlane(uint16_t node, const Vector4& point, const Vector4& normal);
  uint32_t FinishCollisionPlanes();
  void CopyTimeStep(void* destination) const;

  SoftBodySettings settings;
  Vector4 timeStep;
  Vector4 inverseTimeStep;
  SoftBodyView view;  // nodes, rest positions, anchors, constraints, planes
  uint16_t firstSphereNode = 0;
  PlaneBatchHeader* planeBatch = nullptr;
  uint32_t planeCapacity = 0;
  WakeList* wakeList = nullptr;
  uint32_t wakeCapacity = 0;
  Matrix4 transform;
  const uint16_t* sphereNodeIndices = nullptr;
  uint32_t sphereCount = 0;
  Vector4 sphereFloor;
};

class SoftBodyDeformable_JobProcessing : public SoftBody_JobProcessing {};

}  // namespace KC
