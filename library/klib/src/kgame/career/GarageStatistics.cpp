/*
 * Gathers the figures shown for a car, such as power, class, balance and price, and refits the
 * garage's selected parts before reading them. FromCar reads the numbers from the car's setup and
 * drivetrain first, then derives the class and texts from them. UpdateFromGarageCar applies parts
 * and afterwards calls FromCar, so the statistics describe the car as it ended up.
 */
#include "kgame/career/GarageStatistics.h"

#include "kgame/car/component/Car.h"
#include "kgame/car/setup/CarPerformance.h"
#include "kgame/career/Career.h"
#include "kgame/career/Challenges.h"

namespace KGAME {

// The limits belong to the lower class: exactly 260 kW is still class 2 and exactly 150 kW still
// class 1.
int32_t CarStatistics::ClassOfPower(float kilowatts) {
  if (kilowatts > 260.0f) return 3;
  if (kilowatts > 150.0f) return 2;
  return 1;
}

KCORE::WString CarStatistics::ClassText(int32_t carClass) {
  if (carClass == 3) return KCORE::WString(u"Class 3");
  if (carClass == 2) return KCORE::WString(u"Class 2");
  return KCORE::WString(u"Class 1");
}

// Takes the front share of the drive, from 0 for all rear to 1 for all front. The tests run
// upwards and the first match wins, so their order matters. Just the exact value 0.5 is called
// mid.
KCORE::WString CarStatistics::BalanceText(float f) {
  if (f < 0.05f) return KCORE::WString(u"all rear");
  if (f < 0.2f) return KCORE::WString(u"rear dominates");
  if (f < 0.4f) return KCORE::WString(u"rear");
  if (f < 0.5f) return KCORE::WString(u"slightly rear");
  if (f == 0.5f) return KCORE::WString(u"mid");
  if (f <= 0.6f) return KCORE::WString(u"slightly front");
  if (f <= 0.8f) return KCORE::WString(u"front");
  if (f <= 0.95f) return KCORE::WString(u"front dominates");
  return KCORE::WString(u"all front");
}

KCORE::WString CarStatistics::DrivetrainText(uint32_t drivetrain) {
  switch (drivetrain) {
    case 1: return KCORE::WString(u"RWD");
    case 2: return KCORE::WString(u"FWD");
    case 3: return KCORE::WString(u"4WD");
    default: return KCORE::WString();
  }
}

void CarStatistics::Clear() {
  *this = CarStatistics();
}

void CarStatistics::FromCar(Car* car) {
  CarPhysicsSetup* setup = car ? car->GetSetup(2) : nullptr;
  if (!setup) {
    balanceText.Clear();
    drivetrainText.Clear();
    classText.Clear();
    return;
  }
  const Drivetrain& drivetrainState = car->GetDrivetrain();
  const Engine& engine = drivetrainState.engine;
  partsComplete = setup->HasValidParts();
  topSpeed = GetEstimatedTopSpeed(*setup, drivetrainState);
  lowSpeedTorque = engine.GetTorque(1500.0f, 0.0f, false);
  power = 0.0f;
  // Peak power is searched in steps of 100 rpm up to the cut-off. Torque times rpm times two pi
  // over 60 gives watts, and 1000 makes them kilowatts: 400 Nm at 6000 rpm is about 251 kW, which
  // is class 2.
  for (float rpm = 100.0f; rpm <= engine.GetCutOffRpm(); rpm += 100.0f) {
    const float kw = engine.GetTorque(rpm, 0.0f, false) * rpm * 6.2831853f / 60.0f / 1000.0f;
    if (kw > power) power = kw;
  }
  torqueFactor = engine.TorqueScale;
  mass = car->GetMass(2);
  // The setup stores the rear share, so 0.75 there becomes 0.25 here and reads as rear.
  frontShare = 1.0f - setup->Transmission.PowerDistributionFR;
  driveLineValue = setup->Transmission.PowerDistributionFR;
  drivetrain = static_cast<uint32_t>(drivetrainState.driveType);
  topGear = static_cast<uint32_t>(drivetrainState.gearbox.NumGears);
  totalHeat = setup->TotalHeat;
  totalPrice = setup->TotalPrice;
  carClass = ClassOfPower(power);
  classText = ClassText(carClass);
  balanceText = BalanceText(frontShare);
  drivetrainText = DrivetrainText(drivetrain);
}

namespace Garage {

bool UpdateFromGarageCar(Career& career, Car* car, bool reapply, CarStatistics& statistics) {
  bool fitted = true;
  if (car && reapply) {
    CareerWrapper* wrapper = career.GetCurrentWrapper();
    const GarageCarSlot* selected = wrapper ? wrapper->GetSelectedCar() : nullptr;
    CarPartList parts;
    // Without a selected car the list stays empty, and that empty list is what gets fitted.
    if (selected) parts = selected->car.defaultParts;
    CarPhysicsSetup* setup = car->GetSetup(0);
    if (setup) {
      // Parts that do not fit keep the setup the car has.
      const CarPartList previous = setup->Parts;
      fitted = setup->SetParts(parts) && setup->ApplyUpgrades();
      // A failed SetParts or ApplyUpgrades may leave the setup partly changed, so the earlier
      // parts are put back and applied before the car takes the setup. The caller learns of it
      // through the false result.
      if (!fitted) {
        setup->SetParts(previous);
        setup->ApplyUpgrades();
      }
      car->ApplySetup(0, true);
    }
  }
  statistics.FromCar(car);
  return fitted;
}

}  // namespace Garage

// Hands the challenge payout to the other overload as a callback. A career without a challenge
// manager pays nothing for challenges.
bool Garage::PayRaceRewards(Career& career) {
  return PayRaceRewards(career, [&career] {
    if (ChallengeManager* challenges = career.FindChallengeManager()) challenges->PayCompletedRewards();
  });
}

}  // namespace KGAME
