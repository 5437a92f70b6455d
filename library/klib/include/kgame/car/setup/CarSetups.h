#pragma once
// The car's two physics setups (0 as its player drives it, 1 its AI
// variant) and the values of the one applied: building both, applying one
// (which configures the engine, gearbox, drivetrain, tire tables and axle
// suspension) and resetting the mass and centre of mass on request.

#include <cstdint>
#include <memory>

#include "kcore/math/Vector.h"
#include "kcore/text/String.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"

namespace KCORE {
class PropertyDb;
}

namespace KGAME {

class Drivetrain;

// What building and applying setups need of the car beyond its drivetrain
// and tables. The car component implements it.
class CarSetupHost {
 public:
  virtual ~CarSetupHost() = default;
  // The model's origin offset from the vehicle record.
  virtual KCORE::Vector3 GetModelOriginOffset() const { return {}; }
  // The rigid body's mass and inverse mass.
  virtual void SetBodyMass(float /*mass*/, float /*inverseMass*/) {}
  // Rebuilds the per-wheel suspension records (which give every tire in
  // use its mass, inertia and radius) from the tables.
  virtual void BuildWheelSuspension() {}
  // The fitted tires' skin changed: the car starts a full reload when its
  // reload state is idle.
  virtual void OnTireSkinChanged() {}
  // The loading window around the setups' reads.
  virtual void YieldLoading() {}
  virtual void LeaveLoadingLock() {}
  virtual void TakeLoadingLock() {}
};

// The applied setup's values the car's step and controllers read.
struct AppliedSetup {
  float setupMass = 0.0f;  // the applied setup's Mass
  float mass = 0.0f;       // the mass the step and suspension use
  KCORE::Vector3 centerOfMass;
  KCORE::Vector3 centerOfDownforce;
  KCORE::Vector3 inertiaScale{1.0f, 1.0f, 1.0f};
  KCORE::Vector3 centerOfMassOffset;  // model origin offset + CenterOfMass
  CarPhysicsSetup::BodyGroup body{};
  CarPhysicsSetup::AntiSpinGroup antiSpin{};
  float tireTurnAngleIn = 0.0f;   // radians
  float tireTurnAngleOut = 0.0f;  // radians
  float tireTurn[6] = {};
  KCORE::Vector3 steerSpeedFactor, steerTurnRate;
  float steerSmoothing = 0.0f;
  CarPhysicsSetup::BrakesGroup brakes{};
  CarPhysicsSetup::ControllerGroup controller{};
  CarPhysicsSetup::AeroHelperGroup aeroHelper{};
  CarPhysicsSetup::CarDriveGroup carDrive{};
};

class CarSetups {
 public:
  static constexpr int kDefault = 2;  // the index that stands for DefaultSetting

  CarSetups() = default;
  CarSetups(const CarSetups&) = delete;
  CarSetups& operator=(const CarSetups&) = delete;

  // Drops both setups, then loads setup 0 from the car type's table and 1
  // from its AI variant, each with a copy of the fitted parts and their
  // upgrades applied. The model folder and display name come from the
  // default setup. The engine and gearbox are configured from each in turn
  // to compute its shift speeds. False, with both setups dropped, when a
  // setup is refused (reported through the database's fatal report). A
  // null root reads the current binary database.
  bool Build(const KCORE::String& carTypePath, const KCORE::String& drivingAidsPath, const CarPartList& parts,
             Drivetrain& drivetrain, CarSetupHost& host, KCORE::PropertyDb* root = nullptr);

  // Makes a setup current and copies it into the car; false when the index
  // or the setup is not usable (nothing is then changed) or its tire or
  // suspension values are refused.
  bool Apply(int index, bool resetMass, Drivetrain& drivetrain, CarTireTables& tables, CarSetupHost& host);
  // The car's mass becomes the setup mass, the centre-of-mass offset the
  // model offset plus the setup's centre of mass, and so the body's mass.
  void ResetMass(CarSetupHost& host);

  // Index 2 reads the setup DefaultSetting names.
  CarPhysicsSetup* Get(int index) const;
  float GetMass(int index) const;
  int Resolve(int index) const { return index == kDefault ? defaultSetting : index; }
  bool IsBuilt() const { return setups_[0] && setups_[1]; }

  int defaultSetting = 0;
  int current = 0;
  AppliedSetup applied;
  KCORE::String tireSkin;
  KCORE::String modelFolder;
  KCORE::String displayName;
  KCORE::WString displayNameWide;

 private:
  std::unique_ptr<CarPhysicsSetup> setups_[2];
};

}  // namespace KGAME
