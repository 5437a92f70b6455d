/*
 * Steps many soft bodies at once and builds and settles ropes. Soft bodies that share a rigid body
 * through two-way anchors push on each other through its velocity, so StepSoftBodies gathers them
 * with a marked graph walk and StepGroup runs their constraint passes interleaved. A rope is a
 * line of nodes held by distance constraints, and Settle lets it find its hanging shape, which
 * then becomes its rest pose.
 */
#include "kcollide/body/Body.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/softbody/SoftBodySolve.h"

#include <algorithm>
#include <vector>

namespace KC {

void SoftBody::StepGroup(SoftBody* const* bodies, uint32_t count, const Vector4& stepVector) {
  if (count == 0) return;
  if (count == 1) {
    bodies[0]->Step(stepVector);
    return;
  }
  // Views are a few pointers: made again for every pass instead of kept.
  int32_t iterations = 0;
  // Each member is predicted before the first solving pass, so the anchors are all prepared by
  // then. The largest iteration count wins: a member set to 4 grouped with one set to 8 gets 8
  // passes.
  for (uint32_t i = 0; i < count; ++i) {
    SoftBodyView view = MakeView(*bodies[i]);
    PredictStep(view, stepVector, &WakeThroughWorld, nullptr);
    iterations = std::max(iterations, bodies[i]->settings.iterations);
  }
  for (int32_t k = 0; k < iterations; ++k) {
    // Each kind of constraint is finished for the whole group before the next kind starts, so
    // anchors on a shared rigid body answer each other within the same pass.
    for (uint32_t i = 0; i < count; ++i) {
      SoftBodyView view = MakeView(*bodies[i]);
      SolveAnchors(view);
    }
    for (uint32_t i = 0; i < count; ++i) {
      SoftBodyView view = MakeView(*bodies[i]);
      SolveAltitudes(view);
    }
    for (uint32_t i = 0; i < count; ++i) {
      SoftBodyView view = MakeView(*bodies[i]);
      SolveDistances(view);
    }
  }
  // Positions may change only now, because SolveAnchors measures each node's movement from its
  // position at the start of the step.
  for (uint32_t i = 0; i < count; ++i) {
    SoftBodyView view = MakeView(*bodies[i]);
    FinishStep(view);
  }
}

// Marks of 2 mean visited. The soft bodies' marks are cleared here, but a rigid body that arrives
// with visitMark 2 is not followed, so it joins nothing.
void StepSoftBodies(SoftBody* const* list, uint32_t count, const Vector4& stepVector) {
  for (uint32_t i = 0; i < count; ++i) list[i]->groupMark = 0;
  SoftBody* group[kMaxSoftBodyGroup];
  SoftBody* stack[kMaxSoftBodyGroup];
  for (uint32_t i = 0; i < count; ++i) {
    SoftBody* first = list[i];
    if (first->groupMark == 2) continue;
    first->groupMark = 2;
    uint32_t groupCount = 0;
    uint32_t top = 0;
    // Popping this null ends the walk. It takes one slot, so one fewer soft body than the array
    // size can wait here.
    stack[top++] = nullptr;  // end marker
    SoftBody* current = first;
    while (current) {
      if (groupCount < kMaxSoftBodyGroup) {
        group[groupCount++] = current;
      } else {
        // A group too large for one solve: step the overflow on its own so
        // that every soft body still moves once per step.
        ReportLimit(Limit::SoftBodyGroup, "soft-body group");
        current->Step(stepVector);
      }
      for (const SoftBody::Anchor& anchor : current->anchors) {
        if (!anchor.twoWay || !anchor.body || anchor.body->visitMark == 2) continue;
        anchor.body->visitMark = 2;
        for (SoftBody* other : anchor.body->attachedSoftBodies) {
          if (other->groupMark == 2) continue;
          // Marked when pushed, not when popped: a soft body with two anchors on the same rigid
          // body appears twice in its list and must be stacked only once.
          other->groupMark = 2;
          if (top < kMaxSoftBodyGroup) {
            stack[top++] = other;
          } else {
            ReportLimit(Limit::SoftBodyGroup, "soft-body traversal stack");
            // Already marked, so it moves once, but its own anchors are not followed from here.
            other->Step(stepVector);
          }
        }
      }
      current = stack[--top];
    }
    SoftBody::StepGroup(group, groupCount, stepVector);
  }
}

SoftBody* SoftBody::CreateRope(const Vector4& start, const Vector4& end, float lengthScale, float totalMass,
                               uint32_t nodeCount, uint32_t bendingLevels, uint32_t pinFirst, uint32_t pinLast) {
  // At least two nodes keep the division by nodeCount - 1 valid. Five nodes from x = 0 to x = 8
  // lie 2 apart.
  if (nodeCount < 2) nodeCount = 2;
  Vector4 increment = (end - start) * Recip(static_cast<float>(nodeCount - 1));
  increment.w = 0.0f;
  std::vector<Vector4> positions(nodeCount);
  positions[0] = start;
  for (uint32_t i = 1; i < nodeCount; ++i) positions[i] = positions[i - 1] + increment;
  // Pinned ends carry no mass, so the free nodes share all of it: a mass of 6 over 5 nodes with
  // both ends pinned gives 2 to each of the 3 inner nodes. Two nodes, both pinned, leave none
  // free.
  uint32_t freeCount = nodeCount - (pinFirst ? 1 : 0) - (pinLast ? 1 : 0);
  const float mass = freeCount ? totalMass / static_cast<float>(freeCount) : 0.0f;
  std::vector<float> masses(nodeCount, mass);
  if (pinFirst) masses[0] = 0.0f;
  if (pinLast) masses[nodeCount - 1] = 0.0f;
  SoftBody* rope = new SoftBody(nodeCount, positions.data(), masses.data());
  // Longer links are added first and neighbour links last, and the solver keeps that order, so
  // neighbour spacing is corrected last in each pass. With 5 nodes and one bending level there are
  // 3 links of span 2, then 4 of span 1.
  for (uint32_t d = bendingLevels + 1; d >= 1; --d) {
    for (uint32_t i = 0; i + d < nodeCount; ++i)
      rope->AddDistanceConstraint(static_cast<uint16_t>(i), static_cast<uint16_t>(i + d), lengthScale);
  }
  return rope;
}

// Runs steps with both end nodes held at their rest positions. Anchors are prepared but not
// solved, and planes are left out.
void SoftBody::Settle(const Vector4& stepVector, int32_t steps) {
  const uint32_t count = NodeCount();
  if (count == 0) return;
  SoftBodyView view = MakeView(*this);
  Node& first = nodes[0];
  Node& last = nodes[count - 1];
  for (int32_t step = 0; step < steps; ++step) {
    PredictStep(view, stepVector, &WakeThroughWorld, nullptr);
    for (int32_t k = 0; k < settings.iterations; ++k) {
      first.predicted = restPositions[0];
      last.predicted = restPositions[count - 1];
      SolveAltitudes(view);
      SolveDistances(view);
    }
    // The last pass may have moved the ends again, so they are put back before velocities and
    // positions are taken from predicted.
    first.predicted = restPositions[0];
    last.predicted = restPositions[count - 1];
    FinishStep(view);
  }
  // The inner nodes' settled positions become the rest pose. Clearing velocity and force below
  // lets the body start from it without motion.
  for (uint32_t i = 1; i + 1 < count; ++i) restPositions[i] = nodes[i].position;
  for (Node& n : nodes) {
    n.predicted = n.position;
    n.velocity = n.force = Vector4();
  }
}

}  // namespace KC
