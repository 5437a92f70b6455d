#pragma once
// Member operations made callable from the movie under a name: native
// functions of the view's movie, members of the bound object.
//
//   FlashFunctionOf<&Track::SetBlock> setBlock_{"SetBlock", this, &Track::SetBlock};
//   void OnBind() override { setBlock_.Install(); }
//   void OnUnbind() override { setBlock_.Remove(); }
//
// Operations may be const. Arguments are converted by type: int32_t (an integer
// unchanged, a number rounded halves away from zero; NaN, infinities and
// numbers past the 32-bit range are refused), double (any finite integer or
// number), bool, KCORE::WString (a string), KCORE::String (a string, as UTF-8),
// a pointer to a FlashObject class (a reference to a bound object of that
// class), POLICY::CppPointer<T> (any script object carrying the handle of a
// bound T in its "thisPtr"), Value (as given). A wrong argument count or type refuses the call
// with a message naming the object, function and argument; the operation is not
// called. The result becomes a value the same way; an operation answering
// CallResult may refuse by itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashObject.h"

namespace KFLASH {

template <class T, class Enable = void>
struct FlashArg;

template <>
struct FlashArg<int32_t> {
  static constexpr const char* kExpected = "integer";
  static bool From(const FlashView*, const Value& v, int32_t* out) { return ToInteger(v, out); }
};

template <>
struct FlashArg<double> {
  static constexpr const char* kExpected = "number";
  static bool From(const FlashView*, const Value& v, double* out);
};

template <>
struct FlashArg<bool> {
  static constexpr const char* kExpected = "boolean";
  static bool From(const FlashView*, const Value& v, bool* out) {
    if (!v.IsBool()) return false;
    *out = v.GetBool();
    return true;
  }
};

template <>
struct FlashArg<KCORE::WString> {
  static constexpr const char* kExpected = "string";
  static bool From(const FlashView*, const Value& v, KCORE::WString* out) {
    if (!v.IsString()) return false;
    *out = ToWide(v.GetStringW());
    return true;
  }
};

template <>
struct FlashArg<KCORE::String> {
  static constexpr const char* kExpected = "string";
  static bool From(const FlashView*, const Value& v, KCORE::String* out);
};

template <>
struct FlashArg<Value> {
  static constexpr const char* kExpected = "value";
  static bool From(const FlashView*, const Value& v, Value* out) {
    *out = v;
    return true;
  }
};

template <class T>
struct FlashArg<T*, std::enable_if_t<std::is_base_of_v<FlashObject, T>>> {
  static constexpr const char* kExpected = "bound object";
  static bool From(const FlashView* view, const Value& v, T** out) {
    if (!view || !v.IsObject() || v.GetMovie() != view->GetMovie()) return false;
    T* object = dynamic_cast<T*>(view->GetObject(v.GetHandle()));
    if (!object) return false;
    *out = object;
    return true;
  }
};

namespace POLICY {
// An argument the script passes as an object carrying the native object's
// handle in its "thisPtr" member (a wrapper the movie made around it). The
// handle is looked up among the view's bound objects and checked for the
// class; a number is never taken for an address.
template <class T>
struct CppPointer {
  T* object = nullptr;
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
};
}  // namespace POLICY

template <class T>
struct FlashArg<POLICY::CppPointer<T>> {
  static constexpr const char* kExpected = "object carrying the handle of a bound object";
  static bool From(const FlashView* view, const Value& v, POLICY::CppPointer<T>* out) {
    T* object = view ? dynamic_cast<T*>(view->FindByThisHandle(v)) : nullptr;
    if (!object) return false;
    out->object = object;
    return true;
  }
};

// Results as values.
inline Value ToFlashValue(int32_t v) { return Value(v); }
inline Value ToFlashValue(double v) { return Value(v); }
inline Value ToFlashValue(bool v) { return Value(v); }
inline Value ToFlashValue(const KCORE::WString& v) { return Value(ToScript(v)); }
Value ToFlashValue(const KCORE::String& v);
inline Value ToFlashValue(const Value& v) { return v; }
// A bound object's reference; undefined for null or an unbound object.
inline Value ToFlashValue(const FlashObject* object) { return object ? object->GetReference() : Value(); }

// The untyped part: the name, the object it is installed on, installation.
class FlashFunctionTargetBase {
 public:
  FlashFunctionTargetBase(std::string name, FlashObject* object) : name_(std::move(name)), object_(object) {}
  virtual ~FlashFunctionTargetBase();
  FlashFunctionTargetBase(const FlashFunctionTargetBase&) = delete;
  FlashFunctionTargetBase& operator=(const FlashFunctionTargetBase&) = delete;

  // Makes the operation callable on the bound object; false while unbound.
  bool Install();
  // Removes it again (nothing when not installed or the object is gone).
  void Remove();
  bool IsInstalled() const;
  const std::string& GetName() const { return name_; }
  FlashObject* GetObject() const { return object_; }

 protected:
  virtual CallResult Invoke(const std::vector<Value>& args) = 0;
  // What the movie's function runs (refusals noted on the view).
  void Run(const PLATFORM::KIT::KitCallParams& params);
  // "Object.Function" for messages.
  std::string Describe() const;
  CallResult RefuseCount(std::size_t expected, std::size_t given) const;
  CallResult RefuseArgument(std::size_t index, const char* expected, const Value& given) const;

 private:
  class Handler;
  std::string name_;
  FlashObject* object_;
  // The handle of the object it was installed on (handles are not reused,
  // so a later binding of the same object is told apart).
  ObjectId installedOn_ = kNoObject;
  // The movie's function; it may outlive the target in the movie (a script
  // holding it), so the handler lets go of the target on removal.
  Value function_;
  std::shared_ptr<Handler> handler_;
};

template <class Object, class Result, class... Args>
class FlashFunctionTarget : public FlashFunctionTargetBase {
 public:
  using Operation = Result (Object::*)(Args...);
  using ConstOperation = Result (Object::*)(Args...) const;
  FlashFunctionTarget(std::string name, Object* object, Operation operation)
      : FlashFunctionTargetBase(std::move(name), object), typed_(object), operation_(operation) {}
  FlashFunctionTarget(std::string name, Object* object, ConstOperation operation)
      : FlashFunctionTargetBase(std::move(name), object), typed_(object), constOperation_(operation) {}
  ~FlashFunctionTarget() override { Remove(); }

 protected:
  CallResult Invoke(const std::vector<Value>& args) override {
    if (args.size() != sizeof...(Args)) return RefuseCount(sizeof...(Args), args.size());
    std::tuple<std::decay_t<Args>...> converted;
    CallResult refusal;
    if (!ConvertAll(args, converted, refusal, std::index_sequence_for<Args...>{})) return refusal;
    return CallWith(converted, std::index_sequence_for<Args...>{});
  }

 private:
  template <std::size_t... I>
  bool ConvertAll([[maybe_unused]] const std::vector<Value>& args,
                  [[maybe_unused]] std::tuple<std::decay_t<Args>...>& out, [[maybe_unused]] CallResult& refusal,
                  std::index_sequence<I...>) {
    [[maybe_unused]] const FlashView* view = GetObject()->GetView();
    bool ok = true;
    // Left to right, stopping at the first refusal.
    ((ok = ok && ConvertOne<I>(view, args[I], std::get<I>(out), refusal)), ...);
    return ok;
  }

  template <std::size_t I, class T>
  bool ConvertOne(const FlashView* view, const Value& value, T& out, CallResult& refusal) {
    if (FlashArg<T>::From(view, value, &out)) return true;
    refusal = RefuseArgument(I, FlashArg<T>::kExpected, value);
    return false;
  }

  template <std::size_t... I>
  CallResult CallWith([[maybe_unused]] std::tuple<std::decay_t<Args>...>& converted, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<Result>) {
      Run(std::get<I>(converted)...);
      return CallResult::Done();
    } else if constexpr (std::is_same_v<std::decay_t<Result>, CallResult>) {
      return Run(std::get<I>(converted)...);
    } else {
      return CallResult::Done(ToFlashValue(Run(std::get<I>(converted)...)));
    }
  }

  template <class... Converted>
  Result Run(Converted&... converted) {
    if (constOperation_) return (typed_->*constOperation_)(converted...);
    return (typed_->*operation_)(converted...);
  }

  Object* typed_;
  Operation operation_ = nullptr;
  ConstOperation constOperation_ = nullptr;
};

template <class Object, class Result, class... Args>
FlashFunctionTarget(const char*, Object*, Result (Object::*)(Args...))
    -> FlashFunctionTarget<Object, Result, Args...>;
template <class Object, class Result, class... Args>
FlashFunctionTarget(const char*, Object*, Result (Object::*)(Args...) const)
    -> FlashFunctionTarget<Object, Result, Args...>;

// The target type of a member operation, for members of a class (where the
// type cannot be deduced):
//   FlashFunctionOf<&Track::SetBlock> setBlock_{"SetBlock", this, &Track::SetBlock};
template <class Operation>
struct FlashOperationTraits;
template <class Object, class Result, class... Args>
struct FlashOperationTraits<Result (Object::*)(Args...)> {
  using Target = FlashFunctionTarget<Object, Result, Args...>;
};
template <class Object, class Result, class... Args>
struct FlashOperationTraits<Result (Object::*)(Args...) const> {
  using Target = FlashFunctionTarget<Object, Result, Args...>;
};
template <auto Operation>
using FlashFunctionOf = typename FlashOperationTraits<decltype(Operation)>::Target;

}  // namespace KFLASH
