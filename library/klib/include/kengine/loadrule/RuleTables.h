#pragma once
// Selection and dependency tables as relations that walk a constant array:
// the same solutions, in the same order, as a disjunction of one small
// relation per row, without building that tree on every call (the rule
// machinery asks for the dependency table once per rule it looks at).

#include <cstddef>

#include "kengine/loadrule/ComponentLoadRuleRelations.h"
#include "kengine/logic/Relation.h"

namespace KENGINE {

template <class Param>
struct RuleTables {
  using Base = ComponentLoadRuleRelationsBase<Param>;
  using Handle = typename Base::Handle;
  using HandleList = typename Base::HandleList;
  using RelationType = typename Base::RelationType;

  // A selection row: the rule, chosen when the test holds (no test: always).
  // The test reads the parameter when the row is tried.
  using Alternative = typename Base::SelectionRow;
  // A dependency row (rule, list, type).
  using Dependency = typename Base::DependencyRow;

  using Selection_r = typename Base::SelectionTable_r;
  using Dependencies_r = typename Base::DependencyTable_r;

  template <std::size_t N>
  static castor::relation Selection(castor::lref<Handle> rule, castor::lref<Param> param,
                                    const Alternative (&rows)[N]) {
    return Selection_r(rule, param, rows, N);
  }
  template <std::size_t N>
  static castor::relation Dependencies(castor::lref<Handle> rule, castor::lref<HandleList> rules,
                                       castor::lref<RelationType> type, const Dependency (&rows)[N]) {
    return Dependencies_r(rule, rules, type, rows, N);
  }
};

}  // namespace KENGINE
