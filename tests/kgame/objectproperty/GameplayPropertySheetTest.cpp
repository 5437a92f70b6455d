/*
 * Follows the static flag of a gameplay sheet from property tables through reading, overlaying and
 * copying. Read fills both values and the list of defined names, and Overlay goes by that list.
 * Later steps reuse the merged and copied sheets, so their order matters.
 */
#include "kgame/objectproperty/GameplayPropertySheet.h"

#include <gtest/gtest.h>

#include "../../kvisual/PropertyFixture.h"

namespace {

using KGAME::GameplayPropertySheet;

class GameplayPropertySheetTest : public kvisualtest::PropertyFixture {};

TEST_F(GameplayPropertySheetTest, ActAsStaticIsReadMergedAndCopied) {
  Define("Static.ActAsStatic", true);
  Define("Static.Mass", 3.0f);
  Define("Loose.Friction", 0.2f);
  Define("Wrong.ActAsStatic", 1.0f);

  GameplayPropertySheet fresh;
  EXPECT_EQ(fresh.actAsStatic, 0);

  // Wrong holds the flag as a float, so it is neither read nor recorded: value 0, no names.
  struct Case {
    const char* table;
    uint8_t actAsStatic;
    size_t names;
  } cases[] = {{"Loose", 0, 1}, {"Wrong", 0, 0}, {"Static", 1, 2}};
  for (const Case& c : cases) {
    GameplayPropertySheet sheet;
    sheet.Read(Table(c.table));
    sheet.Read(Table(c.table));  // twice: each name once
    EXPECT_EQ(sheet.actAsStatic, c.actAsStatic) << c.table;
    EXPECT_EQ(sheet.GetDefinedNames().Size(), c.names) << c.table;
  }

  GameplayPropertySheet source;
  source.Read(Table("Static"));
  GameplayPropertySheet merged;
  merged.Overlay(source);
  EXPECT_EQ(merged.actAsStatic, 1);
  EXPECT_TRUE(merged.Defines("ActAsStatic"));

  // A sheet that never set it leaves the target's value, whatever it holds.
  GameplayPropertySheet unset;
  unset.actAsStatic = 0;
  merged.Overlay(unset);
  EXPECT_EQ(merged.actAsStatic, 1);

  GameplayPropertySheet copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.actAsStatic, 1);
  EXPECT_FLOAT_EQ(copy.surface.mass, 3.0f);
  GameplayPropertySheet baseOnly;
  // The defined names belong to the base, so the name arrives while the flag itself stays 0.
  baseOnly.CopyBaseFrom(source);
  EXPECT_EQ(baseOnly.actAsStatic, 0);
  EXPECT_TRUE(baseOnly.Defines("ActAsStatic"));

  // From a plain sheet only the base is copied.
  KVISUAL::ObjectPropertySheet* plain = KVISUAL::CreateObjectPropertySheet();
  plain->surface.density = 8.0f;
  // Density was assigned directly, not read, yet it is copied; the flag keeps the 1 copied earlier
  // from source.
  copy.CopyFrom(*plain);
  EXPECT_EQ(copy.actAsStatic, 1);
  EXPECT_FLOAT_EQ(copy.surface.density, 8.0f);
  delete plain;
}

}  // namespace
