/*
 * Drives the player's car control against a fake car and fake input devices, checking how raw
 * buttons and axes become pedals, steering and gear requests. An offered device sets the targets;
 * each tick then filters them, passes them to the base controller and lets that write the car's
 * inputs. The control keeps state between ticks, such as ramps, the steering limit, shift holds
 * and reversing, so most expected values depend on the number of ticks run. A fresh rig is
 * therefore used wherever earlier state would spoil a result.
 */
#include "kgame/car/control/CarControlController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "FakeCar.h"
#include "kengine/engine/FrameRecord.h"
#include "kcore/input/InputController.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/control/CarControllers.h"

namespace {

using cartest::FakeCar;
using KGAME::CarControlController;

// A device whose buttons and axes the test sets.
class FakeDevice final : public KCORE::InputController {
 public:
  // The type is set here because Init does nothing, and the control treats devices differently by
  // type.
  explicit FakeDevice(uint32_t type) { type_ = type; }
  // Single presses are not offered through the device; the gear tests send them as ActionDown
  // events.
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t action) const override { return down.count(action) ? 1 : 0; }
  // Every axis is reported as present, and those past the eighth read 0. The tests use axis 0 for
  // steering, 2 for the accelerator and 3 for the brake.
  bool GetAxis(uint32_t axis, float* value) const override {
    *value = axis < 8 ? axes[axis] : 0.0f;
    return true;
  }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}

  std::set<uint32_t> down;
  float axes[8] = {};
};

// The same 16 ms that the rig passes to ApplyControls, so that both halves of a tick cover equal
// time.
constexpr float kDt = 0.016f;

// Joins the control, the base controller and the car as in play. The car is declared first and so
// destroyed last, after the two objects that point to it.
struct Rig {
  Rig()
      : controller(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController")),
        control(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Control")),
        keyboard(KCORE::InputController::KeyboardType),
        pad(KCORE::InputController::XInputPad),
        wheel(KCORE::InputController::DrivingDevice) {
    controller.SetCar(&car);
    control.SetCar(&car);
    control.SetController(&controller);
  }
  // Offers the device's state as an analog update.
  void Poll(FakeDevice& device) {
    // The control reads the device while handling this event and keeps what it read. A change to a
    // device has no effect until the next Poll, while Tick goes on ramping towards the last state
    // offered.
    KCORE::InputEvent event;
    event.source = &device;
    event.type = KCORE::InputEvent::EndOfInput;
    control.HandleInput(KENGINE::FrameRecord(), event);
  }
  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      // The order carries a value through in one tick: Filter moves it, ApplyInput gives it to the
      // controller and ApplyControls puts it on the car. In another order the car would lag a tick
      // behind.
      control.Filter(kDt);
      control.ApplyInput(kDt);
      controller.ApplyControls(16);
    }
  }
  FakeCar car;
  KGAME::BaseController controller;
  CarControlController control;
  FakeDevice keyboard, pad, wheel;
};

TEST(CarControlControllerTest, DigitalPedalsRampAndHandBrakeFollowsItsTimes) {
  Rig rig;
  rig.keyboard.down = {CarControlController::kAccelerate, CarControlController::kHandBrake};
  rig.Poll(rig.keyboard);
  // +4/s while pressed: full after 0.25 s; hand brake engages in 0.1 s.
  rig.Tick(10);
  // Ten ticks are 0.16 s, so the throttle is at 4 x 0.16 = 0.64, while the hand brake's 0.1 s are
  // already over.
  EXPECT_NEAR(rig.control.GetAccelerate(), 0.64f, 1e-5f);
  EXPECT_EQ(rig.control.GetHandBrake(), 1.0f);
  rig.Tick(10);
  EXPECT_EQ(rig.control.GetAccelerate(), 1.0f);
  // Released: -10/s for the throttle, the hand brake over 0.2 s.
  rig.keyboard.down = {};
  rig.Poll(rig.keyboard);
  // Five ticks are 0.08 s: the throttle falls by 10 x 0.08 to 0.2, and the hand brake loses 0.08 /
  // 0.2 = 0.4 of its travel and stands at 0.6.
  rig.Tick(5);
  EXPECT_NEAR(rig.control.GetAccelerate(), 0.2f, 1e-5f);
  EXPECT_NEAR(rig.control.GetHandBrake(), 0.6f, 1e-5f);
  rig.Tick(10);
  EXPECT_EQ(rig.control.GetAccelerate(), 0.0f);
  EXPECT_EQ(rig.control.GetHandBrake(), 0.0f);
  // The alternate brake button, +5/s.
  rig.keyboard.down = {CarControlController::kBrake + CarControlController::kAlternate};
  rig.Poll(rig.keyboard);
  // 4 x 0.016 s x 5/s = 0.32.
  rig.Tick(4);
  EXPECT_NEAR(rig.control.GetBrake(), 0.32f, 1e-5f);
}

TEST(CarControlControllerTest, DigitalSteeringRampsAndCentres) {
  struct Case {
    const char* what;
    std::set<uint32_t> held;
    float after;  // steering after 5 ticks from 0
  };
  // The speed blends from the minimum (2/s) to the maximum (6/s) by the
  // peak steering so far: 0.1818 after five ticks.
  const Case cases[] = {
      {"right", {CarControlController::kSteerRight}, 0.1818332f},
      {"left", {CarControlController::kSteerLeft}, -0.1818332f},
      {"alternate left", {CarControlController::kSteerLeft + CarControlController::kAlternate}, -0.1818332f},
      {"both", {CarControlController::kSteerLeft, CarControlController::kSteerRight}, 0.0f},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.keyboard.down = c.held;
    rig.Poll(rig.keyboard);
    // The rate grows with the steering reached: the first tick adds 0.016 x 2 = 0.032, the second
    // 0.016 x (2 + 4 x 0.032) = 0.034, and so on through 0.066, 0.102 and 0.141 to 0.1818. Left
    // and right held together cancel out.
    rig.Tick(5);
    EXPECT_NEAR(rig.control.GetSteering(), c.after, 1e-5f) << c.what;
    EXPECT_NEAR(rig.car.steering, c.after, 1e-5f) << c.what;  // no limit at rest
  }
  // Released, the steering decays towards 0 each tick.
  Rig rig;
  rig.keyboard.down = {CarControlController::kSteerRight};
  rig.Poll(rig.keyboard);
  rig.Tick(20);
  const float held = rig.control.GetSteering();
  rig.keyboard.down = {};
  rig.Poll(rig.keyboard);
  rig.Tick(1);
  const float once = rig.control.GetSteering();
  // One tick after release the steering has moved back but is not yet at the centre; it shrinks by
  // a factor each tick instead of by a fixed step.
  EXPECT_GT(once, 0.0f);
  EXPECT_LT(once, held);
  rig.Tick(200);
  EXPECT_LT(rig.control.GetSteering(), 0.01f);
}

TEST(CarControlControllerTest, FastPowerFollowsThePowerAndCentresAtOnceWithoutABase) {
  struct Case {
    float x, y, expected, tolerance;
  };
  // The base is 1 minus the centring speed and the exponent is the tick's time, so 0.1 stands for
  // a speed of 0.9 and keeps about 0.964 of the steering per tick. The power is an approximation,
  // hence the tolerances of up to 0.05; bases of 0 and below must give exactly 0.
  const Case cases[] = {
      {1.0f, 0.016f, 1.0f, 0.0f},   {0.5f, 1.0f, 0.5f, 0.0f},     {0.1f, 0.016f, 0.9638f, 0.03f},
      {0.5f, 0.5f, 0.7071f, 0.05f}, {0.0f, 0.016f, 0.0f, 0.0f},   // a centring speed of 1
      {-4.0f, 0.016f, 0.0f, 0.0f},  // a centring speed of 5: no sign-bit garbage
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(CarControlController::FastPow(c.x, c.y), c.expected, c.tolerance) << c.x << "^" << c.y;
  }
  // A centring speed above 1 still brings a released key's steering back.
  Rig rig;
  // The base becomes 1 - 5 = -4, whose power counts as 0, so a single tick takes the steering to
  // the centre.
  rig.car.values.CenteringSpeed = 5.0f;
  rig.keyboard.down = {CarControlController::kSteerRight};
  rig.Poll(rig.keyboard);
  rig.Tick(10);
  rig.keyboard.down = {};
  rig.Poll(rig.keyboard);
  rig.Tick(1);
  EXPECT_EQ(rig.control.GetSteering(), 0.0f);
}

TEST(CarControlControllerTest, AnalogSteeringStepsByItsRates) {
  Rig rig;
  // Mode 1 lets pads and wheels in; the mode a new control starts with listens to the keyboard
  // alone.
  rig.control.SetInputMode(1);
  rig.pad.axes[0] = 1.0f;
  rig.Poll(rig.pad);
  // Outward from 0: step = min(max(min(6 x 0.01 x d, 0.1), 0.03), d).
  rig.Tick(1);
  EXPECT_NEAR(rig.control.GetSteering(), 0.06f, 1e-6f);
  rig.Tick(1);
  // The second step starts 0.94 from the target and is 0.06 x 0.94 = 0.0564. Near the target the
  // lower bound of 0.03 takes over, and the final limit to the distance left prevents
  // overshooting.
  EXPECT_NEAR(rig.control.GetSteering(), 0.06f + 0.06f * 0.94f, 1e-6f);
  // Back in towards the target at the inward rates: 4 x 0.01 x 1.5.
  rig.Tick(100);
  const float start = rig.control.GetSteering();
  rig.pad.axes[0] = 0.0f;
  rig.Poll(rig.pad);
  rig.pad.axes[0] = -0.5f;  // the axis counts again once away from 0
  rig.Poll(rig.pad);
  rig.Tick(1);
  // The hundred ticks brought the steering to 1, so the distance to -0.5 is 1.5 and the step 0.04
  // x 1.5 = 0.06.
  EXPECT_NEAR(rig.control.GetSteering(), start - 0.06f, 1e-5f);
  // A wheel's axis is taken as it is.
  Rig wheel;
  wheel.control.SetInputMode(1);
  wheel.wheel.axes[0] = -0.37f;
  wheel.Poll(wheel.wheel);
  wheel.Tick(1);
  // Compared exactly, since a driving wheel's position must reach the car unfiltered.
  EXPECT_EQ(wheel.control.GetSteering(), -0.37f);
}

TEST(CarControlControllerTest, SteeringIsLimitedBySpeed) {
  struct Case {
    float kmh, factor;
  };
  // Speeds 0, 50, 100, 200 km/h; factors 1, 0.8, 0.6, 0.5.
  const Case cases[] = {{0.0f, 1.0f}, {25.0f, 0.9f}, {50.0f, 0.8f}, {150.0f, 0.55f}, {200.0f, 0.5f}, {300.0f, 0.5f}};
  FakeCar car;
  for (const Case& c : cases)
    EXPECT_NEAR(CarControlController::SpeedLimitFactor(car.values, c.kmh), c.factor, 1e-6f) << c.kmh;
  // Below the first speed the factor blends from 1; two equal speeds make
  // a step to the later factor.
  car.values.SteeringLimitSpeed = {20.0f, 50.0f, 50.0f, 200.0f};
  car.values.SteeringLimitRate = {0.6f, 0.5f, 0.4f, 0.3f};
  EXPECT_NEAR(CarControlController::SpeedLimitFactor(car.values, 10.0f), 0.8f, 1e-6f);
  EXPECT_NEAR(CarControlController::SpeedLimitFactor(car.values, 49.0f), 0.6f - 0.1f * 29.0f / 30.0f, 1e-5f);
  EXPECT_EQ(CarControlController::SpeedLimitFactor(car.values, 50.0f), 0.4f);

  // The kept limit closes 0.2 of the gap going down, 0.05 going up.
  Rig rig;
  // 100 km/h in m/s, where the table gives 0.6. From the starting limit of 1 the gap is 0.4, so
  // the first tick lands on 0.92.
  rig.car.velocity = {0.0f, 0.0f, 100.0f / 3.6f};
  rig.Tick(1);
  EXPECT_NEAR(rig.control.GetSteeringLimit(), 1.0f - 0.2f * 0.4f, 1e-6f);
  rig.Tick(100);
  EXPECT_NEAR(rig.control.GetSteeringLimit(), 0.6f, 1e-4f);
  rig.car.velocity = {};
  rig.Tick(1);
  // At rest the factor is 1 again and the gap 0.4, but opening is slower: 0.6 + 0.02 = 0.62.
  EXPECT_NEAR(rig.control.GetSteeringLimit(), 0.6f + 0.05f * 0.4f, 1e-4f);
}

TEST(CarControlControllerTest, SlideNarrowsTheLimitOnlyWhenSteeringIntoIt) {
  struct Case {
    const char* what;
    float sideways;  // m/s at the front axle, forward 30 m/s
    float raw;       // the steering axis
    bool narrowed;
    float turnOut = 0.5044002f;
  };
  // 30 m/s forward = 108 km/h: factor 0.592. A slide of atan(20/30) =
  // 0.588 rad past a lock angle of 0.1 gives (0.1 + 0.488 x 0.1) / 0.504 =
  // 0.295, below the factor.
  const Case cases[] = {
      {"steering into the slide", 20.0f, 0.5f, true},
      {"steering against it", 20.0f, -0.5f, false},
      {"no slide", 0.0f, 0.5f, false},
      // A car whose wheels do not turn: no division by zero, the speed
      // table alone.
      {"no turn angle", 20.0f, 0.5f, false, 0.0f},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.car.values.DriftLockAngle = 0.1f;
    rig.car.values.DriftLockCurve = 0.1f;
    rig.car.turnOut = c.turnOut;
    rig.car.velocity = {c.sideways, 0.0f, 30.0f};
    rig.control.SetInputMode(1);
    rig.pad.axes[0] = c.raw;
    rig.Poll(rig.pad);
    // Long enough for the kept limit, which closes a fifth of the gap per tick, to settle within
    // the tolerance.
    rig.Tick(200);
    // The speed is the forward part alone: 30 x 3.6 = 108. The length of the whole velocity would
    // be about 130 km/h and give a factor of 0.570, outside the tolerance.
    const float factor = CarControlController::SpeedLimitFactor(rig.car.values, 108.0f);
    const float angle = std::atan2(std::fabs(c.sideways), 30.0f);
    if (c.narrowed) {
      const float candidate = (0.1f + (angle - 0.1f) * 0.1f) / rig.car.turnOut;
      // Guards the case itself: the smaller limit wins, so a candidate above the speed factor
      // would prove nothing about the slide.
      ASSERT_LT(candidate, factor) << c.what;
      EXPECT_NEAR(rig.control.GetSteeringLimit(), candidate, 1e-3f) << c.what;
    } else {
      EXPECT_NEAR(rig.control.GetSteeringLimit(), factor, 1e-3f) << c.what;
    }
  }
}

TEST(CarControlControllerTest, BrakingAtRestEngagesReverseAndSwapsThePedals) {
  Rig rig;
  rig.car.gear = 1;
  rig.keyboard.down = {CarControlController::kBrake};
  rig.Poll(rig.keyboard);
  // At 5/s the brake passes 0.5 in the seventh tick and is full well before the twentieth.
  rig.Tick(20);  // brake above 0.5 at a standstill
  ASSERT_TRUE(rig.control.IsReversing());
  EXPECT_EQ(rig.car.gear, -1);
  // In reverse the brake pedal drives the car backwards and the accelerator slows it.
  EXPECT_EQ(rig.car.throttle, rig.control.GetBrake());
  EXPECT_EQ(rig.car.brake, rig.control.GetAccelerate());

  struct Case {
    const char* what;
    float brake, accelerate, speedKmh;
    bool stillReversing;
  };
  // Leaving reverse takes a brake of no more than about 0.1, and besides that either a low speed
  // or a pressed accelerator. With the brake at 0.2 even an accelerator of 0.9 does not end it,
  // while at 0.05 and 20 km/h the car just rolls on in reverse.
  const Case cases[] = {
      {"brake held", 1.0f, 0.0f, 20.0f, true},
      {"brake let go, fast", 0.05f, 0.0f, 20.0f, true},
      {"brake let go, slow", 0.05f, 0.0f, 5.0f, false},
      {"accelerator pressed, fast", 0.1f, 0.5f, 20.0f, false},
      {"brake above 0.1", 0.2f, 0.9f, 20.0f, true},
  };
  for (const Case& c : cases) {
    // Reverse has to be entered anew for each case, as a case may have left it.
    Rig r;
    r.car.gear = 1;
    r.keyboard.down = {CarControlController::kBrake};
    r.Poll(r.keyboard);
    r.Tick(20);
    ASSERT_TRUE(r.control.IsReversing()) << c.what;
    // Analog pedals set the values exactly.
    r.control.SetInputMode(1);
    r.pad.axes[2] = c.accelerate;
    r.pad.axes[3] = c.brake;
    r.Poll(r.pad);
    // Negative because the car is moving backwards.
    r.car.velocity = {0.0f, 0.0f, -c.speedKmh / 3.6f};
    r.Tick(1);
    EXPECT_EQ(r.control.IsReversing(), c.stillReversing) << c.what;
  }
}

TEST(CarControlControllerTest, BrakingWhileRollingDoesNotReverse) {
  struct Case {
    const char* what;
    float forward, rim;
  };
  // A brake of 0.9 would be enough for reverse, so what must prevent it is the motion: the car's
  // own in one case, that of the wheel rims on a standing car in the other.
  const Case cases[] = {{"rolling forward", 3.0f, 0.0f}, {"wheels spinning", 0.0f, 2.0f}};
  for (const Case& c : cases) {
    Rig rig;
    rig.car.gear = 2;
    // The gearbox proposes the gear it is in, so the automatic has nothing to shift and any
    // request seen would come from reversing.
    rig.car.proposal = 2;
    rig.car.velocity = {0.0f, 0.0f, c.forward};
    rig.car.rimSpeed = c.rim;
    rig.control.SetInputMode(1);
    rig.pad.axes[3] = 0.9f;
    rig.Poll(rig.pad);
    rig.Tick(5);
    EXPECT_FALSE(rig.control.IsReversing()) << c.what;
    EXPECT_EQ(rig.car.brake, 0.9f) << c.what;
    EXPECT_TRUE(rig.car.requests.empty()) << c.what;
  }
}

// A shift in one direction blocks the opposite one for 0.1 s, which keeps the box from hunting
// between two gears when the proposal wavers.
TEST(CarControlControllerTest, AutomaticShiftsHoldEachOther) {
  Rig rig;
  rig.car.gear = 2;
  rig.car.proposal = 3;
  rig.Tick(1);
  EXPECT_EQ(rig.car.requests, std::vector<int>({3}));
  EXPECT_NEAR(rig.control.GetDownshiftHold(), 0.1f, 1e-6f);
  // A downshift waits out the hold: 0.1 s = 7 ticks of 16 ms.
  rig.car.proposal = 2;
  int ticks = 0;
  // Six ticks are 0.096 s, just short of the hold; the seventh makes 0.112 s and lets the
  // downshift through. The bound of 20 ends the loop if it never comes.
  while (rig.car.requests.size() < 2 && ticks < 20) {
    rig.Tick(1);
    ++ticks;
  }
  EXPECT_EQ(ticks, 7);
  EXPECT_EQ(rig.car.requests.back(), 2);
  EXPECT_NEAR(rig.control.GetUpshiftHold(), 0.1f, 1e-6f);

  // In neutral with the hand brake on nothing is shifted.
  Rig neutral;
  neutral.car.gear = 0;
  neutral.keyboard.down = {CarControlController::kHandBrake};
  neutral.Poll(neutral.keyboard);
  // Lets the hand brake, which needs 0.1 s, engage fully before the gearbox proposes first gear.
  neutral.Tick(10);
  neutral.car.proposal = 1;
  neutral.Tick(10);
  EXPECT_TRUE(neutral.car.requests.empty());

  // The race start asks for first gear once.
  Rig launch;
  launch.control.SetLaunch(1);
  launch.car.proposal = 1;
  // Three ticks, so that a request repeated on every tick would show up in the list.
  launch.Tick(3);
  EXPECT_EQ(launch.car.requests, std::vector<int>({1}));
}

TEST(CarControlControllerTest, ManualStepsStayWithinTheGears) {
  struct Case {
    int gear, steps;
    std::vector<int> requests;
  };
  // Nothing is requested above 5 or below -1, and stepping down passes through neutral on the way
  // to reverse. Two presses before a tick add up to one request: from 3 straight to 1, without
  // asking for 2.
  const Case cases[] = {
      {1, +1, {2}}, {1, -1, {0}}, {5, +1, {}}, {-1, -1, {}}, {0, -1, {-1}}, {3, -2, {1}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.control.SetAutomatic(false);
    rig.car.gear = c.gear;
    KCORE::InputEvent event;
    event.type = KCORE::InputEvent::ActionDown;
    event.action = c.steps > 0 ? KGAME::CarInputCode::kGearUp : KGAME::CarInputCode::kGearDown;
    for (int i = 0; i < std::abs(c.steps); ++i)
      EXPECT_TRUE(rig.control.HandleInput(KENGINE::FrameRecord(), event));
    rig.Tick(1);
    EXPECT_EQ(rig.car.requests, c.requests) << c.gear << " by " << c.steps;
    // The pending step is used up even when it led to no request, so a press at the top gear does
    // not take effect later.
    EXPECT_EQ(rig.control.GetPendingGearStep(), 0);
  }
}

// The accelerator still gets through to the controller, while the player's brake is dropped and
// reads 0 there. The full brake on the car comes from the forced brake, and the held brake button
// must not engage reverse although the car stands still.
TEST(CarControlControllerTest, ForcedBrakeTakesOnlyTheThrottle) {
  Rig rig;
  rig.controller.StartForcedBrake();
  rig.keyboard.down = {CarControlController::kAccelerate, CarControlController::kBrake};
  rig.Poll(rig.keyboard);
  rig.Tick(20);
  EXPECT_EQ(rig.controller.GetThrottle(), 1.0f);
  EXPECT_EQ(rig.controller.GetBrake(), 0.0f);
  EXPECT_EQ(rig.car.brake, 1.0f);
  EXPECT_FALSE(rig.control.IsReversing());
}

// The rig stays in its starting mode, so the pad's button and its steering axis are both passed
// over.
TEST(CarControlControllerTest, KeyboardModeIgnoresOtherDevices) {
  Rig rig;
  rig.pad.down = {CarControlController::kAccelerate};
  rig.pad.axes[0] = 1.0f;
  rig.Poll(rig.pad);
  rig.Tick(10);
  EXPECT_EQ(rig.control.GetAccelerate(), 0.0f);
  EXPECT_EQ(rig.control.GetSteering(), 0.0f);
}

}  // namespace

namespace {

TEST(CarControlControllerTest, TransmissionSettingIsReadEveryTick) {
  struct Case {
    const char* what;
    int automaticTransmission;  // -1 absent
    int isAuto;                 // -1 absent
    bool expected;
  };
  // AutomaticTransmission supplies the starting value of IsAutoTransmission when that has none; a
  // value already there wins, and with neither the box is automatic.
  const Case cases[] = {
      {"no settings", -1, -1, true},
      {"AutomaticTransmission off", 0, -1, false},
      {"AutomaticTransmission on", 1, -1, true},
      {"a value already set is kept", 0, 1, true},
  };
  for (const Case& c : cases) {
    KCORE::PropertyPool pool;
    // Must come before any property is bound. The inner block destroys the properties and the rig
    // while their pool is still alive and current.
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      const KCORE::PropertyPath base("Cars.Car0.Control");
      // A setting marked -1 is never bound, so the pool has no entry for it when the rig is built.
      KCORE::Property<bool> given, preset;
      if (c.automaticTransmission >= 0)
        given.Bind(base + KCORE::PropertyPath("AutomaticTransmission"), c.automaticTransmission != 0, 0);
      if (c.isAuto >= 0) preset.Bind(base + KCORE::PropertyPath("IsAutoTransmission"), c.isAuto != 0, 0);
      Rig rig;
      EXPECT_EQ(rig.control.IsAutomatic(), c.expected) << c.what;
      // The menu switches to the manual box: a gear step is taken at once.
      KCORE::Property<bool> setting(base + KCORE::PropertyPath("IsAutoTransmission"), true);
      setting.Set(false);
      rig.car.gear = 1;
      KCORE::InputEvent up;
      up.type = KCORE::InputEvent::ActionDown;
      up.action = KGAME::CarInputCode::kGearUp;
      // The control has not ticked since the setting changed, so the press must be kept until the
      // tick that reads the manual setting and then requests 1 + 1 = 2.
      rig.control.HandleInput(KENGINE::FrameRecord(), up);
      rig.Tick(1);
      EXPECT_EQ(rig.car.requests, std::vector<int>({2})) << c.what;
    }
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
}

}  // namespace
