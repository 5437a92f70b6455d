#include "kengine/logic/Relation.h"

namespace castor {

relation::relation() : impl_(new wrapper<False>(False())) {}

bool And_r::operator()() {
  if (state_ == 2) return false;
  if (state_ == 0) {
    state_ = 1;
    if (!l_()) {
      state_ = 2;
      return false;
    }
  }
  for (;;) {
    if (r_()) return true;
    // The right relation is exhausted (its bindings undone): restart it for
    // the left's next solution.
    r_.Restart();
    if (!l_()) {
      state_ = 2;
      return false;
    }
  }
}

bool Or_r::operator()() {
  if (state_ == 0) {
    if (l_()) return true;
    state_ = 1;
  }
  if (state_ == 1) {
    if (r_()) return true;
    state_ = 2;
  }
  return false;
}

bool ExOr_r::operator()() {
  if (state_ == 0) {
    if (l_()) {
      leftSucceeded_ = true;
      return true;
    }
    state_ = leftSucceeded_ ? 2 : 1;
  }
  if (state_ == 1) {
    if (r_()) return true;
    state_ = 2;
  }
  return false;
}

bool CutExpr_r::operator()() {
  while (index_ < alternatives_.size()) {
    CutAlternative& alt = alternatives_[index_];
    if (phase_ == 0) {
      if (alt.cut) {
        if (!alt.before()) {
          ++index_;
          continue;
        }
        phase_ = 2;  // the cut is passed: this alternative is the last one
      } else {
        phase_ = 1;
      }
    }
    if (phase_ == 1) {
      if (alt.before()) return true;
      ++index_;
      phase_ = 0;
      continue;
    }
    if (alt.after()) return true;
    // Committed and exhausted. The goals before the cut are asked on only to
    // give back their bindings; any further solution of theirs is dropped.
    while (alt.before()) continue;
    index_ = alternatives_.size();
  }
  return false;
}

relation AnyOf(const std::vector<relation>& alternatives) {
  if (alternatives.empty()) return relation(False());
  relation result = alternatives.back();
  for (std::size_t i = alternatives.size() - 1; i-- > 0;) result = Or_r(alternatives[i], result);
  return result;
}

relation AllOf(const std::vector<relation>& goals) {
  if (goals.empty()) return relation(True());
  relation result = goals.back();
  for (std::size_t i = goals.size() - 1; i-- > 0;) result = And_r(goals[i], result);
  return result;
}

}  // namespace castor
