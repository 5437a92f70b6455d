#pragma once
// A load rule: a small object whose two passes describe part of a load in the
// property tree, through the component adders of the pass: the components to
// create ("@Component" entries), their settings and the event links between
// them. Rules are created from the handles of a relation set, run once by a
// rule set and deleted again.

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/EventLinker.h"

namespace KENGINE {

template <class Param>
class ComponentLoadRule {
 public:
  using ParamType = Param;
  using PendingList = KCORE::Array<KCORE::ResourceHandle>;

  ComponentLoadRule() = default;
  ComponentLoadRule(const ComponentLoadRule&) = delete;
  ComponentLoadRule& operator=(const ComponentLoadRule&) = delete;

  virtual const char* GetName() const { return "ComponentLoadRule"; }
  virtual ~ComponentLoadRule() = default;
  // The framing of the first pass around AddComponents.
  virtual void RunPass1(ComponentAdder* adder, const KCORE::PropertyPath& root, const Param* param) {
    Enter(&pass1_, adder, root, param);
    AddComponents(param);
    Leave(&pass1_);
  }
  virtual void AddComponents(const Param* /*param*/) {}
  // The framing of the second pass around LinkComponents.
  virtual void RunPass2(ComponentAdder* adder, const KCORE::PropertyPath& root, const Param* param) {
    Enter(&pass2_, adder, root, param);
    LinkComponents(param);
    Leave(&pass2_);
  }
  virtual void LinkComponents(const Param* /*param*/) {}
  // Resources that must be ready before the set runs the passes.
  virtual void RequestResources(PendingList& /*pending*/, const KCORE::PropertyPath& /*basePath*/,
                                const Param* /*param*/) {}
  // The path the bodies write under; the root path unless a rule says otherwise.
  virtual KCORE::PropertyPath GetBasePath(const KCORE::PropertyPath& root, const Param* /*param*/) const {
    return root;
  }

  ComponentAdder* GetPass1Adder() const { return pass1_; }
  ComponentAdder* GetPass2Adder() const { return pass2_; }
  const KCORE::PropertyPath& GetRootPath() const { return rootPath_; }
  // The base path of the running pass; empty outside a pass.
  const KCORE::PropertyPath& GetPassBasePath() const { return basePath_; }

 protected:
  // The adder of the running pass.
  ComponentAdder* Adder() const { return pass1_ ? pass1_ : pass2_; }
  KCORE::PropertyPath Under(const char* relative) const { return basePath_ + KCORE::PropertyPath(relative); }

  // Adds a component of class T at the base path joined with the name.
  template <class T>
  void Add(const char* relative) {
    if (ComponentAdder* adder = Adder()) adder->template Add<T>(Under(relative));
  }
  // Adds an entry for a class registered elsewhere.
  void AddByName(const char* relative, const char* className) {
    if (ComponentAdder* adder = Adder()) adder->AddByName(Under(relative), className);
  }
  // A setting at the base path joined with the relative path.
  template <class T>
  void AddValue(const char* relative, const T& value) {
    if (ComponentAdder* adder = Adder()) adder->AddValue(Under(relative), value);
  }
  void RemoveComponent(const char* relative) {
    if (ComponentAdder* adder = Adder()) adder->RemoveComponent(Under(relative));
  }
  // Links of one source event, queued on the running pass's loader:
  //   LinkEvent<Car, int>("Car", &Car::onCrash).To(&Hud::OnCrash, Under("Hud"));
  template <class Source, class... A>
  EventLinker<Source, A...> LinkEvent(const char* relativeSource, Event Source::*event) const {
    return EventLinker<Source, A...>::Queue(Adder() ? Adder()->GetLoader() : nullptr, Under(relativeSource), event);
  }
  // The same in removal mode: each To takes out the first equal queued link.
  template <class Source, class... A>
  EventLinker<Source, A...> UnlinkEvent(const char* relativeSource, Event Source::*event) const {
    return EventLinker<Source, A...>::Removal(Adder() ? Adder()->GetLoader() : nullptr, Under(relativeSource),
                                              event);
  }

 private:
  void Enter(ComponentAdder** slot, ComponentAdder* adder, const KCORE::PropertyPath& root, const Param* param) {
    rootPath_ = root;
    basePath_ = GetBasePath(root, param);
    *slot = adder;
  }
  void Leave(ComponentAdder** slot) {
    *slot = nullptr;
    rootPath_ = KCORE::PropertyPath();
    basePath_ = KCORE::PropertyPath();
  }

  ComponentAdder* pass1_ = nullptr;
  ComponentAdder* pass2_ = nullptr;
  KCORE::PropertyPath rootPath_;
  KCORE::PropertyPath basePath_;
};

// The creator a rule handle holds for rule class T.
template <class T>
ComponentLoadRule<typename T::ParamType>* CreateLoadRule() {
  return new T;
}

// The invoker a rule handle holds next to its creator.
template <class Param>
ComponentLoadRule<Param>* InvokeRuleCreator(ComponentLoadRule<Param>* (*creator)()) {
  return creator ? creator() : nullptr;
}

}  // namespace KENGINE
