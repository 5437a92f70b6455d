#pragma once
// A set of referenced blocks keyed by path, each entry holding one reference.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "kcore/property/PropertyPool.h"

namespace KCORE {

// {object, member function} called after each table of a copied subtree.
struct PropertyListCallback {
  void* object = nullptr;
  void (*function)(void* object) = nullptr;
  void operator()() const {
    if (function) function(object);
  }
};

class PropertyList {
 public:
  using Callback = PropertyListCallback;
  template <class C, void (C::*Method)()>
  static Callback MakeCallback(C* object) {
    return {object, [](void* o) { (static_cast<C*>(o)->*Method)(); }};
  }

  // Copy flags of CopySubtree.
  static constexpr uint32_t kCreateMissing = 1;
  static constexpr uint32_t kOverwriteExisting = 2;

  explicit PropertyList(std::size_t bucketCount = 64);
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;
  virtual ~PropertyList();

  // Takes a reference on the block (tracking it with its database) and enters
  // it under its path unless the path is already in the set; the reference is
  // taken in both cases and dropped with the list.
  void Add(PropertyBlockBase* block);
  bool Contains(const PropertyPath& path) const;
  PropertyBlockBase* Find(const PropertyPath& path) const;
  // Erases the entry of the path and releases its references.
  bool Remove(const PropertyPath& path);
  // Releases every reference.
  void Clear();
  std::size_t Size() const { return entries_.size(); }
  // Calls f(block) once per entry, in no particular order: callers that
  // need an order sort what they collect.
  template <class F>
  void ForEachEntry(F&& f) const {
    for (const auto& entry : entries_) f(entry.second.block);
  }

  // Copies the table at the source path to the destination path, properties
  // first, then each sub-table: with kCreateMissing a missing destination
  // block is created as a copy (the list holds its reference); with
  // kOverwriteExisting an existing one takes the source's value. The callback
  // runs after each table. Nothing happens when the source holds no table.
  void CopySubtree(const PropertyPath& source, const PropertyPath& destination, uint32_t flags,
                   const Callback& callback = Callback());

 private:
  void CopyTable(PropertyPool& pool, PropertyBlockTable* table, const PropertyPath& destination, uint32_t flags,
                 const Callback& callback);

  struct Entry {
    PropertyBlockBase* block;
    uint32_t references;
  };
  std::unordered_map<uint32_t, Entry> entries_;
  // References taken on blocks of another pool whose path was already entered.
  Array<PropertyBlockBase*> extraReferences_;
};

}  // namespace KCORE
