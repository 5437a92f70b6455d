/*
 * Turns a setup's relative tire and suspension figures into absolute ones, using the share of the
 * car's weight that rests on one wheel. BuildAxleSuspension and ApplyTireSetup work from the
 * setup's own mass and check before they write, so a refusal changes nothing.
 * UpdateMassDependentValues must come after both, because it combines their suspension and axles
 * arrays with the current mass into one block of floats per wheel. WheelSuspension::LoadBlock
 * reads these blocks by the same fixed indices, so both sides must change together.
 */
#include "kgame/car/setup/CarTireTables.h"

#include <cmath>

#include "kcore/debug/Fatal.h"
#include "kgame/car/drivetrain/DriveLine.h"
#include "kgame/car/setup/CarMath.h"

namespace KGAME {

namespace {

bool Refuse(const CarPhysicsSetup& setup, const char* table, const char* key) {
  K_FATAL("Car '%s': key '%s' of '%s' is zero; the tire values divide by it", setup.CarPath.c_str(), key, table);
  return false;
}

void ScaleEntries(const AxleTireSetup& axle, float w, TireDynamicsEntry* out) {
  const TireSetup& a = axle.Tire;
  const float c = a.OptimalSlipLoad * 2.68f * w;
  const float d = c / CarTan(a.OptimalSlipAngle * 0.017453292f);
  const float e = a.OptimalLoadFactor * w * 0.001f;
  // w cancels out here: c carries it and 0.001 * w divides it away, so a slip load of 1 and a slip
  // ratio of 0.1 give 26800 for a car of any weight. A zero w would still be 0 / 0, which is why
  // ApplyTireSetup refuses it.
  const float f = c / a.OptimalSlipRatio / (0.001f * w);
  for (int i = 0; i < axle.DynamicsCount && i < AxleTireSetup::kMaxDynamics; ++i) {
    const TireDynamicsEntry& in = axle.Dynamics[i];
    TireDynamicsEntry& o = out[i];
    o.RollingResistance = in.RollingResistance * a.RollingResistance;
    o.InducedDragCoeff = in.InducedDragCoeff * a.InducedDrag;
    o.PneumaticTrail = in.PneumaticTrail * a.PneumaticTrail;
    o.PneumaticOffset = in.PneumaticOffset * a.PneumaticOffset;
    o.ZStiffness = {0.0f, in.ZStiffness.y * f, 0.0f};
    o.XStiffness = {in.XStiffness.x * d, in.XStiffness.y * e, 0.0f};
    o.CStiffness = in.CStiffness;
    o.ZFriction = {in.ZFriction.x * a.ZFriction.x, in.ZFriction.y * a.ZFriction.y};
    o.XFriction = {in.XFriction.x * a.XFriction.x, in.XFriction.y * a.XFriction.y};
    o.SlideControl = in.SlideControl;
    o.SlowDown = in.SlowDown;
  }
}

}  // namespace

// Half of one axle's share: 1200 kg at scale 1 on 2 axles gives 1200 * 9.81 * 0.5 / 2 = 2943 per
// wheel. Callers keep axleCount at 1 or more, since it divides.
float StaticTireLoad(float gravityScale, float mass, int32_t axleCount) {
  return gravityScale * mass * 9.81f * 0.5f / static_cast<float>(axleCount);
}

bool CarTireTables::ApplyTireSetup(const CarPhysicsSetup& setup) {
  const int32_t axleCount = setup.Transmission.AxleCount;
  if (axleCount < 1) {
    K_FATAL("Car '%s': key 'AxleCount' is below 1", setup.CarPath.c_str());
    return false;
  }
  const AxleTireSetup* blocks[2] = {&setup.FrontTires, &setup.RearTires};
  const char* names[2] = {"FrontTires", "RearTires"};
  for (int k = 0; k < 2; ++k) {
    if (blocks[k]->Tire.OptimalSlipRatio == 0.0f) return Refuse(setup, names[k], "OptimalSlipRatio");
    if (CarTan(blocks[k]->Tire.OptimalSlipAngle * 0.017453292f) == 0.0f) {
      return Refuse(setup, names[k], "OptimalSlipAngle");
    }
  }
  const float w = StaticTireLoad(setup.CarDrive.CarGravityScale, setup.Mass, axleCount);
  if (!(w != 0.0f)) {
    K_FATAL("Car '%s': keys 'Mass' and 'CarGravityScale' give no load on the tires", setup.CarPath.c_str());
    return false;
  }
  ScaleEntries(setup.FrontTires, w, front);
  ScaleEntries(setup.RearTires, w, rear);
  frontCount = setup.FrontTires.DynamicsCount;
  rearCount = setup.RearTires.DynamicsCount;
  for (int axle = 0; axle < kAxles; ++axle) {
    // Even axles take the front block and odd ones the rear, the same split EntryFor uses for its
    // slots.
    const TireSetup& t = axle % 2 == 0 ? setup.FrontTires.Tire : setup.RearTires.Tire;
    axles[axle] = {t.Radius, t.Width, t.Mass, t.MomentOfInertia, t.SuspensionLift};
  }
  return true;
}

bool CarTireTables::BuildAxleSuspension(const CarPhysicsSetup& setup) {
  const int32_t axleCount = setup.Transmission.AxleCount;
  if (axleCount < 1) {
    K_FATAL("Car '%s': key 'AxleCount' is below 1", setup.CarPath.c_str());
    return false;
  }
  const SuspensionAxleSetup* sides[2] = {&setup.Suspension.Front, &setup.Suspension.Rear};
  const char* keys[2] = {"FrontDefaultCompression", "RearDefaultCompression"};
  for (int k = 0; k < 2; ++k) {
    if (sides[k]->DefaultCompression == 0.0f) return Refuse(setup, "Suspension", keys[k]);
  }
  const float w = StaticTireLoad(setup.CarDrive.CarGravityScale, setup.Mass, axleCount);
  // The mass one wheel carries, which is w without the 9.81; the gravity scale is in both.
  const float m = setup.CarDrive.CarGravityScale * setup.Mass * 0.5f / static_cast<float>(axleCount);
  for (int axle = 0; axle < kAxles; ++axle) {
    const SuspensionAxleSetup& s = *sides[axle % 2];
    AxleSuspension& a = suspension[axle];
    a.CompressionToleranceSpeed = setup.Suspension.CompressionToleranceSpeed;
    a.CompressionMaxCorrection = setup.Suspension.CompressionMaxCorrection;
    a.DecompressionSpeed = setup.Suspension.DecompressionSpeed;
    a.ForcedPushToGround = setup.Suspension.ForcedPushToGround;
    a.Independent = s.Independent;
    a.MinLength = s.MinLength;
    a.MaxLength = s.MaxLength;
    a.RestLength = s.RestLength;
    // The spring is sized so that the static load compresses it by DefaultCompression: 2943 over
    // 0.1 gives 29430.
    a.Stiffness = w / s.DefaultCompression;
    a.DamperLimits = s.DamperLimits;
    // Critical damping, 2 * sqrt(k * m), turns the setup's damping ratios into rates: 29430 and
    // 300 give about 5943, so a ratio of 0.3 becomes about 1783. The absolute value keeps the root
    // real when DefaultCompression is negative.
    const float critical = 2.0f * std::sqrt(std::fabs(a.Stiffness * m));
    a.BumpRate[0] = s.BumpDamp.x * critical;
    a.BumpRate[1] = s.BumpDamp.y * critical;
    a.ReboundRate[0] = s.ReboundDamp.x * critical;
    a.ReboundRate[1] = s.ReboundDamp.y * critical;
    a.BumperLength = s.BumperLength;
    a.BumperConst = s.BumperConst;
    a.BumperRestitution = s.BumperRestitution;
    a.ProgressiveRate = s.ProgressiveRate;
    a.ProgressivePower = s.ProgressivePower;
    a.RollbarStiffness = s.RollbarStiffness * a.Stiffness;
    a.CamberAngle = s.CamberAngle * 0.017453292f;
    a.CamberChangeUp = s.CamberChangeUp * 0.017453292f;
    a.CamberChangeDown = s.CamberChangeDown * 0.017453292f;
    a.CamberChangeIn = s.CamberChangeIn;
    a.CamberChangeOut = s.CamberChangeOut;
  }
  return true;
}

void CarTireTables::UpdateMassDependentValues(const CarPhysicsSetup& setup, float currentMass, Tire* const* tires,
                                              const float* attachHeight) {
  centerOfMass = {centerOfMassShift.x + setup.CenterOfMass.x, centerOfMassShift.y + setup.CenterOfMass.y,
                  centerOfMassShift.z + setup.CenterOfMass.z};
  const int32_t axleCount = setup.Transmission.AxleCount < 1 ? 1 : setup.Transmission.AxleCount;
  const float w = StaticTireLoad(setup.CarDrive.CarGravityScale, currentMass, axleCount);
  for (int axle = 0; axle < kAxles; ++axle) {
    AxleSuspension& a = suspension[axle];
    // An axle whose even slot has no tire, or whose stiffness is zero, keeps its old StaticLength;
    // this also avoids a division by zero.
    if (!tires[2 * axle] || !(a.Stiffness != 0.0f)) continue;
    a.StaticLength = axles[axle].SuspensionLift + a.RestLength - w / a.Stiffness;
  }
  massRatio = setup.Mass > 0.0f ? currentMass / setup.Mass : 1.0f;
  const float r = massRatio;
  for (int slot = 0; slot < kSlots; ++slot) {
    Tire* tire = tires[slot];
    if (!tire) continue;
    const int axle = slot / 2;
    const WheelDimensions& d = axles[axle];
    const AxleSuspension& a = suspension[axle];
    tire->SetWheelProperties(d.Mass, d.MomentOfInertia, d.Radius);
    float* b = blocks[slot];
    // Without attach heights the old b[1] stays. b[0] and b[2], the other mount coordinates, are
    // not written here at all.
    b[1] = attachHeight ? attachHeight[slot] - centerOfMass.y : b[1];
    b[3] = a.Stiffness * r;
    b[4] = a.DamperLimits.x;
    b[5] = a.DamperLimits.y;
    // Stiffness and mass both grow by r, and critical damping follows the root of their product,
    // so it grows by r too and the damping ratios hold. At 1500 kg against a setup of 1200, r is
    // 1.25.
    b[6] = a.BumpRate[0] * r;
    b[7] = a.ReboundRate[0] * r;
    b[8] = a.BumpRate[1] * r;
    b[9] = a.ReboundRate[1] * r;
    const float lift = d.SuspensionLift;
    b[10] = a.RestLength + lift;
    b[11] = a.MinLength + lift;
    b[12] = a.MaxLength + lift;
    b[15] = a.StaticLength;
    b[16] = a.ProgressiveRate;
    b[17] = a.ProgressivePower;
    b[18] = a.MinLength + a.BumperLength + lift;
    b[19] = a.BumperConst;
    b[21] = a.BumperRestitution;
  }
}

}  // namespace KGAME
