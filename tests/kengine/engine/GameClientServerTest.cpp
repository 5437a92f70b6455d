/*
 * Exercises the client and server sides of the engine: rendering on a worker thread, the device
 * lock, and the registration and copying of properties. A client frame goes through BeginFrame,
 * Update and SyncFrame on the calling thread, then PostRender hands it to the worker, which calls
 * Render on the components in the render list. BlockingRenderer stops the worker inside Render
 * with two events, so the tests can act at a known point of the frame. Whoever holds the worker
 * this way must set its release event before any call that waits for the render to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/component/Event.h"
#include "platform/thread/Sync.h"

namespace {

using namespace KENGINE;
using enginetest::CallLog;
using enginetest::RecordingComponent;

class GameClientServerTest : public enginetest::PoolTest {
 protected:
  FrameRecord frame;
};

// Renders on the worker, holding the frame until the main thread lets it go.
class BlockingRenderer : public ClientComponent {
 public:
  BlockingRenderer(GameClientServerBase* owner, const KCORE::PropertyPath& parent, const KCORE::PropertyPath& name)
      : ClientComponent(owner, parent, name) {
    SetUpdateMask(HookBits::Render | HookBits::Update);
  }
  // The observations are stored before started is set, so a thread that has waited for started can
  // read them. The count goes up after the release, which makes it a count of finished draws.
  void Render(const FrameRecord& f) override {
    renderThread = PLATFORM::CurrentThreadId();
    renderedTick = f.realTicks.tickTimeMs;
    ownedDeviceDuringRender = GetClient()->OwnsDeviceLock();
    started.Set();
    release.Wait();
    ++renders;
  }
  void Update(const FrameRecord& f) override { updatedTick = f.realTicks.tickTimeMs; }

  PLATFORM::Event started{false, false};
  // A Set may come before the matching Wait and still has to let it through: some tests set this
  // event before the frame is posted.
  PLATFORM::Event release{false, false};
  // These fields are written on the worker and read by the test thread, hence the atomics;
  // updatedTick is plain because Update runs on the test thread itself.
  std::atomic<uint32_t> renderThread{0};
  std::atomic<uint32_t> renderedTick{0};
  std::atomic<bool> ownedDeviceDuringRender{false};
  std::atomic<int> renders{0};
  uint32_t updatedTick = 0;
};

TEST_F(GameClientServerTest, RenderRunsOnTheWorkerWhileTheMainThreadSimulates) {
  // Declared outside the client's scope so that the lock outlives the client that uses it.
  DeviceLock device;
  DeviceLock::SetInstance(&device);
  {
    GameClient client(nullptr, "Client");
    auto* r = new BlockingRenderer(&client, "", "Renderer");
    frame.realTicks.tickTimeMs = 16;
    client.BeginFrame(frame);
    client.Update(frame);
    client.LockDevice();  // the main thread holds the device around SyncFrame
    client.SyncFrame(frame);
    client.PostRender(frame);
    EXPECT_FALSE(client.OwnsDeviceLock());  // handed over
    r->started.Wait();
    // Frame N renders while frame N+1 simulates on this thread.
    FrameRecord next;
    next.realTicks.tickTimeMs = 32;
    client.BeginFrame(next);
    client.Update(next);
    EXPECT_EQ(r->updatedTick, 32u);
    // The worker still stands in Render with the record of tick 16, although the same component
    // has already been updated for tick 32.
    EXPECT_EQ(r->renderedTick.load(), 16u);
    EXPECT_NE(r->renderThread.load(), PLATFORM::CurrentThreadId());
    EXPECT_EQ(r->renderThread.load(), client.GetRenderThreadId());
    EXPECT_TRUE(r->ownedDeviceDuringRender.load());
    r->release.Set();
    // Has to follow the release: the worker would otherwise stay blocked in Render and this wait
    // would not end.
    client.WaitForRender();
    EXPECT_EQ(r->renders.load(), 1);
    EXPECT_EQ(client.GetLastUpdateTime(), 32u);
    // The client took the lock once before SyncFrame; depth 0 here shows that it was given back
    // after the hand-over to the worker.
    EXPECT_EQ(device.GetDepth(), 0);
  }
  DeviceLock::SetInstance(nullptr);
}

TEST_F(GameClientServerTest, PostRenderWaitsForThePreviousFrame) {
  GameClient client(nullptr, "Client");
  auto* r = new BlockingRenderer(&client, "", "Renderer");
  client.BeginFrame(frame);
  // The render list is filled once here, and both posts below draw from it.
  client.SyncFrame(frame);
  frame.realTicks.tickTimeMs = 1;
  client.PostRender(frame);
  r->started.Wait();
  r->release.Set();  // lets the first frame end, whenever the second post comes
  frame.realTicks.tickTimeMs = 2;
  client.PostRender(frame);
  r->started.Wait();
  // The second draw sees the record of the second post: PostRender could pass it on only after the
  // first frame had ended.
  EXPECT_EQ(r->renderedTick.load(), 2u);
  EXPECT_EQ(client.GetRenderFrameRecord().realTicks.tickTimeMs, 2u);
  r->release.Set();
  client.WaitForRender();
  EXPECT_EQ(r->renders.load(), 2);
}

// The worker draws the components whose masks took the render hook at the
// hand-over (PostRender): a mask the main thread changes while the frame
// draws counts from the next frame on; the worker never reads a live mask.
TEST_F(GameClientServerTest, AFrameDrawsWithTheMasksOfItsHandOver) {
  using Change = void (*)(GameComponent&);
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"render hook taken off", [](GameComponent& c) { c.RemoveUpdateFlags(HookBits::Render); }},
      {"enable masks cleared",
       [](GameComponent& c) {
         c.SetEnableMaskA(0);
         c.SetEnableMaskB(0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameClient client(nullptr, "Client");
    auto* first = new BlockingRenderer(&client, "", "First");
    auto* second = new BlockingRenderer(&client, "", "Second");
    client.BeginFrame(frame);
    client.SyncFrame(frame);
    ASSERT_EQ(client.GetRenderList().Size(), 2u);
    // The order matters to the test: the change is made while the worker is inside the first
    // component, so the second must still be ahead of it.
    ASSERT_EQ(client.GetRenderList()[0], first);
    // Set in advance so that the second component does not block when its turn comes.
    second->release.Set();
    client.PostRender(frame);
    // The worker holds the frame in the first component, the second to come.
    first->started.Wait();
    // Runs on the test thread in the middle of the frame. The second component was part of the
    // hand-over, so it is still drawn once.
    c.change(*second);
    first->release.Set();
    client.WaitForRender();
    EXPECT_EQ(second->renders.load(), 1);

    client.BeginFrame(frame);
    client.SyncFrame(frame);
    first->release.Set();
    client.PostRender(frame);
    client.WaitForRender();
    EXPECT_EQ(first->renders.load(), 2);
    // The next SyncFrame takes the changed masks into account: the first component reaches two
    // draws and the second stays at one.
    EXPECT_EQ(second->renders.load(), 1);
  }
}

TEST_F(GameClientServerTest, DestroyingARenderingComponentWaitsForTheWorker) {
  GameClient client(nullptr, "Client");
  auto* r = new BlockingRenderer(&client, "", "Renderer");
  client.BeginFrame(frame);
  client.SyncFrame(frame);
  client.PostRender(frame);
  r->started.Wait();
  // Must come before the Release below, which waits for the render job; in the other order both
  // threads would wait for each other.
  r->release.Set();
  r->Release();  // unregistering waits until the render job is done
  // The slot of the destroyed component is set to null and the list keeps its length; the entry is
  // gone once the next frame has been begun and synchronised.
  EXPECT_EQ(client.GetRenderList()[0], nullptr);
  client.BeginFrame(frame);
  client.SyncFrame(frame);
  EXPECT_EQ(client.GetRenderList().Size(), 0u);
}

// The callbacks fire on the outermost lock and unlock only: two locks take the depth to 2 with one
// acquire, the first unlock brings it to 1 with no release, and the second reaches 0 and releases.
TEST_F(GameClientServerTest, DeviceLockIsRecursiveAndPerThread) {
  GameClient client(nullptr, "Client");
  EXPECT_TRUE(client.OwnsDeviceLock());  // no device: every step does nothing
  client.LockDevice();
  client.UnlockDevice();

  DeviceLock device;
  int acquired = 0, released = 0;
  struct Counts {
    int* a;
    int* r;
  } counts{&acquired, &released};
  // The lambdas capture nothing, so the counters reach them through the context pointer given as
  // the last argument.
  device.SetCallbacks([](void* c) { ++*static_cast<Counts*>(c)->a; }, [](void* c) { ++*static_cast<Counts*>(c)->r; },
                      &counts);
  DeviceLock::SetInstance(&device);
  EXPECT_FALSE(client.OwnsDeviceLock());
  client.LockDevice();
  client.LockDevice();
  EXPECT_TRUE(client.OwnsDeviceLock());
  EXPECT_TRUE(KCORE::GetThreadContext()->deviceLockOwned);
  client.UnlockDevice();
  EXPECT_EQ(released, 0);
  client.UnlockDevice();
  EXPECT_EQ(acquired, 1);
  EXPECT_EQ(released, 1);
  client.UnlockDevice();  // unbalanced: ignored
  EXPECT_EQ(device.GetDepth(), 0);
  DeviceLock::SetInstance(nullptr);
}

TEST_F(GameClientServerTest, ServerIdsAndRegistrations) {
  GameServer server(nullptr, "Server");
  EXPECT_EQ(GameServer::GetCurrent(), &server);
  EXPECT_EQ(server.NextUniqueId(), 0);
  EXPECT_EQ(server.NextUniqueId(), 1);
  EXPECT_EQ(server.NextUniqueId(), 2);
  // The property holds the id to be handed out next: after 0, 1 and 2 it is 3.
  EXPECT_EQ(*pool_.GetValuePtr<int>("Server.Internal.NextUniqueId"), 3);

  KCORE::Property<int> local("Server.Rules.Time", 5, 0u);
  server.RegisterLocalProperty(local.GetBlock());
  EXPECT_TRUE(local.GetBlock()->HasFlags(KCORE::PropertyFlags::Registered));
  EXPECT_EQ(server.GetWritingContext().Size(), 0u);  // stays on the server

  KCORE::PropertyFunctionHandle reset;
  // An empty delegate is enough, because the function is registered here and not called.
  ASSERT_TRUE(reset.Bind("Server.Rules.ResetClient", KCORE::PropertyDelegate()));
  server.RegisterRemoteFunction(&reset);
  EXPECT_TRUE(server.GetWritingContext().IsRegistered(reset.GetBlock()));
  // One entry for the local property and one for the remote function: the property is left out of
  // the writing context but still counts in the change list.
  EXPECT_EQ(server.GetChangeList().Size(), 2u);
  server.ResetReplication();
  EXPECT_EQ(server.GetChangeList().Size(), 0u);
  EXPECT_EQ(server.GetWritingContext().Size(), 0u);
}

TEST_F(GameClientServerTest, ClientSendsOnlyUnderItsSendPaths) {
  GameClient client(nullptr, "Client");
  KCORE::Array<KCORE::PropertyPath> paths;
  // Send paths are given without the client's own base, so "Cars.Car0" covers
  // "Client.Cars.Car0.Health" and not "Client.Cars.Car1.Health".
  paths.PushBack("Cars.Car0");
  client.SetSendPaths(paths);
  KCORE::Property<int> other("Client.Cars.Car1.Health", 100, 0u);
  KCORE::Property<int> mine("Client.Cars.Car0.Health", 100, 0u);
  client.SendProperty(other.GetBlock(), nullptr);
  client.SendProperty(mine.GetBlock(), nullptr);
  client.SendProperty(mine.GetBlock(), nullptr);  // known: once
  // Being flagged as registered does not mean being sent: a property outside the send paths gets
  // the flag too, but stays out of the writing context.
  EXPECT_TRUE(other.GetBlock()->HasFlags(KCORE::PropertyFlags::Registered));
  EXPECT_FALSE(client.GetWritingContext().IsRegistered(other.GetBlock()));
  EXPECT_TRUE(client.GetWritingContext().IsRegistered(mine.GetBlock()));
  EXPECT_EQ(client.GetWritingContext().Size(), 1u);
  EXPECT_EQ(client.GetChangeList().Size(), 1u);
  ASSERT_NE(client.GetFrameJournal(), nullptr);
  EXPECT_EQ(FrameJournal::GetCurrent(), client.GetFrameJournal());
  EXPECT_TRUE(client.GetFrameJournal()->IsCatchUpPending());
}

TEST_F(GameClientServerTest, ClientPullsTheServerValue) {
  GameClient client(nullptr, "Client");
  client.SetServerBasePath("Server");
  KCORE::Property<int> serverValue("Server.Race.Lap", 3, 0u);
  KCORE::Property<int> clientValue("Client.Race.Lap", 0, 0u);
  KCORE::Property<int> lonely("Client.Race.Only", 9, 0u);
  // The client base is swapped for the server base, so "Client.Race.Lap" reads "Server.Race.Lap".
  // "Client.Race.Only" has no counterpart there and keeps its 9.
  client.PullServerProperty(clientValue.GetBlock());
  client.PullServerProperty(lonely.GetBlock());
  EXPECT_EQ(clientValue.Get(), 3);
  EXPECT_EQ(lonely.Get(), 9);
}

TEST_F(GameClientServerTest, PullsFollowTheServerAndTheValue) {
  GameClient client(nullptr, "Client");
  client.SetServerBasePath("Server");
  KCORE::Property<int> first("Server.Race.Lap", 3, 0u);
  KCORE::Property<int> second("Other.Race.Lap", 7, 0u);
  KCORE::Property<int> mirror("Client.Race.Lap", 0, 0u);
  // The same mirror goes through all steps: a new value under the same base, then another base,
  // then back to the first. A source remembered from an earlier pull must not be used once the
  // base has changed.
  const struct {
    const char* serverBase;
    KCORE::Property<int>* source;
    int value;
  } steps[] = {{"Server", &first, 3}, {"Server", &first, 4}, {"Other", &second, 8}, {"Server", &first, 5}};
  for (const auto& step : steps) {
    client.SetServerBasePath(step.serverBase);
    step.source->Set(step.value);
    client.PullServerProperty(mirror.GetBlock());
    EXPECT_EQ(mirror.Get(), step.value) << step.serverBase;
  }
}

TEST_F(GameClientServerTest, ShutdownReleasesComponentsAndDetachesSurvivors) {
  GameComponent* survivor = nullptr;
  {
    GameServer server(nullptr, "Server");
    new GameComponent(&server, "", "Gone");
    survivor = new GameComponent(&server, "", "Kept");
    // This second reference keeps the component alive when the server goes and drops its own,
    // which leaves a count of 1 and no owner.
    survivor->AddRef();
  }
  EXPECT_EQ(survivor->GetOwner(), nullptr);
  EXPECT_EQ(survivor->GetRefCount(), 1);
  pool_.DispatchChanges();
  EXPECT_FALSE(pool_.Exists("Server.Gone.@ComponentInstance"));
  survivor->Release();
}

}  // namespace
