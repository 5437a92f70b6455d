/*
 * These tests build a tree of property tables, let a manager read it and check the sheets it hands
 * out. A sheet is asked for by a list of lower-case keys joined with "#", such as
 * "s.asphalt#g.heavy.boost", and the records those keys name are put together into one sheet that
 * the manager keeps under a fixed index. Tables have to be in the pool before Init, because Init
 * is what turns them into records; later changes are picked up by Reload. The last tests cover the
 * link to an integrator's world and tables that come from an XML file.
 */
#include "kvisual/objectproperty/ObjectPropertyManager.h"

#include <gtest/gtest.h>

#include <string>

#include "../ManagerFixture.h"
#include "../SampleDatabases.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kengine/engine/FrameRecord.h"

namespace {

using KCORE::String;
using KVISUAL::ObjectPropertySheet;

class ObjectPropertyManagerTest : public kvisualtest::ManagerFixture {
 protected:
  // Collections with inheritance two levels down.
  void DefineTree() {
    Define("Data.ObjectProperties.Surface.Friction", 0.5f);
    Define("Data.ObjectProperties.Surface.Asphalt.Friction", 0.9f);
    Define("Data.ObjectProperties.Surface.Dirt.Density", 1.5f);
    // Wet sets friction only, so the density of 1.5 expected for "s.dirt.wet" has to come down
    // from Dirt, one level up.
    Define("Data.ObjectProperties.Surface.Dirt.Wet.Friction", 0.3f);
    Define("Data.ObjectProperties.Body.Barrel.InertiaType", 2);
    // Two tables whose names differ only in case, with different values so that a test can tell
    // which of them a lookup reached.
    Define("Data.ObjectProperties.Body.Crate.InertiaType", 3);
    Define("Data.ObjectProperties.Body.crate.InertiaType", 4);
    Define("Data.ObjectProperties.Effect.Dust.ContactHardness", 5);
    Define("Data.ObjectProperties.Traffic.Van.LMax", 0.8f);
    // This value sits on the gameplay root itself, not on a child, so it shows in sheets whose
    // list names no gameplay record at all.
    Define("Data.ObjectProperties.Gameplay.DampBump", 0.7f);
    Define("Data.ObjectProperties.Gameplay.Heavy.Mass", 100.0f);
    Define("Data.ObjectProperties.Gameplay.Heavy.Boost.Stiffness", 0.9f);
  }
};

TEST_F(ObjectPropertyManagerTest, SheetListsResolveAgainstInheritedRecords) {
  DefineTree();
  KVISUAL::ObjectPropertyManager* manager = Make();
  EXPECT_EQ(KVISUAL::ObjectPropertyManager::GetInstance(), manager);
  manager->Init();

  // An empty list stands for the default sheet, which owns index 0.
  ObjectPropertySheet* defaults = manager->GetSheet(String());
  ASSERT_EQ(defaults, manager->GetDefaultSheet());
  EXPECT_EQ(defaults->sheetIndex, 0u);
  EXPECT_FLOAT_EQ(defaults->surface.friction, 0.5f);  // the surface root
  EXPECT_FLOAT_EQ(defaults->traffic.dampBump, 0.7f);  // the gameplay root's overlay

  struct Case {
    const char* list;
    float friction, density, mass, stiffness, lMax, dampBump;
    int32_t inertia, hardness;
  };
  // Later keys win, and a surface record replaces its whole group: "s.asphalt#s.dirt.wet" ends
  // with Wet's friction 0.3 and the inherited density 1.5, while the reverse order ends with
  // Asphalt's 0.9 and the plain density 2.0, with nothing of Dirt left over. A key that names no
  // record is skipped and still yields a sheet.
  const Case cases[] = {
      {"s.asphalt", 0.9f, 2.0f, -1.0f, 0.24f, 0.51f, 0.7f, 1, 0},
      {"s.asphalt#s.dirt.wet", 0.3f, 1.5f, -1.0f, 0.24f, 0.51f, 0.7f, 1, 0},
      {"s.dirt.wet#s.asphalt", 0.9f, 2.0f, -1.0f, 0.24f, 0.51f, 0.7f, 1, 0},
      {"b.barrel", 0.5f, 2.0f, -1.0f, 0.24f, 0.51f, 0.7f, 2, 0},
      {"g.heavy.boost", 0.5f, 2.0f, 100.0f, 0.9f, 0.51f, 0.7f, 1, 0},
      // A traffic record replaces the whole group, overlay included.
      {"e.dust#t.van#", 0.5f, 2.0f, -1.0f, 0.24f, 0.8f, 0.3f, 1, 5},
      {"x.unknown", 0.5f, 2.0f, -1.0f, 0.24f, 0.51f, 0.7f, 1, 0},
      {"s.Asphalt", 0.5f, 2.0f, -1.0f, 0.24f, 0.51f, 0.7f, 1, 0},  // keys are lower case
  };
  // Index 0 is taken by the default sheet, so the eight new lists get 1 to 8 in the order they are
  // asked for, the two that match no record included.
  uint32_t expectedIndex = 1;
  for (const Case& c : cases) {
    ObjectPropertySheet* sheet = manager->GetSheet(String(c.list));
    ASSERT_NE(sheet, nullptr) << c.list;
    EXPECT_EQ(sheet->sheetIndex, expectedIndex++) << c.list;
    EXPECT_EQ(manager->GetSheetByIndex(sheet->sheetIndex), sheet) << c.list;
    EXPECT_FLOAT_EQ(sheet->surface.friction, c.friction) << c.list;
    EXPECT_FLOAT_EQ(sheet->surface.density, c.density) << c.list;
    EXPECT_FLOAT_EQ(sheet->surface.mass, c.mass) << c.list;
    EXPECT_FLOAT_EQ(sheet->traffic.stiffness, c.stiffness) << c.list;
    EXPECT_FLOAT_EQ(sheet->traffic.lMax, c.lMax) << c.list;
    EXPECT_EQ(sheet->body.inertiaType, c.inertia) << c.list;
    EXPECT_EQ(sheet->effect.contactHardness, c.hardness) << c.list;
    EXPECT_FLOAT_EQ(sheet->traffic.dampBump, c.dampBump) << c.list;
    // The repeated lookup must not use up an index, or the number expected for the next list would
    // be off by one.
    EXPECT_EQ(manager->GetSheet(String(c.list)), sheet) << c.list;  // resolved once
  }
  // After the loop the count is 9, which makes 8 the last valid index and 9 the first one that
  // gives null.
  EXPECT_EQ(manager->GetSheetCount(), expectedIndex);
  EXPECT_EQ(manager->GetSheetByIndex(expectedIndex), nullptr);
  // Root, Barrel, Crate and crate make four: the table that loses the shared key is still counted.
  EXPECT_EQ(manager->GetBodyCount(), 4u);  // the root and every table
  // Keys are not lowered during a lookup, so a key with a capital finds nothing even though a
  // table is spelled that way.
  EXPECT_EQ(manager->FindBody(String("b.Crate")), nullptr);
  // "Crate" and "crate" share a key: it names the table loaded first.
  int32_t first = 0;
  // The test does not assume that sub-tables are listed in the order they were defined; it walks
  // them as the pool lists them and expects the value of whichever of the two comes first, 3 for
  // Crate or 4 for crate.
  for (KCORE::PropertyBlockTable* table : KCORE::PropertyTable(KCORE::PropertyPath("Data.ObjectProperties.Body")).GetSubTables()) {
    const KCORE::String name = table->GetPath().GetLastPartName();
    if (name == "Crate" || name == "crate") {
      first = name == "Crate" ? 3 : 4;
      break;
    }
  }
  // This list is new and adds a sheet, so it has to stay below the check of the sheet count.
  EXPECT_EQ(manager->GetSheet(String("b.crate"))->body.inertiaType, first);
}

TEST_F(ObjectPropertyManagerTest, GameplayChildrenInheritTheirChainOnly) {
  DefineTree();
  KVISUAL::ObjectPropertyManager* manager = Make();
  manager->Init();
  // Boost itself defines only Stiffness. Mass comes from Heavy and DampBump from the gameplay
  // root, and both count as defined here because an overlay passes on defined properties only.
  const ObjectPropertySheet* boost = manager->FindGameplay(String("g.heavy.boost"));
  ASSERT_NE(boost, nullptr);
  EXPECT_FLOAT_EQ(boost->surface.mass, 100.0f);
  EXPECT_FLOAT_EQ(boost->traffic.dampBump, 0.7f);
  EXPECT_TRUE(boost->Defines("Mass"));
  EXPECT_TRUE(boost->Defines("DampBump"));
  // The surface root does define a friction, but it is not part of this chain. If it were reported
  // as defined, the overlay would put it over the 0.9 of asphalt below.
  EXPECT_FALSE(boost->Defines("Friction"));

  // Applied over a surface record, the overlay keeps the record's friction.
  ObjectPropertySheet* sheet = manager->GetSheet(String("s.asphalt#g.heavy.boost"));
  EXPECT_FLOAT_EQ(sheet->surface.friction, 0.9f);
  EXPECT_FLOAT_EQ(sheet->surface.mass, 100.0f);
}

// Callers may hold sheet pointers and indexes across a reload, so the sheets are refilled in place
// instead of being made anew.
TEST_F(ObjectPropertyManagerTest, ReloadKeepsSheetsAndShowsNewValues) {
  DefineTree();
  KVISUAL::ObjectPropertyManager* manager = Make();
  manager->Init();
  ObjectPropertySheet* asphalt = manager->GetSheet(String("s.asphalt#b.keg"));
  ObjectPropertySheet* defaults = manager->GetDefaultSheet();
  const uint32_t index = asphalt->sheetIndex;
  // No Keg table exists yet, so its key is skipped and the inertia type stays at the default of 1.
  EXPECT_EQ(asphalt->body.inertiaType, 1);

  pool_.SetValue(KCORE::PropertyPath("Data.ObjectProperties.Surface.Asphalt.Friction"), 0.75f);
  // Asphalt has a friction of its own, so this change to the root must show in the default sheet
  // (0.6) and not in the asphalt sheet (0.75).
  pool_.SetValue(KCORE::PropertyPath("Data.ObjectProperties.Surface.Friction"), 0.6f);
  // A table added after Init: the old sheet can show its value only if Reload resolves the sheet's
  // key list again, rather than refreshing just the records found the first time.
  Define("Data.ObjectProperties.Body.Keg.InertiaType", 2);
  manager->Reload();

  EXPECT_EQ(manager->GetSheet(String("s.asphalt#b.keg")), asphalt);
  EXPECT_EQ(manager->GetDefaultSheet(), defaults);
  EXPECT_EQ(asphalt->sheetIndex, index);
  EXPECT_EQ(defaults->sheetIndex, 0u);
  EXPECT_FLOAT_EQ(asphalt->surface.friction, 0.75f);
  EXPECT_EQ(asphalt->body.inertiaType, 2);
  EXPECT_FLOAT_EQ(defaults->surface.friction, 0.6f);
  EXPECT_EQ(manager->GetSheetByIndex(index), asphalt);
}

TEST_F(ObjectPropertyManagerTest, MissingTablesGiveRootsWithDefaults) {
  KVISUAL::ObjectPropertyManager* manager = Make("Data.Nothing");
  manager->Init();
  ObjectPropertySheet* sheet = manager->GetSheet(String("s.asphalt"));
  EXPECT_EQ(sheet->sheetIndex, 1u);
  // With no surface table the value is the one a newly made sheet starts with.
  EXPECT_FLOAT_EQ(sheet->surface.friction, 0.85f);
  // The roots exist even without tables, so each of these counts is 1 and not 0.
  EXPECT_EQ(manager->GetBodyCount(), 1u);
  EXPECT_EQ(manager->GetGameplayCount(), 1u);
  EXPECT_EQ(manager->GetWorld(), nullptr);  // no integrator: nothing linked
}

TEST_F(ObjectPropertyManagerTest, ReplacedCreatorMakesEverySheet) {
  struct Tagged : ObjectPropertySheet {
    int tag = 42;
  };
  DefineTree();
  KVISUAL::ObjectPropertyManager* manager = Make();
  // The creator is set before Init, so that the default sheet and the gameplay records come from
  // it as well as the sheets made later by GetSheet. The casts below need ObjectPropertySheet to
  // be polymorphic.
  manager->SetSheetCreator([]() -> ObjectPropertySheet* { return new Tagged; });
  manager->Init();
  EXPECT_NE(dynamic_cast<Tagged*>(manager->GetSheet(String("s.asphalt"))), nullptr);
  EXPECT_NE(dynamic_cast<const Tagged*>(manager->FindGameplay(String("g.heavy"))), nullptr);
  EXPECT_NE(dynamic_cast<Tagged*>(manager->GetDefaultSheet()), nullptr);
}

// The "Integrator" setting names the component by its text or as a path.
class IntegratorLinkTest : public kvisualtest::ManagerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(IntegratorLinkTest, SurfaceTableGoesToTheIntegratorsWorld) {
  AddIntegrator(GetParam());
  KVISUAL::ObjectPropertyManager* manager = Make();
  manager->Init();
  kvisualtest::RecordingWorld* world = kvisualtest::RecordingWorld::last;
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(manager->GetWorld(), world);
  EXPECT_EQ(world->calls, 1);
  // The pointers are compared, not the contents: the world is handed the manager's own contact
  // array, and always at full capacity, however few surface records were loaded.
  EXPECT_EQ(world->given, manager->GetSurfaceTable().GetContacts());
  EXPECT_EQ(world->givenCount, KVISUAL::SurfaceTable::kCapacity);
  // Reset hands the table over once more, which makes the second call.
  manager->Reset(KENGINE::FrameRecord());
  EXPECT_EQ(world->calls, 2);
}

// Bool() runs the test with false and with true, once for each way of writing the setting.
INSTANTIATE_TEST_SUITE_P(SettingForms, IntegratorLinkTest, ::testing::Bool());

TEST_F(ObjectPropertyManagerTest, LoadsAnXmlDatabase) {
  KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
  std::string folder = ::testing::TempDir();
  // The trailing slash is dropped so that the cut further down removes exactly one separator: with
  // "/tmp" the name starts at position 4 + 1 = 5 of "/tmp/ObjectProperties.xml".
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  handler->SetFolder(folder.c_str());
  handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
  const std::string file = WriteFile(
      "ObjectProperties.xml",
      "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"ObjectProperties.xml\" version=\"1.0\">\n"
      "<PropertyTable path=\"Data.ObjectProperties.Surface\"><Property name=\"Friction\" type=\"PROPERTY_FLOAT\"><Value>0.4</Value>"
      "</Property></PropertyTable>\n"
      "<PropertyTable path=\"Data.ObjectProperties.Surface.Ice\"><Property name=\"Restitution\" type=\"PROPERTY_FLOAT\"><Value>0.2</Value>"
      "</Property></PropertyTable>\n"
      "<PropertyTable path=\"Data.ObjectProperties.Body.Cone\"><Property name=\"StaticCollision\" type=\"PROPERTY_BOOL\"><Value>1</Value>"
      "</Property></PropertyTable>\n"
      "</PropertyDatabase>\n");
  const std::string name = file.substr(folder.size() + 1);
  // The database goes by its name relative to the folder set above, so folder and source factory
  // are given to the handler first.
  handler->AddDatabase(KCORE::PropertyPath("Data.ObjectProperties"), name.c_str());
  KVISUAL::ObjectPropertyManager* manager = Make();
  ASSERT_EQ(manager->GetDatabaseCount(), 1u);
  // AddDatabase does not wait for the file. Init must come after loading has ended, since it reads
  // the tables as they are at that moment.
  ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  ASSERT_TRUE(handler->IsAllLoaded());
  manager->Init();
  // Friction 0.4 comes from the surface root and restitution 0.2 from Ice itself, so inheritance
  // works for loaded tables just as for defined ones.
  ObjectPropertySheet* ice = manager->GetSheet(String("s.ice#b.cone"));
  EXPECT_FLOAT_EQ(ice->surface.friction, 0.4f);
  EXPECT_FLOAT_EQ(ice->surface.restitution, 0.2f);
  EXPECT_TRUE(ice->body.staticCollision);
}

}  // namespace
