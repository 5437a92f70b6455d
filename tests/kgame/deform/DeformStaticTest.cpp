#include "../../kcollide/world/SceneFixture.h"
#include "DeformTestCar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace kgametest;
using KCORE::Vector3;

KC::Matrix4 At(const Vector3& position) { return KC::Matrix4::Translation(position); }

// A square of two triangles in the plane x = wall, facing -x.
std::vector<KC::KdBuildTriangle> Wall(float wall, float half) {
  std::vector<KC::KdBuildTriangle> tris(2);
  tris[0].p[0] = Vector3(wall, -half, -half);
  tris[0].p[1] = Vector3(wall, half, -half);
  tris[0].p[2] = Vector3(wall, -half, half);
  tris[1].p[0] = Vector3(wall, half, -half);
  tris[1].p[1] = Vector3(wall, half, half);
  tris[1].p[2] = Vector3(wall, -half, half);
  return tris;
}

TEST(DeformStatic, ProbeJobHoldsTheBodyAboveTheFloor) {
  // The car sits 0.05 above a floor at y = 0: its three lowest nodes lie
  // within the probe's 0.1 of it and get planes 0.1 above the floor.
  KCTEST::Scene scene;
  OneCar one(2, At(Vector3(3.0f, 0.05f, 2.0f)));
  ASSERT_NE(one.d, nullptr);
  KC::SoftBodyDeformable* soft = one.d->GetSoftBody();
  const DeformRequest probe = MakeRequest(KGAME::kDeformStaticProbe, one.d, Vector4());
  ASSERT_TRUE(one.manager->PostRequests(&probe, 1));
  one.manager->Flush();
  ASSERT_EQ(soft->collisionPlanes.size(), 3u);
  const uint16_t lowest[3] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    const KC::SoftBodyPlane& plane = soft->collisionPlanes[i];
    EXPECT_EQ(plane.node, lowest[i]);
    EXPECT_NEAR(plane.point.y, 0.05f + 0.0001f * 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(plane.point.x, soft->nodes[plane.node].position.x);
    EXPECT_NEAR(plane.normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(plane.normal.x, 0.0f, 1e-6f);
  }
  EXPECT_EQ(one.d->resultsReady.load(), 0u);  // planes wait for the next step

  // The step takes the planes and lifts the nodes; the frame hands it over.
  const DeformRequest step = MakeRequest(KGAME::kDeformSimulate, one.d, Vector4(0.016f, 0, 0, 1));
  ASSERT_TRUE(one.manager->PostRequests(&step, 1));
  one.manager->Flush();
  EXPECT_TRUE(soft->collisionPlanes.empty());
  for (uint16_t n : lowest) EXPECT_GT(soft->nodes[n].position.y, 0.02f) << n;
  EXPECT_EQ(one.d->resultsReady.load(), 1u);
  one.manager->EndFrame(SteppingFrame());
  EXPECT_EQ(one.d->resultsReady.load(), 0u);
  auto* sphere = static_cast<KC::kpShapeSphere*>(soft->spheres->children[0]);
  EXPECT_EQ(sphere->centre[1], soft->nodes[soft->firstSphereNode].position.y);
}

TEST(DeformStatic, ImpactPushesBackTheNodesThatLeadIntoAWall) {
  // Moving at 40 along x, the nodes sweep 1.28 ahead (twice the 0.016 s
  // step). Node 1 (x = 1) meets the wall at a tenth of the sweep, node 5
  // (x = 0.5) 0.39 later and node 4 (x = 0.2) 0.625 later, too late to move.
  // The push reaches the impact scale times 0.016, at most the largest
  // movement of 1.
  KCTEST::Scene scene(false);
  scene.AddMesh(Wall(3.0f + 1.228f, 5.0f));
  const struct {
    float scale, reach;
  } cases[] = {{50.0f, 0.8f}, {100.0f, 1.0f}};
  for (const auto& c : cases) {
    OneCar one(6, At(Vector3(3.0f, 0.5f, 0.0f)));
    ASSERT_NE(one.d, nullptr);
    KC::SoftBodyDeformable* soft = one.d->GetSoftBody();
    one.test.body.motion.linearVelocity = Vector3(40.0f, 0.0f, 0.0f);
    one.manager->EndFrame(SteppingFrame());  // the soft body takes the motion
    std::vector<Vector4> before;
    for (const auto& n : soft->nodes) before.push_back(n.position);
    const DeformRequest impact =
        MakeRequest(KGAME::kDeformStaticImpact, one.d, Vector4(0.0f, 0.016f, c.scale, 0.0f), Vector4(1, 0, 0, 0));
    ASSERT_TRUE(one.manager->PostRequests(&impact, 1));
    one.manager->Flush();
    const float first = 1.0f - 0.02f * 0.98039216f;
    const float later = 1.0f - (2.0f * 0.390625f + 0.02f) * 0.98039216f;
    EXPECT_NEAR(soft->nodes[1].position.x, 1.0f - first * c.reach, 1e-4f) << c.scale;
    EXPECT_NEAR(soft->nodes[5].position.x, 0.5f - later * c.reach, 1e-4f) << c.scale;
    for (int n : {0, 2, 3, 4}) EXPECT_EQ(soft->nodes[n].position, before[n]) << n;
    EXPECT_EQ(soft->nodes[1].position.y, before[1].y);
    EXPECT_EQ(soft->nodes[1].predicted, soft->nodes[1].position);
  }
}

TEST(DeformStatic, SceneChangesWaitForTheRunningProbes) {
  // The main thread changes the static scene, steps the world and takes the
  // frames over while the runner probes and sweeps the same scene: every
  // change waits for the probe reading it, and a freed mesh is never read.
  KCTEST::Scene scene;
  OneCar one(4, At(Vector3(0.5f, 0.05f, 0.5f)));
  ASSERT_NE(one.d, nullptr);
  one.test.body.motion.linearVelocity = Vector3(2.0f, 0.0f, 0.0f);
  const DeformRequest frame[3] = {
      MakeRequest(KGAME::kDeformStaticProbe, one.d, Vector4()),
      MakeRequest(KGAME::kDeformStaticImpact, one.d, Vector4(0.0f, 0.016f, 1.0f, 0.0f), Vector4(1, 0, 0, 0)),
      MakeRequest(KGAME::kDeformSimulate, one.d, Vector4(0.016f, 0, 0, 0.5f))};
  for (int i = 0; i < 30; ++i) {
    one.manager->PostRequests(frame, 3);
    if (i > 0) {
      scene.world.RemoveStaticProxy(scene.statics.back().get());
      scene.statics.pop_back();
      scene.meshes.pop_back();
    }
    scene.AddMesh(Wall(1.8f + 0.01f * static_cast<float>(i), 2.0f));
    scene.Step();
    one.manager->EndFrame(SteppingFrame());
    one.manager->SyncFrame(SteppingFrame());
  }
  one.manager->Flush();
  for (const auto& n : one.d->GetSoftBody()->nodes) {
    EXPECT_TRUE(std::isfinite(n.position.x) && std::isfinite(n.position.y)) << n.position.x;
    EXPECT_GT(n.position.y, -0.01f);  // held above the floor
  }
}

}  // namespace
