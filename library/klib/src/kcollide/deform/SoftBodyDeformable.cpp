/*
 * Builds and maintains the soft body that belongs to a car body. The constructor turns positions
 * and index lists into nodes, constraints and a sphere compound, and installs that compound as the
 * car body's shape. Nodes are to be pinned before Finalize, which drops or reorders constraints by
 * their pins. After that CaptureTransform reads motion from the car body and
 * UpdateCollisionSpheres moves the spheres to the nodes. The Export methods hand out addresses
 * inside this object, so its arrays must not be resized while a job uses them.
 */
#include "kcollide/deform/SoftBodyDeformable.h"

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/deform/DeformGroups.h"
#include "kcollide/deform/DeformKernels.h"
#include "kcollide/shape/ShapeCompound.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace KC {

namespace {

// Start value for a lane-wise minimum in which only y starts high. For centres within 1000 of the
// origin, x and z stay at -1000 while y becomes the lowest centre, so clamping against the result
// in effect limits y alone.
const Vector4 kFarLow(-1000.0f, 1000.0f, -1000.0f, -1000.0f);

}  // namespace

SoftBodyDeformable::SoftBodyDeformable(Body* body, uint32_t nodeCount, const Vector4* positions,
                                       uint32_t altitudeIndexCount, const uint16_t* altitudeIndices,
                                       uint32_t distanceIndexCount, const uint16_t* distanceIndices,
                                       uint32_t sphereCountIn, const Vector4* centres, float radius) {
  // Fixed body that AnchorNodesInBox ties nodes to. Its identity transform lets anchor points be
  // given in the soft body's own frame.
  anchorBody.SetTransform(Matrix4::Identity());
  anchorBody.motion.orientation = KCORE::Quaternion::Identity();
  anchorBody.stateFlags |= kStateMoved;

  carBody = body;
  {
    std::unique_ptr<SoftBody> spread(CreateWithTotalMass(positions, nodeCount, body ? body->mass : 0.0f));
    // Replaces the whole base part, so constraints may only be added after this.
    SoftBody::operator=(*spread);
  }
  if (body) transform = previousTransform = body->GetTransform();
  for (uint32_t i = 0; i < nodeCount; ++i) {
    nodeBoxMin = MinLanes(nodeBoxMin, positions[i]);
    nodeBoxMax = MaxLanes(nodeBoxMax, positions[i]);
  }
  nodeBoxLow = MinLanes(kFarLow, nodeBoxMin);
  sphereFloor = kFarLow;

  ReserveDistanceConstraints(distanceIndexCount / 2);
  // Takes indices in pairs and ignores an odd one at the end. A pair that names a missing node is
  // dropped, so a constraint's index need not match its place in the input; the groups of four
  // below work the same way.
  for (uint32_t i = 0; i + 1 < distanceIndexCount; i += 2) {
    if (distanceIndices[i] >= nodeCount || distanceIndices[i + 1] >= nodeCount) continue;
    AddDistanceConstraint(distanceIndices[i], distanceIndices[i + 1], 1.0f);
  }
  ReserveAltitudeConstraints(altitudeIndexCount / 4);
  for (uint32_t i = 0; i + 3 < altitudeIndexCount; i += 4) {
    const uint16_t* q = altitudeIndices + i;
    if (q[0] >= nodeCount || q[1] >= nodeCount || q[2] >= nodeCount || q[3] >= nodeCount) continue;
    AddAltitudeConstraint(q[0], q[1], q[2], q[3], 1.0f);
  }

  auto* compound = new kpShapeCompound();
  compound->Reserve(static_cast<int>(sphereCountIn));
  // Padded with zeros to a multiple of eight: 10 spheres get 16 entries. A sphere that matches no
  // node also keeps 0.
  sphereNodes.assign((sphereCountIn + 7u) & ~7u, 0);
  for (uint32_t s = 0; s < sphereCountIn; ++s) {
    const Vector4& c = centres[s];
    const float centre[3] = {c.x, c.y, c.z};
    compound->AddChild(new kpShapeSphere(radius, centre));
    for (uint32_t i = 0; i < nodeCount; ++i) {
      const Vector4 d = restPositions[i] - c;
      // Finds the node a sphere sits on by comparing rest positions, to 0.001 per axis. The w lane
      // gets a tolerance of 1, so a centre with w 0 still matches a node with w 1.
      if (std::fabs(d.x) <= 0.001f && std::fabs(d.y) <= 0.001f && std::fabs(d.z) <= 0.001f && std::fabs(d.w) <= 1.0f) {
        sphereNodes[s] = static_cast<uint16_t>(i);
        break;
      }
    }
    // UpdateCollisionSpheres pairs child k with node firstSphereNode + k, so the sphere nodes have
    // to be consecutive and in the same order as the centres.
    if (s == 0) firstSphereNode = sphereNodes[0];
    sphereFloor = MinLanes(sphereFloor, c);
  }
  compound->Finalize();
  spheres = compound;
  sphereCount = sphereCountIn;
  if (body) {
    // The car body and this object now point at the same compound, so moving the spheres changes
    // the car body's shape as well.
    body->shape = compound;
    body->stateFlags |= kStateMoved;
  }
  compound->UpdateBounds();
}

SoftBodyDeformable::~SoftBodyDeformable() {
  spheres = nullptr;  // the car body keeps its shape
  ownerRecords.clear();
  planeRecords.clear();
  sphereNodes.clear();
  sphereCount = 0;
}

// Run after pinning, as it reads the pins. Distance constraints between two pinned nodes are
// erased because they can move neither end; altitude constraints all stay, with the movable ones
// first and activeAltitudeCount marking where the pinned tail begins.
void SoftBodyDeformable::Finalize() {
  ownerRecords.clear();
  planeRecords.clear();
  // Walks backwards so that an erase shifts only entries already visited.
  for (size_t i = distanceConstraints.size(); i-- > 0;) {
    const DistanceConstraint& c = distanceConstraints[i];
    if (NodePinned(nodes[c.nodeA]) && NodePinned(nodes[c.nodeB]))
      distanceConstraints.erase(distanceConstraints.begin() + i);
  }
  std::vector<uint8_t> pinned(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) pinned[i] = NodePinned(nodes[i]) ? 1 : 0;
  const AltitudeOrder order =
      FinalAltitudeOrder(pinned, altitudeConstraints.data(), static_cast<uint32_t>(altitudeConstraints.size()));
  // The reordering needs a copy, since writing in place would overwrite constraints not yet moved.
  const std::vector<AltitudeConstraint> before = altitudeConstraints;
  for (size_t i = 0; i < before.size(); ++i) altitudeConstraints[order.place[i]] = before[i];
  activeAltitudeCount = static_cast<int32_t>(order.activeCount);
}

// Cuts off the pinned tail and relies on the order Finalize set up. A negative count leaves the
// list whole.
void SoftBodyDeformable::DropPinnedAltitudeConstraints() {
  if (activeAltitudeCount >= 0 && static_cast<size_t>(activeAltitudeCount) < altitudeConstraints.size())
    altitudeConstraints.resize(static_cast<size_t>(activeAltitudeCount));
}

void SoftBodyDeformable::CaptureTransform(uint32_t flag) {
  if (!carBody || !flag) return;
  // The old values have to be saved before the new ones are read, or previous and current would be
  // equal. With no car body or a zero flag all four stay unchanged.
  previousVelocity = velocity;
  previousTransform = transform;
  transform = carBody->GetTransform();
  const Vector3 v = carBody->motion.linearVelocity;
  velocity = Vector4(v.x, v.y, v.z, 0.0f);
}

void SoftBodyDeformable::UpdateCollisionSpheres() {
  if (!spheres) return;
  for (size_t i = firstSphereNode; i < nodes.size(); ++i) {
    const size_t child = i - firstSphereNode;
    if (child >= spheres->children.size()) break;
    // The cast relies on the children being spheres, as the constructor adds them.
    auto* sphere = static_cast<kpShapeSphere*>(spheres->children[child]);
    sphere->centre[0] = nodes[i].position.x;
    sphere->centre[1] = nodes[i].position.y;
    sphere->centre[2] = nodes[i].position.z;
  }
  spheres->SyncSphereCentres();
  spheres->UpdateBounds();
}

// Only stores the values; existing constraints keep their stiffness until ResetStiffness applies
// them.
void SoftBodyDeformable::SetStiffnessSettings(float distance, float altitude) {
  settings.distanceStiffness = distance;
  settings.altitudeStiffness = altitude;
}

void SoftBodyDeformable::SetStiffnesses(float distance, float altitude, float anchor) {
  SoftBodyView view = MakeView(*this);
  // The KC:: prefix is needed because the member function of the same name hides the free one.
  KC::SetStiffnesses(view, distance, altitude, anchor);
}

// Also sets the anchors to zero and overwrites any stiffness set by box, so regional values have
// to be applied again afterwards.
void SoftBodyDeformable::ResetStiffness() {
  SetStiffnesses(settings.distanceStiffness, settings.altitudeStiffness, 0.0f);
}

uint32_t SoftBodyDeformable::SetDistanceStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness) {
  if (distanceConstraints.empty()) return 0;
  SoftBodyView view = MakeView(*this);
  return KC::SetDistanceStiffnessInBox(view, centre, half, stiffness);
}

uint32_t SoftBodyDeformable::SetAltitudeStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness) {
  SoftBodyView view = MakeView(*this);
  return KC::SetAltitudeStiffnessInBox(view, centre, half, stiffness);
}

uint32_t SoftBodyDeformable::SetAnchorStiffnessInBox(const Vector4& centre, const Vector4& half, float stiffness) {
  SoftBodyView view = MakeView(*this);
  return KC::SetAnchorStiffnessInBox(view, centre, half, stiffness);
}

// Zero inverse mass is what marks a node as immovable elsewhere. The box is compared with rest
// positions, so the current deformation has no influence.
uint32_t SoftBodyDeformable::PinNodesInBox(const Vector4& centre, const Vector4& half) {
  uint32_t count = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!InBox(restPositions[i], centre, half)) continue;
    nodes[i].mass = 0.0f;
    nodes[i].inverseMass = 0.0f;
    ++count;
  }
  return count;
}

// Collects the nodes first so that space for the anchors can be reserved once, at the full size.
uint32_t SoftBodyDeformable::AnchorNodesInBox(const Vector4& centre, const Vector4& half) {
  std::vector<uint16_t> inside;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (InBox(restPositions[i], centre, half)) inside.push_back(static_cast<uint16_t>(i));
  ReserveAnchors(static_cast<uint32_t>(anchors.size() + inside.size()));
  for (uint16_t n : inside) AddAnchor(n, &anchorBody, 0);
  return static_cast<uint32_t>(inside.size());
}

// The index refers to the current order of the list, so one obtained before Finalize may name
// another constraint afterwards.
int32_t SoftBodyDeformable::FindAltitudeConstraintAt(float x, float y, float z) const {
  return FindAltitudeConstraint(restPositions.data(), altitudeConstraints.data(),
                                static_cast<uint32_t>(altitudeConstraints.size()), Vector3(x, y, z));
}

void SoftBodyDeformable::ExportAltitudeConstraints(JobSegment out[3]) {
  SplitThree(out, altitudeConstraints.data(),
             static_cast<uint32_t>(altitudeConstraints.size() * sizeof(AltitudeConstraint)));
}

void SoftBodyDeformable::ExportConstraints(ConstraintSegments& out) {
  SplitTwo(out.distances, distanceConstraints.data(),
           static_cast<uint32_t>(distanceConstraints.size() * sizeof(DistanceConstraint)));
  ExportAltitudeConstraints(out.altitudes);
  const uint32_t anchorBytes = static_cast<uint32_t>(anchors.size() * sizeof(Anchor));
  out.anchors = JobSegment{anchorBytes, 0, anchorBytes ? anchors.data() : nullptr};
  // Passed as a count of its own because BindConstraints reads this instead of working it out from
  // the byte sizes.
  out.distanceCount = static_cast<uint32_t>(distanceConstraints.size());
}

void SoftBodyDeformable::ExportSimulation(SimulationSegments& out) {
  out.settings = JobSegment{sizeof(SoftBodySettings), 0, &settings};
  out.sphereNodes = JobSegment{static_cast<uint32_t>(sphereNodes.size() * sizeof(uint16_t)), 0,
                               sphereNodes.empty() ? nullptr : sphereNodes.data()};
  out.sphereFloor = JobSegment{sizeof(Vector4), 0, &sphereFloor};
  const uint32_t planeBytes = static_cast<uint32_t>(collisionPlanes.size() * sizeof(CollisionPlane));
  out.planes = JobSegment{planeBytes, 0, planeBytes ? collisionPlanes.data() : nullptr};
  // Covers two vectors starting at timeStep, so it depends on the member that follows it in the
  // class.
  out.timeStep = JobSegment{2 * sizeof(Vector4), 0, &timeStep};
  SplitTwo(out.nodes, nodes.data(), static_cast<uint32_t>(nodes.size() * sizeof(Node)));
  out.firstSphereNode = firstSphereNode;
  out.sphereCount = sphereCount;
  ExportConstraints(out.constraints);
}

void SoftBodyDeformable::ExportReset(ResetSegments& out) {
  // Rest positions travel with the reset data because the stiffness-in-box functions test against
  // them.
  out.restPositions = JobSegment{static_cast<uint32_t>(restPositions.size() * sizeof(Vector4)), 0,
                                 restPositions.empty() ? nullptr : restPositions.data()};
  SplitTwo(out.nodes, nodes.data(), static_cast<uint32_t>(nodes.size() * sizeof(Node)));
  ExportConstraints(out.constraints);
}

void SoftBodyDeformable::ExportCollision(CollisionSegments& out) {
  out.transform = JobSegment{sizeof(Matrix4), 0, &transform};
  out.settings = JobSegment{sizeof(SoftBodySettings), 0, &settings};
  SplitTwo(out.nodes, nodes.data(), static_cast<uint32_t>(nodes.size() * sizeof(Node)));
}

void SoftBodyDeformable::ExportNodesAndAltitudes(NodesAndAltitudesSegments& out) {
  SplitTwo(out.nodes, nodes.data(), static_cast<uint32_t>(nodes.size() * sizeof(Node)));
  ExportAltitudeConstraints(out.altitudes);
}

}  // namespace KC
