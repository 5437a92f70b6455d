#pragma once
// Creation of objects by class name. Every owner that creates one kind of
// object by name holds a factory for that kind's creation signature: a map
// from the registered name to a shared creator, an optional default creator
// (for a null name) and an optional fallback function (for an unknown name).
// Factories are filled by explicit registration calls, never by static
// initialisers, and have no lock: one thread uses a factory at a time.

#include <boost/shared_ptr.hpp>
#include <cstddef>

#include "kcore/container/HashMap.h"
#include "kcore/text/String.h"

namespace KCORE {

template <class Signature>
class ClassFactoryFunctor;

// The abstract creator of one signature.
template <class R, class... Args>
class ClassFactoryFunctor<R(Args...)> {
 public:
  virtual ~ClassFactoryFunctor() = default;
  virtual R Create(Args... args) = 0;
};

template <class T, class Signature>
class ClassFactoryFunctorDefault;

// The creator of T: `new T(args...)`. Running out of memory is the engine's
// fatal error, so the result is never null.
template <class T, class R, class... Args>
class ClassFactoryFunctorDefault<T, R(Args...)> final : public ClassFactoryFunctor<R(Args...)> {
 public:
  R Create(Args... args) override { return new T(args...); }
};

template <class Signature>
class ClassFactory;

template <class R, class... Args>
class ClassFactory<R(Args...)> {
 public:
  using Functor = ClassFactoryFunctor<R(Args...)>;
  using FunctorPtr = boost::shared_ptr<Functor>;
  using Fallback = R (*)(Args..., const char* name);
  using Map = HashMap<FunctorPtr>;
  static constexpr std::size_t kBucketCount = 61;

  // The factory's bucket count never changes.
  ClassFactory() : map_(kBucketCount, BucketPolicy::Fixed) {}
  ClassFactory(const ClassFactory& other) : map_(kBucketCount, BucketPolicy::Fixed) { *this = other; }
  virtual ~ClassFactory() = default;

  // Becomes a copy of the other factory: the creators are shared, the
  // default creator and the fallback copied.
  ClassFactory& operator=(const ClassFactory& other) {
    if (this == &other) return *this;
    Clear();
    defaultCreator_ = other.defaultCreator_;
    fallback_ = other.fallback_;
    other.map_.ForEach([this](const String& key, const FunctorPtr& value) { Insert(key, value); });
    return *this;
  }

  // Find-or-insert: a known name keeps its first creator. Returns true when
  // the name was new.
  bool Insert(const String& name, const FunctorPtr& creator) {
    bool inserted = false;
    map_.FindOrInsert(name, creator, &inserted);
    return inserted;
  }

  // Registers T's creator under the name unless the name is known.
  template <class T>
  void Register(const char* name) {
    Insert(String(name), FunctorPtr(new ClassFactoryFunctorDefault<T, R(Args...)>()));
  }

  // The registered creator, or null. Takes no reference and allocates nothing.
  Functor* Find(const char* name) const {
    if (!name) return nullptr;
    const FunctorPtr* found = map_.Find(name);
    return found ? found->get() : nullptr;
  }

  // The default creator for a null name; otherwise the registered creator,
  // then the fallback; null when none applies.
  R Create(Args... args, const char* name) {
    if (!name) return defaultCreator_ ? defaultCreator_->Create(args...) : R();
    if (Functor* f = Find(name)) return f->Create(args...);
    if (fallback_) return fallback_(args..., name);
    return R();
  }

  // Empties the name map; default creator and fallback stay.
  void Clear() { map_.Clear(); }

  void SetDefault(const FunctorPtr& creator) { defaultCreator_ = creator; }
  const FunctorPtr& GetDefault() const { return defaultCreator_; }
  void SetFallback(Fallback fallback) { fallback_ = fallback; }
  Fallback GetFallback() const { return fallback_; }
  std::size_t Size() const { return map_.Size(); }
  std::size_t BucketCount() const { return map_.BucketCount(); }

 private:
  Map map_;
  FunctorPtr defaultCreator_;
  Fallback fallback_ = nullptr;
};

// A state factory: besides the default creator, the creators of a machine's
// initial and final states.
template <class Signature>
class StateFactory : public ClassFactory<Signature> {
 public:
  using typename ClassFactory<Signature>::FunctorPtr;

  // The initial and final states of a machine are made with these, over the
  // state class T.
  template <class T>
  using InitialStateFunctor = ClassFactoryFunctorDefault<T, Signature>;
  template <class T>
  using FinalStateFunctor = ClassFactoryFunctorDefault<T, Signature>;

  void SetInitialStateCreator(const FunctorPtr& creator) { initialState_ = creator; }
  void SetFinalStateCreator(const FunctorPtr& creator) { finalState_ = creator; }
  const FunctorPtr& GetInitialStateCreator() const { return initialState_; }
  const FunctorPtr& GetFinalStateCreator() const { return finalState_; }

 private:
  FunctorPtr initialState_;
  FunctorPtr finalState_;
};

}  // namespace KCORE
