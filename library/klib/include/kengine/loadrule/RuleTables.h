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
  using TableView = typename Base::TableView;

  // Solutions: the rows whose rule unifies with `rule` and whose test holds,
  // in row order; `rule` is bound to each in turn and unbound at the end.
  class Selection_r {
   public:
    Selection_r(castor::lref<Handle> rule, castor::lref<Param> param, const Alternative* rows, std::size_t count)
        : rule_(rule), param_(param), rows_(rows), count_(count) {}
    bool operator()() {
      if (bound_) {
        rule_.reset();
        bound_ = false;
      }
      while (next_ < count_) {
        const Alternative& row = rows_[next_++];
        if (rule_.defined() && rule_.get() != row.rule) continue;
        if (row.holds && !row.holds(param_.get())) continue;
        if (!rule_.defined()) {
          rule_.set(row.rule);
          bound_ = true;
        }
        return true;
      }
      return false;
    }

   private:
    castor::lref<Handle> rule_;
    castor::lref<Param> param_;
    const Alternative* rows_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool bound_ = false;
  };

  // Solutions: the rows that unify with (rule, rules, type), in row order;
  // unbound references are bound to the row's values (the list to the
  // row's own, which outlives the relation) and unbound at the end.
  class Dependencies_r {
   public:
    Dependencies_r(castor::lref<Handle> rule, castor::lref<HandleList> rules, castor::lref<RelationType> type,
                   const Dependency* rows, std::size_t count)
        : rule_(rule), rules_(rules), type_(type), rows_(rows), count_(count) {}
    bool operator()() {
      Undo();
      while (next_ < count_) {
        const Dependency& row = rows_[next_++];
        if (rule_.defined() && rule_.get() != row.rule) continue;
        if (type_.defined() && type_.get() != row.type) continue;
        if (rules_.defined() && rules_.get() != row.rules) continue;
        if (!rule_.defined()) {
          rule_.set(row.rule);
          boundRule_ = true;
        }
        if (!type_.defined()) {
          type_.set(row.type);
          boundType_ = true;
        }
        if (!rules_.defined()) {
          rules_.set_ptr(&row.rules);
          boundRules_ = true;
        }
        return true;
      }
      return false;
    }

   private:
    void Undo() {
      if (boundRule_) rule_.reset();
      if (boundType_) type_.reset();
      if (boundRules_) rules_.reset();
      boundRule_ = boundType_ = boundRules_ = false;
    }

    castor::lref<Handle> rule_;
    castor::lref<HandleList> rules_;
    castor::lref<RelationType> type_;
    const Dependency* rows_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool boundRule_ = false;
    bool boundType_ = false;
    bool boundRules_ = false;
  };

  // Both tables, for a set's GetTables (the rows must outlive the set).
  template <std::size_t N, std::size_t M>
  static bool View(TableView& out, const Alternative (&selection)[N], const Dependency (&dependencies)[M]) {
    out.selection = selection;
    out.selectionCount = N;
    out.dependencies = dependencies;
    out.dependencyCount = M;
    return true;
  }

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
