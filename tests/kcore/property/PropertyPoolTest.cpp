/*
 * Exercises a pool of typed property blocks addressed by dotted paths, from creation to the last
 * release. The fixture makes its own pool current, so handles that name no pool land in it, and it
 * diverts fatal errors into a string. A block lives as long as someone holds a reference: a
 * caller, the change queue until the next dispatch, or the database for persistent blocks. That is
 * why many tests call DispatchChanges before they count references or expect a block to be gone.
 * The thread tests pass one pool between threads, which requires a thread to let go before the
 * other can take it.
 */
#include "kcore/property/PropertyPool.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/thread/ThreadContext.h"

namespace {

using namespace KCORE;

// Holds only the latest message. A test that provokes several errors clears it in between, so that
// each check sees its own error.
std::string g_poolFatal;
bool CapturePoolFatal(const char*, int, const char* message) {
  g_poolFatal = message;
  return false;
}

// The pool is a member, so it is destroyed after TearDown has run, when it is no longer current
// and the previous fatal handler is back in place.
class PropertyPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFatal_ = SetFatalErrorHandler(&CapturePoolFatal);
    g_poolFatal.clear();
    // Property and PropertyTable handles take no pool argument; this call is what makes them end
    // up in pool_.
    PropertyPool::MakeCurrent(&pool_);
  }
  void TearDown() override {
    PropertyPool::MakeCurrent(nullptr);
    SetFatalErrorHandler(previousFatal_);
  }
  PropertyPool pool_{"test"};
  FatalErrorCallback previousFatal_ = nullptr;
};

// How two successive creations of one int path combine.
TEST_F(PropertyPoolTest, PlaceholderAndDefinitionRules) {
  // One row per pair of creations. The first creation offers the value 1 and the second 2, so the
  // value column also tells whose value won.
  struct Case {
    const char* name;
    uint32_t firstFlags;
    uint32_t secondFlags;
    bool secondExisted;  // as reported to the second caller
    int value;
    bool placeholder;
  };
  // Bit 2 marks a placeholder: a reader that wants the block but does not define it. In "reader
  // then definition" the second caller gets the same block, yet is told it did not exist, and its
  // value 2 replaces the reader's 1. In the other rows the first value stays.
  const Case cases[] = {
      {"definition then reader", 0x84, 2, true, 1, false},
      {"reader then definition", 2, 0x84, false, 2, false},
      {"definition then definition", 0x84, 0, true, 1, false},
      {"reader then reader", 2, 2, true, 1, true},
      {"writer then writer", 0, 0, true, 1, false},
  };
  for (const Case& c : cases) {
    // Each row has its own path, since a persistent block from an earlier row would still be in
    // the pool.
    PropertyPath path = PropertyPath("Rules") + PropertyPath(c.name);
    // Starts as true so that the false expected below must have been written by Create.
    bool existed = true;
    PropertyBlock<int>* first = pool_.Create<int>(path, 1, &existed, c.firstFlags);
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_FALSE(existed) << c.name;
    EXPECT_EQ(first->IsPlaceholder(), (c.firstFlags & 2) != 0) << c.name;
    PropertyBlock<int>* second = pool_.Create<int>(path, 2, &existed, c.secondFlags);
    EXPECT_EQ(second, first) << c.name;
    EXPECT_EQ(existed, c.secondExisted) << c.name;
    EXPECT_EQ(second->GetValue(), c.value) << c.name;
    EXPECT_EQ(second->IsPlaceholder(), c.placeholder) << c.name;
    // Both callers hold a reference, and a database block one more.
    pool_.DispatchChanges();
    // The dispatch has already dropped the queue's own reference. A row with 0x84 in either
    // creation therefore gives 2 + 1 = 3, and the rows without it give 2.
    EXPECT_EQ(first->GetRefCount(), first->HasFlags(PropertyFlags::Persistent) ? 3u : 2u) << c.name;
    pool_.Release(first);
    pool_.Release(second);
  }
}

// The second creation turns the placeholder into a definition in place, so the pointer the reader
// already holds sees the new flags and value.
TEST_F(PropertyPoolTest, DefinitionOfAPlaceholderCarriesItsCreationFlags) {
  PropertyBlock<float>* block = pool_.Create<float>("Db.Value", 0.0f, nullptr, 2);
  // The mask 0xF7 leaves bit 0x08 and everything above the low byte out of the comparison.
  EXPECT_EQ(block->GetFlags() & 0xF7, PropertyFlags::Placeholder | PropertyFlags::Created);
  // The definition's reference is given back at once; the reader's reference keeps the block alive
  // for the checks.
  pool_.Release(pool_.Create<float>("Db.Value", 2.5f, nullptr, 0xA4));
  EXPECT_FALSE(block->IsPlaceholder());
  EXPECT_TRUE(block->HasFlags(0xA4));
  EXPECT_FLOAT_EQ(block->GetValue(), 2.5f);
  // A persistent child marks its tables persistent too.
  EXPECT_TRUE(pool_.FindBlock("Db")->HasFlags(PropertyFlags::Persistent));
  pool_.Release(block);
}

TEST_F(PropertyPoolTest, ArraysFollowTheSameRulesAndKeepDefinedElements) {
  Array<String> empty;
  Array<String> names{"a", "b"};
  PropertyArrayBlock<String>* reader = pool_.CreateArray<String>("Lists.Names", empty, nullptr, 2);
  EXPECT_TRUE(reader->IsArray());
  EXPECT_TRUE(reader->IsPlaceholder());
  bool existed = true;
  PropertyArrayBlock<String>* defined = pool_.CreateArray<String>("Lists.Names", names, &existed, 0x84);
  EXPECT_FALSE(existed);
  ASSERT_EQ(defined->GetValue().Size(), 2u);
  Array<String> other{"z"};
  // The variable still holds false from the previous call, so the true below comes from this one.
  // The offered "z" is ignored because the array is already defined with two elements.
  pool_.Release(pool_.CreateArray<String>("Lists.Names", other, &existed, 0x84));
  EXPECT_TRUE(existed);
  EXPECT_EQ(defined->GetValue().Size(), 2u);
  EXPECT_EQ(defined->GetElementCount(), 2);
  EXPECT_STREQ(static_cast<String*>(defined->GetValueAddress(1))->c_str(), "b");
  // Index 2 is one past the last element and gives null rather than an address behind the array.
  EXPECT_EQ(defined->GetValueAddress(2), nullptr);
  pool_.Release(reader);
  pool_.Release(defined);
}

// The same path is asked for as another value type, as an array and as a parent. Each request must
// return null, report an error and leave the existing block as it was.
TEST_F(PropertyPoolTest, ConflictingTypesAreFatalAndGiveNull) {
  PropertyBlock<int>* block = pool_.Create<int>("Conflict.Value", 1);
  EXPECT_EQ(pool_.Create<float>("Conflict.Value", 1.0f), nullptr);
  EXPECT_NE(g_poolFatal.find("Conflict.Value"), std::string::npos);
  g_poolFatal.clear();
  // The element type is int like the existing value, so only the array shape differs, and that
  // alone is a conflict.
  Array<int> none;
  EXPECT_EQ(pool_.CreateArray<int>("Conflict.Value", none), nullptr);
  EXPECT_FALSE(g_poolFatal.empty());
  g_poolFatal.clear();
  // A value cannot hold children.
  EXPECT_EQ(pool_.Create<int>("Conflict.Value.Child", 1), nullptr);
  EXPECT_NE(g_poolFatal.find("not a table"), std::string::npos);
  EXPECT_EQ(pool_.FindBlock("Conflict.Value.Child"), nullptr);
  // Nothing has been dispatched yet, so the queue still counts. A failed creation that kept a
  // reference would raise this above 2.
  EXPECT_EQ(block->GetRefCount(), 2u);  // the caller's and the queue's
  pool_.Release(block);
}

// Each Create on one path adds a reference to the same block. When the last goes, the block is
// destroyed and the removal climbs through the parents that have become empty.
TEST_F(PropertyPoolTest, LastReleaseDestroysBlockAndEmptiedParentTables) {
  PropertyBlock<int>* a = pool_.Create<int>("Tree.Branch.A", 1);
  PropertyBlock<int>* again = pool_.Create<int>("Tree.Branch.A", 5);
  EXPECT_EQ(a, again);
  pool_.DispatchChanges();  // empties the queue and its references
  EXPECT_EQ(a->GetRefCount(), 2u);
  pool_.Release(again);
  ASSERT_NE(pool_.FindBlock("Tree.Branch.A"), nullptr);
  // The queue was emptied above, so this is the last reference, and the block and both tables go
  // without another dispatch.
  pool_.Release(a);
  EXPECT_EQ(pool_.FindBlock("Tree.Branch.A"), nullptr);
  EXPECT_EQ(pool_.FindBlock("Tree.Branch"), nullptr);
  EXPECT_EQ(pool_.FindBlock("Tree"), nullptr);
  // A bound table outlives its last child.
  Property<int> child("Kept.Child", 3);
  // Asking for an existing table returns it and gives the caller a reference, which must keep it
  // alive once it is empty.
  PropertyBlockTable* kept = pool_.CreateTable("Kept");
  child.Release();
  // The queue still refers to the released child; only this dispatch lets the child go and empties
  // the table.
  pool_.DispatchChanges();
  EXPECT_EQ(pool_.FindTable("Kept"), kept);
  EXPECT_TRUE(kept->GetProperties().IsEmpty());
  pool_.Release(kept);
  EXPECT_EQ(pool_.FindBlock("Kept"), nullptr);
}

// The creator's reference and the queue's are both gone before the lookup, so the database
// reference alone keeps the block.
TEST_F(PropertyPoolTest, DatabaseBlocksStayAfterTheCreatorReleasesThem) {
  pool_.Release(pool_.Create<int>("Settings.Gameplay.Laps", 3, nullptr, 0x84));
  pool_.DispatchChanges();
  PropertyBlockBase* block = pool_.FindBlock("Settings.Gameplay.Laps");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*pool_.GetValuePtr<int>("Settings.Gameplay.Laps"), 3);
  // A typed lookup gives null for a wrong type just as it does for a missing path, without
  // converting the value.
  EXPECT_EQ(pool_.GetValuePtr<float>("Settings.Gameplay.Laps"), nullptr);
  EXPECT_EQ(pool_.GetValuePtr<int>("Settings.Gameplay.Missing"), nullptr);
}

TEST_F(PropertyPoolTest, TablesKeepChildrenInPartIdOrder) {
  // Ids come from the symbol table's free list, so their order depends on what
  // earlier code interned and released: sort the names by id first, then insert
  // them in an order unlike both that one and its reverse.
  std::vector<PropertyPath> byId = {PropertyPath("OrderZeta"), PropertyPath("OrderAlpha"), PropertyPath("OrderMid")};
  std::sort(byId.begin(), byId.end(),
            [](const PropertyPath& a, const PropertyPath& b) { return a.GetPartId(0) < b.GetPartId(0); });
  const PropertyPath& low = byId[0];
  const PropertyPath& middle = byId[1];
  const PropertyPath& high = byId[2];
  PropertyPath table("Ordered");
  PropertyPath tables("OrderedTables");
  std::vector<PropertyBlockBase*> held;
  // Inserted as high, low, middle. Appending would keep that order and prepending would reverse
  // it, so only a sorted insert gives low, middle, high.
  held.push_back(pool_.Create<int>(table + high, 3));
  held.push_back(pool_.Create<int>(table + low, 1));
  held.push_back(pool_.Create<int>(table + middle, 2));
  // The extra "Inner" part turns the three names into tables, which are kept in a list apart from
  // the values and need their own order check.
  held.push_back(pool_.Create<int>(tables + middle + "Inner", 4));
  held.push_back(pool_.Create<int>(tables + high + "Inner", 6));
  held.push_back(pool_.Create<int>(tables + low + "Inner", 5));
  PropertyBlockTable* ordered = pool_.FindTable(table);
  ASSERT_NE(ordered, nullptr);
  // A reference to the live list, not a copy: the checks after the removal read it again and must
  // see two entries.
  const auto& properties = ordered->GetProperties();
  ASSERT_EQ(properties.Size(), 3u);
  EXPECT_EQ(properties[0]->GetPath(), table + low);
  EXPECT_EQ(properties[1]->GetPath(), table + middle);
  EXPECT_EQ(properties[2]->GetPath(), table + high);
  EXPECT_TRUE(ordered->GetTables().IsEmpty());
  const auto& children = pool_.FindTable(tables)->GetTables();
  ASSERT_EQ(children.Size(), 3u);
  EXPECT_EQ(children[0]->GetPath(), tables + low);
  EXPECT_EQ(children[1]->GetPath(), tables + middle);
  EXPECT_EQ(children[2]->GetPath(), tables + high);
  // Only the last part of the path is looked up in the table, so the unrelated "Any.Path" in front
  // makes no difference.
  EXPECT_EQ(PropertyBlockTable::FindProperty(ordered, PropertyPath("Any.Path") + middle), held[2]);
  EXPECT_EQ(ordered->FindProperty("OrderNone"), nullptr);
  // The name exists here as a value, and a search for tables must not return it.
  EXPECT_EQ(ordered->FindTable(high), nullptr);
  // Removing a child keeps the order of the others.
  pool_.Release(held[1]);
  held.erase(held.begin() + 1);
  // Drops the queue's references, so the released low block really leaves the list before it is
  // counted.
  pool_.DispatchChanges();
  ASSERT_EQ(properties.Size(), 2u);
  EXPECT_EQ(properties[0]->GetPath(), table + middle);
  EXPECT_EQ(properties[1]->GetPath(), table + high);
  for (PropertyBlockBase* block : held) pool_.Release(block);
}

// An index of -1 links the whole value instead of one array element. Binding copies the value at
// once, and later changes of the target arrive with a dispatch.
TEST_F(PropertyPoolTest, WholeLinksCopyAndFollowTheTarget) {
  PropertyBlock<int>* target = pool_.Create<int>("Db.Target", 7, nullptr, 0x84);
  // The flags 0x86 are 0x84 with the placeholder bit 2, so the linked block starts without a
  // defined value of its own.
  PropertyBlock<int>* linked = pool_.Create<int>("Db.Linked", 0, nullptr, 0x86);
  ASSERT_TRUE(pool_.BindDatabaseBlock(linked, target, -1, false));
  EXPECT_EQ(linked->GetValue(), 7);
  EXPECT_TRUE(linked->HasFlags(PropertyFlags::Linked));
  EXPECT_TRUE(target->HasFlags(PropertyFlags::LinkTarget));
  EXPECT_EQ(pool_.GetLinkPath(linked, -1), PropertyPath("Db.Target"));
  // The link is recorded with the block that follows; asking the target for a link path gives an
  // empty one.
  EXPECT_TRUE(pool_.GetLinkPath(target, -1).IsEmpty());
  EXPECT_FALSE(pool_.BindDatabaseBlock(linked, linked, -1, false));

  target->SetValue(9);
  // Setting the target only queues the change. The linked block takes the 9 during this dispatch.
  pool_.DispatchChanges();
  EXPECT_EQ(linked->GetValue(), 9);

  // Types must agree.
  PropertyBlock<float>* other = pool_.Create<float>("Db.Float", 1.0f);
  EXPECT_FALSE(pool_.BindDatabaseBlock(other, target, -1, false));
  pool_.Release(other);
  pool_.Release(target);
  pool_.Release(linked);
}

TEST_F(PropertyPoolTest, ElementLinksAppendAndFollow) {
  PropertyBlock<int>* first = pool_.Create<int>("Db.First", 1);
  PropertyBlock<int>* second = pool_.Create<int>("Db.Second", 2);
  Array<int> start{10};
  PropertyArrayBlock<int>* array = pool_.CreateArray<int>("Db.Array", start);
  // The array holds one element, so index 1 and then index 2 lie just past its end, and each bind
  // grows it by one: 10, then 10 1, then 10 1 2.
  ASSERT_TRUE(pool_.BindDatabaseBlock(array, first, 1, true));
  ASSERT_TRUE(pool_.BindDatabaseBlock(array, second, 2, true));
  ASSERT_EQ(array->GetValue().Size(), 3u);
  EXPECT_EQ(array->GetValue()[1], 1);
  EXPECT_EQ(array->GetValue()[2], 2);
  EXPECT_FALSE(array->HasElementLink(0));
  EXPECT_TRUE(array->HasElementLink(2));
  EXPECT_EQ(pool_.GetLinkPath(array, 1), PropertyPath("Db.First"));
  // The flag stands for a link of the whole value; element links are tracked per index and must
  // not set it.
  EXPECT_FALSE(array->HasFlags(PropertyFlags::Linked));

  second->SetValue(20);
  pool_.DispatchChanges();
  EXPECT_EQ(array->GetValue()[2], 20);

  // A target that goes takes its link with it.
  pool_.Release(second);
  pool_.DispatchChanges();
  EXPECT_FALSE(array->HasElementLink(2));
  // The element owns a copy, so it keeps the last value it received after the target is gone.
  EXPECT_EQ(array->GetValue()[2], 20);
  pool_.Release(first);
  pool_.Release(array);
}

// Each block follows the other, so a change comes back to where it started. Passing the value on
// without end would keep the dispatch from returning, and the test would never finish.
TEST_F(PropertyPoolTest, LinkCyclesDoNotHangTheDispatch) {
  PropertyBlock<int>* a = pool_.Create<int>("Cycle.A", 1);
  PropertyBlock<int>* b = pool_.Create<int>("Cycle.B", 2);
  ASSERT_TRUE(pool_.BindDatabaseBlock(a, b, -1, false));
  ASSERT_TRUE(pool_.BindDatabaseBlock(b, a, -1, false));
  a->SetValue(5);
  pool_.DispatchChanges();
  EXPECT_EQ(b->GetValue(), 5);
  pool_.Release(a);
  pool_.Release(b);
  // Two dispatches after both releases check that dispatching still returns once the callers have
  // let go of the linked pair.
  pool_.DispatchChanges();
  pool_.DispatchChanges();
}

// Stores events as text in the order they arrive, so a test compares order and count at once and
// needs no block that may be gone by then.
struct PoolRecorder : PropertyListener {
  std::vector<std::string> events;
  void OnPropertyCreated(PropertyBlockBase& block, const void*) override {
    events.push_back("created " + std::string(block.GetPath().ToString().c_str()));
  }
  void OnPropertyChanged(PropertyBlockBase& block, const void*) override {
    events.push_back("changed " + std::string(block.GetPath().ToString().c_str()));
  }
};

// Covers listeners added by path and by block, and how repeated changes are merged between two
// dispatches.
TEST_F(PropertyPoolTest, ChangeQueueDeliversCreationsAndChangesOnce) {
  PoolRecorder valueListener;
  PoolRecorder tableListener;
  pool_.AddPathListener("Queue.Value", &valueListener);  // not there yet
  Property<int> value("Queue.Value", 1, 0);
  PropertyTable table("Queue");
  pool_.AddListener(table.GetBlock(), &tableListener);
  EXPECT_TRUE(value.GetBlock()->HasFlags(PropertyFlags::Changed));
  pool_.DispatchChanges();
  // The creation and the first value arrive as one event; a separate "changed" would make this
  // comparison fail.
  EXPECT_EQ(valueListener.events, std::vector<std::string>{"created Queue.Value"});
  EXPECT_EQ(pool_.GetQueuedChangeCount(), 0u);
  EXPECT_FALSE(value.GetBlock()->HasFlags(PropertyFlags::Changed));

  valueListener.events.clear();
  tableListener.events.clear();
  value = 2;
  value = 3;  // queued once
  // Two assignments leave a single entry for the value, and its parent table adds the second
  // entry.
  EXPECT_EQ(pool_.GetQueuedChangeCount(), 2u);  // the value and its table
  pool_.DispatchChanges();
  EXPECT_EQ(valueListener.events, std::vector<std::string>{"changed Queue.Value"});
  // A table's listener also hears about its children, here the child first and then the table
  // itself.
  EXPECT_EQ(tableListener.events, (std::vector<std::string>{"changed Queue.Value", "changed Queue"}));

  valueListener.StopListening(value.GetBlock());
  valueListener.events.clear();
  value = 4;
  pool_.DispatchChanges();
  EXPECT_TRUE(valueListener.events.empty());
}

TEST_F(PropertyPoolTest, ChangeBitsAreReservedOnceAndSetExceptTheMask) {
  std::vector<uint32_t> bits;
  // ReserveChangeBit returns 0 once no bit is left, which ends the loop. The twelve bits run from
  // 1 << 14 to 1 << 25.
  for (uint32_t bit; (bit = pool_.ReserveChangeBit()) != 0;) bits.push_back(bit);
  ASSERT_EQ(bits.size(), 12u);
  EXPECT_EQ(bits.front(), 0x4000u);
  EXPECT_EQ(bits.back(), 0x2000000u);
  pool_.ReleaseChangeBit(0x8000);
  // The released bit is the only free one, so it must be handed out again.
  EXPECT_EQ(pool_.ReserveChangeBit(), 0x8000u);
  for (uint32_t bit : bits) {
    // Gives back the ten bits above 0x8000 and leaves 0x4000 and 0x8000 reserved for the check
    // below.
    if (bit > 0x8000) pool_.ReleaseChangeBit(bit);
  }
  Property<int> value("Bits.Value", 0, 0);
  pool_.DispatchChanges();
  // Clears bits left by the creation, so the next read shows only what MarkChanged sets.
  value.GetBlock()->ClearFlags(PropertyFlags::ChangeBits);
  // The argument names the bits to leave out. With 0x4000 and 0x8000 reserved and 0x4000 masked,
  // just 0x8000 is set.
  value.GetBlock()->MarkChanged(0x4000);
  EXPECT_EQ(value.GetBlock()->GetFlags() & PropertyFlags::ChangeBits, 0x8000u);
}

TEST_F(PropertyPoolTest, CopyValueNeedsBothBlocksOfOneType) {
  Property<int> source("Copy.Source", 4, 0);
  Property<int> destination("Copy.Destination", 0, 0);
  Property<float> other("Copy.Float", 0.0f, 0);
  // The destination comes first and the source second.
  EXPECT_TRUE(pool_.CopyValue("Copy.Destination", "Copy.Source"));
  EXPECT_EQ(destination.Get(), 4);
  EXPECT_FALSE(pool_.CopyValue("Copy.Float", "Copy.Source"));
  EXPECT_FALSE(pool_.CopyValue("Copy.Missing", "Copy.Source"));
  // A failed copy must not create the missing destination as a side effect.
  EXPECT_FALSE(pool_.Exists("Copy.Missing"));
}

// Counts its calls and keeps the first argument, so a test can tell which of two delegates ran and
// with what.
struct Target {
  int calls = 0;
  int last = 0;
  void Handle(const PropertyFunctionValue& call) {
    ++calls;
    last = call.GetInt(0);
  }
};

// Logs both sides of a call, to show that the observer is told once before and once after it.
struct Observer : PropertyCallObserver {
  std::vector<std::string> log;
  void OnBeforeCall(PropertyBlockFunction&) override { log.push_back("before"); }
  void OnAfterCall(PropertyBlockFunction&) override { log.push_back("after"); }
};

TEST_F(PropertyPoolTest, FunctionPropertiesCallTheFirstBoundDelegate) {
  Target first;
  Target second;
  Observer observer;
  pool_.AddCallObserver(&observer);
  const uint8_t kinds[] = {PROPERTY_INT};
  PropertyFunctionHandle handle;
  ASSERT_TRUE(handle.Bind("Calls.Fire", PropertyDelegate::Make<Target, &Target::Handle>(&first), kinds, 1));
  PropertyFunctionHandle intruder;
  // The function already has a delegate, so the bind is refused and the handle stays unbound; the
  // first delegate keeps receiving the calls.
  EXPECT_FALSE(intruder.Bind("Calls.Fire", PropertyDelegate::Make<Target, &Target::Handle>(&second)));
  EXPECT_FALSE(intruder.IsBound());

  // Setting a function block is the call itself: the delegate has run with 42 by the time Set
  // returns, with no dispatch in between.
  handle.GetBlock()->Set(42);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.last, 42);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(observer.log, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(handle.GetBlock()->GetValue().GetArgumentCount(), 1);

  // Once released, another delegate may take the function over.
  PropertyBlockFunction* block = pool_.CreateFunction("Calls.Fire");
  handle.Release();
  EXPECT_TRUE(block->GetValue().delegate.IsEmpty());
  EXPECT_TRUE(intruder.Bind("Calls.Fire", PropertyDelegate::Make<Target, &Target::Handle>(&second)));
  block->Set(1);
  EXPECT_EQ(second.calls, 1);
  pool_.Release(block);
  // The observer is a local and the pool a fixture member that outlives it, so it is taken off
  // here.
  pool_.RemoveCallObserver(&observer);
}

TEST(PropertyPoolThreads, APoolIsHeldByOneThreadAtATime) {
  PropertyPool shared("shared");
  PropertyPool::MakeCurrent(&shared);
  EXPECT_EQ(GetThreadContext()->currentPropertyPool, &shared);
  Property<int> counter("Shared.Counter", 1, 0);

  // The promises fix the order: the other thread fails to take the pool, this thread lets go, then
  // the other thread reads and writes.
  std::promise<void> tried;
  std::promise<void> released;
  std::promise<int> seen;
  std::thread other([&] {
    // The attempt returns at once instead of waiting, and leaves the calling thread with no
    // current pool.
    EXPECT_FALSE(PropertyPool::TryMakeCurrent(&shared));
    EXPECT_EQ(PropertyPool::GetCurrent(), nullptr);
    tried.set_value();
    released.get_future().wait();
    PropertyPool::MakeCurrent(&shared);  // free now
    EXPECT_EQ(GetThreadContext()->currentPropertyPool, &shared);
    int* value = shared.GetValuePtr<int>("Shared.Counter");
    // The counter is 1, so -1 can only mean that the lookup found nothing.
    seen.set_value(value ? *value : -1);
    shared.SetValue<int>("Shared.Counter", 2);
    // Created and released at once on this thread, so only the change queue still holds it when
    // the pool goes back.
    shared.Release(shared.Create<int>("Shared.FromOther", 5, nullptr, 0));
    PropertyPool::MakeCurrent(nullptr);
  });
  tried.get_future().wait();
  // Without this the other thread would wait in MakeCurrent while this one waits for its answer.
  PropertyPool::MakeCurrent(nullptr);
  released.set_value();
  EXPECT_EQ(seen.get_future().get(), 1);
  other.join();
  PropertyPool::MakeCurrent(&shared);
  EXPECT_EQ(counter.Get(), 2);
  shared.DispatchChanges();  // the change queue held it until now
  EXPECT_FALSE(shared.Exists("Shared.FromOther"));  // released by its creator
  // Released explicitly while this thread still holds the pool, rather than by the destructor
  // after the pool has been let go.
  counter.Release();
  PropertyPool::MakeCurrent(nullptr);
}

TEST(PropertyPoolThreads, MakeCurrentWaitsForTheHolder) {
  PropertyPool shared("waiting");
  std::promise<void> holding;
  std::promise<void> letGo;
  std::thread holder([&] {
    PropertyPool::MakeCurrent(&shared);
    holding.set_value();
    letGo.get_future().wait();
    PropertyPool::MakeCurrent(nullptr);
  });
  holding.get_future().wait();
  EXPECT_TRUE(shared.IsHeldByOtherThread());
  EXPECT_FALSE(PropertyPool::TryMakeCurrent(&shared));
  letGo.set_value();
  // The holder may not have let go yet when this runs; either way the call returns only once the
  // pool is free.
  PropertyPool::MakeCurrent(&shared);  // blocks until the holder leaves
  EXPECT_FALSE(shared.IsHeldByOtherThread());
  holder.join();
  PropertyPool::MakeCurrent(nullptr);
}

TEST(PropertyPoolSystem, DefaultAndNamedPools) {
  PropertyPool::InitializeSystem();
  PropertyPool* defaultPool = PropertyPool::GetDefault();
  ASSERT_NE(defaultPool, nullptr);
  EXPECT_EQ(PropertyPool::GetCurrent(), defaultPool);
  PropertyPool* named = PropertyPool::CreateNamed("Menu");
  // Creating a pool under a name in use returns the existing pool.
  EXPECT_EQ(PropertyPool::CreateNamed("Menu"), named);
  EXPECT_TRUE(PropertyPool::MakeCurrentByName("Menu"));
  EXPECT_EQ(PropertyPool::GetCurrent(), named);
  EXPECT_FALSE(PropertyPool::MakeCurrentByName("Nothing"));
  EXPECT_TRUE(PropertyPool::MakeCurrentByName(""));
  EXPECT_EQ(PropertyPool::GetCurrent(), defaultPool);
  EXPECT_TRUE(PropertyPool::DestroyNamed("Menu"));
  // The name is gone after the first call, so destroying it again reports false.
  EXPECT_FALSE(PropertyPool::DestroyNamed("Menu"));
  PropertyPool::ShutdownSystem();
  EXPECT_EQ(PropertyPool::GetDefault(), nullptr);
  EXPECT_EQ(PropertyPool::GetCurrent(), nullptr);
}

}  // namespace

namespace {

using namespace KCORE;

// Refresh, called on a block of another pool, yields the block with the same path in the current
// pool. That pool has no such path beforehand, so the type and the value 7 must have been carried
// over.
TEST_F(PropertyPoolTest, RefreshFindsTheBlockOfTheCurrentPool) {
  PropertyPool saved("saved");
  PropertyBlock<int>* old = saved.Create<int>("Save.Options.Volume", 7, nullptr, 0x84);
  saved.DispatchChanges();
  old->Acquire();  // a copier's reference
  PropertyBlockBase* fresh = old->Refresh();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetPool(), &pool_);
  EXPECT_EQ(fresh->GetType(), PROPERTY_INT);
  EXPECT_EQ(*static_cast<int*>(fresh->GetValueAddress(0)), 7);
  EXPECT_FALSE(old->HasFlags(PropertyFlags::Persistent));
  // Creator, database and copier make three references; Refresh gives up the copier's, which
  // leaves two.
  EXPECT_EQ(old->GetRefCount(), 2u);  // the creator's and the database's
  // Each block goes back to the pool it belongs to, not to whichever is current.
  pool_.Release(fresh);
  saved.Release(old);
}

}  // namespace

namespace {

using namespace KCORE;

TEST_F(PropertyPoolTest, PathValuedPropertiesKeepTheirPathAlive) {
  // Taken before the paths below exist. The count must return to it, which shows that the stored
  // paths gave back their part names.
  const std::size_t symbols = PropertyPathSymbolTable::GetSymbolCount();
  {
    Property<PropertyPath> carPath("Player.CarPath", PropertyPath("PathValueCars.PathValueCar3"), 0);
    EXPECT_EQ(carPath.Get(), PropertyPath("PathValueCars.PathValueCar3"));
    EXPECT_EQ(pool_.FindBlock("Player.CarPath")->GetType(), PROPERTY_PROPERTYPATH);
    // The temporary path dies at the end of this statement, so the stored value alone keeps the
    // name alive for the next check.
    carPath = PropertyPath("PathValueCars.PathValueCar4");
    EXPECT_STREQ(pool_.GetValuePtr<PropertyPath>("Player.CarPath")->GetLastPartName().c_str(), "PathValueCar4");
    pool_.DispatchChanges();
  }
  pool_.DispatchChanges();
  EXPECT_FALSE(pool_.Exists("Player.CarPath"));
  EXPECT_EQ(PropertyPathSymbolTable::GetSymbolCount(), symbols);
}

TEST(PropertyPoolBlocks, BlocksOfEverySizeSurviveReleasesInAnyOrder) {
  // Blocks share their pool's memory by size; releasing some in a scattered
  // order and making new ones in their place must leave every other block,
  // its value and its table untouched, and a pool destroyed with blocks
  // still held takes them all (the leak checker sees the rest).
  auto pool = std::make_unique<PropertyPool>("blocks");
  PropertyPool::MakeCurrent(pool.get());
  struct Made {
    PropertyBlockBase* block;
    int value;
  };
  std::vector<Made> made;
  // The kind follows k % 5 and the parent table k % 7, so over 35 numbers in a row each table
  // receives each kind once. For k = 38 this gives the path "Sizes.T3.P38" and the array 38, 39,
  // 40.
  auto make = [&](int k) {
    const std::string table = "Sizes.T" + std::to_string(k % 7);
    const std::string path = table + ".P" + std::to_string(k);
    PropertyBlockBase* block = nullptr;
    switch (k % 5) {
      case 0: block = pool->Create<int>(path.c_str(), k); break;
      case 1: block = pool->Create<String>(path.c_str(), String(std::to_string(k).c_str())); break;
      case 2: block = pool->Create<Vector3>(path.c_str(), Vector3(float(k), 1.0f, 2.0f)); break;
      case 3: block = pool->CreateArray<int>(path.c_str(), Array<int>{k, k + 1, k + 2}); break;
      default: block = pool->CreateTable(path.c_str()); break;
    }
    made.push_back({block, k});
  };
  // Rebuilds the expected value from the number alone. For 38 the array must have three elements
  // and end in 40; a table has no value, so only its type is checked.
  auto holds = [&](const Made& m) {
    switch (m.value % 5) {
      case 0: return static_cast<PropertyBlock<int>*>(m.block)->GetValue() == m.value;
      case 1: return static_cast<PropertyBlock<String>*>(m.block)->GetValue() == String(std::to_string(m.value).c_str());
      case 2: return static_cast<PropertyBlock<Vector3>*>(m.block)->GetValue().x == float(m.value);
      case 3: return static_cast<PropertyArrayBlock<int>*>(m.block)->GetValue().Size() == 3 &&
                     static_cast<PropertyArrayBlock<int>*>(m.block)->GetValue()[2] == m.value + 2;
      default: return m.block->GetType() == PROPERTY_TABLE;
    }
  };
  for (int k = 0; k < 600; ++k) make(k);
  // Drops the queue's references, so the releases below are the last ones and really free memory
  // for the later blocks.
  pool->DispatchChanges();
  // A fixed seed makes the generator yield the same numbers in each run.
  std::mt19937 random(7);
  std::shuffle(made.begin(), made.end(), random);
  for (int k = 0; k < 300; ++k) {
    pool->Release(made.back().block);
    made.pop_back();
  }
  for (int k = 600; k < 900; ++k) make(k);
  pool->DispatchChanges();
  for (const Made& m : made) {
    ASSERT_TRUE(holds(m)) << m.value;
    EXPECT_EQ(pool->FindBlock(m.block->GetPath()), m.block);
    // Part 0 is "Sizes", part 1 the table and part 2 the block's own name, by which its parent
    // must still find it.
    EXPECT_EQ(m.block->GetParent()->FindChild(m.block->GetPath().GetPartId(2)), m.block);
  }
  // 600 made, 300 released and 300 made again leave 600 blocks, so the count is 600 + 1 + 1 + 7 =
  // 609.
  EXPECT_EQ(pool->GetBlockCount(), made.size() + 1 + 1 + 7);  // root, "Sizes", its tables
  PropertyPool::MakeCurrent(nullptr);
  pool.reset();
}

}  // namespace
