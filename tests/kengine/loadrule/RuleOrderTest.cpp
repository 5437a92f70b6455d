/*
 * Checks the search that turns rule conditions and the relations between rules into one ordered
 * list of load rules. A table of toy rules feeds a ToyRelations, Order runs the resulting relation
 * until it has no more solutions, and the names it bound on the way are compared with the expected
 * order. Further tests cover collecting all solutions into a container, what makes two handles
 * equal, and cycles, which must end in a captured fatal message and leave the unaffected rules in
 * the result.
 */
#include "kengine/loadrule/ComponentLoadRuleRelations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../support/FatalCapture.h"

namespace {

using namespace KENGINE;
using Names = std::vector<std::string>;

// The parameter: the names of the rules whose own condition holds.
struct ToyParam {
  std::set<std::string> holds;
};
using Base = ComponentLoadRuleRelationsBase<ToyParam>;
using Handle = Base::Handle;
using HandleList = Base::HandleList;

template <int N>
struct ToyRule : ComponentLoadRule<ToyParam> {};
struct W : ToyRule<0> { static constexpr const char* kClassName = "W"; };
struct X : ToyRule<1> { static constexpr const char* kClassName = "X"; };
struct Y : ToyRule<2> { static constexpr const char* kClassName = "Y"; };
struct Z : ToyRule<3> { static constexpr const char* kClassName = "Z"; };
struct V : ToyRule<4> { static constexpr const char* kClassName = "V"; };

// Conditions in a fixed order (each holds when the parameter names it) and
// a list of triples.
class ToyRelations : public Base {
 public:
  // One fact about a rule: {kW, {kY}, Requires} says that W requires Y.
  struct Triple {
    Handle head;
    HandleList list;
    RelationType type;
  };
  ToyRelations(HandleList conditions, std::vector<Triple> triples)
      : conditions_(std::move(conditions)), triples_(std::move(triples)) {}

  // Offers one alternative for each condition, in list order, which fixes the order in which rules
  // are found. The rule is unified first and its condition tested second. The predicate runs only
  // later, when the relation is called, so it captures its own copy of the name and a reference to
  // the parameter.
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<ToyParam> param) override {
    ++conditionCalls;
    std::vector<castor::relation> alternatives;
    for (const Handle& h : conditions_) {
      const std::string name = h.name;
      alternatives.push_back(castor::And_r(castor::UnifyL<Handle>(rule, h), castor::predicate([param, name] {
                                             return param->holds.count(name) != 0;
                                           })));
    }
    return castor::AnyOf(alternatives);
  }
  // Each triple becomes an alternative in which head, list and type must all match. The list is
  // passed by address, so this object has to outlive the relations it hands out.
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override {
    std::vector<castor::relation> alternatives;
    for (const Triple& t : triples_) {
      alternatives.push_back(castor::AllOf({castor::UnifyL<Handle>(head, t.head),
                                            castor::EqSeq_r<HandleList>(rules, &t.list),
                                            castor::UnifyL<RelationType>(type, t.type)}));
    }
    return castor::AnyOf(alternatives);
  }
  int conditionCalls = 0;

 private:
  HandleList conditions_;
  std::vector<Triple> triples_;
};

const Handle kW = Base::HandleOf<W>(), kX = Base::HandleOf<X>(), kY = Base::HandleOf<Y>(), kZ = Base::HandleOf<Z>(),
             kV = Base::HandleOf<V>();

// Runs the search to its end. Each successful call leaves the next rule bound in the reference,
// whose name is copied before the following call changes it. The parameter must still be bound
// afterwards, since it is input only.
Names Order(ToyRelations& relations, std::set<std::string> holds, castor::lref<Handle>* ruleOut = nullptr) {
  castor::lref<ToyParam> param(ToyParam{std::move(holds)});
  castor::lref<Handle> rule;
  castor::relation ordered = relations.OrderedRules(param, rule);
  Names names;
  while (ordered()) names.push_back(rule->name);
  if (ruleOut) *ruleOut = rule;
  EXPECT_FALSE(rule.defined());  // exhaustion gives the reference back unbound
  EXPECT_TRUE(param.defined());
  return names;
}

TEST(RuleOrderTest, RequirementsAndInclusionsDecideSelectionAndOrder) {
  using T = ToyRelations::Triple;
  // The conditions list fixes the order of the search, while holds decides which of those rules
  // may be chosen on their own.
  struct Case {
    const char* what;
    HandleList conditions;
    std::vector<T> triples;
    std::set<std::string> holds;
    Names order;
  };
  // In the worked example W, X and Y all hold. W requires Y, so Y is placed first and W after it;
  // when Y's own turn comes it is not repeated. X includes Z, which has no condition of its own,
  // so Z goes in just before X. In the case with V, the missing Y drops V alone, and W and X still
  // run.
  const Case cases[] = {
      {"worked example", {kW, kX, kY}, {{kW, {kY}, Base::Requires}, {kX, {kZ}, Base::Includes}}, {"W", "X", "Y"},
       {"Y", "W", "Z", "X"}},
      {"three independent rules keep their order", {kW, kX, kY}, {}, {"W", "X", "Y"}, {"W", "X", "Y"}},
      {"no rule holds", {kW, kX}, {}, {}, {}},
      {"a requirement not chosen drops the rule and those requiring it",
       {kW, kX, kY}, {{kW, {kY}, Base::Requires}, {kX, {kW}, Base::Requires}}, {"W", "X"}, {}},
      {"an included rule runs although its condition fails, before the includer",
       {kW, kX}, {{kW, {kX}, Base::Includes}}, {"W"}, {"X", "W"}},
      {"a rule required by two comes once, before the first of them",
       {kW, kX, kY}, {{kW, {kY}, Base::Requires}, {kX, {kY}, Base::Requires}}, {"W", "X", "Y"}, {"Y", "W", "X"}},
      {"a list of rules not chosen does not hold a rule back",
       {kW, kX}, {{kW, {kZ}, Base::Requires}, {kX, {kZ}, Base::Includes}}, {"X"}, {"Z", "X"}},
      {"requirements in list order, all of them",
       {kV, kW, kX, kY}, {{kV, {kW, kX, kY}, Base::Requires}}, {"V", "W", "X"}, {"W", "X"}},
      {"an inclusion chain", {kW}, {{kW, {kX}, Base::Includes}, {kX, {kY}, Base::Includes}}, {"W"},
       {"Y", "X", "W"}},
  };
  for (const Case& c : cases) {
    ToyRelations relations(c.conditions, c.triples);
    EXPECT_EQ(Order(relations, c.holds), c.order) << c.what;
  }
}

TEST(RuleOrderTest, FindallCollectsEverySolutionIntoAnEmptiedContainer) {
  castor::lref<Handle> x;
  // Starts with a rule in it, so the test can see that the container is emptied even when there is
  // nothing to collect.
  castor::lref<HandleList> out(HandleList{kZ});
  Base::Findall_r none(x, castor::False(), out);
  // No solution still counts as a success with an empty result; only the second call fails.
  EXPECT_TRUE(none());
  EXPECT_TRUE(out->empty());
  EXPECT_FALSE(none());
  Base::Findall_r three(x, castor::AnyOf({castor::UnifyL<Handle>(x, kW), castor::UnifyL<Handle>(x, kX),
                                          castor::UnifyL<Handle>(x, kY)}),
                        out);
  // A single call gathers all three solutions in the order of the alternatives, and x serves only
  // to carry them and ends up unbound.
  EXPECT_TRUE(three());
  EXPECT_EQ(*out, (HandleList{kW, kX, kY}));
  EXPECT_FALSE(x.defined());
}

// Changing only the name leaves a handle equal, and changing only the creator makes it different
// even though the name still reads "W".
TEST(RuleOrderTest, HandlesAreTheirCreatorAndInvokerNotTheirName) {
  Handle renamed = kW;
  renamed.name = "SomethingElse";
  castor::lref<Handle> r(kW);
  EXPECT_TRUE(castor::UnifyL<Handle>(r, renamed)());
  Handle other = kW;
  other.creator = kX.creator;
  other.name = "W";
  EXPECT_FALSE(castor::UnifyL<Handle>(r, other)());
  // Create returns a new object through the base class, and the caller has to delete it. The cast
  // shows that the creator kept in the handle builds the right type.
  ComponentLoadRule<ToyParam>* made = kY.Create();
  EXPECT_NE(dynamic_cast<Y*>(made), nullptr);
  delete made;
}

// The capture lets the test carry on after a fatal message. It is shared by the three blocks and
// cleared between them, so each block sees its own messages only.
TEST(RuleOrderTest, CyclesAreReportedNotRecursedOrDroppedSilently) {
  kcore_test::FatalCapture capture;
  {
    // W requires Y, Y requires W: the search would expand W inside itself.
    ToyRelations relations({kW, kX, kY}, {{kW, {kY}, Base::Requires}, {kY, {kW}, Base::Requires}});
    const Names order = Order(relations, {"W", "X", "Y"});
    // W and Y wait for each other and both drop out; X has no part in the cycle and must remain.
    EXPECT_EQ(order, (Names{"X"}));
    // Must stop the test when it fails, because the next lines read the first message.
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_NE(capture.messages()[0].find("W"), std::string::npos) << capture.messages()[0];
    EXPECT_NE(capture.messages()[0].find("Y"), std::string::npos) << capture.messages()[0];
  }
  capture.messages().clear();
  {
    // W requires X, X includes W: both are chosen and wait on each other.
    ToyRelations relations({kW, kX, kV}, {{kW, {kX}, Base::Requires}, {kX, {kW}, Base::Includes}});
    // Here the cycle mixes a requirement with an inclusion. It is reported once, with both rules
    // named together, and V is still ordered.
    EXPECT_EQ(Order(relations, {"W", "X", "V"}), (Names{"V"}));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find("W, X"), std::string::npos) << capture.messages()[0];
  }
  capture.messages().clear();
  {
    // Through an inclusion: W requires X, which only W's inclusion can choose.
    ToyRelations relations({kW}, {{kW, {kX}, Base::Requires}, {kW, {kX}, Base::Includes}});
    Order(relations, {"W"});
    EXPECT_FALSE(capture.messages().empty());
  }
}

}  // namespace
