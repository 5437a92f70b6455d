#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcollide/shape/ShapeCompound.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KC::Vector4;

// Four shell nodes over two collision nodes; the body weighs 6.
struct Car {
  KC::Body body;
  std::vector<Vector4> nodes = {{1, 1, 1, 0}, {2, 1, 1, 0}, {1, 2, 1, 0}, {1, 1, 2, 0}, {1, 0.5f, 1, 0}, {2, 0.25f, 1, 0}};
  std::vector<uint16_t> altitudes = {0, 1, 2, 3, 1, 2, 3, 4};
  std::vector<uint16_t> distances = {0, 1, 1, 2, 4, 5, 9};  // the odd last index is dropped
  std::vector<Vector4> centres = {{1, 0.5f, 1, 0}, {2, 0.25f, 1, 0}, {7, 7, 7, 0}};
  Car() {
    body.mass = 6.0f;
    body.motion.position[1] = 3.0f;
  }
  std::unique_ptr<KC::SoftBodyDeformable> Make() {
    return std::make_unique<KC::SoftBodyDeformable>(
        &body, static_cast<uint32_t>(nodes.size()), nodes.data(), static_cast<uint32_t>(altitudes.size()),
        altitudes.data(), static_cast<uint32_t>(distances.size()), distances.data(),
        static_cast<uint32_t>(centres.size()), centres.data(), 0.2f);
  }
  ~Car() { delete body.shape; }
};

TEST(SoftBodyDeformable, BuiltWithItsSphereCompound) {
  Car car;
  auto soft = car.Make();
  ASSERT_NE(soft->spheres, nullptr);
  EXPECT_EQ(car.body.shape, soft->spheres);
  EXPECT_EQ(soft->spheres->children.size(), 3u);
  EXPECT_EQ(soft->sphereCount, 3u);
  EXPECT_EQ(soft->firstSphereNode, 4u);
  EXPECT_EQ(soft->sphereNodes[1], 5u);
  EXPECT_EQ(soft->sphereNodes[2], 0u);  // no node at the centre: node 0
  EXPECT_EQ(soft->sphereNodes.size() % 8, 0u);
  EXPECT_FLOAT_EQ(soft->nodes[0].mass, 1.0f);
  EXPECT_EQ(soft->distanceConstraints.size(), 3u);
  EXPECT_EQ(soft->altitudeConstraints.size(), 2u);
  EXPECT_EQ(soft->nodeBoxMin, Vector4(0, 0, 0, 0));  // all positive: the origin stays in
  EXPECT_EQ(soft->sphereFloor, Vector4(-1000, 0.25f, -1000, -1000));
  EXPECT_FLOAT_EQ(soft->transform.m[13], 3.0f);
  EXPECT_NE(car.body.stateFlags & KC::kStateMoved, 0u);

  // The collision spheres follow their nodes.
  soft->nodes[5].position = Vector4(2, 0.75f, 1, 0);
  soft->UpdateCollisionSpheres();
  EXPECT_FLOAT_EQ(static_cast<KC::kpShapeSphere*>(soft->spheres->children[1])->centre[1], 0.75f);

  // Only the last capture moves on; flag 0 changes nothing.
  car.body.motion.position[1] = 4.0f;
  soft->CaptureTransform(0);
  EXPECT_FLOAT_EQ(soft->transform.m[13], 3.0f);
  soft->CaptureTransform(1);
  EXPECT_FLOAT_EQ(soft->transform.m[13], 4.0f);
  EXPECT_FLOAT_EQ(soft->previousTransform.m[13], 3.0f);
}

TEST(SoftBodyDeformable, RegionsPinsAndFinalize) {
  Car car;
  auto soft = car.Make();
  const Vector4 centre(1.5f, 1.5f, 1.5f, 0), half(0.6f, 0.6f, 0.6f, 0);
  // Altitude record 0 has all four nodes inside, record 1 three of them.
  EXPECT_EQ(soft->SetAltitudeStiffnessInBox(centre, half, 0.4f), 2u);
  EXPECT_EQ(soft->SetDistanceStiffnessInBox(centre, half, 0.3f), 2u);
  // A zero w half extent still holds points whose w matches.
  EXPECT_EQ(soft->PinNodesInBox(centre, half), 4u);
  EXPECT_EQ(soft->AnchorNodesInBox(Vector4(1, 0.5f, 1, 0), Vector4(0.1f, 0.1f, 0.1f, 0)), 1u);
  EXPECT_EQ(soft->anchors[0].anchorPoint, Vector4());
  EXPECT_EQ(soft->anchors[0].localPoint, Vector4(1, 0.5f, 1, 1));
  soft->Finalize();
  EXPECT_EQ(soft->distanceConstraints.size(), 1u);  // the two all-pinned links are gone
  EXPECT_EQ(soft->activeAltitudeCount, 1);
  EXPECT_EQ(soft->altitudeConstraints[1].nodes[0], 0u);  // the pinned record moved to the tail
  soft->DropPinnedAltitudeConstraints();
  EXPECT_EQ(soft->altitudeConstraints.size(), 1u);
  EXPECT_EQ(soft->FindAltitudeConstraintAt(1.9f, 0.3f, 1.0f), 0);
}

// ResetStiffness takes every constraint back to the base settings and every
// anchor to 0, whatever boxes set before; the in-box setters then raise only
// their box again.
TEST(SoftBodyDeformable, ResetStiffnessUndoesTheBoxes) {
  Car car;
  auto soft = car.Make();
  const Vector4 centre(1.5f, 1.5f, 1.5f, 0), half(0.6f, 0.6f, 0.6f, 0);
  ASSERT_EQ(soft->AnchorNodesInBox(centre, half), 4u);
  soft->SetDistanceStiffnessInBox(centre, half, 0.9f);
  soft->SetAltitudeStiffnessInBox(centre, half, 0.8f);
  soft->SetAnchorStiffnessInBox(centre, half, 0.7f);
  soft->SetStiffnessSettings(0.25f, 0.35f);
  soft->ResetStiffness();
  for (const auto& c : soft->distanceConstraints) EXPECT_EQ(c.stiffness, 0.25f);
  for (const auto& c : soft->altitudeConstraints) EXPECT_EQ(c.stiffness, 0.35f);
  for (const auto& a : soft->anchors) EXPECT_EQ(a.stiffness, 0.0f);
  // Only the link 0-1 and 1-2 lie wholly in the box; 4-5 stays.
  EXPECT_EQ(soft->SetDistanceStiffnessInBox(centre, half, 0.5f), 2u);
  EXPECT_EQ(soft->distanceConstraints[2].stiffness, 0.25f);
}

TEST(SoftBodyDeformable, JobStepMatchesTheSoftBodyStep) {
  // The same arrays stepped by the job-processing object and by the soft body
  // give the same bits.
  Car a, b;
  auto left = a.Make();
  auto right = b.Make();
  for (auto* s : {left.get(), right.get()}) s->settings.acceleration = Vector4(0, -9.81f, 0, 0);
  const Vector4 dt(0.016f, 0.016f, 0.016f, 0.016f);
  KC::SimulationSegments seg;
  left->ExportSimulation(seg);
  alignas(16) unsigned char wake[272];
  KC::SoftBody_JobProcessing job;
  job.BindSimulation(seg, KC::JobSegment{sizeof(wake), 0, wake});
  EXPECT_EQ(job.view.nodeCount, 6u);
  EXPECT_EQ(job.view.altitudeCount, 2u);
  EXPECT_EQ(job.view.distanceCount, 3u);
  for (int i = 0; i < 5; ++i) {
    job.Step(dt);
    right->Step(dt);
  }
  job.CopyTimeStep(&left->timeStep);
  for (size_t i = 0; i < left->nodes.size(); ++i) EXPECT_EQ(left->nodes[i].position, right->nodes[i].position);
  EXPECT_EQ(left->timeStep, dt);
}

}  // namespace

namespace {

struct CountingVisualizer : KC::kpDebugVisualizer {
  int lines = 0;
  std::vector<uint32_t> colours;
  void DrawLine(const float*, const float*, const uint32_t& colour) override {
    ++lines;
    colours.push_back(colour);
  }
};

TEST(SoftBodyDeformable, DebugViews) {
  Car car;
  auto soft = car.Make();
  CountingVisualizer v;
  soft->DrawAltitudeConstraint(1, 0, &v, KC::Matrix4::Identity());
  EXPECT_EQ(v.lines, 6);
  EXPECT_EQ(soft->highlightedAltitudeConstraint, 1);
  soft->DrawAltitudeConstraint(0, 0, nullptr, KC::Matrix4::Identity());
  EXPECT_EQ(soft->highlightedAltitudeConstraint, 0);

  // Three boxes of 12 lines, then one sphere of 16 lines per node.
  v = CountingVisualizer();
  soft->DrawCollisionView(v);
  EXPECT_EQ(v.lines, 36 + 16 * 6);

  // Stiffness colours: green rises as the stiffness falls below 0.9.
  soft->SetStiffnesses(0.5f, 1.0f, 0.0f);
  v = CountingVisualizer();
  soft->DrawStiffnessView(v, KC::Matrix4::Identity());
  EXPECT_GT(v.lines, 0);
  v = CountingVisualizer();
  soft->DebugDraw(v, KC::Matrix4::Identity(), 3);
  EXPECT_EQ(v.lines, 3 + 6 * 2);
  EXPECT_EQ(v.colours.front(), 0xFF4C5B2Eu);
  EXPECT_EQ(v.colours.back(), 0xFF707000u);
}

}  // namespace
