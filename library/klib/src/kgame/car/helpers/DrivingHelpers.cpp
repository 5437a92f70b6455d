#include "kgame/car/helpers/DrivingHelpers.h"

#include "kcollide/body/Body.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/wheel/TireModel.h"

namespace KGAME {

float ContactFraction(int32_t inUse, int32_t inContact) {
  return inUse > 0 ? static_cast<float>(inContact) / static_cast<float>(inUse) : 0.0f;
}

void DrivingHelperSettings::FromSetup(const CarPhysicsSetup& setup) { (void)setup; }
void DriftHelperSettings::Read(const KCORE::String& databasePath) { (void)databasePath; }

void DrivingHelperState::Reset() {
  drifting = 0;
  handbrakeTimeMs = 0;
  rearGripFactor = 1.0f;
  pitch.Reset();
  heading.Reset();
  roll.Reset();
}

void ApplyDrivingHelpers(KC::Body& body, const DrivingHelperInputs& car, const DrivingHelperSettings& settings,
                         const DriftHelperSettings& drift, DrivingHelperState& state) {
  (void)body;
  (void)car;
  (void)settings;
  (void)drift;
  (void)state;
}

}  // namespace KGAME
