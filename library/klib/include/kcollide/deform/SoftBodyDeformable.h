#pragma once
// The soft body behind a car's deformable shell, simulated in the car's own
// frame. Its collision nodes carry a compound of spheres that becomes the
// car body's collision shape, so the rigid car meets the world through
// spheres that follow the dented shell.

#include "kcollide/body/Body.h"
#include "kcollide/deform/SoftBodyJobs.h"
#include "kcollide/softbody/SoftBody.h"

#include <vector>

namespace KC {

class kpShapeCompound;

class SoftBodyDeformable : public SoftBody {
 public:
  SoftBodyDeformable(Body* carBody, uint32_t nodeCount, const Vector4* nodePositions, uint32_t altitudeIndexCount,
                     const uint16_t* altitudeIndices, uint32_t distanceIndexCount, const uint16_t* distanceIndices,
                     uint32_t sphereCount, const Vector4* sphereCentres, float sphereRadius);
  ~SoftBodyDeformable() override;

  void Finalize();
  void DropPinnedAltitudeConstraints();
  void CaptureTransform(uint32_t flag);
  void UpdateCollisionSpheres();

  void SetStiffnessSettings(float distance, float altitude);
  void SetStiffnesses(float distance, float altitude, float anchor);
  // Every distance and altitude constraint back to the base settings'
  // stiffness, every anchor to 0 (what the groups then raise again).
  void ResetStiffness();
  uint32_t SetDistanceStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness);
  uint32_t SetAltitudeStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness);
  uint32_t SetAnchorStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness);
  uint32_t PinNodesInBox(const Vector4& centre, const Vector4& half);
  uint32_t AnchorNodesInBox(const Vector4& centre, const Vector4& half);

  int32_t FindAltitudeConstraintAt(float x, float y, float z) const;
  void DrawAltitudeConstraint(int32_t index, uint32_t unused, kpDebugVisualizer* visualizer, const Matrix4& matrix);
  void DrawCollisionView(kpDebugVisualizer& visualizer) const;
  void DrawStiffnessView(kpDebugVisualizer& visualizer, const Matrix4& matrix) const;

  // The job data, as segments into this body's arrays.
  void ExportAltitudeConstraints(JobSegment out[3]);
  void ExportConstraints(ConstraintSegments& out);
  void ExportSimulation(SimulationSegments& out);
  void ExportReset(ResetSegments& out);
  void ExportCollision(CollisionSegments& out);
  void ExportNodesAndAltitudes(NodesAndAltitudesSegments& out);

  Matrix4 transform;
  Matrix4 previousTransform;
  Vector4 velocity;
  Vector4 previousVelocity;
  std::vector<SoftBodyPlane> planeRecords;
  std::vector<SoftBodyPlane> ownerRecords;
  int32_t activeAltitudeCount = 0;
  kpShapeCompound* spheres = nullptr;
  Body anchorBody;
  Body* carBody = nullptr;
  uint16_t firstSphereNode = 0;
  std::vector<uint16_t> sphereNodes;  // padded to whole 16-byte blocks
  uint32_t sphereCount = 0;
  Vector4 nodeBoxMin;
  Vector4 nodeBoxMax;
  Vector4 nodeBoxLow;
  Vector4 sphereFloor;
  int32_t highlightedAltitudeConstraint = -1;
};

}  // namespace KC
