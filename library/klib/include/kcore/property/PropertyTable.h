#pragma once
// Handles on table blocks, pattern matching over the tree, and connections
// that call an object when a table or database changes.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/resource/Resource.h"

namespace KCORE {

// One match of PropertyTable::FindMatching; holds one reference on its block.
struct PropertyMatch {
  PropertyPath path;
  PropertyBlockBase* block = nullptr;
};

class PropertyMatchList {
 public:
  PropertyMatchList() = default;
  PropertyMatchList(const PropertyMatchList&) = delete;
  PropertyMatchList& operator=(const PropertyMatchList&) = delete;
  ~PropertyMatchList() { Clear(); }

  void Clear();
  std::size_t Size() const { return entries_.Size(); }
  bool IsEmpty() const { return entries_.IsEmpty(); }
  const PropertyMatch& operator[](std::size_t i) const { return entries_[i]; }
  const PropertyMatch* begin() const { return entries_.begin(); }
  const PropertyMatch* end() const { return entries_.end(); }

 private:
  friend class PropertyTable;
  Array<PropertyMatch> entries_;
};

class PropertyTable {
 public:
  PropertyTable() = default;
  explicit PropertyTable(const PropertyPath& path) { Bind(path); }
  // Acquires a table block.
  explicit PropertyTable(PropertyBlockTable* block);
  PropertyTable(const PropertyTable& other);
  PropertyTable& operator=(const PropertyTable& other);
  virtual ~PropertyTable();

  // Gets or creates (flags 2) the table block at the path in the current pool.
  bool Bind(const PropertyPath& path);
  void Release();

  PropertyBlockTable* GetBlock() const { return block_; }
  bool IsBound() const { return block_ != nullptr; }
  const PropertyPath& GetPath() const;

  const Array<PropertyBlockTable*>& GetSubTables() const;
  const Array<PropertyBlockBase*>& GetProperties() const;
  std::size_t GetPropertyCount() const { return GetProperties().Size(); }
  bool HasKey(const char* name) const { return FindProperty(name) != nullptr; }
  PropertyBlockBase* FindProperty(const char* name) const;
  PropertyBlockTable* FindSubTable(const char* name) const;

  // A reference to the value of the key (element `index` of an array); the
  // key must exist with that type.
  template <typename T>
  T& Get(const char* name, int index = 0) const {
    return *static_cast<T*>(FindProperty(name)->GetValueAddress(index));
  }
  // Gets or creates the property under the table's path; returns the block
  // (the caller holds one reference).
  template <typename T>
  PropertyBlock<T>* AddValue(const char* name, const T& defaultValue, uint32_t flags = 0) const {
    PropertyPool* pool = PropertyPool::GetCurrent();
    if (!pool || !block_) return nullptr;
    return pool->Create<T>(GetPath() + PropertyPath(name), defaultValue, nullptr, flags);
  }

  // Every block below the root whose path matches the pattern: "*" matches
  // one part, "#" inside a part matches a run of digits. The entries are in
  // ascending order of the numbers the "#" matched, then by path text.
  static void FindMatching(const PropertyPath& pattern, PropertyMatchList& list);

 private:
  PropertyBlockTable* block_ = nullptr;
};

// Calls (object, handler) when the resource behind a handle (a database), or a
// table, notifies its listeners.
class PropertyTableConnection {
 public:
  using Handler = void (*)(void* object);

  PropertyTableConnection() = default;
  PropertyTableConnection(const PropertyTableConnection&) = delete;
  PropertyTableConnection& operator=(const PropertyTableConnection&) = delete;
  ~PropertyTableConnection() { Disconnect(); }

  // Drops the previous registration and registers on the handle's resource.
  uint32_t Connect(const ResourceHandle& handle, void* object, Handler handler);
  // The same on a bound table: called when one of its values changes.
  uint32_t Connect(const PropertyTable& table, void* object, Handler handler);
  // Member-function forms.
  template <class C, void (C::*Method)()>
  uint32_t Connect(const ResourceHandle& handle, C* object) {
    return Connect(handle, object, [](void* o) { (static_cast<C*>(o)->*Method)(); });
  }
  void Disconnect();
  uint32_t GetIdWord() const { return idWord_; }

 private:
  uint32_t ConnectTo(ResourceBase* resource, void* object, Handler handler);
  ResourceHandle resource_;
  uint32_t idWord_ = 0;
  Handler handler_ = nullptr;
  void* object_ = nullptr;
};

}  // namespace KCORE
