/*
 * Lets soft-body work run on memory segments instead of on the owning object. Arrays are split at
 * kJobSegmentBytes on the way out, and the Bind methods turn the pieces back into pointers and
 * counts in one SoftBodyView. The matching Bind call has to come first: BindSimulation before
 * Step, BindCollision before EmitCollisionPlane, BindReset before the rest state is rebuilt. Nodes
 * and constraints are changed in place in the caller's memory, while settings and time step are
 * copied.
 */
#include "kcollide/deform/SoftBodyJobs.h"

#include "kcollide/body/Body.h"

#include <cstring>

namespace KC {

namespace {

char* At(void* address, uint32_t offset) { return static_cast<char*>(address) + offset; }

// Uses the first address for the whole array, so the pieces have to lie end to end in memory, as
// SplitTwo and SplitThree leave them. Bytes short of a full element are dropped from the count,
// and zero bytes give a null pointer.
template <class T>
void BindArray(const JobSegment* segments, int count, T*& pointer, uint32_t& n) {
  uint32_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += segments[i].size;
  pointer = bytes ? static_cast<T*>(segments[0].address) : nullptr;
  n = bytes / static_cast<uint32_t>(sizeof(T));
}

// Callback for StepView, with the job object as its context. Without a list wakes are ignored;
// once the list is full, further bodies are reported and left out.
void AppendWake(Body* body, void* context) {
  auto* self = static_cast<SoftBody_JobProcessing*>(context);
  WakeList* list = self->wakeList;
  if (!list) return;
  // Waking twice is waking once: a listed body is not listed again.
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->bodies[i] == body) return;
  if (list->count >= self->wakeCapacity) {
    ReportLimit(Limit::SoftBodyWakeList, "soft-body wake list");
    return;
  }
  list->bodies[list->count++] = body;
}

}  // namespace

// The second piece takes the whole remainder, however large: one and a half times kJobSegmentBytes
// gives a full piece and a half one. Zero bytes give a null address.
void SplitTwo(JobSegment out[2], void* address, uint32_t bytes) {
  out[0] = JobSegment{bytes < kJobSegmentBytes ? bytes : kJobSegmentBytes, 0, bytes ? address : nullptr};
  out[1] = bytes > kJobSegmentBytes ? JobSegment{bytes - kJobSegmentBytes, 0, At(address, kJobSegmentBytes)}
                                    : JobSegment{};
}

void SplitThree(JobSegment out[3], void* address, uint32_t bytes) {
  // Rounds up to a multiple of 16, so 100 bytes become 112. BindArray's division drops this
  // padding as long as it is smaller than one element.
  bytes = (bytes + 15u) & ~15u;
  out[0] = JobSegment{bytes < kJobSegmentBytes ? bytes : kJobSegmentBytes, 0, bytes ? address : nullptr};
  out[1] = JobSegment{};
  out[2] = JobSegment{};
  if (bytes > kJobSegmentBytes) {
    const uint32_t rest = bytes - kJobSegmentBytes;
    out[1] = JobSegment{rest < kJobSegmentBytes ? rest : kJobSegmentBytes, 0, At(address, kJobSegmentBytes)};
  }
  if (bytes > 2 * kJobSegmentBytes) out[2] = JobSegment{bytes - 2 * kJobSegmentBytes, 0, At(address, 2 * kJobSegmentBytes)};
}

// A constraint changes only if both of its ends lie in the box in the rest pose.
uint32_t SetDistanceStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < view.distanceCount; ++i) {
    SoftBodyDistance& c = view.distances[i];
    if (InBox(view.restPositions[c.nodeA], centre, half) && InBox(view.restPositions[c.nodeB], centre, half)) {
      c.stiffness = stiffness;
      ++changed;
    }
  }
  return changed;
}

uint32_t SetAltitudeStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < view.altitudeCount; ++i) {
    SoftBodyAltitude& c = view.altitudes[i];
    int inside = 0;
    for (uint16_t n : c.nodes) inside += InBox(view.restPositions[n], centre, half) ? 1 : 0;
    // Three of the four corners are enough, so a tetrahedron that pokes out of the box with one
    // corner is still included.
    if (inside >= 3) {
      c.stiffness = stiffness;
      ++changed;
    }
  }
  return changed;
}

uint32_t SetAnchorStiffnessInBox(SoftBodyView& view, const Vector4& centre, const Vector4& half, float stiffness) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < view.anchorCount; ++i) {
    SoftBodyAnchor& a = view.anchors[i];
    if (!InBox(view.restPositions[a.node], centre, half)) continue;
    a.stiffness = stiffness;
    // Takes the node's current position as the new anchor point, so the anchor holds the node
    // where it is now instead of pulling it to an older place.
    a.localPoint = view.nodes[a.node].position;
    ++changed;
  }
  return changed;
}

void SetStiffnesses(SoftBodyView& view, float distance, float altitude, float anchor) {
  for (uint32_t i = 0; i < view.distanceCount; ++i) view.distances[i].stiffness = distance;
  for (uint32_t i = 0; i < view.altitudeCount; ++i) view.altitudes[i].stiffness = altitude;
  for (uint32_t i = 0; i < view.anchorCount; ++i) view.anchors[i].stiffness = anchor;
}

// The view points at this object's own members, so a memberwise copy would still refer to the
// first object's settings and time step.
SoftBody_JobProcessing::SoftBody_JobProcessing() {
  view.settings = &settings;
  view.timeStep = &timeStep;
  view.inverseTimeStep = &inverseTimeStep;
}

// Rest positions are not bound here, so the stiffness-in-box functions need BindReset first.
// Settings, time step and floor are copied, and later changes in the body do not reach the job.
void SoftBody_JobProcessing::BindSimulation(const SimulationSegments& s, const JobSegment& wake) {
  std::memcpy(&settings, s.settings.address, sizeof(settings));
  // Copies two vectors starting at timeStep, so the order of the members there must not change.
  std::memcpy(&timeStep, s.timeStep.address, 2 * sizeof(Vector4));
  std::memcpy(&sphereFloor, s.sphereFloor.address, sizeof(Vector4));
  sphereNodeIndices = static_cast<const uint16_t*>(s.sphereNodes.address);
  sphereCount = s.sphereCount;
  BindArray(&s.planes, 1, view.planes, view.planeCount);
  BindArray(s.nodes, 2, view.nodes, view.nodeCount);
  firstSphereNode = s.firstSphereNode;
  BindConstraints(s.constraints);
  wakeList = static_cast<WakeList*>(wake.address);
  wakeCapacity = wakeList ? WakeListCapacity(wake.size) : 0;
  // Each bind starts with an empty wake list, so entries from an earlier run have to be read
  // before this.
  if (wakeList) wakeList->count = 0;
}

void SoftBody_JobProcessing::BindReset(const ResetSegments& s) {
  view.restPositions = static_cast<Vector4*>(s.restPositions.address);
  BindArray(s.nodes, 2, view.nodes, view.nodeCount);
  BindConstraints(s.constraints);
}

void SoftBody_JobProcessing::BindConstraints(const ConstraintSegments& s) {
  uint32_t ignored = 0;
  BindArray(s.distances, 2, view.distances, ignored);
  view.distanceCount = s.distanceCount;
  BindArray(s.altitudes, 3, view.altitudes, view.altitudeCount);
  BindArray(&s.anchors, 1, view.anchors, view.anchorCount);
}

void SoftBody_JobProcessing::BindCollision(const CollisionSegments& s, const JobSegment& output) {
  std::memcpy(&transform, s.transform.address, s.transform.size < sizeof(Matrix4) ? s.transform.size : sizeof(Matrix4));
  std::memcpy(&settings, s.settings.address, sizeof(settings));
  BindArray(s.nodes, 2, view.nodes, view.nodeCount);
  // The output holds a header followed directly by the planes. If the header took 16 bytes and a
  // plane 48, 1000 bytes would hold 20 planes. An output smaller than the header leaves no batch,
  // and EmitCollisionPlane then refuses every plane.
  planeBatch = output.size >= sizeof(PlaneBatchHeader) ? static_cast<PlaneBatchHeader*>(output.address) : nullptr;
  planeCapacity = planeBatch ? (output.size - sizeof(PlaneBatchHeader)) / sizeof(SoftBodyPlane) : 0;
  view.planes = planeBatch ? reinterpret_cast<SoftBodyPlane*>(planeBatch + 1) : nullptr;
  view.planeCount = 0;
  if (planeBatch) planeBatch->count = 0;
}

void SoftBody_JobProcessing::BindNodesAndAltitudes(const NodesAndAltitudesSegments& s) {
  BindArray(s.nodes, 2, view.nodes, view.nodeCount);
  BindArray(s.altitudes, 3, view.altitudes, view.altitudeCount);
}

// Makes the current positions the resting shape. Predicted positions match and velocity and force
// are cleared, so no old motion carries over, while anchors, lengths and altitudes are measured
// afresh. The reference values stay as they were.
void SoftBody_JobProcessing::AdoptShape() {
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    n.predicted = n.position;
    n.velocity = n.force = Vector4();
  }
  for (uint32_t i = 0; i < view.anchorCount; ++i) view.anchors[i].localPoint = view.nodes[view.anchors[i].node].position;
  for (uint32_t i = 0; i < view.distanceCount; ++i) {
    SoftBodyDistance& c = view.distances[i];
    Vector4 d = view.nodes[c.nodeA].position - view.nodes[c.nodeB].position;
    c.restLength = LengthFromRSqrt(Dot3(d, d));
  }
  for (uint32_t i = 0; i < view.altitudeCount; ++i)
    ComputeAltitudes(view.nodes, view.altitudes[i].nodes, 1.0f, view.altitudes[i].restAltitude);
}

// AdoptShape has to run first, because the reference values are copied from the rest values it has
// just measured.
void SoftBody_JobProcessing::RebuildRestState() {
  AdoptShape();
  for (uint32_t i = 0; i < view.distanceCount; ++i) view.distances[i].referenceLength = view.distances[i].restLength;
  for (uint32_t i = 0; i < view.altitudeCount; ++i)
    std::memcpy(view.altitudes[i].referenceAltitude, view.altitudes[i].restAltitude, sizeof(float) * 4);
}

// Raises each lane to at least sphereFloor, for nodes from firstSphereNode on; the nodes before it
// are left alone.
void SoftBody_JobProcessing::ClampCollisionNodes() {
  for (uint32_t i = firstSphereNode; i < view.nodeCount; ++i)
    view.nodes[i].position = MaxLanes(view.nodes[i].position, sphereFloor);
}

// Passes this object as the context, which is how AppendWake finds the wake list.
void SoftBody_JobProcessing::Step(const Vector4& stepVector) { StepView(view, stepVector, &AppendWake, this); }

// Returns false when there is no batch or it is full, and the plane is then dropped. The header's
// count and view.planeCount rise together, so the view covers exactly the planes written so far.
bool SoftBody_JobProcessing::EmitCollisionPlane(uint16_t node, const Vector4& point, const Vector4& normal) {
  if (!planeBatch) return false;
  if (planeBatch->count >= planeCapacity) {
    ReportLimit(Limit::SoftBodyPlanes, "collision-plane batch");
    return false;
  }
  SoftBodyPlane& p = view.planes[planeBatch->count++];
  p.point = point;
  p.normal = normal;
  p.stiffness = CorrectStiffness(settings.collisionStiffness, settings.iterations);
  p.node = node;
  view.planeCount = planeBatch->count;
  return true;
}

// Returns the bytes in use, not the capacity: the header plus the planes emitted. Without a batch
// it is still the header's size.
uint32_t SoftBody_JobProcessing::FinishCollisionPlanes() {
  const uint32_t count = planeBatch ? planeBatch->count : 0;
  if (planeBatch) planeBatch->count = count;
  return count * static_cast<uint32_t>(sizeof(SoftBodyPlane)) + static_cast<uint32_t>(sizeof(PlaneBatchHeader));
}

// The destination needs room for two Vector4.
void SoftBody_JobProcessing::CopyTimeStep(void* destination) const {
  std::memcpy(destination, &timeStep, 2 * sizeof(Vector4));
}

}  // namespace KC
