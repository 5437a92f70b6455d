/*
 * Checks a tire model at three levels: the bare slip curves against plain double-precision
 * formulas, the forces one wheel puts on a body, and the integration of the wheel's spin. The
 * force tests set velocity, spin, brake torque and load on a rig, call its Update and then read
 * the sums left on the body, so the order of setup, update and reading matters. The spin tests
 * skip the forces, set torques or differential results by hand and call Integrate alone.
 */
#include "kgame/car/wheel/TireModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kcollide/body/Body.h"
#include "kgame/car/drivetrain/Differential.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace {

using KCORE::Vector3;

// The combined-slip curve written out from its definition in double
// precision, with the C library's functions.
double ReferenceCurve(double s) {
  // At s = 1 the product b * s is 0.714, the e term adds 0.2 * 0.094, and the sine comes to 0.774.
  // The angle under the sine can approach 1.4 * pi / 2 = 2.2, past pi / 2, which is why the curve
  // has a peak and then falls.
  const double b = 0.714, c = 1.4, e = -0.2;
  return std::sin(c * std::atan(b * s - e * (b * s - std::atan(b * s))));
}

double ReferenceTrail(double ty, double offset) {
  // The shape is worked out on the magnitude and gets the sign of ty back at the end. The angle
  // can approach 2.3 * pi / 2 = 3.6, beyond pi, where the sine turns negative; the clamp to zero
  // keeps the trail from reversing. With ty = 4 and offset 1, x is 3.408 and the clamp applies.
  const double x = std::fabs(ty) * offset * 0.852;
  double y = 0.51 * std::sin(2.3 * std::atan(3.75 * x - 2.75 * std::atan(x)));
  if (y < 0.0) y = 0.0;
  return ty < 0.0 ? -y : y;
}

TEST(TireCurve, KnownPointsOfTheCombinedSlipCurve) {
  const struct {
    float s, expected, tolerance;
  } cases[] = {
      {0.0f, 0.0f, 1e-7f},
      {1.0f, 0.77414f, 1e-5f},
      {2.68f, 1.0f, 1e-5f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(KGAME::CombinedSlipCurve(c.s), c.expected, c.tolerance) << "S " << c.s;
  }
  // The peak lies near 2.68: both neighbours are lower, and the curve falls
  // slowly beyond it.
  EXPECT_LT(KGAME::CombinedSlipCurve(2.4f), KGAME::CombinedSlipCurve(2.68f));
  EXPECT_LT(KGAME::CombinedSlipCurve(3.0f), KGAME::CombinedSlipCurve(2.68f));
  // The sine's angle tends to 1.4 * pi / 2, so the curve levels off near 0.809 and stays above
  // 0.8.
  EXPECT_GT(KGAME::CombinedSlipCurve(6.0f), 0.8f);
}

TEST(TireCurve, EveryValueFollowsThePlainFormula) {
  for (int i = 0; i <= 4000; ++i) {
    const float s = static_cast<float>(i) * 0.005f;
    ASSERT_NEAR(KGAME::CombinedSlipCurve(s), ReferenceCurve(s), 1e-5) << "S " << s;
  }
}

TEST(TireCurve, TrailShapeFollowsThePlainFormula) {
  // With ty up to 4, offsets 1 and 2.3 run into the zero clamp while 0.5 does not, so both
  // branches are compared.
  const float offsets[] = {0.5f, 1.0f, 2.3f};
  for (float offset : offsets) {
    for (int i = -400; i <= 400; ++i) {
      const float ty = static_cast<float>(i) * 0.01f;
      const float y = KGAME::TrailShape(ty, offset);
      ASSERT_NEAR(y, ReferenceTrail(ty, offset), 1e-5) << "Ty " << ty << " offset " << offset;
      // Never of the other sign than the slip.
      ASSERT_GE(y * ty, 0.0f);
    }
  }
}

// One wheel at slot 0 (or another slot) of a body at the origin, on flat
// ground, with a plausible dynamics entry.
struct WheelRig {
  WheelRig(int slot = 0) {
    entry.RollingResistance = 0.015f;
    entry.InducedDragCoeff = 0.1f;
    entry.PneumaticTrail = 0.02f;
    entry.PneumaticOffset = 1.0f;
    // Stiffnesses that reach the curve's peak near a slip ratio of 0.1 and a
    // slip angle of 8 degrees at 3 kN.
    entry.ZStiffness = {0.0f, 30000.0f, 0.0f};
    entry.XStiffness = {57000.0f, 3.0f, 0.0f};
    entry.CStiffness = {0.0f, 1.0f};
    entry.ZFriction = {1.1f, 0.0f};
    entry.XFriction = {1.0f, 0.0f};
    tire.Bind(nullptr, slot);
    tire.SetParameters(20.0f, 1.2f, 0.35f);
    tire.inUse = 1;
    // The lowest bit of the slot picks the side and slots 0 and 1 sit in front: slot 5 lands at x
    // = 0.8, z = -1.3.
    tire.wheelFrame.SetTranslation(Vector3(slot & 1 ? 0.8f : -0.8f, -0.2f, slot < 2 ? 1.3f : -1.3f));
    Touch(3000.0f);
  }
  // Sets the contact state by hand. The dynamics pointer refers to this rig's own entry, so the
  // rig must stay in place while the tire is used.
  void Touch(float load) {
    tire.contact = 1;
    tire.load = load;
    tire.dynamics = &entry;
    tire.contactNormal = Vector3(0, 1, 0);
  }
  // Runs one sub-step from zeroed sums, so force and torque hold this call's contribution alone.
  // The default step is about 2.67 ms.
  void Update(float h = 0.016f / 6.0f, float rearGrip = 1.0f) {
    body.motion.force = Vector3();
    body.motion.torque = Vector3();
    KGAME::TireForceInputs in;
    in.rearGripFactor = rearGrip;
    tire.UpdateForces(body, in, h);
  }
  KGAME::Tire& spin() { return tire.GetDriveLine(); }

  KGAME::TireDynamicsEntry entry{};
  KGAME::TireModel tire;
  KC::Body body;
};

TEST(TireForces, SlipRatioRelaxesOnlyBelowTheRelaxationSpeed) {
  // r = 0.35: k_long = 10 / (pi r) = 9.0946, so q = k_long |v_x| < 1 only
  // below 0.10996 m/s.
  const float h = 0.016f / 6.0f;
  const struct {
    float vx;
    bool relaxed;
  } cases[] = {{0.02f, true}, {0.1f, true}, {0.1095f, true}, {0.1105f, false}, {0.2f, false}, {3.0f, false}};
  for (const auto& c : cases) {
    WheelRig rig;
    EXPECT_NEAR(rig.tire.kLongitudinal, 9.0946f, 1e-3f);
    rig.body.motion.linearVelocity = Vector3(0, 0, c.vx);
    rig.spin().brakeTorque = 50.0f;  // held, so the spin is not set from the road
    const float s = -0.05f;          // a small slip speed, well inside the relaxation band
    // Slip speed is 0.35 times the spin minus the road speed, so this spin yields s: at 0.02 m/s
    // it is -0.03 / 0.35 = -0.086 rad/s.
    rig.spin().angularVelocity = (c.vx + s) / 0.35f;
    rig.Update(h);
    EXPECT_NEAR(rig.tire.slipSpeed, s, 1e-5f) << c.vx;
    const float steady = s / c.vx;
    const float relaxed = rig.tire.kLongitudinal * h * s;  // from a zero history
    if (c.relaxed) {
      EXPECT_LT(rig.tire.lowSpeedFactor, 1.0f) << c.vx;
      EXPECT_NEAR(rig.tire.slipRatio, relaxed, 1e-6f) << c.vx;
    } else {
      EXPECT_GE(rig.tire.lowSpeedFactor, 1.0f) << c.vx;
      EXPECT_NEAR(rig.tire.slipRatio, steady, std::fabs(steady) * 1e-5f) << c.vx;
    }
  }
}

TEST(TireForces, LargeSlipAtRestUsesTheSmallestSpeed) {
  WheelRig rig;
  rig.spin().brakeTorque = 50.0f;
  rig.spin().angularVelocity = 10.0f;  // wheel spin from rest: s = 3.5 m/s
  rig.Update();
  // Outside the relaxation band the slip is divided by a speed of at least 0.001, which gives
  // 3500. Relaxation would have given only 9.0946 * 0.00267 * 3.5 = 0.085.
  EXPECT_NEAR(rig.tire.slipRatio, 3.5f / 0.001f, 1.0f);
}

TEST(TireForces, NoForceAtATinyLoadOrWithoutContact) {
  const struct {
    int contact;
    float load;
    bool force;
  } cases[] = {{1, 0.0f, false}, {1, 0.005f, false}, {1, 0.01f, false}, {0, 3000.0f, false},
               {1, 0.02f, true},  {1, 3000.0f, true}};
  for (const auto& c : cases) {
    WheelRig rig;
    rig.tire.contact = c.contact;
    rig.tire.load = c.load;
    rig.body.motion.linearVelocity = Vector3(1.0f, 0, 10.0f);  // sliding sideways
    rig.spin().angularVelocity = 12.0f / 0.35f;
    rig.spin().brakeTorque = 50.0f;
    rig.Update();
    const float f = rig.body.motion.force.Length();
    if (c.force) {
      EXPECT_GT(f, 0.0f) << c.load;
    } else {
      EXPECT_EQ(f, 0.0f) << c.load;
      EXPECT_EQ(rig.body.motion.torque.Length(), 0.0f) << c.load;
      EXPECT_EQ(rig.tire.contactForce.Length(), 0.0f) << c.load;
      EXPECT_EQ(rig.spin().roadTorque, 0.0f) << c.load;
      // The spin decays through the drag term alone.
      EXPECT_NEAR(rig.spin().rollingResistanceTorque, -(12.0f / 0.35f) * 0.001f * 20.0f * 9.81f * 0.35f, 1e-3f);
    }
  }
}

TEST(TireForces, LateralForceOpposesTheSideSlide) {
  const float sides[] = {-2.0f, -0.3f, 0.3f, 2.0f};
  for (float side : sides) {
    WheelRig rig;
    rig.body.motion.linearVelocity = Vector3(side, 0, 15.0f);
    rig.Update();
    EXPECT_EQ(rig.tire.slipAngle > 0.0f, side > 0.0f) << side;
    EXPECT_EQ(rig.tire.lateralRatio < 0.0f, side > 0.0f) << side;
    EXPECT_LT(rig.body.motion.force.x * side, 0.0f) << side;
    // A free-rolling undriven wheel has no slip speed.
    EXPECT_NEAR(rig.tire.slipSpeed, 0.0f, 1e-5f);
  }
}

TEST(TireForces, RearGripScalesOnlyTheRearSlots) {
  const struct {
    int slot;
    bool scaled;
  } cases[] = {{0, false}, {1, false}, {2, true}, {5, true}, {11, true}};
  for (const auto& c : cases) {
    WheelRig full(c.slot), half(c.slot);
    full.body.motion.linearVelocity = half.body.motion.linearVelocity = Vector3(1.0f, 0, 15.0f);
    full.Update(0.016f / 6.0f, 1.0f);
    half.Update(0.016f / 6.0f, 0.5f);
    if (c.scaled) {
      EXPECT_LT(std::fabs(half.body.motion.force.x), std::fabs(full.body.motion.force.x) * 0.9f) << c.slot;
    } else {
      EXPECT_EQ(half.body.motion.force.x, full.body.motion.force.x) << c.slot;
    }
  }
}

TEST(TireForces, RoadTorqueIsLimitedToWhatOneSubStepCanChange) {
  WheelRig rig;
  const float h = 0.016f / 6.0f;
  rig.body.motion.linearVelocity = Vector3(0, 0, 20.0f);
  rig.spin().brakeTorque = 5000.0f;
  rig.spin().inertia = 0.001f;  // a light wheel: the limit is below the contact's torque
  rig.spin().angularVelocity = 20.0f / 0.35f + 1.0f;  // slightly faster than the road
  rig.Update(h);
  const float s = rig.tire.slipSpeed;
  const float w = rig.spin().angularVelocity;
  // The larger of |s / r| = 1 and |w| = 58.14 counts, so the limit is 58.14 / 0.002667 * 0.001 =
  // 21.8.
  const float limit = std::fmax(std::fabs(s / 0.35f), std::fabs(w)) / h * 0.001f;
  // The contact must ask for more than twice the limit, or the next check would not show any
  // limiting.
  EXPECT_GT(std::fabs(rig.tire.contactForce.z * 0.35f), limit * 2.0f);
  // The road holds a wheel spinning too fast, by at most the limit.
  EXPECT_NEAR(rig.spin().roadTorque, -limit, limit * 1e-5f);
}

TEST(TireSpin, FreeWheelIntegration) {
  const float h = 0.01f;
  // Each change is torque * h / inertia: 12 * 0.01 / 1.2 = 0.1 for the road, 120 * 0.01 / 1.2 = 1
  // for both brakes together. A brake of that size on a spin of 0.5 stops at zero instead of
  // reaching -0.5. A road torque that carries the spin through zero leaves 0.0001 in the new
  // direction, not the full 0.95.
  const struct {
    const char* what;
    float spin, road, rolling, brake, hand;
    float expected;
    bool clearsSlip;
  } cases[] = {
      {"road torque turns it", 10.0f, 12.0f, 0.0f, 0.0f, 0.0f, 10.1f, false},
      {"brakes slow it", 10.0f, 0.0f, 0.0f, 60.0f, 60.0f, 9.0f, false},
      {"rolling resistance slows it", -10.0f, 0.0f, -24.0f, 0.0f, 0.0f, -9.8f, false},
      {"a brake larger than the spin stops it", 0.5f, 0.0f, 0.0f, 120.0f, 0.0f, 0.0f, false},
      {"turning round restarts tiny, backwards", 0.05f, -120.0f, 0.0f, 0.0f, 0.0f, -0.0001f, true},
      {"turning round restarts tiny, forwards", -0.05f, 120.0f, 0.0f, 0.0f, 0.0f, 0.0001f, true},
  };
  for (const auto& c : cases) {
    WheelRig rig;
    KGAME::Tire& t = rig.spin();
    t.inertia = 1.2f;
    t.angularVelocity = c.spin;
    t.roadTorque = c.road;
    t.rollingResistanceTorque = c.rolling;
    t.brakeTorque = c.brake;
    t.handBrakeTorque = c.hand;
    rig.tire.slipRatio = 0.4f;
    rig.tire.Integrate(h);
    EXPECT_NEAR(t.angularVelocity, c.expected, 1e-5f) << c.what;
    EXPECT_EQ(rig.tire.slipRatio == 0.0f, c.clearsSlip) << c.what;
  }
}

TEST(TireSpin, DrivenWheelTakesItsSideOfTheDifferentialAndStopsAtZero) {
  KGAME::Differential diff;
  diff.leftResult = 100.0f;
  diff.rightResult = -300.0f;
  // The step adds result * 0.01: +1 on the left, -3 on the right. From 1 the right side would
  // reach -2, and from -0.5 the left would reach +0.5; both cross zero and are held there. The
  // other cases keep their sign and take the full change.
  const struct {
    int slot;
    float spin, expected;
  } cases[] = {{0, 1.0f, 2.0f}, {1, 1.0f, 0.0f}, {1, 5.0f, 2.0f}, {2, -0.5f, 0.0f}, {3, -0.5f, -3.5f}};
  for (const auto& c : cases) {
    KGAME::Tire wheel;
    wheel.SetDrive(&diff, c.slot & 1);
    KGAME::TireModel model;
    model.Bind(&wheel, c.slot);
    wheel.angularVelocity = c.spin;
    model.Integrate(0.01f);
    EXPECT_NEAR(wheel.angularVelocity, c.expected, 1e-5f) << c.slot << " " << c.spin;
  }
}

TEST(TireSpin, RollingAngleStaysInOneTurn) {
  // At 700 rad/s one step turns 7 rad, more than a full turn, so taking off a single turn would
  // not always bring the angle back into range.
  const float spins[] = {3.0f, -3.0f, 700.0f, -700.0f};
  for (float w : spins) {
    WheelRig rig;
    rig.spin().angularVelocity = w;
    for (int i = 0; i < 200; ++i) {
      // Set again before each step, so the rate holds whatever Integrate does to the spin.
      rig.spin().angularVelocity = w;
      rig.tire.Integrate(0.01f);
      ASSERT_GE(rig.tire.rollingAngle, 0.0f);
      ASSERT_LT(rig.tire.rollingAngle, 6.2831854f);
    }
  }
}

}  // namespace
