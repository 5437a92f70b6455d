#pragma once
// Event links: "the event of the object at this path calls that handler of
// the object at that path". Load rules describe the wiring of a load as
// links and hand them to the component loader, which connects them once
// every component of the load exists and disconnects them before it
// releases the components. Either end is a component (found by its path
// below the owner) or a game state (found by its dotted path in the
// owner's state machine); which one follows from the end's class.

#include <boost/shared_ptr.hpp>

#include <string>
#include <type_traits>
#include <typeinfo>

#include "kcore/property/PropertyPath.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

class ComponentLoader;
class GameClientServerBase;

// The name a link end's class shows in dumps: its kClassName when it has
// one, else the compiler's name of the type.
template <class T>
const char* LinkClassName() {
  if constexpr (requires { T::kClassName; }) {
    return T::kClassName;
  } else {
    return typeid(T).name();
  }
}

namespace EVENTLINKER_INTERNAL {

class InternalEventLinkerBase {
 public:
  InternalEventLinkerBase() = default;
  InternalEventLinkerBase(const InternalEventLinkerBase&) = delete;
  InternalEventLinkerBase& operator=(const InternalEventLinkerBase&) = delete;
  virtual ~InternalEventLinkerBase();

  // Resolves both ends in the owner and, when both are found and of the
  // right classes, subscribes the handler. The paths are emptied either way.
  virtual void Link(GameClientServerBase* owner) = 0;
  // Unsubscribes when connected; again does nothing.
  virtual void Unlink() = 0;
  // Same link class, event, handler, source path and target path.
  virtual bool Equals(const boost::shared_ptr<InternalEventLinkerBase>& other) const = 0;
  // The number of the link's class; only ever compared for equality.
  virtual unsigned int GetTypeId() const = 0;

  // "Source::Event <source path> -> Target::Handler <target path>", with the
  // paths as written by the rule: kept as text because linking empties the
  // paths themselves. Not part of Equals.
  const std::string& Describe() const { return description_; }

 protected:
  void SetDescription(std::string text) { description_ = std::move(text); }

 protected:
  // The next number of the counter shared by every link class.
  static unsigned int NextTypeId();
  static std::string DescribeEnd(const char* className, const char* member, const KCORE::PropertyPath& path);
  static KCORE::StateBase* FindState(GameClientServerBase* owner, const KCORE::PropertyPath& path);
  static GameComponent* FindComponent(GameClientServerBase* owner, const KCORE::PropertyPath& path);

  // The object at the path when it is a T, else null.
  template <class T>
  static T* Resolve(GameClientServerBase* owner, const KCORE::PropertyPath& path) {
    if constexpr (std::is_base_of_v<KCORE::StateBase, T>) {
      return dynamic_cast<T*>(FindState(owner, path));
    } else {
      static_assert(std::is_base_of_v<GameComponent, T>, "a link end is a component or a game state");
      return dynamic_cast<T*>(FindComponent(owner, path));
    }
  }

 private:
  std::string description_;
};

// The one implementation behind InternalEventLinker0..4: one class per
// source, target and argument list.
template <class Source, class Target, class... A>
class InternalEventLinkerT : public InternalEventLinkerBase {
 public:
  using EventMember = Event Source::*;
  using Handler = void (Target::*)(A...);

  // The handler may be declared in a base class of Target.
  template <class Declaring>
  InternalEventLinkerT(EventMember event, void (Declaring::*handler)(A...), const KCORE::PropertyPath& sourcePath,
                       const KCORE::PropertyPath& targetPath, const char* eventName = nullptr,
                       const char* handlerName = nullptr)
      : sourcePath_(sourcePath),
        targetPath_(targetPath),
        event_(event),
        handler_(handler),
        listener_(Event::Bind(static_cast<Target*>(nullptr), handler)) {
    SetDescription(DescribeEnd(LinkClassName<Source>(), eventName, sourcePath) + " -> " +
                   DescribeEnd(LinkClassName<Target>(), handlerName, targetPath));
  }
  ~InternalEventLinkerT() override { Unlink(); }

  void Link(GameClientServerBase* owner) override {
    // Linked already: a second subscription could never be taken back.
    if (source_ && target_) return;
    if (owner) {
      source_ = Resolve<Source>(owner, sourcePath_);
      target_ = Resolve<Target>(owner, targetPath_);
      if (source_ && target_ && event_ && handler_) (source_->*event_).Subscribe(Listener());
    }
    sourcePath_ = KCORE::PropertyPath();
    targetPath_ = KCORE::PropertyPath();
  }

  void Unlink() override {
    if (!source_ || !target_) return;
    if (event_ && handler_) (source_->*event_).Unsubscribe(Listener());
    source_ = nullptr;
    target_ = nullptr;
  }

  bool Equals(const boost::shared_ptr<InternalEventLinkerBase>& other) const override {
    if (!other || other->GetTypeId() != GetTypeId()) return false;
    const auto* same = static_cast<const InternalEventLinkerT*>(other.get());
    return event_ == same->event_ && handler_ == same->handler_ && sourcePath_ == same->sourcePath_ &&
           targetPath_ == same->targetPath_;
  }

  unsigned int GetTypeId() const override {
    static const unsigned int id = NextTypeId();
    return id;
  }

  const KCORE::PropertyPath& GetSourcePath() const { return sourcePath_; }
  const KCORE::PropertyPath& GetTargetPath() const { return targetPath_; }
  Source* GetSource() const { return source_; }
  Target* GetTarget() const { return target_; }
  bool IsConnected() const { return source_ && target_; }

 private:
  EventListener Listener() const {
    EventListener listener = listener_;
    listener.target = target_;
    return listener;
  }

  KCORE::PropertyPath sourcePath_;
  KCORE::PropertyPath targetPath_;
  EventMember event_;
  // Compared by Equals; the listener holds the same member over the class
  // that declares it, which is how it is called.
  Handler handler_;
  EventListener listener_;
  Source* source_ = nullptr;
  Target* target_ = nullptr;
};

template <class Source, class Target>
class InternalEventLinker0 final : public InternalEventLinkerT<Source, Target> {
 public:
  using InternalEventLinkerT<Source, Target>::InternalEventLinkerT;
};
template <class Source, class Target, class A1>
class InternalEventLinker1 final : public InternalEventLinkerT<Source, Target, A1> {
 public:
  using InternalEventLinkerT<Source, Target, A1>::InternalEventLinkerT;
};
template <class Source, class Target, class A1, class A2>
class InternalEventLinker2 final : public InternalEventLinkerT<Source, Target, A1, A2> {
 public:
  using InternalEventLinkerT<Source, Target, A1, A2>::InternalEventLinkerT;
};
template <class Source, class Target, class A1, class A2, class A3>
class InternalEventLinker3 final : public InternalEventLinkerT<Source, Target, A1, A2, A3> {
 public:
  using InternalEventLinkerT<Source, Target, A1, A2, A3>::InternalEventLinkerT;
};
template <class Source, class Target, class A1, class A2, class A3, class A4>
class InternalEventLinker4 final : public InternalEventLinkerT<Source, Target, A1, A2, A3, A4> {
 public:
  using InternalEventLinkerT<Source, Target, A1, A2, A3, A4>::InternalEventLinkerT;
};

// The link class for an argument list of 0 to 4 types.
template <class Source, class Target, class... A>
struct LinkerClass;
template <class Source, class Target>
struct LinkerClass<Source, Target> {
  using Type = InternalEventLinker0<Source, Target>;
};
template <class Source, class Target, class A1>
struct LinkerClass<Source, Target, A1> {
  using Type = InternalEventLinker1<Source, Target, A1>;
};
template <class Source, class Target, class A1, class A2>
struct LinkerClass<Source, Target, A1, A2> {
  using Type = InternalEventLinker2<Source, Target, A1, A2>;
};
template <class Source, class Target, class A1, class A2, class A3>
struct LinkerClass<Source, Target, A1, A2, A3> {
  using Type = InternalEventLinker3<Source, Target, A1, A2, A3>;
};
template <class Source, class Target, class A1, class A2, class A3, class A4>
struct LinkerClass<Source, Target, A1, A2, A3, A4> {
  using Type = InternalEventLinker4<Source, Target, A1, A2, A3, A4>;
};

// Hands a link to the loader's pending list, or takes out the first pending
// link equal to it (kept out of line so this header needs only a
// declaration of the loader).
void QueueLink(ComponentLoader* loader, const boost::shared_ptr<InternalEventLinkerBase>& link);
void RemoveQueuedLink(ComponentLoader* loader, const boost::shared_ptr<InternalEventLinkerBase>& link);

}  // namespace EVENTLINKER_INTERNAL

// The builder a load rule describes the links of one source event with:
//   EventLinker<Car, int>::Queue(loader, "Cars.Car0", &Car::onCrash)
//       .To<Hud>(&Hud::OnCrash, "Hud").To<Audio>(&Audio::OnCrash, "Audio");
// In queue mode each To queues a link; in removal mode it takes out the
// first queued link equal to it. With neither loader it makes nothing.
template <class Source, class... A>
class EventLinker {
 public:
  static_assert(sizeof...(A) <= 4, "an event has at most four arguments");
  using EventMember = Event Source::*;

  EventLinker(ComponentLoader* queueLoader, ComponentLoader* removalLoader, const KCORE::PropertyPath& sourcePath,
              EventMember event, const char* eventName = nullptr)
      : queueLoader_(queueLoader),
        removalLoader_(removalLoader),
        sourcePath_(sourcePath),
        event_(event),
        eventName_(eventName) {}

  static EventLinker Queue(ComponentLoader* loader, const KCORE::PropertyPath& sourcePath, EventMember event,
                           const char* eventName = nullptr) {
    return EventLinker(loader, nullptr, sourcePath, event, eventName);
  }
  static EventLinker Removal(ComponentLoader* loader, const KCORE::PropertyPath& sourcePath, EventMember event,
                             const char* eventName = nullptr) {
    return EventLinker(nullptr, loader, sourcePath, event, eventName);
  }

  // Target defaults to the class declaring the handler.
  template <class Target = void, class Declaring>
  EventLinker To(void (Declaring::*handler)(A...), const KCORE::PropertyPath& targetPath) const {
    return To<Target>(handler, nullptr, targetPath);
  }
  // The same with the handler's name for dumps; K_LINK_MEMBER(Class, Member)
  // gives both the member and its name.
  template <class Target = void, class Declaring>
  EventLinker To(void (Declaring::*handler)(A...), const char* handlerName,
                 const KCORE::PropertyPath& targetPath) const {
    using T = std::conditional_t<std::is_void_v<Target>, Declaring, Target>;
    static_assert(std::is_base_of_v<Declaring, T>, "the handler is not a member of the target class");
    using Linker = typename EVENTLINKER_INTERNAL::LinkerClass<Source, T, A...>::Type;
    if (queueLoader_) {
      EVENTLINKER_INTERNAL::QueueLink(
          queueLoader_, boost::shared_ptr<EVENTLINKER_INTERNAL::InternalEventLinkerBase>(
                            new Linker(event_, handler, sourcePath_, targetPath, eventName_, handlerName)));
    } else if (removalLoader_) {
      // Never linked, so its destruction disconnects nothing.
      const boost::shared_ptr<EVENTLINKER_INTERNAL::InternalEventLinkerBase> temporary(
          new Linker(event_, handler, sourcePath_, targetPath, eventName_, handlerName));
      EVENTLINKER_INTERNAL::RemoveQueuedLink(removalLoader_, temporary);
    }
    return *this;
  }

  ComponentLoader* GetQueueLoader() const { return queueLoader_; }
  ComponentLoader* GetRemovalLoader() const { return removalLoader_; }
  const KCORE::PropertyPath& GetSourcePath() const { return sourcePath_; }

 private:
  ComponentLoader* queueLoader_;
  ComponentLoader* removalLoader_;
  KCORE::PropertyPath sourcePath_;
  EventMember event_;
  const char* eventName_;
};

}  // namespace KENGINE

// A member pointer followed by the member's name, for the naming forms of
// LinkEvent, UnlinkEvent and To: To(K_LINK_MEMBER(Hud, OnCrash), Under("Hud")).
#define K_LINK_MEMBER(Class, Member) &Class::Member, #Member
