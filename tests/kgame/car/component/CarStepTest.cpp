// The step's parts: calls per tick, the downforce's ground factor, drag,
// the hold brake and brake shares, steering geometry, input clamping, and
// placement by ResetAt.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CarWorld.h"

namespace {

using cartest::CarWorld;
using KCORE::Vector3;

// The tick's force passes are split: CarForces makes the first before the world steps, and
// Car::Update makes the other five between its sub-steps. The suspension and tire work lies wholly
// in Update, giving 6 suspension updates and 6 x 4 = 24 tire integrations for a car on four
// wheels.
TEST(CarStep, EachTickRunsSixSubStepsAndSixForcePassesOneOfThemFromForces) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  const int wheels = 4;
  for (int tick = 0; tick < 3; ++tick) {
    // The tick is played out by hand, in the order CarWorld::Tick uses, so that the counters can
    // be read between its parts.
    KENGINE::FrameRecord& frame = w.NextFrame();
    car->BeginFrame(frame);
    const KGAME::Car::StepCounters before = car->GetCounters();
    w.ForcesAt(0).Update(frame);
    EXPECT_EQ(car->GetCounters().forcePasses - before.forcePasses, 1u);
    w.World().Step(frame);
    const KGAME::Car::StepCounters mid = car->GetCounters();
    car->Update(frame);
    const KGAME::Car::StepCounters after = car->GetCounters();
    EXPECT_EQ(after.forcePasses - mid.forcePasses, 5u);
    EXPECT_EQ(after.suspensionUpdates - mid.suspensionUpdates, 6u);
    EXPECT_EQ(after.tireIntegrations - mid.tireIntegrations, 6u * wheels);
    car->EndFrame(frame);
  }
}

TEST(CarStep, ATickWithoutStepOrACarOutOfTheWorldChangesNothing) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(), 0.0f, 10.0f);
  struct Case {
    const char* name;
    uint32_t stepMs;
    bool inWorld;
  } cases[] = {{"zero step", 0, true}, {"out of the world", 16, false}};
  // Being out of the world is the last case because the car is not put back afterwards.
  for (const Case& c : cases) {
    if (!c.inWorld) car->DetachFromWorld(false);
    KENGINE::FrameRecord frame = w.NextFrame();
    // The seconds in the frame still say 0.016, so Update has to go by the milliseconds to see
    // that there is no step.
    frame.gameTicks.tickStepMs = c.stepMs;
    const uint64_t hash = car->StateHash();
    const KGAME::Car::StepCounters before = car->GetCounters();
    car->Update(frame);
    EXPECT_EQ(car->StateHash(), hash) << c.name;
    EXPECT_EQ(car->GetCounters().forcePasses, before.forcePasses) << c.name;
    // The car was placed at 10 m/s, so a peak of 0 shows that Update left before recording the
    // speed.
    EXPECT_EQ(car->GetPeakSpeed(), 0.0f) << c.name;
  }
}

// The expected factors follow exp(-3 (gapSum / 1.6)^4). A sum of 0.8 gives (1/2)^4 = 1/16 and so
// exp(-3/16), about 0.83; a sum of 3.2 gives 2^4 = 16 and so exp(-48).
TEST(CarStep, DownforceFadesWithTheGroundGapsOfTheFirstFourSlots) {
  struct Case {
    float gapSum, factor;
  } cases[] = {{0.0f, 1.0f}, {0.8f, std::exp(-3.0f / 16.0f)}, {1.6f, std::exp(-3.0f)}, {3.2f, std::exp(-48.0f)}};
  for (const Case& c : cases) {
    // The tolerance scales with the factor, because the last one is near 1e-21 and a fixed
    // tolerance would accept a plain 0 for it.
    EXPECT_NEAR(KGAME::Car::DownforceGroundFactor(c.gapSum), c.factor, c.factor * 1e-6f + 1e-30f) << c.gapSum;
  }
}

// A car hanging in the air, so only gravity, downforce and drag act.
float SideForceAtSpeed(float speed) {
  // No floor, and the car is left unplaced below, because ResetAt would drop it and wait for it to
  // settle on the ground.
  CarWorld w(false);
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(), 0.0f, 0.0f, false);
  KC::Body& body = car->GetBody();
  // Forces add up in the body, so what is there already is cleared to leave the result of this one
  // pass.
  body.motion.force = Vector3();
  body.motion.torque = Vector3();
  // The motion is along x, where neither gravity nor the downforce of a level car has a share, so
  // the x force read at the end is drag alone.
  body.motion.linearVelocity = Vector3(speed, 0.0f, 0.0f);
  car->ApplyForces(&w.World(), 0.016f / 6.0f, false);
  return body.motion.force.x;
}

// The threshold itself is still free of drag: 1.0 gives exactly 0 and 1.01 the first pull
// backwards.
TEST(CarStep, DragActsOnlyAboveOneMetrePerSecond) {
  struct Case {
    float speed;
    bool drag;
  } cases[] = {{0.0f, false}, {0.5f, false}, {1.0f, false}, {1.01f, true}, {10.0f, true}};
  for (const Case& c : cases) {
    const float f = SideForceAtSpeed(c.speed);
    if (c.drag) {
      EXPECT_LT(f, 0.0f) << c.speed;
    } else {
      EXPECT_EQ(f, 0.0f) << c.speed;
    }
  }
  // Drag grows with the square of the speed.
  EXPECT_NEAR(SideForceAtSpeed(20.0f) / SideForceAtSpeed(10.0f), 4.0f, 1e-3f);
}

// With the throttle closed, the hold brake fades from full at idle to nothing 500 rpm above it: at
// idle + 250 the level is 1 - 250/500 = 0.5. A throttle of 0.02 already removes it whole. The
// expected level is a share of the axle's torque, whether it comes from the hold or from the
// pedal.
TEST(CarStep, HoldBrakeAndBrakeShares) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  KGAME::CarPhysicsSetup& s = *car->GetSetup(2);
  KGAME::Engine& engine = car->GetEngine();
  const float idle = engine.IdleRpm;
  struct Case {
    const char* name;
    float rpm, throttle, brake, handBrake, level;
  } cases[] = {
      {"idling, no pedal", idle, 0.0f, 0.0f, 0.0f, 1.0f},
      {"throttle releases the hold", idle, 0.02f, 0.0f, 0.0f, 0.0f},
      {"half way up the hold range", idle + 250.0f, 0.0f, 0.0f, 0.0f, 0.5f},
      {"above the hold range", idle + 500.0f, 0.0f, 0.3f, 0.0f, 0.3f},
      {"hand brake on the rear only", idle + 600.0f, 0.0f, 0.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // Set directly, since ApplyBrakes is called by itself here and no engine step runs to change
    // it.
    engine.effectiveRpm = c.rpm;
    car->SetThrottle(c.throttle);
    car->SetBrake(c.brake);
    car->SetHandBrake(c.handBrake);
    car->ApplyBrakes();
    const float front = s.Brakes.BrakeBalance * s.Brakes.BrakeTorque;
    const float rear = (1.0f - s.Brakes.BrakeBalance) * s.Brakes.BrakeTorque;
    // Every wheel tested carries its axle's whole share, which is not halved between left and
    // right.
    EXPECT_NEAR(car->GetTire(0)->brakeTorque, front * c.level, 1e-3f) << c.name;
    EXPECT_NEAR(car->GetTire(3)->brakeTorque, rear * c.level, 1e-3f) << c.name;
    // The maximum stays at the full front share in every case, whatever the pedal does.
    EXPECT_EQ(car->GetTire(1)->maxBrakeTorque, front) << c.name;
    EXPECT_EQ(car->GetTire(0)->handBrakeTorque, 0.0f) << c.name;
    EXPECT_EQ(car->GetTire(2)->handBrakeTorque, c.handBrake * s.Brakes.HandBrakeTorque) << c.name;
  }
}

// The wheel on the inside of the turn takes the larger role of tireTurnAngleIn. At steering 1 that
// is slot 0; at -0.5 the roles swap, so slot 0 turns by -0.5 x out and slot 1 by -0.5 x in.
TEST(CarStep, SteeringTurnsTheFrontWheelsTowardsPositiveX) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  const float in = car->GetHelperSettings().tireTurnAngleIn;
  const float out = car->GetHelperSettings().tireTurnAngleOut;
  const float turn = car->GetSetup(2)->Steering.TireTurn[0];
  struct Case {
    float steering, left, right;  // expected steer angles of slots 0 and 1
  } cases[] = {{0.0f, 0.0f, 0.0f}, {1.0f, in * turn, out * turn}, {-0.5f, -0.5f * out * turn, -0.5f * in * turn}};
  for (const Case& c : cases) {
    car->SetSteering(c.steering);
    car->UpdateSteeringGeometry();
    for (int slot = 0; slot < 2; ++slot) {
      const Vector3 f = car->GetTireModel(slot).wheelFrame.GetRow3(2);
      // Row 2 is the wheel's forward direction, so the angle is 0 along +z and grows towards +x.
      const float angle = std::atan2(f.x, f.z);
      EXPECT_NEAR(angle, slot == 0 ? c.left : c.right, 1e-5f) << c.steering << " slot " << slot;
      const Vector3 up = car->GetTireModel(slot).wheelFrame.GetRow3(1);
      EXPECT_NEAR(up.Dot(f), 0.0f, 1e-5f);
    }
    // The rear wheels never steer here.
    EXPECT_NEAR(car->GetTireModel(2).wheelFrame.GetRow3(2).x, 0.0f, 1e-6f);
  }
}

// Pedals are held to 0..1 and steering to -1..1. NaN must come out as 0: comparisons with it are
// false, so a clamp made of plain comparisons can let it through into the physics.
TEST(CarStep, BeginFrameClampsTheInputs) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float throttle, brake, handBrake, steering;
    float want[4];
  } cases[] = {
      {1.2f, -0.5f, 0.5f, -1.7f, {1.0f, 0.0f, 0.5f, -1.0f}},
      {nan, nan, nan, nan, {0.0f, 0.0f, 0.0f, 0.0f}},
      {0.3f, 2.0f, 7.0f, 1.5f, {0.3f, 1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    car->SetThrottle(c.throttle);
    car->SetBrake(c.brake);
    car->SetHandBrake(c.handBrake);
    car->SetSteering(c.steering);
    car->BeginFrame(w.NextFrame());
    EXPECT_EQ(car->GetThrottle(), c.want[0]);
    EXPECT_EQ(car->GetBrake(), c.want[1]);
    EXPECT_EQ(car->GetHandBrake(), c.want[2]);
    EXPECT_EQ(car->GetSteering(), c.want[3]);
  }
}

TEST(CarStep, ResetAtDropsSettlesAndThenMatchesTheSpeed) {
  struct Case {
    float height, heading, speed;
  } cases[] = {{0.0f, 0.0f, 0.0f}, {4.0f, 1.0f, 10.0f}, {0.5f, -2.5f, 30.0f}};
  // Taken from the first case, which starts at height 0; 0 means not yet known. The later cases
  // drop from 4 and 0.5 and must come to rest at the same height.
  float restHeight = 0.0f;
  for (const Case& c : cases) {
    CarWorld w;
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(), 0.0f, 0.0f, false);
    KCORE::Matrix4 m = cartest::Heading(c.heading);
    m.SetTranslation(Vector3(100.0f, 100.0f, 100.0f));  // ignored
    // Inputs left over from before the reset, to see them cleared below.
    car->SetThrottle(1.0f);
    car->SetSteering(0.7f);
    car->ResetAt(Vector3(3.0f, c.height, -2.0f), m, c.speed);
    const Vector3 p = car->GetPosition();
    EXPECT_NEAR(p.x, 3.0f, 0.05f) << c.height;
    EXPECT_NEAR(p.z, -2.0f, 0.05f) << c.height;
    if (restHeight == 0.0f) restHeight = p.y;
    EXPECT_NEAR(p.y, restHeight, 0.01f) << "settled on the ground from " << c.height;
    EXPECT_EQ(car->CountWheelsOnGround(), 4);
    // The tight tolerance holds because the speed is given after the settling, so the drop cannot
    // wear it down.
    EXPECT_NEAR(car->GetForwardSpeed(), c.speed, 1e-4f);
    EXPECT_EQ(car->GetAngularVelocity(), Vector3());
    EXPECT_EQ(car->GetThrottle(), 0.0f);
    EXPECT_EQ(car->GetSteering(), 0.0f);
    const Vector3 z = car->GetTransform().GetRow3(2);
    EXPECT_NEAR(std::atan2(z.x, z.z), c.heading, 0.01f);
    // The wheels spin with the car and the gear suits the speed.
    EXPECT_NEAR(car->GetTire(2)->angularVelocity * car->GetTireModel(2).radius, c.speed, 0.01f);
    // Without a matching gear and wheel spin the tires would slip against the road on the first
    // tick after the reset.
    EXPECT_EQ(car->GetCurrentGear(), car->GetGearbox().GearForSpeed(c.speed));
    // It drives on from there without a jump.
    for (int i = 0; i < 30; ++i) w.Tick();
    EXPECT_EQ(car->CountWheelsOnGround(), 4);
    EXPECT_NEAR(car->GetPosition().y, restHeight, 0.03f);
  }
}

TEST(CarStep, AContactStampsTheLastContactTime) {
  CarWorld w;
  KGAME::Car* moving = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -12.0f), 0.0f, 10.0f);
  KGAME::Car* standing = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(moving->GetLastContactTime(), -99999);
  w.Tick();
  EXPECT_EQ(standing->GetLastContactTime(), -99999) << "standing on its wheels touches nothing";
  // 200 ticks are 3.2 s, ample for the 12 m between the cars at about 10 m/s, and the bound ends
  // the loop if they never meet. A time below 0 stands for no contact so far.
  for (int i = 0; i < 200 && standing->GetLastContactTime() < 0; ++i) w.Tick();
  // The loop stops right after the tick of the contact, so the frame still holds that tick's time.
  EXPECT_EQ(standing->GetLastContactTime(), static_cast<int32_t>(w.Frame().gameTicks.tickTimeMs));
  EXPECT_EQ(moving->GetLastContactTime(), standing->GetLastContactTime());
  EXPECT_GT(standing->GetVelocity().z, 0.5f) << "pushed forward";
}

}  // namespace
