// The pause camera over a real car: the sample coupe drives on a floor in a
// running engine; while the pause camera is shown the car's state does not
// change at all, and after it the race goes on exactly as a race that was
// never paused (same state after the same number of game ticks).

#include "../camera/ClientForwardingLink.h"
#include "../car/component/CarWorld.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/Replication.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/freecam/SphericalCamera.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KCORE::PropertyPath;

using PauseCarTestLink = cameratest::ClientForwardingLink;

// The race's share of the hooks for one car, in the game's order: the car's
// frame start, its forces, the world's step on game ticks (as the
// integrator does), the car's sub-steps, the car's frame end.
class PauseCarTestRace : public KENGINE::ClientComponent {
 public:
  PauseCarTestRace(KENGINE::GameClientServerBase* owner, cartest::CarWorld* world)
      : ClientComponent(owner, PropertyPath("Race"), PropertyPath("Car")), world_(world) {
    SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame);
  }
  void BeginFrame(const KENGINE::FrameRecord& frame) override { world_->CarAt(0).BeginFrame(frame); }
  void Update(const KENGINE::FrameRecord& frame) override {
    cartest::Inputs inputs;
    inputs.throttle = 0.6f;
    inputs.steering = 0.2f;
    cartest::Drive(world_->CarAt(0), inputs);
    world_->ForcesAt(0).Update(frame);
    if (frame.gameTicks.tickStepMs != 0) {
      ++gameTicks;
      world_->World().Step(const_cast<KENGINE::FrameRecord&>(frame));
      world_->World().EndFrame(const_cast<KENGINE::FrameRecord&>(frame));
    }
    world_->CarAt(0).Update(frame);
  }
  void EndFrame(const KENGINE::FrameRecord& frame) override { world_->CarAt(0).EndFrame(frame); }
  int gameTicks = 0;

 private:
  cartest::CarWorld* world_;
};

// One engine running the car, the cameras and the pause camera.
struct PauseCarTestRun {
  cartest::CarWorld world;
  KENGINE::DeviceLock device;
  KCORE::ManualTimeSource clock;
  PauseCarTestLink link;
  std::unique_ptr<KENGINE::GameEngine> engine;
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> made;
  PauseCarTestRace* race = nullptr;
  KGAME::PauseCameraController* pause = nullptr;
  KGAME::ViewportCameraSlot* slot = nullptr;
  uint32_t nowMs = 0;

  PauseCarTestRun() {
    KENGINE::DeviceLock::SetInstance(&device);
    world.AddCar("Data.Cars.Coupe", KCORE::Vector3(0, 0, 0), 0.0f, 8.0f);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock;
    engine = std::make_unique<KENGINE::GameEngine>(settings, &link);
    client = std::make_unique<KENGINE::GameClient>(engine.get(), PropertyPath("Client"));
    link.client = client.get();
    race = new PauseCarTestRace(client.get(), &world);
    made.push_back(race);
    made.push_back(new KGAME::CameraUpdate(client.get(), PropertyPath("Engine"), PropertyPath("Camera")));
    auto* target = new KGAME::CameraTarget(client.get(), PropertyPath("Cars.Car0"), PropertyPath("CameraTarget"));
    made.push_back(target);
    pause = new KGAME::PauseCameraController(client.get(), PropertyPath(), PropertyPath("PauseCameraController"));
    made.push_back(pause);
    for (KENGINE::GameComponent* c : made) c->Init();
    target->SetBodies(&world.CarAt(0).GetBody(), &world.CarAt(0).GetBody());
    slot = KGAME::CameraManager::Get()->GetViewportSlot(0);
    slot->SetCameraTarget(target);
  }
  ~PauseCarTestRun() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
    engine->Shutdown();
    client.reset();
    engine.reset();
    KENGINE::DeviceLock::SetInstance(nullptr);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      nowMs += 16;
      engine->Update(nowMs, 0);
      client->WaitForRender();
    }
  }
  uint64_t Hash() { return world.CarAt(0).StateHash(); }
};

TEST(PauseCameraCarTest, TheCarStandsStillWhilePausedAndGoesOnAsIfThePauseHadNotBeen) {
  uint64_t reference = 0;
  int referenceTicks = 0;
  {
    PauseCarTestRun run;
    run.Frames(100);
    run.Frames(80);
    reference = run.Hash();
    referenceTicks = run.race->gameTicks;
  }
  PauseCarTestRun run;
  run.Frames(100);
  const int ticks = run.race->gameTicks;
  ASSERT_GT(ticks, 90);
  const uint64_t before = run.Hash();
  const KCORE::Vector3 at = run.world.CarAt(0).GetBody().GetPosition();
  // It drives: well away from where it started.
  ASSERT_GT(at.Length(), 10.0f);

  run.pause->StartSphericalCamera(7.0f, false);
  run.Frames(2);
  const float azimuth = run.slot->GetFreeCameraDirector()->GetSphericalCamera()->GetAzimuth();
  run.Frames(90);
  EXPECT_EQ(run.race->gameTicks, ticks);
  EXPECT_EQ(run.Hash(), before);
  // The camera circles the car meanwhile, at the pause camera's distance.
  EXPECT_NE(run.slot->GetFreeCameraDirector()->GetSphericalCamera()->GetAzimuth(), azimuth);
  EXPECT_NEAR((run.slot->GetCurrentCamera().matrix.GetTranslation() - at).Length(), 7.0f, 0.01f);

  run.pause->StopSphericalCamera();
  EXPECT_EQ(run.slot->GetActiveDirector(), run.slot->GetIngameDirector());
  run.Frames(80);
  EXPECT_EQ(run.race->gameTicks, referenceTicks);
  EXPECT_EQ(run.Hash(), reference);
  EXPECT_GT((run.world.CarAt(0).GetBody().GetPosition() - at).Length(), 5.0f);
}

}  // namespace
