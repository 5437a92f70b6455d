/*
 * Ties plain C++ fields to named properties below a table path and checks when the fields are
 * written. Mapping copies the values that exist at once, later edits arrive when the pool
 * dispatches its changes, and unmapping ends the link. AddMappedTable is given no pool, so a pool
 * has to be made current first. The entries carry raw field addresses, so the fields must live at
 * least as long as the mapping.
 */
#include "kcore/property/MappedTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "../../support/FatalCapture.h"

namespace {

using namespace KCORE;

class MappedTableTest : public ::testing::Test {
 protected:
  void SetUp() override { PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override {
    // The blocks are released while their pool still exists; pool_ is a member and is destroyed
    // only after TearDown.
    for (PropertyBlockBase* block : held_) block->Release();
    PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  PropertyBlock<T>* Define(const char* path, const T& value) {
    PropertyBlock<T>* block = pool_.Create<T>(PropertyPath(path), value);
    held_.push_back(block);
    return block;
  }
  PropertyPool pool_;
  std::vector<PropertyBlockBase*> held_;
};

// Start values such as -1, "keep", 9 and 42 differ from what the tests define, so a field that was
// left alone can be told from one that was written.
struct Fields {
  float speed = -1.0f;
  int32_t count = -1;
  MappedBool on = 0;
  Vector3 colour;
  char name[8] = "keep";
  const char* pointer = nullptr;
  float levels[4] = {9, 9, 9, 9};
  float untouched = 42.0f;
};

TEST_F(MappedTableTest, FieldsTakeTheTableValuesAndFollowLaterEdits) {
  Define<float>("W.Speed", 2.5f);
  Define<int>("W.Count", 7);
  Define<bool>("W.On", true);
  Define<Vector3>("W.Colour", Vector3(1, 2, 3));
  Define<String>("W.Name", String("sky"));
  Define<String>("W.Map", String("glow.tga"));
  // Three values for a field of four: levels[0] to levels[2] are written and levels[3] keeps its
  // 9.
  held_.push_back(pool_.CreateArray<float>("W.Levels", Array<float>{1, 2, 3}));
  Fields f;
  // The list ends at the entry with a null name. An entry holds just an address, so strings and
  // arrays state their capacity in the type code, as in MappedString(8) for name.
  const MappedEntry entries[] = {{"Speed", kMappedFloat, &f.speed},  {"Count", kMappedInt, &f.count},
                                 {"On", kMappedBool, &f.on},         {"Colour", kMappedVector3, &f.colour},
                                 {"Name", MappedString(8), f.name},  {"Map", kMappedStringPointer, &f.pointer},
                                 {"Levels", MappedFloatArray(4), f.levels},
                                 {"Missing", kMappedFloat, &f.untouched}, {nullptr, 0, nullptr}};
  MappedTable* table = AddMappedTable("W", entries, 1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(f.speed, 2.5f);
  EXPECT_EQ(f.count, 7);
  EXPECT_EQ(f.on, 1);
  EXPECT_EQ(f.colour, Vector3(1, 2, 3));
  EXPECT_STREQ(f.name, "sky");
  EXPECT_STREQ(f.pointer, "glow.tga");
  EXPECT_EQ(f.levels[2], 3.0f);
  EXPECT_EQ(f.levels[3], 9.0f);
  EXPECT_EQ(f.untouched, 42.0f);

  // A live edit lands at the next change dispatch; a key created later maps too.
  pool_.SetValue<float>("W.Speed", 4.0f);
  // This key had no property when the table was mapped, which left the field at 42; its entry is
  // still remembered and is filled at the dispatch.
  Define<float>("W.Missing", 5.0f);
  // The pointer field refers to text held by the table, so replacing the property's string does
  // not pull it away. Code that uses such a field should read it again after a dispatch, because
  // the address may have changed.
  pool_.SetValue<String>("W.Map", String("a much longer flare texture name.tga"));
  EXPECT_STREQ(f.pointer, "glow.tga");  // the table's copy until the dispatch
  pool_.DispatchChanges();
  EXPECT_EQ(f.speed, 4.0f);
  EXPECT_EQ(f.untouched, 5.0f);
  EXPECT_STREQ(f.pointer, "a much longer flare texture name.tga");

  // Unmapping leaves the last value in place: speed stays 4 although the property goes on to 8.
  UnmapTable(table);
  pool_.SetValue<float>("W.Speed", 8.0f);
  pool_.DispatchChanges();
  EXPECT_EQ(f.speed, 4.0f);
}

TEST_F(MappedTableTest, WrongTypesTooLargeValuesAndMissingTablesAreReported) {
  Define<int>("T.Speed", 3);
  // 13 characters and the terminator need 14 bytes, but the entry below offers 8. The string is
  // refused whole and not cut, so name keeps its old text.
  Define<String>("T.Name", String("much too long"));
  Fields f;
  const MappedEntry entries[] = {
      {"Speed", kMappedFloat, &f.speed}, {"Name", MappedString(8), f.name}, {nullptr, 0, nullptr}};
  kcore_test::FatalCapture capture;
  MappedTable* table = AddMappedTable("T", entries, 1);
  // A bad entry does not stop the mapping, so both are reported, in entry order. The assertion
  // guards the indexing below.
  ASSERT_EQ(kcore_test::FatalCapture::messages().size(), 2u);
  EXPECT_EQ(kcore_test::FatalCapture::messages()[0], "PropertyDb: Incompatible property mapping - (7,0) <> (6,0)");
  EXPECT_EQ(kcore_test::FatalCapture::messages()[1],
            "PropertyDb: mapped buffer too small (8 < 14) for property 'Name'!");
  EXPECT_EQ(f.speed, -1.0f);
  EXPECT_STREQ(f.name, "keep");
  UnmapTable(table);

  EXPECT_EQ(AddMappedTable("Nowhere", entries, 1), nullptr);
  EXPECT_EQ(kcore_test::FatalCapture::messages().back(), "PropertyDb/AddMappedTable: Table 'Nowhere' not found!");
  const std::size_t reports = kcore_test::FatalCapture::messages().size();
  // With 0x4 the result is still null, but the missing table is not reported.
  EXPECT_EQ(AddMappedTable("Nowhere", entries, 0x4), nullptr);
  EXPECT_EQ(kcore_test::FatalCapture::messages().size(), reports);
}

TEST_F(MappedTableTest, SubTablesMapThroughTheirParent) {
  Define<float>("W.Flare.Size", 3.0f);
  Fields f;
  const MappedEntry none[] = {{nullptr, 0, nullptr}};
  const MappedEntry entries[] = {{"Size", kMappedFloat, &f.speed}, {nullptr, 0, nullptr}};
  // A list with nothing but the terminator still yields a table, which can then serve as a parent.
  MappedTable* parent = AddMappedTable("W", none, 1);
  MappedTable* child = AddMappedTable(parent, "Flare", entries, 1);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetPath(), PropertyPath("W.Flare"));
  EXPECT_EQ(f.speed, 3.0f);
  UnmapTable(child);
  UnmapTable(parent);
}

// This test needs to delete the pool halfway through, so it makes its own on the heap and does
// without the fixture.
TEST(MappedTablePoolTest, UnmappingAfterThePoolIsGoneTouchesNothing) {
  PropertyPool* previous = PropertyPool::GetCurrent();
  auto* pool = new PropertyPool("mapped");
  PropertyPool::MakeCurrent(pool);
  PropertyBlock<float>* block = pool->Create<float>(PropertyPath("P.Speed"), 2.0f);
  float speed = 0.0f;
  const MappedEntry entries[] = {{"Speed", kMappedFloat, &speed}, {nullptr, 0, nullptr}};
  MappedTable* table = AddMappedTable("P", entries, 1);
  EXPECT_EQ(speed, 2.0f);
  block->Release();
  // The previous pool is put back before the delete, so the current pool never points at freed
  // memory.
  PropertyPool::MakeCurrent(previous);
  delete pool;
  // The table has outlived its pool here, so unmapping must not reach for blocks or registrations
  // in it.
  UnmapTable(table);
  EXPECT_EQ(speed, 2.0f);
}

}  // namespace
