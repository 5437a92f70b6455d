/*
 * Steps small soft bodies and ropes whose outcome can be worked out by hand, and compares node
 * positions, velocities and constraint records with it. A test builds a body through MakeBody or
 * CreateRope, writes settings and constraints, then calls Step, Settle or StepSoftBodies and reads
 * the nodes back. Settings that shape a constraint have to be written before it is added, since
 * its stiffness is fixed at that moment. Tests with anchors also follow a rigid body, which must
 * outlive the soft body attached to it: the soft body takes itself off the rigid body's list when
 * destroyed.
 */
#include "kcollide/body/Body.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/softbody/SoftBodySolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using KC::SoftBody;
using KC::Vector4;

const Vector4 kStep(0.016f, 0.016f, 0.016f, 0.016f);

// The node count comes from positions alone, so masses needs at least as many entries. Both
// vectors die on return, so the constructor must keep no pointer into them. A mass of 0 pins the
// node by giving it inverse mass 0.
std::unique_ptr<SoftBody> MakeBody(std::vector<Vector4> positions, std::vector<float> masses) {
  return std::make_unique<SoftBody>(static_cast<uint32_t>(positions.size()), positions.data(), masses.data());
}

float MaxSpeed(const SoftBody& body) {
  float v = 0.0f;
  for (const auto& n : body.nodes) v = std::max(v, std::sqrt(KC::Dot3(n.velocity, n.velocity)));
  return v;
}

TEST(SoftBody, ConstructionAndStiffnessCorrection) {
  auto body = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}}, {2.0f, 0.0f});
  EXPECT_FLOAT_EQ(body->nodes[0].inverseMass, 0.5f);
  EXPECT_EQ(body->nodes[1].inverseMass, 0.0f);
  EXPECT_EQ(body->restPositions.size(), 2u);
  body->settings.distanceStiffness = 0.5f;
  body->settings.iterations = 2;
  body->AddDistanceConstraint(0, 1, 2.0f);
  EXPECT_FLOAT_EQ(body->distanceConstraints[0].restLength, 2.0f);
  // Stiffness is corrected for the iteration count so that the iterations together give the value
  // asked for: 1 - (1 - 0.5)^(1/2) is about 0.293, and two passes leave 0.707 * 0.707 = 0.5 of the
  // error.
  EXPECT_NEAR(body->distanceConstraints[0].stiffness, 1.0 - std::sqrt(0.5), 1e-7);
  // Changing the settings later leaves the constraint as it was.
  body->settings.iterations = 8;
  EXPECT_NEAR(body->distanceConstraints[0].stiffness, 1.0 - std::sqrt(0.5), 1e-7);
  // A pinned node gets no plane.
  body->AddCollisionPlane(1, Vector4(), Vector4(0, 1, 0, 0));
  EXPECT_TRUE(body->collisionPlanes.empty());
}

TEST(SoftBody, PlanesPushOnlyNodesBehindThem) {
  auto body = MakeBody({{0, -0.5f, 0, 0}, {3, 0.5f, 0, 0}}, {1.0f, 1.0f});
  body->settings.iterations = 1;
  body->AddCollisionPlane(0, Vector4(0, 0, 0, 0), Vector4(0, 1, 0, 0));
  body->AddCollisionPlane(1, Vector4(0, 0, 0, 0), Vector4(0, 1, 0, 0));
  body->Step(kStep);
  EXPECT_NEAR(body->nodes[0].position.y, 0.0f, 1e-6f);   // stiffness 1 under one iteration
  EXPECT_FLOAT_EQ(body->nodes[1].position.y, 0.5f);
}

TEST(SoftBody, NoIterationsFliesBallistically) {
  auto body = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}}, {1.0f, 1.0f});
  body->AddDistanceConstraint(0, 1, 0.5f);
  // The constraint wants length 0.5 while the nodes are 1 apart. With no iterations nothing pulls
  // them together, so x stays 1 and gravity alone acts: -10 * 0.016 = -0.16.
  body->settings.iterations = 0;
  body->settings.acceleration = Vector4(0, -10.0f, 0, 0);
  body->Step(kStep);
  EXPECT_NEAR(body->nodes[0].velocity.y, -0.16f, 1e-6f);
  EXPECT_NEAR(body->nodes[1].position.x, 1.0f, 1e-7f);
}

TEST(SoftBody, DegenerateConstraintsLeaveNodesAlone) {
  // Both nodes pinned, coinciding nodes, and an all-pinned altitude record.
  auto body = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}, {0, 0, 0, 0, 1});
  // Each of these records would divide by zero if solved blindly: here the two inverse masses sum
  // to 0, next the nodes are 0 apart and give no direction, and last all four inverse masses are
  // 0. A resulting NaN would fail the isfinite checks.
  body->AddDistanceConstraint(0, 1, 0.5f);
  body->AddDistanceConstraint(3, 4, 1.0f);
  body->AddAltitudeConstraint(0, 1, 2, 3, 2.0f);
  body->Step(kStep);
  for (const auto& n : body->nodes) {
    EXPECT_TRUE(std::isfinite(n.position.x) && std::isfinite(n.position.y) && std::isfinite(n.position.z));
  }
  EXPECT_EQ(body->nodes[0].position, Vector4(0, 0, 0, 0));
  EXPECT_EQ(body->nodes[4].position, Vector4(0, 0, 1, 0));
}

TEST(SoftBody, DampingSkipsBodiesOnALine) {
  auto line = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, {1, 1, 1});
  line->settings.damping = 1.0f;
  line->settings.iterations = 0;
  line->nodes[0].velocity = Vector4(0, 1, 0, 0);
  line->Step(kStep);
  // Nodes on a line have a singular inertia tensor, so no angular velocity can be solved for. Had
  // a rigid motion been fitted anyway, node 0 would get the mean 1/3 plus 1/2 from rotation, about
  // 0.83, so an unchanged 1 shows the skip.
  EXPECT_FLOAT_EQ(line->nodes[0].velocity.y, 1.0f);
  // A full-strength damping of a spread body leaves only rigid motion: the
  // mean velocity of a pure relative motion goes to zero.
  auto cloud = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {1, 1, 1, 1});
  cloud->settings.damping = 1.0f;
  cloud->settings.iterations = 0;
  // These velocities sum to zero and carry no angular momentum, so the rigid part is zero. The
  // fastest node starts at sqrt(3), about 1.73, which puts the limit of 1.5 below the undamped
  // speed.
  cloud->nodes[0].velocity = Vector4(-1, -1, -1, 0);
  cloud->nodes[1].velocity = Vector4(1, 0, 0, 0);
  cloud->nodes[2].velocity = Vector4(0, 1, 0, 0);
  cloud->nodes[3].velocity = Vector4(0, 0, 1, 0);
  cloud->Step(kStep);
  EXPECT_LT(MaxSpeed(*cloud), 1.5f);
}

TEST(SoftBody, AltitudeConstraintRestoresAHeight) {
  auto body = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0.2f, 1, 0.2f, 0}}, {0, 0, 0, 1});
  body->settings.iterations = 1;
  body->AddAltitudeConstraint(0, 1, 2, 3, 1.0f);
  // Entry 3 belongs to the fourth node, whose opposite face lies in the plane y = 0, so its height
  // is its y of 1. The altitude may carry a sign, hence the fabs. The base is pinned, so the step
  // has to lift this node alone from 0.4 back to 1.
  const float rest = body->altitudeConstraints[0].restAltitude[3];
  EXPECT_NEAR(std::fabs(rest), 1.0f, 1e-6f);
  body->nodes[3].position.y = 0.4f;
  body->Step(kStep);
  EXPECT_NEAR(body->nodes[3].position.y, 1.0f, 1e-5f);
}

TEST(SoftBody, AssignmentAndClear) {
  KC::Body rigid;
  rigid.motion.inverseMass = 1.0f;
  auto a = MakeBody({{0, 0, 0, 0}, {1, 0, 0, 0}}, {1, 1});
  a->AddDistanceConstraint(0, 1, 1.0f);
  a->AddAnchor(0, &rigid, 1);
  a->AddCollisionPlane(1, Vector4(), Vector4(0, 1, 0, 0));
  EXPECT_EQ(rigid.attachedSoftBodies.size(), 1u);
  // Moves the node off its rest position of x = 1, so that the copy shows which of the two it
  // took.
  a->nodes[1].position = Vector4(2, 0, 0, 0);
  auto b = MakeBody({{5, 5, 5, 0}}, {1});
  *b = *a;
  EXPECT_EQ(b->nodes.size(), 2u);
  EXPECT_EQ(b->restPositions[1], Vector4(2, 0, 0, 0));  // the current positions, not the rest ones
  EXPECT_TRUE(b->collisionPlanes.empty());
  EXPECT_EQ(rigid.attachedSoftBodies.size(), 1u);  // the copy is not registered
  *a = *a;
  // Assigning from another body leaves a's plane behind, but self-assignment has to change
  // nothing; clearing first would lose the plane here.
  EXPECT_EQ(a->collisionPlanes.size(), 1u);
  b->anchors.clear();  // b holds no registration of its own
  a.reset();
  EXPECT_TRUE(rigid.attachedSoftBodies.empty());
}

TEST(SoftBody, TwoWayAnchorOnANonIntegratedBodyActsOneWay) {
  KC::Body rigid;
  rigid.motion.inverseMass = 1.0f;
  rigid.behaviourFlags |= KC::kBehaviourNoIsland;
  auto body = MakeBody({{1, 0, 0, 0}}, {1});
  body->AddAnchor(0, &rigid, 1);
  rigid.motion.position[0] = 3.0f;
  body->Step(kStep);
  // The anchor keeps the offset the node had when it was added, 1 along x, so with the body at 3
  // the node lands on 4. The rigid body must get no velocity back, although the anchor asks for
  // two-way coupling.
  EXPECT_FLOAT_EQ(body->nodes[0].position.x, 4.0f);
  EXPECT_EQ(rigid.motion.linearVelocity, KC::Vector3());
}

TEST(SoftBody, TwoWayAnchorPullsTheBodyAndWakesIt) {
  // The wake callback is a plain function pointer, so its lambda can capture nothing and counts in
  // a static. The reset below keeps a repeated run from starting at the old count.
  static int woken = 0;
  woken = 0;
  const KC::WakeBodyFunction previous = KC::GetWakeBodyFunction();
  KC::SetWakeBodyFunction([](KC::Body*) { ++woken; });
  KC::Body rigid;
  rigid.motion.inverseMass = 1.0f;
  rigid.motion.inverseInertia = KCORE::Vector3(1, 1, 1);
  // Clears the flags, kBehaviourNoIsland among them, so that the anchor may act on the body.
  rigid.behaviourFlags = 0;
  auto body = MakeBody({{1, 0, 0, 0}}, {1});
  body->settings.acceleration = Vector4(0, -9.81f, 0, 0);
  body->AddAnchor(0, &rigid, 1);
  for (int i = 0; i < 3; ++i) body->Step(kStep);
  KC::SetWakeBodyFunction(previous);
  EXPECT_EQ(woken, 3);
  EXPECT_LT(rigid.motion.linearVelocity.y, 0.0f);  // the hanging node pulls the body down
  body.reset();
}

TEST(Rope, CreationLinks) {
  // A rope of n nodes has n - 1 links between neighbours, and level k adds n - 1 - k links that
  // skip k nodes. Levels too long for the rope add none: with 3 nodes, level 1 gives one link and
  // levels 2 to 5 nothing.
  struct Case {
    uint32_t nodes, levels, links;
  } cases[] = {{5, 0, 4}, {5, 1, 4 + 3}, {5, 2, 4 + 3 + 2}, {3, 5, 2 + 1}};
  for (const Case& c : cases) {
    std::unique_ptr<SoftBody> rope(SoftBody::CreateRope(Vector4(0, 0, 0, 0), Vector4(4, 0, 0, 0), 1.0f, 3.0f, c.nodes,
                                                        c.levels, 1, 0));
    EXPECT_EQ(rope->distanceConstraints.size(), c.links) << c.nodes << " " << c.levels;
    EXPECT_EQ(rope->nodes[0].mass, 0.0f);
    EXPECT_FLOAT_EQ(rope->nodes[1].mass, 3.0f / static_cast<float>(c.nodes - 1));
  }
}

TEST(Rope, SettlesWithinItsHundredSteps) {
  std::unique_ptr<SoftBody> rope(
      SoftBody::CreateRope(Vector4(0, 5, 0, 0), Vector4(4, 5, 0, 0), 1.05f, 2.0f, 12, 1, 1, 1));
  rope->settings.acceleration = Vector4(0, -9.81f, 0, 0);
  rope->settings.damping = 0.1f;
  // Settle runs the steps, then leaves the nodes at zero velocity and stores the shape reached as
  // the rest shape, which ResetToRest returns to below.
  rope->Settle(kStep, 100);
  EXPECT_EQ(rope->restPositions[0], Vector4(0, 5, 0, 0));
  EXPECT_LT(rope->nodes[6].position.y, 5.0f);  // it sags
  for (const auto& n : rope->nodes) EXPECT_EQ(n.velocity, Vector4());
  // Stepped from its settled shape, the rope stays where it is.
  const auto settled = rope->nodes;
  for (int i = 0; i < 10; ++i) rope->Step(kStep);
  for (size_t i = 0; i < settled.size(); ++i) {
    const Vector4 d = rope->nodes[i].position - settled[i].position;
    EXPECT_LT(std::sqrt(KC::Dot3(d, d)), 0.02f) << i;
  }
  EXPECT_LT(MaxSpeed(*rope), 0.5f);
  rope->nodes[5].position.y -= 1.0f;
  rope->ResetToRest();
  EXPECT_EQ(rope->nodes[5].position, rope->restPositions[5]);
}

TEST(SoftBodyGroup, SharedBodyMakesOneGroupWithoutPlanes) {
  KC::Body shared, other;
  for (KC::Body* b : {&shared, &other}) {
    b->motion.inverseMass = 1.0f;
    b->behaviourFlags = 0;
  }
  auto a = MakeBody({{0, 0, 0, 0}, {0, -1, 0, 0}}, {1, 1});
  auto b = MakeBody({{1, 0, 0, 0}, {1, -1, 0, 0}}, {1, 1});
  auto c = MakeBody({{2, 0, 0, 0}, {2, -1, 0, 0}}, {1, 1});
  // Sharing a rigid body joins a and b into one group, while c hangs on another body and is
  // stepped alone. The differing iteration counts of a and b must not keep them apart.
  a->AddAnchor(0, &shared, 1);
  b->AddAnchor(0, &shared, 1);
  c->AddAnchor(0, &other, 1);
  a->settings.iterations = 1;
  b->settings.iterations = 3;
  // A plane under a's free node: ignored in the group step, used when alone.
  a->AddCollisionPlane(1, Vector4(0, -1, 0, 0), Vector4(0, 1, 0, 0));
  c->AddCollisionPlane(1, Vector4(0, -1, 0, 0), Vector4(0, 1, 0, 0));
  for (auto* s : {a.get(), c.get()}) s->settings.acceleration = Vector4(0, -9.81f, 0, 0);
  SoftBody* list[] = {a.get(), b.get(), c.get()};
  KC::StepSoftBodies(list, 3, kStep);
  EXPECT_EQ(shared.visitMark, 2u);
  EXPECT_EQ(other.visitMark, 2u);
  for (SoftBody* s : list) EXPECT_EQ(s->groupMark, 2);
  // With its plane ignored, a's free node falls below -1. The same plane under c holds its node,
  // up to rounding.
  EXPECT_LT(a->nodes[1].position.y, -1.0f);
  EXPECT_GE(c->nodes[1].position.y, -1.0f - 1e-6f);
}

}  // namespace
