/*
 * Checks a body's defaults, its joint and group links, single integration steps against worked
 * numbers, and that a whole collision scene repeats exactly. RunScene builds its own mesh, shapes,
 * bodies and broad phase, steps them through integration, pair finding, ground contacts and body
 * contacts, and returns the raw bits of chosen results. The scene test calls it twice and compares
 * the two vectors, which shows that the results repeat, not that they are right. A last test holds
 * the library's arctangent against std::atan2 on a grid.
 */
#include "kcollide/body/Body.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/narrow/ContactFilter.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"
#include "kcollide/tree/BroadPhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using KC::Vector3;

TEST(Body, FreshBodyDefaults) {
  KC::Body b;
  EXPECT_EQ(b.proxyId, -1);
  EXPECT_EQ(b.stateFlags, 0x101u);
  EXPECT_EQ(b.behaviourFlags, 1u);
  EXPECT_FLOAT_EQ(b.restitution, 0.3f);
  EXPECT_FLOAT_EQ(b.friction, 0.7f);
  EXPECT_FLOAT_EQ(b.wakeThreshold, 1.25f);
  EXPECT_FLOAT_EQ(b.baseWakeThreshold, 1.25f);
  EXPECT_FLOAT_EQ(b.wakeStrength, 1.0f);
  EXPECT_EQ(b.GetTransform(), KC::Matrix4());
}

TEST(Body, JointsAndTransformMarks) {
  KC::Body b;
  KC::JointEdge e1, e2;
  // Adding an edge that is already there changes nothing, and neither does removing one that has
  // gone: three adds leave two joints, and two removals of e1 leave one.
  b.AddJoint(&e1);
  b.AddJoint(&e1);
  b.AddJoint(&e2);
  EXPECT_EQ(b.joints.size(), 2u);
  b.RemoveJointEdge(&e1);
  b.RemoveJointEdge(&e1);
  EXPECT_EQ(b.joints.size(), 1u);
  b.stateFlags |= KC::kStateTouching;
  b.MarkTransformChanged();
  EXPECT_EQ(b.stateFlags & KC::kStateTouching, 0u);
  EXPECT_NE(b.stateFlags & KC::kStateMoved, 0u);
  EXPECT_NE(b.stateFlags & KC::kStatePlaced, 0u);

  KC::LinkedList group;
  KC::Body c;
  // The links live in the bodies themselves, so after pushing b and then c the chain runs from c
  // to b. UnlinkAll has to clear the bodies' own fields too, or they would still point into a list
  // they have left.
  group.PushFront(&b);
  group.PushFront(&c);
  EXPECT_EQ(group.count, 2u);
  EXPECT_EQ(group.first, &c);
  EXPECT_EQ(c.nextInGroup, &b);
  group.UnlinkAll();
  EXPECT_EQ(b.group, nullptr);
  EXPECT_EQ(c.nextInGroup, nullptr);
}

TEST(Integration, ClampsDampsAndRenormalises) {
  const float dt = 0.016f;
  KC::MotionState s;
  KC::IntegrateBodyState(s, Vector3(300, 0, 0), Vector3(0, 20, 0), dt);
  // The position moves with the clamped velocity before damping: 300 is cut to 200, 200 * 0.016
  // gives 3.2, and damping then leaves a stored velocity of 199.968.
  EXPECT_FLOAT_EQ(s.position[0], 200.0f * dt);
  EXPECT_FLOAT_EQ(s.linearVelocity.x, 200.0f * (1.0f - 0.01f * dt));
  EXPECT_FLOAT_EQ(s.angularVelocity.y, 9.424778f * (1.0f - 0.15f * dt));
  // The turn used the clamped rate: the first-order quaternion step turns by
  // 2 atan(dt w / 2).
  const float angle = std::atan2(-s.rotation[0][2], s.rotation[0][0]);
  // At the clamped rate this formula gives about 0.15051, while dt times the rate is about
  // 0.15080, so the tolerance of 1e-5 tells the two apart.
  EXPECT_NEAR(angle, 2.0f * std::atan(0.5f * dt * 9.424778f), 1e-5f);

  KC::MotionState still;
  still.orientation = KCORE::Quaternion(0, 0, 0, 2);
  KC::IntegrateBodyState(still, Vector3(), Vector3(), dt);
  EXPECT_FLOAT_EQ(still.orientation.w, 1.0f);
  EXPECT_FLOAT_EQ(still.rotation[1][1], 1.0f);

  KC::MotionState pushed;
  pushed.inverseMass = 0.5f;
  pushed.inverseInertia = Vector3(1, 1, 1);
  pushed.force = Vector3(0, 10, 0);
  pushed.torque = Vector3(0, 0, 1);
  // The force changes the velocity first, and the new velocity moves the body in the same step: 10
  // * 0.5 * 0.016 is 0.08, and 0.08 * 0.016 is 0.00128. Force and torque are then zeroed, so a
  // lasting force must be set again before every call.
  KC::IntegrateBody(pushed, dt);
  EXPECT_EQ(pushed.force, Vector3());
  EXPECT_EQ(pushed.torque, Vector3());
  EXPECT_NEAR(pushed.position[1], 10 * 0.5f * dt * dt, 1e-7f);
  EXPECT_GT(pushed.angularVelocity.z, 0.0f);
}

// A small scene: boxes and sphere compounds falling and tumbling onto a
// kd-tree ground, through the broad phase, their contacts with each other and
// with the ground's triangles computed and reduced every step. Run twice,
// every bit of the state and of the contacts must agree (lockstep peers
// compute the same).
std::vector<uint32_t> RunScene(int* groundContacts) {
  // The ground is 8 by 8 cells of two triangles, 128 in all, rising along x from -1.2 to -0.8. The
  // second triangle copies two corners of the first, so their shared edge is identical to the bit.
  std::vector<KC::KdBuildTriangle> ground;
  for (int x = -4; x < 4; ++x) {
    for (int z = -4; z < 4; ++z) {
      const float fx = static_cast<float>(x), fz = static_cast<float>(z);
      KC::KdBuildTriangle a, b;
      a.p[0] = Vector3(fx, -1.0f + 0.05f * fx, fz);
      a.p[1] = Vector3(fx, -1.0f + 0.05f * fx, fz + 1);
      a.p[2] = Vector3(fx + 1, -1.0f + 0.05f * (fx + 1), fz);
      b.p[0] = a.p[2];
      b.p[1] = a.p[1];
      b.p[2] = Vector3(fx + 1, -1.0f + 0.05f * (fx + 1), fz + 1);
      ground.push_back(a);
      ground.push_back(b);
    }
  }
  std::vector<uint8_t> blob;
  KC::BuildKdTreeBlob(ground, KC::KdBuildOptions(), &blob, nullptr);
  KC::LKDTree mesh;
  mesh.Load(blob.data(), blob.data() + blob.size());
  const uint32_t materialFlags[64] = {1};
  KC::kpBroadPhase broad;
  // Bodies hold plain pointers to these shapes, three bodies to each shape, so the shapes are
  // declared first and destroyed after the bodies.
  std::vector<std::unique_ptr<KC::kpShape>> shapes;
  const float b[6] = {0, 0, 0, 0.5f, 0.3f, 0.7f};
  shapes.push_back(std::make_unique<KC::kpShapeBox>(b));
  auto compound = std::make_unique<KC::kpShapeCompound>();
  for (int i = 0; i < 5; ++i) {
    const float c[3] = {0.2f * static_cast<float>(i), 0.1f * static_cast<float>(i % 2), 0};
    compound->AddChild(new KC::kpShapeSphere(0.3f, c));
  }
  compound->Finalize();
  shapes.push_back(std::move(compound));
  std::vector<std::unique_ptr<KC::Body>> bodies;
  for (int i = 0; i < 6; ++i) {
    auto body = std::make_unique<KC::Body>();
    body->shape = shapes[static_cast<size_t>(i % 2)].get();
    body->SetTransform(KC::Matrix4::RotationEuler(0.3f * static_cast<float>(i), 0.1f, 0.2f) *
                       KC::Matrix4::Translation(Vector3(0.4f * static_cast<float>(i), 0.3f * static_cast<float>(i), 0)));
    body->motion.inverseMass = 1.0f;
    body->motion.inverseInertia = Vector3(1.0f, 2.0f, 3.0f);
    body->motion.linearVelocity = Vector3(0.1f * static_cast<float>(i), -1.0f, 0.3f);
    body->motion.angularVelocity = Vector3(0.7f, 1.3f * static_cast<float>(i), -0.4f);
    body->proxyId = broad.CreateProxy(body.get());
    bodies.push_back(std::move(body));
  }
  std::vector<KC::Body*> active;
  for (auto& body : bodies) active.push_back(body.get());
  std::vector<uint32_t> bits;
  // Storing the bits rather than the float makes the later comparison exact: 0.0 and -0.0 count as
  // different, and a NaN matches a NaN of the same bits.
  auto add = [&](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    bits.push_back(u);
  };
  KC::Contact contacts[KC::kShapeContactCapacity];
  KC::Contact reduced[5];
  KC::TriangleRecord triangles[64];
  for (int step = 0; step < 200; ++step) {
    for (auto& body : bodies) {
      // Dividing by the inverse mass multiplies by the mass, so the fall is 9.81 whatever the
      // mass. Both values are set in every step because IntegrateBody clears them.
      body->motion.force = Vector3(0, -9.81f / body->motion.inverseMass, 0);
      body->motion.torque = Vector3(0.01f, 0, 0);
      KC::IntegrateBody(body->motion, 0.016f);
    }
    broad.Update(active.data(), static_cast<int32_t>(active.size()));
    broad.FindPairs();
    bits.push_back(static_cast<uint32_t>(broad.Pairs().size()));
    for (auto& body : bodies) {
      // The query box is the shape's own bounds grown by 0.1 on each side, so that triangles close
      // to the body are gathered as well as those it already touches.
      KC::QueryBox box;
      for (int a = 0; a < 3; ++a) {
        box.centre[a] = body->shape->boundsCentre[a];
        box.halfExtents[a] = body->shape->boundsHalfExtents[a] + 0.1f;
      }
      const uint32_t found =
          KC::QueryMeshTriangles(KC::Matrix4(), mesh, box, body->GetTransform(), materialFlags, triangles, 56, 1);
      const int n = body->shape->CollideTriangles(*body, triangles, static_cast<int>(found), contacts, 32);
      // The filter runs first, since its result is the count of contacts the reduction reads; at
      // most five are kept. Contacts are only recorded here, and the loop applies no response to
      // them.
      const int kept = KC::ReduceContacts(reduced, 5, contacts, KC::FilterCompoundContacts(contacts, n, *body, nullptr));
      *groundContacts += kept;
      for (int k = 0; k < kept; ++k) {
        add(reduced[k].depth);
        add(reduced[k].position.x);
        add(reduced[k].velocity1.y);
      }
    }
    // All 15 pairs of the six bodies are collided, whether or not the broad phase reported them;
    // only its pair count goes into the record.
    for (size_t i = 0; i < bodies.size(); ++i) {
      for (size_t j = i + 1; j < bodies.size(); ++j) {
        const int n = KC::CollideShapes(contacts, bodies[i]->GetTransform(), *bodies[i]->shape,
                                        bodies[j]->GetTransform(), *bodies[j]->shape);
        for (int k = 0; k < n; ++k) {
          add(contacts[k].depth);
          add(contacts[k].normal.x);
          add(contacts[k].normal.y);
          add(contacts[k].position.z);
        }
      }
    }
  }
  for (auto& body : bodies) {
    for (float f : body->motion.position) add(f);
    for (const auto& row : body->motion.rotation) for (float f : row) add(f);
    add(body->motion.orientation.x);
    add(body->motion.orientation.w);
    add(body->motion.linearVelocity.y);
    add(body->motion.angularVelocity.z);
  }
  return bits;
}

TEST(Determinism, SceneRunTwiceAgreesBitForBit) {
  int groundA = 0, groundB = 0;
  const std::vector<uint32_t> a = RunScene(&groundA);
  const std::vector<uint32_t> b = RunScene(&groundB);
  // Two empty records would also agree, so these lower bounds make sure that the scene really
  // produced contacts. RunScene adds to the counter without resetting it, which is why both start
  // at zero.
  EXPECT_GT(groundA, 50);
  EXPECT_EQ(groundA, groundB);
  ASSERT_GT(a.size(), 1000u);  // pair counts, ground and pair contacts, the final state
  EXPECT_EQ(a, b);
  // The kernels' reciprocals are exact quotients refined by one Newton step.
  EXPECT_EQ(KC::Recip(3.0f), (1.0f / 3.0f) * (2.0f - 3.0f * (1.0f / 3.0f)));
  EXPECT_NEAR(KC::RSqrt(4.0f), 0.5f, 1e-7f);
}

}  // namespace

namespace {

TEST(Determinism, OwnAtan2FollowsTheLibraryClosely) {
  for (int i = -50; i <= 50; ++i) {
    for (int j = -50; j <= 50; ++j) {
      const float y = 0.37f * static_cast<float>(i), x = 0.29f * static_cast<float>(j);
      if (i == 0 && j == 0) continue;
      if (i == 0 && j < 0) continue;  // the sign of zero picks +-pi
      EXPECT_NEAR(KC::Atan2(y, x), std::atan2(y, x), 2e-5f);
    }
  }
  EXPECT_EQ(KC::Atan2(0.0f, 0.0f), 0.0f);
}

}  // namespace
