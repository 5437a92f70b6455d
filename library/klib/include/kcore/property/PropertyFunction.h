#pragma once
// FUNCTION properties (type 16): a stored callback with up to five argument
// words, called through the property tree so that clients, servers and the
// change journal can see and forward the call.

#include <cstdint>

#include "kcore/property/PropertyBlock.h"

namespace KCORE {

struct PropertyFunctionValue;

// {object, member function} packed as a plain function over the object.
struct PropertyDelegate {
  using Invoker = void (*)(void* object, const PropertyFunctionValue& call);
  void* object = nullptr;
  Invoker invoke = nullptr;

  bool IsEmpty() const { return invoke == nullptr; }
  friend bool operator==(const PropertyDelegate& a, const PropertyDelegate& b) {
    return a.object == b.object && a.invoke == b.invoke;
  }

  // A delegate calling `(object->*Method)(call)`.
  template <class C, void (C::*Method)(const PropertyFunctionValue&)>
  static PropertyDelegate Make(C* object) {
    return {object, [](void* o, const PropertyFunctionValue& call) { (static_cast<C*>(o)->*Method)(call); }};
  }
};

// The value of a FUNCTION block.
struct PropertyFunctionValue {
  static constexpr int kMaxArguments = 5;
  PropertyDelegate delegate;
  uint32_t arguments[kMaxArguments] = {};
  // PropertyType codes of the arguments (0 none, 2 int, 5 uint32, 7 float,
  // 9 bool); the list ends at the first 0.
  uint8_t argumentTypes[kMaxArguments] = {};

  int GetArgumentCount() const {
    int n = 0;
    while (n < kMaxArguments && argumentTypes[n] != 0) ++n;
    return n;
  }
  float GetFloat(int i) const;
  int GetInt(int i) const { return static_cast<int>(arguments[i]); }
  bool GetBool(int i) const { return arguments[i] != 0; }
};

// Told of every FUNCTION call made in a pool, before and after the delegate
// runs (the client/server layer forwards calls from here).
class PropertyCallObserver {
 public:
  virtual ~PropertyCallObserver() = default;
  virtual void OnBeforeCall(class PropertyBlockFunction& block) = 0;
  virtual void OnAfterCall(class PropertyBlockFunction& block) = 0;
};

class PropertyBlockFunction final : public PropertyBlockBase {
 public:
  explicit PropertyBlockFunction(const PropertyFunctionValue& value) : value_(value) {}

  PropertyType GetType() const override { return PROPERTY_FUNCTION; }
  PropertyFunctionValue& GetValue() { return value_; }
  const PropertyFunctionValue& GetValue() const { return value_; }

  // Stores the five argument words and performs the call: the pool's call
  // observers hear of it before and after, the delegate (when bound) runs in
  // between.
  void Set(const uint32_t (&arguments)[PropertyFunctionValue::kMaxArguments]);
  void Set(uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0) {
    const uint32_t words[PropertyFunctionValue::kMaxArguments] = {a0, a1, a2, a3, a4};
    Set(words);
  }

  // Copies the argument words and kinds; the delegate stays this block's own.
  bool CopyValueFrom(const PropertyBlockBase& source) override;
  PropertyBlockBase* CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                uint32_t flags) const override;
  void* GetValueAddress(int index) override { return index == 0 ? &value_ : nullptr; }

 private:
  PropertyFunctionValue value_;
};

// Handle of a FUNCTION property.
class PropertyFunctionHandle {
 public:
  PropertyFunctionHandle() = default;
  PropertyFunctionHandle(const PropertyFunctionHandle&) = delete;
  PropertyFunctionHandle& operator=(const PropertyFunctionHandle&) = delete;
  ~PropertyFunctionHandle() { Release(); }

  // Creates or finds the FUNCTION property at the path in the current pool
  // and stores the delegate when the block has none; when the block already
  // has a delegate, releases the block and binds nothing (returns false).
  bool Bind(const PropertyPath& path, const PropertyDelegate& delegate, const uint8_t* argumentTypes = nullptr,
            int argumentCount = 0);
  // Clears the delegate this handle stored and drops the block.
  void Release();

  PropertyBlockFunction* GetBlock() const { return block_; }
  bool IsBound() const { return block_ != nullptr; }

 private:
  PropertyBlockFunction* block_ = nullptr;
  PropertyDelegate delegate_;
};

}  // namespace KCORE
