/*
 * Runs the driving helpers on a small hand-built car and reads the forces, torques and velocities
 * they leave on a physics body. A Rig starts with thresholds too high to reach, and a test lowers
 * those of the helper it is about. Rig::Run clears the body's force and torque and then calls
 * ApplyDrivingHelpers, so what is read afterwards belongs to that call. Velocities and the helper
 * state carry over between runs, which the drift and handbrake tests use, while tests that need a
 * clean history build a new Rig for each case.
 */
#include "kgame/car/helpers/DrivingHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/wheel/TireModel.h"

namespace {

using KCORE::Vector3;

// A curve with a single key gives its value at any input, so a test does not depend on where the
// helper samples it.
KCORE::HermiteCurve Constant(float value) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, value);
  return c;
}

// Four wheels on the ground in slots 0 to 3 of a 1000 kg car; every helper
// switched off until a test turns it on.
struct Rig {
  // All twelve slots are bound but four are in use, so the helpers must skip the rest. The large
  // limits switch helpers off by keeping their conditions out of reach.
  Rig() {
    entry.SlideControl = 1.0f;
    for (int i = 0; i < 12; ++i) tires[i].Bind(nullptr, i);
    for (int i = 0; i < 4; ++i) {
      tires[i].inUse = 1;
      tires[i].contact = 1;
      tires[i].dynamics = &entry;
      // Odd slots lie on the +x side, and slots 0 and 1 form the front axle at z = 1.3, which
      // gives a wheel base of 2.6 m.
      tires[i].mountPoint = Vector3(i & 1 ? 0.8f : -0.8f, -0.2f, i < 2 ? 1.3f : -1.3f);
    }
    car.tires = tires;
    car.mass = 1000.0f;
    car.unitInertiaY = 1.5f;
    settings.helperActivationSpeedKmh = {1e9f, 2e9f};
    settings.speedFactor = Vector3(1e9f, 0.0f, 0.0f);
    settings.velocityBias = 1e9f;
    settings.minSpeedToActiveKmh = 1e9f;
    settings.maxValue = 1e9f;
    settings.turnRate = Vector3(1.0f, 0.0f, 0.0f);
  }
  void Run() {
    body.motion.force = Vector3();
    body.motion.torque = Vector3();
    KGAME::ApplyDrivingHelpers(body, car, settings, drift, state);
  }
  // The wheels stay in use but lose contact, which makes a car in the air rather than one without
  // wheels.
  void Lift() {
    for (auto& t : tires) t.contact = 0;
  }
  // The km/h value is the total speed: side goes along x and the remainder along +z. At 72 km/h
  // with 3 m/s sideways, the forward part is sqrt(400 - 9) = 19.8 m/s. The side speed must not
  // exceed the total, or the root is NaN.
  void Moving(float kmh, float side) {
    const float v = kmh / 3.6f;
    body.motion.linearVelocity = Vector3(side, 0.0f, std::sqrt(v * v - side * side));
  }

  KGAME::TireDynamicsEntry entry{};
  KGAME::TireModel tires[12];
  KGAME::DrivingHelperInputs car;
  KGAME::DrivingHelperSettings settings;
  KGAME::DriftHelperSettings drift;
  KGAME::DrivingHelperState state;
  KC::Body body;
};

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(DrivingHelpers, ContactFractionOfACarWithoutWheelsIsZero) {
  const struct {
    int used, touching;
    float fraction;
  } cases[] = {{0, 0, 0.0f}, {4, 0, 0.0f}, {4, 2, 0.5f}, {4, 4, 1.0f}, {3, 1, 1.0f / 3.0f}};
  for (const auto& c : cases) EXPECT_EQ(KGAME::ContactFraction(c.used, c.touching), c.fraction);

  // Every helper of a car with no slot in use stays finite.
  Rig rig;
  // With no wheel in use, a share of touching wheels would be 0 / 0. The settings below lower
  // several thresholds and press the pedals, so that helpers using this share actually run.
  for (auto& t : rig.tires) t.inUse = 0;
  KGAME::Drivetrain drivetrain;
  drivetrain.engine.boostInput = 1.0f;
  drivetrain.clutch = 1.0f;
  rig.car.drivetrain = &drivetrain;
  rig.car.throttle = rig.car.brake = rig.car.handbrake = 1.0f;
  rig.state.handicapAcceleration[0] = 1.0f;
  rig.settings.minSpeedToActiveKmh = 0.0f;
  rig.settings.minCosAngleToActive = -1.0f;
  rig.settings.maxAngularVelToBeActive = 10.0f;
  rig.settings.speedFactor = Vector3(0.0f, 1.0f, 0.0f);
  rig.settings.velocityBias = 0.0f;
  rig.Moving(72.0f, 3.0f);
  rig.body.motion.angularVelocity = Vector3(0.0f, 1.0f, 0.0f);
  rig.Run();
  EXPECT_TRUE(Finite(rig.body.motion.force));
  EXPECT_TRUE(Finite(rig.body.motion.torque));
  EXPECT_TRUE(Finite(rig.body.motion.angularVelocity));
  // The handicap asks for 1 m/s² on 1,000 kg and does not depend on wheel contact.
  EXPECT_NEAR(rig.body.motion.force.Length(), 1000.0f, 0.01f);  // only the handicap push
}

TEST(DrivingHelpers, DriftStartsKeepsGoingAndStops) {
  Rig rig;
  rig.drift.minSpeed = 10.0f;
  rig.drift.rearWheelGripCurve = Constant(60.0f);
  const struct {
    const char* what;
    float handbrake, speed, grip;
    bool before, after;
  } cases[] = {
      {"handbrake at exactly 0.5, just above the speed", 0.5f, 10.01f, 60.0f, false, true},
      {"handbrake just below 0.5", 0.49f, 20.0f, 60.0f, false, false},
      {"at exactly the minimum speed", 1.0f, 10.0f, 60.0f, false, false},
      {"released, still fast", 0.0f, 15.0f, 60.0f, true, true},
      {"released, at the minimum speed", 0.0f, 10.0f, 60.0f, true, true},
      {"released, slower", 0.0f, 9.99f, 60.0f, true, false},
      {"grip back above 0.998", 0.0f, 15.0f, 99.9f, true, false},
      {"grip below 0.998", 0.0f, 15.0f, 99.0f, true, true},
  };
  for (const auto& c : cases) {
    // Sets the state by hand, so a row does not inherit the outcome of the one before.
    rig.state.drifting = c.before ? 1 : 0;
    rig.drift.rearWheelGripCurve = Constant(c.grip);
    rig.car.handbrake = c.handbrake;
    rig.body.motion.linearVelocity = Vector3(0.0f, 0.0f, c.speed);
    rig.Run();
    EXPECT_EQ(rig.state.drifting != 0, c.after) << c.what;
  }
}

TEST(DrivingHelpers, DriftTableReadsWhatIsThereAndZeroForTheRest) {
  // The local pool is destroyed when the test ends, so the previous one must be made current again
  // before that.
  KCORE::PropertyPool* previous = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  pool.SetValue(KCORE::PropertyPath("Data.Cars.Test.DriftHelper.MinSpeed"), 8.5f);
  pool.SetValue(KCORE::PropertyPath("Data.Cars.Test.DriftHelper.DriftPower"), 2.0f);
  pool.SetValue(KCORE::PropertyPath("Data.Cars.Test.DriftHelper.RearWheelGripCurve"), Constant(40.0f));
  // A path with or without the trailing dot must lead to the same keys.
  const char* paths[] = {"Data.Cars.Test", "Data.Cars.Test."};
  for (const char* path : paths) {
    KGAME::DriftHelperSettings drift;
    // Starts with a value that is not in the pool, to show that a missing key is reset to zero and
    // does not keep what was there.
    drift.driftVectorSteeringAngle = 5.0f;
    drift.Read(KCORE::String(path));
    EXPECT_EQ(drift.minSpeed, 8.5f) << path;
    EXPECT_EQ(drift.driftPower, 2.0f) << path;
    EXPECT_EQ(drift.driftVectorSteeringAngle, 0.0f) << path;
    EXPECT_EQ(drift.rearWheelGripCurve.Evaluate(10.0f), 40.0f) << path;
    EXPECT_EQ(drift.handBrakeGripCurve.keys.Size(), 0u) << path;
  }
  // Reading creates nothing.
  EXPECT_FALSE(pool.Exists(KCORE::PropertyPath("Data.Cars.Test.DriftHelper.DriftForceCurve")));
  KCORE::PropertyPool::MakeCurrent(previous);
}

TEST(DrivingHelpers, HandbrakeTimeAndRearGrip) {
  Rig rig;
  rig.drift.handBrakeGripCurve = Constant(30.0f);
  rig.car.worldStepMs = 16;
  rig.car.handbrake = 1.0f;
  for (int i = 0; i < 6; ++i) {
    rig.Run();
    // The curve's 30 percent becomes a factor of 0.3, the same on each call because the curve is
    // constant.
    EXPECT_NEAR(rig.state.rearGripFactor, 0.3f, 1e-6f);
  }
  EXPECT_EQ(rig.state.handbrakeTimeMs, 96);  // one tick of six calls
  // Below half the handbrake counts as released, so the timer restarts from zero and the rear grip
  // returns to 1.
  rig.car.handbrake = 0.4f;
  rig.Run();
  EXPECT_EQ(rig.state.handbrakeTimeMs, 0);
  EXPECT_EQ(rig.state.rearGripFactor, 1.0f);
  // A table without a hand brake curve leaves the grip alone.
  rig.drift.handBrakeGripCurve = KCORE::HermiteCurve();
  rig.car.handbrake = 1.0f;
  rig.Run();
  EXPECT_EQ(rig.state.rearGripFactor, 1.0f);
}

TEST(DrivingHelpers, SlideControlFadesInAndIsLimited) {
  const struct {
    float kmh, side, maxG, force;
  } cases[] = {
      {10.0f, 1.0f, 10.0f, 0.0f},       // below the activation band
      {30.0f, 1.0f, 10.0f, -500.0f},    // half way in
      {60.0f, 1.0f, 10.0f, -1000.0f},   // fully in
      {60.0f, 1.0f, 0.05f, -490.5f},    // limited to 0.05 g
      {60.0f, -1.0f, 0.05f, 490.5f},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.settings.helperActivationSpeedKmh = {20.0f, 40.0f};
    rig.settings.slideControlMultiplier = 1.0f;
    rig.settings.slideControlMaxMultiplier = c.maxG;
    rig.Moving(c.kmh, c.side);
    rig.Run();
    EXPECT_NEAR(rig.body.motion.force.x, c.force, 0.05f) << c.kmh << " " << c.maxG;
    EXPECT_NEAR(rig.body.motion.force.z, 0.0f, 1e-3f);
  }
}

TEST(DrivingHelpers, SteeringHelperOnlyYawsTowardsTheTarget) {
  const struct {
    const char* what;
    float steering, kmh, yawRate, handbrake;
    int sign;
  } cases[] = {
      {"left", 0.5f, 72.0f, 0.0f, 0.0f, 1},
      {"right", -0.5f, 72.0f, 0.0f, 0.0f, -1},
      {"already turning faster", 0.5f, 72.0f, 6.0f, 0.0f, 0},
      {"turning the other way", 0.5f, 72.0f, -1.0f, 0.0f, 1},
      {"too slow", 0.5f, 17.0f, 0.0f, 0.0f, 0},
      {"no steering", 0.0f, 72.0f, 0.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.settings.speedFactor = Vector3(5.0f, 1.0f, 0.0f);
    rig.settings.tireTurnAngleIn = rig.settings.tireTurnAngleOut = 0.5f;
    rig.car.steering = c.steering;
    rig.car.handbrake = c.handbrake;
    rig.Moving(c.kmh, 2.0f);  // the front axle slides a little
    rig.body.motion.angularVelocity = Vector3(0.0f, c.yawRate, 0.0f);
    rig.Run();
    const float t = rig.body.motion.torque.y;
    if (c.sign == 0) {
      EXPECT_EQ(t, 0.0f) << c.what;
    } else {
      EXPECT_GT(t * static_cast<float>(c.sign), 100.0f) << c.what;
    }
  }
  // A full handbrake leaves a quarter.
  float torques[2];
  // The index serves as the handbrake value, 0 and then 1, with everything else equal, so the
  // ratio of the torques isolates its effect.
  for (int k = 0; k < 2; ++k) {
    Rig rig;
    rig.settings.speedFactor = Vector3(5.0f, 1.0f, 0.0f);
    rig.settings.tireTurnAngleIn = rig.settings.tireTurnAngleOut = 0.5f;
    rig.car.steering = 0.5f;
    rig.car.handbrake = static_cast<float>(k);
    rig.Moving(72.0f, 2.0f);
    rig.Run();
    torques[k] = rig.body.motion.torque.y;
  }
  EXPECT_NEAR(torques[1], 0.25f * torques[0], std::fabs(torques[0]) * 1e-5f);
}

TEST(DrivingHelpers, AntiSpinActsOnlyOnASlidingRearAboveWalkingSpeed) {
  const struct {
    const char* what;
    float speed, side, yawRate;
    int useRearGrip;
    float torque;
  } cases[] = {
      {"spinning: the axles slide opposite ways", 20.0f, 0.0f, 1.0f, 0, -1625.0f},
      {"the same with rear grip", 20.0f, 0.0f, 1.0f, 1, -1625.0f},
      {"sliding sideways as a whole", 20.0f, 2.0f, 0.0f, 0, 0.0f},
      {"the front slides more", 20.0f, 2.0f, 0.5f, 0, 0.0f},
      {"at walking speed", 4.9f, 0.0f, 1.0f, 0, 0.0f},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.settings.helperActivationSpeedKmh = {0.0f, 0.001f};
    rig.settings.fadeStartStrength = rig.settings.fadeEndStrength = 1.0f;
    rig.settings.fadeStartKmh = 0.0f;
    rig.settings.fadeEndKmh = 100.0f;
    rig.settings.linearTerm = 1.0f;
    rig.settings.maxValue = 100.0f;
    rig.settings.velocityBias = 0.1f;
    rig.settings.useRearGrip = c.useRearGrip;
    rig.body.motion.linearVelocity = Vector3(c.side, 0.0f, c.speed);
    rig.body.motion.angularVelocity = Vector3(0.0f, c.yawRate, 0.0f);
    rig.Run();
    EXPECT_NEAR(rig.body.motion.torque.y, c.torque, 0.05f) << c.what;
  }
}

TEST(DrivingHelpers, TurboDriveForceFollowsGearClutchAndContact) {
  const struct {
    const char* what;
    int gear;
    float clutch;
    bool grounded;
    int sign;
  } cases[] = {
      {"forward gear", 1, 1.0f, true, 1},
      {"reverse", -1, 1.0f, true, -1},
      {"clutch open", 1, 0.0f, true, 0},
      {"in the air", 1, 1.0f, false, 0},
  };
  float magnitude = 0.0f;
  for (const auto& c : cases) {
    Rig rig;
    KGAME::Drivetrain drivetrain;
    // A flat table and no zero-power limit ensure that the engine has torque at 3,000 rpm, so a
    // zero force must come from the clutch or the missing contact.
    for (float& v : drivetrain.engine.table) v = 1.0f;
    drivetrain.engine.ZeroPowerRpm = 0.0f;
    drivetrain.engine.effectiveRpm = 3000.0f;
    drivetrain.engine.boostInput = 0.5f;
    drivetrain.currentGear = c.gear;
    drivetrain.clutch = c.clutch;
    rig.car.drivetrain = &drivetrain;
    rig.car.throttle = 1.0f;
    if (!c.grounded) rig.Lift();
    rig.Run();
    const float f = rig.body.motion.force.z;
    if (c.sign == 0) {
      EXPECT_EQ(f, 0.0f) << c.what;
      continue;
    }
    EXPECT_GT(f * static_cast<float>(c.sign), 1000.0f) << c.what;
    // Keeps the size from the forward gear, so that reverse is checked to be exactly as strong in
    // the other direction.
    if (magnitude == 0.0f) magnitude = std::fabs(f);
    EXPECT_EQ(std::fabs(f), magnitude) << c.what;
  }
}

TEST(DrivingHelpers, HandicapPushAlongTheVelocity) {
  const struct {
    Vector3 velocity;
    Vector3 force;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 1500.0f}},
      {{-6.0f, 0.0f, 8.0f}, {-900.0f, 0.0f, 1200.0f}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.state.handicapAcceleration[0] = 1.0f;
    rig.state.handicapAcceleration[1] = 0.5f;
    rig.body.motion.linearVelocity = c.velocity;
    rig.Run();
    EXPECT_NEAR((rig.body.motion.force - c.force).Length(), 0.0f, 0.01f);
  }
}

TEST(DrivingHelpers, AirControlTurnsTheSpinWhateverTheMass) {
  // A car in flight, nose down: the pitch controller turns it up through its
  // angular velocity, the same for a light and a heavy car.
  Vector3 spins[2];
  const float masses[2] = {800.0f, 5000.0f};
  for (int k = 0; k < 2; ++k) {
    Rig rig;
    rig.Lift();
    rig.car.mass = masses[k];
    rig.settings.minCosAngleToActive = 0.5f;
    rig.settings.maxAngularVelToBeActive = 2.0f;
    rig.settings.minSpeedToActiveKmh = 20.0f;
    rig.settings.minSpeedForMaxCorrectionKmh = 60.0f;
    rig.settings.pitchPid = Vector3(2.0f, 0.0f, 0.0f);
    KCORE::Matrix4 pose;
    const float a = 0.3f;
    // Tilts the up and forward axes by 0.3 rad about x; the forward axis gets y = -sin(0.3), which
    // is the nose pointing down.
    pose.SetRow3(1, Vector3(0.0f, std::cos(a), std::sin(a)));
    pose.SetRow3(2, Vector3(0.0f, -std::sin(a), std::cos(a)));
    rig.body.SetTransform(pose);
    rig.body.motion.linearVelocity = Vector3(0.0f, 0.0f, 40.0f / 3.6f);  // half way to full correction
    rig.Run();
    spins[k] = rig.body.motion.angularVelocity;
    // The correction goes straight into the angular velocity and no torque is applied, so neither
    // mass nor inertia can change it.
    EXPECT_EQ(rig.body.motion.torque.Length(), 0.0f);
  }
  // Gain 2 times the pitch error -sin(0.3), halved because 40 km/h lies midway between 20 and 60.
  EXPECT_NEAR(spins[0].x, 2.0f * -std::sin(0.3f) * 0.5f, 1e-5f);
  EXPECT_EQ(spins[0].x, spins[1].x);
  EXPECT_EQ(spins[0].y, spins[1].y);
  EXPECT_EQ(spins[0].z, spins[1].z);

  // With a wheel on the ground nothing is written and the history clears.
  Rig rig;
  // Opens the speed, angle and spin conditions wide, so that ground contact is what holds the
  // controller back.
  rig.settings.minSpeedToActiveKmh = 0.0f;
  rig.settings.minCosAngleToActive = -1.0f;
  rig.settings.maxAngularVelToBeActive = 10.0f;
  rig.settings.pitchPid = Vector3(2.0f, 1.0f, 0.0f);
  // Puts a sample into the history beforehand; otherwise an empty history would pass the last
  // check without having been cleared.
  rig.state.pitch.Update(1.0f, 0.0f, 0.0f, 0.0f);
  rig.Moving(72.0f, 0.0f);
  rig.Run();
  EXPECT_EQ(rig.body.motion.angularVelocity.Length(), 0.0f);
  EXPECT_EQ(rig.state.pitch.samples[3] + rig.state.pitch.samples[0], 0.0f);
}

}  // namespace
