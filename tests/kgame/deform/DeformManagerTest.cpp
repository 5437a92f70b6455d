#include "DeformTestCar.h"

#include "kcore/input/InputHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace kgametest;

TEST(DeformManager, PanelRemapRewritesVerticesOncePerModel) {
  Vertices shared({5, 5, 9, 2});
  auto* manager = new SoftBodyDeformManager(nullptr, "", "Deform");
  {
    TestCar first(0, 7, shared.bytes), second(1, 7, shared.bytes);
    ASSERT_TRUE(manager->RegisterCar(first.car, kSetup));
    ASSERT_TRUE(manager->RegisterCar(first.car, kSetup));  // ignored
    ASSERT_TRUE(manager->RegisterCar(second.car, kSetup));
    EXPECT_EQ(manager->GetDeformables().size(), 2u);
    EXPECT_EQ(shared.At(0), 831);
    EXPECT_EQ(shared.At(1), 831);
    EXPECT_EQ(shared.At(2), 832);
    EXPECT_EQ(shared.At(3), 830);
    for (KGAME::DeformCar* car : {&first.car, &second.car}) {
      ASSERT_EQ(car->deformable->remapTable.size(), 1u);  // the plain panel has no record
      const KC::PanelRemapRecord& r = car->deformable->remapTable[0];
      EXPECT_EQ(r.base, 830);
      ASSERT_EQ(r.count, 3u);
      EXPECT_EQ(r.indices[0], 2);
      EXPECT_EQ(r.indices[1], 5);
      EXPECT_EQ(r.indices[2], 9);
      EXPECT_EQ(r.panel, static_cast<void*>(car == &first.car ? &first.panel : &second.panel));
    }
    EXPECT_NE(first.car.deformable->remapTable[0].indices, second.car.deformable->remapTable[0].indices);
    EXPECT_EQ(first.body.shape, static_cast<KC::kpShape*>(first.car.deformable->GetSoftBody()->spheres));

    TestCar outside(24, 8, shared.bytes);
    EXPECT_FALSE(manager->RegisterCar(outside.car, kSetup));
    EXPECT_EQ(outside.car.deformable, nullptr);

    manager->UnregisterCar(first.car);
    manager->UnregisterCar(second.car);
    EXPECT_EQ(first.car.deformable, nullptr);
    EXPECT_TRUE(manager->GetDeformables().empty());
  }
  manager->Release();
}

TEST(DeformManager, RequestsRunAsJobsAndResultsArriveAtFramePoints) {
  OneCar one(3);
  SoftBodyDeformManager* manager = one.manager;
  KGAME::Deformable* d = one.d;
  ASSERT_NE(d, nullptr);
  {
    KC::SoftBodyDeformable* soft = d->GetSoftBody();

    // An impact from above and a simulation step: the dent is made by the
    // jobs, handed over in EndFrame and published in SyncFrame.
    const DeformRequest requests[2] = {
        MakeRequest(KGAME::kDeformCarImpact, d, Vector4(0.5f, 0, 1, 0), Vector4(0, -1, 0, 0), Vector4(0, 1, 0, 0)),
        MakeRequest(KGAME::kDeformSimulate, d, Vector4(0.016f, 0, 0, 1.0f))};
    d->wrecked = 0;
    ASSERT_TRUE(manager->PostRequests(requests, 2));
    manager->Flush();
    EXPECT_TRUE(soft->collisionPlanes.empty());  // cleared after the simulation
    EXPECT_LT(soft->nodes[2].position.y, 1.0f);  // the top node was pushed down
    EXPECT_EQ(d->resultsReady.load(), 1u);

    manager->EndFrame(SteppingFrame(false));  // a frame without steps hands nothing over
    EXPECT_EQ(d->resultsReady.load(), 1u);
    manager->EndFrame(SteppingFrame());
    EXPECT_EQ(d->resultsReady.load(), 0u);
    auto* sphere = static_cast<KC::kpShapeSphere*>(soft->spheres->children[0]);
    EXPECT_EQ(sphere->centre[1], soft->nodes[soft->firstSphereNode].position.y);

    const KCORE::Matrix4* slot = manager->GetDeformMatrices(3);
    const uint32_t swaps = manager->GetCpuMatrices().GetSwapCount();
    manager->SyncFrame(SteppingFrame(false));
    EXPECT_EQ(manager->GetCpuMatrices().GetSwapCount(), swaps);
    manager->SyncFrame(SteppingFrame());
    const KCORE::Matrix4* front = manager->GetCpuMatrices().Front() + 3 * KC::kDeformMatricesPerSlot;
    EXPECT_EQ(std::memcmp(front, slot, sizeof(KCORE::Matrix4) * KC::kDeformMatricesPerSlot), 0);
    EXPECT_NE(slot[0].m[5], 1.0f);  // the dented constraint's matrix moved off the identity

    // Wreck and collision requests do not raise the word; type 8 and unknown
    // types leave the body alone.
    const DeformRequest quiet[3] = {MakeRequest(KGAME::kDeformWreck, d, Vector4()), MakeRequest(8, d, Vector4()),
                                    MakeRequest(42, d, Vector4())};
    ASSERT_TRUE(manager->PostRequests(quiet, 3));
    manager->Flush();
    EXPECT_EQ(d->resultsReady.load(), 0u);
    EXPECT_FLOAT_EQ(soft->distanceConstraints[0].stiffness, 0.05f);
    EXPECT_EQ(d->wrecked, 1u);
    ASSERT_TRUE(manager->PostReset(d));
    manager->Flush();
    EXPECT_EQ(d->wrecked, 0u);
    EXPECT_EQ(d->resultsReady.load(), 1u);
    EXPECT_FLOAT_EQ(soft->distanceConstraints[0].stiffness, d->settings.distanceStiffness);
    // At rest every constraint's matrix is the rest frame times the frame: the identity.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(slot[0].m[k], (k % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << k;
  }
}

TEST(DeformManager, FramesRunWhileJobsWrite) {
  // The main thread captures, hands over and publishes while the runner and
  // the queue's consumer keep simulating: every crossing goes through the
  // body's lock or the results-ready word.
  OneCar one(5);
  SoftBodyDeformManager* manager = one.manager;
  KGAME::Deformable* d = one.d;
  ASSERT_NE(d, nullptr);
  {
    const DeformRequest step = MakeRequest(KGAME::kDeformSimulate, d, Vector4(0.016f, 0, 0, 0.5f));
    const DeformRequest impact =
        MakeRequest(KGAME::kDeformDynamicImpact, d, Vector4(0.1f, 0, 1, 0), Vector4(0, -1, 0, 0), Vector4(0, 1, 0, 0));
    for (int frame = 0; frame < 40; ++frame) {
      const DeformRequest batch[2] = {impact, step};
      manager->PostRequests(batch, 2);
      manager->EndFrame(SteppingFrame());
      manager->SyncFrame(SteppingFrame());
    }
    manager->Flush();
    manager->EndFrame(SteppingFrame());
    EXPECT_EQ(d->resultsReady.load(), 0u);
    for (const auto& n : d->GetSoftBody()->nodes) EXPECT_TRUE(std::isfinite(n.position.y));
    EXPECT_LT(d->GetSoftBody()->nodes[2].position.y, 1.0f);  // dented frame after frame
  }
}

TEST(DeformManager, FullRingRefusesTheWholeBatch) {
  auto* manager = new SoftBodyDeformManager(nullptr, "", "Deform");
  std::vector<DeformRequest> batch(KGAME::DeformRunner::kRingPlaces);
  for (auto& r : batch) r.type = 8;
  const uint32_t before = KC::LimitHits(KC::Limit::DeformRing);
  EXPECT_FALSE(manager->PostRequests(batch.data(), KGAME::DeformRunner::kRingPlaces));
  EXPECT_GT(KC::LimitHits(KC::Limit::DeformRing), before);
  EXPECT_TRUE(manager->PostRequests(batch.data(), KGAME::DeformRunner::kRingPlaces - 1));
  manager->Flush();
  EXPECT_EQ(manager->GetRunner().GetWaitingCount(), 0u);
  manager->Release();
}

TEST(DeformManager, DeveloperViewAndItsInput) {
  Vertices vertices({1, 1, 1, 1});
  auto* manager = new SoftBodyDeformManager(nullptr, "", "Deform");
  manager->Init();
  {
    TestCar test(0, 1, vertices.bytes);
    manager->EndFrame(SteppingFrame());
    EXPECT_FALSE(manager->IsDebugDrawing());  // nothing registered: no change
    ASSERT_TRUE(manager->RegisterCar(test.car, kSetup));
    test.car.deformable->debugDraw = 1;
    manager->EndFrame(SteppingFrame(false));
    EXPECT_TRUE(manager->IsDebugDrawing());
    EXPECT_NE(manager->GetUpdateMask() & KENGINE::HookBits::Render, 0);
    manager->Render(SteppingFrame());
    // The collision and stiffness views draw on top of the constraints.
    ASSERT_NE(manager->GetDebugVisualizer(), nullptr);
    KC::LineBatchVisualizer& lines = *manager->GetDebugVisualizer();
    const size_t constraintsOnly = lines.Batch().GetLineCount();
    EXPECT_GT(constraintsOnly, 0u);
    for (uint16_t view : {uint16_t(8), uint16_t(0x10)}) {
      lines.Batch().Clear(lines.Batch().GetMode());
      test.car.deformable->debugDraw = static_cast<uint16_t>(1 | view);
      manager->Render(SteppingFrame());
      EXPECT_GT(lines.Batch().GetLineCount(), constraintsOnly) << "view " << view;
    }
    test.car.deformable->debugDraw = 1;
    KCORE::InputEvent e;
    e.type = KCORE::InputEvent::ControlDown;
    e.control = 1;
    EXPECT_TRUE(manager->HandleInput(SteppingFrame(), e));
    EXPECT_EQ(manager->GetDebugIndex(), 1);  // the last of two constraints
    e.control = 0;
    EXPECT_TRUE(manager->HandleInput(SteppingFrame(), e));
    EXPECT_EQ(manager->GetDebugIndex(), -1);
    e.control = 2;
    EXPECT_TRUE(manager->HandleInput(SteppingFrame(), e));
    EXPECT_EQ(manager->GetDebugMode(), 0);
    e.control = 7;
    EXPECT_FALSE(manager->HandleInput(SteppingFrame(), e));
    test.car.deformable->debugDraw = 0;
    manager->EndFrame(SteppingFrame());
    EXPECT_FALSE(manager->IsDebugDrawing());
    manager->UnregisterCar(test.car);
  }
  manager->Release();
}

// What EndFrame hands over per tick, as bits: the collision spheres (the
// main thread's copy of the dents) and the number of ticks.
std::vector<uint32_t> DeformManagerSphereBits(KGAME::Deformable* d) {
  KCORE::ScopedLock lock(d->GetLock());
  std::vector<uint32_t> bits;
  for (auto* child : d->GetSoftBody()->spheres->children) {
    const auto* sphere = static_cast<const KC::kpShapeSphere*>(child);
    for (int k = 0; k < 3; ++k) {
      uint32_t b;
      std::memcpy(&b, &sphere->centre[k], sizeof(b));
      bits.push_back(b);
    }
  }
  return bits;
}

TEST(DeformManager, ResultsEnterOnFixedTicksWhateverTheRunnersPace) {
  // The same requests on the same ticks, with the main thread racing the
  // runner or leaving it time to finish (and to run ahead if it could): each
  // tick hands over the same state, and a tick's own requests are taken on
  // the next one.
  struct Pace {
    int sleepBeforeEndFrameMs;
    int sleepAfterEndFrameMs;
  };
  const Pace paces[] = {{0, 0}, {3, 0}, {0, 3}};
  std::vector<std::vector<std::vector<uint32_t>>> runs;
  std::vector<std::vector<uint32_t>> finals;
  for (const Pace& pace : paces) {
    OneCar one(2);
    ASSERT_NE(one.d, nullptr);
    SoftBodyDeformManager* manager = one.manager;
    const std::vector<uint32_t> atRest = DeformManagerSphereBits(one.d);
    std::vector<std::vector<uint32_t>> perTick;
    for (int tick = 0; tick < 24; ++tick) {
      const float strength = 0.05f * static_cast<float>(1 + tick % 5);
      const DeformRequest batch[2] = {MakeRequest(KGAME::kDeformCarImpact, one.d, Vector4(strength, 0, 1, 0),
                                                  Vector4(-0.6f, -1, -0.3f, 0), Vector4(0.3f, 0.4f, 0.3f, 0)),
                                      MakeRequest(KGAME::kDeformSimulate, one.d, Vector4(0.016f, 0, 0, 1.0f))};
      ASSERT_TRUE(manager->PostRequests(batch, 2));
      if (pace.sleepBeforeEndFrameMs) std::this_thread::sleep_for(std::chrono::milliseconds(pace.sleepBeforeEndFrameMs));
      manager->EndFrame(SteppingFrame());
      if (tick == 0) EXPECT_EQ(DeformManagerSphereBits(one.d), atRest) << "tick 0's requests were taken on tick 0";
      perTick.push_back(DeformManagerSphereBits(one.d));
      manager->SyncFrame(SteppingFrame());
      if (pace.sleepAfterEndFrameMs) std::this_thread::sleep_for(std::chrono::milliseconds(pace.sleepAfterEndFrameMs));
    }
    EXPECT_EQ(manager->GetTick(), 24u);
    EXPECT_NE(perTick.back(), atRest) << "the dents never reached the spheres";
    manager->Flush();
    manager->EndFrame(SteppingFrame());
    std::vector<uint32_t> nodes;
    for (const auto& n : one.d->GetSoftBody()->nodes)
      for (float f : {n.position.x, n.position.y, n.position.z}) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof(b));
        nodes.push_back(b);
      }
    runs.push_back(perTick);
    finals.push_back(nodes);
  }
  for (size_t p = 1; p < runs.size(); ++p) {
    for (size_t t = 0; t < runs[0].size(); ++t) EXPECT_EQ(runs[p][t], runs[0][t]) << "pace " << p << " tick " << t;
    EXPECT_EQ(finals[p], finals[0]) << "pace " << p;
  }
}

}  // namespace

namespace {

// The CPU buffers behind a count of each slot's uploads.
struct CountingTarget : KGAME::DeformMatrixTarget {
  KGAME::DeformMatrixBuffers buffers;
  uint32_t uploads[KC::kDeformSlotCount] = {};
  void UploadSlot(uint32_t slot, const KC::Matrix4* matrices) override {
    ++uploads[slot];
    buffers.UploadSlot(slot, matrices);
  }
  void Swap() override { buffers.Swap(); }
};

TEST(DeformManager, PublishingCopiesOnlySlotsThatMovedYetEveryFrontMatches) {
  CountingTarget target;
  auto* manager = new SoftBodyDeformManager(nullptr, "", "Deform", &target);
  manager->Init();
  Vertices vertices{1, 1, 1, 1};
  auto car = std::make_unique<TestCar>(3, 1, vertices.bytes);
  ASSERT_TRUE(manager->RegisterCar(car->car, kSetup));
  car->car.deformable->BuildRestFrames();

  // Publishes `frames` frames; after each, every slot the shaders read holds
  // the manager's matrices. Returns each slot's uploads over those frames.
  auto publish = [&](int frames) {
    std::vector<uint32_t> before(target.uploads, target.uploads + KC::kDeformSlotCount);
    for (int f = 0; f < frames; ++f) {
      manager->SyncFrame(SteppingFrame());
      for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s)
        EXPECT_EQ(std::memcmp(target.buffers.Front() + s * KC::kDeformMatricesPerSlot, manager->GetDeformMatrices(s),
                              sizeof(KC::Matrix4) * KC::kDeformMatricesPerSlot),
                  0)
            << "slot " << s << " frame " << f;
    }
    for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s) before[s] = target.uploads[s] - before[s];
    return before;
  };
  auto othersQuiet = [](const std::vector<uint32_t>& counts, uint32_t slot) {
    for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s)
      if (s != slot && counts[s] != 0) return false;
    return true;
  };

  // Every slot goes out once to each buffer, then nothing moves.
  const std::vector<uint32_t> first = publish(4);
  for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s) EXPECT_EQ(first[s], 2u) << s;
  EXPECT_TRUE(othersQuiet(publish(3), KC::kDeformSlotCount));

  // A dent on the car: only its slot goes out again, to both buffers.
  KGAME::Deformable* d = car->car.deformable;
  const DeformRequest dent[2] = {
      MakeRequest(KGAME::kDeformCarImpact, d, Vector4(0.5f, 0, 1, 0), Vector4(0, -1, 0, 0), Vector4(0, 1, 0, 0)),
      MakeRequest(KGAME::kDeformSimulate, d, Vector4(0.016f, 0, 0, 1.0f))};
  const KC::Matrix4 beforeDent = manager->GetDeformMatrices(3)[0];
  ASSERT_TRUE(manager->PostRequests(dent, 2));
  manager->Flush();
  manager->EndFrame(SteppingFrame());
  EXPECT_NE(std::memcmp(&beforeDent, manager->GetDeformMatrices(3), sizeof(beforeDent)), 0);
  std::vector<uint32_t> counts = publish(3);
  EXPECT_EQ(counts[3], 2u);
  EXPECT_TRUE(othersQuiet(counts, 3));

  // The car leaves and another takes its slot (possibly at the same
  // address): the new body's rest frames reach both buffers.
  manager->UnregisterCar(car->car);
  EXPECT_EQ(publish(3)[3], 2u);
  car = std::make_unique<TestCar>(3, 1, vertices.bytes);
  ASSERT_TRUE(manager->RegisterCar(car->car, kSetup));
  car->car.deformable->BuildRestFrames();
  counts = publish(3);
  EXPECT_EQ(counts[3], 2u);
  EXPECT_TRUE(othersQuiet(counts, 3));

  manager->UnregisterCar(car->car);
  manager->Release();
}

}  // namespace
