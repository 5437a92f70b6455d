// Installed parts change the stock record; the engine setup and its torque
// table are derived from the engine keys.

#include <cmath>
#include <cstring>

#include "kcore/database/PropertyDb.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "SetupReader.h"

namespace KGAME {

// The list is stored before it is tested, so an invalid one stays in place and HasValidParts goes
// on returning false for it under the same owner.
bool CarPhysicsSetup::SetParts(const CarPartList& parts) {
  Parts = parts;
  return Parts.IsValid(OwnerPath);
}

bool CarPhysicsSetup::HasValidParts() const { return Parts.IsValid(OwnerPath); }

// Rebuilds the totals from the saved base values, applies the parts and then derives the engine
// setup. Call it after a load and again whenever the parts change.
bool CarPhysicsSetup::ApplyUpgrades() {
  Mass = BaseMass;
  EngineData.TorqueScale = BaseTorqueScale;
  TotalHeat = 0;
  TotalPrice = 0;
  bool ok = true;
  const int top = Parts.CountTopSlotParts("*");
  // Top-slot parts go first: a core part rereads its whole section, which would wipe out changes
  // already made by sub-slot parts, such as added torque scale.
  for (int i = 0; i < top; ++i) ok = ApplyPart(*Parts.FindTopSlotPart(i, "*")) && ok;
  const int sub = Parts.CountSubSlotParts("*");
  for (int i = 0; i < sub; ++i) ok = ApplyPart(*Parts.FindSubSlotPart(i, "*")) && ok;
  // Must follow the parts, because it copies the engine keys they have changed.
  ok = FinalizeEngine() && ok;
  // A split below 0.5 counts as front drive, the same border FillPerformanceEstimate uses. It is
  // set here because parts may replace both the split and the tires.
  Gearbox.DriveWheelRadius =
      Transmission.PowerDistributionFR < 0.5f ? FrontTires.Tire.Radius : RearTires.Tire.Radius;
  if (ok && !(Mass > 0.0f)) {
    K_FATAL("Car '%s': key 'Mass' is not above zero with the installed parts", CarPath.c_str());
    ok = false;
  }
  return ok;
}

bool CarPhysicsSetup::ApplyPart(const CarUpgradePart& part) {
  const float f = part.GetPerformanceFactor();
  bool ok = true;
  // Only a top-slot part with a core table replaces a section. Other parts contribute just the
  // sums below.
  if (!part.CorePart.IsEmpty() && part.InTopSlot) {
    const char* table = part.CorePart.c_str();
    const KCORE::String& slot = part.Slot;
    if (slot == "Body") {
      ok = ReadBody(table);
    } else if (slot == "Engine") {
      ok = ReadEngine(table);
      // The factor is applied straight after a fresh read, here and in the other slots, so it does
      // not pile up when upgrades are applied again.
      EngineData.TorqueScale *= f;
    } else if (slot == "Tires") {
      ok = ReadTires(table, FrontTires.Tire);
      ok = ReadTires(table, RearTires.Tire) && ok;
    } else if (slot == "Transmission") {
      ok = ReadTransmission(table);
    } else if (slot == "Gearbox") {
      ok = ReadGearbox(table);
      Gearbox.ShiftSuccessChance *= f;
    } else if (slot == "Suspension") {
      ok = ReadSuspension(table);
      Suspension.Front.BumpDamp.x *= f;
      Suspension.Front.BumpDamp.y *= f;
      Suspension.Front.ReboundDamp.x *= f;
      Suspension.Front.ReboundDamp.y *= f;
      Suspension.Rear.BumpDamp.x *= f;
      Suspension.Rear.BumpDamp.y *= f;
      Suspension.Rear.ReboundDamp.x *= f;
      Suspension.Rear.ReboundDamp.y *= f;
    } else if (slot == "Brakes") {
      ok = ReadBrakes(table);
      Brakes.BrakeTorque *= f;
    }
  }
  // Power is added after any scaling: a table scale of 1.0, factor 1.1 and Power 0.2 give 1.1 +
  // 0.22 = 1.32.
  EngineData.TorqueScale += f * part.Power;
  Mass += part.Mass;
  // Positive heat counts in full, negative heat only by the factor and cut toward zero: -5 at
  // factor 0.5 gives -2.
  TotalHeat += part.Heat >= 0 ? part.Heat : static_cast<int32_t>(f * static_cast<float>(part.Heat));
  TotalPrice += part.Price;
  if (part.Slot == "Tires") TireSkin = part.Skin;
  return ok;
}

bool CarPhysicsSetup::FinalizeEngine() {
  const EngineKeys& k = EngineData;
  EngineSetup& e = Engine;
  e.PeakPowerRpm = k.PeakPowerRpm;
  e.PeakPower = k.PeakPower * 1000.0f;
  e.PeakTorqueRpm = k.PeakTorqueRpm;
  e.PeakTorque = k.PeakTorque;
  e.RedLineRpm = k.RedLineRpm;
  e.ZeroPowerRpm = k.ZeroPowerRpm;
  e.IdleRpm = k.IdleRpm;
  e.RpmLimit = k.RpmLimit;
  e.ClutchSlipRpm = k.ClutchSlipRpm;
  e.RpmLimiterDelay = k.RpmLimiterDelay;
  e.InertiaEngine = k.InertiaEngine;
  e.EngineFriction = k.EngineFriction;
  const char* badKey = nullptr;
  bool ok = BuildTorqueTable(e.TorqueTable, EngineSetup::kTableSize, k, e.PeakPower, &badKey);
  if (!ok) {
    K_FATAL("Car '%s': key '%s' of the engine gives a torque curve knot at or below the one before it",
            CarPath.c_str(), badKey);
  }

  // The curve is bound once; later calls keep the existing binding.
  if (!e.TurboCurve.IsBound() && root_) {
    SetupReader r(root_, CarPath.c_str());
    if (KCORE::PropertyDb* car = r.Table(CarPath.c_str())) {
      const char* base = r.Text(car, "DatabasePath");
      if (r.Ok()) {
        KCORE::String path = base;
        // Adds a dot only if the base lacks one at its end. Testing base[0] first keeps the length
        // minus one from wrapping on empty text.
        path += base[0] && base[std::strlen(base) - 1] != '.' ? ".TurboAcceleration" : "TurboAcceleration";
        e.TurboCurve.Bind(KCORE::PropertyPath(path), KCORE::HermiteCurve(), 2);
      }
    }
    ok = r.Ok() && ok;
  }
  e.TurboAcceleration = k.TurboAcceleration;
  e.ReverseTurboScale = k.ReverseTurboScale;
  e.TorqueScale = k.TorqueScale;
  return ok;
}

bool CarPhysicsSetup::BuildTorqueTable(float* table, int count, const EngineKeys& keys, float peakPowerWatts,
                                       const char** badKey) {
  // Entries outside the curve stay zero, and so does the whole table if a check below fails.
  for (int i = 0; i < count; ++i) table[i] = 0.0f;
  const float x[5] = {keys.ZeroPowerRpm, keys.PeakTorqueRpm, keys.PeakPowerRpm, keys.RedLineRpm, keys.AuxLineRpm};
  static const char* const kKnotKeys[5] = {"ZeroPowerRpm", "PeakTorqueRpm", "PeakPowerRpm", "RedLineRpm",
                                           "AuxLineRpm"};
  // Coincident or reversed knots would divide by zero or step backwards.
  for (int s = 1; s < 5; ++s) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(x[s] > x[s - 1])) {
      if (badKey) *badKey = kKnotKeys[s];
      return false;
    }
  }
  if (!(keys.PeakTorque > 0.0f)) {
    if (badKey) *badKey = "PeakTorque";
    return false;
  }
  // Power is torque times angular speed, and 0.10471976 turns rpm into rad/s: 300 at 4000 rpm
  // gives about 125664 watts.
  const float y[5] = {0.0f, keys.PeakTorque * keys.PeakTorqueRpm * 0.10471976f, peakPowerWatts,
                      keys.RedLinePower * peakPowerWatts, keys.AuxLinePower * peakPowerWatts};
  for (int i = 0; i < count; ++i) {
    // Entry i stands for 100 * i rpm, so entry 40 is 4000 rpm.
    const float rpm = 100.0f * static_cast<float>(i);
    if (rpm <= x[0] || rpm >= x[4]) continue;
    float p;
    if (rpm <= x[1]) {
      p = y[1] * (rpm - x[0]) / (x[1] - x[0]);
    } else {
      // Finds the segment holding rpm. With knots at 0, 4000, 6000, 7000 and 8000, 6500 rpm gives
      // s = 2 and t = 0.5.
      int s = 0;
      while (s < 3 && !(rpm <= x[s + 1])) ++s;
      const float t = (rpm - x[s]) / (x[s + 1] - x[s]);
      const float p0 = s == 0 ? y[0] : y[s - 1];
      const float p1 = y[s];
      const float p2 = y[s + 1];
      const float p3 = s == 3 ? y[4] : y[s + 2];
      // A Catmull-Rom spline through the power knots: it gives p1 at t = 0 and p2 at t = 1. The
      // last segment has no knot beyond it and repeats the final one.
      p = p1 + t * (0.5f * p2 - 0.5f * p0) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
          t * t * t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
    }
    // Power is turned back into torque and divided by the peak, so the table holds 1 at the
    // peak-torque rpm when that falls on an entry.
    table[i] = p / (rpm * 0.10471976f) / keys.PeakTorque;
  }
  return true;
}

}  // namespace KGAME
