// Developer views of the car body's soft body.

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcollide/shape/Shape.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace KC {

namespace {

// The six pairs of corners that make up a tetrahedron's edges.
constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Red, with green rising as the stiffness falls below 0.9.
uint32_t StiffnessColour(float k) {
  // The negated test sends NaN to plain red as well. Below 0.9, a stiffness of 0.5 gives green 127
  // and so 0xFFFF7F00.
  if (!(k < 0.9f)) return 0xFFFF0000u;
  const int green = static_cast<int>((1.0f - k) * 255.0f);
  return 0xFFFF0000u | (static_cast<uint32_t>(std::clamp(green, 0, 255)) << 8);
}

void Line(kpDebugVisualizer& v, const Vector3& a, const Vector3& b, uint32_t colour) {
  const float f[3] = {a.x, a.y, a.z};
  const float t[3] = {b.x, b.y, b.z};
  v.DrawLine(f, t, colour);
}

// Shared by every soft body: which constraints the stiffness view shows.
std::atomic<int> gStiffnessPhase{0};

}  // namespace

void SoftBodyDeformable::DrawAltitudeConstraint(int32_t index, uint32_t, kpDebugVisualizer* visualizer,
                                                const Matrix4& matrix) {
  // Stored before the checks, so the highlight changes even when the index is out of range or
  // there is nothing to draw with.
  highlightedAltitudeConstraint = index;
  if (!visualizer || altitudeConstraints.empty()) return;
  if (index < 0 || static_cast<size_t>(index) >= altitudeConstraints.size()) return;
  const AltitudeConstraint& c = altitudeConstraints[static_cast<size_t>(index)];
  for (const auto& e : kEdges)
    Line(*visualizer, TransformPoint(matrix, nodes[c.nodes[e[0]]].position.XYZ()),
         TransformPoint(matrix, nodes[c.nodes[e[1]]].position.XYZ()), 0xFFFF0000u);
}

void SoftBodyDeformable::DrawCollisionView(kpDebugVisualizer& visualizer) const {
  if (carBody && carBody->shape) {
    const kpShape& s = *carBody->shape;
    const float box[6] = {s.boundsCentre[0],      s.boundsCentre[1],      s.boundsCentre[2],
                          s.boundsHalfExtents[0], s.boundsHalfExtents[1], s.boundsHalfExtents[2]};
    // Three boxes show the last captured step: dark red at the previous transform, brighter red
    // moved on by the previous velocity, and green at the current transform. The velocity is added
    // without a time step, so the red gap shows one full time unit of travel.
    visualizer.DrawBox(box, previousTransform, 0xFF330000u);
    Matrix4 moved = previousTransform;
    moved.SetTranslation(previousTransform.GetTranslation() + previousVelocity.XYZ());
    visualizer.DrawBox(box, moved, 0xFF770000u);
    visualizer.DrawBox(box, transform, 0xFF007700u);
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Matrix4 at = FrameAt(transform, nodes[i].position.XYZ());
    // Immovable nodes get this larger sphere in addition to the small one below.
    if (!(nodes[i].inverseMass > 0.0f)) visualizer.DrawSphere(0.04f, at, 0xFF900000u);
    // Nodes from firstSphereNode on are drawn larger and in yellow because they drive the
    // collision spheres.
    if (i >= firstSphereNode)
      visualizer.DrawSphere(0.02f, at, 0xFF909000u);
    else
      visualizer.DrawSphere(0.01f, at, 0xFF009000u);
  }
}

// Alternates between altitude and distance constraints, because showing both together would
// overlap. Immovable and collision-excluded nodes are marked in both phases.
void SoftBodyDeformable::DrawStiffnessView(kpDebugVisualizer& visualizer, const Matrix4& matrix) const {
  const int phase = gStiffnessPhase.load(std::memory_order_relaxed);
  // The phase runs from 0 to 101 and starts again. Values below 50 show altitude constraints and
  // the remaining 52 show distance constraints. Each call advances it, so with several soft bodies
  // drawn the view switches sooner.
  gStiffnessPhase.store(phase > 100 ? 0 : phase + 1, std::memory_order_relaxed);
  auto sphere = [&](uint16_t node, float radius, uint32_t colour) {
    visualizer.DrawSphere(radius, FrameAt(matrix, nodes[node].position.XYZ()), colour);
  };
  auto point = [&](uint16_t node) { return TransformPoint(matrix, nodes[node].position.XYZ()); };
  // Highest stiffness among the constraints that share a node. It has to be complete before
  // drawing starts, or a shared node would be drawn in different colours by different constraints.
  std::vector<float> largest(nodes.size(), 0.0f);
  if (phase < 50) {
    for (const AltitudeConstraint& c : altitudeConstraints)
      for (uint16_t n : c.nodes) largest[n] = std::max(largest[n], c.stiffness);
    for (const AltitudeConstraint& c : altitudeConstraints) {
      for (uint16_t n : c.nodes) sphere(n, 0.03f, StiffnessColour(largest[n]));
      // Lines appear only for the stiffer constraints, which keeps the view readable; the node
      // spheres are drawn regardless.
      if (c.stiffness > 0.7f)
        for (const auto& e : kEdges) Line(visualizer, point(c.nodes[e[0]]), point(c.nodes[e[1]]), StiffnessColour(c.stiffness));
    }
  } else {
    for (const DistanceConstraint& c : distanceConstraints) {
      largest[c.nodeA] = std::max(largest[c.nodeA], c.stiffness);
      largest[c.nodeB] = std::max(largest[c.nodeB], c.stiffness);
    }
    for (const DistanceConstraint& c : distanceConstraints) {
      sphere(c.nodeA, 0.01f, StiffnessColour(largest[c.nodeA]));
      sphere(c.nodeB, 0.01f, StiffnessColour(largest[c.nodeB]));
      if (c.stiffness > 0.5f) Line(visualizer, point(c.nodeA), point(c.nodeB), StiffnessColour(c.stiffness));
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    // These radii exceed the 0.03 and 0.01 used above, so the markers enclose the stiffness
    // spheres instead of vanishing inside them.
    if (nodes[i].collisionExclusion > 0.0f) sphere(static_cast<uint16_t>(i), 0.05f, 0xFF4000A0u);
    if (!(nodes[i].inverseMass > 0.0f)) sphere(static_cast<uint16_t>(i), 0.041f, 0xFFFF00BBu);
  }
}

}  // namespace KC
