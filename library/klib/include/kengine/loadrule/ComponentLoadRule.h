#pragma once
// A load rule: a small object whose two passes describe part of a load in the
// property tree, through the component adders of the pass: the components to
// create ("@Component" entries), their settings and the event links between
// them. Rules are created from the handles of a relation set, run once by a
// rule set and deleted again.

#include <string>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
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
  const KCORE::PropertyPath& GetRootPath() const { return inPass_ ? rootPath_ : noPath_; }
  // The base path of the running pass; empty outside a pass.
  const KCORE::PropertyPath& GetPassBasePath() const { return inPass_ ? basePath_ : noPath_; }

 protected:
  // The adder of the running pass.
  ComponentAdder* Adder() const { return pass1_ ? pass1_ : pass2_; }
  // Interns only the relative parts below the base path's.
  KCORE::PropertyPath Under(const char* relative) const {
    return KCORE::PropertyPath(basePath_, relative, relative ? std::char_traits<char>::length(relative) : 0);
  }

  // Adds a component of class T at the base path joined with the name.
  template <class T>
  void Add(const char* relative) {
    if (ComponentAdder* adder = Adder()) adder->template Add<T>(Under(relative));
  }
  // Adds an entry for a class registered elsewhere.
  void AddByName(const char* relative, const char* className) {
    if (ComponentAdder* adder = Adder()) adder->AddByName(Under(relative), className);
  }
  // A setting at the base path joined with the relative path; a
  // `KCORE::Array` value writes an array setting.
  template <class T>
  void AddValue(const char* relative, const T& value) {
    if (ComponentAdder* adder = Adder()) adder->AddValue(Under(relative), value);
  }
  // A setting (KCORE::String, int, bool or KCORE::PropertyPath) bound to the
  // property at the source path, which is not joined with the base path.
  template <class T>
  void AddValueLink(const char* relative, const KCORE::PropertyPath& source) {
    if (ComponentAdder* adder = Adder()) adder->template AddValueLink<T>(Under(relative), source);
  }
  void RemoveComponent(const char* relative) {
    if (ComponentAdder* adder = Adder()) adder->RemoveComponent(Under(relative));
  }
  // Takes out a setting of the base path, or the settings a pattern selects
  // (see ComponentAdder::RemoveValue). A pattern beginning with '*' matches
  // anywhere in the load and is not joined with the base path.
  std::size_t RemoveValue(const char* relative) {
    ComponentAdder* adder = Adder();
    if (!adder || !relative) return 0;
    if (relative[0] == '*') return adder->RemoveValue(relative);
    std::string text = baseText_;
    if (!text.empty()) text += '.';
    text += relative;
    return adder->RemoveValue(text.c_str());
  }
  // Overrides the static choice at the path of the owner's state machine
  // while the load lives; the removing form takes out the first pending
  // override of the path. Choice paths are not joined with the base path.
  void OverrideChoice(const KCORE::PropertyPath& choicePath, const char* target) {
    if (ComponentLoader* loader = Loader()) loader->AddStaticChoice(new StaticChoiceRecord(choicePath, target));
  }
  void RemoveChoiceOverride(const KCORE::PropertyPath& choicePath) {
    if (ComponentLoader* loader = Loader()) loader->RemoveStaticChoice(choicePath);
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
  // The naming forms, for dumps: LinkEvent<Car, int>("Car", K_LINK_MEMBER(Car, onCrash)).
  template <class Source, class... A>
  EventLinker<Source, A...> LinkEvent(const char* relativeSource, Event Source::*event, const char* eventName) const {
    return EventLinker<Source, A...>::Queue(Loader(), Under(relativeSource), event, eventName);
  }
  template <class Source, class... A>
  EventLinker<Source, A...> UnlinkEvent(const char* relativeSource, Event Source::*event,
                                        const char* eventName) const {
    return EventLinker<Source, A...>::Removal(Loader(), Under(relativeSource), event, eventName);
  }

  // Links between classes not built yet, by name: each To writes a waiting
  // row (or, in removal mode, takes out the first equal one).
  //   LinkRow("Health", "ServerCarHealth", "Wrecked").To("ServerCarBoost", "OnCarWrecked", Under("Boost"));
  class LinkRowBuilder {
   public:
    LinkRowBuilder(ComponentLoader* loader, bool removal, PendingLinkRow source, const std::string* baseText,
                   const std::string* rootText)
        : loader_(loader), removal_(removal), source_(std::move(source)), baseText_(baseText), rootText_(rootText) {}
    const LinkRowBuilder& To(const char* targetClass, const char* handler, const KCORE::PropertyPath& targetPath) const {
      return ToText(targetClass, handler, targetPath.ToString().c_str());
    }
    // The target below the rule's base path, or below the set's root path.
    const LinkRowBuilder& ToBase(const char* targetClass, const char* handler, const char* relative) const {
      return ToText(targetClass, handler, Join(*baseText_, relative));
    }
    const LinkRowBuilder& ToRoot(const char* targetClass, const char* handler, const char* relative) const {
      return ToText(targetClass, handler, Join(*rootText_, relative));
    }

   private:
    // Chained targets share the builder: no copy of its source row per target.
    const LinkRowBuilder& ToText(const char* targetClass, const char* handler, std::string targetPath) const {
      if (loader_) {
        PendingLinkRow row = source_;
        row.targetClass = targetClass ? targetClass : "";
        row.handler = handler ? handler : "";
        row.targetPath = std::move(targetPath);
        if (removal_) {
          loader_->RemoveLinkRow(row);
        } else {
          loader_->AddLinkRow(std::move(row));
        }
      }
      return *this;
    }

    ComponentLoader* loader_;
    bool removal_;
    PendingLinkRow source_;
    const std::string* baseText_;
    const std::string* rootText_;
  };
  LinkRowBuilder LinkRow(const char* relativeSource, const char* sourceClass, const char* event) const {
    return LinkRowBuilder(Loader(), false, SourceRow(relativeSource, sourceClass, event), &baseText_, &rootText_);
  }
  LinkRowBuilder UnlinkRow(const char* relativeSource, const char* sourceClass, const char* event) const {
    return LinkRowBuilder(Loader(), true, SourceRow(relativeSource, sourceClass, event), &baseText_, &rootText_);
  }

  // The loader of the running pass, or null.
  ComponentLoader* Loader() const { return Adder() ? Adder()->GetLoader() : nullptr; }

 private:
  PendingLinkRow SourceRow(const char* relativeSource, const char* sourceClass, const char* event) const {
    PendingLinkRow row;
    row.sourceClass = sourceClass ? sourceClass : "";
    row.event = event ? event : "";
    row.sourcePath = Join(baseText_, relativeSource);
    return row;
  }
  // A dotted text joined without interning its parts (link rows keep text).
  static std::string Join(const std::string& base, const char* relative) {
    if (!relative || !*relative) return base;
    if (base.empty()) return relative;
    std::string text;
    text.reserve(base.size() + 1 + std::char_traits<char>::length(relative));
    text += base;
    text += '.';
    text += relative;
    return text;
  }

  // A set runs a rule's second pass and then its first over one root and
  // parameter: the first reuses the base path and texts the second made.
  // The reuse is taken once, so a pass run again asks GetBasePath again.
  void Enter(ComponentAdder** slot, ComponentAdder* adder, const KCORE::PropertyPath& root, const Param* param) {
    if (!reusable_ || root != rootPath_ || param != enteredParam_) {
      rootPath_ = root;
      basePath_ = GetBasePath(root, param);
      rootText_ = rootPath_.ToString().c_str();
      baseText_ = basePath_.ToString().c_str();
      enteredParam_ = param;
    }
    reusable_ = false;
    inPass_ = true;
    *slot = adder;
  }
  void Leave(ComponentAdder** slot) {
    *slot = nullptr;
    inPass_ = false;
    reusable_ = slot == &pass2_;
  }

  ComponentAdder* pass1_ = nullptr;
  ComponentAdder* pass2_ = nullptr;
  KCORE::PropertyPath rootPath_;
  KCORE::PropertyPath basePath_;
  KCORE::PropertyPath noPath_;  // what the path getters give outside a pass
  std::string rootText_;
  std::string baseText_;
  const Param* enteredParam_ = nullptr;
  bool reusable_ = false;
  bool inPass_ = false;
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
