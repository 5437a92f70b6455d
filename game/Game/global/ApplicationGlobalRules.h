#pragma once
// The application-global components: the two load rules that write them
// (the first stage when the initial loading state is entered, the second
// once everything the first loaded is idle), their parameter and the
// relations that choose one rule per stage.

#include <cstdint>

#include "kengine/loadrule/ComponentLoadRuleRelations.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"

struct ApplicationLoadRuleParam {
  enum Stage : uint32_t { Stage1 = 0, Stage2 = 1 };
  // Read by nothing; defined so that a parameter never carries stale bits.
  uint32_t unused = 0;
  // The matchmaking component's "Timer" setting: the handle of the
  // application's network timer (0: none, never whatever the state's storage
  // held).
  uint32_t timer = 0;
  uint32_t stage = Stage1;
};

using ApplicationLoadRule = KENGINE::ComponentLoadRule<ApplicationLoadRuleParam>;

class ApplicationGlobalComponentsRule : public ApplicationLoadRule {
 public:
  static constexpr const char* kClassName = "ApplicationGlobalComponentsRule";
  static constexpr int kIngameArenaBytes = 8388608;
  static constexpr int kMenuArenaBytes = 15728640;
  const char* GetName() const override { return kClassName; }
  void AddComponents(const ApplicationLoadRuleParam* param) override;
};

class ApplicationGlobalComponentsRuleStage2 : public ApplicationLoadRule {
 public:
  static constexpr const char* kClassName = "ApplicationGlobalComponentsRuleStage2";
  const char* GetName() const override { return kClassName; }
  void AddComponents(const ApplicationLoadRuleParam* param) override;
};

class ApplicationLoadRuleRelations : public KENGINE::ComponentLoadRuleRelationsBase<ApplicationLoadRuleParam> {
 public:
  castor::relation RuleConditions(castor::lref<Handle> rule, castor::lref<ApplicationLoadRuleParam> param) override;
  castor::relation RuleRelations(castor::lref<Handle> head, castor::lref<HandleList> rules,
                                 castor::lref<RelationType> type) override;
};

using ApplicationLoadRuleSet = KENGINE::ComponentLoadRuleSet<ApplicationLoadRuleParam>;

// The paths (under the base path) and class names of both stages' entries,
// in the order written: 30 of the first stage, then 2 of the second.
struct ApplicationGlobalEntry {
  const char* path;
  const char* className;
};
extern const ApplicationGlobalEntry kApplicationGlobalEntries[32];
