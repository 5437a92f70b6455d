/*
 * Drives a ComponentLoader through its whole life: creating components from the "@Component"
 * entries in the pool, initialising them, activating them and releasing them. Work advances one
 * Step at a time, and Step returns false once nothing is left to do. The Logged components write
 * their hook calls into the fixture's log through a global pointer, so order can be compared as
 * text. Activation is separate from stepping and needs EnableActivation first.
 */
#include "kengine/component/ComponentLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/sync/GameLinks.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

Lines* gLoaderLog = nullptr;
// Written by the Logged constructor and compared by address only.
ComponentLoader* gLoaderSeenInCtor = nullptr;

// Records the loader that is current during construction, and logs Init, Activate and Reset with
// the full path. The constructor logs nothing, which lets a test prove that creation alone runs no
// hook.
class Logged : public GameComponent {
 public:
  Logged(GameClientServerBase* owner, const KCORE::PropertyPath& parent, const KCORE::PropertyPath& name)
      : GameComponent(owner, parent, name) {
    gLoaderSeenInCtor = ComponentLoader::GetCurrent();
    // A non-zero mask makes it visible when a partial release clears it.
    SetUpdateMask(HookBits::Update);
  }
  void Init() override {
    GameComponent::Init();
    Log("Init");
  }
  // A mask that is still closed changes the logged word to "Activate-closed", so the plain order
  // comparison fails on it as well.
  void Activate(const FrameRecord&) override {
    // Hooks run only after activation: the enable masks are open by now.
    Log(GetEnableMaskA() == HookBits::All ? "Activate" : "Activate-closed");
  }
  void Reset(const FrameRecord&) override { Log("Reset"); }

 private:
  void Log(const char* what) {
    if (gLoaderLog) gLoaderLog->push_back(std::string(what) + " " + GetFullPath().ToString().c_str());
  }
};
class Control : public Logged {
 public:
  static constexpr const char* kClassName = "Control";
  using Logged::Logged;
};
class Forces : public Logged {
 public:
  static constexpr const char* kClassName = "Forces";
  using Logged::Logged;
};

// Counts a yield only if the reported file name contains "ComponentLoader". The adder yields
// through the same locker while the entries are written, and those calls must not disturb the
// count.
class LoaderLocker : public KCORE::LoadingLockerBase {
 public:
  void Lock(int, const char*) override {}
  void Unlock(int, const char*) override {}
  void Yield(int, const char* file) override {
    if (std::string(file).find("ComponentLoader") != std::string::npos) ++yields;  // the loader's own
  }
  void YieldNow(int, const char*) override {}
  int yields = 0;
};

// Writes one more entry on its second step, then finishes.
class WritingRuleSet : public ComponentLoadRuleSetBase {
 public:
  WritingRuleSet(ComponentLoader* loader, GameClientServerBase* owner, int* deleted)
      : loader_(loader), owner_(owner), deleted_(deleted) {}
  // Counts through a pointer owned by the test, because the rule set itself is gone by the time
  // the test looks.
  ~WritingRuleSet() override { ++*deleted_; }
  bool Step() override {
    // The first call makes steps_ 1 and returns true; the second makes it 2, writes "Client.Late"
    // and returns false. The entry therefore appears while the load is already running.
    if (++steps_ == 2) ComponentAdder(&loader_->GetComponentFactory(), loader_, owner_).Add<Forces>("Client.Late");
    return steps_ < 2;
  }
  // The copy starts again at step 0 but shares the deletion counter.
  ComponentLoadRuleSetBase* Clone() const override { return new WritingRuleSet(loader_, owner_, deleted_); }

 private:
  ComponentLoader* loader_;
  GameClientServerBase* owner_;
  int* deleted_;
  int steps_ = 0;
};

// Tables keep their children in the order of the names' interned ids, and
// ids freed by earlier tests are handed out again: the walk order of two
// sibling names (both interned) follows their ids, not their first use.
bool InternedBefore(const char* a, const char* b) {
  return KCORE::PropertyPath(a).GetPartId(0) < KCORE::PropertyPath(b).GetPartId(0);
}

Lines Prefixed(const std::string& prefix, const Lines& paths) {
  Lines lines;
  for (const std::string& path : paths) lines.push_back(prefix + path);
  return lines;
}

class ComponentLoaderTest : public enginetest::PoolTest {
 protected:
  // The pool must be current before a test writes entries. The client itself is a member and
  // already exists at this point.
  void SetUp() override {
    PoolTest::SetUp();
    gLoaderLog = &log;
    client.SetLoadingLocker(&locker);
  }
  void TearDown() override {
    // Cleared first, since the log is a fixture member and must not be reached through the global
    // after the test.
    gLoaderLog = nullptr;
    PoolTest::TearDown();
  }
  // Counts the steps that returned true; the final one, which returns false, is not included.
  int StepToEnd(ComponentLoader& loader) {
    int steps = 0;
    while (loader.Step()) ++steps;
    return steps;
  }
  Lines log;
  LoaderLocker locker;
  GameClient client{nullptr, "Client"};
  FrameRecord frame{};
};

TEST_F(ComponentLoaderTest, LoadsTheTreeInInitOrderAndActivatesAfterTheWholeLoad) {
  // The list ends with a null pointer, and the patterns are relative to the client. "Cars.Car*"
  // does not reach down to "Cars.Car0.Control", which the expected order below treats as
  // unmatched.
  const char* initOrder[] = {"Cars.Car*.Forces", "Cars.Car*", nullptr};
  client.SetInitOrderPatterns(initOrder);
  ComponentLoader loader;
  ComponentAdder adder(&loader.GetComponentFactory(), &loader, &client);
  adder.Add<Control>("Client.Cars.Car0.Control");
  adder.Add<Forces>("Client.Cars.Car0.Forces");
  adder.Add<Control>("Client.Hud");
  adder.Add<Forces>("Client.Hud.Inner");  // an entry below an entry
  EXPECT_EQ(loader.Size(), 4u);
  int deleted = 0;
  // The loader takes over the rule set and deletes it by the end of creation, as the counter
  // shows.
  loader.AddRuleSet(new WritingRuleSet(&loader, &client, &deleted));

  loader.Start(&client, "Client");
  EXPECT_TRUE(loader.IsBusy());
  EXPECT_FALSE(loader.IsActivated());
  while (loader.GetState() == ComponentLoader::Creating) {
    ASSERT_TRUE(loader.Step());
    if (!loader.GetCreated().IsEmpty()) {
      // Checked only once something exists, since no constructor need have run before that.
      EXPECT_EQ(gLoaderSeenInCtor, &loader);
    }
  }
  EXPECT_EQ(deleted, 1);
  // The loader is current only while it works, so nothing may be left in the thread context
  // between steps.
  EXPECT_EQ(KCORE::GetThreadContext()->currentComponentLoader, nullptr);
  // Four added entries plus "Client.Late", which the rule set wrote during the load.
  ASSERT_EQ(loader.GetCreated().Size(), 5u);
  EXPECT_TRUE(log.empty());  // creation initialises nothing
  // The masks stay closed until activation, so a component that exists but is not initialised gets
  // no frame hooks.
  for (GameComponent* c : loader.GetCreated()) EXPECT_EQ(c->GetEnableMaskA(), 0);

  StepToEnd(loader);
  EXPECT_FALSE(loader.IsBusy());
  // Entries no pattern matches keep the order of the tree walk.
  Lines unmatched = {"Client.Cars.Car0.Control", "Client.Hud", "Client.Hud.Inner"};
  // Rotating left by one turns Control, Hud, Hud.Inner into Hud, Hud.Inner, Control. The two Hud
  // entries stay together because a child is walked after its parent.
  if (!InternedBefore("Cars", "Hud")) std::rotate(unmatched.begin(), unmatched.begin() + 1, unmatched.end());
  Lines order = {"Client.Cars.Car0.Forces"};
  order.insert(order.end(), unmatched.begin(), unmatched.end());
  // Expected last whatever its interned id, because it was written after the load began.
  order.push_back("Client.Late");
  EXPECT_EQ(log, Prefixed("Init ", order));
  log.clear();

  // Nothing runs until activation is enabled; then all at once, last first.
  loader.ActivateAll(frame);
  EXPECT_TRUE(log.empty());
  loader.EnableActivation();
  loader.ActivateAll(frame);
  // Activation runs against the init order: "Client.Late" comes first and
  // "Client.Cars.Car0.Forces" last.
  std::reverse(order.begin(), order.end());
  EXPECT_EQ(log, Prefixed("Activate ", order));
  EXPECT_TRUE(loader.IsActivated());
  EXPECT_EQ(loader.Size(), 0u);  // the entries' references are dropped
  log.clear();
  loader.ActivateAll(frame);  // once per load
  EXPECT_TRUE(log.empty());

  // A second start finds every entry already instanced.
  loader.Start(&client, "Client");
  StepToEnd(loader);
  // Still five: the existing components are neither created again nor listed twice.
  EXPECT_EQ(loader.GetCreated().Size(), 5u);
}

// Entries are written straight into the pool, not through an adder, so the loader must find them
// by walking the tree. An empty class name counts as a failure just like an unknown one, and
// neither stops the valid entry between them from being created.
TEST_F(ComponentLoaderTest, UnknownClassIsReportedAndSkipped) {
  ComponentLoader loader;
  loader.GetComponentFactory().Register<Control>("Control");
  pool_.Create<KCORE::String>("Client.A.@Component", KCORE::String("NoSuchClass"));
  pool_.Create<KCORE::String>("Client.B.@Component", KCORE::String("Control"));
  pool_.Create<KCORE::String>("Client.C.@Component", KCORE::String(""));
  loader.Start(&client, "Client");
  StepToEnd(loader);
  ASSERT_EQ(loader.GetFailedEntries().Size(), 2u);
  // Failures are listed in walk order, so the expected index of A and C depends on their ids.
  const bool aFirst = InternedBefore("A", "C");
  EXPECT_EQ(loader.GetFailedEntries()[aFirst ? 0 : 1], KCORE::PropertyPath("Client.A"));
  EXPECT_EQ(loader.GetFailedEntries()[aFirst ? 1 : 0], KCORE::PropertyPath("Client.C"));
  ASSERT_EQ(loader.GetCreated().Size(), 1u);
  EXPECT_EQ(client.GetComponent("B"), loader.GetCreated()[0]);
}

TEST_F(ComponentLoaderTest, ResetReleaseAndHeldComponents) {
  const char* initOrder[] = {"B", "A", nullptr};
  client.SetInitOrderPatterns(initOrder);
  ComponentLoader loader;
  ComponentAdder adder(&loader.GetComponentFactory(), &loader, &client);
  adder.Add<Control>("Client.A");
  adder.Add<Forces>("Client.B");
  loader.Start(&client, "Client");
  StepToEnd(loader);
  log.clear();
  loader.ResetAll(frame);
  // Reset follows the init order, B before A, unlike activation, which runs backwards.
  EXPECT_EQ(log, (Lines{"Reset Client.B", "Reset Client.A"}));

  GameComponent* held = client.GetComponent("A");
  ASSERT_NE(held, nullptr);
  // The extra reference keeps A alive past the release, so its cleared mask and its count can be
  // read.
  held->AddRef();
  // A partial release stops the hooks now; the next step releases.
  loader.Release(false);
  EXPECT_EQ(held->GetUpdateMask(), 0);
  EXPECT_TRUE(loader.IsBusy());
  // This step does the release and also ends the work, hence false.
  EXPECT_FALSE(loader.Step());
  EXPECT_EQ(client.GetComponent("B"), nullptr);
  EXPECT_EQ(client.GetComponent("A"), held);  // still held by the test
  EXPECT_EQ(held->GetRefCount(), 1);          // the loader's reference is gone
  EXPECT_TRUE(loader.GetCreated().IsEmpty());
  held->Release();
  EXPECT_EQ(client.GetComponent("A"), nullptr);

  // A full release from the middle of a load.
  pool_.Create<KCORE::String>("Client.C.@Component", KCORE::String("Control"));
  // One step creates one component, so the load is still under way when the release comes.
  loader.Start(&client, "Client");
  EXPECT_TRUE(loader.Step());
  EXPECT_EQ(loader.GetCreated().Size(), 1u);
  // A full release finishes inside the call and needs no further step.
  loader.Release(true);
  EXPECT_FALSE(loader.IsBusy());
  EXPECT_EQ(client.GetComponent("C"), nullptr);
}

TEST_F(ComponentLoaderTest, YieldsThroughTheLoadingLockerAndServesTheEngineLink) {
  ComponentLoader loader;
  ComponentAdder adder(&loader.GetComponentFactory(), &loader, &client);
  adder.Add<Control>("Client.A");
  adder.Add<Forces>("Client.B");
  // Counting starts after the entries are written.
  locker.yields = 0;
  loader.Start(&client, "Client");
  // The link gives the engine the same stepping and activation without knowing the loader's class.
  LoaderLink* link = loader.GetLink();
  while (link->IsBusy()) link->Step();
  EXPECT_EQ(locker.yields, 4);  // one per creation, one per Init
  loader.EnableActivation();
  link->ActivateAll();
  EXPECT_TRUE(loader.IsActivated());
  loader.Release(true);
  EXPECT_EQ(locker.yields, 6);  // one per released component
}

// Compares addresses: the client's factory and the links of client and server must lead to the
// loader inside the owner, not to another one.
TEST_F(ComponentLoaderTest, OwnersLoaderIsTheOneTheEngineAndTheAddersSee) {
  ComponentLoader& loader = client.GetComponentLoader();
  EXPECT_EQ(&client.GetComponentFactory(), &loader.GetComponentFactory());
  GameClientLink link(&client);
  EXPECT_EQ(link.GetLoader(), loader.GetLink());
  GameServer server(nullptr, "Server");
  GameServerLink serverLink(&server);
  EXPECT_EQ(serverLink.GetLoader(), server.GetComponentLoader().GetLink());

  loader.Start(&client, "Client");  // owner known from here on
  ComponentAdder adder(&loader);
  adder.Add<Control>("Client.A");
  // Started again now that the entry for A is in place.
  loader.Start(&client, "Client");
  while (link.GetLoader()->IsBusy()) link.GetLoader()->Step();
  ASSERT_NE(client.GetComponent("A"), nullptr);
  // Shutting the owner down releases what its loader created.
  client.Shutdown();
  EXPECT_TRUE(loader.GetCreated().IsEmpty());
}

}  // namespace
