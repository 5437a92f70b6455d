/*
 * Checks which sheet class the property manager builds, depending on whether the game's loader is
 * initialised before or after it. Both tests define a boost level of 3 for the ramp, then look
 * sheets up by name and use dynamic_cast to tell the game's class from another. The ramp's level
 * shows whether the defined record reached the sheet: 3 when the loader's Init runs first, -1 when
 * the manager's does.
 */
#include <gtest/gtest.h>

#include "../../kvisual/ManagerFixture.h"
#include "GameSpecificSheet.h"

namespace {

class GameSpecificSheetLoaderTest : public kvisualtest::ManagerFixture {};

TEST_F(GameSpecificSheetLoaderTest, SheetsMadeOnceTheLoaderExistsAreTheGamesAndStaySoAfterIt) {
  Define("Data.ObjectProperties.Gameplay.Ramp.BoostLevel", 3);
  KVISUAL::ObjectPropertyManager* manager = Make();
  manager->Init();
  KVISUAL::ObjectPropertySheet* before = manager->GetSheet(KCORE::String("g.unknown"));
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(dynamic_cast<GameSpecificSheet*>(before), nullptr);

  auto* loader = new GameSpecificSheetLoader(client_.get(), "Game", "GameSpecificSheetLoader");
  loader->Init();
  // The manager read its records before: a new sheet starts from the
  // game's defaults.
  auto* ramp = dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String("g.ramp")));
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->boostLevel, -1);
  EXPECT_EQ(ramp->actAsStatic, 0);
  // A sheet made before keeps its kind.
  EXPECT_EQ(manager->GetSheet(KCORE::String("g.unknown")), before);
  loader->Release();

  // A name not used before is needed here, since a repeated lookup returns the sheet already made.
  auto* after = dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String("g.other")));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->boostLevel, -1);
}

TEST_F(GameSpecificSheetLoaderTest, AManagerMadeAfterTheLoaderGetsTheGamesSheetsWhenTheLoaderStarts) {
  Define("Data.ObjectProperties.Gameplay.Ramp.BoostLevel", 3);
  auto* loader = new GameSpecificSheetLoader(client_.get(), "Game", "GameSpecificSheetLoader");
  KVISUAL::ObjectPropertyManager* manager = Make();
  // The loader's Init must precede the manager's, or boostLevel below would be -1.
  loader->Init();
  manager->Init();
  EXPECT_NE(dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String("g.any"))), nullptr);
  auto* ramp = dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String("g.ramp")));
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->boostLevel, 3);
  EXPECT_NE(dynamic_cast<GameSpecificSheet*>(manager->GetDefaultSheet()), nullptr);
  loader->Release();
}

}  // namespace
