/*
 * A single property sheet is tested here without a manager: its starting values, reading from a
 * table, copying and overlaying. Beside its values a sheet keeps the names of the properties that
 * tables gave it, and this list decides what an overlay passes on, so most tests check values and
 * names together. Effect properties are stored as numbers looked up through the current
 * EffectFinder, which is shared state that the fixture replaces for the length of each test.
 */
#include "kvisual/objectproperty/ObjectPropertySheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PropertyFixture.h"
#include "kcore/math/Color.h"
#include "kvisual/effect/EffectFinder.h"

namespace {

using KVISUAL::ObjectPropertySheet;

// Keeps the order of the names, since the tests compare order as well as content.
std::vector<std::string> Names(const ObjectPropertySheet& sheet) {
  std::vector<std::string> names;
  for (const KCORE::String& name : sheet.GetDefinedNames()) names.emplace_back(name.c_str());
  return names;
}

// Knows "fx.dust" (3) and "fx.sparks" (9).
class TestFinder final : public KVISUAL::EffectFinder {
 public:
  // 0 is the answer for an unknown name, so no real effect may use it.
  uint32_t FindEffect(const char* name) const override {
    const std::string text = name;
    return text == "fx.dust" ? 3 : (text == "fx.sparks" ? 9 : 0);
  }
};

class ObjectPropertySheetTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    // SetCurrent returns the finder it replaces, which is kept for TearDown to put back.
    previous_ = KVISUAL::EffectFinder::SetCurrent(&finder_);
  }
  // The finder is a member of this fixture and dies with it, so the shared pointer must be set
  // back before that. This also undoes a test that set the current finder to null.
  void TearDown() override {
    KVISUAL::EffectFinder::SetCurrent(previous_);
    PropertyFixture::TearDown();
  }
  TestFinder finder_;
  KVISUAL::EffectFinder* previous_ = nullptr;
};

TEST_F(ObjectPropertySheetTest, NewSheetHoldsTheDefaults) {
  ObjectPropertySheet sheet;
  EXPECT_FLOAT_EQ(sheet.surface.mass, -1.0f);
  EXPECT_FLOAT_EQ(sheet.surface.density, 2.0f);
  EXPECT_FLOAT_EQ(sheet.surface.friction, 0.85f);
  EXPECT_FLOAT_EQ(sheet.surface.restitution, 0.015f);
  EXPECT_EQ(sheet.body.inertiaType, 1);
  EXPECT_FLOAT_EQ(sheet.body.aeroDragForce, 0.9f);
  EXPECT_FLOAT_EQ(sheet.body.decomposeInheritVelocityMinMax.y, 1.0f);
  EXPECT_FLOAT_EQ(sheet.traffic.dampRebound, 0.45f);
  EXPECT_FLOAT_EQ(sheet.traffic.lMax, 0.51f);
  EXPECT_FLOAT_EQ(sheet.traffic.tireFrictionZ.x, 1.2f);
  EXPECT_TRUE(sheet.traffic.soundPath.IsEmpty());
  EXPECT_EQ(sheet.sheetIndex, 0u);
  // Starting values do not count as defined; only values read from a table get a name.
  EXPECT_TRUE(sheet.GetDefinedNames().IsEmpty());
}

TEST_F(ObjectPropertySheetTest, ReadTakesWhatTheTableHoldsAndNamesItOnce) {
  // A property no sheet knows: reading this table must change nothing and name nothing.
  Define("Empty.Unrelated", 5.0f);
  Define("One.Friction", 0.25f);
  // Defined on purpose in another order than the sheet reads them, with Mass last, so that the
  // check of the names below can tell the two orders apart.
  Define("All.CrashPushLinear", 4.0f);
  Define("All.SoundPath", KCORE::String("audio.crash"));
  Define("All.TireFrictionX", KCORE::Vector2(2.0f, 3.0f));
  Define("All.InfiniteMass", true);
  Define("All.DamageThreshold", 7.0f);
  Define("All.DecomposeInheritVelocityMinMax", KCORE::Vector2(0.5f, 0.75f));
  Define("All.CollisionColor", KCORE::Color(0xFF102030u));
  Define("All.Mass", 12.0f);

  ObjectPropertySheet sheet;
  sheet.Read(Table("Empty"));
  EXPECT_TRUE(sheet.GetDefinedNames().IsEmpty());
  EXPECT_FLOAT_EQ(sheet.surface.friction, 0.85f);

  sheet.Read(Table("One"));
  // The second read of the same table must not list "Friction" twice.
  sheet.Read(Table("One"));
  EXPECT_FLOAT_EQ(sheet.surface.friction, 0.25f);
  EXPECT_EQ(Names(sheet), std::vector<std::string>{"Friction"});

  // Names grow in the reading order, whatever the table's order.
  sheet.Read(Table("All"));
  // Friction leads because an earlier read named it; the names new in this read follow, with Mass
  // ahead of CrashPushLinear although it was defined after it.
  EXPECT_EQ(Names(sheet), (std::vector<std::string>{"Friction", "Mass", "CollisionColor",
                                                    "DecomposeInheritVelocityMinMax", "DamageThreshold",
                                                    "InfiniteMass", "TireFrictionX", "SoundPath",
                                                    "CrashPushLinear"}));
  EXPECT_FLOAT_EQ(sheet.surface.mass, 12.0f);
  EXPECT_EQ(sheet.surface.collisionColor.value, 0xFF102030u);
  EXPECT_FLOAT_EQ(sheet.body.decomposeInheritVelocityMinMax.x, 0.5f);
  EXPECT_TRUE(sheet.body.infiniteMass);
  EXPECT_FLOAT_EQ(sheet.traffic.tireFrictionX.y, 3.0f);
  EXPECT_STREQ(sheet.traffic.soundPath.c_str(), "audio.crash");
  EXPECT_FLOAT_EQ(sheet.surface.friction, 0.25f);  // not in "All": kept
}

TEST_F(ObjectPropertySheetTest, PropertiesOfAnotherTypeAreRefused) {
  struct Case {
    const char* table;
    bool taken;
  };
  // A float property takes neither a string nor an integer, and a string property takes no float.
  // Integer properties accept both signed and unsigned values: signed 5 becomes category 5u and
  // unsigned 3u becomes inertia type 3.
  Define("Text.Friction", KCORE::String("slippery"));
  Define("Int.Friction", 3);
  Define("SignedCategory.Category", 5);
  Define("UnsignedInertia.InertiaType", 3u);
  Define("FloatSound.SoundPath", 1.0f);
  const Case cases[] = {{"Text", false}, {"Int", false}, {"SignedCategory", true}, {"UnsignedInertia", true},
                        {"FloatSound", false}};
  for (const Case& c : cases) {
    ObjectPropertySheet sheet;
    sheet.Read(Table(c.table));
    // A refused property must not be named either, or an overlay would pass on a value that no
    // table supplied.
    EXPECT_EQ(!sheet.GetDefinedNames().IsEmpty(), c.taken) << c.table;
  }
  ObjectPropertySheet sheet;
  sheet.Read(Table("Text"));
  EXPECT_FLOAT_EQ(sheet.surface.friction, 0.85f);
  sheet.Read(Table("SignedCategory"));
  sheet.Read(Table("UnsignedInertia"));
  EXPECT_EQ(sheet.body.category, 5u);
  EXPECT_EQ(sheet.body.inertiaType, 3);
}

TEST_F(ObjectPropertySheetTest, EffectNamesResolveThroughTheEffectManager) {
  Define("Parent.ContactEffect", KCORE::PropertyPath("fx.dust"));
  Define("Parent.WakeupEffect", KCORE::PropertyPath("fx.sparks"));
  Define("Child.ContactEffect", KCORE::PropertyPath("fx.unknown"));
  Define("Child.WakeupEffect", KCORE::PropertyPath());
  Define("Child.ContactHardness", 2);

  ObjectPropertySheet parent;
  parent.Read(Table("Parent"));
  EXPECT_EQ(parent.effect.contactEffect, 3u);
  EXPECT_EQ(parent.effect.wakeupEffect, 9u);

  ObjectPropertySheet child;
  // Inheritance is copy first, then read. The other way round the copy would overwrite what the
  // child's table had set.
  child.CopyFrom(parent);
  child.Read(Table("Child"));
  EXPECT_EQ(child.effect.contactEffect, 0u);  // an unknown name clears the inherited effect
  EXPECT_EQ(child.effect.wakeupEffect, 9u);   // an empty path keeps it, and is named
  EXPECT_EQ(child.effect.contactHardness, 2);
  // The first two names came over with the copy and keep their places without being repeated; only
  // ContactHardness is added.
  EXPECT_EQ(Names(child), (std::vector<std::string>{"ContactEffect", "WakeupEffect", "ContactHardness"}));

  // Without an effect manager every name is unknown.
  KVISUAL::EffectFinder::SetCurrent(nullptr);
  ObjectPropertySheet alone;
  // The same table gave effect 3 above, so the 0 comes from the missing finder alone.
  alone.Read(Table("Parent"));
  EXPECT_EQ(alone.effect.contactEffect, 0u);
}

TEST_F(ObjectPropertySheetTest, OverlayTakesOnlyDefinedProperties) {
  Define("Upper.Density", 9.0f);
  Define("Upper.LMin", 0.5f);
  ObjectPropertySheet upper;
  upper.surface.friction = 0.1f;  // set but not defined: never overlaid
  upper.Read(Table("Upper"));

  ObjectPropertySheet lower;
  lower.surface.mass = 50.0f;
  ObjectPropertySheet nothing;
  // Changed by hand without a table, so the sheet defines nothing and overlaying it must leave the
  // density at 2.0.
  nothing.surface.density = 1.0f;
  lower.Overlay(nothing);
  EXPECT_FLOAT_EQ(lower.surface.density, 2.0f);
  EXPECT_TRUE(lower.GetDefinedNames().IsEmpty());

  lower.Overlay(upper);
  EXPECT_FLOAT_EQ(lower.surface.density, 9.0f);
  EXPECT_FLOAT_EQ(lower.traffic.lMin, 0.5f);
  EXPECT_FLOAT_EQ(lower.surface.friction, 0.85f);
  EXPECT_FLOAT_EQ(lower.surface.mass, 50.0f);
  // The overlay passes on the names too, so a sheet that is itself laid over another one later
  // brings these properties along.
  EXPECT_EQ(Names(lower), (std::vector<std::string>{"Density", "LMin"}));
}

TEST_F(ObjectPropertySheetTest, CopiesTakeGroupsIndexAndNames) {
  Define("Parent.Mass", 4.0f);
  Define("Child.Stiffness", 0.5f);
  ObjectPropertySheet parent;
  parent.Read(Table("Parent"));
  parent.sheetIndex = 7;
  ObjectPropertySheet child;
  child.CopyFrom(parent);
  // The copy takes the index as well, so code that numbers its sheets has to set the index after
  // copying.
  EXPECT_EQ(child.sheetIndex, 7u);
  child.Read(Table("Child"));
  EXPECT_FLOAT_EQ(child.surface.mass, 4.0f);
  EXPECT_FLOAT_EQ(child.traffic.stiffness, 0.5f);
  EXPECT_EQ(Names(child), (std::vector<std::string>{"Mass", "Stiffness"}));
  // Copying a sheet onto itself must neither empty nor double its list of names.
  child.CopyBaseFrom(child);
  EXPECT_EQ(Names(child).size(), 2u);
}

// The group readers fill bare structs without any sheet around them, so one mixed table can be
// given to all four and each picks out its own properties.
TEST_F(ObjectPropertySheetTest, GroupReadersTakeOnlyTheirGroup) {
  Define("Mixed.Friction", 0.3f);
  Define("Mixed.Category", 4u);
  Define("Mixed.DampBump", 0.9f);
  Define("Mixed.DefaultEffect", KCORE::PropertyPath("fx.dust"));
  KVISUAL::SurfaceProperties surface;
  KVISUAL::BodyProperties body;
  KVISUAL::TrafficProperties traffic;
  KVISUAL::EffectProperties effect;
  const KCORE::PropertyTable table = Table("Mixed");
  KVISUAL::ReadGroup(table, surface);
  KVISUAL::ReadGroup(table, body);
  KVISUAL::ReadGroup(table, traffic);
  KVISUAL::ReadGroup(table, effect);
  EXPECT_FLOAT_EQ(surface.friction, 0.3f);
  EXPECT_EQ(body.category, 4u);
  EXPECT_FLOAT_EQ(traffic.dampBump, 0.9f);
  EXPECT_EQ(effect.defaultEffect, 3u);
  // Density is not in the table and keeps its starting value.
  EXPECT_FLOAT_EQ(surface.density, 2.0f);
}

}  // namespace
