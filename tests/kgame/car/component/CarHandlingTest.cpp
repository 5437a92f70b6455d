// The sample cars built from their vehicle records, as the program builds
// them, driven on flat road through the keys a player presses: they stay on
// their wheels through a full turn at speed.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CarWorld.h"
#include "kcore/input/InputController.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/car/control/CarPortLink.h"
#include "kvisual/SampleRecords.h"

namespace {

using KCORE::Vector3;
using Button = KGAME::CarControlController::Button;

constexpr int kHandlingTicksPerSecond = 62;  // 16 ms ticks, rounded down

struct HandlingCar {
  const char* type;
  const char* record;
  int setup;  // 1: the AI's
};

constexpr HandlingCar kHandlingCars[] = {
    {"Data.Cars.Coupe", "Data/Cars/Coupe/body.vhcl", 0},
    {"Data.Cars.Wagon", "Data/Cars/Wagon/body.vhcl", 0},
    {"Data.Cars.Coupe", "Data/Cars/Coupe/body.vhcl", 1},
};

// The keys held down, as a keyboard reports them.
class HandlingKeys final : public KCORE::InputController {
 public:
  HandlingKeys() { type_ = KeyboardType; }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t action) const override { return action < 32 && (down_ >> action & 1u) ? 1 : 0; }
  bool GetAxis(uint32_t, float* value) const override {
    *value = 0.0f;
    return false;
  }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
  void Hold(std::initializer_list<Button> buttons) {
    down_ = 0;
    for (Button b : buttons) down_ |= 1u << b;
  }

 private:
  uint32_t down_ = 0;
};

// One car of a world, with the player's controllers on it.
class HandlingDriver {
 public:
  HandlingDriver(cartest::CarWorld& world, KGAME::Car& car)
      : world_(world),
        port_(KGAME::MakeCarPort(&car)),
        player_(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("PlayerController")),
        control_(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Control")) {
    player_.SetCar(port_.get());
    control_.SetCar(port_.get());
    control_.SetController(&player_);
    control_.SetInputMode(0);
  }
  // The keys for one tick, then the tick in the game's order.
  void Tick(std::initializer_list<Button> buttons) {
    keys_.Hold(buttons);
    KCORE::InputEvent event;
    event.source = &keys_;
    event.type = KCORE::InputEvent::EndOfInput;
    control_.HandleInput(world_.Frame(), event);
    control_.Update(world_.Frame());
    player_.Update(world_.Frame());
    world_.Tick();
  }

 private:
  cartest::CarWorld& world_;
  std::unique_ptr<KGAME::CarControlPort> port_;
  KGAME::PlayerController player_;
  KGAME::CarControlController control_;
  HandlingKeys keys_;
};

class CarHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::TaggedTypeRegistry::Initialize(false); }
  void TearDown() override {
    EXPECT_EQ(kkMemory::OpenBlockCount(), 0u);
    KCORE::TaggedTypeRegistry::Shutdown();
  }
};

// Full throttle for 3 s from rest, then full steering for a second with the
// throttle still held, then the keys let go: the car skids or turns but
// stays on its wheels (with the tyres' grip growing with the load the coupe
// rolled over every time).
TEST_F(CarHandlingTest, AFullTurnAfterFullThrottleKeepsTheCarOnItsWheels) {
  kvisual_test::RootedRecordFiles files{kvisual_test::SampleRoot()};
  for (const HandlingCar& c : kHandlingCars) {
    for (Button steer : {Button::kSteerLeft, Button::kSteerRight}) {
      SCOPED_TRACE(testing::Message() << c.type << " setup " << c.setup << (steer == Button::kSteerLeft ? " left" : " right"));
      cartest::CarWorld w;
      KGAME::Car* car = w.AddModelCar(c.type, c.record, c.setup, Vector3(0.0f, 0.0f, -300.0f));
      HandlingDriver driver(w, *car);
      for (int i = 0; i < 20; ++i) driver.Tick({});
      float lowestUp = 1.0f;
      float fastest = 0.0f;
      for (int tick = 0; tick < 7 * kHandlingTicksPerSecond; ++tick) {
        if (tick < 3 * kHandlingTicksPerSecond)
          driver.Tick({Button::kAccelerate});
        else if (tick < 4 * kHandlingTicksPerSecond)
          driver.Tick({Button::kAccelerate, steer});
        else
          driver.Tick({});
        ASSERT_TRUE(cartest::Finite(car->GetPosition())) << tick;
        lowestUp = std::min(lowestUp, car->GetTransform().GetRow3(1).y);
        fastest = std::max(fastest, car->GetSpeed());
      }
      EXPECT_GT(fastest, 15.0f);  // the turn came at speed
      EXPECT_GT(lowestUp, 0.5f);
      EXPECT_GT(car->GetTransform().GetRow3(1).y, 0.95f);
      EXPECT_EQ(car->CountWheelsOnGround(), 4);
      car->DetachFromWorld(false);
    }
  }
}

}  // namespace
