/*
 * Runs the wheel suspension against small collision scenes and compares it with values worked out
 * by hand. Car is the common rig: a body, four wheels in use out of twelve slots, and the tables
 * that the suspension reads. In a sub-step Update probes the ground and moves the wheels,
 * ApplyForces turns spring lengths and speeds into tire loads and a force on the body, and the rig
 * then integrates the body itself. Some tests skip Update and set lengths and contacts by hand to
 * check the forces alone.
 */
#include "kgame/car/wheel/Suspension.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../../kcollide/world/SceneFixture.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"
#include "kgame/car/wheel/TireModel.h"

namespace {

using KCORE::Vector3;

// One sixth of a 16 ms frame, about 2.67 ms. The loops below count in these, so 6 * 62 steps are
// 0.992 s.
constexpr float kH = 0.016f / 6.0f;

// Four wheels in slots 0 to 3 under a 1200 kg body, springs compressed by
// 0.1 m under the static load, dampers at 0.3 of the critical damping.
struct Car {
  static constexpr float kMass = 1200.0f;
  // 2943 N on each wheel.
  static constexpr float kStaticLoad = kMass * 9.81f / 4.0f;

  Car() {
    for (int i = 0; i < 12; ++i) tires[i].Bind(nullptr, i);
    // 29430 N/m. A wheel carries 2943 / 9.81 = 300 kg, so the critical damping 2 * sqrt(k * m) is
    // about 5943 N s/m.
    const float k = kStaticLoad / 0.1f;
    const float critical = 2.0f * std::sqrt(k * kStaticLoad / 9.81f);
    for (auto& a : axles) {
      a.DecompressionSpeed = 1.0f;
      a.ForcedPushToGround = 0.1f;
      a.MinLength = 0.05f;
      a.MaxLength = 0.35f;
      a.RestLength = 0.3f;
      a.RollbarStiffness = 0.0f;
    }
    entries[0].SlideControl = 1.0f;
    // The tables point into this object's own entries, so a Car must not be copied: the copy's
    // suspension would go on using the entries of the first one.
    KGAME::SuspensionTables t;
    t.axles = axles;
    t.evenEntries = t.oddEntries = entries;
    t.evenCount = t.oddCount = 2;
    t.probeRadius = 0.1f;
    t.frontRadius = 0.3f;
    suspension.Configure(t);
    for (int i = 0; i < 4; ++i) {
      KGAME::WheelSuspension& w = suspension.wheels[i];
      // Odd slots are at positive x and slots 0 and 1 are the front axle. The mounts lie 0.1 below
      // the body's origin, which enters the heights used in the tests.
      w.mount = Vector3(i & 1 ? 0.8f : -0.8f, -0.1f, i < 2 ? 1.3f : -1.3f);
      w.springRate = k;
      w.damperKnee = 0.1f;
      w.damperLargest = 1.0f;
      w.bumpLow = w.reboundLow = 0.3f * critical;
      w.bumpHigh = w.reboundHigh = 0.15f * critical;
      w.restLength = 0.3f;
      w.minLength = 0.05f;
      w.maxLength = 0.35f;
      // The rest length less the static compression: 0.3 - 0.1.
      w.rideLength = 0.2f;
      w.bumperLength = 0.07f;
      w.bumperConst = 100000.0f;
      // Starts at full travel; the wheel's frame below has to be placed for the same length.
      w.length = w.maxLength;
      KGAME::TireModel& t = tires[i];
      t.inUse = 1;
      t.SetParameters(20.0f, 1.0f, 0.3f);
      t.mountPoint = w.mount;
      t.wheelFrame.SetTranslation(Vector3(w.mount.x, w.mount.y - w.length, w.mount.z));
    }
  }

  // Sets a pure translation, so any tilt or sideways offset the body had is dropped.
  void Place(float y) {
    KCORE::Matrix4 m;
    m.SetTranslation(Vector3(0.0f, y, 0.0f));
    body.SetTransform(m);
  }

  // One sub-step with only vertical motion of the body: gravity, the
  // suspension, then the body's vertical speed and height.
  void Step(const KC::World& world) {
    // ApplyForces adds to the body's force, so each sub-step starts again from gravity alone.
    body.motion.force = Vector3(0.0f, -kMass * 9.81f, 0.0f);
    body.motion.torque = Vector3();
    suspension.Update(world, body, tires, kH);
    suspension.ApplyForces(body, tires);
    Vector3& v = body.motion.linearVelocity;
    // The speed is updated first and the height then uses the new speed. With the old speed, the
    // integration would feed energy into the springs.
    v.y += body.motion.force.y / kMass * kH;
    Place(body.GetPosition().y + v.y * kH);
  }

  // A sub-step of the whole wheel: ground, spin, suspension and tire forces;
  // the body moves without turning.
  void Drive(const KC::World& world) {
    body.motion.force = Vector3(0.0f, -kMass * 9.81f, 0.0f);
    body.motion.torque = Vector3();
    suspension.Update(world, body, tires, kH);
    for (int i = 0; i < 4; ++i) tires[i].Integrate(kH);
    // Sets the load of each tire, so it comes before UpdateForces, which then works with the load
    // of the current sub-step.
    suspension.ApplyForces(body, tires);
    for (int i = 0; i < 4; ++i) tires[i].UpdateForces(body, KGAME::TireForceInputs(), kH);
    Vector3& v = body.motion.linearVelocity;
    v = v + body.motion.force * (kH / kMass);
    KCORE::Matrix4 m;
    // Only the translation is kept; the torque that the tires put on the body is left unused.
    m.SetTranslation(body.GetPosition() + v * kH);
    body.SetTransform(m);
  }

  // Road values for about 3 kN on a tire: the curve's peak near a slip
  // ratio of 0.1 and a slip angle of 8 degrees.
  void Road() {
    // The first entry serves all wheels here, because the even and the odd axles share one table.
    KGAME::TireDynamicsEntry& e = entries[0];
    e.RollingResistance = 0.015f;
    e.InducedDragCoeff = 0.1f;
    e.PneumaticTrail = 0.02f;
    e.PneumaticOffset = 1.0f;
    e.ZStiffness = {0.0f, 30000.0f, 0.0f};
    e.XStiffness = {57000.0f, 3.0f, 0.0f};
    e.ZFriction = {1.1f, 0.0f};
    e.XFriction = {1.0f, 0.0f};
  }

  KGAME::AxleSuspension axles[6]{};
  KGAME::TireDynamicsEntry entries[2]{};
  KGAME::TireModel tires[12];
  KGAME::CarSuspension suspension;
  KC::Body body;
};

TEST(Suspension, WheelsOnAFlatMeshSettleToTheirStaticLoad) {
  KCTEST::Scene scene(true, 0.0f, 30.0f);
  Car car;
  car.Place(0.8f);  // wheels hanging at full travel, 5 cm above the floor
  // About three seconds, long enough for the bounce from the drop to die out.
  for (int i = 0; i < 6 * 62 * 3; ++i) car.Step(scene.world);
  float total = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const KGAME::TireModel& t = car.tires[i];
    EXPECT_EQ(t.contact, 1) << i;
    EXPECT_NEAR(t.load, Car::kStaticLoad, Car::kStaticLoad * 0.01f) << i;
    EXPECT_NEAR(car.suspension.wheels[i].length, 0.2f, 0.002f) << i;
    // The mount comes to rest 0.5 above the floor; less the wheel radius of 0.3, that leaves the
    // spring length of 0.2.
    EXPECT_NEAR(t.groundGap, 0.2f, 0.003f) << i;
    EXPECT_NEAR(t.contactNormal.y, 1.0f, 1e-5f) << i;
    EXPECT_EQ(t.dynamics, &car.entries[0]) << i;
    total += t.load;
  }
  EXPECT_NEAR(total, Car::kMass * 9.81f, Car::kMass * 9.81f * 0.005f);
  EXPECT_LT(std::fabs(car.body.motion.linearVelocity.y), 1e-3f);
  // Radius 0.3 + spring length 0.2 + mount offset 0.1.
  EXPECT_NEAR(car.body.GetPosition().y, 0.6f, 0.003f);
}

TEST(Suspension, WheelsRollBrakeAndStopOnAFlatMesh) {
  // The limits follow from the braking force. Rolling resistance takes 0.015 x 9.81 = 0.15 m/s in
  // a second. Four wheels at 300 N m and a radius of 0.3 m give 4000 N, about 3.3 m/s. 3000 N m is
  // more than the tires can hold, so they lock and friction stops the car after roughly one
  // second.
  const struct {
    const char* what;
    float brake;     // N m on every wheel
    float seconds;
    float low, high;  // speed after that time
  } cases[] = {
      {"rolling freely loses only its rolling resistance", 0.0f, 1.0f, 9.8f, 9.9f},
      {"a moderate brake", 300.0f, 1.0f, 6.3f, 7.0f},
      {"a locking brake stops the car", 3000.0f, 2.0f, -0.01f, 0.05f},
  };
  for (const auto& c : cases) {
    KCTEST::Scene scene(true, 0.0f, 30.0f);
    Car car;
    car.Road();
    car.Place(0.6f);
    car.body.motion.linearVelocity = Vector3(0.0f, 0.0f, 10.0f);
    for (int i = 0; i < 4; ++i) {
      // Starts at the settled length and height, so no bounce disturbs the loads while the speed
      // is measured.
      car.suspension.wheels[i].length = 0.2f;
      car.tires[i].wheelFrame.SetTranslation(car.suspension.wheels[i].mount - Vector3(0.0f, 0.2f, 0.0f));
      // 33.3 rad/s, the spin of a wheel rolling at 10 m/s without slip.
      car.tires[i].GetDriveLine().angularVelocity = 10.0f / 0.3f;
      car.tires[i].GetDriveLine().brakeTorque = c.brake;
    }
    // Cut to whole frames: one second gives 62 frames, or 372 steps.
    const int steps = static_cast<int>(c.seconds * 62.5f) * 6;
    for (int i = 0; i < steps; ++i) {
      car.Drive(scene.world);
      const Vector3 v = car.body.motion.linearVelocity;
      ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << c.what;
      ASSERT_GT(v.z, -0.01f) << c.what << ": never backwards";
      ASSERT_LT(std::fabs(v.x), 0.01f) << c.what << ": straight";
    }
    const float speed = car.body.motion.linearVelocity.z;
    EXPECT_GE(speed, c.low) << c.what;
    EXPECT_LE(speed, c.high) << c.what;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(car.tires[i].contact, 1) << c.what;
      // A brake may bring a wheel to rest but must not turn it backwards.
      EXPECT_GE(car.tires[i].GetDriveLine().angularVelocity, 0.0f) << c.what;
    }
  }
}

TEST(Suspension, WheelsWithoutGroundHangOnTheirSpringsUpToFullTravel) {
  // The wheel weighs 20 kg, so it stretches its spring by 196.2 / 29430 = 0.0067 beyond the rest
  // length. With a rest length of 0.5 the spring would push it past the full travel of 0.35, where
  // the stop holds it.
  const struct {
    float restLength, length;
  } cases[] = {
      {0.3f, 0.3f + 20.0f * 9.81f / (Car::kStaticLoad / 0.1f)},  // the spring holds the wheel's weight
      {0.5f, 0.35f},                                             // pushed down onto the stop
  };
  for (const auto& c : cases) {
    KCTEST::Scene scene(false);
    Car car;
    for (int i = 0; i < 4; ++i) car.suspension.wheels[i].restLength = c.restLength;
    car.Place(3.0f);
    for (int i = 0; i < 6 * 62; ++i) car.Step(scene.world);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(car.tires[i].contact, 0);
      EXPECT_EQ(car.tires[i].load, 0.0f);
      EXPECT_NEAR(car.suspension.wheels[i].length, c.length, 1e-3f) << c.restLength;
      EXPECT_LE(car.suspension.wheels[i].length, 0.35f);
      // At the stop the speed has to be taken away too, and not just the length limited.
      EXPECT_NEAR(car.suspension.wheels[i].wheelSpeed, 0.0f, 1e-3f) << c.restLength;
    }
  }
}

// A large triangle with the given unit normal through a point.
std::vector<KC::KdBuildTriangle> Plane(const Vector3& n, const Vector3& p) {
  // Lies in the plane only when the normal has no z part, which holds for the callers here. The
  // corners run counterclockwise seen from the side the normal points to, so the triangle faces
  // along n.
  const Vector3 t1(0.0f, 0.0f, 1.0f);
  const Vector3 t2 = n.Cross(t1);
  std::vector<KC::KdBuildTriangle> tris(1);
  tris[0].p[0] = p - t1 * 5.0f - t2 * 5.0f;
  tris[0].p[1] = p + t1 * 5.0f - t2 * 5.0f;
  tris[0].p[2] = p + t2 * 5.0f;
  return tris;
}

TEST(Suspension, GroundAboveTheTopStopLiftsTheBodyButWallsLiftNothing) {
  // The lift is limited to the minimum length of 0.05. Ground with a normal y of 0.15 still lifts;
  // at 0.08 and below it counts as a wall and leaves the body alone.
  const struct {
    float normalY;
    float lift;
  } cases[] = {{1.0f, 0.05f}, {0.5f, 0.05f}, {0.15f, 0.05f}, {0.05f, 0.0f}, {0.08f, 0.0f}};
  for (const auto& c : cases) {
    KCTEST::Scene scene(false);
    Car car;
    // Only slot 0 takes part, so the lift comes from this one wheel.
    for (int i = 1; i < 4; ++i) car.tires[i].inUse = 0;
    car.Place(0.0f);
    // Cleared, so a moved flag seen afterwards was set by Update.
    car.body.stateFlags = 0;
    // The probe of slot 0 starts 0.1 above its mount and meets the plane
    // after 0.3 of its 0.65 m: the ground is less than a radius below the
    // mount, above the wheel's top stop.
    const Vector3 n(std::sqrt(1.0f - c.normalY * c.normalY), c.normalY, 0.0f);
    // The centre of the probe at the touch: 0.1 up to its start, then 0.3 x 0.65 = 0.195 down. The
    // plane is put one probe radius behind it along the normal, so the touch stays there for each
    // slope.
    const Vector3 centre = car.suspension.wheels[0].mount + Vector3(0.0f, 0.1f - 0.195f, 0.0f);
    scene.AddMesh(Plane(n, centre - n * 0.1f));
    car.suspension.Update(scene.world, car.body, car.tires, kH);
    EXPECT_NEAR(car.body.GetPosition().y, c.lift, 1e-5f) << "normal y " << c.normalY;
    EXPECT_EQ((car.body.stateFlags & KC::kStateMoved) != 0, c.lift > 0.0f) << "normal y " << c.normalY;
  }
}

TEST(Suspension, EqualSinkingLiftsWithoutTilt) {
  KCTEST::Scene scene(true, 0.0f, 30.0f);
  Car car;
  car.Place(0.3f);  // mounts 0.2 above the floor: the wheels sink past their top stops
  car.body.stateFlags = 0;
  car.suspension.Update(scene.world, car.body, car.tires, kH);
  // Capped by the deeper of the axles' minimum lengths.
  EXPECT_NEAR(car.body.GetPosition().y, 0.35f, 1e-5f);
  const KCORE::Matrix4 m = car.body.GetTransform();
  EXPECT_NEAR(m.GetRow3(1).y, 1.0f, 1e-6f);
  EXPECT_NEAR(m.GetRow3(2).z, 1.0f, 1e-6f);
  EXPECT_NE(car.body.stateFlags & KC::kStateMoved, 0u);
}

TEST(Suspension, UnequalSinkingTiltsTheBody) {
  // The front wheels stand on a step 1/32 m higher than the rear ones; with
  // the mounts 0.32 above the lower floor the rear wheels sink 0.03 past
  // their top stops and the front ones the most the lift takes, 0.05.
  KCTEST::Scene scene(false);
  // Four triangles facing up: the half with negative z at height zero, the other half raised. The
  // front mounts at z = 1.3 stand over the raised half.
  std::vector<KC::KdBuildTriangle> step(4);
  const float high = 1.0f / 32.0f;
  step[0].p[0] = Vector3(-30, 0, -30);
  step[0].p[1] = Vector3(-30, 0, 0);
  step[0].p[2] = Vector3(30, 0, -30);
  step[1].p[0] = Vector3(30, 0, -30);
  step[1].p[1] = Vector3(-30, 0, 0);
  step[1].p[2] = Vector3(30, 0, 0);
  step[2].p[0] = Vector3(-30, high, 0);
  step[2].p[1] = Vector3(-30, high, 30);
  step[2].p[2] = Vector3(30, high, 0);
  step[3].p[0] = Vector3(30, high, 0);
  step[3].p[1] = Vector3(-30, high, 30);
  step[3].p[2] = Vector3(30, high, 30);
  scene.AddMesh(step);
  Car car;
  car.Place(0.42f);
  KCORE::Matrix4 before = car.body.GetTransform();
  car.suspension.Update(scene.world, car.body, car.tires, kH);
  const KCORE::Matrix4 after = car.body.GetTransform();
  for (int i = 0; i < 4; ++i) {
    const Vector3 m = car.suspension.wheels[i].mount;
    // Measured at the mounts, because the body's origin alone would not show the tilt.
    const float rise = KC::TransformPoint(after, m).y - KC::TransformPoint(before, m).y;
    EXPECT_NEAR(rise, i < 2 ? 0.05f : 0.03f, 2e-4f) << i;
  }
  EXPECT_NEAR(after.GetRow3(2).y, 0.02f / 2.6f, 1e-4f);  // nose up by the difference over the wheelbase
  EXPECT_NEAR(after.GetRow3(0).y, 0.0f, 1e-6f);           // no roll
  // The up axis keeps unit length, so the body was turned and not sheared.
  EXPECT_NEAR(after.GetRow3(1).Length(), 1.0f, 1e-6f);
}

// Roll evens out the loads within an axle, and dive evens out the axle sums while keeping the
// ratio within each. With dive 1 the sums 4000 and 2000 both become 3000, so the front loads are
// scaled by 0.75 to 750 and 2250. The total stays 6000 throughout.
TEST(Suspension, LoadEqualizersMoveLoadNotForce) {
  const struct {
    float roll, dive;
    float loads[4];
  } cases[] = {
      {0.0f, 0.0f, {1000.0f, 3000.0f, 1000.0f, 1000.0f}},
      {1.0f, 0.0f, {2000.0f, 2000.0f, 1000.0f, 1000.0f}},
      {0.0f, 1.0f, {750.0f, 2250.0f, 1500.0f, 1500.0f}},
      {0.5f, 0.5f, {1312.5f, 2187.5f, 1250.0f, 1250.0f}},
  };
  const float lengths[4] = {0.4f, 0.2f, 0.4f, 0.4f};
  for (const auto& c : cases) {
    Car car;
    // Changes a copy of the tables and configures again, which keeps the pointers to the car's own
    // arrays.
    KGAME::SuspensionTables t = car.suspension.GetTables();
    t.loadEqualizerRoll = c.roll;
    t.loadEqualizerDive = c.dive;
    car.suspension.Configure(t);
    for (int i = 0; i < 4; ++i) {
      KGAME::WheelSuspension& w = car.suspension.wheels[i];
      // With a rest length of 0.5 and the bumper out of play, the load is the spring alone: 0.1 of
      // compression gives 1000 N, 0.3 gives 3000 N.
      w.springRate = 10000.0f;
      w.restLength = 0.5f;
      w.rideLength = 0.0f;
      w.bumperLength = 0.0f;
      w.length = lengths[i];
      // Set by hand, since no Update runs here to find the ground.
      car.tires[i].contact = 1;
    }
    car.suspension.ApplyForces(car.body, car.tires);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(car.tires[i].load, c.loads[i], 0.01f) << c.roll << " " << c.dive << " " << i;
    EXPECT_NEAR(car.body.motion.force.y, 6000.0f, 0.01f);
  }
}

TEST(Suspension, SteepGroundStiffensTheSpringAndAWheelNeverPulls) {
  // The load is the spring force divided by the normal's y, which counts as at least 0.7: 1000 /
  // 0.8 = 1250, but 0.6428 gives 1000 / 0.7. On ground that steep the damper is off, so a speed of
  // -3 changes nothing. In the last two rows the sum would be negative and is held at zero.
  const struct {
    const char* what;
    Vector3 normal;
    float length, speed, load;
  } cases[] = {
      {"level", {0.0f, 1.0f, 0.0f}, 0.4f, 0.0f, 1000.0f},
      {"tilted below the limit", {0.6f, 0.8f, 0.0f}, 0.4f, 0.0f, 1250.0f},
      {"steep: 1/0.7, no damping", {0.766f, 0.6428f, 0.0f}, 0.4f, -3.0f, 1428.5715f},
      {"spring past its rest length", {0.0f, 1.0f, 0.0f}, 0.6f, 0.0f, 0.0f},
      {"rebounding faster than the spring", {0.0f, 1.0f, 0.0f}, 0.45f, 2.0f, 0.0f},
  };
  for (const auto& c : cases) {
    Car car;
    for (int i = 1; i < 4; ++i) car.tires[i].inUse = 0;
    KGAME::WheelSuspension& w = car.suspension.wheels[0];
    w.springRate = 10000.0f;
    w.restLength = 0.5f;
    w.rideLength = 0.0f;
    w.bumperLength = 0.0f;
    w.length = c.length;
    car.tires[0].contact = 1;
    car.suspension.contacts[0].normal = c.normal;
    car.body.motion.linearVelocity = Vector3(0.0f, c.speed, 0.0f);
    car.suspension.ApplyForces(car.body, car.tires);
    EXPECT_NEAR(car.tires[0].load, c.load, 0.05f) << c.what;
    EXPECT_GE(car.body.motion.force.y, 0.0f) << c.what;
  }
}

TEST(Suspension, DamperForceFollowsTheSpeedThroughRest) {
  // Knee and largest speed as tables give them, a knee below zero included.
  const struct {
    float knee, largest;
  } limits[] = {{0.1f, 1.0f}, {0.0f, 4.0f}, {-4.0f, 4.0f}, {0.5f, 0.2f}};
  for (const auto& l : limits) {
    KGAME::WheelSuspension w;
    // Rebound and bump get different rates, so a mix-up of the two directions would change the
    // force.
    w.damperKnee = l.knee;
    w.damperLargest = l.largest;
    w.bumpLow = 3000.0f;
    w.bumpHigh = 2000.0f;
    w.reboundLow = 5000.0f;
    w.reboundHigh = 3500.0f;
    // The force at the lower end of the sweep, so the first comparison is with an equal speed.
    float previous = w.DamperForce(-10.0f);
    for (int i = -1000; i <= 1000; ++i) {
      const float u = static_cast<float>(i) * 0.01f;
      const float d = w.DamperForce(u);
      EXPECT_GE(d, previous) << l.knee << " at " << u;  // never weaker for a faster compression
      EXPECT_GE(d * u, 0.0f) << l.knee << " at " << u;  // always against the motion
      previous = d;
    }
    // Close to rest the force must be close to zero from both sides; a jump here would make a
    // standing car tremble.
    EXPECT_NEAR(w.DamperForce(0.0001f), 0.0f, 1.0f) << l.knee;
    EXPECT_NEAR(w.DamperForce(-0.0001f), 0.0f, 1.0f) << l.knee;
  }
}

TEST(Suspension, ContactTakesTheEntryOfTheSurfaceUnderTheWheel) {
  const struct {
    uint32_t surface;
    int entry;
  } cases[] = {{0, 0}, {1, 1}, {7, 0}};  // a number past the car's table drives on its first entry
  for (const auto& c : cases) {
    KCTEST::Scene scene(false);
    // Only material 3, the one the floor is made of, gets the surface, so the number has to come
    // through the floor's material.
    KC::StaticMaterial materials[4];
    materials[3].surfaceId = c.surface;
    scene.world.SetStaticMaterials(materials, 4);
    scene.AddFloor(0.0f, 30.0f, 3);
    Car car;
    // A table of its own for the odd axles, so the pointer compared below shows the axle as well
    // as the entry.
    KGAME::TireDynamicsEntry odd[2]{};
    KGAME::SuspensionTables t = car.suspension.GetTables();
    t.oddEntries = odd;
    car.suspension.Configure(t);
    car.Place(0.6f);
    car.Step(scene.world);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(car.tires[i].contact, 1) << i;
      EXPECT_EQ(car.suspension.contacts[i].surface, c.surface) << i;
      // Slots 0 and 1 sit on axle 0 (even), 2 and 3 on axle 1 (odd).
      EXPECT_EQ(car.tires[i].dynamics, (i < 2 ? car.entries : odd) + c.entry) << c.surface << " slot " << i;
    }
  }
}

TEST(Suspension, RefreshFindsGroundOnlyJustBelowTheWheel) {
  // A wheel already sunk into the floor or up to 0.01 above it gets a contact; at 0.03 it counts
  // as being in the air.
  const struct {
    float clearance;
    bool contact;
  } cases[] = {{-0.02f, true}, {0.0f, true}, {0.01f, true}, {0.03f, false}, {0.1f, false}};
  for (const auto& c : cases) {
    KCTEST::Scene scene(true, 0.0f, 30.0f);
    Car car;
    // Wheel centres (mount - length) at radius + clearance above the floor.
    car.Place(0.1f + 0.35f + 0.3f + c.clearance);
    // Called without an Update before it, so the contact flag, the normal and the tire entry must
    // all be set by this call.
    car.suspension.RefreshContacts(scene.world, car.body, car.tires);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(car.tires[i].contact != 0, c.contact) << c.clearance;
      if (c.contact) {
        EXPECT_NEAR(car.suspension.contacts[i].normal.y, 1.0f, 1e-5f);
        EXPECT_EQ(car.tires[i].dynamics, &car.entries[0]);
      }
    }
  }
}

TEST(Suspension, DropAndPlaceWheelsOnTheGround) {
  // The drop is the height of the mounts less ride length and wheel radius: 4.25 - 0.2 - 0.3 =
  // 3.75, which leaves the body at 0.6. Without a floor, the probe's reach of 15 takes the place
  // of the height.
  const struct {
    bool floor;
    float drop;
  } cases[] = {{true, 4.25f - 0.2f - 0.3f}, {false, 15.0f - 0.2f - 0.3f}};
  for (const auto& c : cases) {
    KCTEST::Scene scene(c.floor, 0.0f, 30.0f);
    Car car;
    // Differs from the ride length of 0.2 on purpose: a drop reckoned from the current length
    // would come out 0.1 too large.
    for (int i = 0; i < 4; ++i) car.suspension.wheels[i].length = 0.1f;
    car.Place(4.35f);
    // Probes start 5 cm above the mounts, 4.3 m above the floor; a sphere of
    // 5 cm meets it after 4.3 m.
    const float drop = car.suspension.DropToGround(scene.world, car.body, car.tires);
    EXPECT_NEAR(drop, c.drop, 0.02f) << c.floor;
    EXPECT_NEAR(car.body.GetPosition().y, 4.35f - c.drop, 0.02f) << c.floor;
    // Runs after the drop, from the new body position. Wheels that find no ground go to full
    // travel, and all of them start without speed.
    car.suspension.PlaceWheels(scene.world, car.body, car.tires);
    for (int i = 0; i < 4; ++i) {
      const KGAME::WheelSuspension& w = car.suspension.wheels[i];
      EXPECT_EQ(car.tires[i].contact != 0, c.floor) << i;
      EXPECT_EQ(w.wheelSpeed, 0.0f);
      EXPECT_GE(w.length, w.minLength);
      EXPECT_LE(w.length, w.maxLength + 1e-6f);
      if (!c.floor) {
        EXPECT_NEAR(w.length, w.maxLength, 1e-6f);
      }
    }
  }
}

}  // namespace
