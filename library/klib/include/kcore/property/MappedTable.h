#pragma once
// Mapped tables: a component lists {key, type word, field address} entries and
// the table's properties are copied into those fields when mapped and again
// whenever a property changes (at the pool's change dispatch), so the fields
// are the live values of the table and a frame reads plain fields.

#include <cstddef>
#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"

namespace KCORE {

// Type word of an entry: the database type code (PropertyDbType) in the low
// byte, the field's size in bytes in the next 16 bits, flags in the top byte.
namespace MappedFlag {
constexpr uint32_t Array = 0x1;    // the property is an array of elements
constexpr uint32_t Pointer = 0x2;  // the field is a pointer to the text (a copy the table keeps)
}  // namespace MappedFlag

constexpr uint32_t MakeMappedType(uint32_t code, uint32_t size, uint32_t flags = 0) {
  return (code & 0xFFu) | ((size & 0xFFFFu) << 8) | (flags << 24);
}
constexpr uint32_t kMappedFloat = MakeMappedType(7, 4);       // 0x407
constexpr uint32_t kMappedInt = MakeMappedType(6, 4);         // 0x406
constexpr uint32_t kMappedBool = MakeMappedType(5, 4);        // 0x405
constexpr uint32_t kMappedVector2 = MakeMappedType(9, 8);     // 0x809
constexpr uint32_t kMappedVector3 = MakeMappedType(10, 12);   // 0xC0A
constexpr uint32_t kMappedVector4 = MakeMappedType(11, 16);   // 0x100B
constexpr uint32_t kMappedStringPointer = MakeMappedType(2, 4, MappedFlag::Pointer);  // 0x2000402
constexpr uint32_t MappedString(uint32_t size) { return MakeMappedType(2, size, MappedFlag::Array); }
constexpr uint32_t MappedFloatArray(uint32_t count) { return MakeMappedType(7, count * 4, MappedFlag::Array); }

// A bool field is a 32-bit word (0 or 1), as its type word's size says.
using MappedBool = int32_t;

struct MappedEntry {
  const char* name;  // null ends the list
  uint32_t type;
  void* address;     // offset by the table's base offset
};

// Flags of AddMappedTable: any of these lets a missing table map nothing
// instead of being a fatal error.
namespace MapTableFlag {
constexpr uint32_t Optional = 0x2 | 0x4 | 0x400;
}

class MappedTable final : public PropertyListener {
 public:
  MappedTable(const MappedTable&) = delete;
  MappedTable& operator=(const MappedTable&) = delete;
  ~MappedTable() override;

  const PropertyPath& GetPath() const { return path_; }
  std::size_t GetMappedCount() const;
  // Copies every mapped property into its field again.
  void Refresh();

  void OnPropertyCreated(PropertyBlockBase& block, const void* argument) override;
  void OnPropertyChanged(PropertyBlockBase& block, const void* argument) override;

 private:
  friend MappedTable* AddMappedTable(const PropertyPath&, const MappedEntry*, uint32_t, std::ptrdiff_t);
  struct Slot {
    PropertyPath path;
    String name;  // a copy: entry lists may be built on the stack
    uint32_t type;
    void* address;
    PropertyBlockBase* block;
    // Pointer entries point here: a copy that changes only at the dispatch
    // that also moves the pointer, never under a reader's feet.
    mutable String text;
  };
  MappedTable(const PropertyPath& path, PropertyPool* pool) : path_(path), pool_(pool) {}
  void Copy(const Slot& slot) const;

  PropertyPath path_;
  PropertyPool* pool_;
  Array<Slot> slots_;
};

// Maps the entries onto the table at the path in the calling thread's current
// pool. A missing table is the fatal error "PropertyDb/AddMappedTable: Table
// '%s' not found!" (null result) unless flags hold an optional bit; a missing
// key leaves its field as it was and is mapped once it is created. A stored
// property of another type is "PropertyDb: Incompatible property mapping -
// (%d,%d) <> (%d,%d)" and a value larger than its field "PropertyDb: mapped
// buffer too small (%d < %d) for property '%s'!"; either leaves the field as it was.
MappedTable* AddMappedTable(const PropertyPath& table, const MappedEntry* entries, uint32_t flags,
                            std::ptrdiff_t baseOffset = 0);
// The same for a table below a mapped one ("LensFlare" under the weather table).
MappedTable* AddMappedTable(const MappedTable* parent, const char* relative, const MappedEntry* entries,
                            uint32_t flags, std::ptrdiff_t baseOffset = 0);
// Stops the mapping and frees it; null is ignored. The fields keep their values.
void UnmapTable(MappedTable* table);

}  // namespace KCORE
