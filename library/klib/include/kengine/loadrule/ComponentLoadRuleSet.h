#pragma once
// A rule set joins a relation set and a parameter: queued on a component
// loader, its first step solves the relations and creates the chosen rules
// in run order and runs their resource hooks; its second step (once the
// requested resources are ready) runs each rule's second pass, then its
// first pass, and frees everything. The loader then deletes the set and
// creates what the rules described.

#include <utility>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/loadrule/ComponentLoadRuleRelations.h"
#include "kengine/logic/Relation.h"

namespace KENGINE {

extern const char* const kRuleSetSource;  // the source name given to the loading window

template <class Param>
class ComponentLoadRuleSet : public ComponentLoadRuleSetBase {
 public:
  using Rule = ComponentLoadRule<Param>;
  using Relations = ComponentLoadRuleRelationsBase<Param>;
  using Handle = typename Relations::Handle;
  using PendingList = typename Rule::PendingList;
  enum StepState : uint32_t { Idle = 0, CreateRulesPending = 1, RulesCreated = 2 };

  explicit ComponentLoadRuleSet(ComponentLoader* owner) : owner_(owner) {}
  ComponentLoadRuleSet(const ComponentLoadRuleSet&) = delete;
  ComponentLoadRuleSet& operator=(const ComponentLoadRuleSet&) = delete;
  ~ComponentLoadRuleSet() override { Free(); }

  bool Step() override {
    switch (state_) {
      case CreateRulesPending:
        CreateRules();
        RunRuleHook();
        state_ = RulesCreated;
        return true;
      case RulesCreated:
        if (!ResourcesReady()) return true;
        RunPasses();
        Free();
        state_ = Idle;
        return false;
      default:
        return false;
    }
  }

  // An idle, empty set on the same loader.
  ComponentLoadRuleSet* Clone() const override { return new ComponentLoadRuleSet(owner_); }

  // Makes the set ready to queue: base path, state 1, a relations object of
  // its own (the set owns it) and a copy of the parameter.
  void Prepare(const KCORE::PropertyPath& basePath, Relations* relations, const Param& param) {
    basePath_ = basePath;
    state_ = CreateRulesPending;
    Free();
    relations_ = relations;
    param_.set(param);
    rule_.reset();
  }

  ComponentLoader* GetOwner() const { return owner_; }
  uint32_t GetStepState() const { return state_; }
  const KCORE::PropertyPath& GetBasePath() const { return basePath_; }
  const KCORE::Array<Rule*>& GetRules() const { return rules_; }
  const castor::lref<Param>& GetParamRef() const { return param_; }
  const castor::lref<Handle>& GetRuleRef() const { return rule_; }
  Relations* GetRelations() const { return relations_; }
  PendingList* GetPendingList() const { return pending_; }

 private:
  KCORE::LoadingLockerBase* Locker() const {
    GameClientServerBase* client = owner_ ? owner_->GetOwner() : nullptr;
    return client ? client->GetLoadingLocker() : nullptr;
  }

  void CreateRules() {
    KCORE::LoadingLockerBase* locker = Locker();
    // Solving touches neither the property pool nor any component.
    if (locker) locker->Unlock(146, kRuleSetSource);
    castor::relation ordered = relations_ ? relations_->OrderedRules(param_, rule_) : castor::relation();
    adder1_ = new ComponentAdder(owner_);
    adder2_ = new ComponentAdder(owner_);
    pending_ = new PendingList;
    while (ordered()) {
      if (Rule* rule = rule_.get().Create()) rules_.PushBack(rule);
    }
    rule_.reset();
    if (locker) locker->Lock(170, kRuleSetSource);
  }

  void RunRuleHook() {
    KCORE::LoadingLockerBase* locker = Locker();
    for (Rule* rule : rules_) {
      rule->RequestResources(*pending_, basePath_, &param_.get());
      if (locker) locker->Yield(120, kRuleSetSource);
    }
  }

  bool ResourcesReady() const {
    if (!pending_) return true;
    for (const KCORE::ResourceHandle& handle : *pending_) {
      if (handle && !handle.IsLoaded()) return false;
    }
    return true;
  }

  void RunPasses() {
    KCORE::LoadingLockerBase* locker = Locker();
    for (Rule* rule : rules_) {
      // The second pass first: what it writes stays when both write a path.
      rule->RunPass2(adder2_, basePath_, &param_.get());
      rule->RunPass1(adder1_, basePath_, &param_.get());
      if (locker) locker->Yield(135, kRuleSetSource);
    }
  }

  void Free() {
    for (Rule* rule : rules_) delete rule;
    rules_.Clear();
    param_.reset();
    delete adder1_;
    adder1_ = nullptr;
    delete adder2_;
    adder2_ = nullptr;
    delete pending_;
    pending_ = nullptr;
    delete relations_;
    relations_ = nullptr;
  }

  ComponentLoader* owner_;
  ComponentAdder* adder1_ = nullptr;
  ComponentAdder* adder2_ = nullptr;
  PendingList* pending_ = nullptr;
  KCORE::PropertyPath basePath_;
  uint32_t state_ = Idle;
  KCORE::Array<Rule*> rules_;
  castor::lref<Param> param_;
  castor::lref<Handle> rule_;
  Relations* relations_ = nullptr;
};

// Queues a prepared copy of the prototype at the end of the loader's queue,
// with a new relations object of class R and a copy of the parameter. The
// caller keeps its prototype.
template <class R, class Param>
void AddRuleSet(ComponentLoader& loader, const ComponentLoadRuleSet<Param>& prototype,
                const KCORE::PropertyPath& basePath, const Param& param) {
  ComponentLoadRuleSet<Param>* set = prototype.Clone();
  set->Prepare(basePath, new R, param);
  loader.AddRuleSet(set);
}

}  // namespace KENGINE
