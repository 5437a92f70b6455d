#pragma once
// What the deformable body's prepare operations write into the payload of a
// deformation job template, and the requests cars post to the runner. The
// segment lists do not fit a 208-byte payload with 64-bit addresses, so the
// payload points at the descriptor the deformable body keeps for that job.

#include "kcollide/deform/DeformJobKernels.h"
#include "kcore/thread/JobQueue.h"

#include <cstdint>

namespace KGAME {

class Deformable;
using KC::Vector4;

// Bytes of a job record and of the payload after the queue's 48-byte header.
constexpr uint32_t kDeformJobRecordSize = 256;
constexpr uint32_t kDeformPayloadSize = kDeformJobRecordSize - 48;

enum DeformRequestType : int32_t {
  kDeformReset = 0,
  kDeformReloadSettings = 1,
  kDeformStaticImpact = 2,
  kDeformDynamicImpact = 3,
  kDeformCarImpact = 4,
  kDeformSimulate = 5,
  kDeformWreck = 6,
  kDeformUpdateTransforms = 7,
  kDeformUpdateRemap = 9,
  // Collision planes from the static scene ("Deform_CRStatic"), appended to
  // the soft body's planes for its next simulation step.
  kDeformStaticProbe = 10,
  kDeformFlushMarker = 0x7FFFFFFF,
};

// A request record, copied by value into the runner's ring and out of it.
struct alignas(16) DeformRequest {
  int32_t type = 0;
  uint32_t serial = 0;  // reload: the queued table edit it applies
  Deformable* target = nullptr;
  Vector4 vectorA;  // impacts: the unit direction of the push
  Vector4 vectorB;  // impacts: the point of contact
  Vector4 vectorC;  // step parameters: step in x, impact scale in z, blend in w
};

struct SimulatePayload {
  const KC::SimulationSegments* segments;
  KC::JobSegment wakeList;
  const KC::DeformSettingsBlock* settings;
  KC::DeformMatrixContext matrices;
  Vector4 step;
  void* timeStepDestination;
};

struct ResetPayload {
  const KC::ResetSegments* segments;
  const KC::DeformSettingsBlock* settings;
  const KC::StiffnessRegion* regions;
  uint32_t regionCount;
  KC::DeformMatrixContext matrices;
};

struct WreckPayload {
  const KC::ConstraintSegments* segments;
};

struct CollisionPayload {
  const KC::CollisionSegments* segments;
  KC::JobSegment output;  // the plane batch
  const KC::DeformSettingsBlock* settings;
  uint32_t wrecked;
  Vector4 direction;
  Vector4 point;
  Vector4 step;
};

struct StaticCollisionPayload {
  const KC::CollisionSegments* segments;
  KC::JobSegment output;  // the plane batch
  const KC::CollisionSnapshot* scene;  // read under the runner's StaticSceneReader
};

struct TransformPayload {
  const KC::NodesAndAltitudesSegments* segments;
  KC::DeformMatrixContext matrices;
  Vector4 step;
};

struct RemapPayload {
  KC::DeformMatrixContext matrices;
};

// The payload of a job record as the given layout.
template <class T>
T& PayloadOf(KCORE::JobHeader* job) {
  static_assert(sizeof(T) <= kDeformPayloadSize);
  return *static_cast<T*>(KCORE::JobPayload(job));
}

static_assert(sizeof(SimulatePayload) <= kDeformPayloadSize && sizeof(ResetPayload) <= kDeformPayloadSize &&
              sizeof(CollisionPayload) <= kDeformPayloadSize && sizeof(TransformPayload) <= kDeformPayloadSize &&
              sizeof(StaticCollisionPayload) <= kDeformPayloadSize);

}  // namespace KGAME
