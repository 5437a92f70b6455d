// The action cameras over real cars in a running engine: two sample coupes
// drive; a frag of the second cuts the viewport to the frag camera at half
// speed and back to the car's camera at its end. Slow motion only changes
// how frames map to game ticks: after the same number of ticks both cars are
// exactly where a run without the camera has them.

#include "../car/component/CarWorld.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/Replication.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameratarget/CameraTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KCORE::PropertyPath;

// Builds a full engine and client in one process on a manual clock, plays the same drive twice,
// with and without a frag, and compares the cars' state hashes at the same tick count. Each step
// of the run hands the engine 16 ms more; the engine calls the link, the link forwards to the
// client, and the client's components drive the cars, the time control and the cameras. The race
// component alone steps the physics and counts the ticks, and that count is the yardstick for both
// runs. The client must exist and be set on the link before the engine's first update.
class ActionCarTestLink final : public KENGINE::EngineClientLink {
 public:
  // Not owned. The engine takes the link before the client is built, and the hooks use this
  // pointer unchecked, so it has to be set before any of them runs.
  KENGINE::GameClient* client = nullptr;
  void RunBeginFrame(KENGINE::FrameRecord& frame) override { client->BeginFrame(frame); }
  void RunUpdate(KENGINE::FrameRecord& frame) override { client->Update(frame); }
  void RunEndFrame(KENGINE::FrameRecord& frame) override { client->EndFrame(frame); }
  void RunSyncFrame(KENGINE::FrameRecord& frame) override { client->SyncFrame(frame); }
  void WaitForRender() override { client->WaitForRender(); }
  void LockDevice() override { client->LockDevice(); }
  void UnlockDevice() override { client->UnlockDevice(); }
  bool OwnsDeviceLock() const override { return client->OwnsDeviceLock(); }
  void PostRender(const KENGINE::FrameRecord& frame) override { client->PostRender(frame); }
  void Shutdown() override { client->WaitForRender(); }
};

// The cars' share of the hooks, in the game's order; the world steps on
// game ticks only.
class ActionCarTestRace : public KENGINE::ClientComponent {
 public:
  ActionCarTestRace(KENGINE::GameClientServerBase* owner, cartest::CarWorld* world)
      : ClientComponent(owner, PropertyPath("Race"), PropertyPath("Cars")), world_(world) {
    SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame);
  }
  void BeginFrame(const KENGINE::FrameRecord& frame) override {
    for (size_t i = 0; i < world_->Count(); ++i) world_->CarAt(i).BeginFrame(frame);
  }
  // Inputs depend only on the car's index, never on time or frame count, so extra frames in slow
  // motion cannot change the drive. Forces go in before the world steps, and the cars read the
  // result after it.
  void Update(const KENGINE::FrameRecord& frame) override {
    for (size_t i = 0; i < world_->Count(); ++i) {
      cartest::Inputs inputs;
      inputs.throttle = i == 0 ? 0.6f : 0.5f;
      inputs.steering = i == 0 ? 0.15f : -0.1f;
      cartest::Drive(world_->CarAt(i), inputs);
      world_->ForcesAt(i).Update(frame);
    }
    // A frame may carry no game tick, as about every second one does at half speed. The world then
    // stays put and the counter does not move.
    if (frame.gameTicks.tickStepMs != 0) {
      ++gameTicks;
      world_->World().Step(const_cast<KENGINE::FrameRecord&>(frame));
      world_->World().EndFrame(const_cast<KENGINE::FrameRecord&>(frame));
    }
    for (size_t i = 0; i < world_->Count(); ++i) world_->CarAt(i).Update(frame);
  }
  void EndFrame(const KENGINE::FrameRecord& frame) override {
    for (size_t i = 0; i < world_->Count(); ++i) world_->CarAt(i).EndFrame(frame);
  }
  int gameTicks = 0;

 private:
  cartest::CarWorld* world_;
};

// Leaves the camera untouched on update, so the car's camera only has to exist and be selectable.
class ActionCarTestTracker final : public KGAME::CameraTracker {
 public:
  using CameraTracker::CameraTracker;
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<ActionCarTestTracker>(*this);
  }
  void Update(const KGAME::CameraFrameContext&, KCORE::Camera*) override {}
};

// One engine running two cars, the time control, the cameras and the
// detector with its directors.
struct ActionCarTestRun {
  cartest::CarWorld world;
  KENGINE::DeviceLock device;
  KCORE::ManualTimeSource clock;
  ActionCarTestLink link;
  std::unique_ptr<KENGINE::GameEngine> engine;
  std::unique_ptr<KENGINE::GameClient> client;
  // Raw pointers in creation order; the destructor releases them in reverse.
  std::vector<KENGINE::GameComponent*> made;
  ActionCarTestRace* race = nullptr;
  KGAME::VLDActionCameraDetector* detector = nullptr;
  KGAME::ViewportCameraSlot* slot = nullptr;
  KGAME::FragCameraDirector* frag = nullptr;
  uint32_t nowMs = 0;

  // The order counts: the device lock instance is set before the engine and client are built, and
  // the components are initialised before the target gets its bodies and the slot its target and
  // directors.
  ActionCarTestRun() {
    KENGINE::DeviceLock::SetInstance(&device);
    world.AddCar("Data.Cars.Coupe", KCORE::Vector3(0, 0, 0), 0.0f, 8.0f);
    world.AddCar("Data.Cars.Coupe", KCORE::Vector3(8, 0, 12), 0.0f, 6.0f);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    engine = std::make_unique<KENGINE::GameEngine>(settings, &link);
    client = std::make_unique<KENGINE::GameClient>(engine.get(), PropertyPath("Client"));
    link.client = client.get();
    race = new ActionCarTestRace(client.get(), &world);
    made.push_back(race);
    auto* timeControl = new KENGINE::TimeControl(client.get(), PropertyPath("Engine"), PropertyPath("TimeControl"));
    made.push_back(timeControl);
    made.push_back(new KGAME::CameraUpdate(client.get(), PropertyPath("Engine"), PropertyPath("Camera")));
    auto* target = new KGAME::CameraTarget(client.get(), PropertyPath("Cars.Car0"), PropertyPath("CameraTarget"));
    made.push_back(target);
    auto camera = std::make_shared<KGAME::AnimatedCamera>();
    camera->SetTracker(std::make_unique<ActionCarTestTracker>(camera.get()));
    target->GetCameras().PushBack(camera);
    target->SetCurrentIndex(0);
    detector = new KGAME::VLDActionCameraDetector(client.get(), PropertyPath(), PropertyPath("ActionCameraDetector"));
    made.push_back(detector);
    for (KENGINE::GameComponent* c : made) c->Init();
    target->SetBodies(&world.CarAt(0).GetBody(), &world.CarAt(0).GetBody());
    slot = KGAME::CameraManager::Get()->GetViewportSlot(0);
    slot->SetCameraTarget(target);
    slot->GetIngameDirector()->PlayCamera(camera, true);
    auto director = std::make_unique<KGAME::FragCameraDirector>(slot, client.get());
    // Taken before the move below, which hands ownership to the slot and empties the unique_ptr.
    frag = director.get();
    frag->SetDetector(detector);
    slot->AddDirector(KGAME::FragCameraDirector::kName, std::move(director));
    detector->SetCompanions(slot, timeControl, target);
    // Car 0 is the followed car. The body list and the car list keep the same order, so one index
    // means the same car in both.
    detector->SetCarBodies(&world.CarAt(0).GetBody(), {&world.CarAt(0).GetBody(), &world.CarAt(1).GetBody()},
                           {&world.CarAt(0), &world.CarAt(1)});
  }
  // Components go first, while their client still lives. The engine shuts down before the client
  // is reset, because the link's Shutdown still calls into the client.
  ~ActionCarTestRun() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
    engine->Shutdown();
    client.reset();
    engine.reset();
    KENGINE::DeviceLock::SetInstance(nullptr);
  }
  // Waits for the render work so that the test reads settled state between frames.
  void Frame() {
    nowMs += 16;
    engine->Update(nowMs, 0);
    client->WaitForRender();
  }
  // Runs to an absolute tick count, not a number of further ticks. The guard stops a stalled clock
  // from hanging the test, so callers check the count afterwards.
  void FramesToTick(int ticks) {
    for (int guard = 0; race->gameTicks < ticks && guard < 10000; ++guard) Frame();
  }
  uint64_t Hash(size_t car) { return world.CarAt(car).StateHash(); }
};

TEST(ActionCameraCarTest, AFragCameraAtHalfSpeedLeavesTheCarsWhereTheyWouldHaveBeen) {
  constexpr int kTicks = 320;
  uint64_t reference[2] = {0, 0};
  {
    // Scoped so that this run is torn down before the next one starts; both install themselves in
    // the one global device lock instance.
    ActionCarTestRun run;
    run.FramesToTick(kTicks);
    ASSERT_EQ(run.race->gameTicks, kTicks);
    reference[0] = run.Hash(0);
    reference[1] = run.Hash(1);
  }
  ActionCarTestRun run;
  run.FramesToTick(40);
  KGAME::FragInfo info;
  info.victimCarId = 1;
  run.detector->OnFrag(info);
  run.Frame();
  ASSERT_EQ(run.slot->GetActiveDirector(), run.frag);
  // Half speed: about one tick every second frame while the camera shows.
  const int before = run.race->gameTicks;
  // 60 frames at half speed give about 30 ticks; the margin of 2 allows for where the first tick
  // falls.
  for (int i = 0; i < 60; ++i) {
    run.Frame();
    ASSERT_EQ(run.slot->GetActiveDirector(), run.frag) << i;
  }
  EXPECT_NEAR(run.race->gameTicks - before, 30, 2);
  // A hard hit's pulse on top: a tenth of the speed, in twentieths.
  run.detector->StartSlowdown(0.16f, 1, 10);
  run.Frame();
  EXPECT_EQ(run.detector->GetAskedDivisor(), 20);
  // The camera ends after its game-time duration and the car's camera is back.
  run.FramesToTick(kTicks);
  ASSERT_EQ(run.race->gameTicks, kTicks);
  EXPECT_EQ(run.slot->GetActiveDirector(), run.slot->GetIngameDirector());
  EXPECT_FALSE(run.detector->IsActive());
  // Hashes must match exactly, with no tolerance, so even a tiny drift in the hashed state fails.
  EXPECT_EQ(run.Hash(0), reference[0]);
  EXPECT_EQ(run.Hash(1), reference[1]);
}

}  // namespace
