/*
 * Runs small engine components through a client whose frame steps the tests call by hand, and
 * checks what they do to the world around them. Render components talk to a fake device that turns
 * each call into a line of text, so a comparison covers both the order of the calls and their
 * arguments. The device is installed for the whole process in SetUp and taken out again in
 * TearDown. A test that renders through the client calls WaitForRender after PostRender before it
 * reads any result. The rest covers the state machine step, property dispatch, shared line batches
 * and statistic lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../kcore/statemachine/StateMachineTestSupport.h"
#include "../EngineTestSupport.h"
#include "kcore/debug/LineBatch.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kengine/components/LineBatchManagerComponent.h"
#include "kengine/components/PropertyPoolComponent.h"
#include "kengine/components/RenderDevice.h"
#include "kengine/components/SceneComponents.h"
#include "kengine/engine/StateMachineUpdater.h"
#include "kengine/components/StatisticValueManager.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

// Writes one line per device call.
class RecordingDevice : public RenderDevice {
 public:
  // The list has no lock, so a test that renders through the client reads it only after
  // WaitForRender.
  Lines calls;
  void BeginFrame(float t) override { calls.push_back("BeginFrame " + std::to_string(t)); }
  void Clear(uint32_t colour, float depth, uint32_t flags) override {
    calls.push_back("Clear " + std::to_string(colour) + " " + std::to_string(depth) + " " + std::to_string(flags));
  }
  void EndFrame() override { calls.push_back("EndFrame"); }
  void FlushQuads() override { calls.push_back("FlushQuads"); }
  void SetWorldIdentity() override { calls.push_back("SetWorldIdentity"); }
  void SetRenderState(uint32_t state, uint32_t value) override {
    calls.push_back("SetRenderState " + std::to_string(state) + " " + std::to_string(value));
  }
  void Begin2D() override { calls.push_back("Begin2D"); }
  void End2D() override { calls.push_back("End2D"); }
  void ResetStreamFrequency() override { calls.push_back("ResetStreamFrequency"); }
  void AddLine(const float a[3], uint32_t ca, const float b[3], uint32_t cb) override {
    // A longer text would be cut off by snprintf, not written past the end. The %g format drops
    // trailing zeros, so 1.0 appears as "1" in the expected lines.
    char text[160];
    std::snprintf(text, sizeof text, "AddLine %g,%g,%g #%x -> %g,%g,%g #%x", a[0], a[1], a[2], ca, b[0], b[1], b[2],
                  cb);
    calls.push_back(text);
  }
  void DrawDebugLines() override { calls.push_back("DrawDebugLines"); }
  // Hands over the lines and leaves the list empty, so the next comparison starts afresh.
  Lines Take() { return std::exchange(calls, {}); }
};

class EngineComponentsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    RenderDevice::Install(&device);
  }
  // The device is a member of the fixture, so it must stop being the installed one before the
  // fixture is destroyed.
  void TearDown() override {
    RenderDevice::Install(nullptr);
    PoolTest::TearDown();
  }
  RecordingDevice device;
  FrameRecord frame;
};

TEST_F(EngineComponentsTest, RenderComponentsRunInTheRenderOrderOnTheRenderThread) {
  GameClient client(nullptr, "Client");
  const char* renderOrder[] = {"Engine.BeginScene", "Engine.Begin2D",          "Engine.End2D",
                               "Engine.InvalidateRenderState", "Engine.BeginDebug2D", "Engine.EndDebug2D",
                               "Engine.EndScene", nullptr};
  // The pattern list ends with a null pointer. It sets the order of the render walk.
  client.SetRenderOrderPatterns(renderOrder);
  // Created out of order: only the patterns decide.
  GameComponent* made[] = {
      new EndScene(&client, "Engine", "EndScene"),
      new End2D(&client, "Engine", "EndDebug2D"),
      new Begin2D(&client, "Engine", "Begin2D"),
      new InvalidateRenderState(&client, "Engine", "InvalidateRenderState"),
      new Begin2D(&client, "Engine", "BeginDebug2D"),
      new End2D(&client, "Engine", "End2D"),
      new BeginScene(&client, "Engine", "BeginScene"),
  };
  // Each component asks for the render hook and no other, so the sync step below does not call
  // them.
  for (GameComponent* c : made) c->SetUpdateMask(HookBits::Render);
  client.InitPendingComponents();

  // The tick time reaches the device as the argument of BeginFrame; std::to_string prints six
  // decimals, so 2.5 becomes "2.500000".
  frame.gameTime.tickTimeSeconds = 2.5;
  client.BeginFrame(frame);
  client.SyncFrame(frame);
  client.PostRender(frame);
  client.WaitForRender();
  // The lines expected from each Begin2D component, in order. They are used twice, since Begin2D
  // and BeginDebug2D are two instances of one class.
  const Lines twoD = {"FlushQuads", "SetWorldIdentity", "SetRenderState 2 0", "SetRenderState 3 8", "Begin2D"};
  Lines expected = {"BeginFrame 2.500000", "Clear 0 1.000000 1"};
  expected.insert(expected.end(), twoD.begin(), twoD.end());
  // Each 2D section gives the depth states back for the next frame's 3D
  // passes (writes on, less-or-equal).
  const Lines end2D = {"End2D", "SetRenderState 2 1", "SetRenderState 3 4"};
  expected.insert(expected.end(), end2D.begin(), end2D.end());
  // This line comes from InvalidateRenderState, which sits between the two 2D sections. The full
  // list has 2 + 5 + 3 + 1 + 5 + 3 + 1 = 20 lines.
  expected.push_back("ResetStreamFrequency");
  expected.insert(expected.end(), twoD.begin(), twoD.end());
  expected.insert(expected.end(), end2D.begin(), end2D.end());
  expected.push_back("EndFrame");
  EXPECT_EQ(device.Take(), expected);
}

TEST_F(EngineComponentsTest, WithoutADeviceTheRenderComponentsDoNothing) {
  // Takes out the device that SetUp installed. If the process still offers one of its own after
  // that, the test cannot show anything and is skipped.
  RenderDevice::Install(nullptr);
  if (RenderDevice::Get()) GTEST_SKIP() << "a graphics device exists in this process";
  GameClient client(nullptr, "Client");
  GameComponent* made[] = {new BeginScene(&client, "Engine", "BeginScene"), new Begin2D(&client, "Engine", "Begin2D"),
                           new End2D(&client, "Engine", "End2D"),
                           new InvalidateRenderState(&client, "Engine", "InvalidateRenderState"),
                           new EndScene(&client, "Engine", "EndScene")};
  // Render is called directly, without the client's frame steps, so only the components' own check
  // for a device is tested.
  for (GameComponent* c : made) c->Render(frame);
  EXPECT_TRUE(device.calls.empty());
}

class StateMachineUpdaterTest : public EngineComponentsTest {
 protected:
  void SetUp() override {
    EngineComponentsTest::SetUp();
    // The log is shared by all tests that use these recording states, so it is emptied first.
    smtest::Log().clear();
    // The factories must be attached before a test creates states by type name, such as
    // "RecState".
    factories.Attach(machine);
  }
  KCORE::StateMachine machine;
  smtest::Factories factories;
};

TEST_F(StateMachineUpdaterTest, StepsTheMachineOncePerFrameAndRendersIt) {
  KCORE::StateBase* init = machine.CreateInitialState("Initial");
  KCORE::StateBase* a = machine.CreateState("A", "RecState");
  KCORE::StateBase* b = machine.CreateState("B", "RecState");
  init->AddTransition("Initial", a, nullptr);
  a->AddTransition("next", b, nullptr);
  // Nothing else would leave the initial state, so its transition is queued by hand and waits for
  // the first step.
  machine.QueueTransition(init->FindTransition("Initial"));

  GameClient client(nullptr, "Client");
  const char* syncOrder[] = {"Engine.StateMachine", nullptr};
  client.SetSyncFrameOrderPatterns(syncOrder);
  auto* updater = new StateMachineUpdater(&client, "Engine", "StateMachine", &machine);
  // The updater asks for no hooks until Init, which the client runs for pending components.
  EXPECT_EQ(updater->GetUpdateMask(), 0);
  client.InitPendingComponents();
  EXPECT_EQ(updater->GetUpdateMask(), HookBits::SyncFrame | HookBits::Render);

  // Frame 1: the queued transition enters A, whose frame hook runs once.
  client.BeginFrame(frame);
  client.SyncFrame(frame);
  // One step does both things: it takes the queued transition and then runs the new state's
  // update, so A has one update already in the frame that enters it.
  EXPECT_EQ(machine.GetCurrent(), a);
  EXPECT_EQ(smtest::Rec(a)->updates, 1);
  client.PostRender(frame);
  client.WaitForRender();
  EXPECT_EQ(smtest::Rec(a)->renders, 1);

  // Frame 2: a transition fired between frames takes effect at the next step.
  a->FireNamedTransition("next");
  // Firing only queues the transition; the current state changes in the next SyncFrame.
  EXPECT_EQ(machine.GetCurrent(), a);
  client.BeginFrame(frame);
  client.Update(frame);
  client.EndFrame(frame);  // the other walks leave the machine alone
  EXPECT_EQ(machine.GetCurrent(), a);
  client.SyncFrame(frame);
  EXPECT_EQ(machine.GetCurrent(), b);
  // The transition is taken before the update in a step, so A is not updated again in the frame
  // that leaves it: one update each for A and B.
  EXPECT_EQ(smtest::Rec(a)->updates, 1);
  EXPECT_EQ(smtest::Rec(b)->updates, 1);
  client.PostRender(frame);
  client.WaitForRender();
  EXPECT_EQ(smtest::Rec(b)->renders, 1);
  // Rendering follows the current state, so A keeps the single render from frame 1.
  EXPECT_EQ(smtest::Rec(a)->renders, 1);
}

TEST_F(StateMachineUpdaterTest, WithoutAMachineNothingHappens) {
  GameClient client(nullptr, "Client");
  auto* updater = new StateMachineUpdater(&client, "Engine", "StateMachine", nullptr);
  // The hooks are called directly because each of them has to cope with the null machine by
  // itself.
  updater->Init();
  updater->SyncFrame(frame);
  updater->Render(frame);
  EXPECT_EQ(updater->GetStateMachine(), nullptr);
}

TEST_F(EngineComponentsTest, PropertyPoolComponentDispatchesOnUpdate) {
  GameClient client(nullptr, "Client");
  auto* pool = new PropertyPoolComponent(&client, "Engine", "PropertyPool");
  pool->Init();
  EXPECT_EQ(pool->GetUpdateMask(), HookBits::Update);
  // With no current pool the update is a no-op rather than a crash.
  KCORE::PropertyPool::MakeCurrent(nullptr);
  pool->Update(frame);
  KCORE::PropertyPool::MakeCurrent(&pool_);
  // Created after the pool is current again, so that its changes are queued in that pool.
  KCORE::Property<int> value("Queue.Value", 1, 0);
  value = 2;
  // Makes sure that a change is waiting, otherwise the zero after the update would prove nothing.
  ASSERT_GT(pool_.GetQueuedChangeCount(), 0u);
  pool->Update(frame);
  EXPECT_EQ(pool_.GetQueuedChangeCount(), 0u);
}

TEST_F(EngineComponentsTest, LineBatcherDrawsPairsThroughTheDeviceAndEmptiesBatches) {
  // The manager is shared by the process, so one left over from elsewhere would spoil the checks
  // on its creation and deletion.
  ASSERT_EQ(KCORE::LineBatchManager::Get(), nullptr);
  GameClient client(nullptr, "Client");
  auto* first = new LineBatchManagerComponent(&client, "Debug", "LineBatchManager");
  first->Init();
  EXPECT_EQ(first->GetUpdateMask(), HookBits::Render);
  KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get();
  ASSERT_NE(manager, nullptr);
  EXPECT_NE(dynamic_cast<LineBatchImpDevice*>(manager->GetImplementation()), nullptr);

  KCORE::LineBatch batch, empty;
  const float o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 2, 0};
  batch.AddLine(o, x, 0xff0000ff);
  batch.AddLine(x, y, 0xff00ff00);
  // The empty batch goes first to show that it adds no lines to the output, yet has its mode set
  // like the other one.
  manager->AddBatch(&empty);
  manager->AddBatch(&batch);
  first->Render(frame);
  // Two lines in the batch give two AddLine calls, each with the line's colour at both ends,
  // between one identity call and one draw.
  EXPECT_EQ(device.Take(), (Lines{"SetWorldIdentity", "AddLine 0,0,0 #ff0000ff -> 1,0,0 #ff0000ff",
                                  "AddLine 1,0,0 #ff00ff00 -> 0,2,0 #ff00ff00", "DrawDebugLines"}));
  EXPECT_EQ(batch.GetLineCount(), 0u);
  EXPECT_EQ(batch.GetMode(), LineBatchImpDevice::kModeAfterDraw);
  EXPECT_EQ(empty.GetMode(), LineBatchImpDevice::kModeAfterDraw);

  // A second component shares the manager; the last one out deletes it.
  auto* second = new LineBatchManagerComponent(&client, "Debug", "LineBatchManager2");
  EXPECT_EQ(KCORE::LineBatchManager::Get(), manager);
  first->Release();
  EXPECT_EQ(KCORE::LineBatchManager::Get(), manager);
  // The batches are locals, so they are taken out by hand before the last release deletes the
  // manager that points to them.
  manager->RemoveBatch(&batch);
  manager->RemoveBatch(&empty);
  second->Release();
  EXPECT_EQ(KCORE::LineBatchManager::Get(), nullptr);
}

TEST(StatisticValueTest, LookupsByNameAndId) {
  StatisticValueGroup none("Empty");
  EXPECT_EQ(none.FindValueById(1), nullptr);
  EXPECT_FALSE(none.HasSavedValues());

  // Allocated with new because the manager takes it over further down and deletes it.
  auto* group = new StatisticValueGroup("Player");
  auto* firstHits = new StatisticValue<int>(7, 0, 3);
  // Shares id 7 with the value before it and is the only one in the group with the saved flag. The
  // id lookup must return the earlier one, while the saved check must look past it.
  auto* secondHits = new StatisticValue<float>(7, StatisticValueBase::kFlagSaved, 1.5f);
  group->AddValue(firstHits);
  group->AddValue(secondHits);
  group->AddValue(new StatisticValue<int>(9, 0x4000));
  EXPECT_EQ(group->FindValueById(7), firstHits);  // the first of equal ids
  EXPECT_EQ(group->FindValueById(8), nullptr);
  EXPECT_TRUE(group->HasSavedValues());

  // Between them the two values set bits 0 to 14 and bit 16, and none of these may count as saved.
  StatisticValueGroup unsaved("Unsaved");
  unsaved.AddValue(new StatisticValue<int>(1, 0x7fff));
  unsaved.AddValue(new StatisticValue<int>(2, 0x10000));
  EXPECT_FALSE(unsaved.HasSavedValues());

  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // The inner scope ends the client, and with it the manager, while the pool is still current.
    GameClient client(nullptr, "Client");
    auto* manager = new StatisticValueManager(&client, "Statistic", "ValueManager");
    manager->AddGroup(new StatisticValueGroup("Other"));
    manager->AddGroup(group);
    // A second group with a name already in use is accepted, but the lookup keeps returning the
    // one added first.
    manager->AddGroup(new StatisticValueGroup("Player"));
    EXPECT_EQ(manager->FindValue("Player"), group);
    // Names are compared with their case, and a null name finds nothing.
    EXPECT_EQ(manager->FindValue("player"), nullptr);
    EXPECT_EQ(manager->FindValue(nullptr), nullptr);
  }  // the client's shutdown deletes the manager and its groups
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
