/*
 * Checks the life of shared resources, from single handles up to whole property databases. Handles
 * and listeners are tried on small counting resources, ResourceManager through a fixture that
 * creates and destroys it around each test, and the database handler through a second fixture that
 * makes pool_ current and plugs in factory_. A test sets steps and waiting on that factory before
 * a database is made, drives the resulting source with Update calls, and reads the outcome from
 * handles, tree nodes and blocks in the pool. Blocks belong to the deepest registered database
 * above them, so the order of AddDatabase, Create, Release and DispatchChanges decides what the
 * tests see.
 */
#include "kcore/resource/Resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"

namespace {

using namespace KCORE;

// Reports its own destruction through an int that lives outside the object, so a test can still
// read the result once the resource is gone. That int must outlive the resource.
struct Counted : ResourceBase {
  explicit Counted(int* deleted) : ResourceBase("counted"), deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }
  int* deleted_;
};

// Listener callback that treats its first argument as an int and adds one to it; whoever registers
// it must pass the address of an int that lives as long as the registration.
void CountCall(void* object, void*, ResourceBase&, uint32_t) { ++*static_cast<int*>(object); }

TEST(ResourceHandle, CopiesCountTheResourceAndTheListener) {
  int deleted = 0;
  auto* resource = new Counted(&deleted);
  // The test never deletes the resource itself, so this flag is what turns the release of the last
  // reference into the deletion checked at the end.
  resource->SetDestroyWhenUnreferenced(true);
  int calls = 0;
  {
    ResourceHandle handle(resource);
    EXPECT_EQ(resource->GetRefCount(), 1);
    // The returned word packs a flag and an id: the flag bit stays clear because this handle owns
    // a reference, and non-zero id bits show that a listener was registered.
    uint32_t word = handle.SetCallback(&CountCall, &calls);
    EXPECT_EQ(word & ResourceHandle::kNoReference, 0u);
    EXPECT_NE(word & ResourceHandle::kIdMask, 0u);
    {
      ResourceHandle copy = handle;
      // A copy takes its own reference, so the count goes from 1 to 2, but it shares the existing
      // registration instead of adding a second listener.
      EXPECT_EQ(resource->GetRefCount(), 2);
      EXPECT_EQ(resource->GetListenerCount(), 1u);
    }
    EXPECT_EQ(resource->GetListenerCount(), 1u);  // the copy dropped only its use
    // One shared registration means one call, even though a copy of the handle has come and gone.
    resource->NotifyListeners(ResourceEvent::Loaded);
    EXPECT_EQ(calls, 1);
    // Replacing the callback drops the old registration.
    handle.SetCallback(&CountCall, &calls);
    EXPECT_EQ(resource->GetListenerCount(), 1u);
    ResourceHandle moved = std::move(handle);
    EXPECT_FALSE(handle);  // NOLINT: moved-from is empty
    // The move hands over the reference instead of taking another one, so the count is still 1 and
    // the emptied handle has nothing to release at the end of the scope.
    EXPECT_EQ(resource->GetRefCount(), 1);
  }
  // Exactly 1 shows both that the last handle destroyed the resource and that the moved-from
  // handle did not release it a second time.
  EXPECT_EQ(deleted, 1);
}

TEST(ResourceHandle, AHandleWithoutReferenceDoesNotRelease) {
  int deleted = 0;
  // The resource is a local variable here, so a handle that wrongly released the last reference
  // would show up in the counts below.
  Counted resource(&deleted);
  resource.AddRef();
  {
    // With false the handle points at the resource without adding a reference. Its word is then
    // exactly the flag, with no listener id in the other bits, and its destructor leaves the count
    // at the 1 taken by hand above.
    ResourceHandle weak(&resource, false);
    EXPECT_EQ(weak.GetIdWord(), ResourceHandle::kNoReference);
    EXPECT_EQ(resource.GetRefCount(), 1);
  }
  EXPECT_EQ(resource.GetRefCount(), 1);
  EXPECT_EQ(deleted, 0);
}

TEST(ResourceBase, ListenersMayRemoveThemselvesWhileNotified) {
  ResourceBase resource("r");
  // The callback is a plain function pointer and cannot capture, so everything it needs, including
  // the id it has to remove, travels in this struct through the object argument.
  struct Self {
    ResourceBase* resource;
    uint32_t id = 0;
    int calls = 0;
  } self{&resource};
  // The id is known only once AddListener has returned. That is early enough because the callback
  // reads it during a notification, and the first one comes further down.
  self.id = resource.AddListener(
      [](void* object, void*, ResourceBase&, uint32_t) {
        auto* s = static_cast<Self*>(object);
        ++s->calls;
        // This changes the listener list while NotifyListeners is still walking it, which the walk
        // has to tolerate.
        s->resource->RemoveListenerRef(s->id);
      },
      &self);
  int other = 0;
  resource.AddListener(&CountCall, &other);
  resource.NotifyListeners(ResourceEvent::Changed);
  resource.NotifyListeners(ResourceEvent::Changed);
  // The first listener ran in the first pass and was gone in the second. The other one was called
  // in both, so the removal in the middle of a pass did not make the walk skip its successor.
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(other, 2);
  resource.RemoveListenerRef(12345);  // unknown ids are ignored
}

TEST(ResourceBase, NotifyingOnceDropsEachListenerItCalled) {
  ResourceBase resource("r");
  int first = 0, later = 0;
  uint32_t id = resource.AddListener(&CountCall, &first);
  // The first call runs the listener and drops it, so the second finds nobody to call and first
  // stays at 1.
  resource.NotifyListenersOnce(ResourceEvent::Loaded);
  resource.NotifyListenersOnce(ResourceEvent::Loaded);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(resource.GetListenerCount(), 0u);
  resource.AddListener(&CountCall, &later);
  resource.NotifyListenersOnce(ResourceEvent::Loaded);
  // The listener added afterwards is called on its own; the one already used up does not come back
  // with it.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, 1);
  resource.RemoveListenerRef(id);  // a consumed id is ignored
}

// Handler whose answers are set by the test: done is what IsDone reports, while updates and stops
// count the calls that the manager makes.
struct FakeHandler : ResourceHandler {
  bool done = true;
  int updates = 0;
  int stops = 0;
  void Update(LoadingLockerBase*) override { ++updates; }
  bool IsDone() const override { return done; }
  void Stop() override { ++stops; }
};

class ResourceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = ResourceManager::Create(); }
  // Destroy runs after the locals of the test body are gone, so a test that adds a handler from
  // its stack has to remove it before it returns.
  void TearDown() override { ResourceManager::Destroy(); }
  ResourceManager* manager_ = nullptr;
};

TEST_F(ResourceManagerTest, LockIsRecordedInTheThreadContextAndOnlyItsHolderUnlocks) {
  // Create hands back the existing manager instead of making a second one.
  EXPECT_EQ(ResourceManager::Create(), manager_);
  manager_->Lock();
  // The lock can be taken again by its holder, and each Lock needs its own Unlock; that is why the
  // thread still holds it after the first of the two Unlock calls further down.
  manager_->Lock();
  EXPECT_NE(GetThreadContext()->resourceManagerLock, nullptr);
  EXPECT_TRUE(manager_->IsHeldByThisThread());
  // False here does not mean that another thread has the lock: TryLock also refuses the thread
  // that already holds it, and a refused try must not be followed by an Unlock.
  EXPECT_FALSE(manager_->TryLock());  // already held here

  std::promise<void> done;
  // Runs while the main thread holds the lock twice. The thread context belongs to each thread, so
  // this one sees no lock in its own context, and its Unlock must not take a level away from the
  // main thread.
  std::thread other([&] {
    manager_->Unlock();  // not the holder: nothing happens
    EXPECT_EQ(GetThreadContext()->resourceManagerLock, nullptr);
    EXPECT_FALSE(manager_->IsHeldByThisThread());
    done.set_value();
  });
  done.get_future().wait();
  other.join();

  manager_->Unlock();
  // Still held after one Unlock, which also proves that the call from the other thread did not
  // count.
  EXPECT_TRUE(manager_->IsHeldByThisThread());
  manager_->Unlock();
  EXPECT_EQ(GetThreadContext()->resourceManagerLock, nullptr);
  manager_->Unlock();  // not held any more: no effect
  bool locked = manager_->TryLock();
  EXPECT_TRUE(locked);
  // UnlockIf takes the result of TryLock, so a caller can pair the two without a branch of its
  // own.
  manager_->UnlockIf(locked);
  EXPECT_FALSE(manager_->IsHeldByThisThread());
}

TEST_F(ResourceManagerTest, HandlersAreIdleUnlessOneIsBusyOrExcluded) {
  FakeHandler a;
  FakeHandler b;
  manager_->AddHandler(&a);
  manager_->AddHandler(&b);
  // Adding the same handler again has no effect; otherwise one Update pass would call it twice and
  // the count below would be 2.
  manager_->AddHandler(&a);
  EXPECT_TRUE(manager_->AreHandlersIdle());
  b.done = false;
  EXPECT_FALSE(manager_->AreHandlersIdle());
  // The handler passed in is left out of the question, so b can ask whether the others are idle
  // although it is busy itself.
  EXPECT_TRUE(manager_->AreHandlersIdle(&b));
  // The static form needs no manager pointer and gives the same answer as the plain call two lines
  // above.
  EXPECT_FALSE(ResourceManager::AreHandlersIdleIfAny());
  manager_->Update(nullptr);
  EXPECT_EQ(a.updates, 1);  // added once
  EXPECT_EQ(b.updates, 1);
  manager_->RequestStop();
  EXPECT_EQ(a.stops, 1);
  // b still reports that it is not done at this point, so this call has to return without waiting
  // for IsDone to turn true.
  manager_->WaitUntilStopped();
  manager_->RemoveHandler(&a);
  manager_->RemoveHandler(&b);
  // A manager without handlers counts as idle, and the busy state of b no longer matters once it
  // is removed.
  EXPECT_TRUE(manager_->AreHandlersIdle());
}

TEST_F(ResourceManagerTest, HandlersAreNotIdleWhileAnUpdateRuns) {
  // Asks the manager for its state from inside its own update. IsDone is true throughout, so a
  // false answer can only come from the running update. seenIdle starts as true so that an Update
  // that never ran would fail the test.
  struct Asking : ResourceHandler {
    ResourceManager* manager;
    bool seenIdle = true;
    void Update(LoadingLockerBase*) override { seenIdle = manager->AreHandlersIdle(); }
    bool IsDone() const override { return true; }
  } asking;
  asking.manager = manager_;
  manager_->AddHandler(&asking);
  manager_->Update(nullptr);
  EXPECT_FALSE(asking.seenIdle);
  EXPECT_TRUE(manager_->AreHandlersIdle());
  manager_->RemoveHandler(&asking);
}

TEST_F(ResourceManagerTest, IoChannelIsSharedByOneIdAtATime) {
  EXPECT_TRUE(manager_->TryBeginIo(1));
  // The same id may enter again, and the entries are counted: id 1 is in twice, so id 2 is refused
  // after the first EndIo and admitted after the second.
  EXPECT_TRUE(manager_->TryBeginIo(1));
  EXPECT_FALSE(manager_->TryBeginIo(2));
  manager_->EndIo();
  EXPECT_FALSE(manager_->TryBeginIo(2));
  manager_->EndIo();
  EXPECT_TRUE(manager_->TryBeginIo(2));
  manager_->EndIo();
  manager_->EndIo();  // an extra end changes nothing
  // Id 3 gets the channel after one EndIo too many, so the surplus call did not upset the count.
  manager_->BeginIo(3);
  manager_->EndIo();
}

TEST(LoadingLocker, DummyReturnsAtOnce) {
  // The dummy stands in where a locker is required but nothing has to be locked. There is no
  // result to compare; the test passes when each call comes back.
  LoadingLockerBase& locker = LoadingLockerDummy::Instance();
  locker.Lock(__LINE__, __FILE__);
  locker.Yield(__LINE__, __FILE__);
  locker.YieldNow(__LINE__, __FILE__);
  locker.Reserved(0, nullptr, nullptr);
  locker.Unlock(__LINE__, __FILE__);
}

// ---------------------------------------------------------------------------
// The database handler.

struct FakeSource : PropertyDbResource {
  // Scripted database source. Each Load takes one step, and after the last one it is either done
  // or, if waitingForLinks is set, stuck until the links are given up. The log belongs to the
  // factory and has to outlive the source.
  explicit FakeSource(std::vector<std::string>* log) : log(log) {}
  void Begin() override { log->push_back("begin " + std::string(GetOwner()->GetName().c_str())); }
  void Save() override {}
  // Both conditions are needed: with stepsLeft at 0 and waitingForLinks set the source is not
  // done, and IsWaitingForLinks is true instead. While steps remain, both answers are false.
  bool IsDone() const override { return stepsLeft == 0 && !waitingForLinks; }
  void Load(LoadingLockerBase*) override {
    // The guard keeps the count from going below 0, where the comparison with 0 in IsDone would
    // never hold again.
    if (stepsLeft > 0) --stepsLeft;
  }
  bool IsWaitingForLinks() const override { return stepsLeft == 0 && waitingForLinks; }
  int AbandonPendingLinks() override {
    waitingForLinks = false;
    ++abandoned;
    // A fixed number of abandoned links; the test on unresolved links looks for this 3 in the
    // debug text.
    return 3;
  }
  std::vector<std::string>* log;
  int stepsLeft = 0;
  bool waitingForLinks = false;
  int abandoned = 0;
};

// Copies steps and waiting into a source when it is created, so a test has to set them before the
// database is made; later changes affect only the next source. last points at the newest source
// without owning it.
struct FakeFactory : PropertyDbSourceFactory {
  PropertyDbResource* CreateSource(INTERNAL::PropertyDatabaseInternal&) override {
    auto* source = new FakeSource(&log);
    source->stepsLeft = steps;
    source->waitingForLinks = waiting;
    last = source;
    return source;
  }
  std::vector<std::string> log;
  int steps = 0;
  bool waiting = false;
  FakeSource* last = nullptr;
};

class DatabaseHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool has to be current and the factory set before a test adds databases, since databases
    // registered without a factory of their own get their source from this one.
    PropertyPool::MakeCurrent(&pool_);
    handler_ = pool_.GetResourceHandler();
    handler_->SetSourceFactory(&factory_);
  }
  // pool_ dies with the fixture, so the current pointer is cleared first and does not dangle into
  // the next test.
  void TearDown() override { PropertyPool::MakeCurrent(nullptr); }

  // The text is copied into a std::string because the String from ToString is a temporary that is
  // gone after this statement.
  std::string NodeOf(const char* path) { return handler_->FindNode(path)->GetPath().ToString().c_str(); }

  // Declared before pool_ so that it is destroyed after it: the sources made here write to the log
  // of this factory, and the handler keeps a pointer to it.
  FakeFactory factory_;
  PropertyPool pool_{"databases"};
  ResourceHandlerDatabase* handler_ = nullptr;
};

TEST_F(DatabaseHandlerTest, PathsMapToTheDeepestRegisteredDatabase) {
  // FindNode falls back to the root, whose path is empty, so the result can be used without a null
  // check even for unknown paths.
  EXPECT_EQ(NodeOf("x.y.z"), "");  // nothing registered
  EXPECT_EQ(handler_->GetFolder(), String("data/database"));
  handler_->AddDatabase("x.y", "xy.xml");
  handler_->AddDatabase("x.y.z", "xyz.xml");
  struct Case {
    const char* path;
    const char* node;
  };
  // Matching starts at the first part of the path and goes as deep as the registrations allow.
  // x.y.v stops at x.y, x alone reaches no registered node and gives the root, and q.y.z gives the
  // root too although its tail looks familiar.
  const Case cases[] = {{"x.y.z.w", "x.y.z"}, {"x.y.v", "x.y"}, {"x", ""},        {"x.y", "x.y"},
                        {"", ""},             {"q.y.z", ""},    {"x.y.z", "x.y.z"}};
  for (const Case& c : cases) EXPECT_EQ(NodeOf(c.path), c.node) << c.path;

  // Every record's child ids are strictly ascending.
  const Array<uint32_t>& index = handler_->GetPathIndex();
  // Walks the index from the root record at offset 0. For a record at o, the child count n is at o
  // + 2, the n ids start at o + 3 and the n child offsets follow at o + 3 + n. With n = 2 at
  // offset 0 the ids are at 3 and 4 and the offsets at 5 and 6.
  std::vector<uint32_t> offsets{0};
  while (!offsets.empty()) {
    uint32_t o = offsets.back();
    offsets.pop_back();
    uint32_t n = index[o + 2];
    // Starts at 1 since the first id has no predecessor. A strict comparison also rules out two
    // children with the same id.
    for (uint32_t i = 1; i < n; ++i) EXPECT_LT(index[o + 3 + i - 1], index[o + 3 + i]);
    for (uint32_t i = 0; i < n; ++i) offsets.push_back(index[o + 3 + n + i]);
  }
}

// Tracking lists lose blocks from their middle (a block destroyed, a block
// moved to a database registered later) and every block left is still
// found with its own database, once.
TEST_F(DatabaseHandlerTest, TrackedBlocksStayFoundAsOthersLeaveOrMove) {
  std::vector<std::string> mine;
  std::vector<std::string> moved;
  for (int i = 0; i < 40; ++i) {
    mine.push_back("t.a" + std::to_string(i));
    moved.push_back("t.h.b" + std::to_string(i));
  }
  std::vector<PropertyBlock<int>*> blocks;
  for (int i = 0; i < 40; ++i) {
    // These blocks are kept alive by the pointers in this vector, while the ones under t.h below
    // are released at once and live on through their database.
    blocks.push_back(pool_.Create<int>(mine[i].c_str(), i, nullptr, 0));
    pool_.Release(pool_.Create<int>(moved[i].c_str(), i, nullptr, 0x84));  // held by its database
  }
  INTERNAL::ResourceHandlerDatabaseTreeNode* root = handler_->GetRoot();
  // The root also tracks entries that this test did not create directly, such as tables, so the
  // checks compare with this number rather than with fixed totals.
  const std::size_t before = root->GetTrackedCount();
  auto* node = handler_->AddDatabase("t.h", "th.xml");
  EXPECT_EQ(root->GetTrackedCount(), before - 41);  // the 40 and their table
  EXPECT_EQ(node->GetTrackedCount(), 41u);
  // Every third of the root's blocks goes (once the change queue lets go).
  pool_.DispatchChanges();
  // The indices 0, 3 up to 39 make 14 blocks, which is the 14 subtracted below.
  for (int i = 0; i < 40; i += 3) {
    pool_.Release(blocks[i]);
    // The null entry does two jobs: it is the value that FindTracked must return for a released
    // block, and it keeps the last loop from releasing the block again.
    blocks[i] = nullptr;
  }
  EXPECT_EQ(root->GetTrackedCount(), before - 41 - 14);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(root->FindTracked(mine[i].c_str()), blocks[i]) << mine[i];
    EXPECT_EQ(root->FindTracked(moved[i].c_str()), nullptr) << moved[i];
    PropertyBlockBase* found = node->FindTracked(moved[i].c_str());
    ASSERT_NE(found, nullptr) << moved[i];
    EXPECT_EQ(found, pool_.FindBlock(moved[i].c_str()));
    EXPECT_EQ(node->FindTracked(mine[i].c_str()), nullptr) << mine[i];
  }
  for (PropertyBlock<int>* block : blocks) {
    if (block) pool_.Release(block);
  }
}

TEST_F(DatabaseHandlerTest, AParentRegisteredLaterAdoptsChildrenAndTrackedBlocks) {
  handler_->AddDatabase("x.y.z", "xyz.xml");
  // Only x.y.z is registered, so this block falls to the root, while x.y.z.w belongs to the deeper
  // database from the start.
  PropertyBlock<int>* block = pool_.Create<int>("x.y.v", 1, nullptr, 0x84);
  PropertyBlock<int>* deeper = pool_.Create<int>("x.y.z.w", 1, nullptr, 0x84);
  EXPECT_NE(handler_->GetRoot()->FindTracked("x.y.v"), nullptr);
  // The new node slides in between the root and x.y.z: it takes over x.y.v from the root and x.y.z
  // as its child, and deeper stays where it was.
  auto* node = handler_->AddDatabase("x.y", "xy.xml");
  EXPECT_EQ(handler_->GetRoot()->FindTracked("x.y.v"), nullptr);
  EXPECT_EQ(node->FindTracked("x.y.v"), block);
  ASSERT_EQ(node->GetChildren().Size(), 1u);
  EXPECT_EQ(node->GetChildren()[0]->GetPath(), PropertyPath("x.y.z"));
  EXPECT_EQ(node->GetChildren()[0]->FindTracked("x.y.z.w"), deeper);
  // A block exists at x.y (its table), so the database was made at once.
  EXPECT_NE(node->GetDatabase(), nullptr);
  // Registering again only renames.
  EXPECT_EQ(handler_->AddDatabase("x.y", "renamed.xml"), node);
  EXPECT_EQ(node->GetName(), String("renamed.xml"));

  Array<PropertyDatabaseInfo> all;
  // An empty path lists from the root, which comes first with an empty name; each parent stands
  // before its children.
  handler_->ListDatabases(PropertyPath(), all);
  ASSERT_EQ(all.Size(), 3u);
  EXPECT_TRUE(all[0].path.IsEmpty());
  EXPECT_EQ(all[0].name, String(""));
  EXPECT_EQ(all[1].path, PropertyPath("x.y"));
  EXPECT_EQ(all[2].path, PropertyPath("x.y.z"));
  Array<PropertyDatabaseInfo> under;
  // The list covers the given node and what lies below it, so neither x.y nor the root appears.
  handler_->ListDatabases("x.y.z", under);
  ASSERT_EQ(under.Size(), 1u);
  EXPECT_EQ(under[0].name, String("xyz.xml"));
  pool_.Release(block);
  pool_.Release(deeper);
}

TEST_F(DatabaseHandlerTest, DatabasesAreMadeOnDemandAndLoadedByUpdates) {
  handler_->AddDatabase("Settings", "settings.xml");
  factory_.steps = 2;
  // AddDatabase only registers the name. FindDatabase does not create anything, so the handle is
  // empty until GetDatabase makes the database and calls Begin on its source.
  EXPECT_FALSE(handler_->FindDatabase("Settings.Camera"));
  ResourceHandle handle = handler_->GetDatabase("Settings.Camera");
  ASSERT_TRUE(handle);
  EXPECT_EQ(factory_.log, std::vector<std::string>{"begin settings.xml"});
  // Asking with a deeper path gives the database of the nearest registered node, not one for
  // Settings.Camera.
  EXPECT_EQ(static_cast<PropertyDatabase*>(handle.Get())->GetPath(), PropertyPath("Settings"));
  EXPECT_EQ(handler_->GetDatabase("Settings").Get(), handle.Get());  // one database per node
  int loaded = 0;
  handle.SetCallback(&CountCall, &loaded);
  EXPECT_FALSE(handle.IsLoaded());
  EXPECT_FALSE(handler_->IsDone());
  // Each pass takes one step. With two steps the first pass leaves the database unloaded, and the
  // second finishes it and notifies the callback once.
  handler_->Update(nullptr);
  EXPECT_FALSE(handle.IsLoaded());
  handler_->Update(nullptr);
  EXPECT_TRUE(handle.IsLoaded());
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(handler_->IsDone());
  EXPECT_EQ(PropertyPool::GetCurrent(), &pool_);  // the update gave the pool back
}

TEST_F(DatabaseHandlerTest, UpdateRunsInTheHandlersPoolAndRestoresTheCallers) {
  PropertyPool other("other");
  // The calling thread works in a different pool than the one that owns the handler, so a missing
  // switch during the update would show in seen.
  PropertyPool::MakeCurrent(&other);
  struct Probe : PropertyDbResource {
    PropertyPool* seen = nullptr;
    void Begin() override {}
    void Save() override {}
    bool IsDone() const override { return seen != nullptr; }
    void Load(LoadingLockerBase*) override { seen = PropertyPool::GetCurrent(); }
  };
  struct ProbeFactory : PropertyDbSourceFactory {
    Probe* probe = nullptr;
    PropertyDbResource* CreateSource(INTERNAL::PropertyDatabaseInternal&) override { return probe = new Probe(); }
  } probeFactory;
  // A factory given at registration is used instead of the one the fixture has set.
  handler_->AddDatabase("Probe", "probe.xml", &probeFactory);
  ResourceHandle handle = handler_->GetDatabase("Probe");
  handler_->Update(nullptr);
  EXPECT_EQ(probeFactory.probe->seen, &pool_);
  EXPECT_EQ(PropertyPool::GetCurrent(), &other);
  // other is a local of this test, so it must stop being the current pool before it is destroyed.
  PropertyPool::MakeCurrent(&pool_);
}

// Global because the listener is a plain function that gets no object here; the test clears it so
// that lines from elsewhere do not count.
std::vector<std::string> g_debugLines;
void CaptureDebug(void*, const char*, const char* text) { g_debugLines.push_back(text); }

TEST_F(DatabaseHandlerTest, LinksNoDatabaseCanDefineAreReportedNotAwaitedForever) {
  CreateDebugManager();
  AddDebugListener(nullptr, &CaptureDebug, nullptr);
  g_debugLines.clear();

  // With steps at 0 and waiting set, this source needs no loading and goes straight to waiting for
  // links that nobody defines.
  factory_.waiting = true;
  handler_->AddDatabase("Linking", "linking.xml");
  ResourceHandle linking = handler_->GetDatabase("Linking");
  // Saved now, because creating the next source overwrites last.
  FakeSource* waiting = factory_.last;
  factory_.waiting = false;
  factory_.steps = 3;
  handler_->AddDatabase("Slow", "slow.xml");
  ResourceHandle slow = handler_->GetDatabase("Slow");

  // While another database still loads, the links may yet be defined.
  for (int i = 0; i < 3; ++i) {
    handler_->Update(nullptr);
    EXPECT_EQ(waiting->abandoned, 0) << i;
  }
  EXPECT_TRUE(slow.IsLoaded());
  EXPECT_FALSE(linking.IsLoaded());
  // One more pass gives the links a last resolution after the others
  // finished; then they are given up.
  handler_->Update(nullptr);
  EXPECT_EQ(waiting->abandoned, 1);
  EXPECT_TRUE(linking.IsLoaded());
  EXPECT_TRUE(handler_->IsDone());
  bool reported = false;
  for (const std::string& line : g_debugLines) {
    // The report has to name the database and carry the 3 that AbandonPendingLinks returned.
    if (line.find("linking.xml") != std::string::npos && line.find("3 link(s)") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
  RemoveDebugListener(&CaptureDebug, nullptr);
  ReleaseDebugManager();
}

TEST_F(DatabaseHandlerTest, RemovingADatabaseReleasesItsBlocksAndReloadMakesItAgain) {
  handler_->AddDatabase("Db", "db.xml");
  PropertyBlock<int>* held = pool_.Create<int>("Db.Held", 1, nullptr, 0x84);
  pool_.Release(pool_.Create<int>("Db.Loose", 2, nullptr, 0x84));
  // Queued changes keep released blocks alive. Emptying the queue leaves the database as the
  // holder of Db.Loose, so its removal later really ends the block.
  pool_.DispatchChanges();
  ASSERT_TRUE(pool_.Exists("Db.Loose"));
  // FindDatabase makes nothing, so a filled handle shows that creating blocks under Db has already
  // made the database.
  ResourceHandle handle = handler_->FindDatabase("Db");
  ASSERT_TRUE(handle);
  int changes = 0;
  // Counts a change of the set of databases: once when the reload removes Db and once more when it
  // is made again.
  handler_->AddDatabaseListener([](void* object, PropertyDatabase&, bool) { ++*static_cast<int*>(object); },
                                &changes);

  // Marks the one registered node by hand; ReloadChanged then drops the database of the marked
  // node but keeps its registration, so GetDatabase can make it again.
  handler_->GetRoot()->GetChildren()[0]->SetReloadMark(true);
  handler_->ReloadChanged();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(handler_->FindDatabase("Db"));
  EXPECT_FALSE(pool_.Exists("Db.Loose"));
  // A block somebody holds stays and waits to be defined again.
  EXPECT_TRUE(held->IsPlaceholder());
  EXPECT_FALSE(handle.IsLoaded());  // the old object lives on, detached

  ResourceHandle again = handler_->GetDatabase("Db");
  EXPECT_NE(again.Get(), nullptr);
  EXPECT_EQ(changes, 2);
  // Creating the path anew fills the waiting placeholder instead of making a second block, so the
  // pointer held since before the reload sees the 5.
  pool_.Release(pool_.Create<int>("Db.Held", 5, nullptr, 0x84));
  EXPECT_EQ(held->GetValue(), 5);
  pool_.Release(held);
}

}  // namespace

namespace {

using namespace KCORE;

TEST_F(DatabaseHandlerTest, LoadDatabaseRunsTheStepsAtOnce) {
  factory_.steps = 3;
  ResourceHandle handle = handler_->LoadDatabase("Menu", "menu.xml");
  // No Update call was needed: LoadDatabase registers the path and runs the three steps before it
  // returns.
  EXPECT_TRUE(handle.IsLoaded());
  EXPECT_EQ(factory_.last->stepsLeft, 0);
  // A source that ends up waiting for links is left to the update passes.
  factory_.steps = 1;
  factory_.waiting = true;
  ResourceHandle waiting = handler_->LoadDatabase("Linked", "linked.xml");
  EXPECT_FALSE(waiting.IsLoaded());
  EXPECT_TRUE(factory_.last->IsWaitingForLinks());
  // The fake source defines no properties, so the fallback comes back until SetValue gives the
  // path a value.
  EXPECT_EQ(pool_.GetString("Menu.Title", String("none")), String("none"));
  pool_.SetValue<String>("Menu.Title", String("Main"));
  EXPECT_EQ(pool_.GetString("Menu.Title", String("none")), String("Main"));
}

}  // namespace

namespace {

using namespace KCORE;

TEST_F(DatabaseHandlerTest, DatabaseListRegistersEveryEntry) {
  // The process id in the folder name keeps test runs in parallel from writing over and deleting
  // the files of one another.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("prop_core_databases_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner scope closes the stream, so the text is on disk before the list is read.
    std::ofstream file(folder / "databases.ini");
    // Covers both ways to write a key: quoted in brackets, which a path with a dot needs, and as a
    // bare name.
    file << "Databases = {\n  [\"Settings.Gameplay\"] = \"Settings/Gameplay.xml\",\n  Cars = \"Cars.xml\",\n}\n";
  }
  EXPECT_TRUE(handler_->ReadDatabaseList(folder.string().c_str(), "databases.ini"));
  EXPECT_EQ(handler_->FindNode("Settings.Gameplay.Scoring")->GetName(), String("Settings/Gameplay.xml"));
  EXPECT_EQ(handler_->FindNode("Cars.Car0")->GetName(), String("Cars.xml"));
  EXPECT_FALSE(handler_->ReadDatabaseList(folder.string().c_str(), "missing.ini"));
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

using namespace KCORE;

TEST_F(DatabaseHandlerTest, DatabaseSubtreeCopyAssignsAndDefinesValues) {
  pool_.Release(pool_.Create<int>("Career.Default.Money", 100, nullptr, 0x84));
  pool_.Release(pool_.Create<int>("Career.Default.Stats.Wins", 0, nullptr, 0x84));
  pool_.Release(pool_.Create<int>("Career.Current.Money", 5, nullptr, 0x84));
  // Nothing is registered in this test, so this is the database of the root, which covers both the
  // source and the target of the copy.
  ResourceHandle handle = handler_->GetDatabase("Career");
  auto* database = static_cast<PropertyDatabase*>(handle.Get());
  // Money exists on both sides and is assigned, 5 becoming 100, while Stats.Wins is missing in the
  // target and has to be created.
  EXPECT_TRUE(database->CopySubtree("Career.Default", "Career.Current"));
  EXPECT_EQ(*pool_.GetValuePtr<int>("Career.Current.Money"), 100);
  EXPECT_EQ(*pool_.GetValuePtr<int>("Career.Current.Stats.Wins"), 0);
  pool_.DispatchChanges();
  EXPECT_TRUE(pool_.Exists("Career.Current.Stats.Wins"));  // kept by its database
  // A source path that does not exist is reported as false.
  EXPECT_FALSE(database->CopySubtree("Career.Nothing", "Career.Current"));
}

}  // namespace
