/*
 * Checks how the game's own flags, boostLevel and actAsStatic, travel with a property sheet. The
 * first test drives sheets by hand through reading, overlaying and copying. The second lets an
 * ObjectPropertyManager build them from pool values and then reload them.
 */
#include "GameSpecificSheet.h"

#include <gtest/gtest.h>

#include "../kvisual/ManagerFixture.h"

namespace {

class GameSpecificSheetTest : public kvisualtest::ManagerFixture {};

TEST_F(GameSpecificSheetTest, BoostLevelFollowsTheSheetRules) {
  Define("Boost.BoostLevel", 2);
  Define("Boost.ActAsStatic", false);
  Define("Plain.Friction", 0.3f);

  GameSpecificSheet fresh;
  EXPECT_EQ(fresh.boostLevel, -1);
  EXPECT_EQ(fresh.actAsStatic, 0);
  EXPECT_TRUE(fresh.GetDefinedNames().IsEmpty());

  GameSpecificSheet boost;
  // A second read of the same table must not list the names again, so two names remain.
  boost.Read(Table("Boost"));
  boost.Read(Table("Boost"));
  EXPECT_EQ(boost.boostLevel, 2);
  EXPECT_EQ(boost.GetDefinedNames().Size(), 2u);

  GameSpecificSheet plain;
  plain.Read(Table("Plain"));
  plain.boostLevel = 7;  // held but not set by a table
  GameSpecificSheet target;
  target.boostLevel = 4;
  // Overlay passes on just the values a table defined, so the 7 is ignored and the 4 stays.
  target.Overlay(plain);
  EXPECT_EQ(target.boostLevel, 4);
  target.Overlay(boost);
  EXPECT_EQ(target.boostLevel, 2);

  GameSpecificSheet copy;
  copy.CopyFrom(boost);
  EXPECT_EQ(copy.boostLevel, 2);
  GameSpecificSheet base;
  // CopyBaseFrom leaves the game flags out, so boostLevel keeps its default of -1.
  base.CopyBaseFrom(boost);
  EXPECT_EQ(base.boostLevel, -1);
}

TEST_F(GameSpecificSheetTest, TheManagersSheetsCarryTheGameFlags) {
  Define("Data.ObjectProperties.Gameplay.Ramp.BoostLevel", 3);
  Define("Data.ObjectProperties.Gameplay.Ramp.Steel.ActAsStatic", true);
  Define("Data.ObjectProperties.Surface.Steel.Friction", 0.4f);
  KVISUAL::ObjectPropertyManager* manager = Make();
  // The creator goes in before Init, and the casts below rely on the sheets having this type.
  manager->SetSheetCreator(&CreateGameSpecificSheet);
  manager->Init();

  struct Case {
    const char* list;
    int32_t boostLevel;
    uint8_t actAsStatic;
    float friction;
  } cases[] = {
      {"", -1, 0, 0.85f},
      {"g.ramp", 3, 0, 0.85f},
      {"s.steel#g.ramp.steel", 3, 1, 0.4f},
      {"g.unknown", -1, 0, 0.85f},
  };
  for (const Case& c : cases) {
    auto* sheet = dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String(c.list)));
    ASSERT_NE(sheet, nullptr) << c.list;
    EXPECT_EQ(sheet->boostLevel, c.boostLevel) << c.list;
    EXPECT_EQ(sheet->actAsStatic, c.actAsStatic) << c.list;
    EXPECT_FLOAT_EQ(sheet->surface.friction, c.friction) << c.list;
  }

  // Reload: the sheets stay and the overlays apply the new values.
  auto* ramp = dynamic_cast<GameSpecificSheet*>(manager->GetSheet(KCORE::String("g.ramp")));
  pool_.SetValue(KCORE::PropertyPath("Data.ObjectProperties.Gameplay.Ramp.BoostLevel"), 5);
  manager->Reload();
  // The pointer must not change, because holders of a sheet see new values through it.
  EXPECT_EQ(manager->GetSheet(KCORE::String("g.ramp")), ramp);
  EXPECT_EQ(ramp->boostLevel, 5);
}

}  // namespace
