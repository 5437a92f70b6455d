#pragma once
// Property blocks: the pooled, typed, reference-counted values of the property
// tree. Every block belongs to one PropertyPool and is used only by the thread
// whose current pool that is.

#include <cstdint>
#include <utility>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyType.h"
#include "kcore/text/String.h"

namespace KCORE {

struct Color;
struct Vector2;
struct Vector3;
struct Vector4;
class HermiteCurve;
struct CubicCurve;
class PropertyPool;
class PropertyBlockTable;
namespace INTERNAL {
class PropertyDatabaseInternal;
}
struct PropertyFunctionValue;

template <>
struct PropertyTypeOf<String> {
  static constexpr PropertyType value = PROPERTY_POOLSTRING;
};
template <>
struct PropertyTypeOf<WString> {
  static constexpr PropertyType value = PROPERTY_POOLWSTRING;
};
template <>
struct PropertyTypeOf<Color> {
  static constexpr PropertyType value = PROPERTY_COLOR;
};
template <>
struct PropertyTypeOf<Vector2> {
  static constexpr PropertyType value = PROPERTY_VECTOR2;
};
template <>
struct PropertyTypeOf<Vector3> {
  static constexpr PropertyType value = PROPERTY_VECTOR3;
};
template <>
struct PropertyTypeOf<Vector4> {
  static constexpr PropertyType value = PROPERTY_VECTOR4;
};
template <>
struct PropertyTypeOf<HermiteCurve> {
  static constexpr PropertyType value = PROPERTY_HERMITE_CURVE;
};
template <>
struct PropertyTypeOf<CubicCurve> {
  static constexpr PropertyType value = PROPERTY_CUBIC_CURVE;
};
template <>
struct PropertyTypeOf<PropertyPath> {
  static constexpr PropertyType value = PROPERTY_PROPERTYPATH;
};

// Bits of a block's flags word (the low 26 bits are flags).
namespace PropertyFlags {
constexpr uint32_t Array = 0x1;
constexpr uint32_t Placeholder = 0x2;     // named by a reader, not defined yet
constexpr uint32_t Persistent = 0x4;      // belongs to a database and is saved with it
constexpr uint32_t Changed = 0x8;         // queued for the next change dispatch
constexpr uint32_t Registered = 0x10;     // registered with a client or server
constexpr uint32_t Creation20 = 0x20;
constexpr uint32_t Created = 0x40;
constexpr uint32_t Creation80 = 0x80;
constexpr uint32_t DatabaseRoot = 0x100;
constexpr uint32_t Linked = 0x800;        // the whole value follows another block
constexpr uint32_t LinkTarget = 0x1000;   // some block follows this one
constexpr uint32_t SerializerRegistered = 0x2000;
constexpr uint32_t ChangeBitFirst = 0x4000;
constexpr uint32_t ChangeBitLast = 0x2000000;
constexpr uint32_t ChangeBits = 0x3FFC000;
constexpr uint32_t Mask = 0x3FFFFFF;
// Creation flags that a definition carries over onto a block it takes over.
constexpr uint32_t DefinitionCarried = Persistent | Creation20 | Creation80;
}  // namespace PropertyFlags

class PropertyBlockBase {
 public:
  PropertyBlockBase(const PropertyBlockBase&) = delete;
  PropertyBlockBase& operator=(const PropertyBlockBase&) = delete;

  virtual PropertyType GetType() const = 0;

  // Value access by type, used where the type is known only at run time.
  // Copies the whole value of a block of the same type and array form.
  virtual bool CopyValueFrom(const PropertyBlockBase& source) = 0;
  // Array blocks: appends the value of a single block of the element type.
  virtual bool AppendElementFrom(const PropertyBlockBase& source);
  // Array blocks: assigns element `index` from a single block of the element type.
  virtual bool AssignElementFrom(int index, const PropertyBlockBase& source);
  // Creates, or finds, a block of this type and array form at a path of a pool
  // (PropertyPool::Create rules) with this block's value as the value to set.
  virtual PropertyBlockBase* CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                        uint32_t flags) const = 0;
  // Address of the value (element `index` of an array); null when out of range.
  virtual void* GetValueAddress(int index) = 0;
  const void* GetValueAddress(int index) const { return const_cast<PropertyBlockBase*>(this)->GetValueAddress(index); }
  // 1 for single values, the element count for arrays.
  virtual int GetElementCount() const { return 1; }

  const PropertyPath& GetPath() const { return path_; }
  PropertyPool* GetPool() const { return pool_; }
  PropertyBlockTable* GetParent() const { return parent_; }

  uint32_t GetFlags() const { return flags_ & PropertyFlags::Mask; }
  bool HasFlags(uint32_t flags) const { return (flags_ & flags) == flags; }
  void SetFlags(uint32_t flags) { flags_ |= flags & PropertyFlags::Mask; }
  void ClearFlags(uint32_t flags) { flags_ &= ~(flags & PropertyFlags::Mask); }
  bool IsArray() const { return (flags_ & PropertyFlags::Array) != 0; }
  bool IsPlaceholder() const { return (flags_ & PropertyFlags::Placeholder) != 0; }

  uint32_t GetRefCount() const { return refCount_; }
  // Takes one reference and tracks the block with the database of its path.
  void Acquire();
  // Drops one reference; the last one destroys the block.
  void Release();

  // Sets the changed flag and the writing contexts' change bits except those
  // in the mask, and queues the block and its parent table for the pool's
  // next change dispatch.
  void MarkChanged(uint32_t clearMask = 0);

  // Gets or creates (as a reader) the block of this path and type in the
  // current pool, clears the persistent flag on this block and drops this
  // reference. Returns the block found or made, with one reference.
  PropertyBlockBase* Refresh();

  // True when element `index` of this array block is linked to another block.
  bool HasElementLink(int index) const;

 protected:
  PropertyBlockBase() = default;
  virtual ~PropertyBlockBase();

 private:
  friend class PropertyPool;
  friend class PropertyBlockTable;
  friend class PropertyBlockFunction;
  friend class ResourceHandlerDatabase;
  friend class INTERNAL::PropertyDatabaseInternal;

  PropertyPath path_;
  uint32_t flags_ = 0;
  uint32_t refCount_ = 0;
  uint32_t trackedIndex_ = 0;  // its place in the tracking list of trackedBy_
  PropertyBlockTable* parent_ = nullptr;
  PropertyPool* pool_ = nullptr;
  void* trackedBy_ = nullptr;  // the database node that records this block
  bool heldByDatabase_ = false;  // that database holds one reference
  bool queued_ = false;          // in the pool's change queue
  bool announceCreated_ = false;
  uint16_t blockSize_ = 0;  // the bytes its pool gave it (0: from the general heap)
};

// A single value of type T.
template <typename T>
class PropertyBlock final : public PropertyBlockBase {
 public:
  static constexpr PropertyType kType = PropertyTypeOf<T>::value;

  explicit PropertyBlock(const T& value) : value_(value) {}

  PropertyType GetType() const override { return kType; }
  T& GetValue() { return value_; }
  const T& GetValue() const { return value_; }
  // Marks the block changed, then stores the value.
  void SetValue(const T& value) {
    MarkChanged(0);
    value_ = value;
  }
  // Stores without a change notification (loaders and links).
  void StoreValue(const T& value) { value_ = value; }

  bool CopyValueFrom(const PropertyBlockBase& source) override {
    if (source.GetType() != kType || source.IsArray()) return false;
    value_ = static_cast<const PropertyBlock&>(source).value_;
    return true;
  }
  PropertyBlockBase* CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                uint32_t flags) const override;
  void* GetValueAddress(int index) override { return index == 0 ? &value_ : nullptr; }

 private:
  T value_;
};

// An array of values of type T (the block carries the array flag).
template <typename T>
class PropertyArrayBlock final : public PropertyBlockBase {
 public:
  static constexpr PropertyType kType = PropertyTypeOf<T>::value;

  explicit PropertyArrayBlock(const Array<T>& value) : value_(value) {}

  PropertyType GetType() const override { return kType; }
  Array<T>& GetValue() { return value_; }
  const Array<T>& GetValue() const { return value_; }
  void SetValue(const Array<T>& value) {
    MarkChanged(0);
    value_ = value;
  }
  void StoreValue(const Array<T>& value) { value_ = value; }

  bool CopyValueFrom(const PropertyBlockBase& source) override {
    if (source.GetType() != kType || !source.IsArray()) return false;
    value_ = static_cast<const PropertyArrayBlock&>(source).value_;
    return true;
  }
  bool AppendElementFrom(const PropertyBlockBase& source) override {
    if (source.GetType() != kType || source.IsArray()) return false;
    value_.PushBack(static_cast<const PropertyBlock<T>&>(source).GetValue());
    return true;
  }
  bool AssignElementFrom(int index, const PropertyBlockBase& source) override {
    if (source.GetType() != kType || source.IsArray()) return false;
    if (index < 0 || static_cast<std::size_t>(index) >= value_.Size()) return false;
    value_[static_cast<std::size_t>(index)] = static_cast<const PropertyBlock<T>&>(source).GetValue();
    return true;
  }
  PropertyBlockBase* CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                uint32_t flags) const override;
  void* GetValueAddress(int index) override {
    if (index < 0 || static_cast<std::size_t>(index) >= value_.Size()) return nullptr;
    return &value_[static_cast<std::size_t>(index)];
  }
  int GetElementCount() const override { return static_cast<int>(value_.Size()); }

 private:
  Array<T> value_;
};

class ResourceBase;

// A table: its child tables and child properties, each kept in the order of
// the interned id of the child's last part.
class PropertyBlockTable final : public PropertyBlockBase {
 public:
  PropertyBlockTable() = default;
  ~PropertyBlockTable() override;

  PropertyType GetType() const override { return PROPERTY_TABLE; }
  bool CopyValueFrom(const PropertyBlockBase& source) override { return source.GetType() == PROPERTY_TABLE; }
  PropertyBlockBase* CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                uint32_t flags) const override;
  void* GetValueAddress(int) override { return nullptr; }

  const Array<PropertyBlockTable*>& GetTables() const { return tables_; }
  const Array<PropertyBlockBase*>& GetProperties() const { return properties_; }

  // The child property whose name is the last part of the path, or null.
  static PropertyBlockBase* FindProperty(const PropertyBlockTable* table, const PropertyPath& path);
  PropertyBlockBase* FindProperty(const PropertyPath& path) const { return FindProperty(this, path); }
  // The child table whose name is the last part of the path, or null.
  PropertyBlockTable* FindTable(const PropertyPath& path) const;
  // Either kind of child by the id of its last part.
  PropertyBlockBase* FindChild(uint32_t partId) const;

  // The resource through which table connections hear of changes; made on
  // first use.
  ResourceBase* GetChangeResource();
  ResourceBase* FindChangeResource() const { return changeResource_; }

 private:
  friend class PropertyPool;
  void AddChild(PropertyBlockBase* child);
  void RemoveChild(PropertyBlockBase* child);

  Array<PropertyBlockTable*> tables_;
  Array<PropertyBlockBase*> properties_;
  ResourceBase* changeResource_ = nullptr;
};

}  // namespace KCORE
