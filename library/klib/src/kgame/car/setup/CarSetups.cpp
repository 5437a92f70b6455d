/*
 * Loads a car's two physics setups and copies the chosen one into the running car. Build must
 * succeed first: it fills setups_, which Get, Apply and ResetMass read, and a failed Build leaves
 * both places empty. Apply derives the tire and suspension tables, records the setup's values in
 * applied, reconfigures the drivetrain and, on request, calls ResetMass, which passes the mass on
 * to the host.
 */
#include "kgame/car/setup/CarSetups.h"

#include "kgame/car/drivetrain/Drivetrain.h"

namespace KGAME {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The engine's top-speed limit while a setup is applied: no limit in play.
constexpr float kOpenTopSpeed = 1024.0f;

}  // namespace

// The resolved index is checked before it reaches setups_: anything but 0 or 1 gives null, as does
// a place Build has not filled. setups_ keeps ownership, so the pointer dies with the next Build.
CarPhysicsSetup* CarSetups::Get(int index) const {
  const int i = Resolve(index);
  return i == 0 || i == 1 ? setups_[i].get() : nullptr;
}

float CarSetups::GetMass(int index) const {
  const CarPhysicsSetup* setup = Get(index);
  return setup ? setup->Mass : 0.0f;
}

bool CarSetups::Build(const KCORE::String& carTypePath, const KCORE::String& drivingAidsPath,
                      const CarPartList& parts, Drivetrain& drivetrain, CarSetupHost& host, KCORE::PropertyDb* root) {
  setups_[0].reset();
  setups_[1].reset();
  // Both variants are built aside and moved in together at the end, so setups_ never holds just
  // one of the two.
  std::unique_ptr<CarPhysicsSetup> built[2];
  for (int variant = 0; variant < 2; ++variant) {
    auto setup = std::make_unique<CarPhysicsSetup>();
    const KCORE::String owner;
    bool ok = setup->SetParts(parts);
    ok = ok && (root ? setup->LoadFrom(root, carTypePath, variant, owner, drivingAidsPath)
                     : setup->Load(carTypePath, variant, owner, drivingAidsPath));
    ok = ok && setup->ApplyUpgrades();
    if (!ok) return false;
    built[variant] = std::move(setup);
    host.YieldLoading();
  }
  const CarPhysicsSetup& chosen = *built[defaultSetting == 1 ? 1 : 0];
  modelFolder = chosen.DataPath ? chosen.DataPath : "";
  displayName = chosen.Name ? chosen.Name : "";
  displayNameWide.Clear();
  // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9, where a
  // signed char would widen to 0xFFE9.
  for (const char* c = displayName.c_str(); *c; ++c)
    displayNameWide.PushBack(static_cast<KCORE::wchar16>(static_cast<unsigned char>(*c)));

  host.LeaveLoadingLock();
  // Both setups pass through the same engine and gearbox, which are left holding variant 1 until
  // Apply configures them again.
  for (auto& setup : built) {
    drivetrain.engine.Configure(setup->Engine);
    drivetrain.engine.topSpeedLimit = kOpenTopSpeed;
    drivetrain.gearbox.Configure(*setup);
    drivetrain.gearbox.ComputeShiftSpeeds(*setup);
  }
  host.TakeLoadingLock();
  setups_[0] = std::move(built[0]);
  setups_[1] = std::move(built[1]);
  return true;
}

bool CarSetups::Apply(int index, bool resetMass, Drivetrain& drivetrain, CarTireTables& tables, CarSetupHost& host) {
  CarPhysicsSetup* setup = Get(index);
  if (!setup) return false;
  CarPhysicsSetup& s = *setup;
  // The tire and suspension tables are derived first, aside: a setup they
  // refuse leaves the car as it was.
  auto derived = std::make_unique<CarTireTables>(tables);
  if (!derived->BuildAxleSuspension(s) || !derived->ApplyTireSetup(s)) return false;

  current = Resolve(index);
  AppliedSetup& a = applied;
  a.setupMass = s.Mass;
  a.centerOfMass = s.CenterOfMass;
  a.centerOfDownforce = s.CenterOfDownforce;
  a.inertiaScale = s.InertiaScale;
  a.body = s.Body;
  a.antiSpin = s.AntiSpin;
  a.tireTurnAngleIn = s.Steering.TireTurnAngleIn * kDegreesToRadians;
  a.tireTurnAngleOut = s.Steering.TireTurnAngleOut * kDegreesToRadians;
  for (int i = 0; i < 6; ++i) a.tireTurn[i] = s.Steering.TireTurn[i];
  a.steerSpeedFactor = s.Steering.SpeedFactor;
  a.steerTurnRate = s.Steering.TurnRate;
  a.steerSmoothing = s.Steering.Smoothing;
  a.brakes = s.Brakes;
  a.controller = s.Controller;
  a.carDrive = s.CarDrive;
  if (s.TireSkin != tireSkin) {
    tireSkin = s.TireSkin;
    host.OnTireSkinChanged();
  }
  a.aeroHelper = s.AeroHelper;

  drivetrain.engine.Configure(s.Engine);
  drivetrain.gearbox.Configure(s);
  tables = *derived;
  drivetrain.Configure(s);
  // ResetMass reads current and applied.setupMass, so it must follow both assignments above.
  // Without it applied.mass keeps its former value.
  if (resetMass) ResetMass(host);
  host.BuildWheelSuspension();
  drivetrain.engine.topSpeedLimit = kOpenTopSpeed;
  return true;
}

void CarSetups::ResetMass(CarSetupHost& host) {
  applied.mass = applied.setupMass;
  const CarPhysicsSetup* s = Get(current);
  const KCORE::Vector3 offset = host.GetModelOriginOffset();
  applied.centerOfMassOffset = s ? offset + s->CenterOfMass : offset;
  // A zero or negative mass does not reach the host, since its inverse would be infinite or
  // negative.
  if (applied.mass > 0.0f) host.SetBodyMass(applied.mass, 1.0f / applied.mass);
}

}  // namespace KGAME
