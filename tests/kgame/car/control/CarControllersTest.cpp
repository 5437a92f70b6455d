#include "kgame/car/control/CarControllers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeCar.h"
#include "kengine/engine/FrameRecord.h"
#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"

namespace {

using cartest::FakeCar;
using KGAME::BaseController;

struct Counter {
  int hits = 0;
  void Hit() { ++hits; }
};

struct Health final : KGAME::CarWreckState {
  bool wrecked = false;
  bool IsWrecked() const override { return wrecked; }
};

struct Boost final : KGAME::CarBoostControl {
  int enables = 0, disables = 0;
  void TryToEnable() override { ++enables; }
  void TryToDisable() override { ++disables; }
};

struct Music final : KGAME::MusicStateControl {
  int events = 0;
  void OnStateEvent() override { ++events; }
};

// A controller on a fake car, with values 0.2 brake, 0.3 hand brake, 0.4
// steering, 0.5 throttle.
struct ControllersRig {
  ControllersRig() : controller(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController")) {
    controller.SetCar(&car);
    controller.SetHealth(&health);
    controller.SetBrake(0.2f);
    controller.SetControlB(0.3f);
    controller.SetControlC(0.4f);
    controller.SetThrottle(0.5f);
  }
  FakeCar car;
  Health health;
  BaseController controller;
};

TEST(CarControllersTest, ApplyControlsWritesByLockAndForcedPedals) {
  struct Case {
    const char* what;
    bool forced, locked, throttleForced;
    float brake, handBrake, throttle, steering;  // -9: not written
  };
  // Locked controls keep what SetFullLock set (hand brake on, steering to
  // the other side) and write no pedals. A forced throttle drives over a
  // lock; a forced brake wins over it.
  const Case cases[] = {
      {"free", false, false, false, 0.2f, 0.3f, 0.5f, 0.4f},
      {"locked", false, true, false, 0.0f, 1.0f, 0.0f, -1.0f},
      {"forced", true, false, false, 1.0f, -9.0f, -9.0f, -9.0f},
      {"forced and locked", true, true, false, 1.0f, -9.0f, -9.0f, -9.0f},
      {"throttle forced", false, false, true, 0.0f, 0.0f, 1.0f, 0.4f},
      {"throttle forced and locked", false, true, true, 0.0f, 0.0f, 1.0f, -1.0f},
      {"brake and throttle forced", true, false, true, 1.0f, -9.0f, -9.0f, -9.0f},
  };
  for (const Case& c : cases) {
    ControllersRig rig;
    if (c.locked) {
      rig.controller.LockControls();
      rig.controller.SetFullLock(true);
    }
    if (c.forced) rig.controller.StartForcedBrake();
    if (c.throttleForced) rig.controller.StartForcedThrottle();
    rig.controller.SetBrake(0.2f);
    rig.controller.SetThrottle(0.5f);
    rig.car = FakeCar();
    rig.controller.ApplyControls(16);
    EXPECT_EQ(rig.car.brake, c.brake) << c.what;
    EXPECT_EQ(rig.car.handBrake, c.handBrake) << c.what;
    EXPECT_EQ(rig.car.throttle, c.throttle) << c.what;
    EXPECT_EQ(rig.car.steering, c.steering) << c.what;
  }
}

// A forced throttle drives off from neutral: it keeps the car in the
// automatic gearbox's gear, first at the least.
TEST(CarControllersTest, AForcedThrottleKeepsTheCarInAForwardGear) {
  struct Case {
    int proposal;
    int requested;
  };
  const Case cases[] = {{0, 1}, {-1, 1}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    ControllersRig rig;
    rig.controller.LockControls();  // asks for neutral
    rig.car.requests.clear();
    rig.car.proposal = c.proposal;
    rig.controller.StartForcedThrottle();
    rig.controller.ApplyControls(16);
    ASSERT_FALSE(rig.car.requests.empty()) << c.proposal;
    EXPECT_EQ(rig.car.requests.back(), c.requested) << c.proposal;
  }
}

TEST(CarControllersTest, CountdownEndsTheForcedPedalOnItsTick) {
  struct Case {
    int countdownMs;
    int releaseTick;  // the first tick (from 1) that writes the pedals again
  };
  const Case cases[] = {{0, 1}, {16, 1}, {17, 2}, {40, 3}};
  for (const bool throttle : {false, true}) {
    for (const Case& c : cases) {
      ControllersRig rig;
      rig.controller.SetCountdownTime(c.countdownMs);
      if (throttle)
        rig.controller.StartForcedThrottle();
      else
        rig.controller.StartForcedBrake();
      rig.controller.StartCountdownTimer();
      int released = 0;
      for (int tick = 1; tick <= 5 && !released; ++tick) {
        rig.car.throttle = -9.0f;
        rig.controller.ApplyControls(16);
        if (rig.car.throttle == 0.5f)
          released = tick;
        else if (throttle)
          EXPECT_EQ(rig.car.throttle, 1.0f) << c.countdownMs << " ms, tick " << tick;
        else
          EXPECT_EQ(rig.car.brake, 1.0f) << c.countdownMs << " ms, tick " << tick;
      }
      EXPECT_EQ(released, c.releaseTick) << c.countdownMs << " ms, throttle " << throttle;
      EXPECT_FALSE(rig.controller.IsBrakeForced());
      EXPECT_FALSE(rig.controller.IsThrottleForced());
      EXPECT_FALSE(rig.controller.IsTimerRunning());
    }
  }
}

TEST(CarControllersTest, ForcedBrakeWithoutTimerHoldsUntilReset) {
  ControllersRig rig;
  rig.controller.SetCountdownTime(0);
  rig.controller.StartCountdownTimer();
  rig.controller.StartForcedBrake();  // stops the timer
  for (int tick = 0; tick < 10; ++tick) rig.controller.ApplyControls(16);
  EXPECT_TRUE(rig.controller.IsBrakeForced());
  EXPECT_EQ(rig.car.brake, 1.0f);
  rig.controller.LockControls();
  rig.controller.StartForcedThrottle();
  rig.controller.Reset(KENGINE::FrameRecord());
  EXPECT_FALSE(rig.controller.IsBrakeForced());
  EXPECT_FALSE(rig.controller.IsThrottleForced());
  EXPECT_TRUE(rig.controller.AreControlsLocked());  // the lock survives a reset
  EXPECT_EQ(rig.controller.GetSteering(), 0.0f);
  EXPECT_EQ(rig.controller.GetThrottle(), 0.0f);
}

// A wreck takes the driver's pedals until the car's reset is done.
TEST(CarControllersTest, AWreckLocksTheControlsUntilTheResetIsDone) {
  ControllersRig rig;
  rig.controller.OnWrecked(0);
  EXPECT_TRUE(rig.controller.AreControlsLocked());
  rig.controller.SetThrottle(0.5f);
  rig.controller.ApplyControls(16);
  EXPECT_EQ(rig.car.throttle, 0.0f) << "a wrecked car takes no throttle";
  rig.controller.OnResetDone(0, true);
  EXPECT_FALSE(rig.controller.AreControlsLocked());
  rig.controller.ApplyControls(16);
  EXPECT_EQ(rig.car.throttle, 0.5f);
}

TEST(CarControllersTest, FullLockTurnsAwayFromTheCurrentSide) {
  struct Case {
    float before;
    bool handBrake;
    float steering, handBrakeValue;
  };
  const Case cases[] = {
      {0.0f, true, 1.0f, 1.0f},   {0.3f, false, -1.0f, 0.0f}, {-0.4f, true, 1.0f, 1.0f},
      {1.0f, true, -1.0f, 1.0f},  {-1.0f, false, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    ControllersRig rig;
    rig.controller.SetControlC(c.before);
    rig.controller.SetFullLock(c.handBrake);
    EXPECT_EQ(rig.controller.GetSteering(), c.steering) << c.before;
    EXPECT_EQ(rig.controller.GetHandBrake(), c.handBrakeValue) << c.before;
  }
}

TEST(CarControllersTest, LockedControlsIgnoreSteeringAndGears) {
  ControllersRig rig;
  rig.controller.LockControls();
  EXPECT_EQ(rig.car.requests, std::vector<int>({0}));  // neutral on locking
  rig.controller.SetControlC(-0.9f);
  rig.controller.SetControlB(0.9f);
  rig.controller.RequestGear(2);
  for (int tick = 0; tick < 3; ++tick) {
    rig.car.steering = -9.0f;
    rig.controller.ApplyControls(16);
    EXPECT_EQ(rig.car.steering, 0.4f);  // the value kept from before the lock
    EXPECT_EQ(rig.car.handBrake, 0.0f);  // locking zeroed it
  }
  // Locking again, or locking under a forced brake, asks for no gear.
  rig.controller.LockControls();
  rig.controller.UnlockControls();
  rig.controller.ForceFullBrake();
  rig.controller.LockControls();
  rig.controller.UnlockControls();
  rig.controller.RequestGear(3);
  EXPECT_EQ(rig.car.requests, std::vector<int>({0}));
  rig.controller.Reset(KENGINE::FrameRecord());
  rig.controller.RequestGear(3);
  EXPECT_EQ(rig.car.requests, std::vector<int>({0, 3}));
}

TEST(CarControllersTest, ResetRequestsWaitForALiveCar) {
  ControllersRig rig;
  Counter counter;
  rig.controller.resetRequested.Subscribe(KENGINE::Event::Listener<Counter, &Counter::Hit>(&counter));
  rig.health.wrecked = true;
  rig.controller.RequestReset();
  EXPECT_EQ(counter.hits, 0);
  rig.health.wrecked = false;
  rig.controller.RequestReset();
  EXPECT_EQ(counter.hits, 1);
}

KCORE::InputEvent Event(uint32_t type, uint32_t action, uint32_t code = 0) {
  KCORE::InputEvent e;
  e.type = type;
  e.action = action;
  e.code = code;
  return e;
}

TEST(CarControllersTest, PlayerButtons) {
  using E = KCORE::InputEvent;
  struct Case {
    const char* what;
    KCORE::InputEvent event;
    bool taken;
    int enables, disables, resets, releases, music;
  };
  const Case cases[] = {
      {"boost pressed", Event(E::ActionDown, 8), true, 1, 0, 0, 0, 0},
      {"boost released", Event(E::ActionUp, 8), false, 0, 1, 0, 0, 0},
      {"reset pressed", Event(E::ActionDown, 10), true, 0, 0, 1, 0, 0},
      {"reset released", Event(E::ActionUp, 10), false, 0, 0, 0, 1, 0},
      {"music 16", [] { auto e = Event(E::ControlDown, E::kNone); e.control = 16; return e; }(), true, 0, 0, 0, 0, 0},
      {"music 17", [] { auto e = Event(E::ControlDown, E::kNone); e.control = 17; return e; }(), true, 0, 0, 0, 0, 1},
      {"gear up", Event(E::ActionDown, 5), false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeCar car;
    Boost boost;
    Music music;
    Counter resets, releases;
    KGAME::PlayerController player(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
    player.SetCar(&car);
    player.SetBoost(&boost);
    player.SetMusic(&music);
    player.resetRequested.Subscribe(KENGINE::Event::Listener<Counter, &Counter::Hit>(&resets));
    player.resetReleased.Subscribe(KENGINE::Event::Listener<Counter, &Counter::Hit>(&releases));
    EXPECT_EQ(player.HandleInput(KENGINE::FrameRecord(), c.event), c.taken) << c.what;
    EXPECT_EQ(boost.enables, c.enables) << c.what;
    EXPECT_EQ(boost.disables, c.disables) << c.what;
    EXPECT_EQ(resets.hits, c.resets) << c.what;
    EXPECT_EQ(releases.hits, c.releases) << c.what;
    EXPECT_EQ(music.events, c.music) << c.what;
  }
}

TEST(CarControllersTest, DemoKeys) {
  using E = KCORE::InputEvent;
  struct Case {
    const char* what;
    KCORE::InputEvent event;
    bool taken;
    int disables, resets, repairs;
  };
  const Case cases[] = {
      {"boost press is never taken", Event(E::ActionDown, 8), false, 0, 0, 0},
      {"reset press is never taken", Event(E::ActionDown, 10), false, 0, 0, 0},
      {"boost release", Event(E::ActionUp, 8), false, 1, 0, 0},
      {"reset on release", Event(E::ActionUp, 10), true, 0, 1, 0},
      {"repair key", Event(E::ActionUp, 33, 'E'), true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    FakeCar car;
    Boost boost;
    Counter resets;
    KGAME::DemoPlayerController demo(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
    demo.SetCar(&car);
    demo.SetBoost(&boost);
    demo.resetRequested.Subscribe(KENGINE::Event::Listener<Counter, &Counter::Hit>(&resets));
    EXPECT_EQ(demo.HandleInput(KENGINE::FrameRecord(), c.event), c.taken) << c.what;
    EXPECT_EQ(boost.disables, c.disables) << c.what;
    EXPECT_EQ(resets.hits, c.resets) << c.what;
    EXPECT_EQ(car.repairs, c.repairs) << c.what;
  }
}

// A car and a health companion published under their paths.
struct CarComponent final : KENGINE::ClientComponent, FakeCar {
  using ClientComponent::ClientComponent;
};
struct HealthComponent final : KENGINE::ClientComponent, KGAME::CarWreckState {
  using ClientComponent::ClientComponent;
  bool IsWrecked() const override { return wrecked; }
  bool wrecked = true;
};

TEST(CarControllersTest, InitReadsTheCountdownAndFindsCompanionsByPath) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    auto client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
    KCORE::Property<int32_t> countdown(KCORE::PropertyPath("Client.Cars.Car0.BaseController.CountdownTime"), 2500, 0);
    auto* car = new CarComponent(client.get(), KCORE::PropertyPath("Cars"), KCORE::PropertyPath("Car0"));
    auto* health = new HealthComponent(client.get(), KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("CarHealth"));
    auto* controller =
        new BaseController(client.get(), KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
    controller->Init();
    EXPECT_EQ(controller->GetCountdownTime(), 2500);
    EXPECT_EQ(controller->GetUpdateMask(), KENGINE::HookBits::Update);
    EXPECT_EQ(controller->GetCar(), static_cast<KGAME::CarControlPort*>(car));
    Counter counter;
    controller->resetRequested.Subscribe(KENGINE::Event::Listener<Counter, &Counter::Hit>(&counter));
    controller->RequestReset();
    EXPECT_EQ(counter.hits, 0);  // the health companion reports a wreck
    health->wrecked = false;
    controller->RequestReset();
    EXPECT_EQ(counter.hits, 1);
    controller->ApplyControls(16);
    EXPECT_EQ(car->brake, 0.0f);
    controller->Release();
    health->Release();
    car->Release();
    client.reset();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(CarControllersTest, FactoryMakesEachControllerByName) {
  KENGINE::ComponentFactory factory;
  KGAME::RegisterCarControllers(factory);
  const char* names[] = {"BaseController", "PlayerController", "DemoPlayerController", "CarControlController",
                         "PurePursuitDriver"};
  for (const char* name : names) {
    KENGINE::GameComponent* made =
        factory.Create(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"), name);
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->GetFullPath(), KCORE::PropertyPath("Cars.Car0.BaseController")) << name;
    const bool controller = dynamic_cast<BaseController*>(made) != nullptr;
    EXPECT_EQ(controller, std::string(name) != "CarControlController") << name;
    made->Release();
  }
}

}  // namespace
