/*
 * Checks the life of a rule set from being queued to being finished, by letting the test's rules,
 * relations and locker write what they do into one log. The first step solves the relations,
 * creates the rules and asks for their resources; once those are loaded, a later step runs
 * LinkComponents and then AddComponents for one rule after the other. Some tests step a set by
 * hand, others let a ComponentLoader work through its queue for a GameClient. The log is reached
 * through a global pointer that the fixture sets and clears, so lines are recorded only while a
 * test of the fixture runs.
 */
#include "kengine/loadrule/ComponentLoadRuleSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/PropertyPool.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

// Points to the log of the running fixture and does not own it. While it is null, Log drops the
// line.
Lines* gRuleSetLog = nullptr;
void Log(const std::string& line) {
  if (gRuleSetLog) gRuleSetLog->push_back(line);
}

// Counts as loaded only when the test says so. It lives on the test's stack, so the handles to it
// have to be gone before the test ends.
class PendingResource : public KCORE::ResourceBase {
 public:
  bool IsLoaded() const override { return loaded; }
  bool loaded = false;
};

struct SetParam {
  // A number below zero makes TwoRules choose no rule at all.
  int set = 0;                          // which set (for the log)
  PendingResource* resource = nullptr;  // requested by rule B when given
};

class Source : public GameComponent {
 public:
  static constexpr const char* kClassName = "Source";
  using GameComponent::GameComponent;
  Event fired;
};
class Target : public GameComponent {
 public:
  static constexpr const char* kClassName = "Target";
  using GameComponent::GameComponent;
  void OnFire(int value) { received = value; }
  int received = 0;
};

// Raised by the destructors of both rules, which shows when a set lets go of the rules it created.
int gRulesDeleted = 0;

class RuleA : public ComponentLoadRule<SetParam> {
 public:
  static constexpr const char* kClassName = "RuleA";
  ~RuleA() override { ++gRulesDeleted; }
  const char* GetName() const override { return kClassName; }
  // Logs which of the two adders is set during this pass. The expected log shows the second one
  // present and the first one absent.
  void LinkComponents(const SetParam* p) override {
    Log("A pass2 set" + std::to_string(p->set) + " adder2=" + std::to_string(GetPass2Adder() != nullptr) +
        " adder1=" + std::to_string(GetPass1Adder() != nullptr));
    AddValue("Shared", KCORE::String("from pass 2"));
    // Both ends are named by path, since this rule adds Source and Target only afterwards in
    // AddComponents. The link therefore waits in the loader's pending list until the components
    // exist.
    LinkEvent<Source, int>("Source", &Source::fired).To(&Target::OnFire, Under("Target"));
  }
  void AddComponents(const SetParam* p) override {
    Log("A pass1 set" + std::to_string(p->set));
    // Writes the path that LinkComponents has already filled. The earlier value stays, so the pool
    // ends up with "from pass 2".
    AddValue("Shared", KCORE::String("from pass 1"));
    Add<Source>("Source");
    Add<Target>("Target");
  }
};

class RuleB : public ComponentLoadRule<SetParam> {
 public:
  static constexpr const char* kClassName = "RuleB";
  ~RuleB() override { ++gRulesDeleted; }
  const char* GetName() const override { return kClassName; }
  // Moves the rule below the set's root: with the root Client its base is Client.Sub, and the
  // "Inner" it adds ends up at Client.Sub.Inner.
  KCORE::PropertyPath GetBasePath(const KCORE::PropertyPath& root, const SetParam*) const override {
    return root + KCORE::PropertyPath("Sub");
  }
  // The path that arrives here is still the set's root and not the result of GetBasePath: the log
  // reads "B hook Client", while the passes of this rule run under Client.Sub.
  void RequestResources(PendingList& pending, const KCORE::PropertyPath& base, const SetParam* p) override {
    Log("B hook " + std::string(base.ToString().c_str()));
    if (p->resource) pending.PushBack(KCORE::ResourceHandle(p->resource));
  }
  void LinkComponents(const SetParam* p) override {
    Log("B pass2 set" + std::to_string(p->set) + " " + GetPassBasePath().ToString().c_str());
  }
  void AddComponents(const SetParam* p) override {
    Log("B pass1 set" + std::to_string(p->set) + " root " + GetRootPath().ToString().c_str());
    Add<Target>("Inner");
  }
};

// Both rules hold, in the order A, B; with `none` set neither does.
class TwoRules : public ComponentLoadRuleRelationsBase<SetParam> {
 public:
  // The log line is written when the set asks for this relation, so one "solve" entry stands for
  // one request.
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<SetParam> param) override {
    Log("solve set" + std::to_string(param->set));
    if (param->set < 0) return castor::False();
    return castor::Or_r(castor::UnifyL<Handle>(rule, HandleOf<RuleA>()), castor::UnifyL<Handle>(rule, HandleOf<RuleB>()));
  }
  // No rule requires or includes another, so the order is simply that of the conditions, A before
  // B.
  castor::relation RuleRelations(castor::lref<Handle>, castor::lref<HandleList>, castor::lref<RelationType>) override {
    return castor::False();
  }
};

class RuleSetLocker : public KCORE::LoadingLockerBase {
 public:
  void Lock(int, const char*) override { Log("lock"); }
  void Unlock(int, const char*) override { Log("unlock"); }
  void Yield(int line, const char* file) override {
    // Keeps only the yields made from sources with RuleSet in their path. The line number goes
    // into the log, so the numbers in the expected list have to follow when lines move in that
    // source.
    if (std::string(file).find("RuleSet") != std::string::npos) Log("yield " + std::to_string(line));
  }
  void YieldNow(int, const char*) override {}
};

class RuleSetTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    gRuleSetLog = &log;
    gRulesDeleted = 0;
  }
  // Detaches the log before the base class tears down, so anything destroyed from then on writes
  // nothing into it.
  void TearDown() override {
    gRuleSetLog = nullptr;
    PoolTest::TearDown();
  }
  using Set = ComponentLoadRuleSet<SetParam>;
  // Queues a set and returns it as the last entry of the loader's list. The prototype dies with
  // this function, so the set that runs is a different object, one that belongs to the loader.
  Set* Queue(ComponentLoader& loader, SetParam param) {
    Set prototype(&loader);
    AddRuleSet<TwoRules>(loader, prototype, "Client", param);
    return static_cast<Set*>(loader.GetRuleSets()[loader.GetRuleSets().Size() - 1]);
  }
  std::string Value(const char* path) { return pool_.GetString(path, "<none>").c_str(); }
  Lines log;
};

TEST_F(RuleSetTest, AQueuedSetCreatesItsRulesThenRunsPassTwoBeforePassOnePerRule) {
  ComponentLoader loader;  // no owner: the loading window is never touched
  Set* set = Queue(loader, SetParam{1, nullptr});
  // The states seen in these tests are 1 for a queued set, 2 once its rules exist, and 0 for a set
  // that is idle or finished.
  EXPECT_EQ(set->GetStepState(), 1u);
  EXPECT_TRUE(set->GetParamRef().defined());
  EXPECT_FALSE(set->GetRuleRef().defined());

  // True means that there is more to do. This step calls the resource hook but runs no pass yet,
  // so the pool is still unwritten.
  EXPECT_TRUE(set->Step());
  EXPECT_EQ(set->GetStepState(), 2u);
  ASSERT_EQ(set->GetRules().Size(), 2u);
  EXPECT_STREQ(set->GetRules()[0]->GetName(), "RuleA");
  EXPECT_STREQ(set->GetRules()[1]->GetName(), "RuleB");
  EXPECT_FALSE(set->GetRuleRef().defined());
  EXPECT_EQ(log, (Lines{"solve set1", "B hook Client"}));
  log.clear();

  // With nothing pending, one step runs both passes of both rules and then reports the end with
  // false. The passes alternate rule by rule; it is not all of pass two first and then all of pass
  // one.
  EXPECT_FALSE(set->Step());
  EXPECT_EQ(log, (Lines{"A pass2 set1 adder2=1 adder1=0", "A pass1 set1", "B pass2 set1 Client.Sub",
                        "B pass1 set1 root Client"}));
  // Finishing gives everything back: the rules are deleted, and the relations and the parameter
  // are released, which leaves the set idle.
  EXPECT_EQ(set->GetStepState(), 0u);
  EXPECT_TRUE(set->GetRules().IsEmpty());
  EXPECT_EQ(set->GetRelations(), nullptr);
  EXPECT_FALSE(set->GetParamRef().defined());
  EXPECT_EQ(gRulesDeleted, 2);
  EXPECT_FALSE(set->Step());  // idle: nothing more

  // The second pass wrote first, so its value stays; every path of rule B
  // is relative to its own base path.
  EXPECT_EQ(Value("Client.Shared"), "from pass 2");
  EXPECT_EQ(Value("Client.Source.@Component"), "Source");
  EXPECT_EQ(Value("Client.Sub.Inner.@Component"), "Target");
  ASSERT_EQ(loader.GetPendingLinks().Size(), 1u);
}

TEST_F(RuleSetTest, TheLoaderRunsSetsInQueueOrderAndLinksAfterCreation) {
  RuleSetLocker locker;
  GameClient client(nullptr, "Client");
  client.SetLoadingLocker(&locker);
  ComponentLoader loader;
  Queue(loader, SetParam{1, nullptr});
  Queue(loader, SetParam{2, nullptr});
  loader.Start(&client, "Client");
  while (loader.GetState() == ComponentLoader::Creating) loader.Step();
  // Solving happens between an unlock and a lock, and the first set is completely done before the
  // second one is solved. Only this beginning of the log is compared, as later steps add more
  // lines.
  const Lines expected{"unlock", "solve set1", "lock", "yield 120", "B hook Client", "yield 120",
                       "A pass2 set1 adder2=1 adder1=0", "A pass1 set1", "yield 135",
                       "B pass2 set1 Client.Sub", "B pass1 set1 root Client", "yield 135",
                       "unlock", "solve set2", "lock"};
  // Stops the test if the log is too short, because the next line copies that many entries from
  // it.
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_TRUE(loader.GetRuleSets().IsEmpty());

  // Linked once every component existed.
  auto* source = dynamic_cast<Source*>(client.GetComponent("Source"));
  auto* target = dynamic_cast<Target*>(client.GetComponent("Target"));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(loader.GetPendingLinks().IsEmpty());
  ASSERT_FALSE(loader.GetConnectedLinks().IsEmpty());
  // Fires through the link rule A declared before either component existed, and the 7 must arrive
  // at the target.
  source->fired.Fire(7);
  EXPECT_EQ(target->received, 7);
  while (loader.Step()) {
  }
  loader.Release(true);
}

// The first set chooses no rule and so writes nothing. The loader must not take that for the end
// of creation; the Source component exists only if the second set has run too.
TEST_F(RuleSetTest, ASetThatWritesNothingDoesNotEndTheCreationOfTheQueue) {
  GameClient client(nullptr, "Client");
  ComponentLoader loader;
  Queue(loader, SetParam{-1, nullptr});
  Queue(loader, SetParam{1, nullptr});
  loader.Start(&client, "Client");
  while (loader.GetState() == ComponentLoader::Creating) loader.Step();
  EXPECT_TRUE(loader.GetRuleSets().IsEmpty());
  EXPECT_NE(client.GetComponent("Source"), nullptr);
  while (loader.Step()) {
  }
  loader.Release(true);
}

TEST_F(RuleSetTest, PendingResourcesHoldThePassesBack) {
  // Declared before the loader and so destroyed after it, which keeps the resource alive for as
  // long as a set may hold a handle to it.
  PendingResource resource;
  ComponentLoader loader;
  Set* set = Queue(loader, SetParam{1, &resource});
  EXPECT_TRUE(set->Step());
  ASSERT_EQ(set->GetPendingList()->Size(), 1u);
  log.clear();
  // While the resource is not loaded, a step answers true and does nothing else, however often it
  // is called.
  EXPECT_TRUE(set->Step());
  EXPECT_TRUE(set->Step());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(set->GetStepState(), 2u);
  resource.loaded = true;
  EXPECT_FALSE(set->Step());
  // Four lines are two passes for each of the two rules, all run in the first step after the
  // resource was loaded.
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(resource.GetRefCount(), 0);  // the pending list let its handle go
}

TEST_F(RuleSetTest, EdgesOfTheLifecycle) {
  ComponentLoader loader;
  // No rule chosen: two steps, nothing written.
  Set* empty = Queue(loader, SetParam{-1, nullptr});
  // Even without a rule the first step answers true, and only the second one ends the set.
  EXPECT_TRUE(empty->Step());
  EXPECT_TRUE(empty->GetRules().IsEmpty());
  EXPECT_FALSE(empty->Step());
  EXPECT_EQ(Value("Client.Shared"), "<none>");

  // A clone of a queued set is idle and empty, on the same loader.
  Set* queued = Queue(loader, SetParam{1, nullptr});
  // The copy keeps the owner but not the state, the parameter or the relations, so stepping it
  // does nothing. The test owns it and has to delete it.
  Set* clone = queued->Clone();
  EXPECT_EQ(clone->GetOwner(), &loader);
  EXPECT_EQ(clone->GetStepState(), 0u);
  EXPECT_FALSE(clone->GetParamRef().defined());
  EXPECT_EQ(clone->GetRelations(), nullptr);
  EXPECT_FALSE(clone->Step());
  delete clone;

  // Deleting a set whose rules exist runs no pass.
  EXPECT_TRUE(queued->Step());
  log.clear();
  Set* running = new Set(&loader);
  // Prepares a set directly, without the loader's queue. The set takes over the new relations
  // object, as nothing here deletes it.
  running->Prepare("Client", new TwoRules, SetParam{3, nullptr});
  EXPECT_TRUE(running->Step());
  log.clear();
  delete running;
  // Only the two rules of the deleted set count. The queued set also has two, but the loader still
  // holds it, and the empty set and the clone never had any.
  EXPECT_EQ(gRulesDeleted, 2);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Value("Client.Shared"), "<none>");
}

}  // namespace
