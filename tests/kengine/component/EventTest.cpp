/*
 * Subscribes handlers of small receiver objects to an event, fires it and reads back the order in
 * which the handlers ran. Every handler appends to one string log owned by the fixture, so a
 * single vector comparison checks order, arguments and number of calls together. Receivers also
 * point back at the fixture's event, which lets a handler subscribe or unsubscribe in the middle
 * of a firing. The later tests look at the growth of the listener array, at the RPC invokers and
 * at handlers inherited from a second base class.
 */
#include "kengine/component/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"

namespace {

using KENGINE::Event;
using KENGINE::EventListener;

// Listeners are bound to a receiver's address, so a receiver has to stay in place and outlive the
// last firing that reaches it. The tests therefore subscribe only locals that Make has already
// returned.
struct Receiver {
  std::vector<std::string>* log = nullptr;
  std::string name;
  Event* event = nullptr;
  EventListener toRemove;
  Receiver* toAdd = nullptr;

  void OnFire() { log->push_back(name); }
  void OnValue(int v) { log->push_back(name + std::to_string(v)); }
  void OnPair(int a, bool b) { log->push_back(name + std::to_string(a) + (b ? "t" : "f")); }
  // Builds an equal listener anew from this and the member instead of keeping the subscribed one;
  // equality of target and member is enough for Unsubscribe to find the entry.
  void RemoveSelf() {
    log->push_back(name);
    event->Unsubscribe(Event::Listener<Receiver, &Receiver::RemoveSelf>(this));
  }
  void RemoveOther() {
    log->push_back(name);
    event->Unsubscribe(toRemove);
  }
  // The new receiver is bound to OnFire, which adds nothing further, so a firing that calls added
  // listeners still comes to an end.
  void AddOther() {
    log->push_back(name);
    event->Subscribe(Event::Listener<Receiver, &Receiver::OnFire>(toAdd));
  }
};

class EventTest : public ::testing::Test {
 protected:
  // Returning by value is fine here because both pointers lead to fixture members, not into the
  // receiver itself.
  Receiver Make(const char* name) {
    Receiver r;
    r.log = &log;
    r.name = name;
    r.event = &event;
    return r;
  }
  Event event;
  std::vector<std::string> log;
};

TEST_F(EventTest, EmptyEventFiresNothing) {
  event.Fire0();
  EXPECT_FALSE(event.IsFiring());
  EXPECT_EQ(event.listeners.Size(), 0u);
}

TEST_F(EventTest, FiresInSubscriptionOrderWithArguments) {
  Receiver a = Make("a"), b = Make("b");
  event.Subscribe(Event::Listener1<Receiver, int, &Receiver::OnValue>(&a));
  event.Subscribe(Event::Listener1<Receiver, int, &Receiver::OnValue>(&b));
  event.Subscribe(Event::Listener1<Receiver, int, &Receiver::OnValue>(&a));  // twice: called twice
  event.Fire(7);
  EXPECT_EQ(log, (std::vector<std::string>{"a7", "b7", "a7"}));
  event.Unsubscribe(Event::Listener1<Receiver, int, &Receiver::OnValue>(&a));  // removes one entry
  log.clear();
  event.Fire(1);
  // The list was a, b, a. With b1 ahead of a1, it was the first a entry that went and the last one
  // that stayed.
  EXPECT_EQ(log, (std::vector<std::string>{"b1", "a1"}));

  Event pair;
  pair.Subscribe(Event::Listener2<Receiver, int, bool, &Receiver::OnPair>(&a));
  pair.Fire2(3, true);
  pair.Fire2b(4, false);
  // The log still holds b1 and a1 from above and a3t from Fire2, so only its last line is
  // compared.
  EXPECT_EQ(log.back(), "a4f");
}

TEST_F(EventTest, HandlerRemovingItselfIsCalledOnce) {
  Receiver a = Make("a"), b = Make("b"), c = Make("c");
  event.Subscribe(Event::Listener<Receiver, &Receiver::OnFire>(&a));
  event.Subscribe(Event::Listener<Receiver, &Receiver::RemoveSelf>(&b));
  event.Subscribe(Event::Listener<Receiver, &Receiver::OnFire>(&c));
  // When b leaves the middle of the list, c must neither lose its turn nor be called twice.
  event.Fire0();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(event.listeners.Size(), 2u);
  EXPECT_EQ(event.listeners[0].target, &a);
  EXPECT_EQ(event.listeners[1].target, &c);
  log.clear();
  event.Fire0();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

TEST_F(EventTest, RemovingALaterListenerSkipsIt) {
  Receiver a = Make("a"), b = Make("b");
  a.toRemove = Event::Listener<Receiver, &Receiver::OnFire>(&b);
  event.Subscribe(Event::Listener<Receiver, &Receiver::RemoveOther>(&a));
  event.Subscribe(a.toRemove);
  // b is still subscribed when the firing starts and is removed before its turn comes, so it must
  // not run.
  event.Fire0();
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  EXPECT_EQ(event.listeners.Size(), 1u);
  EXPECT_FALSE(event.IsFiring());
}

TEST_F(EventTest, ListenerAddedWhileFiringIsCalledLast) {
  Receiver a = Make("a"), b = Make("b"), n = Make("new");
  a.toAdd = &n;
  event.Subscribe(Event::Listener<Receiver, &Receiver::AddOther>(&a));
  event.Subscribe(Event::Listener<Receiver, &Receiver::OnFire>(&b));  // capacity is full: the add reallocates
  // The third entry takes the capacity from 2 to 3 while a's handler is still running, so the
  // firing must not go on reading the old array.
  event.Fire0();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "new"}));
}

TEST_F(EventTest, UnsubscribingAnAbsentListenerWhileFiringChangesNothing) {
  Receiver a = Make("a"), b = Make("b"), other = Make("other");
  a.toRemove = Event::Listener<Receiver, &Receiver::OnFire>(&other);
  event.Subscribe(Event::Listener<Receiver, &Receiver::RemoveOther>(&a));
  event.Subscribe(Event::Listener<Receiver, &Receiver::OnFire>(&b));
  // The failed removal must not cost b its turn, nor drop an entry once the firing ends.
  event.Fire0();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(event.listeners.Size(), 2u);
  // Same target, other member: not the same listener.
  event.Unsubscribe(Event::Listener<Receiver, &Receiver::RemoveSelf>(&b));
  EXPECT_EQ(event.listeners.Size(), 2u);
}

TEST_F(EventTest, GrowthAndErase) {
  Receiver a = Make("a");
  const EventListener l = Event::Listener<Receiver, &Receiver::OnFire>(&a);
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 5; ++i) {
    event.Subscribe(l);
    capacities.push_back(event.listeners.Capacity());
  }
  // The values fit a first allocation of 2 and growth by half, rounded down: 2+1=3, 3+1=4, 4+2=6.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{2, 2, 3, 4, 6}));
  // The end of the range is not erased: begin+1 to begin+3 takes two of the five entries and
  // leaves three.
  event.listeners.Erase(event.listeners.begin() + 1, event.listeners.begin() + 3);
  EXPECT_EQ(event.listeners.Size(), 3u);
  event.listeners.Erase(event.listeners.begin(), event.listeners.end());
  EXPECT_TRUE(event.listeners.IsEmpty());
}

TEST_F(EventTest, RpcInvokersCallTheBoundHandler) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  Receiver a = Make("a");
  {
    // Both handles live in this inner block so that they are destroyed while the pool is still the
    // current one.
    KCORE::PropertyFunctionHandle none;
    ASSERT_TRUE(none.Bind("Rpc.Fire", KENGINE::RpcDelegate0<Receiver, &Receiver::OnFire>(&a)));
    KENGINE::RpcInvoke0(*none.GetBlock());
    KCORE::PropertyFunctionHandle one;
    const uint8_t types[1] = {KCORE::PROPERTY_INT};
    ASSERT_TRUE(one.Bind("Rpc.Value", KENGINE::RpcDelegate1<Receiver, int, &Receiver::OnValue>(&a), types, 1));
    // Setting the value is what runs the handler, with 42 as its argument; the handler without
    // arguments was invoked directly instead.
    one.GetBlock()->Set(42);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a42"}));
}

// A handler of the second base of a class with two: calling it needs the
// this-adjustment the member pointer carries.
struct Padding {
  virtual ~Padding() = default;
  // Takes up room in the first base, so the Second part lies at another address than the Both
  // object.
  long pad[3] = {1, 2, 3};
};
struct Second {
  virtual ~Second() = default;
  std::vector<std::string>* log = nullptr;
  std::string tag = "second";
  // Comparing d with this shows whether the call arrived with the adjusted address. The cast cuts
  // the float to a whole number, so 2.0 is logged as 2.
  void OnMany(int a, const std::string& b, float c, Second* d) {
    log->push_back(tag + " " + std::to_string(a) + b + std::to_string(static_cast<int>(c)) + (d == this ? " self" : ""));
  }
  // The braces make a string of the two characters, not a count and a fill character.
  void OnThree(char a, char b, const std::string& c) { log->push_back(std::string{a, b} + c); }
};
struct Both : Padding, Second {};

TEST_F(EventTest, BoundHandlersTakeUpToFourArgumentsOnAnyBase) {
  Both both;
  both.log = &log;
  Event four;
  Event three;
  four.Subscribe(Event::Bind<Both>(&both, &Second::OnMany));
  // The conversion to Second* already moves the address, giving the same value that OnMany should
  // see as this.
  Second* self = &both;
  four.Fire4(5, std::string("x"), 2.0f, self);
  three.Subscribe(Event::Bind<Both>(&both, &Second::OnThree));
  three.Fire3('a', 'b', std::string("c"));
  EXPECT_EQ(log, (std::vector<std::string>{"second 5x2 self", "abc"}));

  // One listener per target and member, whichever way it was bound.
  Receiver a = Make("a"), b = Make("b");
  EXPECT_EQ(Event::Bind(&a, &Receiver::OnFire), (Event::Listener<Receiver, &Receiver::OnFire>(&a)));
  EXPECT_FALSE(Event::Bind(&a, &Receiver::OnFire) == Event::Bind(&b, &Receiver::OnFire));
  EXPECT_FALSE(Event::Bind(&a, &Receiver::OnFire) == Event::Bind(&a, &Receiver::RemoveSelf));
  event.Subscribe(Event::Bind(&a, &Receiver::OnFire));
  // Same target but another member, so the subscribed OnFire entry has to stay.
  event.Unsubscribe(Event::Bind(&a, &Receiver::RemoveSelf));
  EXPECT_EQ(event.listeners.Size(), 1u);
  event.Unsubscribe(Event::Listener<Receiver, &Receiver::OnFire>(&a));
  EXPECT_TRUE(event.listeners.IsEmpty());
}

}  // namespace
