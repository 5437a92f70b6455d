#pragma once
// Typed handles on property blocks of the calling thread's current pool.

#include <cstdint>

#include "kcore/property/PropertyPool.h"

namespace KCORE {

// A handle holding one reference on a block; releasing drops it.
class PropertyBaseWithoutType {
 public:
  PropertyBaseWithoutType() = default;
  PropertyBaseWithoutType(const PropertyBaseWithoutType& other) : block_(other.block_) {
    if (block_) block_->Acquire();
  }
  PropertyBaseWithoutType& operator=(const PropertyBaseWithoutType& other) {
    if (this != &other) {
      if (other.block_) other.block_->Acquire();
      Release();
      block_ = other.block_;
    }
    return *this;
  }
  ~PropertyBaseWithoutType() { Release(); }

  // Takes over a reference the caller holds.
  void Adopt(PropertyBlockBase* block) {
    Release();
    block_ = block;
  }
  // Acquires a found block.
  void BindBlock(PropertyBlockBase* block) {
    if (block) block->Acquire();
    Release();
    block_ = block;
  }
  void Release() {
    if (block_) {
      PropertyBlockBase* block = block_;
      block_ = nullptr;
      block->Release();
    }
  }
  PropertyBlockBase* GetBlock() const { return block_; }
  bool IsBound() const { return block_ != nullptr; }
  // True when the bound block is a placeholder no database has defined.
  bool IsPlaceholder() const { return block_ && block_->IsPlaceholder(); }
  const PropertyPath& GetPath() const;

 protected:
  PropertyBlockBase* block_ = nullptr;
};

template <typename T>
class Property : public PropertyBaseWithoutType {
 public:
  Property() = default;
  // Binds at once (see Bind).
  Property(const PropertyPath& path, const T& defaultValue, uint32_t flags = PropertyPoolCreation::Reader) {
    Bind(path, defaultValue, flags);
  }

  // Gets or creates the block at the path in the current pool.
  bool Bind(const PropertyPath& path, const T& defaultValue, uint32_t flags = PropertyPoolCreation::Reader) {
    PropertyPool* pool = PropertyPool::GetCurrent();
    if (!pool) return false;
    Adopt(pool->Create<T>(path, defaultValue, nullptr, flags));
    return block_ != nullptr;
  }
  // The owner's path joined with a name.
  bool Bind(const PropertyPath& owner, const char* name, const T& defaultValue,
            uint32_t flags = PropertyPoolCreation::Reader) {
    return Bind(owner + PropertyPath(name), defaultValue, flags);
  }
  // Binds an existing block; false when there is none of this type.
  bool BindExisting(const PropertyPath& path) {
    PropertyPool* pool = PropertyPool::GetCurrent();
    PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
    if (!block || block->GetType() != PropertyTypeOf<T>::value || block->IsArray()) {
      Release();
      return false;
    }
    BindBlock(block);
    return true;
  }

  PropertyBlock<T>* GetTypedBlock() const { return static_cast<PropertyBlock<T>*>(block_); }
  const T& Get() const { return GetTypedBlock()->GetValue(); }
  // The value, or the fallback when unbound.
  T GetOr(const T& fallback) const { return block_ ? Get() : fallback; }
  operator const T&() const { return Get(); }  // NOLINT: reads like the value
  // Marks the block changed, then writes.
  void Set(const T& value) { GetTypedBlock()->SetValue(value); }
  Property& operator=(const T& value) {
    Set(value);
    return *this;
  }
};

}  // namespace KCORE
