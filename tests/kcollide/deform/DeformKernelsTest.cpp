#include "../world/SceneFixture.h"
#include "kcollide/deform/DeformJobKernels.h"
#include "kcollide/deform/DeformKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using KC::SoftBody;
using KC::Vector3;
using KC::Vector4;

// A 5 x 5 x 5 box of vertices 0.1 apart around the origin, unit masses.
std::unique_ptr<SoftBody> VertexBox() {
  std::vector<Vector4> p;
  for (int x = -2; x <= 2; ++x)
    for (int y = -2; y <= 2; ++y)
      for (int z = -2; z <= 2; ++z) p.emplace_back(0.1f * x, 0.1f * y, 0.1f * z, 0.0f);
  std::vector<float> m(p.size(), 1.0f);
  return std::make_unique<SoftBody>(static_cast<uint32_t>(p.size()), p.data(), m.data());
}

struct Batch {
  alignas(16) unsigned char bytes[16 + 48 * 256];
  KC::PlaneBatchHeader* header() { return reinterpret_cast<KC::PlaneBatchHeader*>(bytes); }
  const KC::SoftBodyPlane* records() { return reinterpret_cast<const KC::SoftBodyPlane*>(bytes + 16); }
};

// Binds a processing object to a soft body's nodes and an output batch.
void BindCollision(KC::SoftBody_JobProcessing& job, SoftBody& body, Batch& batch, uint32_t batchBytes,
                   KC::Matrix4 transform = KC::Matrix4()) {
  KC::CollisionSegments seg;
  seg.transform = KC::JobSegment{sizeof(KC::Matrix4), 0, &transform};
  seg.settings = KC::JobSegment{sizeof(KC::SoftBodySettings), 0, &body.settings};
  KC::SplitTwo(seg.nodes, body.nodes.data(), static_cast<uint32_t>(body.nodes.size() * sizeof(KC::SoftBodyNode)));
  job.BindCollision(seg, KC::JobSegment{batchBytes, 0, batch.bytes});
}

TEST(DeformKernels, SpherePushedIntoABoxOfVerticesDentsIt) {
  // A sphere of the impact radius 0.15 centred on the top face's middle vertex
  // pushes down by 0.3 (step 0.3 x 1): a wrecked body moves every free node
  // within the radius by the full depth, an unwrecked one by a fifth of it.
  for (uint32_t wrecked : {1u, 0u}) {
    auto body = VertexBox();
    body->settings.iterations = 1;
    Batch batch;
    KC::SoftBody_JobProcessing job;
    BindCollision(job, *body, batch, sizeof(batch.bytes));
    KC::DeformSettingsBlock settings;
    settings.impactRadius = 0.15f;
    settings.impactMaxMovement = 1.0f;
    const Vector4 top(0.0f, 0.2f, 0.0f, 0.0f), down(0, -1, 0, 0);
    KC::ApplyImpact(job, settings, wrecked, Vector4(0.3f, 0, 1.0f, 0), down, top);
    EXPECT_EQ(job.FinishCollisionPlanes(), 16u + 48u * batch.header()->count);
    // Within 0.15 of the top middle: itself, the one below it, and the four
    // neighbours of each (0.1 away on the top face, 0.1414 away in both
    // layers for the diagonal and the lower ones): 1 + 1 + 4 + 4 + 4.
    ASSERT_EQ(batch.header()->count, 14u);
    body->AddCollisionPlanes(batch.header());
    body->Step(Vector4(0.016f, 0.016f, 0.016f, 0.016f));
    const float depth = wrecked ? 0.3f : 0.06f;
    for (uint32_t i = 0; i < batch.header()->count; ++i) {
      const KC::SoftBodyPlane& plane = batch.records()[i];
      const Vector4 rest = body->restPositions[plane.node];
      EXPECT_FLOAT_EQ(plane.point.y, rest.y - depth);
      EXPECT_NEAR(body->nodes[plane.node].position.y, rest.y - depth, 1e-5f) << plane.node;
    }
    // Vertices outside the radius are not pushed (the step without gravity
    // and without constraints leaves them).
    EXPECT_EQ(body->nodes[0].position, body->restPositions[0]);
  }
}

TEST(DeformKernels, ImpactSkipsPinnedExcludedAndBoundaryNodes) {
  std::vector<Vector4> p = {{0, 0, 0, 0}, {0.1f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.2f, 0, 0, 0}};
  std::vector<float> m = {1, 0, 1, 1};
  SoftBody body(4, p.data(), m.data());
  body.nodes[3].collisionExclusion = 1.0f;
  Batch batch;
  KC::SoftBody_JobProcessing job;
  BindCollision(job, body, batch, sizeof(batch.bytes));
  KC::DeformSettingsBlock settings;
  settings.impactRadius = 0.5f;
  settings.impactMaxMovement = 0.25f;  // caps the push of 2 x 1
  KC::ApplyImpact(job, settings, 1, Vector4(2, 0, 1, 0), Vector4(1, 0, 0, 0), Vector4(0, 0, 0, 0));
  ASSERT_EQ(batch.header()->count, 1u);
  EXPECT_EQ(batch.records()[0].node, 0u);
  EXPECT_FLOAT_EQ(batch.records()[0].point.x, 0.25f);
}

TEST(DeformKernels, FullPlaneBatchStopsAtItsEnd) {
  auto body = VertexBox();
  Batch batch;
  const uint32_t bytes = 16 + 48 * 3;
  batch.bytes[bytes] = 0xAB;  // the first byte past the buffer handed over
  KC::SoftBody_JobProcessing job;
  BindCollision(job, *body, batch, bytes);
  KC::DeformSettingsBlock settings;
  settings.impactRadius = 10.0f;
  settings.impactMaxMovement = 1.0f;
  const uint32_t before = KC::LimitHits(KC::Limit::SoftBodyPlanes);
  KC::ApplyImpact(job, settings, 1, Vector4(1, 0, 1, 0), Vector4(0, -1, 0, 0), Vector4());
  EXPECT_EQ(batch.header()->count, 3u);
  EXPECT_EQ(batch.bytes[bytes], 0xAB);
  EXPECT_GT(KC::LimitHits(KC::Limit::SoftBodyPlanes), before);
  KC::SoftBody_JobProcessing empty;
  BindCollision(empty, *body, batch, sizeof(batch.bytes));
  EXPECT_EQ(empty.FinishCollisionPlanes(), 16u);
  EXPECT_EQ(batch.header()->count, 0u);
}

TEST(DeformKernels, StaticProbeHoldsNodesAboveTheFloor) {
  // A box of vertices, turned and sunk into a floor at y = 0: every free node
  // closer to the floor than the probe radius gets a plane 0.1 above the
  // floor, given in the body's frame; the step then lifts it there.
  KC::Matrix4 frame = KC::Matrix4::RotationZ(0.4f);
  frame.SetTranslation(Vector3(3.0f, 0.2f, 2.0f));
  const auto worldY = [&frame](const Vector4& p) { return KC::TransformPoint(frame, p.XYZ()).y; };
  auto body = VertexBox();
  // The two lowest nodes: one pinned, one excluded from collisions.
  std::vector<size_t> order(body->nodes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return worldY(body->nodes[a].position) < worldY(body->nodes[b].position); });
  body->nodes[order[0]].inverseMass = 0.0f;
  body->nodes[order[1]].collisionExclusion = 1.0f;

  KCTEST::Scene bare(false);
  KC::StaticSceneSnapshot none;
  none.Take(bare.world);
  Batch batch;
  KC::SoftBody_JobProcessing empty;
  BindCollision(empty, *body, batch, sizeof(batch.bytes), frame);
  EXPECT_EQ(KC::StaticCollision(empty, none.Snapshot()), 0u);

  KCTEST::Scene scene;
  KC::StaticSceneSnapshot snapshot;
  snapshot.Take(scene.world);
  KC::SoftBody_JobProcessing job;
  BindCollision(job, *body, batch, sizeof(batch.bytes), frame);
  const uint32_t planes = KC::StaticCollision(job, snapshot.Snapshot());
  job.FinishCollisionPlanes();
  ASSERT_EQ(batch.header()->count, planes);
  uint32_t expected = 0;
  for (size_t i = 2; i < order.size(); ++i) expected += worldY(body->nodes[order[i]].position) < 0.1f ? 1u : 0u;
  ASSERT_GT(expected, 3u);
  EXPECT_EQ(planes, expected);
  const Vector3 up = KC::InverseRotateVector(frame, Vector3(0, 1, 0));
  for (uint32_t i = 0; i < planes; ++i) {
    const KC::SoftBodyPlane& plane = batch.records()[i];
    EXPECT_NE(plane.node, order[0]);
    EXPECT_NE(plane.node, order[1]);
    const float y = worldY(body->nodes[plane.node].position);
    EXPECT_LT(y, 0.1f);
    EXPECT_NEAR(worldY(plane.point), y + 1.0001f * (0.1f - y), 1e-5f) << plane.node;
    EXPECT_NEAR(plane.normal.x, up.x, 1e-5f);
    EXPECT_NEAR(plane.normal.y, up.y, 1e-5f);
    EXPECT_NEAR(plane.normal.z, up.z, 1e-5f);
  }
  body->AddCollisionPlanes(batch.header());
  body->Step(Vector4(0.016f, 0.016f, 0.016f, 0.016f));
  for (uint32_t i = 0; i < planes; ++i) EXPECT_GE(worldY(body->nodes[batch.records()[i].node].position), 0.1f - 1e-5f);
}

TEST(DeformKernels, Tetrahedra) {
  const Vector3 q0(0, 0, 0), q1(1, 0, 0), q2(0, 1, 0), q3(0, 0, 1);
  EXPECT_TRUE(KC::PointInTetrahedron(Vector3(0.1f, 0.1f, 0.1f), q0, q1, q2, q3));
  EXPECT_TRUE(KC::PointInTetrahedron(Vector3(0.2f, 0.2f, 0.0f), q0, q1, q2, q3));  // on a face
  EXPECT_FALSE(KC::PointInTetrahedron(Vector3(1, 1, 1), q0, q1, q2, q3));
  EXPECT_EQ(KC::ClosestPointOnTetrahedron(Vector3(0.1f, 0.1f, 0.1f), q0, q1, q2, q3), Vector3(0.1f, 0.1f, 0.1f));
  const Vector3 below = KC::ClosestPointOnTetrahedron(Vector3(0.2f, 0.2f, -1.0f), q0, q1, q2, q3);
  EXPECT_NEAR(below.z, 0.0f, 1e-6f);
  EXPECT_NEAR(below.x, 0.2f, 1e-6f);

  // Two overlapping tetrahedra and one far away: inside picks the first,
  // outside the nearest.
  std::vector<Vector4> rest = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 0},
                               {6, 0, 0, 0}, {5, 1, 0, 0}, {5, 0, 1, 0}};
  KC::SoftBodyAltitude c[3];
  const uint16_t sets[3][4] = {{4, 5, 6, 7}, {0, 1, 2, 3}, {0, 2, 1, 3}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) c[i].nodes[k] = sets[i][k];
  EXPECT_EQ(KC::FindAltitudeConstraint(rest.data(), c, 3, Vector3(0.1f, 0.1f, 0.1f)), 1);
  EXPECT_EQ(KC::FindAltitudeConstraint(rest.data(), c, 3, Vector3(4, 0.1f, 0.1f)), 0);
  EXPECT_EQ(KC::FindAltitudeConstraint(rest.data(), c, 3, Vector3(-1, 0.1f, 0.1f)), 1);
  EXPECT_EQ(KC::FindAltitudeConstraint(rest.data(), c, 0, Vector3()), -1);
}

KC::TriangleRecord Floor() {
  KC::TriangleRecord t;
  t.SetVertices(Vector3(-1, 0, -1), Vector3(-1, 0, 1), Vector3(1, 0, 0));
  return t;
}

TEST(DeformKernels, SweptSphereAgainstTriangles) {
  const KC::TriangleRecord floor = Floor();
  struct Case {
    Vector3 start, motion;
    float fraction;
    bool hit;
    float t;
  } cases[] = {
      {{0, 1, 0}, {0, -2, 0}, 1.0f, true, 0.45f},        // face
      {{0, 1, 0}, {0, -2, 0}, 0.4f, false, 0.4f},        // later than the fraction passed in
      {{0, 0.1f, 0}, {0, -1, 0}, 1.0f, false, 1.0f},     // touching at the start: negative face time
      // Parallel: the cylinder round the edge x = -1, reached at x = -1 - sqrt(0.01 - 0.0025).
      {{-2, 0.05f, 0}, {2, 0, 0}, 1.0f, true, 0.4566987f},
      {{0, 1, 5}, {0, -2, 0}, 1.0f, false, 1.0f},        // beside the triangle
  };
  for (const Case& c : cases) {
    KC::ProbeSegment sweep;
    sweep.start[0] = c.start.x, sweep.start[1] = c.start.y, sweep.start[2] = c.start.z;
    sweep.motion[0] = c.motion.x, sweep.motion[1] = c.motion.y, sweep.motion[2] = c.motion.z;
    KC::ProbeHit hit;
    float fraction = c.fraction;
    EXPECT_EQ(KC::SweepSphereTriangles(hit, sweep, 0.1f, &floor, 1, &fraction, true), c.hit) << c.start.x;
    EXPECT_NEAR(fraction, c.t, 1e-5f) << c.start.x;
    if (c.hit && c.motion.y != 0.0f) {
      EXPECT_NEAR(hit.normal[1], 1.0f, 1e-6f);
    }
  }
}

TEST(DeformJobs, SegmentsSplitAtSixteenKilobytes) {
  alignas(16) static unsigned char block[64 * 1024];
  KC::JobSegment two[2];
  KC::SplitTwo(two, block, 204 * 80);
  EXPECT_EQ(two[0].size, 16320u);
  EXPECT_EQ(two[1].size, 0u);
  EXPECT_EQ(two[1].address, nullptr);
  KC::SplitTwo(two, block, 205 * 80);
  EXPECT_EQ(two[0].size, 16384u);
  EXPECT_EQ(two[1].size, 16u);
  EXPECT_EQ(two[1].address, block + 16384);
  KC::JobSegment three[3];
  KC::SplitThree(three, block, 372 * 44);
  EXPECT_EQ(three[0].size, 16368u);
  EXPECT_EQ(three[1].size, 0u);
  KC::SplitThree(three, block, 373 * 44);
  EXPECT_EQ(three[0].size, 16384u);
  EXPECT_EQ(three[1].size, 32u);
  EXPECT_EQ(three[2].size, 0u);
  KC::SplitThree(three, block, 40000);
  EXPECT_EQ(three[1].size, 16384u);
  EXPECT_EQ(three[2].size, 40000u - 32768u);
  EXPECT_EQ(three[2].address, block + 32768);
}

TEST(DeformJobs, MatrixBlendAndValidity) {
  std::vector<Vector4> p = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  std::vector<float> m(4, 1.0f);
  SoftBody body(4, p.data(), m.data());
  body.AddAltitudeConstraint(0, 1, 2, 3, 1.0f);
  KC::SoftBodyView view = KC::MakeView(body);
  KC::Matrix4 deform[KC::kDeformMatricesPerSlot];
  KC::Matrix4 rest[1];  // identity: the target is the frame itself
  KC::DeformMatrixContext context{deform, rest, nullptr, 0};
  body.nodes[1].position.x = 2.0f;  // stretched along x: far from the identity
  KC::UpdateTransformMatrices(view, context, Vector4(0, 0, 0, 1.0f));
  EXPECT_EQ(deform[0].m[0], 2.0f);
  EXPECT_EQ(deform[0].m[15], 1.0f);  // valid before and far from the identity: kept
  body.nodes[1].position.x = 1.0f;
  KC::UpdateTransformMatrices(view, context, Vector4(0, 0, 0, 1.0f));
  EXPECT_EQ(deform[0].m[0], 1.0f);
  EXPECT_EQ(deform[0].m[15], 0.0f);  // back at the identity: cleared
  body.nodes[1].position.x = 2.0f;
  KC::UpdateTransformMatrices(view, context, Vector4(0, 0, 0, 0.0f));
  EXPECT_EQ(deform[0].m[0], 1.0f);  // a blend of 0 keeps the matrix
  EXPECT_EQ(deform[0].m[15], 0.0f);
}

TEST(DeformJobs, PanelMatricesFollowUntilFrozen) {
  KC::Matrix4 deform[KC::kDeformMatricesPerSlot];
  KC::Matrix4 rest[1];
  uint16_t indices[2] = {0, 5};
  deform[5].m[12] = 3.0f;
  deform[5].m[15] = 0.5f;
  KC::PanelRemapRecord record;
  record.count = 2;
  record.indices = indices;
  record.base = KC::kDeformPanelBase;
  record.transform.m[13] = 1.0f;  // the panel lifted by 1
  record.state = 1;
  KC::DeformMatrixContext context{deform, rest, &record, 1};
  KC::UpdatePanelMatrices(context);
  EXPECT_EQ(deform[831].m[12], 3.0f);
  EXPECT_EQ(deform[831].m[13], 1.0f);
  EXPECT_EQ(deform[831].m[15], 0.5f);
  EXPECT_EQ(record.state, 2u);
  deform[5].m[12] = 7.0f;
  KC::UpdatePanelMatrices(context);
  EXPECT_EQ(deform[831].m[12], 3.0f);  // frozen
  std::vector<Vector4> p = {{0, 0, 0, 0}};
  float mass = 1.0f;
  SoftBody none(1, p.data(), &mass);
  KC::SoftBodyView view = KC::MakeView(none);
  KC::ResetMatrices(view, context);
  EXPECT_EQ(record.state, 0u);
  EXPECT_EQ(deform[831].m[12], 7.0f);
  // A run past the slot's end is refused, not written.
  record.base = KC::kDeformMatricesPerSlot - 1;
  const uint32_t before = KC::LimitHits(KC::Limit::DeformMatrices);
  KC::UpdatePanelMatrices(context);
  EXPECT_GT(KC::LimitHits(KC::Limit::DeformMatrices), before);
}

}  // namespace
