/*
 * Runs the island solver directly on hand-built bodies and joints, with no world around it. The
 * tests fill in masses, inertias and forces, pass plain pointer arrays with their counts, and read
 * the new velocities and positions back from the bodies.
 */
#include "kcollide/world/IslandSolver.h"
#include "kcore/time/FrameRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using KCORE::Vector3;

// Joint 0 pins body 0 to the world at x = -0.5; joint i joins bodies i and i - 1 halfway between
// them, so joint 2 sits at x = 1.5. The lists point into this object's own arrays, so a Chain must
// not be copied.
struct Chain {
  KC::Body bodies[3];
  KC::BallSocketJoint joints[3];
  KC::Body* bodyList[3];
  KC::Joint* jointList[3];
  Chain() {
    for (int i = 0; i < 3; ++i) {
      KC::Body& b = bodies[i];
      b.mass = 1.0f;
      b.motion.inverseMass = 1.0f;
      b.unitInertia = Vector3(0.2f, 0.2f, 0.2f);
      b.motion.inverseInertia = Vector3(5, 5, 5);
      b.SetTransform(KC::Matrix4::Translation(Vector3(static_cast<float>(i), 0, 0)));
      b.motion.force = Vector3(0, -9.81f, 0);
      bodyList[i] = &b;
    }
    for (int i = 0; i < 3; ++i) {
      joints[i].SetBodies(&bodies[i], i == 0 ? nullptr : &bodies[i - 1]);
      joints[i].Reset();
      joints[i].SetAnchor(Vector3(static_cast<float>(i) - 0.5f, 0, 0));
      jointList[i] = &joints[i];
    }
  }
};

TEST(IslandSolver, GrowsItsWorkspaceForALargeIslandWithTheSameResult) {
  const KENGINE::FrameRecord frame;
  Chain big, small;
  KC::IslandSolver roomy;
  KC::IslandSolver tight(1, 1);
  roomy.Solve(0.016f, big.bodyList, 3, big.jointList, 3, KC::kSolverSettings, frame);
  tight.Solve(0.016f, small.bodyList, 3, small.jointList, 3, KC::kSolverSettings, frame);
  for (int i = 0; i < 3; ++i) {
    // Compared for exact equality: starting from a smaller workspace must not change a single bit
    // of the arithmetic.
    EXPECT_EQ(big.bodies[i].GetPosition().y, small.bodies[i].GetPosition().y) << i;
    EXPECT_EQ(big.bodies[i].motion.linearVelocity.y, small.bodies[i].motion.linearVelocity.y) << i;
  }
  // The pinned chain barely sags in one step.
  EXPECT_GT(big.bodies[0].GetPosition().y, -0.01f);
}

TEST(IslandSolver, LoneBodyIntegratesItsForcesAndNonFiniteVelocityBecomesZero) {
  const KENGINE::FrameRecord frame;
  KC::IslandSolver solver(4, 4);
  KC::Body b;
  b.mass = 2.0f;
  b.motion.inverseMass = 0.5f;
  b.unitInertia = Vector3(1, 1, 1);
  b.motion.inverseInertia = Vector3(1, 1, 1);
  b.motion.force = Vector3(4, 0, 0);
  b.motion.linearVelocity = Vector3(0, std::numeric_limits<float>::infinity(), 0);
  KC::Body* list[1] = {&b};
  solver.Solve(0.5f, list, 1, nullptr, 0, KC::kSolverSettings, frame);
  // Force 4 times inverse mass 0.5 over 0.5 s adds 1.0, and the damping factor 1 - 0.01 * 0.5
  // leaves 0.995.
  EXPECT_NEAR(b.motion.linearVelocity.x, 1.0f * (1.0f - 0.01f * 0.5f), 1e-6f);
  EXPECT_EQ(b.motion.linearVelocity.y, 0.0f);
  EXPECT_TRUE(std::isfinite(b.GetPosition().y));
}

}  // namespace
