/*
 * Checks how the Surfaces list of a script file becomes the surface table of an
 * ObjectPropertyManager. Each test writes or names a file, lets the manager read it in Init, then
 * compares the table's infos, contacts and name lookups with the list. An entry's place in the
 * list is its slot number, so a rejected entry still uses up its number. The fixture first makes a
 * fake property database current, because the names of tire dynamics sets turn into indexes
 * through it.
 */
#include "kvisual/surface/SurfaceTable.h"

#include <gtest/gtest.h>

#include <string>

#include "../../kscript/bind/FakePropertyDb.h"
#include "../ManagerFixture.h"
#include "support/FatalCapture.h"

namespace {

using KCORE::String;
using KVISUAL::SurfaceFlags::Body;
using KVISUAL::SurfaceFlags::Camera;
using KVISUAL::SurfaceFlags::Ray;

class SurfaceTableTest : public kvisualtest::ManagerFixture {
 protected:
  // The database must be current before a test calls Init, which looks up the Dynamics names in
  // it.
  void SetUp() override {
    ManagerFixture::SetUp();
    // The binary database's tire dynamics sets: "Street", "OffRoad", "Ice".
    root_ = std::make_unique<kscript_test::FakeDb>();
    KCORE::PropertyDb* dynamics = root_->Child("Data")->Child("Physics")->Child("TireDynamics");
    // The order of creation gives the indexes the tests expect: Street 0, OffRoad 1, Ice 2.
    for (const char* name : {"Street", "OffRoad", "Ice"}) static_cast<kscript_test::FakeDb*>(dynamics)->Child(name);
    root_->MakeCurrent();
  }
  void TearDown() override {
    // Comes before the reset, so that a destroyed database does not stay current.
    kscript_test::FakeDb::ClearCurrent();
    root_.reset();
    ManagerFixture::TearDown();
  }

  // A manager whose surface file holds the script.
  KVISUAL::ObjectPropertyManager* Load(const std::string& script) {
    // The record says 0.9 while the first script entry says 1.1, so a check can tell the sheet's
    // friction from the surface's own.
    Define("Data.ObjectProperties.Surface.Asphalt.Friction", 0.9f);
    KVISUAL::ObjectPropertyManager* manager = Make("Data.ObjectProperties", WriteFile("surfaces.ked", script));
    manager->Init();
    return manager;
  }

  std::unique_ptr<kscript_test::FakeDb> root_;
};

// Dynamics names match whatever their case: street and OFFROAD find Street and OffRoad.
TEST_F(SurfaceTableTest, EntriesFillTheirSlots) {
  KVISUAL::ObjectPropertyManager* manager = Load(R"(
# surfaces of the test
Surfaces = {
  { Name = "asphalt", Dynamics = "street", Friction = 1.1, BodyFriction = 0.6, Stiffness = 3,
    Roughness = 0.1, Damage = 0.5, Reset = 2.9, SkidMarks = 1, BodyCollision = 1, CameraCollision = true,
    RayCollision = true, ObjectProperties = "s.asphalt" },
  { Name = "grass", Dynamics = "OFFROAD", Friction = "slick", BodyCollision = 0.5, CameraCollision = false,
    RayCollision = 0.5, ObjectProperties = "s.asphalt" },
  { Name = "asphalt", Dynamics = "lava", Reset = -1.7, BodyCollision = 0, RayCollision = 2,
    ObjectProperties = "x.none" },
}
)");
  const KVISUAL::SurfaceTable& table = manager->GetSurfaceTable();
  struct Case {
    uint32_t index;
    uint32_t dynamics;
    int32_t reset;
    float friction;
    uint32_t flags;
    int32_t skidMarks;
  };
  // Reset is cut toward zero, so 2.9 gives 2 and -1.7 gives -1. The text slick is not a number and
  // leaves the friction at 0.
  const Case cases[] = {
      {0, 0, 2, 1.1f, Body | Camera | Ray, 1},
      {1, 1, 0, 0.0f, Body, 0},  // 0.5 collides with bodies, but is no ray hit
      {2, 0, -1, 0.0f, Ray, 0},  // an unknown dynamics name keeps the index
      {3, 0, 0, 0.0f, 0, 0},     // past the file: untouched
  };
  for (const Case& c : cases) {
    const KVISUAL::SurfaceInfo& info = table.GetInfo(c.index);
    const KVISUAL::SurfaceContact& contact = table.GetContact(c.index);
    EXPECT_EQ(info.tireDynamicsIndex, c.dynamics) << c.index;
    EXPECT_EQ(info.reset, c.reset) << c.index;
    EXPECT_FLOAT_EQ(info.friction, c.friction) << c.index;
    // Friction is kept in both the info and the contact, and the two must agree.
    EXPECT_FLOAT_EQ(contact.friction, c.friction) << c.index;
    EXPECT_EQ(contact.flags, c.flags) << c.index;
    EXPECT_EQ(info.skidMarks, c.skidMarks) << c.index;
  }
  const KVISUAL::SurfaceInfo& first = table.GetInfo(0);
  EXPECT_FLOAT_EQ(first.bodyFriction, 0.6f);
  EXPECT_FLOAT_EQ(first.stiffness, 3.0f);
  EXPECT_FLOAT_EQ(first.roughness, 0.1f);
  EXPECT_FLOAT_EQ(first.damage, 0.5f);
  EXPECT_FLOAT_EQ(table.GetContact(0).stiffness, 3.0f);

  // One name, one index: the first entry's.
  ASSERT_NE(table.FindIndex(String("asphalt")), nullptr);
  EXPECT_EQ(*table.FindIndex(String("asphalt")), 0u);
  EXPECT_EQ(*table.FindIndex(String("grass")), 1u);
  // Three entries give two names, because the second asphalt adds none.
  EXPECT_EQ(table.GetNameCount(), 2u);

  // Surfaces share the sheets of equal lists; sheets carry the records.
  EXPECT_EQ(table.GetInfo(0).sheet, table.GetInfo(1).sheet);
  EXPECT_EQ(table.GetContact(0).sheetIndex, table.GetContact(1).sheetIndex);
  // The third entry names x.none instead of s.asphalt, so it must not share their sheet.
  EXPECT_NE(table.GetContact(2).sheetIndex, table.GetContact(0).sheetIndex);
  // A contact carries just an index, which the manager has to turn back into the sheet the info
  // points to.
  EXPECT_EQ(manager->GetSheetByIndex(table.GetContact(0).sheetIndex), table.GetInfo(0).sheet);
  EXPECT_FLOAT_EQ(table.GetInfo(0).sheet->surface.friction, 0.9f);
}

TEST_F(SurfaceTableTest, BadEntriesAreSkippedAndTheTableIsBounded) {
  std::string script = "Surfaces = {\n"
                       "  { Dynamics = 'ice', ObjectProperties = 's.asphalt' },\n"
                       "  { Name = 'noSheet' },\n"
                       "  'not a table',\n"
                       "  { Name = 7, Dynamics = 'ice', Friction = '0.25', ObjectProperties = 's.asphalt' },\n";
  // Indexes 4 to 69 bring the list to 70 entries, six more than the table's 64 slots.
  for (int i = 4; i < 70; ++i) script += "  { Name = 'extra" + std::to_string(i) + "', ObjectProperties = '' },\n";
  script += "}\n";
  KVISUAL::ObjectPropertyManager* manager = Load(script);
  const KVISUAL::SurfaceTable& table = manager->GetSurfaceTable();
  EXPECT_EQ(table.GetInfo(0).sheet, nullptr);
  // The nameless entry is dropped whole: had its ice been applied, this would be 2.
  EXPECT_EQ(table.GetInfo(0).tireDynamicsIndex, 0u);
  EXPECT_EQ(table.GetInfo(1).sheet, nullptr);
  ASSERT_NE(table.FindIndex(String("7")), nullptr);  // a number's text
  EXPECT_EQ(*table.FindIndex(String("7")), 3u);
  EXPECT_EQ(table.GetInfo(3).tireDynamicsIndex, 2u);
  EXPECT_FLOAT_EQ(table.GetInfo(3).friction, 0.25f);  // a numeric text is a number
  EXPECT_EQ(table.GetInfo(63).sheet, manager->GetDefaultSheet());
  EXPECT_NE(table.FindIndex(String("extra63")), nullptr);
  EXPECT_EQ(table.FindIndex(String("extra64")), nullptr);
  // Names sit in slots 3 to 63, which makes 61. The entry noSheet is not counted, since a name
  // without ObjectProperties is not registered.
  EXPECT_EQ(table.GetNameCount(), 61u);
}

TEST_F(SurfaceTableTest, MissingFilesAndTablesFillNothing) {
  {
    // Surfaces exists here but is a number, which must be passed over like a missing table.
    KVISUAL::ObjectPropertyManager* manager = Load("Surfaces = 5");
    EXPECT_EQ(manager->GetSurfaceTable().GetNameCount(), 0u);
    manager->Release();
    // Cleared with the release, so the fixture keeps no pointer to a manager this test has given
    // up.
    manager_ = nullptr;
  }
  {
    KVISUAL::ObjectPropertyManager* manager = Make("Data.ObjectProperties", "/nonexistent/surfaces.ked");
    manager->Init();
    EXPECT_EQ(manager->GetSurfaceTable().GetNameCount(), 0u);
    manager->Release();
    manager_ = nullptr;
  }
  // No tire dynamics table: reported, and every index stays.
  kcore_test::FatalCapture fatal;
  kscript_test::FakeDb empty;
  empty.MakeCurrent();
  // With the fixture's database ice would give index 2; with the empty one the slot stays at 0.
  KVISUAL::ObjectPropertyManager* manager = Load("Surfaces = { { Name = 'a', Dynamics = 'ice', ObjectProperties = '' } }");
  EXPECT_EQ(manager->GetSurfaceTable().GetInfo(0).tireDynamicsIndex, 0u);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0], "PropertyDb: Table 'Data.Physics.TireDynamics' not found!");
  // The local database goes away at the end of the test, so the fixture's own is made current
  // again first.
  root_->MakeCurrent();
}

TEST_F(SurfaceTableTest, TheSampleSurfaceFileLoads) {
  KVISUAL::ObjectPropertyManager* manager = Make("Data.ObjectProperties", KLIB_TEST_DATA_DIR "/surfaces/surfaces.ked");
  manager->Init();
  const KVISUAL::SurfaceTable& table = manager->GetSurfaceTable();
  // A lower bound lets the sample file gain surfaces, but asphalt has to remain its first entry.
  EXPECT_GE(table.GetNameCount(), 4u);
  const uint32_t* asphalt = table.FindIndex(String("asphalt"));
  ASSERT_NE(asphalt, nullptr);
  EXPECT_EQ(*asphalt, 0u);
  EXPECT_NE(table.GetContact(0).flags & Body, 0u);
  EXPECT_NE(table.GetInfo(0).sheet, nullptr);
}

}  // namespace
