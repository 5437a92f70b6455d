/*
 * Fits the parts of the career's selected garage car to a car in a world and reads its figures
 * back, for stock parts, a better part and a set that cannot work.
 */
#include "kgame/career/GarageStatistics.h"

#include <gtest/gtest.h>

#include "../car/component/CarWorld.h"
#include "CareerTestSupport.h"

namespace {

using KCORE::String;

class GarageCarTest : public careertest::CareerFixture {};

TEST_F(GarageCarTest, TheSelectedCarsPartsReachTheCarAndItsFigures) {
  KGAME::Career& career = MakeCareer();
  career.StartNewCareer();
  cartest::CarWorld world;
  KGAME::Car* car = world.AddCar("Data.Cars.Coupe");
  // Building the car world leaves its own pool current; the career's data is in the fixture's.
  KCORE::PropertyPool::MakeCurrent(&pool_);

  KGAME::CarStatistics stock;
  ASSERT_TRUE(KGAME::Garage::UpdateFromGarageCar(career, car, true, stock));
  EXPECT_EQ(car->GetSetup(0)->Parts.Size(), 2u);
  EXPECT_TRUE(stock.partsComplete);
  EXPECT_GT(stock.power, 0.0f);
  EXPECT_GT(stock.topSpeed, 0.0f);
  EXPECT_EQ(stock.classText, KGAME::CarStatistics::ClassText(stock.carClass));
  EXPECT_EQ(stock.drivetrainText, KGAME::CarStatistics::DrivetrainText(stock.drivetrain));
  EXPECT_FALSE(stock.balanceText.IsEmpty());

  // A part bought and fitted in place of the stock engine changes the car.
  KGAME::GarageCarSlot& selected = *career.GetCurrentWrapper()->GetSelectedCar();
  // Slot 0 holds the engine, so this swap raises torque and power, and erasing the slot below
  // leaves no engine.
  selected.car.defaultParts.parts[0] = *database_.FindPart(String("sport_cams"));
  KGAME::CarStatistics tuned;
  ASSERT_TRUE(KGAME::Garage::UpdateFromGarageCar(career, car, true, tuned));
  EXPECT_NE(car->GetSetup(0)->Parts.FindByName("sport_cams"), nullptr);
  EXPECT_GT(tuned.torqueFactor, stock.torqueFactor);
  EXPECT_GT(tuned.power, stock.power);

  // Parts that do not fit (no engine at all) leave the car as it was.
  selected.car.defaultParts.parts.EraseAt(0);
  KGAME::CarStatistics refused;
  EXPECT_FALSE(KGAME::Garage::UpdateFromGarageCar(career, car, true, refused));
  EXPECT_NE(car->GetSetup(0)->Parts.FindByName("sport_cams"), nullptr);
  // A refusal still fills in the figures, taken from the car with its earlier parts, so they equal
  // the tuned ones.
  EXPECT_EQ(refused.power, tuned.power);
}

}  // namespace
