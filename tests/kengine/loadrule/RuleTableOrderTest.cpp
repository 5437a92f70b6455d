// Sets written as constant tables are solved by plain code over the rows;
// the same tables solved by the logic engine must give the same run order
// and the same fatal reports, on ordinary and broken tables alike.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../support/FatalCapture.h"
#include "kengine/loadrule/RuleTables.h"

// A named namespace: test files may be compiled together in one batch.
namespace rule_table_order_test {

using namespace KENGINE;
using Names = std::vector<std::string>;

// The input of a solve: the names of the rules whose condition is to be true. A When row whose
// name is absent here fails.
struct TableParam {
  std::set<std::string> holds;
};
using Base = ComponentLoadRuleRelationsBase<TableParam>;
using Tables = RuleTables<TableParam>;
using Handle = Base::Handle;
using HandleList = Base::HandleList;

// N is not read. It gives W, X, Y, Z and V a different direct base each.
template <int N>
struct TableRule : ComponentLoadRule<TableParam> {};
// Named looks kClassName up in holds, and the expected orders list the same text, so these strings
// must match those in the cases.
struct W : TableRule<0> { static constexpr const char* kClassName = "W"; };
struct X : TableRule<1> { static constexpr const char* kClassName = "X"; };
struct Y : TableRule<2> { static constexpr const char* kClassName = "Y"; };
struct Z : TableRule<3> { static constexpr const char* kClassName = "Z"; };
struct V : TableRule<4> { static constexpr const char* kClassName = "V"; };

// A row's test: the parameter names the rule.
template <class T>
bool Named(const TableParam& p) {
  return p.holds.count(T::kClassName) != 0;
}

// The row holds when the rule's own name is in holds. Named<T> goes in as a plain function
// pointer, so it can depend on nothing but the parameter.
template <class T>
Tables::Alternative When() {
  return {Base::HandleOf<T>(), &Named<T>};
}
// A null test marks a row that holds whatever the parameter says: the two-row case expects V to
// run with just X and Y in holds.
template <class T>
Tables::Alternative Always() {
  return {Base::HandleOf<T>(), nullptr};
}

// Dependency rows use these constants while When and Always call HandleOf again, so the cases rely
// on HandleOf giving equal handles for one type.
const Handle kW = Base::HandleOf<W>(), kX = Base::HandleOf<X>(), kY = Base::HandleOf<Y>(), kZ = Base::HandleOf<Z>(),
             kV = Base::HandleOf<V>();

// Answers both relation queries from two vectors. They are filled in the constructor and not
// resized afterwards, so the pointers taken with data() stay good for as long as the object lives;
// it must outlive the relations built from it.
class TableRelations : public Base {
 public:
  TableRelations(std::vector<Tables::Alternative> selection, std::vector<Tables::Dependency> dependencies)
      : selection_(std::move(selection)), dependencies_(std::move(dependencies)) {}
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<TableParam> param) override {
    return Tables::Selection_r(rule, param, selection_.data(), selection_.size());
  }
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override {
    return Tables::Dependencies_r(head, rules, type, dependencies_.data(), dependencies_.size());
  }

 private:
  std::vector<Tables::Alternative> selection_;
  std::vector<Tables::Dependency> dependencies_;
};

// The run order and the fatal reports of one way of solving.
struct Outcome {
  Names order;
  std::vector<std::string> reports;
};

// Draws every solution from one of the two solvers: plain picks OrderedRules, otherwise
// SolvedRules runs. The capture is created first so that fatal reports raised while solving land
// in it.
Outcome Solve(TableRelations& relations, const std::set<std::string>& holds, bool plain) {
  kcore_test::FatalCapture capture;
  castor::lref<TableParam> param(TableParam{holds});
  // Starts unbound. A successful call of the relation binds it to the next rule in run order.
  castor::lref<Handle> rule;
  castor::relation ordered = plain ? relations.OrderedRules(param, rule) : relations.SolvedRules(param, rule);
  Outcome outcome;
  while (ordered()) outcome.order.push_back(rule->name);
  // An exhausted relation has to leave its output unbound again, as castor relations undo their
  // bindings on failure.
  EXPECT_FALSE(rule.defined());
  // Read after the loop, because the relation does its work lazily and may still report while it
  // is being drawn from.
  outcome.reports = capture.messages();
  return outcome;
}

TEST(RuleTableOrderTest, PlainSolvingMatchesTheLogicEngine) {
  using D = Tables::Dependency;
  const auto req = Base::Requires;
  const auto inc = Base::Includes;
  struct Case {
    const char* what;
    std::vector<Tables::Alternative> selection;
    std::vector<D> dependencies;
    std::set<std::string> holds;
    Names order;  // as the relations define it
    // Compared as none or some, so 1 stands for at least one report.
    std::size_t reports;
  };
  // In the worked example W requires Y, so Y precedes W; X includes Z, so Z runs before X although
  // no selection row has it: Y, W, Z, X. Where V requires W, X and Y but Y does not hold, V is
  // dropped while W and X still run. Where W requires X and X includes W, neither can go first:
  // both are left out with a report, and the unrelated V still runs.
  const Case cases[] = {
      {"worked example", {When<W>(), When<X>(), When<Y>()}, {{kW, {kY}, req}, {kX, {kZ}, inc}}, {"W", "X", "Y"},
       {"Y", "W", "Z", "X"}, 0},
      {"no rule holds", {When<W>(), When<X>()}, {}, {}, {}, 0},
      {"a requirement not chosen drops the rule and those requiring it",
       {When<W>(), When<X>(), When<Y>()}, {{kW, {kY}, req}, {kX, {kW}, req}}, {"W", "X"}, {}, 0},
      {"an included rule runs although its condition fails, before the includer",
       {When<W>(), When<X>()}, {{kW, {kX}, inc}}, {"W"}, {"X", "W"}, 0},
      {"requirements in list order, all of them",
       {When<V>(), When<W>(), When<X>(), When<Y>()}, {{kV, {kW, kX, kY}, req}}, {"V", "W", "X"}, {"W", "X"}, 0},
      {"an inclusion chain", {When<W>()}, {{kW, {kX}, inc}, {kX, {kY}, inc}}, {"W"}, {"Y", "X", "W"}, 0},
      {"a rule in two rows, only the second holding",
       {Always<V>(), When<W>(), When<X>(), {kW, &Named<Y>}}, {{kX, {kW}, req}}, {"X", "Y"}, {"V", "W", "X"}, 0},
      {"a required rule only included, by a rule chosen later",
       {When<W>(), Always<X>()}, {{kW, {kY}, req}, {kX, {kY}, inc}}, {"W"}, {"Y", "W", "X"}, 0},
      {"an includer dropped by its requirement includes nothing",
       {When<W>(), Always<X>()}, {{kW, {kZ}, req}, {kW, {kY}, inc}}, {"W"}, {"X"}, 0},
      {"a requirement cycle", {When<W>(), When<X>(), When<Y>()}, {{kW, {kY}, req}, {kY, {kW}, req}},
       {"W", "X", "Y"}, {"X"}, 1},
      {"rules waiting on each other", {When<W>(), When<X>(), When<V>()}, {{kW, {kX}, req}, {kX, {kW}, inc}},
       {"W", "X", "V"}, {"V"}, 1},
      {"a cycle through an inclusion", {When<W>()}, {{kW, {kX}, req}, {kW, {kX}, inc}}, {"W"}, {}, 1},
  };
  for (const Case& c : cases) {
    TableRelations relations(c.selection, c.dependencies);
    const Outcome engine = Solve(relations, c.holds, false);
    const Outcome plain = Solve(relations, c.holds, true);
    // The logic engine is held to the handwritten order, and the plain solver is then held to the
    // engine, down to the text and sequence of the reports.
    EXPECT_EQ(engine.order, c.order) << c.what;
    EXPECT_EQ(plain.order, engine.order) << c.what;
    EXPECT_EQ(plain.reports, engine.reports) << c.what;
    EXPECT_EQ(engine.reports.size() >= 1, c.reports >= 1) << c.what;
  }
}

// A set that keeps one table but adds a row of its own is not a table any
// more: it is solved by the logic engine, the added row included.
class ExtendedRelations : public TableRelations {
 public:
  using TableRelations::TableRelations;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override {
    // Static because the relation keeps working with its address after this function has returned.
    static const HandleList kRequired{kY};
    return castor::Or_r(TableRelations::RuleRelations(head, rules, type),
                        castor::AllOf({castor::UnifyL<Handle>(head, kX), castor::EqSeq_r<HandleList>(rules, &kRequired),
                                       castor::UnifyL<RelationType>(type, Requires)}));
  }
};

TEST(RuleTableOrderTest, ASetWithRowsBeyondItsTablesIsSolvedWhole) {
  ExtendedRelations relations({When<W>(), When<X>()}, {});
  // The added row makes X require Y, which no selection row chooses, so X is dropped. Solving from
  // the tables alone would give W and X.
  EXPECT_EQ(Solve(relations, {"W", "X"}, true).order, (Names{"W"}));
}

// A rule below a path the parameter names, recording what each pass saw.
struct PathParam {
  std::string below;
};
class BelowRule : public KENGINE::ComponentLoadRule<PathParam> {
 public:
  // Counts its calls, so the test can tell a reused base path from a fresh one. With root Server
  // and below Cars.Car0, Under("X") becomes Server.Cars.Car0.X.
  KCORE::PropertyPath GetBasePath(const KCORE::PropertyPath& root, const PathParam* param) const override {
    ++asked;
    return root + KCORE::PropertyPath(param->below.c_str());
  }
  void LinkComponents(const PathParam*) override { seen.push_back(Under("X").ToString().c_str()); }
  void AddComponents(const PathParam*) override { seen.push_back(Under("X").ToString().c_str()); }
  // Mutable because GetBasePath is const.
  mutable int asked = 0;
  std::vector<std::string> seen;
};

// The first two passes share root Server and one question. Afterwards each of the three passes
// asks for itself, which makes four: the finished pair left nothing to reuse, and the Client pass
// cannot lend its path to a Server pass.
TEST(RuleBasePathTest, ThePairOfPassesSharesOneBasePathAndALaterPassAsksAgain) {
  BelowRule rule;
  PathParam param{"Cars.Car0"};
  rule.RunPass2(nullptr, "Server", &param);
  rule.RunPass1(nullptr, "Server", &param);
  EXPECT_EQ(rule.asked, 1);
  EXPECT_TRUE(rule.GetPassBasePath().IsEmpty());
  param.below = "Cars.Car1";
  rule.RunPass1(nullptr, "Server", &param);
  rule.RunPass2(nullptr, "Client", &param);
  rule.RunPass1(nullptr, "Server", &param);
  EXPECT_EQ(rule.asked, 4);
  EXPECT_EQ(rule.seen, (std::vector<std::string>{"Server.Cars.Car0.X", "Server.Cars.Car0.X", "Server.Cars.Car1.X",
                                                 "Client.Cars.Car1.X", "Server.Cars.Car1.X"}));
}

}  // namespace rule_table_order_test
