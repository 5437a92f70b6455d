/*
 * Covers lists that own references to property blocks, tables that look at a path and its
 * children, searches by pattern, and callbacks for changes below a table. The fixture makes its
 * own pool current, because lists, tables and Property objects look it up without being handed
 * one. Blocks live by reference count and changes wait in the pool until DispatchChanges, so the
 * tests dispatch before they check most counts, removals and callbacks. A test that calls
 * MakeTemplate must end with TearDownTemplate.
 */
#include "kcore/property/PropertyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyTable.h"

namespace {

using namespace KCORE;

class PropertyListTest : public ::testing::Test {
 protected:
  void SetUp() override { PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { PropertyPool::MakeCurrent(nullptr); }

  // A template with two values and a sub-table.
  void MakeTemplate() {
    pool_.SetValue<int>("Template.Speed", 5);
    pool_.SetValue<String>("Template.Name", String("car"));
    pool_.SetValue<float>("Template.Engine.Power", 1.5f);
    Array<int> gears{1, 2, 3};
    // CreateArray hands its caller a reference, which is given up at once. The array is picked up
    // again below, with no dispatch in between.
    pool_.Release(pool_.CreateArray<int>("Template.Engine.Gears", gears));
    // These calls fetch references to blocks that already exist. The 0, the empty string and the
    // empty array do not replace their values: copies of the template still come out as 5, "car",
    // 1.5 and the three gears. The references in kept_ hold the template until TearDownTemplate.
    kept_.push_back(pool_.Create<int>("Template.Speed", 0, nullptr, 2));
    kept_.push_back(pool_.Create<String>("Template.Name", String(), nullptr, 2));
    kept_.push_back(pool_.Create<float>("Template.Engine.Power", 0.0f, nullptr, 2));
    kept_.push_back(pool_.CreateArray<int>("Template.Engine.Gears", Array<int>(), nullptr, 2));
  }
  void TearDownTemplate() {
    for (PropertyBlockBase* block : kept_) pool_.Release(block);
    kept_.clear();
  }

  PropertyPool pool_{"list"};
  std::vector<PropertyBlockBase*> kept_;
};

TEST_F(PropertyListTest, AddKeepsTheFirstEntryButEveryReference) {
  PropertyBlock<int>* block = pool_.Create<int>("List.Value", 1);
  pool_.DispatchChanges();
  {
    PropertyList list(16);
    list.Add(block);
    list.Add(block);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_TRUE(list.Contains("List.Value"));
    EXPECT_FALSE(list.Contains("List.Other"));
    // One reference from Create and one from each Add make 3, although the list shows a single
    // entry.
    EXPECT_EQ(block->GetRefCount(), 3u);
    // Removing the entry gives back both references taken for it, so the count falls from 3 to 1.
    EXPECT_TRUE(list.Remove("List.Value"));
    EXPECT_FALSE(list.Remove("List.Value"));
    EXPECT_EQ(block->GetRefCount(), 1u);
    // Added once more so that the destructor has a reference to release at the end of the scope.
    list.Add(block);
  }
  EXPECT_EQ(block->GetRefCount(), 1u);  // the list's destructor released it

  // The same path from another pool: the entry stays, the reference is kept
  // and released with the list, and the first block is not released twice.
  PropertyPool other("other");
  // Paths are equal across pools, but each pool has its own block, so the list now meets two
  // blocks under one key.
  PropertyBlock<int>* foreign = other.Create<int>("List.Value", 2);
  other.DispatchChanges();
  {
    PropertyList list;
    list.Add(block);
    list.Add(foreign);
    EXPECT_EQ(list.Find("List.Value"), block);
    // One reference is the test's and one the list's, even though Find returns the other block.
    EXPECT_EQ(foreign->GetRefCount(), 2u);
  }
  EXPECT_EQ(block->GetRefCount(), 1u);
  EXPECT_EQ(foreign->GetRefCount(), 1u);
  other.Release(foreign);
  pool_.Release(block);
  EXPECT_FALSE(pool_.Exists("List.Value"));
}

struct Counter {
  int calls = 0;
  void Tick() { ++calls; }
};

TEST_F(PropertyListTest, CopySubtreeCreatesMissingBlocksOwnedByTheList) {
  MakeTemplate();
  Counter counter;
  {
    PropertyList list;
    // The callback runs once for each table visited and not for each value, hence 2 calls for 4
    // copied blocks.
    list.CopySubtree("Template", "Cars.Car0", PropertyList::kCreateMissing | 4,
                     PropertyList::MakeCallback<Counter, &Counter::Tick>(&counter));
    EXPECT_EQ(counter.calls, 2);  // the template table and its sub-table
    // Speed, Name, Engine.Power and Engine.Gears; the tables themselves are not entries.
    EXPECT_EQ(list.Size(), 4u);
    EXPECT_TRUE(list.Contains("Cars.Car0.Engine.Gears"));
    EXPECT_EQ(*pool_.GetValuePtr<int>("Cars.Car0.Speed"), 5);
    EXPECT_STREQ(pool_.GetValuePtr<String>("Cars.Car0.Name")->c_str(), "car");
    EXPECT_FLOAT_EQ(*pool_.GetValuePtr<float>("Cars.Car0.Engine.Power"), 1.5f);
    EXPECT_EQ(*pool_.GetValuePtr<int>("Cars.Car0.Engine.Gears", 2), 3);
    // Copies are independent of their template.
    pool_.SetValue<int>("Template.Speed", 9);
    EXPECT_EQ(*pool_.GetValuePtr<int>("Cars.Car0.Speed"), 5);
  }
  pool_.DispatchChanges();
  EXPECT_FALSE(pool_.Exists("Cars.Car0.Speed"));  // the list held the only reference
  EXPECT_FALSE(pool_.Exists("Cars"));
  TearDownTemplate();
}

TEST_F(PropertyListTest, CopySubtreeFlagsDecideCreateAndOverwrite) {
  struct Case {
    uint32_t flags;
    bool createsMissing;
    bool overwrites;
  };
  // Bit 1 creates what is missing and bit 2 overwrites what exists, so 3 does both. Adding 4, as
  // in 5, changes neither answer.
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}, {5, true, false}};
  MakeTemplate();
  for (const Case& c : cases) {
    // Made afresh with 1 in each round, so a 5 read later can only have come from the template.
    Property<int> existing("Target.Speed", 1, 0);
    PropertyList list;
    list.CopySubtree("Template", "Target", c.flags);
    EXPECT_EQ(pool_.Exists("Target.Name"), c.createsMissing) << c.flags;
    EXPECT_EQ(existing.Get(), c.overwrites ? 5 : 1) << c.flags;
    EXPECT_EQ(list.Contains("Target.Speed"), false) << c.flags;  // existing blocks are not added
    // The list's blocks and the existing property both go before the dispatch, so the next case
    // starts with nothing left under Target.
    list.Clear();
    existing.Release();
    pool_.DispatchChanges();
  }
  TearDownTemplate();
}

TEST_F(PropertyListTest, CopySubtreeOfAMissingTableDoesNothing) {
  Counter counter;
  PropertyList list;
  // A path that holds a value is no source either: flags 3 would create and overwrite, yet nothing
  // is made and the callback stays silent.
  pool_.SetValue<int>("NotATable", 1);
  list.CopySubtree("Nowhere", "Target", 3, PropertyList::MakeCallback<Counter, &Counter::Tick>(&counter));
  list.CopySubtree("NotATable", "Target", 3, PropertyList::MakeCallback<Counter, &Counter::Tick>(&counter));
  EXPECT_EQ(counter.calls, 0);
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_FALSE(pool_.Exists("Target"));
}

TEST_F(PropertyListTest, CopySubtreeIntoItselfCopiesOnlyWhatWasThere) {
  MakeTemplate();
  PropertyList list;
  // The target lies inside the source. Had the walk followed blocks it had just created, it would
  // have found Copy, made Copy.Copy and gone on from there.
  list.CopySubtree("Template", "Template.Copy", 1);
  EXPECT_TRUE(pool_.Exists("Template.Copy.Speed"));
  EXPECT_TRUE(pool_.Exists("Template.Copy.Engine.Power"));
  EXPECT_FALSE(pool_.Exists("Template.Copy.Copy"));
  list.Clear();
  TearDownTemplate();
}

TEST_F(PropertyListTest, TablesBindAsPlaceholdersAndListTheirChildren) {
  PropertyTable table("Data.Cities");
  ASSERT_TRUE(table.IsBound());
  // Nothing was defined at this path before, so the table binds to a block that only stands for
  // it.
  EXPECT_TRUE(table.GetBlock()->IsPlaceholder());
  EXPECT_EQ(table.GetPath(), PropertyPath("Data.Cities"));
  // Database values: their database keeps them.
  pool_.Release(table.AddValue<int>("Count", 2, 0x84));
  pool_.Release(table.AddValue<bool>("Open", true, 0x84));
  EXPECT_TRUE(table.HasKey("Count"));
  EXPECT_FALSE(table.HasKey("Closed"));
  EXPECT_EQ(table.Get<int>("Count"), 2);
  EXPECT_EQ(table.GetPropertyCount(), 2u);
  pool_.Release(pool_.Create<int>("Data.Cities.North.Size", 1));
  pool_.DispatchChanges();
  EXPECT_EQ(table.GetSubTables().Size(), 0u);  // released: the sub-table went with its value
  // The Property object keeps its reference, so this time North stays and is listed.
  Property<int> size("Data.Cities.North.Size", 1, 0);
  ASSERT_EQ(table.GetSubTables().Size(), 1u);
  EXPECT_NE(table.FindSubTable("North"), nullptr);
  // The copy has a binding of its own and goes on working after the original is released.
  PropertyTable copy = table;
  table.Release();
  EXPECT_TRUE(copy.HasKey("Count"));
}

TEST_F(PropertyListTest, FindMatchingOrdersByTheNumbersMatched) {
  std::vector<Property<int>> held(4);
  // Car10 comes before Car2 both in this array and in text order, so only comparing 2 with 10 as
  // numbers gives the order expected below. CarX has no number and Car2.Other has the wrong last
  // part.
  const char* paths[] = {"Cars.Car10.Boost", "Cars.Car2.Boost", "Cars.CarX.Boost", "Cars.Car2.Other"};
  for (int i = 0; i < 4; ++i) held[i].Bind(paths[i], i, 0);
  Property<int> ai("Cars.AI1.Boost", 7, 0);

  PropertyMatchList matches;
  PropertyTable::FindMatching("Cars.Car#.Boost", matches);
  ASSERT_EQ(matches.Size(), 2u);
  EXPECT_EQ(matches[0].path, PropertyPath("Cars.Car2.Boost"));
  EXPECT_EQ(matches[1].path, PropertyPath("Cars.Car10.Boost"));
  EXPECT_EQ(matches[1].block, held[0].GetBlock());

  PropertyMatchList any;
  // The star takes a whole part of whatever form, so CarX and AI1 join the two numbered cars.
  PropertyTable::FindMatching("Cars.*.Boost", any);
  EXPECT_EQ(any.Size(), 4u);
  PropertyMatchList tables;
  PropertyTable::FindMatching("Cars.Car#", tables);
  EXPECT_EQ(tables.Size(), 2u);  // the two numbered tables themselves
  PropertyMatchList empty;
  PropertyTable::FindMatching("Trucks.*", empty);
  EXPECT_TRUE(empty.IsEmpty());
}

struct Notified {
  int calls = 0;
  // Connections take a plain function and a context pointer; self is the object that was passed to
  // Connect.
  static void Handle(void* self) { ++static_cast<Notified*>(self)->calls; }
};

TEST_F(PropertyListTest, TableConnectionsHearOfChangesAndReplaceTheirRegistration) {
  PropertyTable table("Settings.Camera");
  Property<float> fov("Settings.Camera.Fov", 60.0f, 0);
  Notified first;
  Notified second;
  PropertyTableConnection connection;
  uint32_t id = connection.Connect(table, &first, &Notified::Handle);
  // The top bit is masked out, so an id made of that bit alone would not pass.
  EXPECT_NE(id & 0x7FFFFFFFu, 0u);
  // The property was created before the connection, but its change was still waiting, so this
  // dispatch delivers the first call.
  pool_.DispatchChanges();
  fov = 70.0f;
  pool_.DispatchChanges();
  EXPECT_EQ(first.calls, 2);  // the creation, then the change
  // Connecting again drops the earlier registration: the next change reaches second only, and
  // first stays at 2.
  connection.Connect(table, &second, &Notified::Handle);
  fov = 80.0f;
  pool_.DispatchChanges();
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1);
  // The connection may outlive the table.
  fov.Release();
  table.Release();
  pool_.DispatchChanges();
  EXPECT_FALSE(pool_.Exists("Settings.Camera"));
}

}  // namespace
