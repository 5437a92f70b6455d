// The respawn wait of a wrecked car: its time, the boost's time, and the
// viewports that keep it from reappearing in sight.

#include <gtest/gtest.h>

#include "ResetTestSupport.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControllers.h"

namespace {

using resettest::LinkedCar;
using KCORE::Matrix4;

// A projection with a 90° view, depth 0 to 1 (row vectors, +z ahead).
Matrix4 WreckTestProjection() {
  const float n = 0.5f, f = 1000.0f;
  Matrix4 p;
  p.m[0] = 1.0f;
  p.m[5] = 1.0f;
  p.m[10] = f / (f - n);
  p.m[11] = 1.0f;
  p.m[14] = -n * f / (f - n);
  p.m[15] = 0.0f;
  return p;
}

// A camera 10 m from the origin looking along +z (ahead: the car at the
// origin is in view) or along -z (the car behind it).
KGAME::WreckViewports::View WreckTestView(bool facingCar, int kind = 1, const char* follows = "") {
  KGAME::WreckViewports::View v;
  v.cameraKind = kind;
  v.followedCar = KCORE::PropertyPath(follows);
  // The view moves the world so that the camera sits at the origin.
  v.view.SetTranslation(KCORE::Vector3(0.0f, 0.0f, facingCar ? 10.0f : -10.0f));
  v.projection = WreckTestProjection();
  return v;
}

class WreckTestViewports : public KGAME::WreckViewports {
 public:
  int GetViewCount() const override { return static_cast<int>(views.size()); }
  bool GetView(int index, View& out) const override {
    out = views[static_cast<std::size_t>(index)];
    return true;
  }
  std::vector<View> views;
};

class WreckRig {
 public:
  WreckRig() {
    table.Bind("Client.Cars.Car0.DatabasePath", KCORE::String("Data.Cars.WreckTest"), 0);
    times[0].Bind("Data.Cars.WreckTest.RespawnTimeMs", 2000, 0);
    times[1].Bind("Data.Cars.WreckTest.RespawnTimeWithBoostMs", 1000, 0);
    boosting.Bind("Client.Cars.Car0.Boost.IsBoosting", false, 0);
    car.MakeAll();
    carComponent = car.MakeInit<KGAME::Car>(false, "Car0", "Cars");
    controller = car.MakeInit<KGAME::BaseController>(false, "BaseController");
    wreck = car.Make<KGAME::EnvironmentWreck>(false, "EnvironmentWreck");
    wreck->SetViewports(&viewports);
    wreck->Init();
    using KENGINE::Event;
    car.health->wrecked.Subscribe(Event::Bind(wreck, &KGAME::EnvironmentWreck::OnWrecked));
    car.reset->resetDone.Subscribe(Event::Bind(wreck, &KGAME::EnvironmentWreck::OnResetDone));
    frame.gameTicks.tickStepMs = 100;
  }
  ~WreckRig() {
    table.Release();
    for (auto& t : times) t.Release();
    boosting.Release();
  }
  // Ticks until the request reaches the server (at most `limit` ms).
  int MsUntilRequest(int limit) {
    for (int ms = 100; ms <= limit; ms += 100) {
      wreck->Update(frame);
      if (car.serverReset->IsResetRequested()) return ms;
    }
    return -1;
  }

  LinkedCar car;
  WreckTestViewports viewports;
  KCORE::Property<KCORE::String> table;
  KCORE::Property<int> times[2];
  KCORE::Property<bool> boosting;
  KGAME::Car* carComponent = nullptr;
  KGAME::BaseController* controller = nullptr;
  KGAME::EnvironmentWreck* wreck = nullptr;
  KENGINE::FrameRecord frame;
};

TEST(EnvironmentWreck, AWreckedCarRespawnsOutOfSightAfterItsTime) {
  struct Case {
    const char* name;
    bool boosting;
    std::vector<KGAME::WreckViewports::View> views;
    int expectedMs;  // -1: never within ten seconds
  };
  const Case cases[] = {
      {"no viewport", false, {}, 2100},
      {"boosting at the wreck", true, {}, 1100},
      {"a viewport looking away", false, {WreckTestView(false)}, 2100},
      {"a viewport seeing the car", false, {WreckTestView(true)}, -1},
      {"its own viewport follows it, another sees it", false,
       {WreckTestView(true), WreckTestView(false, 1, "Client.Cars.Car0")}, 2100},
      {"a camera of another kind", false, {WreckTestView(false, 2)}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WreckRig rig;
    rig.viewports.views = c.views;
    rig.boosting.Set(c.boosting);
    rig.car.serverHealth->Wreck(3, 0);
    // The boost at the moment of the wreck counts, not what it does later.
    rig.boosting.Set(!c.boosting);
    EXPECT_TRUE(rig.wreck->IsWaiting());
    EXPECT_TRUE(rig.controller->AreControlsLocked());
    EXPECT_EQ(rig.wreck->GetRespawnTime(), c.boosting ? 1000 : 2000);
    EXPECT_EQ(rig.MsUntilRequest(10000), c.expectedMs);
    if (c.expectedMs < 0) continue;
    // Waiting goes on until the server's reset; repeats send nothing.
    const std::size_t calls = rig.car.Link().GetForwardedCallCount();
    rig.wreck->Update(rig.frame);
    EXPECT_EQ(rig.car.Link().GetForwardedCallCount(), calls);
    EXPECT_TRUE(rig.wreck->IsWaiting());
    EXPECT_FALSE(rig.car.serverReset->IsFreeReset());
    ASSERT_TRUE(KGAME::ServeResetRequest(*rig.car.serverReset, rig.car.serverRespawn));
    EXPECT_FALSE(rig.wreck->IsWaiting());
    EXPECT_EQ(rig.wreck->GetWreckClock(), 0);
    EXPECT_FALSE(rig.controller->AreControlsLocked());
    EXPECT_FALSE(rig.car.health->IsWrecked());
  }
}

}  // namespace
