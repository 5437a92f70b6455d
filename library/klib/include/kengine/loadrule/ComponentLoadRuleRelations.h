#pragma once
// The base of every relation set: a derived set states, as relations, when
// each rule applies by itself (RuleConditions) and which rules a rule
// requires or includes (RuleRelations); OrderedRules combines the two into
// the rules to run, in run order.
//
// A rule is chosen when its own condition holds and every rule it requires
// is chosen, or when a chosen rule includes it. Every chosen rule comes once,
// after every chosen rule it requires or includes; otherwise rules keep the
// order in which the search found them: first those chosen by their
// condition (in RuleConditions order), then those only included.
//
// Relations that lead from a rule back to itself while it is still being
// searched (through requirements and inclusions), and rules that wait on
// each other to run, are broken data: both are reported as fatal errors.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kengine/loadrule/ComponentLoadRule.h"
#include "kengine/logic/Relation.h"

namespace KENGINE {

template <class Param>
class ComponentLoadRuleRelationsBase {
 public:
  using Rule = ComponentLoadRule<Param>;
  using Creator = Rule* (*)();
  using Invoker = Rule* (*)(Creator);

  struct ComponentLoadRuleHandle {
    Creator creator = nullptr;
    Invoker invoker = nullptr;
    const char* name = nullptr;
    // The name takes no part: a handle is its creator and invoker.
    bool operator==(const ComponentLoadRuleHandle& o) const { return creator == o.creator && invoker == o.invoker; }
    bool operator!=(const ComponentLoadRuleHandle& o) const { return !(*this == o); }
    Rule* Create() const { return invoker ? invoker(creator) : nullptr; }
  };
  using Handle = ComponentLoadRuleHandle;
  using HandleList = std::vector<Handle>;
  using Iterator = typename HandleList::const_iterator;
  using Entry = std::pair<Handle, HandleList>;

  enum RelationType : int { Requires = 0, Includes = 1 };

  // Ordered by the creator's address, then the invoker's.
  struct HandleLess {
    bool operator()(const Handle& a, const Handle& b) const {
      const auto ca = reinterpret_cast<uintptr_t>(a.creator), cb = reinterpret_cast<uintptr_t>(b.creator);
      if (ca != cb) return ca < cb;
      return reinterpret_cast<uintptr_t>(a.invoker) < reinterpret_cast<uintptr_t>(b.invoker);
    }
  };
  using HandleSet = std::set<Handle, HandleLess>;
  // The state of one query: the rules decided so far and the rules whose
  // expansion is under way (innermost last).
  struct Memo {
    std::map<Handle, bool, HandleLess> results;
    HandleList searching;
  };

  // Rows of constant tables (see RuleTables.h): a selection row (the rule,
  // chosen when the test holds; no test: always) and a dependency row (rule,
  // list, type). A set whose relations are such tables is solved by plain
  // code over the rows, with the solutions and order of the relations.
  struct SelectionRow {
    Handle rule;
    bool (*holds)(const Param&);
  };
  struct DependencyRow {
    Handle rule;
    HandleList rules;
    RelationType type;
  };
  struct TableView {
    const SelectionRow* selection = nullptr;
    std::size_t selectionCount = 0;
    const DependencyRow* dependencies = nullptr;
    std::size_t dependencyCount = 0;
  };

  // The handle of rule class T.
  template <class T>
  static Handle HandleOf() {
    return Handle{&CreateLoadRule<T>, &InvokeRuleCreator<Param>, T::kClassName};
  }

  ComponentLoadRuleRelationsBase() = default;
  virtual ~ComponentLoadRuleRelationsBase() = default;

  virtual castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<Param> param) = 0;
  virtual castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                         castor::lref<RelationType> type) = 0;

  // Each solution binds rule to the next rule to run. A set whose relations
  // are both plain tables (RuleTables) is solved over the rows; any other
  // relation is solved by the logic engine.
  castor::relation OrderedRules(castor::lref<Param> param, castor::lref<Handle> rule) {
    castor::lref<Handle> head;
    castor::lref<HandleList> list;
    castor::lref<RelationType> type;
    // The conditions are asked for only when the relations are a table.
    const castor::relation relations = RuleRelations(head, list, type);
    const auto* dependencies = relations.target<DependencyTable_r>();
    if (!dependencies) return SolvedRules(param, rule);
    const castor::relation conditions = RuleConditions(head, param);
    const auto* selection = conditions.target<SelectionTable_r>();
    if (!selection) return SolvedRules(param, rule);
    TableView tables;
    tables.selection = selection->rows();
    tables.selectionCount = selection->count();
    tables.dependencies = dependencies->rows();
    tables.dependencyCount = dependencies->count();
    return TableOrder_r(tables, param, rule);
  }

  // The same solutions through the relations alone, whatever the set offers.
  castor::relation SolvedRules(castor::lref<Param> param, castor::lref<Handle> rule) {
    castor::lref<Handle> a;
    castor::lref<Entry> e;
    castor::lref<Memo> memo{Memo{}};
    castor::lref<HandleSet> seen{HandleSet{}};
    castor::relation left = castor::AllOf({RuleSelected(a, param, memo), castor::Unique_r<Handle, HandleSet>(a, seen),
                                           RuleWithRelated(a, e)});
    return castor::TakeLeft_r(left, castor::relation_tlr(SortRules_tlr(e, rule)));
  }

  // The rule is chosen; answered from the memo once decided.
  castor::relation RuleSelected(castor::lref<Handle> rule, castor::lref<Param> param, castor::lref<Memo> memo) {
    castor::lref<bool> found;
    castor::lref<bool> yes{true};
    castor::lref<bool> no{false};
    return castor::CutExpr_r({
        castor::CutAnd(CacheRule(memo, rule, found), castor::predicate([found] { return *found; })),
        // Built only when the memo does not answer.
        castor::NoCut(castor::And_r(
            GuardExpansion_r(rule, memo,
                             castor::RecurseMem3_r(this, &ComponentLoadRuleRelationsBase::ExpandRule, rule, param, memo)),
            CacheRule(memo, rule, yes))),
        castor::NoCut(CacheRule(memo, rule, no)),
    });
  }

  // The rule is chosen by its own condition and requirements, or by inclusion.
  castor::relation ExpandRule(castor::lref<Handle> rule, castor::lref<Param> param, castor::lref<Memo> memo) {
    castor::lref<Handle> x;
    castor::lref<HandleList> required;
    castor::lref<Iterator> first, last;
    castor::lref<RelationType> requires_{Requires};
    castor::relation own = castor::AllOf({
        RuleConditions(rule, param),
        CollectRules(x, RelatedRule(rule, x, requires_), required),
        castor::Begin_r<HandleList>(required, first),
        castor::End_r<HandleList>(required, last),
        AllSelected(first, last, param, memo),
    });
    castor::lref<Handle> c;
    castor::lref<RelationType> includes{Includes};
    castor::relation included =
        castor::And_r(RelatedRule(c, rule, includes),
                      castor::RecurseMem3_r(this, &ComponentLoadRuleRelationsBase::RuleSelected, c, param, memo));
    return castor::Or_r(own, included);
  }

  // Every rule of [first, last) is chosen, tried in list order.
  castor::relation AllSelected(castor::lref<Iterator> first, castor::lref<Iterator> last, castor::lref<Param> param,
                               castor::lref<Memo> memo) {
    castor::lref<Handle> r;
    castor::lref<Iterator> next;
    castor::relation empty = castor::predicate([first, last] { return *first == *last; });
    castor::relation head = castor::AllOf({
        castor::eq_f(r, [first] { return **first; }),
        castor::RecurseMem3_r(this, &ComponentLoadRuleRelationsBase::RuleSelected, r, param, memo),
        castor::eq_f(next, [first] { return std::next(*first); }),
        castor::RecurseMem4_r(this, &ComponentLoadRuleRelationsBase::AllSelected, next, last, param, memo),
    });
    return castor::ExOr_r(empty, head);
  }

  // A triple (head, list, type) whose list holds the rule.
  castor::relation RelatedRule(castor::lref<Handle> head, castor::lref<Handle> rule, castor::lref<RelationType> type) {
    castor::lref<HandleList> list;
    return castor::And_r(RuleRelations(head, list, type), castor::ItemCont_r<Handle, HandleList>(rule, list));
  }

  // Every value the relation binds to rule, in solution order, unified with rules.
  castor::relation CollectRules(castor::lref<Handle> rule, const castor::relation& relation,
                                castor::lref<HandleList> rules) {
    castor::lref<HandleList> all{HandleList{}};
    return castor::And_r(Findall_r(rule, relation, all), castor::UnifyLR<HandleList>(rules, all));
  }

  // entry = (rule, every rule that rule heads a list of, of either type).
  castor::relation RuleWithRelated(castor::lref<Handle> rule, castor::lref<Entry> entry) {
    castor::lref<Handle> x;
    castor::lref<RelationType> t;
    castor::lref<HandleList> list;
    return castor::And_r(CollectRules(x, RelatedRule(rule, x, t), list),
                         castor::UnifyPair<Handle, HandleList>(entry, rule, list));
  }

  castor::relation CacheRule(castor::lref<Memo> memo, castor::lref<Handle> rule, castor::lref<bool> result) {
    return CacheRule_r(memo, rule, result);
  }

  // Drives the relation to exhaustion, appending x's value after each
  // solution into the (bound) container; succeeds once.
  class Findall_r {
   public:
    Findall_r(castor::lref<Handle> x, const castor::relation& relation, castor::lref<HandleList> out)
        : x_(x), relation_(relation), out_(out) {}
    bool operator()() {
      if (std::exchange(called_, true)) return false;
      HandleList& out = out_.get();
      out.clear();
      while (relation_()) out.push_back(x_.get());
      return true;
    }

   private:
    castor::lref<Handle> x_;
    castor::Part relation_;
    castor::lref<HandleList> out_;
    bool called_ = false;
  };

  // Reads (result unbound) or records (result bound) the memo's answer for a
  // bound rule; a recorded answer is never overwritten.
  class CacheRule_r {
   public:
    CacheRule_r(castor::lref<Memo> memo, castor::lref<Handle> rule, castor::lref<bool> result)
        : memo_(memo), rule_(rule), result_(result) {}
    bool operator()() {
      if (state_ != 0) {
        if (bound_) result_.reset();
        bound_ = false;
        state_ = 2;
        return false;
      }
      state_ = 1;
      if (!rule_.defined()) return false;
      auto& results = memo_.get().results;
      if (!result_.defined()) {
        auto it = results.find(rule_.get());
        if (it == results.end()) return false;
        result_.set(it->second);
        bound_ = true;
        return true;
      }
      results.emplace(rule_.get(), result_.get());
      return result_.get();
    }

   private:
    castor::lref<Memo> memo_;
    castor::lref<Handle> rule_;
    castor::lref<bool> result_;
    int state_ = 0;
    bool bound_ = false;
  };

  // Keeps the search from expanding a rule inside its own expansion, which
  // would never end: the chain is reported and the expansion fails.
  class GuardExpansion_r {
   public:
    GuardExpansion_r(castor::lref<Handle> rule, castor::lref<Memo> memo, const castor::relation& expansion)
        : rule_(rule), memo_(memo), expansion_(expansion) {}
    bool operator()() {
      if (stopped_) return false;
      if (!started_) {
        started_ = true;
        guarded_ = rule_.defined();
        if (guarded_ && IsSearching(rule_.get())) {
          ReportCycle(rule_.get());
          stopped_ = true;
          return false;
        }
      }
      if (!guarded_) return expansion_();
      const Handle self = rule_.get();
      memo_.get().searching.push_back(self);
      const bool result = expansion_();
      HandleList& searching = memo_.get().searching;
      for (std::size_t i = searching.size(); i-- > 0;) {
        if (searching[i] == self) {
          searching.erase(searching.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      return result;
    }

   private:
    bool IsSearching(const Handle& h) const {
      for (const Handle& s : memo_.get().searching) {
        if (s == h) return true;
      }
      return false;
    }
    void ReportCycle(const Handle& h) const {
      const HandleList& searching = memo_.get().searching;
      std::string chain;
      bool inChain = false;
      for (const Handle& s : searching) {
        inChain = inChain || s == h;
        if (inChain) chain += std::string(s.name ? s.name : "?") + " -> ";
      }
      chain += h.name ? h.name : "?";
      K_FATAL("Load rules: a rule requires or includes itself: %s", chain.c_str());
    }

    castor::lref<Handle> rule_;
    castor::lref<Memo> memo_;
    castor::relation expansion_;
    bool started_ = false;
    bool guarded_ = false;
    bool stopped_ = false;
  };

  // Relations over constant arrays of rows (see RuleTables.h).
  // Solutions: the rows whose rule unifies with `rule` and whose test holds,
  // in row order; `rule` is bound to each in turn and unbound at the end.
  class SelectionTable_r {
   public:
    SelectionTable_r(castor::lref<Handle> rule, castor::lref<Param> param, const SelectionRow* rows, std::size_t count)
        : rule_(rule), param_(param), rows_(rows), count_(count) {}
    bool operator()() {
      if (bound_) {
        rule_.reset();
        bound_ = false;
      }
      while (next_ < count_) {
        const SelectionRow& row = rows_[next_++];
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

    const SelectionRow* rows() const { return rows_; }
    std::size_t count() const { return count_; }

   private:
    castor::lref<Handle> rule_;
    castor::lref<Param> param_;
    const SelectionRow* rows_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool bound_ = false;
  };

  // Solutions: the rows that unify with (rule, rules, type), in row order;
  // unbound references are bound to the row's values (the list to the
  // row's own, which outlives the relation) and unbound at the end.
  class DependencyTable_r {
   public:
    DependencyTable_r(castor::lref<Handle> rule, castor::lref<HandleList> rules, castor::lref<RelationType> type,
                   const DependencyRow* rows, std::size_t count)
        : rule_(rule), rules_(rules), type_(type), rows_(rows), count_(count) {}
    bool operator()() {
      Undo();
      while (next_ < count_) {
        const DependencyRow& row = rows_[next_++];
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

    const DependencyRow* rows() const { return rows_; }
    std::size_t count() const { return count_; }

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
    const DependencyRow* rows_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool boundRule_ = false;
    bool boundType_ = false;
    bool boundRules_ = false;
  };

  // What both sorters share: the collected entries, emitted again and again
  // earliest first once the rules they relate to (as far as collected) have
  // been emitted; rules left over wait on each other in a circle (or on such
  // rules), a fatal error naming them.
  class EntryEmitter {
   protected:
    // One step of a sorter: collects the entries on the first call, then
    // binds the next ready rule; false, with the rule unbound, once none is
    // left.
    template <class Collect>
    bool Emit(castor::lref<Handle>& rule, Collect collect) {
      if (state_ == 2) return false;
      if (state_ == 0) {
        state_ = 1;
        collect();
        emitted_.assign(entries_.size(), false);
      }
      Handle next;
      if (!entries_.empty() && NextReady(&next)) {
        rule.set(next);
        return true;
      }
      rule.reset();
      state_ = 2;
      return false;
    }
    bool NextReady(Handle* rule) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (emitted_[i] || !IsReady(i)) continue;
        emitted_[i] = true;
        *rule = entries_[i].first;
        return true;
      }
      ReportWaiting();
      return false;
    }
    bool IsReady(std::size_t index) const {
      for (const Handle& related : entries_[index].second) {
        for (std::size_t j = 0; j < entries_.size(); ++j) {
          if (!emitted_[j] && entries_[j].first == related) return false;
        }
      }
      return true;
    }
    void ReportWaiting() const {
      std::string names;
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (emitted_[i]) continue;
        if (!names.empty()) names += ", ";
        names += entries_[i].first.name ? entries_[i].first.name : "?";
      }
      if (!names.empty()) K_FATAL("Load rules: rules wait on each other and cannot run: %s", names.c_str());
    }

    std::vector<Entry> entries_;
    std::vector<bool> emitted_;
    int state_ = 0;
  };

  // OrderedRules over constant rows: a rule is valid when its test holds and
  // every rule it requires is valid, or when a valid rule includes it; the
  // rules are collected (chosen by selection row, then by inclusion row) and
  // emitted as SortRules_tlr does. Decided in the order the relations search
  // them, so a cycle is reported with the same chain.
  class TableOrder_r : EntryEmitter {
    using EntryEmitter::entries_;
    using EntryEmitter::emitted_;

   public:
    TableOrder_r(const TableView& tables, castor::lref<Param> param, castor::lref<Handle> rule)
        : tables_(tables), param_(param), rule_(rule) {}
    bool operator()() {
      return this->Emit(rule_, [this] { Collect(); });
    }

   private:
    void Collect() {
      const Param& param = param_.get();
      // Chosen by a selection row: its test holds and its requirements are valid.
      for (std::size_t i = 0; i < tables_.selectionCount; ++i) {
        const SelectionRow& row = tables_.selection[i];
        if (row.holds && !row.holds(param)) continue;
        if (!RequiresValid(row.rule, param)) continue;
        Record(row.rule, true);
        Add(row.rule);
      }
      // Included by a valid rule, in row and list order.
      for (std::size_t i = 0; i < tables_.dependencyCount; ++i) {
        const DependencyRow& row = tables_.dependencies[i];
        if (row.type != Includes) continue;
        for (const Handle& item : row.rules) {
          if (!Valid(row.rule, param)) break;
          Record(item, true);
          Add(item);
        }
      }
    }
    // Once per rule, with every rule it heads a list of, of either type.
    void Add(const Handle& rule) {
      for (const Entry& entry : entries_) {
        if (entry.first == rule) return;
      }
      HandleList related;
      for (std::size_t i = 0; i < tables_.dependencyCount; ++i) {
        const DependencyRow& row = tables_.dependencies[i];
        if (row.rule == rule) related.insert(related.end(), row.rules.begin(), row.rules.end());
      }
      entries_.emplace_back(rule, std::move(related));
    }
    bool RequiresValid(const Handle& rule, const Param& param) {
      for (std::size_t i = 0; i < tables_.dependencyCount; ++i) {
        const DependencyRow& row = tables_.dependencies[i];
        if (row.type != Requires || row.rule != rule) continue;
        for (const Handle& required : row.rules) {
          if (!Valid(required, param)) return false;
        }
      }
      return true;
    }
    bool Valid(const Handle& rule, const Param& param) {
      for (const auto& [known, result] : memo_) {
        if (known == rule) return result;
      }
      for (std::size_t i = 0; i < searching_.size(); ++i) {
        if (searching_[i] != rule) continue;
        std::string chain;
        for (std::size_t j = i; j < searching_.size(); ++j) chain += std::string(Name(searching_[j])) + " -> ";
        chain += Name(rule);
        K_FATAL("Load rules: a rule requires or includes itself: %s", chain.c_str());
        Record(rule, false);
        return false;
      }
      searching_.push_back(rule);
      bool result = false;
      for (std::size_t i = 0; i < tables_.selectionCount && !result; ++i) {
        const SelectionRow& row = tables_.selection[i];
        result = row.rule == rule && (!row.holds || row.holds(param)) && RequiresValid(rule, param);
      }
      for (std::size_t i = 0; i < tables_.dependencyCount && !result; ++i) {
        const DependencyRow& row = tables_.dependencies[i];
        if (row.type != Includes) continue;
        for (const Handle& item : row.rules) {
          if (item == rule && Valid(row.rule, param)) {
            result = true;
            break;
          }
        }
      }
      searching_.pop_back();
      Record(rule, result);
      return result;
    }
    // A recorded answer is never overwritten.
    void Record(const Handle& rule, bool result) {
      for (const auto& entry : memo_) {
        if (entry.first == rule) return;
      }
      memo_.emplace_back(rule, result);
    }
    static const char* Name(const Handle& h) { return h.name ? h.name : "?"; }

    TableView tables_;
    castor::lref<Param> param_;
    castor::lref<Handle> rule_;
    std::vector<std::pair<Handle, bool>> memo_;
    HandleList searching_;
  };

  // Collects every entry the left relation binds, then emits, again and
  // again, the earliest collected rule whose related rules (as far as they
  // were collected) have all been emitted.
  class SortRules_tlr : EntryEmitter {
    using EntryEmitter::entries_;
    using EntryEmitter::emitted_;

   public:
    SortRules_tlr(castor::lref<Entry> entry, castor::lref<Handle> rule) : entry_(entry), rule_(rule) {}
    bool operator()(castor::relation& left) {
      return this->Emit(rule_, [this, &left] {
        entries_.clear();
        while (left()) entries_.push_back(entry_.get());
      });
    }

   private:

    castor::lref<Entry> entry_;
    castor::lref<Handle> rule_;
  };
};

}  // namespace KENGINE
