// The particle manager: its tick accounting, the pipes' emission limits
// and rings run through the job thread, the type tables and the
// instance-transform slots, and the main and render threads meeting only at
// the port waits.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kgraphics/device/Material.h"
#include "kvisual/light/SceneLights.h"
#include "kvisual/particle/ParticleManager.h"

namespace {

using KVISUAL::ParticleManager;
using KVISUAL::ParticleSpawnInfo;

// Fills the fields the tests share: unit size and opaque white. Position, velocity and type index
// keep their defaults, so a test that draws the particle sets them itself afterwards.
ParticleSpawnInfo ManagerSpawn(float lifetime) {
  ParticleSpawnInfo s;
  s.lifetime = lifetime;
  s.sizeScale = 1.0f;
  s.color = 0xFFFFFFFFu;
  return s;
}

// Counts what the billboard ring shows as live in one viewport. Pending emissions are not part of
// it: the tests run Update and then Sync before they expect a new particle here.
uint32_t ManagerLive(ParticleManager& m, uint32_t viewport = 0) {
  uint32_t count = 0;
  m.GetBillboardPipe().GetRing().Live(viewport, &count);
  return count;
}

// Time past one tick stays in the remainder for later calls. With 40 ms the first call runs one
// tick and keeps 24, the next call adds nothing but still runs a tick and keeps 8, and the third
// has less than 16 left and runs none.
TEST(ParticleManagerTest, ElapsedTimeRunsAtMostOneSixteenMillisecondTickACall) {
  ParticleManager m;
  struct Step {
    int32_t elapsed;
    // Counted from the start of the run, not per call, so a call that runs no tick repeats the
    // number of the step before.
    uint32_t ticks;
    int32_t remainder;
  };
  const std::vector<std::vector<Step>> runs = {
      {{40, 1, 24}, {0, 2, 8}, {0, 2, 8}},
      {{15, 0, 15}, {1, 1, 0}},
      {{16, 1, 0}, {16, 2, 0}},
  };
  for (const auto& run : runs) {
    m.Reset();
    // The counts are taken relative to this value, so the test does not depend on where Reset
    // leaves the tick counter.
    const uint32_t base = m.GetTicks();
    for (const Step& s : run) {
      m.Update(s.elapsed);
      EXPECT_EQ(m.GetTicks() - base, s.ticks) << s.elapsed;
      EXPECT_EQ(m.GetTickRemainderMs(), s.remainder) << s.elapsed;
    }
  }
}

// The back time is the share of a 16 ms tick that lies between the rendered moment and the newest
// tick: (1 - a) * 0.016. For a = 0.25 that is a fraction of 0.75 and 0.012 s.
TEST(ParticleManagerTest, SyncSetsTheBackTimeAndFractionOfTheRenderedMoment) {
  ParticleManager m;
  struct Row {
    float a, backTime, backFraction;
  };
  const Row rows[] = {{0.25f, 0.012f, 0.75f}, {0.0f, 0.016f, 1.0f}, {1.0f, 0.0f, 0.0f}};
  for (const Row& row : rows) {
    m.Sync(row.a);
    EXPECT_NEAR(m.GetBackTime(), row.backTime, 1e-7f);
    EXPECT_NEAR(m.GetBackFraction(), row.backFraction, 1e-7f);
  }
  // The last row left both values at zero, so the checks below show that Reset itself brings back
  // the values of a = 0, a whole tick behind.
  m.Reset();
  EXPECT_FLOAT_EQ(m.GetBackTime(), 0.016f);
  EXPECT_FLOAT_EQ(m.GetBackFraction(), 1.0f);
}

// A ring's pending room is divided among the viewports, 204 for one and 102 for each of two. The
// excess is dropped at the call and does not wait for a later tick.
TEST(ParticleManagerTest, EmissionsPastThePendingCapacityOfATickAreDropped) {
  ParticleManager m;
  struct Row {
    uint32_t viewports;
    uint32_t kept;
  };
  for (const Row row : {Row{1, 204}, Row{2, 102}}) {
    m.SetViewportCount(row.viewports);
    m.Reset();
    // All 300 go to viewport 0. With two viewports 102 are kept, so a viewport cannot borrow the
    // pending room its neighbour leaves unused.
    for (int k = 0; k < 300; ++k) m.AddBillboard(0, ManagerSpawn(1.0f));
    EXPECT_EQ(m.GetBillboardPipe().GetRing().GetPendingCount(0), row.kept) << row.viewports;
    m.Update(16);
    m.Sync(0.0f);
    EXPECT_EQ(ManagerLive(m), row.kept) << row.viewports;
    EXPECT_EQ(m.GetBillboardPipe().GetRing().GetLiveCapacity(), 8192u / row.viewports);
  }
}

// A life of 0.16 s is ten ticks of 16 ms. The particle still counts as live in the tick that
// writes it dead, which is why the loop expects it through tick 11 and not tick 10.
TEST(ParticleManagerTest, ParticlesLiveThroughTheRingUntilTheirLifeEnds) {
  ParticleManager m;
  m.AddBillboard(0, ManagerSpawn(0.16f));
  // Tick 1 appends it; ticks 2 to 11 age it, the eleventh writes it dead;
  // the twelfth drops it.
  for (int tick = 1; tick <= 11; ++tick) {
    m.Update(16);
    m.Sync(0.0f);
    ASSERT_EQ(ManagerLive(m), 1u) << tick;
  }
  m.Update(16);
  m.Sync(0.0f);
  EXPECT_EQ(ManagerLive(m), 0u);
  // A tick with nothing to do posts no job.
  m.Update(16);
  m.Sync(0.0f);
  EXPECT_EQ(ManagerLive(m), 0u);
}

// The billboard switch governs the mesh pipe too, while the screen pipe goes on taking particles.
// The second half separates the two ways of clearing: ClearPipes spares the screen ring, Reset
// empties it.
TEST(ParticleManagerTest, SwitchedOffPipesTakeNoEmissionsAndPostNoJobs) {
  ParticleManager m;
  m.SetBillboardsEnabled(false);
  m.AddBillboard(0, ManagerSpawn(1.0f));
  m.AddMesh(0, ManagerSpawn(1.0f));
  KVISUAL::Particle screen;
  screen.inverseLifetime = -1.0f;
  m.AddScreen(0, screen);
  m.Update(16);
  m.Sync(0.0f);
  EXPECT_EQ(ManagerLive(m), 0u);
  uint32_t count = 0;
  m.GetMeshPipe().GetRing().Live(0, &count);
  EXPECT_EQ(count, 0u);
  m.GetScreenPipe().GetRing().Live(0, &count);
  EXPECT_EQ(count, 1u);
  // The component's Reset leaves screen particles alone.
  m.ClearPipes();
  m.GetScreenPipe().GetRing().Live(0, &count);
  EXPECT_EQ(count, 1u);
  // The variable still holds 1 from the check before, so the zero expected below also shows that
  // Live writes the count when the ring is empty.
  m.Reset();
  m.GetScreenPipe().GetRing().Live(0, &count);
  EXPECT_EQ(count, 0u);
}

// Indices are handed out in sequence from 0, one per call even when the name repeats, as the
// loop's single name shows. A full table answers kNoParticleType, which callers have to tell apart
// from a valid index.
TEST(ParticleManagerTest, TypeTablesRefuseTheirExcessAndClearTogether) {
  ParticleManager m;
  struct Row {
    // A pointer to member function lets one loop drive the three tables, which differ here just in
    // their allocating method and their size.
    uint32_t (ParticleManager::*allocate)(const char*);
    uint32_t capacity;
  };
  const Row rows[] = {{&ParticleManager::AllocateBillboardStaticIndex, 512},
                      {&ParticleManager::AllocateMeshStaticIndex, 512},
                      {&ParticleManager::AllocateScreenStaticIndex, 384}};
  for (const Row& row : rows) {
    for (uint32_t k = 0; k < row.capacity; ++k) ASSERT_EQ((m.*row.allocate)("Fx.Test"), k);
    EXPECT_EQ((m.*row.allocate)("Fx.OneTooMany"), KVISUAL::kNoParticleType);
  }
  // A level's effects start the tables again, the screen table included.
  m.ClearTypeTables();
  for (const Row& row : rows) EXPECT_EQ((m.*row.allocate)("Fx.Again"), 0u);
}

// Setting a type's data does not change the view the jobs read; Sync publishes it. Without that
// step a job could see a record while the main thread is still writing it.
TEST(ParticleManagerTest, TypeRecordsReachTheJobsOnlyWhenPublished) {
  ParticleManager m;
  const uint32_t index = m.AllocateBillboardStaticIndex("Fx.Test");
  KVISUAL::BillboardParticleType type;
  type.imageRange = 42;
  m.SetBillboardStaticData(index, KVISUAL::ParticleTypeCommon(), type);
  EXPECT_EQ(m.GetBillboardTypes().RecordView().count, 0u);
  m.Sync(0.0f);
  ASSERT_EQ(m.GetBillboardTypes().RecordView().count, 1u);
  EXPECT_EQ(m.GetBillboardTypes().RecordView().records[0].imageRange, 42u);
}

// Answers with one fixed translation, so a slot that has been updated (y = 2) can be told from one
// still at identity (y = 0). The owner pointer given to the base is the key FindCallbackSlot
// searches by.
class ManagerTransform final : public ParticleManager::InstanceTransformCallback {
 public:
  explicit ManagerTransform(const void* owner) : InstanceTransformCallback(owner) {}
  const KCORE::Matrix4* GetTransform(KCORE::Matrix4* storage) override {
    *storage = KCORE::Matrix4::Translation({1.0f, 2.0f, 3.0f});
    return storage;
  }
};

// There are 128 slots, and a new callback takes the lowest free one. Callback 3 fills the gap left
// by callback 1, so from there on callback k sits in slot k - 1: callback 4 in slot 3, callback
// 128 in slot 127, and callback 129 finds no room.
TEST(ParticleManagerTest, InstanceTransformSlotsAreReusedAndRefusedPastTheLast) {
  ParticleManager m;
  // Just the addresses matter, as distinct owner keys; the values are not read.
  int owners[130];
  std::vector<std::unique_ptr<ManagerTransform>> callbacks;
  for (int& owner : owners) callbacks.push_back(std::make_unique<ManagerTransform>(&owner));
  EXPECT_EQ(m.AddInstanceTransformCallback(callbacks[0].get()), 0);
  EXPECT_EQ(m.AddInstanceTransformCallback(callbacks[1].get()), 1);
  EXPECT_EQ(m.AddInstanceTransformCallback(callbacks[2].get()), 2);
  // The matrices are fetched from the callbacks here and not when a callback is added, so this has
  // to come before the translation can be read.
  m.UpdateInstanceTransforms();
  EXPECT_EQ(m.GetInstanceMatrix(1).GetTranslation().y, 2.0f);
  m.RemoveInstanceTransformCallback(callbacks[1].get());
  EXPECT_EQ(m.FindCallbackSlot(&owners[1]), -1);
  EXPECT_EQ(m.AddInstanceTransformCallback(callbacks[3].get()), 1);
  // Slot 1 held y = 2 a moment ago. No update has run since callback 3 took it over, so a zero
  // means that adding a callback wipes the previous owner's matrix.
  EXPECT_EQ(m.GetInstanceMatrix(1).GetTranslation().y, 0.0f) << "a new slot starts as identity";
  EXPECT_EQ(m.FindCallbackSlot(&owners[3]), 1);
  for (int k = 4; k < 129; ++k) m.AddInstanceTransformCallback(callbacks[size_t(k)].get());
  EXPECT_EQ(m.FindCallbackSlot(&owners[128]), 127);
  EXPECT_EQ(m.AddInstanceTransformCallback(callbacks[129].get()), -1);
  EXPECT_EQ(m.FindCallbackSlot(&owners[129]), -1);
}

// Refused additions leave no trace: after "huge" is turned away, "small" still gets index 1, and
// the failed "broken" does not disturb it.
TEST(ParticleManagerTest, MeshGroupsAndShapesPastTheirLimitsAreRefused) {
  ParticleManager m;
  KVISUAL::ParticleMeshPipe& pipe = m.GetMeshPipe();
  for (uint32_t k = 0; k < KVISUAL::ParticleMeshPipe::kMaxGroups; ++k)
    ASSERT_NE(pipe.AddGroup("Geo.Group" + std::to_string(k)), nullptr);
  EXPECT_EQ(pipe.AddGroup("Geo.OneTooMany"), nullptr);
  EXPECT_NE(pipe.FindGroup("Geo.Group3"), nullptr) << "earlier groups stay where they were";
  // The built-in cube is shape 0; a shape past the vertex limit is refused
  // and draws as the cube.
  EXPECT_EQ(pipe.GetShapeCount(), 1u);
  // Exactly kMaxShapeVertices vertices is already too many for a pipe that holds the cube.
  std::vector<KVISUAL::ParticleMeshVertex> vertices(KVISUAL::ParticleMeshPipe::kMaxShapeVertices);
  std::vector<uint16_t> indices = {0, 1, 2};
  EXPECT_FALSE(pipe.AddShapeGeometry("huge", vertices.data(), uint32_t(vertices.size()), indices.data(), 3));
  EXPECT_TRUE(pipe.AddShapeGeometry("small", vertices.data(), 3, indices.data(), 3));
  // The shape is passed with three vertices, so 0 to 2 are its valid indices and 7 would reach
  // outside it.
  indices[1] = 7;
  EXPECT_FALSE(pipe.AddShapeGeometry("broken", vertices.data(), 3, indices.data(), 3)) << "an index past the shape";
  EXPECT_EQ(pipe.FindShape("small"), 1);
}

// Changing the count divides the rings anew and loses pending emissions, so a repeated call with
// the current count has to leave them alone. A new manager starts with one viewport.
TEST(ParticleManagerTest, SettingTheSameViewportCountChangesNothing) {
  ParticleManager m;
  m.AddBillboard(0, ManagerSpawn(1.0f));
  m.SetViewportCount(1);
  EXPECT_EQ(m.GetBillboardPipe().GetRing().GetPendingCount(0), 1u);
  m.SetViewportCount(2);
  EXPECT_EQ(m.GetBillboardPipe().GetRing().GetPendingCount(0), 0u);
  EXPECT_EQ(m.GetBillboardPipe().GetRing().GetPendingCapacity(), 102u);
}

TEST(ParticleManagerTest, DrawJobsWriteTheNewestParticlesOfEachViewport) {
  ParticleManager m;
  m.SetViewportCount(2);
  m.Reset();
  const uint32_t type = m.AllocateBillboardStaticIndex("Fx.Test");
  KVISUAL::BillboardParticleType record;
  record.sizeCurve = KCORE::CubicCurve(0, 0, 0, 0.1f, 10, 1, 0);
  m.SetBillboardStaticData(type, KVISUAL::ParticleTypeCommon(), record);
  ParticleSpawnInfo s = ManagerSpawn(1.0f);
  // Ten units in front of the cameras, between the near plane at 1 and the far plane at 100.
  s.position = {0.0f, 0.0f, 10.0f};
  s.typeIndex = type;
  for (int k = 0; k < 3; ++k) m.AddBillboard(1, s);
  // Born in the last tick, they are drawn from the next one on.
  for (int tick = 0; tick < 2; ++tick) {
    m.Update(16);
    m.Sync(0.0f);
  }
  KCORE::Camera cameras[2];
  for (KCORE::Camera& c : cameras) {
    c.zNear = 1.0f;
    c.zFar = 100.0f;
    c.frustum = KCORE::FrustumRecord{-1, 1, -1, 1, 1, 100, 0};
  }
  // PrepareDraw opens the frame with its cameras, the draw call follows, and EndDraw closes it.
  // The ranges are read after EndDraw, when the draw jobs' results can be relied on.
  m.PrepareDraw(2, cameras, 1.0f, 0);
  m.DrawBillboards(2, cameras);
  m.EndDraw();
  EXPECT_EQ(m.GetBillboardPipe().GetRanges(0).count[0], 0u);
  EXPECT_EQ(m.GetBillboardPipe().GetRanges(1).count[0], 3u);
  // The emitters see the camera only after the next Sync.
  cameras[0].matrix.SetTranslation({5.0f, 0.0f, 0.0f});
  // No draw call is needed in between: PrepareDraw alone takes the moved camera, and the next Sync
  // hands it to the emitters.
  m.PrepareDraw(2, cameras, 1.0f, 0);
  m.EndDraw();
  EXPECT_EQ(m.GetEmitterCamera(0).position.x, 0.0f);
  m.Sync(0.0f);
  EXPECT_EQ(m.GetEmitterCamera(0).position.x, 5.0f);
}

// Particles whose type gives light join the scene's moving lights while they
// shine, 32 at most, and leave them when they die or the list is changed.
TEST(ParticleManagerTest, LightParticlesJoinTheScenesLightListWhileTheyShine) {
  ParticleManager m;
  const uint32_t lit = m.AllocateBillboardStaticIndex("Fx.Lit");
  const uint32_t dark = m.AllocateBillboardStaticIndex("Fx.Dark");
  KVISUAL::BillboardParticleType record;
  record.sizeCurve = KCORE::CubicCurve(0, 0, 0, 1.0f, 10, 1, 0);
  record.lightIntensity = 2.0f;
  record.lightExtent = 6.0f;
  m.SetBillboardStaticData(lit, KVISUAL::ParticleTypeCommon(), record);
  // The extent stays at 6, so the intensity alone decides that a type gives no light. Reusing the
  // record does not alter the lit type set above.
  record.lightIntensity = 0.0f;
  m.SetBillboardStaticData(dark, KVISUAL::ParticleTypeCommon(), record);
  KVISUAL::SceneLightLists lists;
  KCORE::Light lamp;
  lists.AddDynamicLight(&lamp);
  m.GetBillboardPipe().SetLightList(&lists);
  KCORE::Camera camera;
  camera.zNear = 1.0f;
  camera.zFar = 100.0f;
  camera.frustum = KCORE::FrustumRecord{-1, 1, -1, 1, 1, 100, 0};
  // One whole frame in the order the manager needs: tick, publish, then draw. The light list is
  // brought up to date by the drawing part, so ticking alone would leave it unchanged.
  auto frame = [&] {
    m.Update(16);
    m.Sync(0.0f);
    m.PrepareDraw(1, &camera, 1.0f, 0);
    m.DrawBillboards(1, &camera);
    m.EndDraw();
  };
  // 34 lit particles exceed the limit of 32 by two. The six dark ones live 2 s, so they are still
  // there when the lit ones have died.
  for (int k = 0; k < 40; ++k) {
    ParticleSpawnInfo s = ManagerSpawn(k < 34 ? 0.2f : 2.0f);
    s.position = {float(k), 1.0f, 10.0f};
    s.color = 0xFF804020u;
    s.typeIndex = k < 34 ? lit : dark;
    m.AddBillboard(0, s);
  }
  frame();
  frame();
  // A reference, not a copy, so the later size checks see the list as it is at that time.
  const std::vector<KCORE::Light*>& listed = lists.GetDynamicLights();
  ASSERT_EQ(listed.size(), 33u) << "the lamp and the first 32 light particles";
  EXPECT_EQ(listed[0], &lamp);
  const KCORE::Light& first = m.GetBillboardPipe().GetSceneLight(0);
  EXPECT_EQ(listed[1], &first);
  EXPECT_EQ(first.GetPosition().x, 0.0f);
  EXPECT_EQ(first.GetPosition().z, 10.0f);
  EXPECT_FLOAT_EQ(first.radius, 6.0f);
  // The particle's colour bytes are scaled to 0..1 and multiplied by the intensity: 0x80 is 128,
  // giving 128 / 255 * 2, about 1.004, and 0x20 gives about 0.251.
  EXPECT_NEAR(first.colour[0], 128.0f / 255.0f * 2.0f, 1e-5f);
  EXPECT_NEAR(first.colour[2], 32.0f / 255.0f * 2.0f, 1e-5f);
  EXPECT_EQ(first.type, 0) << "a point light";
  EXPECT_EQ(m.GetBillboardPipe().GetSceneLight(31).GetPosition().x, 31.0f);
  // The light particles die within 0.2 s; their lights leave the list in the
  // frame that no longer makes them, the dark ones never joined.
  for (int k = 0; k < 14; ++k) frame();
  // The dark particles must still live here; otherwise the shrunken list would merely show an
  // empty pipe.
  ASSERT_GT(ManagerLive(m), 0u);
  EXPECT_EQ(listed.size(), 1u);
  // A new list takes the lights out of the old one.
  ParticleSpawnInfo s = ManagerSpawn(2.0f);
  s.typeIndex = lit;
  m.AddBillboard(0, s);
  frame();
  frame();
  EXPECT_EQ(listed.size(), 2u);
  KVISUAL::SceneLightLists next;
  // The old list is checked before another frame is drawn, so the switch itself must take the
  // lights out.
  m.GetBillboardPipe().SetLightList(&next);
  EXPECT_EQ(listed.size(), 1u);
  frame();
  EXPECT_EQ(next.GetDynamicLights().size(), 1u);
  m.GetBillboardPipe().SetLightList(nullptr);
  EXPECT_TRUE(next.GetDynamicLights().empty());
}

// The engine's frame: the main thread emits and ticks while the render
// thread draws the previous frame; they meet at SyncFrame, where the render
// thread is idle. A ThreadSanitizer build of this program checks that the
// two sides share nothing else.
TEST(ParticleManagerTest, MainAndRenderThreadsMeetOnlyAtTheFrameHandOver) {
  ParticleManager m;
  const uint32_t type = m.AllocateBillboardStaticIndex("Fx.Test");
  KVISUAL::BillboardParticleType record;
  record.sizeCurve = KCORE::CubicCurve(0, 0, 0, 0.1f, 10, 1, 0);
  m.SetBillboardStaticData(type, KVISUAL::ParticleTypeCommon(), record);
  const uint32_t screenType = m.AllocateScreenStaticIndex("Fx.Screen");
  m.SetScreenStaticData(screenType, KVISUAL::ParticleTypeCommon(), KVISUAL::ScreenParticleType());
  // Both start at -1: the render thread sees no new frame until 0 is stored, and the main thread's
  // first wait, for frame - 1 = -1, ends at once.
  std::atomic<int> frameToDraw{-1};
  std::atomic<int> drawn{-1};
  std::atomic<bool> quit{false};
  std::thread render([&] {
    KCORE::Camera camera;
    camera.zNear = 1.0f;
    camera.frustum = KCORE::FrustumRecord{-1, 1, -1, 1, 1, 1000, 0};
    int last = -1;
    while (!quit.load()) {
      const int frame = frameToDraw.load();
      if (frame == last) {
        std::this_thread::yield();
        continue;
      }
      m.PrepareDraw(1, &camera, 1.0f, 0);
      m.DrawBillboards(1, &camera);
      m.DrawMeshes(0);
      m.DrawScreen(0);
      m.EndDraw();
      last = frame;
      // Stored after EndDraw, since this value is what lets the main thread go on to Sync.
      drawn.store(frame);
    }
  });
  ParticleSpawnInfo s = ManagerSpawn(0.5f);
  s.typeIndex = type;
  s.position = {0.0f, 0.0f, 20.0f};
  s.velocity = {0.01f, 0.0f, 0.0f};
  KVISUAL::Particle screen;
  screen.flags = screenType;
  screen.inverseLifetime = 1.0f;
  for (int frame = 0; frame < 60; ++frame) {
    for (int k = 0; k < 30; ++k) m.AddBillboard(0, s);
    m.AddMesh(0, s);
    m.AddScreen(0, screen);
    m.Update(16);
    // SyncFrame waits for the render thread's previous frame.
    while (drawn.load() != frame - 1) std::this_thread::yield();
    m.UpdateInstanceTransforms();
    m.Sync(0.5f);
    frameToDraw.store(frame);
  }
  while (drawn.load() != 59) std::this_thread::yield();
  // Set after frame 59 is drawn, so the loop cannot end with a frame left over. After the join the
  // main thread can read the pipes without a hand-over.
  quit.store(true);
  render.join();
  EXPECT_GT(ManagerLive(m), 0u);
  EXPECT_GT(m.GetBillboardPipe().GetRanges(0).count[0], 0u);
}

}  // namespace
