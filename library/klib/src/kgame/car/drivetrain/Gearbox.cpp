/*
 * Holds the gear ratios and shift speeds and decides which gear suits the car's speed, while the
 * owning drivetrain keeps the actual gear state. Gears are numbered -1 for reverse, 0 for neutral
 * and 1 upwards, and the per-gear arrays filled from the setup are indexed by gear + 1.
 * ComputeShiftSpeeds writes its results to the setup, so they reach upshiftSpeed through a later
 * Configure.
 */
#include "kgame/car/drivetrain/Gearbox.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/MathRandom.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

const Engine& Gearbox::GetEngine() const { return owner->engine; }

void Gearbox::Configure(const CarPhysicsSetup& setup) {
  const auto& g = setup.Gearbox;
  DriveWheelRadius = g.DriveWheelRadius;
  NumGears = std::clamp(g.NumGears, 1, kMaxGears);
  ratio[0] = g.Gears[0].x;
  // Neutral takes first gear's ratio but no shift time or inertia.
  ratio[1] = g.Gears[1].x;
  shiftTime[0] = g.Gears[0].y;
  shiftTime[1] = 0.0f;
  gearInertia[0] = g.Gears[0].z;
  gearInertia[1] = 0.0f;
  for (int gear = 1; gear <= kMaxGears; ++gear) {
    ratio[gear + 1] = g.Gears[gear].x;
    shiftTime[gear + 1] = g.Gears[gear].y;
    gearInertia[gear + 1] = g.Gears[gear].z;
  }
  for (int gear = 1; gear <= kMaxGears; ++gear) upshiftSpeed[gear] = 0.0f;
  for (int gear = 1; gear < NumGears; ++gear) upshiftSpeed[gear] = g.UpshiftSpeeds[gear - 1];
  GearboxPeakTorqueRpm = g.GearboxPeakTorqueRpm;
  finalInertia = g.EndRatio.y;
  finalRatio = g.EndRatio.x;
  DownShiftTimeScale = g.DownShiftTimeScale;
  ShiftSuccessChance = g.ShiftSuccessChance;
}

void Gearbox::ComputeShiftSpeeds(CarPhysicsSetup& setup) const {
  const Engine& engine = GetEngine();
  // Shaft rpm per m/s: a 0.3 m radius gives about 31.8, so 10 m/s through ratios 3 and 4 turns the
  // engine at about 3820 rpm.
  const float k = 60.0f / (DriveWheelRadius * 6.2831855f);
  // A gear whose shift point lies beyond the search keeps the search's end.
  for (int gear = 0; gear < kMaxGears; ++gear) setup.Gearbox.UpshiftSpeeds[gear] = 400.0f;
  int g = 1;
  for (float s = 10.0f; s < 400.0f && g < NumGears; s += 0.25f) {
    const float v = s * 0.2777778f;
    const float eg = k * v * Ratio(g) * finalRatio;
    const float en = k * v * Ratio(g + 1) * finalRatio;
    const float tg = engine.GetTorque(eg, v, false) * Ratio(g) * finalRatio;
    const float tn = engine.GetTorque(en, v, false) * Ratio(g + 1) * finalRatio;
    // The shift point is the first speed where the next gear pulls harder at the wheels or this
    // one reaches the red line.
    if (tn > tg || eg >= engine.RedLineRpm) {
      setup.Gearbox.UpshiftSpeeds[g - 1] = s;
      ++g;
    }
  }
  setup.Gearbox.GearboxPeakTorqueRpm = engine.PeakTorqueRpm;
}

// Returns the gear wanted, not a flag; a result equal to the target gear means stay.
int Gearbox::ShouldShift() const {
  const DrivetrainHost* host = owner->GetHost();
  const float forward = host ? host->GetForwardSpeed() : 0.0f;
  const float speed = host ? host->GetSpeed() : 0.0f;
  const float throttle = host ? host->GetThrottle() : 0.0f;
  const Engine& engine = GetEngine();
  int g = owner->GetTargetGear();
  const float w = owner->shaftSpeed * DriveWheelRadius;
  if (g == -1 || g == 0) return engine.rpm > engine.PeakTorqueRpm ? 1 : 0;
  if (g == 1 && throttle < 0.5f && std::fabs(forward) < 1.5f && engine.rpm < engine.IdleRpm) return 0;
  g = std::clamp(g, 1, static_cast<int>(NumGears));
  // Downshifts use the higher of car and wheel speed and upshifts the lower, so neither wheelspin
  // nor locked wheels alone force a change. Downshifts also wait 5 km/h: with second's shift speed
  // at 80, third is entered at 80 and left at 75.
  const float high = std::max(speed, w) * 3.6f;
  while (g > 1 && !(g != NumGears && upshiftSpeed[g] < high) && !(upshiftSpeed[g - 1] - 5.0f < high)) --g;
  const float low = std::min(speed, w) * 3.6f;
  while (g < NumGears && low >= upshiftSpeed[g]) ++g;
  return g;
}

void Gearbox::RequestGear(int gear) {
  bool missed = false;
  if (ShiftSuccessChance < 1.0f) {
    // The factor is 1 / 2^32 and maps the draw to 0..1; a chance of 0.9 misses about one request
    // in ten. A missed request is still passed on, marked as such.
    const float u = static_cast<float>(KCORE::GetThreadRandomMT().Next()) * 2.3283064e-10f;
    missed = u > ShiftSuccessChance;
  }
  owner->RequestGear(gear, missed);
}

int Gearbox::GearForSpeed(float speed) const {
  if (speed < 0.0f) return -1;
  if (speed == 0.0f) return 0;
  const float kmh = speed * 3.6f;
  for (int g = 1; g < NumGears; ++g) {
    if (upshiftSpeed[g] > kmh) return g;
  }
  return NumGears;
}

int Gearbox::GetCurrentGear() const { return owner->GetCurrentGear(); }
int Gearbox::GetTargetGear() const { return owner->GetTargetGear(); }
bool Gearbox::IsShifting() const { return owner->IsShifting(); }
float Gearbox::GetShiftProgress() const { return owner->GetShiftProgress(); }
void Gearbox::SetCurrentGear(int gear) { owner->SetCurrentGear(gear); }

}  // namespace KGAME
