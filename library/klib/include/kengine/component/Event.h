#pragma once
// Events of components: a source component owns the event, other components
// subscribe a member handler of theirs, firing calls the handlers in the
// order they were added. Handlers may subscribe and unsubscribe while the
// event fires.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "kcore/property/PropertyFunction.h"

namespace KENGINE {

// {target, handler, member}. The handler is a plain function made once per
// target class and argument list; `member` holds the bytes of the member
// function it calls. Equal listeners mean the same target and the same
// member; target and handler both null make the entry empty.
struct EventListener {
  using Thunk = void (*)(const EventListener& self, const void* args);
  // Room for a pointer to member function (code and this-adjustment).
  static constexpr std::size_t kMemberSize = 2 * sizeof(void*);

  void* target = nullptr;
  Thunk handler = nullptr;
  alignas(void*) unsigned char member[kMemberSize] = {};

  bool IsEmpty() const { return target == nullptr && handler == nullptr; }
  friend bool operator==(const EventListener& a, const EventListener& b) {
    return a.target == b.target && a.handler == b.handler && std::memcmp(a.member, b.member, kMemberSize) == 0;
  }
};

// The listener array: begin, end, capacity end; grows to 1.5 times.
class EventListenerArray {
 public:
  EventListenerArray() = default;
  EventListenerArray(const EventListenerArray&) = delete;
  EventListenerArray& operator=(const EventListenerArray&) = delete;
  ~EventListenerArray() { delete[] begin_; }

  void PushBack(const EventListener& listener);
  // Reallocates to exactly `count` entries (never below the element count).
  void Reserve(std::size_t count);
  // Removes [first, last) by moving the following entries down.
  void Erase(EventListener* first, EventListener* last);
  void EraseAt(std::size_t index) { Erase(begin_ + index, begin_ + index + 1); }

  std::size_t Size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t Capacity() const { return static_cast<std::size_t>(capacityEnd_ - begin_); }
  bool IsEmpty() const { return end_ == begin_; }
  EventListener& operator[](std::size_t i) { return begin_[i]; }
  const EventListener& operator[](std::size_t i) const { return begin_[i]; }
  EventListener* begin() { return begin_; }
  EventListener* end() { return end_; }

 private:
  EventListener* begin_ = nullptr;
  EventListener* end_ = nullptr;
  EventListener* capacityEnd_ = nullptr;
};

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  EventListenerArray listeners;

  // Subscribing the same listener twice gives two entries.
  void Subscribe(const EventListener& listener) { listeners.PushBack(listener); }
  // Removes (or, while firing, empties) the first equal entry.
  void Unsubscribe(const EventListener& listener);
  bool IsFiring() const { return firing_; }

  // Binds a member handler taking any number of arguments. The handler may
  // be declared in a base class of C; it is called on the C object, so the
  // this-adjustment of a class with several bases is applied.
  template <class C, class M>
  static EventListener Bind(C* target, M member) {
    using B = typename MemberOf<M>::Class;
    static_assert(std::is_base_of_v<B, C>, "the handler is not a member of the target's class");
    return BindExact<C, B>(target, typename MemberOf<M>::Plain(member));
  }

  // Compile-time forms of Bind: no argument, one, two.
  template <class C, void (C::*M)()>
  static EventListener Listener(C* target) {
    return BindExact<C, C>(target, M);
  }
  template <class C, class A, void (C::*M)(A)>
  static EventListener Listener1(C* target) {
    return BindExact<C, C>(target, M);
  }
  template <class C, class A, class B, void (C::*M)(A, B)>
  static EventListener Listener2(C* target) {
    return BindExact<C, C>(target, M);
  }

  // Firing hands every handler the addresses of the arguments; a handler
  // reads each one as the plain type of its parameter, so a handler taking
  // `const T&` and one taking `T` both hear an event fired with a T.
  template <class... A>
  void Fire(const A&... args) {
    static_assert((!std::is_array_v<A> && ...), "fire a pointer, not an array");
    if constexpr (sizeof...(A) == 0) {
      FireRaw(nullptr);
    } else {
      const void* addresses[] = {static_cast<const void*>(std::addressof(args))...};
      FireRaw(addresses);
    }
  }
  void Fire0() { Fire(); }
  template <class A, class B>
  void Fire2(const A& a, const B& b) { Fire(a, b); }
  template <class A, class B>
  void Fire2b(const A& a, const B& b) { Fire(a, b); }
  template <class A, class B, class C>
  void Fire3(const A& a, const B& b, const C& c) { Fire(a, b, c); }
  template <class A, class B, class C, class D>
  void Fire4(const A& a, const B& b, const C& c, const D& d) { Fire(a, b, c, d); }

 private:
  // The argument list of a handler type, over another class.
  template <class M>
  struct MemberOf;
  template <class B, class... A>
  struct MemberOf<void (B::*)(A...)> {
    using Class = B;
    using Plain = void (B::*)(A...);
  };
  template <class B, class... A>
  struct MemberOf<void (B::*)(A...) noexcept> {
    using Class = B;
    using Plain = void (B::*)(A...);
  };

  // The member is kept over the class that declares it; the call converts
  // the target to that class first, so the member needs no this-adjustment.
  template <class C, class B, class... A>
  static EventListener BindExact(C* target, void (B::*member)(A...)) {
    static_assert(sizeof(member) <= EventListener::kMemberSize, "member pointer does not fit a listener");
    EventListener listener;
    listener.target = target;
    listener.handler = &Invoke<C, B, A...>;
    std::memcpy(listener.member, &member, sizeof(member));
    return listener;
  }

  template <class C, class B, class... A>
  static void Invoke(const EventListener& self, const void* args) {
    void (B::*member)(A...);
    std::memcpy(&member, self.member, sizeof(member));
    B* object = static_cast<C*>(self.target);
    CallWith<B, A...>(object, member, static_cast<const void* const*>(args), std::index_sequence_for<A...>{});
  }
  template <class B, class... A, std::size_t... I>
  static void CallWith(B* object, void (B::*member)(A...), const void* const* args, std::index_sequence<I...>) {
    (void)args;
    (object->*member)(*static_cast<std::remove_cvref_t<A>*>(const_cast<void*>(args[I]))...);
  }

  void FireRaw(const void* args);
  bool firing_ = false;
};

// Invoker of a FUNCTION property bound to a handler without arguments: calls
// the block's delegate on its object.
void RpcInvoke0(KCORE::PropertyBlockFunction& block);

// Calls the handler with the first argument word converted to A.
template <class C, class A, void (C::*M)(A)>
void RpcInvoke1(C* object, const KCORE::PropertyFunctionValue& call) {
  A value;
  if constexpr (sizeof(A) == sizeof(uint32_t)) {
    std::memcpy(&value, &call.arguments[0], sizeof(A));
  } else {
    value = static_cast<A>(call.arguments[0]);
  }
  (object->*M)(value);
}


// Delegates for FUNCTION properties whose handlers take no argument or one
// argument read from the call's first word.
template <class C, void (C::*M)()>
KCORE::PropertyDelegate RpcDelegate0(C* object) {
  return {object, [](void* o, const KCORE::PropertyFunctionValue&) { (static_cast<C*>(o)->*M)(); }};
}
template <class C, class A, void (C::*M)(A)>
KCORE::PropertyDelegate RpcDelegate1(C* object) {
  return {object, [](void* o, const KCORE::PropertyFunctionValue& call) { RpcInvoke1<C, A, M>(static_cast<C*>(o), call); }};
}
}  // namespace KENGINE
