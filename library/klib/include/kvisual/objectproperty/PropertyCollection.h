#pragma once
// A tree of named records loaded from a property table: record 0 is read
// from the root table itself, every table below gets a record that starts as
// a copy of its parent's and takes what the table holds. Records are found by
// key: the prefix and the lower-cased table names joined by ".".

#include <cstdint>
#include <utility>

#include "kcore/container/Array.h"
#include "kcore/container/HashMap.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/text/String.h"
#include "kcore/thread/LoadingLocker.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KVISUAL {

// Records held by value: one property group.
template <class R>
struct GroupRecords {
  using Record = R;
  Record Make() const { return Record(); }
  static void Copy(Record& to, const Record& from) { to = from; }
  static void Read(const KCORE::PropertyTable& table, Record& record) { ReadGroup(table, record); }
  static void Destroy(Record&) {}
};

// Records held as owned sheets made by a replaceable creator.
struct SheetRecords {
  using Record = ObjectPropertySheet*;
  using Creator = ObjectPropertySheet* (*)();
  Creator creator = &CreateObjectPropertySheet;
  Record Make() const {
    ObjectPropertySheet* sheet = creator ? creator() : nullptr;
    return sheet ? sheet : CreateObjectPropertySheet();
  }
  static void Copy(Record& to, const Record& from) { to->CopyFrom(*from); }
  static void Read(const KCORE::PropertyTable& table, Record& record) { record->Read(table); }
  static void Destroy(Record& record) {
    delete record;
    record = nullptr;
  }
};

template <class Policy>
class PropertyCollection {
 public:
  using Record = typename Policy::Record;
  static constexpr std::size_t kReserved = 256;

  PropertyCollection() : names_(kReserved) { records_.Reserve(kReserved); }
  ~PropertyCollection() { Clear(); }
  PropertyCollection(const PropertyCollection&) = delete;
  PropertyCollection& operator=(const PropertyCollection&) = delete;

  Policy& GetPolicy() { return policy_; }

  // Loads the tree at the root path (an absent table is created empty).
  void Load(const KCORE::PropertyPath& root, const KCORE::String& prefix, KCORE::LoadingLockerBase& locker) {
    KCORE::PropertyTable table;
    table.Bind(root);
    root_ = root;
    prefix_ = prefix;
    Clear();
    records_.PushBack(policy_.Make());
    if (table.IsBound()) Policy::Read(table, records_[0]);
    if (!table.IsBound()) return;
    for (KCORE::PropertyBlockTable* child : table.GetSubTables()) LoadTree(child, 0, prefix, locker);
  }
  // Loads again from the stored root and prefix.
  void Reload(KCORE::LoadingLockerBase& locker) {
    const KCORE::PropertyPath root = root_;
    const KCORE::String prefix = prefix_;
    Load(root, prefix, locker);
  }

  // Appends a record under a key (find-or-insert: a key already present
  // keeps its record). Returns the new record's index.
  uint32_t Append(const KCORE::String& key, Record record) {
    const uint32_t index = static_cast<uint32_t>(records_.Size());
    records_.PushBack(std::move(record));
    names_.FindOrInsert(key, index);
    return index;
  }

  void Clear() {
    for (Record& record : records_) Policy::Destroy(record);
    records_.Clear();
    names_.Clear();
  }

  // The record of a key, or null.
  Record* Find(const KCORE::String& key) {
    const uint32_t* index = names_.Find(key);
    return index ? &records_[*index] : nullptr;
  }
  const uint32_t* FindIndex(const KCORE::String& key) const { return names_.Find(key); }
  std::size_t Size() const { return records_.Size(); }
  Record& operator[](std::size_t index) { return records_[index]; }
  const Record& operator[](std::size_t index) const { return records_[index]; }
  const KCORE::PropertyPath& GetRoot() const { return root_; }
  const KCORE::String& GetPrefix() const { return prefix_; }
  const KCORE::HashMap<uint32_t>& GetNames() const { return names_; }

 private:
  void LoadTree(KCORE::PropertyBlockTable* block, uint32_t parent, const KCORE::String& prefix,
                KCORE::LoadingLockerBase& locker) {
    locker.Yield(__LINE__, __FILE__);
    KCORE::PropertyTable table(block);
    KCORE::String key = prefix;
    key += KCORE::ToLower(block->GetPath().GetLastPartName().View());
    const uint32_t index = Append(key, policy_.Make());
    // The array may have moved: the parent is taken by index.
    Policy::Copy(records_[index], records_[parent]);
    Policy::Read(table, records_[index]);
    KCORE::String childPrefix = key;
    childPrefix += ".";
    for (KCORE::PropertyBlockTable* child : table.GetSubTables()) LoadTree(child, index, childPrefix, locker);
  }

  Policy policy_;
  KCORE::HashMap<uint32_t> names_;
  KCORE::Array<Record> records_;
  KCORE::PropertyPath root_;
  KCORE::String prefix_;
};

}  // namespace KVISUAL
