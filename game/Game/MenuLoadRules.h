#pragma once
// The menus are assembled by three load rules: the front end's (title
// screen and main menus) or a race's (pre-race, pause, options, post-race
// and results). The menu relation set chooses by the menu state alone.

#include "kengine/loadrule/ComponentLoadRuleRelations.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"

namespace KENGINE {
class GameEngine;
class GameClientServerBase;
}  // namespace KENGINE

struct MenuLoadRuleParam {
  enum MenuState : uint32_t { FrontEnd = 0, Ingame = 1 };
  KENGINE::GameEngine* engine = nullptr;  // read by no rule and no relation
  MenuState state = FrontEnd;
  bool operator==(MenuState s) const { return state == s; }
};

using MenuRuleBase = KENGINE::ComponentLoadRule<MenuLoadRuleParam>;

class GlobalMenuRule : public MenuRuleBase {
 public:
  static constexpr const char* kClassName = "GlobalMenuRule";
  const char* GetName() const override { return kClassName; }
  void AddComponents(const MenuLoadRuleParam* param) override;
};

class MenuLoadRule : public MenuRuleBase {
 public:
  static constexpr const char* kClassName = "MenuLoadRule";
  const char* GetName() const override { return kClassName; }
  void AddComponents(const MenuLoadRuleParam* param) override;
};

class IngameMenuLoadRule : public MenuRuleBase {
 public:
  static constexpr const char* kClassName = "IngameMenuLoadRule";
  const char* GetName() const override { return kClassName; }
  void AddComponents(const MenuLoadRuleParam* param) override;
};

class MenuLoadRuleRelations : public KENGINE::ComponentLoadRuleRelationsBase<MenuLoadRuleParam> {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<MenuLoadRuleParam> param) override;
  // No menu rule requires or includes another.
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};

using MenuLoadRuleSet = KENGINE::ComponentLoadRuleSet<MenuLoadRuleParam>;

// Queues one menu rule set for the state on the loader under the base path.
void QueueMenuRuleSet(KENGINE::ComponentLoader& loader, KENGINE::GameEngine* engine,
                      const KCORE::PropertyPath& basePath, MenuLoadRuleParam::MenuState state);
// What the menu loading state does on entering: queues the front end's
// menus on the client's loader and starts it under the client's base path.
void StartFrontEndMenuLoad(KENGINE::GameClientServerBase& client);
