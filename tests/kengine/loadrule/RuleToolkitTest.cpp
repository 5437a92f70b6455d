/*
 * Runs small scripted rules against a server's component loader and compares the resulting
 * composition, as text lines, with what is expected. A test hands Run two lambdas; Run wraps them
 * in a rule and executes the removing pass and then the adding pass through an adder on the
 * fixture's loader. Entries, links and choices are read back from the loader, while setting values
 * can also be read from the property pool under the Server root. Successive Run calls in a test
 * share that loader and pool, so they act like earlier and later rules of one set, and their order
 * matters. Some tests also start the loader and step it until it is done, to check the components
 * really built.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/CompositionDump.h"
#include "kengine/loadrule/ComponentLoadRule.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

// Global because the loader creates the Ear objects itself, leaving the test no object to count
// on. SetUp resets it for each test.
int gToolkitHeard = 0;

class Horn : public GameComponent {
 public:
  static constexpr const char* kClassName = "Horn";
  using GameComponent::GameComponent;
  Event Honked;
};
class Ear : public GameComponent {
 public:
  static constexpr const char* kClassName = "Ear";
  using GameComponent::GameComponent;
  void OnHonked() { ++gToolkitHeard; }
  // Does nothing, so a link to it shows up in the dump without changing the count.
  void OnOther() {}
};

struct NoParam {};

// A rule whose passes are given by the test.
class ScriptedRule : public ComponentLoadRule<NoParam> {
 public:
  using Body = std::function<void(ScriptedRule&)>;
  // Either body may be null, for a rule that has nothing to do in that pass.
  ScriptedRule(Body remove, Body add) : remove_(std::move(remove)), add_(std::move(add)) {}
  // The removing pass, reached through RunPass2. The check matters because calling an empty
  // std::function throws.
  void LinkComponents(const NoParam*) override {
    if (remove_) remove_(*this);
  }
  void AddComponents(const NoParam*) override {
    if (add_) add_(*this);
  }
  using ComponentLoadRule::Add;
  using ComponentLoadRule::AddByName;
  using ComponentLoadRule::AddValue;
  using ComponentLoadRule::AddValueLink;
  using ComponentLoadRule::LinkEvent;
  using ComponentLoadRule::LinkRow;
  using ComponentLoadRule::OverrideChoice;
  using ComponentLoadRule::RemoveChoiceOverride;
  using ComponentLoadRule::RemoveComponent;
  using ComponentLoadRule::RemoveValue;
  using ComponentLoadRule::Under;
  using ComponentLoadRule::UnlinkEvent;
  using ComponentLoadRule::UnlinkRow;

 private:
  Body remove_;
  Body add_;
};

class RuleToolkitTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    gToolkitHeard = 0;
  }
  // The server shuts down before the base fixture is torn down, the reverse of the order in which
  // they were set up.
  void TearDown() override {
    server.Shutdown();
    PoolTest::TearDown();
  }
  // Runs one rule as a set does: removing pass, then adding pass.
  void Run(ScriptedRule::Body remove, ScriptedRule::Body add) {
    // The rule and the adder end with this call, so whatever a later Run or Dump is to find must
    // be held by the loader or the pool.
    ScriptedRule rule(std::move(remove), std::move(add));
    ComponentAdder adder(&loader);
    const NoParam param;
    // The removing pass has to come first: the other way round, a rule's removals would hit its
    // own additions.
    rule.RunPass2(&adder, "Server", &param);
    rule.RunPass1(&adder, "Server", &param);
  }
  // Giving the root makes the dump show paths below it: Server.Car.Horn is listed as Car.Horn.
  Lines Dump() const { return DescribeComposition(loader, "Server"); }

  // Must stay declared before loader, whose initialiser calls into it; members are initialised in
  // declaration order.
  GameServer server{nullptr, "Server"};
  ComponentLoader& loader = server.GetComponentLoader();
};

TEST_F(RuleToolkitTest, SettingsOfEveryTypeAppearInTheDumpAndTheFirstWriterWins) {
  Run(nullptr, [](ScriptedRule& r) {
    r.Add<Horn>("Car.Horn");
    // The class is given just as text. The loader is not started in this test, so the name is
    // listed and not looked up.
    r.AddByName("Car.Engine", "NotBuiltYet");
    r.AddValue("Car.Horn.Volume", 3);
    r.AddValue("Car.Horn.Mask", 5u);
    r.AddValue("Car.Horn.Pitch", 1.5f);
    r.AddValue("Car.Horn.Loud", true);
    r.AddValue("Car.Horn.Name", KCORE::String("toot"));
    r.AddValue("Car.Horn.Target", KCORE::PropertyPath("Cars.Car1"));
    KCORE::Array<int> ints;
    ints.PushBack(1);
    ints.PushBack(2);
    r.AddValue("Car.Horn.Ints", ints);
    KCORE::Array<KCORE::String> names;
    names.PushBack("a");
    names.PushBack("b");
    r.AddValue("Car.Horn.Names", names);
  });
  // A later rule writing the same paths changes nothing; another type at a
  // path is left alone without a fatal error.
  Run(nullptr, [](ScriptedRule& r) {
    // Horn already holds this path, so Ear is ignored, just as 9 does not replace the volume 3 and
    // the int 4 does not replace the string.
    r.Add<Ear>("Car.Horn");
    r.AddValue("Car.Horn.Volume", 9);
    r.AddValue("Car.Horn.Name", 4);
  });
  // Entries come before values, and both are listed by path: Car.Engine precedes Car.Horn although
  // it was added second.
  EXPECT_EQ(Dump(), (Lines{
                        "entry Car.Engine NotBuiltYet",
                        "entry Car.Horn Horn",
                        "value Car.Horn.Ints int[] = [1, 2]",
                        "value Car.Horn.Loud bool = true",
                        "value Car.Horn.Mask uint = 5",
                        "value Car.Horn.Name string = \"toot\"",
                        "value Car.Horn.Names string[] = [\"a\", \"b\"]",
                        "value Car.Horn.Pitch float = 1.5",
                        "value Car.Horn.Target path = Cars.Car1",
                        "value Car.Horn.Volume int = 3",
                    }));
}

TEST_F(RuleToolkitTest, RemoveValuePatterns) {
  struct Case {
    const char* pattern;
    Lines remaining;  // of the fixture's settings A.B.X, A.B.Y, A.BX, C.X
  };
  // For "*X", A.B.X and C.X go while A.BX stays, since its X follows a B and not a dot. "A.B*" is
  // a bare prefix and so takes A.BX too, which "A.B.*" spares.
  const Case cases[] = {
      {"A.B.X", {"A.B.Y", "A.BX", "C.X"}},
      {"A.B.Z", {"A.B.X", "A.B.Y", "A.BX", "C.X"}},  // absent: nothing
      {"*X", {"A.B.Y", "A.BX"}},                     // ends in ".X" only
      {"A.B.*", {"A.BX", "C.X"}},                    // strictly below A.B
      {"A.B*", {"C.X"}},                             // begins with "A.B"
      {"A*", {"A.B.X", "A.B.Y", "A.BX", "C.X"}},     // Q without '.': nothing
      {"A.*.X", {"A.B.X", "A.B.Y", "A.BX", "C.X"}},  // '*' inside: nothing
      {"a.b.*", {"A.B.X", "A.B.Y", "A.BX", "C.X"}},  // case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A fresh pool for each case, so that values left by the previous pattern cannot show up in
    // this one.
    KCORE::PropertyPool casePool;
    KCORE::PropertyPool::MakeCurrent(&casePool);
    {
    // The inner block destroys the adder and the loader while casePool is still the current pool.
    ComponentLoader list;
    ComponentAdder adder(&list);
    for (const char* path : {"A.B.X", "A.B.Y", "A.BX", "C.X"}) adder.AddValue(path, 1);
    adder.RemoveValue(c.pattern);
    Lines remaining;
    for (const std::string& line : DescribeComposition(list)) {
      // Cuts the path out of a line: "value " is 6 characters, so in "value A.B.X int = 1" the
      // next space is at 11 and the 5 characters from 6 are A.B.X.
      remaining.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
    EXPECT_EQ(remaining, c.remaining);
    }
    // Put back before casePool goes out of scope; otherwise the current pool would be a destroyed
    // object.
    KCORE::PropertyPool::MakeCurrent(&pool_);
  }
}

TEST_F(RuleToolkitTest, RemovingPassActsOnEarlierRulesOnlyAndKeepsSettingsOfARemovedEntry) {
  Run(nullptr, [](ScriptedRule& r) {
    r.Add<Horn>("Horn");
    r.AddValue("Horn.Volume", 1);
    r.AddValue("Horn.Pitch", 1);
  });
  // Pitch is removed and then written as 2. Volume is not removed, so the earlier 1 outlasts both
  // the loss of its entry and the later write of 2. Removing Absent, which nobody added, has no
  // effect.
  Run(
      [](ScriptedRule& r) {
        r.RemoveComponent("Horn");
        r.RemoveComponent("Absent");
        r.RemoveValue("Horn.Pitch");
      },
      [](ScriptedRule& r) {
        r.AddValue("Horn.Pitch", 2);
        r.AddValue("Horn.Volume", 2);
      });
  EXPECT_EQ(Dump(), (Lines{"value Horn.Pitch int = 2", "value Horn.Volume int = 1"}));
  loader.Start(&server, "Server");
  while (loader.Step()) {
  }
  // Settings without an entry build nothing and do not count as a failed entry.
  EXPECT_EQ(server.GetComponent("Horn"), nullptr);
  EXPECT_TRUE(loader.GetFailedEntries().IsEmpty());
}

TEST_F(RuleToolkitTest, ARemovedEntryAddedAgainTakesTheNewClass) {
  Run(nullptr, [](ScriptedRule& r) { r.Add<Horn>("Part"); });
  // Without the removal Horn would keep the path, because the first writer of an entry wins.
  Run([](ScriptedRule& r) { r.RemoveComponent("Part"); }, [](ScriptedRule& r) { r.Add<Ear>("Part"); });
  EXPECT_EQ(Dump(), (Lines{"entry Part Ear"}));
  loader.Start(&server, "Server");
  while (loader.Step()) {
  }
  EXPECT_NE(dynamic_cast<Ear*>(server.GetComponent("Part")), nullptr);
}

TEST_F(RuleToolkitTest, BoundSettingsFollowTheirSourceAndAMissingSourceIsListedOnce) {
  // Set before the rule runs, so the link to it finds its source; the AutomaticTransmission path
  // is left without a value.
  pool_.SetValue<int>("EventSettings.Player0.Id", 7);
  Run(nullptr, [](ScriptedRule& r) {
    r.AddValueLink<int>("Car.Id", "EventSettings.Player0.Id");
    r.AddValueLink<bool>("Car.Manual", "Save.Options.AutomaticTransmission");
    r.AddValueLink<bool>("Car.Manual", "Save.Options.AutomaticTransmission");
  });
  // An arrow marks a setting bound to a source, an equals sign one with its own value. The missing
  // source leaves the bool at false and adds one unbound line, although the link was written
  // twice.
  EXPECT_EQ(Dump(), (Lines{
                        "value Car.Id int <- EventSettings.Player0.Id",
                        "value Car.Manual bool = false",
                        "unbound Car.Manual <- Save.Options.AutomaticTransmission",
                    }));
  // The pool is asked by full path, root included, and the bound setting yields the 7 of its
  // source.
  EXPECT_EQ(*pool_.GetValuePtr<int>("Server.Car.Id"), 7);
  // The unbound setting stayed a placeholder: a later writer still sets it.
  Run(nullptr, [](ScriptedRule& r) { r.AddValue("Car.Manual", true); });
  EXPECT_TRUE(*pool_.GetValuePtr<bool>("Server.Car.Manual"));
}

TEST_F(RuleToolkitTest, ChoiceOverridesAndWaitingRowsKeepTheirOrderAndRemovalsTakeTheEarliest) {
  Run(nullptr, [](ScriptedRule& r) {
    r.OverrideChoice("IngameState.PreRaceMode", "TrackIntro");
    r.OverrideChoice("IngameState.Other", "X");
    // Classes, event and handler are given as text, and the rows are still listed as waiting.
    // Boost is linked twice, around Boost2, so that removing one shows which of the equal rows
    // goes.
    r.LinkRow("Health", "ServerCarHealth", "Wrecked")
        .To("ServerCarBoost", "OnCarWrecked", r.Under("Boost"))
        .To("ServerCarBoost", "OnCarWrecked", r.Under("Boost2"))
        .To("ServerCarBoost", "OnCarWrecked", r.Under("Boost"));
  });
  Run(
      [](ScriptedRule& r) {
        r.RemoveChoiceOverride("IngameState.PreRaceMode");
        r.UnlinkRow("Health", "ServerCarHealth", "Wrecked").To("ServerCarBoost", "OnCarWrecked", r.Under("Boost"));
      },
      [](ScriptedRule& r) { r.OverrideChoice("IngameState.PreRaceMode", "None"); });
  // The earlier Boost row went, leaving Boost2 ahead of the later one. The PreRaceMode choice was
  // removed and written anew, so it now stands behind Other.
  EXPECT_EQ(Dump(), (Lines{
                        "choice IngameState.Other = X",
                        "choice IngameState.PreRaceMode = None",
                        "waiting ServerCarHealth::Wrecked Health -> ServerCarBoost::OnCarWrecked Boost2",
                        "waiting ServerCarHealth::Wrecked Health -> ServerCarBoost::OnCarWrecked Boost",
                    }));
}

TEST_F(RuleToolkitTest, EqualLinksAreBothLinkedAndOneRemovalTakesTheEarliest) {
  Run(nullptr, [](ScriptedRule& r) {
    r.Add<Horn>("Horn");
    r.Add<Ear>("Ear");
    r.LinkEvent<Horn>("Horn", K_LINK_MEMBER(Horn, Honked))
        .To(K_LINK_MEMBER(Ear, OnHonked), r.Under("Ear"))
        .To(K_LINK_MEMBER(Ear, OnOther), r.Under("Ear"))
        .To(K_LINK_MEMBER(Ear, OnHonked), r.Under("Ear"))
        .To(K_LINK_MEMBER(Ear, OnHonked), r.Under("Ear"));
  });
  // Names the link by bare member pointers, where linking used K_LINK_MEMBER; both must lead to
  // the same link for the removal to find it.
  Run([](ScriptedRule& r) { r.UnlinkEvent<Horn>("Horn", &Horn::Honked).To(&Ear::OnHonked, r.Under("Ear")); },
      nullptr);
  // The first OnHonked went: OnOther now leads.
  EXPECT_EQ(Dump(), (Lines{
                        "entry Ear Ear",
                        "entry Horn Horn",
                        "link Horn::Honked Horn -> Ear::OnOther Ear",
                        "link Horn::Honked Horn -> Ear::OnHonked Ear",
                        "link Horn::Honked Horn -> Ear::OnHonked Ear",
                    }));
  loader.Start(&server, "Server");
  while (loader.Step()) {
  }
  auto* horn = dynamic_cast<Horn*>(server.GetComponent("Horn"));
  ASSERT_NE(horn, nullptr);
  horn->Honked.Fire();
  // Of three OnHonked links one was removed. The two left are equal, yet each calls the handler,
  // so one Fire counts 2.
  EXPECT_EQ(gToolkitHeard, 2);
  // Connected links still show the paths they were written with.
  EXPECT_EQ(Dump()[2], "link Horn::Honked Horn -> Ear::OnOther Ear");
}

TEST_F(RuleToolkitTest, EntriesOfUnknownClassesAreSkippedAndListed) {
  Run(nullptr, [](ScriptedRule& r) {
    // Nothing here supplies a class of this name. The entry stays in the dump with an extra
    // skipped line, and Horn, written after it, is still built.
    r.AddByName("Later", "ServerRaceScore");
    r.Add<Horn>("Horn");
  });
  loader.Start(&server, "Server");
  while (loader.Step()) {
  }
  EXPECT_EQ(Dump(), (Lines{"entry Horn Horn", "entry Later ServerRaceScore", "skipped Later ServerRaceScore"}));
  EXPECT_NE(server.GetComponent("Horn"), nullptr);
}

// A exists at the target and keeps its 9 although the template holds 1; B is missing there and is
// created with the template's 2. The copy works on the pool at once, without starting the loader.
TEST_F(RuleToolkitTest, TemplateCopiesWithFlagsFiveOnlyCreateMissingValues) {
  pool_.SetValue<int>("Templates.Car.A", 1);
  pool_.SetValue<int>("Templates.Car.B", 2);
  pool_.SetValue<int>("Server.Car.A", 9);
  loader.CopySubtree("Templates.Car", "Server.Car", 5);
  EXPECT_EQ(*pool_.GetValuePtr<int>("Server.Car.A"), 9);
  EXPECT_EQ(*pool_.GetValuePtr<int>("Server.Car.B"), 2);
}

}  // namespace
