// The pause camera in a running engine: it pauses the game line so the race
// stands still (no game ticks, the physics body does not move) while the
// orbiting camera circles the followed body on real time, and leaving it
// resumes the race from the same state. Also the developer free-camera
// controller's switching and the slow-motion controller's deactivation.

#include "../camera/ClientForwardingLink.h"
#include "kcollide/shape/Shape.h"
#include "kcore/input/InputController.h"
#include "kcore/time/Timer.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/Replication.h"
#include "kgame/camactions/CameraActions.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/freecam/FreeCameraController.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kgame/freecam/SphericalCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using KCORE::PropertyPath;

// Counts the game ticks the race would run.
class PauseTestTickCounter : public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  void Init() override {
    ClientComponent::Init();
    SetUpdateMask(KENGINE::HookBits::Update);
  }
  void Update(const KENGINE::FrameRecord& frame) override {
    if (frame.gameTicks.tickStepMs != 0) ++gameTicks;
  }
  int gameTicks = 0;
};

// The engine's client link over a client made after the engine.
using PauseTestLink = cameratest::ClientForwardingLink;

// A pad whose right stick and buttons the test sets.
class PauseTestPad : public KCORE::InputController {
 public:
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
  float GetPointerX() const override { return stickX; }
  float GetPointerY() const override { return stickY; }
  float stickX = 0.0f, stickY = 0.0f;
};

class PauseCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KENGINE::DeviceLock::SetInstance(&device_);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock_;
    engine_ = std::make_unique<KENGINE::GameEngine>(settings, &link_);
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
    link_.client = client_.get();

    integrator_ = Add<KENGINE::Integrator>("Engine.Physics.Integrator");
    counter_ = Add<PauseTestTickCounter>("Race.Ticks");
    camera_ = Add<KGAME::CameraUpdate>("Engine.Camera");
    target_ = Add<KGAME::CameraTarget>("Cars.Car0.CameraTarget");
    freeController_ = Add<KGAME::FreeCameraController>("Debug.DevMenu.FreeCameraController");
    pause_ = Add<KGAME::PauseCameraController>("PauseCameraController");
    for (KENGINE::GameComponent* c : made_) c->Init();

    // The player's car: a body rolling along x with nothing below it.
    shape_.radius = 0.5f;
    shape_.boundsHalfExtents[0] = shape_.boundsHalfExtents[1] = shape_.boundsHalfExtents[2] = 0.5f;
    body_.shape = &shape_;
    body_.mass = 1.0f;
    body_.motion.inverseMass = 1.0f;
    body_.unitInertia = KCORE::Vector3(0.1f, 0.1f, 0.1f);
    body_.motion.inverseInertia = KCORE::Vector3(10, 10, 10);
    World().AddBody(&body_);
    World().WakeBody(&body_);
    body_.motion.linearVelocity = KCORE::Vector3(5, 0, 0);
    target_->SetBodies(&body_, &body_);
    slot_ = KGAME::CameraManager::Get()->GetViewportSlot(0);
    slot_->SetCameraTarget(target_);
  }
  void TearDown() override {
    World().RemoveBody(&body_);
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    engine_->Shutdown();
    client_.reset();
    engine_.reset();
    KENGINE::DeviceLock::SetInstance(nullptr);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }

  template <class T>
  T* Add(const char* path) {
    const PropertyPath full(path);
    const std::string text = full.ToString().c_str();
    const size_t dot = text.rfind('.');
    T* c = dot == std::string::npos
               ? new T(client_.get(), PropertyPath(), full)
               : new T(client_.get(), PropertyPath(text.substr(0, dot).c_str()), PropertyPath(text.substr(dot + 1).c_str()));
    made_.push_back(c);
    return c;
  }
  KC::World& World() { return dynamic_cast<KENGINE::RigidBodyWorld*>(integrator_->GetWorld())->World(); }
  // Runs the engine for n frames of 16 ms.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      nowMs_ += 16;
      engine_->Update(nowMs_, 0);
      client_->WaitForRender();
    }
  }
  KGAME::FreeCameraDirector& Director() { return *slot_->GetFreeCameraDirector(); }
  KGAME::SphericalCamera& Orbit() { return *Director().GetSphericalCamera(); }

  KCORE::PropertyPool pool_;
  KENGINE::DeviceLock device_;
  KCORE::ManualTimeSource clock_;
  PauseTestLink link_;
  std::unique_ptr<KENGINE::GameEngine> engine_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::vector<KENGINE::GameComponent*> made_;
  KENGINE::Integrator* integrator_ = nullptr;
  PauseTestTickCounter* counter_ = nullptr;
  KGAME::CameraUpdate* camera_ = nullptr;
  KGAME::CameraTarget* target_ = nullptr;
  KGAME::FreeCameraController* freeController_ = nullptr;
  KGAME::PauseCameraController* pause_ = nullptr;
  KGAME::ViewportCameraSlot* slot_ = nullptr;
  KC::kpShapeSphere shape_;
  KC::Body body_;
  uint32_t nowMs_ = 0;
};

TEST_F(PauseCameraTest, FreezesTheRaceOrbitsTheCarAndResumesWhereItStopped) {
  Frames(30);
  const int ticksBefore = counter_->gameTicks;
  ASSERT_GT(ticksBefore, 20);
  ASSERT_GT(body_.GetPosition().x, 1.0f);
  ASSERT_EQ(slot_->GetActiveDirector(), slot_->GetIngameDirector());

  pause_->StartSphericalCamera(9.0f, false);
  EXPECT_TRUE(pause_->IsEngaged());
  EXPECT_TRUE(engine_->IsPaused());
  EXPECT_EQ(slot_->GetActiveDirector(), &Director());
  EXPECT_TRUE(Director().IsSphericalCameraActive());
  EXPECT_TRUE(freeController_->IsActive());
  // The orbit starts at once.
  EXPECT_TRUE(Orbit().IsAutoOrbit());
  EXPECT_EQ(pause_->GetIdleTime(), KGAME::PauseCameraController::kIdleOrbitMs);

  const KCORE::Vector3 frozenAt = body_.GetPosition();
  const KCORE::Vector3 frozenVelocity = body_.motion.linearVelocity;
  Frames(2);
  const float azimuth = Orbit().GetAzimuth();
  Frames(60);
  // No game tick ran and the car did not move; the camera circled it on
  // real time at the locked distance, level with it.
  EXPECT_EQ(counter_->gameTicks, ticksBefore);
  EXPECT_EQ(body_.GetPosition(), frozenAt);
  EXPECT_EQ(body_.motion.linearVelocity, frozenVelocity);
  const float rate = 0.15f * Director().GetSettings().sphericalSpeed * KGAME::SphericalCamera::kPi;
  EXPECT_NEAR(Orbit().GetAzimuth() - azimuth, rate * 60 * 0.016f, rate * 0.05f);
  const KCORE::Vector3 eye = slot_->GetCurrentCamera().matrix.GetTranslation();
  EXPECT_NEAR((eye - frozenAt).Length(), 9.0f, 1e-3f);
  EXPECT_NEAR(eye.y, frozenAt.y, 1e-4f);

  // A button other than the end one changes nothing; the end button resumes.
  KCORE::InputEvent other;
  other.type = KCORE::InputEvent::ControlDown;
  other.control = 3;
  EXPECT_FALSE(pause_->HandleInput(KENGINE::FrameRecord(), other));
  EXPECT_TRUE(pause_->IsEngaged());
  KCORE::InputEvent end = other;
  end.control = KGAME::PauseCameraController::kEndControl;
  EXPECT_TRUE(pause_->HandleInput(KENGINE::FrameRecord(), end));
  EXPECT_FALSE(pause_->IsEngaged());
  EXPECT_FALSE(engine_->IsPaused());
  EXPECT_FALSE(freeController_->IsActive());
  EXPECT_EQ(slot_->GetActiveDirector(), slot_->GetIngameDirector());
  EXPECT_FALSE(Orbit().IsDistanceLocked());
  EXPECT_FALSE(Orbit().IsAutoOrbit());

  // The race goes on from the same state.
  EXPECT_EQ(body_.GetPosition(), frozenAt);
  Frames(10);
  EXPECT_GE(counter_->gameTicks, ticksBefore + 9);
  EXPECT_GT(body_.GetPosition().x, frozenAt.x + 0.5f);
}

TEST_F(PauseCameraTest, TheRightStickSteersTheOrbitAndItResumesAfterTwoIdleSeconds) {
  Frames(2);
  PauseTestPad pad;
  KCORE::InputEvent state;
  state.type = KCORE::InputEvent::EndOfInput;
  state.source = &pad;
  // Not engaged: nothing is consumed or changed.
  pad.stickX = 0.9f;
  EXPECT_FALSE(pause_->HandleInput(KENGINE::FrameRecord(), state));

  pause_->StartSphericalCamera(6.0f, false);
  struct Case {
    float x, y;
    bool steers;
  };
  for (const Case& c : {Case{0.2f, 0.0f, false}, Case{0.0f, -0.2f, false}, Case{0.21f, 0.0f, true},
                        Case{0.0f, -0.21f, true}}) {
    Director().SetSphericalAutoOrbit(true);
    pause_->StartSphericalCamera(6.0f, false);
    pad.stickX = c.x;
    pad.stickY = c.y;
    EXPECT_FALSE(pause_->HandleInput(KENGINE::FrameRecord(), state));
    EXPECT_EQ(Orbit().IsAutoOrbit(), !c.steers) << c.x << " " << c.y;
    EXPECT_EQ(pause_->GetIdleTime(), c.steers ? 0 : KGAME::PauseCameraController::kIdleOrbitMs);
  }
  // Two seconds of real time later the orbit circles again.
  Frames(120);
  EXPECT_FALSE(Orbit().IsAutoOrbit());
  Frames(6);
  EXPECT_TRUE(Orbit().IsAutoOrbit());
  EXPECT_TRUE(engine_->IsPaused());
  pause_->StopSphericalCamera();
  EXPECT_FALSE(engine_->IsPaused());
}

TEST_F(PauseCameraTest, TheSphericalCameraActionHandsViewportZeroToTheOrbit) {
  Frames(2);
  pool_.SetValue(PropertyPath("Level.Trigger.Orbit.Distance"), 7.0f);
  pool_.SetValue(PropertyPath("Level.Trigger.Orbit.EndAfter"), true);
  KGAME::SphericalCameraAction action(client_.get());
  action.GetProperties().Bind(PropertyPath("Level.Trigger.Orbit"));
  action.Load();
  ASSERT_EQ(action.GetController(), pause_);
  action.Execute(KENGINE::FrameRecord(), nullptr);
  EXPECT_TRUE(pause_->IsEngaged());
  EXPECT_TRUE(pause_->WillFinishAfter());
  EXPECT_TRUE(engine_->IsPaused());
  EXPECT_TRUE(Director().IsSphericalCameraActive());
  Frames(3);
  EXPECT_NEAR((slot_->GetCurrentCamera().matrix.GetTranslation() - body_.GetPosition()).Length(), 7.0f, 1e-3f);
  pause_->StopSphericalCamera();

  // Without a pause camera controller in the game the action does nothing.
  KENGINE::GameClient other(engine_.get(), PropertyPath("Other"));
  KGAME::SphericalCameraAction orphan(&other);
  orphan.GetProperties().Bind(PropertyPath("Level.Trigger.Orbit"));
  orphan.Load();
  EXPECT_EQ(orphan.GetController(), nullptr);
  orphan.Execute(KENGINE::FrameRecord(), nullptr);
  EXPECT_FALSE(pause_->IsEngaged());
}

TEST_F(PauseCameraTest, ATornDownPauseCameraDoesNotLeaveTheEnginePaused) {
  Frames(2);
  pause_->StartSphericalCamera(6.0f, false);
  ASSERT_TRUE(engine_->IsPaused());
  made_.erase(std::find(made_.begin(), made_.end(), pause_));
  pause_->Release();
  EXPECT_FALSE(engine_->IsPaused());
}

TEST_F(PauseCameraTest, TheFreeCameraControllerLocksTheCarOnlyUnderTheFreeCamera) {
  Frames(2);
  freeController_->SetActive(true);
  EXPECT_EQ(slot_->GetActiveDirector(), &Director());
  EXPECT_FALSE(freeController_->IsCarControlAllowed());
  Director().UseSphericalCamera();
  freeController_->SetActive(true);
  EXPECT_TRUE(freeController_->IsCarControlAllowed());
  freeController_->SetActive(false);
  EXPECT_EQ(slot_->GetActiveDirector(), slot_->GetIngameDirector());
  EXPECT_TRUE(freeController_->IsCarControlAllowed());

  // 'P' released while active pauses and resumes the game.
  freeController_->SetActive(true);
  KCORE::InputEvent key;
  key.type = KCORE::InputEvent::ControlUp;
  key.code = 'P';
  freeController_->HandleInput(KENGINE::FrameRecord(), key);
  EXPECT_TRUE(engine_->IsPaused());
  freeController_->HandleInput(KENGINE::FrameRecord(), key);
  EXPECT_FALSE(engine_->IsPaused());
  freeController_->SetActive(false);
  // Inactive, it ignores input.
  freeController_->HandleInput(KENGINE::FrameRecord(), key);
  EXPECT_FALSE(engine_->IsPaused());
}

TEST_F(PauseCameraTest, TheFreeCameraControllerGivesBackOnlyTheLockItTook) {
  // Not Init: the controller has no car to look for.
  auto* controls = Add<KGAME::BaseController>("Cars.Car0.BaseController");
  // The race holds the controls (the countdown); a reset of the unused free
  // camera must not free them.
  controls->LockControls();
  freeController_->Reset(KENGINE::FrameRecord());
  EXPECT_TRUE(controls->AreControlsLocked());
  controls->UnlockControls();

  // Under the free camera the car is locked, and given back when it ends.
  freeController_->SetActive(true);
  EXPECT_TRUE(controls->AreControlsLocked());
  freeController_->Reset(KENGINE::FrameRecord());
  EXPECT_FALSE(controls->AreControlsLocked());
  EXPECT_FALSE(freeController_->IsActive());
}

TEST_F(PauseCameraTest, TheSlowMotionControllerGivesBackWhatItsActivationTook) {
  auto* slowdown = Add<KGAME::UberSlowdownCameraController>("UberSlowdownCameraController");
  slowdown->Init();
  struct Listener {
    void On(bool active) { seen.push_back(active); }
    std::vector<bool> seen;
  } listener;
  slowdown->slowdownChanged.Subscribe(KENGINE::Event::Bind(&listener, &Listener::On));

  // Inactive: the race-finished event changes nothing.
  slowdown->OnRaceFinished(true);
  EXPECT_TRUE(listener.seen.empty());

  bool* dof = pool_.GetValuePtr<bool>(PropertyPath(KGAME::UberSlowdownCameraController::kDepthOfFieldPath));
  bool* blur = pool_.GetValuePtr<bool>(PropertyPath(KGAME::UberSlowdownCameraController::kMotionBlurPath));
  ASSERT_NE(dof, nullptr);
  ASSERT_NE(blur, nullptr);
  EXPECT_TRUE(*dof);
  *blur = false;
  slowdown->Engage();
  EXPECT_TRUE(slowdown->IsActive());
  EXPECT_TRUE(Orbit().HasSlowMotionMarker());
  EXPECT_EQ(slowdown->GetUpdateMask(), KENGINE::HookBits::BeginFrame);
  // The effect changes the switches while it runs.
  *dof = false;
  *blur = true;
  freeController_->SetActive(true);
  slowdown->OnRaceFinished(true);
  EXPECT_FALSE(slowdown->IsActive());
  EXPECT_FALSE(Orbit().HasSlowMotionMarker());
  EXPECT_FALSE(freeController_->IsActive());
  EXPECT_TRUE(*dof);
  EXPECT_FALSE(*blur);
  EXPECT_EQ(slowdown->GetUpdateMask(), 0);
  EXPECT_EQ(listener.seen, (std::vector<bool>{true, false}));
}

}  // namespace
