/*
 * Drives the castor relations through their solutions: a relation is a callable that returns true
 * once for each solution and false when none is left. Values travel through lref handles that
 * goals share, so a binding made by one goal is seen by the next, and by the test between two
 * calls. Asking for another solution first undoes what the relation itself bound, so a value has
 * to be read before the next call. The tests start from single unifications, combine them by
 * conjunction, disjunction, exclusive disjunction and cut, and end with containers and the
 * reference counts behind the handles.
 */
#include "kengine/logic/Relation.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using castor::lref;
using castor::relation;

// Every solution's value of x, driving the relation to exhaustion.
template <class T>
std::vector<T> Solutions(relation r, lref<T> x) {
  // Each value is copied out straight after its true call, since the following call unbinds or
  // rebinds x. The relation has to be finite or the loop does not end.
  std::vector<T> out;
  while (r()) out.push_back(*x);
  return out;
}

// Solutions 1, 2, 3 bound to x.
relation OneTwoThree(lref<int> x) {
  // Alternatives are tried in the order listed. With x already bound to 2, only the middle one
  // would hold, giving a single solution.
  return castor::AnyOf({castor::UnifyL<int>(x, 1), castor::UnifyL<int>(x, 2), castor::UnifyL<int>(x, 3)});
}

TEST(RelationTest, UnificationsBindOnlyWhatIsUnboundAndUndoOnTheNextCall) {
  lref<int> x;
  castor::UnifyL<int> bind(x, 5);
  EXPECT_TRUE(bind());
  EXPECT_EQ(*x, 5);
  EXPECT_FALSE(bind());
  EXPECT_FALSE(x.defined());
  EXPECT_FALSE(bind());  // exhausted stays exhausted

  // A bound reference is compared instead of written: 8 fails against 7, while 7 succeeds once and
  // leaves nothing to undo.
  lref<int> y(7);
  castor::UnifyL<int> other(y, 8);
  EXPECT_FALSE(other());
  castor::UnifyL<int> same(y, 7);
  EXPECT_TRUE(same());
  EXPECT_FALSE(same());
  EXPECT_TRUE(y.defined());  // never rebound, never unbound
  EXPECT_EQ(*y, 7);

  // The value flows from the bound side to the unbound one, so backtracking clears a and leaves b
  // at 3.
  lref<int> a, b(3);
  castor::UnifyLR<int> lr(a, b);
  EXPECT_TRUE(lr());
  EXPECT_EQ(*a, 3);
  EXPECT_FALSE(lr());
  EXPECT_FALSE(a.defined());
  EXPECT_TRUE(b.defined());

  lref<std::pair<int, int>> p;
  lref<int> f(1), s;
  castor::UnifyPair<int, int> unbound(p, f, s);
  EXPECT_FALSE(unbound());  // the pair cannot be made from an unbound member
  p.set({1, 2});
  // With p at {1, 2}, the first member is checked against f and the second is bound to s, which
  // the failing call clears again.
  castor::UnifyPair<int, int> pair(p, f, s);
  EXPECT_TRUE(pair());
  EXPECT_EQ(*s, 2);
  EXPECT_FALSE(pair());
  EXPECT_FALSE(s.defined());
}

TEST(RelationTest, ConjunctionDisjunctionAndExclusiveDisjunction) {
  lref<int> x, y;
  // The right side runs through all its solutions for each x, so y changes fastest: 3 times 2
  // gives six pairs.
  relation both = castor::And_r(OneTwoThree(x), castor::AnyOf({castor::UnifyL<int>(y, 10), castor::UnifyL<int>(y, 20)}));
  std::vector<std::pair<int, int>> seen;
  while (both()) seen.emplace_back(*x, *y);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 10}, {1, 20}, {2, 10}, {2, 20}, {3, 10}, {3, 20}}));
  EXPECT_FALSE(x.defined());
  EXPECT_FALSE(y.defined());

  // A conjunction whose left has no solution never builds its right.
  int built = 0;
  relation never = castor::And_r(castor::False(), castor::Recurse_r([&built] {
                                   ++built;
                                   return relation(castor::True());
                                 }));
  EXPECT_FALSE(never());
  EXPECT_EQ(built, 0);

  lref<int> z;
  // One solution on the left rules out the right for good, so 9 does not appear; the right runs
  // only if the left has none.
  relation leftWins = castor::ExOr_r(castor::AnyOf({castor::UnifyL<int>(z, 1), castor::UnifyL<int>(z, 2)}),
                                     castor::UnifyL<int>(z, 9));
  EXPECT_EQ(Solutions(leftWins, z), (std::vector<int>{1, 2}));
  relation fallback = castor::ExOr_r(castor::False(), OneTwoThree(z));
  EXPECT_EQ(Solutions(fallback, z), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(z.defined());
}

TEST(RelationTest, ARestartedRecursionIsBuiltAnewFromTheCurrentBindings) {
  lref<int> x, y;
  int built = 0;
  // The lambda copies the handles, not the values, so *x is whatever x holds when the right side
  // is built. Three values of x mean three builds.
  relation r = castor::And_r(OneTwoThree(x), castor::Recurse_r([&built, x, y] {
                               ++built;
                               return relation(castor::UnifyL<int>(y, *x * 10));
                             }));
  std::vector<std::pair<int, int>> seen;
  while (r()) seen.emplace_back(*x, *y);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}}));
  EXPECT_EQ(built, 3);
}

TEST(RelationTest, CutCommitsToItsAlternative) {
  lref<int> x, y;
  // G, cut, H with H failing: the whole fails though a later alternative holds.
  relation committed = castor::CutExpr_r({castor::CutAnd(castor::UnifyL<int>(x, 1), castor::False()),
                                          castor::NoCut(castor::UnifyL<int>(y, 2))});
  EXPECT_FALSE(committed());
  EXPECT_FALSE(x.defined());
  EXPECT_FALSE(y.defined());

  // G failing: the next alternative is tried.
  relation next = castor::CutExpr_r({castor::CutAnd(castor::False(), castor::True()),
                                     castor::NoCut(castor::UnifyL<int>(y, 2))});
  EXPECT_EQ(Solutions(next, y), (std::vector<int>{2}));

  // The goals before the cut give one solution; those after it give all theirs.
  relation after = castor::CutExpr_r({castor::CutAnd(OneTwoThree(x), OneTwoThree(y)),
                                      castor::NoCut(castor::UnifyL<int>(y, 99))});
  std::vector<std::pair<int, int>> seen;
  while (after()) seen.emplace_back(*x, *y);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_FALSE(x.defined());
  EXPECT_FALSE(y.defined());
}

TEST(RelationTest, ContainerItemsUniqueValuesAndSequences) {
  lref<std::vector<int>> c(std::vector<int>{4, 5, 4});
  lref<int> x;
  EXPECT_EQ(Solutions(castor::ItemCont_r<int, std::vector<int>>(x, c), x), (std::vector<int>{4, 5, 4}));
  EXPECT_FALSE(x.defined());
  EXPECT_EQ((*c)[0], 4);  // the borrowed elements were never written

  lref<std::vector<int>> empty(std::vector<int>{});
  castor::ItemCont_r<int, std::vector<int>> none(x, empty);
  EXPECT_FALSE(none());
  EXPECT_FALSE(x.defined());

  // A bound item turns the walk into a search: 4 matches the first and third elements, hence two
  // solutions.
  lref<int> four(4);
  castor::ItemCont_r<int, std::vector<int>> equal(four, c);
  int count = 0;
  while (equal()) ++count;
  EXPECT_EQ(count, 2);

  // p, q, p, r through one seen-set: p, q, r.
  lref<char> v;
  // The set keeps its entries while the values backtrack, which is how the second p is recognised
  // and refused.
  lref<std::set<char>> seen(std::set<char>{});
  relation values = castor::AnyOf({castor::UnifyL<char>(v, 'p'), castor::UnifyL<char>(v, 'q'),
                                   castor::UnifyL<char>(v, 'p'), castor::UnifyL<char>(v, 'r')});
  EXPECT_EQ(Solutions(relation(castor::And_r(values, castor::Unique_r<char, std::set<char>>(v, seen))), v),
            (std::vector<char>{'p', 'q', 'r'}));

  static const std::vector<int> kSequence{1, 2};
  lref<std::vector<int>> list;
  castor::EqSeq_r<std::vector<int>> bindList(list, &kSequence);
  EXPECT_TRUE(bindList());
  EXPECT_EQ(*list, kSequence);
  EXPECT_FALSE(bindList());
  EXPECT_FALSE(list.defined());
  // Order counts when a bound list is compared: {2, 1} does not match {1, 2}.
  lref<std::vector<int>> reversed(std::vector<int>{2, 1});
  EXPECT_FALSE(castor::EqSeq_r<std::vector<int>>(reversed, &kSequence)());
}

TEST(RelationTest, ReferencesShareOneBoxAndFreeItWithTheLastUse) {
  lref<int> a;
  EXPECT_EQ(a.use_count(), 1u);
  {
    castor::UnifyL<int> unify(a, 3);
    EXPECT_EQ(a.use_count(), 2u);
    relation copy = unify;  // a copy shares the reference
    EXPECT_EQ(a.use_count(), 3u);
    EXPECT_TRUE(copy());
    EXPECT_EQ(*a, 3);
  }
  EXPECT_EQ(a.use_count(), 1u);
  EXPECT_TRUE(a.defined());  // a destroyed relation leaves its bindings
  lref<int> b(9);
  a = b;  // assigns the value; the handles keep their boxes
  EXPECT_EQ(*a, 9);
  EXPECT_FALSE(a.shares(b));
}

}  // namespace
