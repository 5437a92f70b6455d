#pragma once
// What the garage shows of the player's car: a few figures and three words
// (class, drive balance, drivetrain), and the garage's hand-over of the
// selected car's installed parts to the car at "Cars.Car0".

#include <cstdint>

#include "kcore/text/String.h"

namespace KGAME {

class Car;
class Career;

struct CarStatistics {
  bool partsComplete = false;
  float topSpeed = 0.0f;        // km/h
  float lowSpeedTorque = 0.0f;  // at 1,500 rpm
  float power = 0.0f;           // kW
  float torqueFactor = 0.0f;
  float mass = 0.0f;
  float driveLineValue = 0.0f;
  float frontShare = 0.0f;
  uint32_t drivetrain = 0;  // 1 rear, 2 front, 3 all wheels
  uint32_t topGear = 0;
  int32_t totalHeat = 0;
  int32_t totalPrice = 0;
  int32_t carClass = 1;
  KCORE::WString balanceText;
  KCORE::WString drivetrainText;
  KCORE::WString classText;

  // Fills the record from the car's default setup; without a car only the
  // texts are emptied.
  void FromCar(Car* car);
  void Clear();

  // Class 3 above 260 kW, 2 above 150 kW, else 1.
  static int32_t ClassOfPower(float kilowatts);
  static KCORE::WString ClassText(int32_t carClass);
  static KCORE::WString BalanceText(float frontShare);
  static KCORE::WString DrivetrainText(uint32_t drivetrain);
};

namespace Garage {

// Gives the car the installed parts of the current wrapper's selected car
// (none when no car is owned) when `reapply` is set, lets it apply its setup
// again, then fills the statistics from it. False when the car could not
// take the parts (they do not fit; the car keeps its setup).
bool UpdateFromGarageCar(Career& career, Car* car, bool reapply, CarStatistics& statistics);

// Entering the garage: the rewards of the last race are paid (by `pay`,
// the challenge manager's when it exists) once, the results flag cleared.
// True when rewards were due.
template <class Pay>
bool PayRaceRewards(Career& career, Pay pay);
// The same with the career's challenge manager paying.
bool PayRaceRewards(Career& career);

}  // namespace Garage
}  // namespace KGAME

#include "kgame/career/Career.h"

template <class Pay>
bool KGAME::Garage::PayRaceRewards(Career& career, Pay pay) {
  if (!career.HasRaceResults()) return false;
  pay();
  career.ClearRaceResults();
  return true;
}
