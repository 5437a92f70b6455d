/*
 * Binds a handle to an array block in the current pool, then reads or writes the array inside that
 * block. Bind must succeed first, since the accessors other than Size use the block without a null
 * check.
 */
#pragma once
// Typed handles on array blocks.

#include <cstddef>
#include <cstdint>

#include "kcore/property/Property.h"

namespace KCORE {

template <typename T>
class PropertyArray : public PropertyBaseWithoutType {
 public:
  PropertyArray() = default;
  PropertyArray(const PropertyPath& path, const Array<T>& defaultValue = Array<T>(),
                uint32_t flags = PropertyPoolCreation::Reader) {
    Bind(path, defaultValue, flags);
  }

  bool Bind(const PropertyPath& path, const Array<T>& defaultValue = Array<T>(),
            uint32_t flags = PropertyPoolCreation::Reader) {
    PropertyPool* pool = PropertyPool::GetCurrent();
    // The handle keeps any block it already held, so false here need not mean unbound.
    if (!pool) return false;
    Adopt(pool->CreateArray<T>(path, defaultValue, nullptr, flags));
    return block_ != nullptr;
  }

  PropertyArrayBlock<T>* GetTypedBlock() const { return static_cast<PropertyArrayBlock<T>*>(block_); }
  const Array<T>& Get() const { return GetTypedBlock()->GetValue(); }
  // An unbound handle counts as empty.
  std::size_t Size() const { return block_ ? Get().Size() : 0; }
  const T& operator[](std::size_t i) const { return Get()[i]; }
  const T* begin() const { return Get().begin(); }
  const T* end() const { return Get().end(); }
  // Marks the block changed, then writes.
  void Set(const Array<T>& value) { GetTypedBlock()->SetValue(value); }
  void SetElement(std::size_t i, const T& value) {
    // Writing through GetValue() notifies nobody, so the block is marked here, before the write as
    // in SetValue.
    GetTypedBlock()->MarkChanged(0);
    GetTypedBlock()->GetValue()[i] = value;
  }
};

}  // namespace KCORE
