#pragma once
// A small logic-relation kernel: shared logic references (`lref`) and
// resumable relations over them. A relation is asked for its solutions one
// call at a time; a call that returns true leaves the bindings of that
// solution in place, the next call first undoes them, and the call that
// returns false has undone all of them. So driving a relation to exhaustion
// gives every reference back as it was found.
//
// Every relation kind is a copyable object with a resume point and a call
// operator; `relation` erases the kind. Copying a relation copies the resume
// point and shares the references.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace castor {

// A shared handle on a box that holds a value or nothing. Copies share the box.
template <class T>
class lref {
 public:
  lref() : box_(std::make_shared<Box>()) {}
  lref(const T& value) : box_(std::make_shared<Box>()) { set(value); }  // NOLINT: binds like an assignment
  lref(const lref& other) = default;
  // A moved-from handle still shares the box: relations keep using it.
  lref(lref&& other) noexcept : box_(other.box_) {}
  // Takes the other's value (or unbinds); the handle keeps its own box.
  lref& operator=(const lref& other) {
    if (box_ != other.box_) {
      if (other.defined()) set(other.get());
      else reset();
    }
    return *this;
  }
  ~lref() = default;

  // Binds to a value: owned storage is assigned in place, otherwise the box
  // makes its own copy (a borrowed container element is never written).
  void set(const T& value) {
    if (box_->storage && box_->owner) {
      *box_->value = value;
    } else {
      box_->value = new T(value);
      box_->storage = true;
      box_->owner = true;
    }
    box_->unbound = false;
  }
  // Binds to an element the box does not own (it must outlive the binding).
  void set_ptr(const T* element) {
    if (box_->storage && box_->owner) delete box_->value;
    box_->value = const_cast<T*>(element);
    box_->storage = true;
    box_->owner = false;
    box_->unbound = false;
  }
  // Unbinds; owned storage stays for the next binding.
  void reset() { box_->unbound = true; }
  bool defined() const { return !box_->unbound; }
  const T& get() const { return *box_->value; }
  T& get() { return *box_->value; }
  const T& operator*() const { return get(); }
  T& operator*() { return get(); }
  const T* operator->() const { return box_->value; }
  T* operator->() { return box_->value; }

  unsigned use_count() const { return static_cast<unsigned>(box_.use_count()); }
  bool shares(const lref& other) const { return box_ == other.box_; }

 private:
  struct Box {
    Box() = default;
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    ~Box() {
      if (owner && storage) delete value;
    }
    T* value = nullptr;
    bool unbound = true;
    bool storage = false;
    bool owner = true;
  };
  std::shared_ptr<Box> box_;
};

// A relation of any kind behind one interface.
class relation {
 public:
  struct impl {
    virtual ~impl() = default;
    virtual impl* clone() const = 0;
    virtual bool call() = 0;
  };
  template <class Kind>
  struct wrapper final : impl {
    explicit wrapper(const Kind& k) : kind(k) {}
    impl* clone() const override { return new wrapper(*this); }
    bool call() override { return kind(); }
    Kind kind;
  };

  relation();  // never succeeds
  template <class Kind, class = std::enable_if_t<!std::is_same_v<std::decay_t<Kind>, relation>>>
  relation(const Kind& kind) : impl_(new wrapper<std::decay_t<Kind>>(kind)) {}  // NOLINT: any kind is a relation
  relation(const relation& other) : impl_(other.impl_->clone()) {}
  relation(relation&&) noexcept = default;
  relation& operator=(const relation& other) {
    if (this != &other) impl_.reset(other.impl_->clone());
    return *this;
  }
  relation& operator=(relation&&) noexcept = default;

  bool operator()() { return impl_->call(); }

  // The relation as its kind, or null when it is of another kind.
  template <class Kind>
  const Kind* target() const {
    const auto* w = dynamic_cast<const wrapper<Kind>*>(impl_.get());
    return w ? &w->kind : nullptr;
  }

 private:
  std::unique_ptr<impl> impl_;
};

// A relation that consumes the solutions of another (its left relation).
class relation_tlr {
 public:
  struct impl {
    virtual ~impl() = default;
    virtual impl* clone() const = 0;
    virtual bool call(relation& left) = 0;
  };
  template <class Kind>
  struct wrapper final : impl {
    explicit wrapper(const Kind& k) : kind(k) {}
    impl* clone() const override { return new wrapper(*this); }
    bool call(relation& left) override { return kind(left); }
    Kind kind;
  };

  template <class Kind, class = std::enable_if_t<!std::is_same_v<std::decay_t<Kind>, relation_tlr>>>
  relation_tlr(const Kind& kind) : impl_(new wrapper<std::decay_t<Kind>>(kind)) {}  // NOLINT
  relation_tlr(const relation_tlr& other) : impl_(other.impl_->clone()) {}
  relation_tlr& operator=(const relation_tlr& other) {
    if (this != &other) impl_.reset(other.impl_->clone());
    return *this;
  }

  bool operator()(relation& left) { return impl_->call(left); }

 private:
  std::unique_ptr<impl> impl_;
};

// A part of a composite relation: the relation as built stays shared and
// unchanged; a running copy is made from it on the first call. So copying a
// composite that has not run yet copies no parts, and a restart is a fresh
// copy of the part as built.
class Part {
 public:
  Part(const relation& built) : built_(std::make_shared<const relation>(built)) {}  // NOLINT: any relation
  Part(const Part& other)
      : built_(other.built_), running_(other.running_ ? std::make_unique<relation>(*other.running_) : nullptr) {}
  Part& operator=(const Part& other) {
    built_ = other.built_;
    running_.reset(other.running_ ? new relation(*other.running_) : nullptr);
    return *this;
  }
  bool operator()() {
    if (!running_) running_ = std::make_unique<relation>(*built_);
    return (*running_)();
  }
  // Back to the relation as built.
  void Restart() { running_.reset(); }
  relation& Running() {
    if (!running_) running_ = std::make_unique<relation>(*built_);
    return *running_;
  }

 private:
  std::shared_ptr<const relation> built_;
  std::unique_ptr<relation> running_;
};

// Never succeeds.
struct False {
  bool operator()() { return false; }
};

// Succeeds once.
struct True {
  bool operator()() { return !std::exchange(done, true); }
  bool done = false;
};

// Unifies two references: binds the unbound one to the other's value, or
// compares two bound ones. At least one must be bound.
template <class T>
class UnifyLR {
 public:
  UnifyLR(const lref<T>& x, const lref<T>& y) : x_(x), y_(y) {}
  bool operator()() {
    if (state_ == 0) {
      state_ = 1;
      if (!x_.defined() && y_.defined()) {
        x_.set(y_.get());
        bound_ = 1;
        return true;
      }
      if (x_.defined() && !y_.defined()) {
        y_.set(x_.get());
        bound_ = 2;
        return true;
      }
      return x_.defined() && x_.get() == y_.get();
    }
    if (bound_ == 1) x_.reset();
    if (bound_ == 2) y_.reset();
    bound_ = 0;
    state_ = 2;
    return false;
  }

 private:
  lref<T> x_;
  lref<T> y_;
  int bound_ = 0;  // which side this relation bound: 1 x, 2 y
  int state_ = 0;
};

// Unifies a pair reference with two member references.
template <class A, class B>
class UnifyPair {
 public:
  UnifyPair(const lref<std::pair<A, B>>& p, const lref<A>& first, const lref<B>& second)
      : p_(p), f_(first), s_(second) {}
  bool operator()() {
    if (state_ == 0) {
      state_ = 1;
      if (!p_.defined()) {
        if (!f_.defined() || !s_.defined()) return false;
        p_.set(std::make_pair(f_.get(), s_.get()));
        boundP_ = true;
        return true;
      }
      if (!Match(f_, p_.get().first, boundF_) || !Match(s_, p_.get().second, boundS_)) {
        Undo();
        return false;
      }
      return true;
    }
    Undo();
    state_ = 2;
    return false;
  }

 private:
  template <class V>
  static bool Match(lref<V>& r, const V& value, bool& bound) {
    if (r.defined()) return r.get() == value;
    r.set(value);
    bound = true;
    return true;
  }
  void Undo() {
    if (boundP_) p_.reset();
    if (boundF_) f_.reset();
    if (boundS_) s_.reset();
    boundP_ = boundF_ = boundS_ = false;
  }
  lref<std::pair<A, B>> p_;
  lref<A> f_;
  lref<B> s_;
  int state_ = 0;
  bool boundP_ = false, boundF_ = false, boundS_ = false;
};

// Unifies a reference with the result of a function, computed on each first
// call: binds the reference when unbound, else compares; the next call undoes
// its binding. Every unification with one value is this kind.
template <class T, class F>
class Eq_f_r {
 public:
  Eq_f_r(const lref<T>& r, F f) : r_(r), f_(std::move(f)) {}
  bool operator()() {
    if (state_ == 0) {
      state_ = 1;
      if (!r_.defined()) {
        r_.set(f_());
        bound_ = true;
        return true;
      }
      return r_.get() == f_();
    }
    if (bound_) r_.reset();
    bound_ = false;
    state_ = 2;
    return false;
  }
  const lref<T>& ref() const { return r_; }

 protected:
  const F& function() const { return f_; }

 private:
  lref<T> r_;
  F f_;
  int state_ = 0;
  bool bound_ = false;
};
template <class T, class F>
Eq_f_r<T, F> eq_f(const lref<T>& r, F f) {
  return Eq_f_r<T, F>(r, std::move(f));
}

namespace detail {
template <class T>
struct Constant {
  T value;
  const T& operator()() const { return value; }
};
template <class C>
struct Sequence {
  const C* sequence;
  const C& operator()() const { return *sequence; }
};
template <class C, bool AtEnd>
struct Bound {
  lref<C> container;
  typename C::const_iterator operator()() const { return AtEnd ? container.get().cend() : container.get().cbegin(); }
};
}  // namespace detail

// Unifies a reference with one value.
template <class T>
class UnifyL : public Eq_f_r<T, detail::Constant<T>> {
 public:
  UnifyL(const lref<T>& r, const T& value) : Eq_f_r<T, detail::Constant<T>>(r, detail::Constant<T>{value}) {}
  const T& value() const { return this->function().value; }
};

// Unifies a container reference with a fixed sequence, element by element.
template <class C>
class EqSeq_r : public Eq_f_r<C, detail::Sequence<C>> {
 public:
  EqSeq_r(const lref<C>& c, const C* sequence) : Eq_f_r<C, detail::Sequence<C>>(c, detail::Sequence<C>{sequence}) {}
};

// Unifies an iterator reference with a (bound) container's begin or end.
template <class C, bool AtEnd>
class Bound_r : public Eq_f_r<typename C::const_iterator, detail::Bound<C, AtEnd>> {
 public:
  using It = typename C::const_iterator;
  Bound_r(const lref<C>& c, const lref<It>& i) : Eq_f_r<It, detail::Bound<C, AtEnd>>(i, detail::Bound<C, AtEnd>{c}) {}
};
template <class C>
using Begin_r = Bound_r<C, false>;
template <class C>
using End_r = Bound_r<C, true>;

// Succeeds once when the expression holds.
template <class F>
class Predicate0_r {
 public:
  explicit Predicate0_r(F f) : f_(std::move(f)) {}
  bool operator()() { return !std::exchange(called_, true) && f_(); }

 private:
  F f_;
  bool called_ = false;
};
template <class F>
Predicate0_r<F> predicate(F f) {
  return Predicate0_r<F>(std::move(f));
}

// An item of a container: with the item unbound, binds it to each element in
// turn (borrowing the element); with it bound, succeeds once per equal element.
template <class T, class C>
class ItemCont_r {
 public:
  ItemCont_r(const lref<T>& x, const lref<C>& c) : x_(x), c_(c) {}
  bool operator()() {
    const C& c = c_.get();
    if (state_ == 0) {
      state_ = 1;
      binding_ = !x_.defined();
      index_ = 0;
    } else if (state_ == 2) {
      return false;
    } else {
      ++index_;
    }
    for (; index_ < c.size(); ++index_) {
      if (binding_) {
        x_.set_ptr(&c[index_]);
        return true;
      }
      if (c[index_] == x_.get()) return true;
    }
    if (binding_) x_.reset();
    state_ = 2;
    return false;
  }

 private:
  lref<T> x_;
  lref<C> c_;
  std::size_t index_ = 0;
  int state_ = 0;
  bool binding_ = false;
};

// Lets each value of a bound reference through once, over a shared seen-set.
template <class T, class Set>
class Unique_r {
 public:
  Unique_r(const lref<T>& x, const lref<Set>& seen) : x_(x), seen_(seen) {}
  bool operator()() {
    if (std::exchange(called_, true)) return false;
    return seen_.get().insert(x_.get()).second;
  }

 private:
  lref<T> x_;
  lref<Set> seen_;
  bool called_ = false;
};

// Conjunction: every solution of the right relation for each of the left's.
class And_r {
 public:
  And_r(const relation& l, const relation& r) : l_(l), r_(r) {}
  bool operator()();

 private:
  Part l_;
  Part r_;  // restarted from the relation as built for each left solution
  int state_ = 0;
};

// Disjunction: the left's solutions, then the right's.
class Or_r {
 public:
  Or_r(const relation& l, const relation& r) : l_(l), r_(r) {}
  bool operator()();

 private:
  Part l_;
  Part r_;
  int state_ = 0;
};

// Exclusive disjunction: the right relation is a fallback for a left one
// without any solution, never an addition to its solutions.
class ExOr_r {
 public:
  ExOr_r(const relation& l, const relation& r) : l_(l), r_(r) {}
  bool operator()();

 private:
  Part l_;
  Part r_;
  int state_ = 0;
  bool leftSucceeded_ = false;
};

// One alternative of a cut expression: goals, optionally followed by the cut
// and further goals.
struct CutAlternative {
  Part before;
  bool cut = false;
  Part after;
};
inline CutAlternative CutAnd(const relation& before, const relation& after) { return {before, true, after}; }
inline CutAlternative NoCut(const relation& goals) { return {goals, false, relation(True())}; }

// A disjunction of alternatives in which passing a cut commits to its
// alternative: the goals before the cut are not retried and no later
// alternative is tried, while the goals after it still yield every solution.
class CutExpr_r {
 public:
  explicit CutExpr_r(std::vector<CutAlternative> alternatives) : alternatives_(std::move(alternatives)) {}
  bool operator()();

 private:
  std::vector<CutAlternative> alternatives_;
  std::size_t index_ = 0;
  int phase_ = 0;  // 0 entering the alternative, 1 plain goals, 2 after a passed cut
};

// Lazy recursion: the relation is built by the function only when first
// called, so a relation may refer to itself. A restart (a copy of the
// relation as built) builds it anew from the references' bindings then.
class Recurse_r {
 public:
  explicit Recurse_r(std::function<relation()> build) : build_(std::move(build)) {}
  Recurse_r(const Recurse_r& other)
      : build_(other.build_), built_(other.built_ ? std::make_unique<relation>(*other.built_) : nullptr) {}
  bool operator()() {
    if (!built_) built_ = std::make_unique<relation>(build_());
    return (*built_)();
  }

 private:
  std::function<relation()> build_;
  std::unique_ptr<relation> built_;
};
// The member-function forms over three or four references.
template <class Object, class A, class B, class C>
Recurse_r RecurseMem3_r(Object* object, relation (Object::*member)(A, B, C), A a, B b, C c) {
  return Recurse_r([=] { return (object->*member)(a, b, c); });
}
template <class Object, class A, class B, class C, class D>
Recurse_r RecurseMem4_r(Object* object, relation (Object::*member)(A, B, C, D), A a, B b, C c, D d) {
  return Recurse_r([=] { return (object->*member)(a, b, c, d); });
}

// Joins a left relation with a relation that consumes its solutions.
class TakeLeft_r {
 public:
  TakeLeft_r(const relation& left, const relation_tlr& right) : left_(left), right_(right) {}
  bool operator()() { return right_(left_.Running()); }

 private:
  Part left_;
  relation_tlr right_;
};

// Right-nested disjunction of the relations, tried in list order.
relation AnyOf(const std::vector<relation>& alternatives);
// Right-nested conjunction of the relations, solved left to right.
relation AllOf(const std::vector<relation>& goals);

}  // namespace castor
