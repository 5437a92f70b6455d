#pragma once
// Events of components: a source component owns the event, other components
// subscribe a member handler of theirs, firing calls the handlers in the
// order they were added. Handlers may subscribe and unsubscribe while the
// event fires.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kcore/PropertyFunction.h"

namespace KENGINE {

// {target, handler}. The handler is a plain function made once per target
// class and member (see Event::Listener), so equal handlers mean the same
// member; both null makes the entry empty.
struct EventListener {
  using Thunk = void (*)(void* target, const void* args);
  void* target = nullptr;
  Thunk handler = nullptr;

  bool IsEmpty() const { return target == nullptr && handler == nullptr; }
  friend bool operator==(const EventListener& a, const EventListener& b) {
    return a.target == b.target && a.handler == b.handler;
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

  // Member handler binders: no argument, one word, two arguments.
  template <class C, void (C::*M)()>
  static EventListener Listener(C* target) {
    return {target, [](void* t, const void*) { (static_cast<C*>(t)->*M)(); }};
  }
  template <class C, class A, void (C::*M)(A)>
  static EventListener Listener1(C* target) {
    return {target, [](void* t, const void* a) { (static_cast<C*>(t)->*M)(*static_cast<const A*>(a)); }};
  }
  template <class C, class A, class B, void (C::*M)(A, B)>
  static EventListener Listener2(C* target) {
    return {target, [](void* t, const void* a) {
              const auto* p = static_cast<const Pair<A, B>*>(a);
              (static_cast<C*>(t)->*M)(p->first, p->second);
            }};
  }

  void Fire0() { FireRaw(nullptr); }
  template <class A>
  void Fire(A a) { FireRaw(&a); }
  template <class A, class B>
  void Fire2(A a, B b) {
    Pair<A, B> p{a, b};
    FireRaw(&p);
  }
  template <class A, class B>
  void Fire2b(A a, B b) { Fire2<A, B>(a, b); }

  template <class A, class B>
  struct Pair {
    A first;
    B second;
  };

 private:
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
