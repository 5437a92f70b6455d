#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopTestSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/Replication.h"

namespace {

using looptest::RecordingClient;

// A loader whose every step costs 5 ms on the test clock and notes where the
// main thread stood while it ran.
class StepLoader : public KENGINE::LoaderLink {
 public:
  StepLoader(KCORE::ManualTimeSource& clock, RecordingClient& client) : clock_(clock), client_(client) {}

  std::atomic<int> remaining{0};
  std::atomic<int> steps{0};
  std::vector<std::string> phases;  // written under the engine's monitor
  std::vector<uint64_t> startUs;
  bool heldDeviceLock = true;
  bool heldDefaultPool = true;

  bool IsBusy() const override { return remaining.load() > 0; }
  bool IsWaiting() const override { return false; }
  void Step() override {
    if (remaining.load() <= 0) return;
    phases.push_back(client_.GetPhase());
    startUs.push_back(clock_.GetNanoseconds() / 1000u);
    heldDeviceLock = heldDeviceLock && client_.OwnsDeviceLock();
    heldDefaultPool = heldDefaultPool && KCORE::PropertyPool::GetCurrent() == KCORE::PropertyPool::GetDefault();
    clock_.AdvanceMs(5);
    --remaining;
    ++steps;
  }
  void ActivateAll() override {}

 private:
  KCORE::ManualTimeSource& clock_;
  RecordingClient& client_;
};

class SyncStartClock : public RecordingClient {
 public:
  explicit SyncStartClock(KCORE::ManualTimeSource& clock) : clock_(clock) {}
  std::vector<uint64_t> windowStartUs;
  void RunSyncFrame(KENGINE::FrameRecord& r) override {
    windowStartUs.push_back(clock_.GetNanoseconds() / 1000u);
    RecordingClient::RunSyncFrame(r);
  }

 private:
  KCORE::ManualTimeSource& clock_;
};

class LoadingThreadTest : public ::testing::Test {
 protected:
  LoadingThreadTest() : client(clock), loader(clock, client) {
    KCORE::PropertyPool::InitializeSystem();
    client.loader = &loader;
  }
  ~LoadingThreadTest() override {
    engine.reset();
    KCORE::PropertyPool::ShutdownSystem();
  }
  void MakeEngine() {
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    engine = std::make_unique<KENGINE::GameEngine>(settings, &client);
    engine->onLoadingStarted = [this] { ++started; };
    engine->onLoadingFinished = [this] { ++finished; };
  }
  // Runs frames until the load is done; the step count of each frame.
  std::vector<int> RunUntilLoaded(int maxFrames) {
    std::vector<int> perFrame;
    for (uint32_t frame = 1; frame <= static_cast<uint32_t>(maxFrames) && loader.remaining.load() > 0; ++frame) {
      const int before = loader.steps.load();
      engine->Update(frame * 16, 0);
      const int ran = loader.steps.load() - before;
      if (ran > 0) perFrame.push_back(ran);  // a window the thread missed holds nothing
    }
    return perFrame;
  }

  KCORE::ManualTimeSource clock;
  SyncStartClock client;
  StepLoader loader;
  std::unique_ptr<KENGINE::GameEngine> engine;
  int started = 0;
  int finished = 0;
};

TEST_F(LoadingThreadTest, LoadRunsOnlyInsideTheWindowWithinTheBudget) {
  loader.remaining = 12;
  MakeEngine();
  const std::vector<int> perFrame = RunUntilLoaded(1000);
  EXPECT_EQ(loader.remaining.load(), 0);
  // Steps of 5 ms yield when 23 ms are used up: five steps per window.
  EXPECT_EQ(perFrame, (std::vector<int>{5, 5, 2}));
  for (const std::string& phase : loader.phases) EXPECT_EQ(phase, "window");
  // Every step starts inside the 23 ms that follow the frame's SyncFrame.
  for (uint64_t start : loader.startUs) {
    uint64_t windowStart = 0;
    for (uint64_t w : client.windowStartUs) {
      if (w <= start) windowStart = w;
    }
    EXPECT_LT(start - windowStart, 23000u);
  }
  // The window passes the device lock and the property pool along.
  EXPECT_TRUE(loader.heldDeviceLock);
  EXPECT_TRUE(loader.heldDefaultPool);
  EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), KCORE::PropertyPool::GetDefault());
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
}

TEST_F(LoadingThreadTest, NothingToLoadGivesTheWindowBackAtOnce) {
  MakeEngine();
  for (uint32_t frame = 1; frame <= 5; ++frame) engine->Update(frame * 16, 0);
  EXPECT_EQ(loader.steps.load(), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(engine->GetHandOverState(), KENGINE::GameEngine::kMainOwns);
  // A new load is picked up in a later window.
  loader.remaining = 1;
  RunUntilLoaded(1000);
  EXPECT_EQ(loader.steps.load(), 1);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
}

// With nothing to load the window is not handed over: the loading thread
// would only take the device and give it back, two thread switches a frame.
// The main thread then takes the device once a frame, at its SyncFrame.
TEST_F(LoadingThreadTest, AnIdleFrameKeepsTheWindow) {
  MakeEngine();
  int quietFrames = 0;
  for (uint32_t frame = 1; frame <= 1000 && quietFrames < 3; ++frame) {
    client.calls.clear();
    client.logLocks = true;
    engine->Update(frame * 16, 0);
    client.logLocks = false;
    const auto locks = std::count(client.calls.begin(), client.calls.end(), std::string("LockDevice"));
    quietFrames = locks == 1 ? quietFrames + 1 : 0;
  }
  EXPECT_EQ(quietFrames, 3);
  // A load that starts later still gets its windows.
  loader.remaining = 3;
  RunUntilLoaded(1000);
  EXPECT_EQ(loader.steps.load(), 3);
}

TEST_F(LoadingThreadTest, MainThreadYieldsChangeNothing) {
  MakeEngine();
  engine->YieldLoading(__LINE__, __FILE__);
  engine->YieldLoadingNow(__LINE__, __FILE__);
  engine->LockForLoading(__LINE__, __FILE__);
  engine->UnlockForLoading(__LINE__, __FILE__);
  EXPECT_EQ(engine->GetHandOverState(), KENGINE::GameEngine::kMainOwns);
  engine->GetLoadingLocker()->Yield(__LINE__, __FILE__);
  engine->Update(16, 0);
  EXPECT_EQ(client.ticks.size(), 1u);

  KENGINE::LoadingLocker none(nullptr);
  none.Lock(1, "x");
  none.Yield(2, "x");
  none.YieldNow(3, "x");
  none.Unlock(4, "x");
  none.Reserved(5, "x", nullptr);
}

TEST_F(LoadingThreadTest, ShutdownDuringALoadEndsAfterTheCurrentPass) {
  loader.remaining = 1000;
  MakeEngine();
  while (loader.steps.load() == 0) engine->Update(16 * (loader.steps.load() + 1), 0);
  const int before = loader.steps.load();
  engine->StopLoadingThread();
  // The pass in progress finishes; the load stays unfinished.
  EXPECT_LE(loader.steps.load(), before + 2);
  EXPECT_GT(loader.remaining.load(), 0);
  EXPECT_EQ(engine->GetHandOverState(), KENGINE::GameEngine::kLoadingEnded);
  engine->Update(1000, 0);  // frames after the stop do not wait for loading
  engine.reset();
}

TEST_F(LoadingThreadTest, AnotherThreadTakesTheWindowThroughTheLocker) {
  MakeEngine();
  std::atomic<bool> inside{false};
  std::string phaseSeen;
  std::thread worker([&] {
    KCORE::LoadingLockerBase* locker = engine->GetLoadingLocker();
    locker->Lock(__LINE__, __FILE__);
    phaseSeen = client.GetPhase();
    inside = true;
    locker->Unlock(__LINE__, __FILE__);
  });
  for (uint32_t frame = 1; !inside.load() && frame < 100000; ++frame) engine->Update(frame * 16, 0);
  worker.join();
  EXPECT_TRUE(inside.load());
  EXPECT_EQ(phaseSeen, "window");
}

// Start-up makes the engine while it holds its property pool, the resource
// manager and the device lock. The engine's monitor comes first in the lock
// order: the engine lets the three go while it enters the monitor (the
// ThreadSanitizer build reports the inversion otherwise) and hands them
// back as they were.
TEST_F(LoadingThreadTest, EngineMadeDuringStartUpKeepsTheStartUpLocks) {
  const bool ownResources = KCORE::ResourceManager::Get() == nullptr;
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Create();
  KENGINE::DeviceLock device;
  KENGINE::DeviceLock::SetInstance(&device);
  resources->Lock();
  device.Lock();
  device.Lock();
  MakeEngine();
  EXPECT_EQ(KCORE::PropertyPool::GetCurrent(), KCORE::PropertyPool::GetDefault());
  EXPECT_TRUE(resources->IsHeldByThisThread());
  EXPECT_EQ(device.GetDepth(), 2);
  EXPECT_TRUE(KCORE::GetThreadContext()->deviceLockOwned);

  // The end of start-up lets them go; the loading thread then takes the
  // pool and the resource manager in its windows.
  device.Unlock();
  device.Unlock();
  resources->Unlock();
  EXPECT_FALSE(resources->IsHeldByThisThread());
  loader.remaining = 3;
  RunUntilLoaded(1000);
  EXPECT_EQ(loader.remaining.load(), 0);
  EXPECT_TRUE(loader.heldDefaultPool);
  engine.reset();
  KENGINE::DeviceLock::SetInstance(nullptr);
  if (ownResources) KCORE::ResourceManager::Destroy();
}

// The resource manager comes before the device lock (docs/architecture.md):
// a thread that holds the device (the main thread in its SyncFrame hooks)
// and needs the resource manager lets the device go, takes the resource
// manager, and takes the device back at the depth it had. The device's
// release and acquire calls tell whether the resource manager was held.
TEST(ResourceLockInOrderTest, TakesTheResourceManagerBeforeTheDevice) {
  const bool ownResources = KCORE::ResourceManager::Get() == nullptr;
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Create();
  KENGINE::DeviceLock device;
  KENGINE::DeviceLock::SetInstance(&device);
  struct Log {
    KCORE::ResourceManager* resources;
    std::vector<std::string> calls;
  } log{resources, {}};
  device.SetCallbacks(
      [](void* l) {
        auto* log = static_cast<Log*>(l);
        log->calls.push_back(log->resources->IsHeldByThisThread() ? "acquire after resources" : "acquire");
      },
      [](void* l) {
        auto* log = static_cast<Log*>(l);
        log->calls.push_back(log->resources->IsHeldByThisThread() ? "release under resources" : "release");
      },
      &log);
  const struct {
    const char* name;
    bool resourcesHeld;
    int deviceDepth;
    std::vector<std::string> calls;
  } cases[] = {
      {"device held twice", false, 2, {"release", "acquire after resources"}},
      {"device held once", false, 1, {"release", "acquire after resources"}},
      {"nothing held", false, 0, {}},
      // Nested: the order was kept when the resource manager was taken.
      {"resource manager held already", true, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resourcesHeld) resources->Lock();
    for (int i = 0; i < c.deviceDepth; ++i) device.Lock();
    log.calls.clear();
    {
      const KENGINE::ResourceLockInOrder held;
      EXPECT_TRUE(resources->IsHeldByThisThread());
      EXPECT_EQ(device.GetDepth(), c.deviceDepth);
      EXPECT_EQ(KCORE::GetThreadContext()->deviceLockOwned, c.deviceDepth > 0);
    }
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(resources->IsHeldByThisThread(), c.resourcesHeld);
    EXPECT_EQ(device.GetDepth(), c.deviceDepth);
    for (int i = 0; i < c.deviceDepth; ++i) device.Unlock();
    if (c.resourcesHeld) resources->Unlock();
  }
  KENGINE::DeviceLock::SetInstance(nullptr);
  if (ownResources) KCORE::ResourceManager::Destroy();
}

}  // namespace
