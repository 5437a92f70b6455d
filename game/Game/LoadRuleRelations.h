#pragma once
// The relation sets of the client's game rules and player rules: when each
// rule applies by itself, and which rules it requires or includes. The run
// order follows from these tables (see ComponentLoadRuleRelations.h).

#include "GameLoadRules.h"
#include "kengine/loadrule/ComponentLoadRuleRelations.h"

using GameRuleRelationsBase = KENGINE::ComponentLoadRuleRelationsBase<GameComponentLoadRuleParam>;
using GameRuleHandle = GameRuleRelationsBase::Handle;
using GameRuleHandleList = GameRuleRelationsBase::HandleList;

// The alternative that unifies a rule reference with the handle of rule T.
template <class T>
castor::UnifyL<GameRuleHandle> MakeRuleHandle(castor::lref<GameRuleHandle> rule) {
  return castor::UnifyL<GameRuleHandle>(rule, GameRuleRelationsBase::HandleOf<T>());
}

class LoadRuleRelations : public GameRuleRelationsBase {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<GameComponentLoadRuleParam> param) override;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};

class PlayerLoadRuleRelations : public GameRuleRelationsBase {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<GameComponentLoadRuleParam> param) override;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};
