/*
 * Mirrors properties of a table into plain program fields. AddMappedTable turns an entry list into
 * slots, binds those whose property exists and listens on the path of the others until
 * OnPropertyCreated binds them. From then on each change of a bound block goes through Copy, which
 * checks type and size before it writes the field. Slots hold a reference to their block until the
 * mapping is deleted, and the fields must live as long as the mapping.
 */
#include "kcore/property/MappedTable.h"

#include <cstring>

#include "kcore/debug/Fatal.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyBlock.h"

namespace KCORE {

namespace {

// The database type code of a block type; 0 for types no entry can name.
uint32_t DbCodeOf(PropertyType type) {
  switch (type) {
    case PROPERTY_POOLSTRING: return 2;
    case PROPERTY_BOOL: return 5;
    case PROPERTY_INT: return 6;
    case PROPERTY_FLOAT: return 7;
    case PROPERTY_COLOR: return 8;
    case PROPERTY_VECTOR2: return 9;
    case PROPERTY_VECTOR3: return 10;
    case PROPERTY_VECTOR4: return 11;
    default: return 0;
  }
}

// Bytes of one element of a code as the fields hold it.
uint32_t ElementSize(uint32_t code) {
  switch (code) {
    case 5: case 6: case 7: case 8: return 4;
    case 9: return 8;
    case 10: return 12;
    case 11: return 16;
    // Strings, code 2, end here too; Copy sizes them by their length instead.
    default: return 0;
  }
}

// A bool is widened to a MappedBool of 0 or 1. Copying by bytes puts no alignment demand on the
// field.
void StoreElement(uint32_t code, const void* value, uint8_t* field) {
  if (code == 5) {
    const MappedBool word = *static_cast<const bool*>(value) ? 1 : 0;
    std::memcpy(field, &word, sizeof(word));
    return;
  }
  std::memcpy(field, value, ElementSize(code));
}

void ReportTooSmall(uint32_t size, uint32_t needed, const String& name) {
  K_FATAL("PropertyDb: mapped buffer too small (%d < %d) for property '%s'!", int(size), int(needed), name.c_str());
}

}  // namespace

MappedTable::~MappedTable() {
  // A pool destroyed first took its blocks and registrations with it.
  if (!PropertyPool::IsAlive(pool_)) return;
  for (const Slot& slot : slots_) {
    if (!slot.block) continue;
    // Listening stops first, as the release may be the last reference to the block.
    StopListening(slot.block);
    slot.block->Release();
  }
}

std::size_t MappedTable::GetMappedCount() const {
  std::size_t count = 0;
  for (const Slot& slot : slots_) count += slot.block ? 1 : 0;
  return count;
}

// Writes the current values again, which also undoes changes the program made to the fields
// itself.
void MappedTable::Refresh() {
  for (const Slot& slot : slots_)
    if (slot.block) Copy(slot);
}

// The type word holds the code in its low 8 bits, the field size in bytes in the next 16 and the
// flags in the top 8. 0x00000406 is code 6 with 4 bytes and no flags. On a mismatch the field
// keeps its old content.
void MappedTable::Copy(const Slot& slot) const {
  PropertyBlockBase& block = *slot.block;
  const uint32_t code = slot.type & 0xFFu;
  const uint32_t size = (slot.type >> 8) & 0xFFFFu;
  const uint32_t entryFlags = slot.type >> 24;
  // The Array flag has no meaning for strings and is ignored.
  const bool entryArray = (entryFlags & MappedFlag::Array) != 0 && code != 2;
  const uint32_t storedCode = DbCodeOf(block.GetType());
  const bool storedArray = block.IsArray();
  if (storedCode != code || storedArray != entryArray) {
    K_FATAL("PropertyDb: Incompatible property mapping - (%d,%d) <> (%d,%d)", int(code), int(entryArray),
            int(storedCode), int(storedArray));
    return;
  }
  auto* field = static_cast<uint8_t*>(slot.address);
  if (code == 2) {
    const String& text = static_cast<PropertyBlock<String>&>(block).GetValue();
    // The field receives a pointer into the slot's own copy of the text. It is valid until the
    // next Copy of this slot or until the table is unmapped.
    if (entryFlags & MappedFlag::Pointer) {
      // The field moves to the new copy before the old one is freed.
      String previous = std::move(slot.text);
      slot.text = text;
      const char* pointer = slot.text.c_str();
      std::memcpy(field, &pointer, sizeof(pointer));
      return;
    }
    // The terminator counts: "abc" needs 4 bytes.
    const uint32_t needed = uint32_t(text.Length()) + 1;
    if (needed > size) {
      ReportTooSmall(size, needed, slot.name);
      return;
    }
    std::memcpy(field, text.c_str(), needed);
    return;
  }
  const int count = block.GetElementCount();
  // An array of three VECTOR3 values needs 36 bytes. A shorter array leaves the rest of the field
  // as it was.
  const uint32_t needed = uint32_t(count) * ElementSize(code);
  if (needed > size) {
    ReportTooSmall(size, needed, slot.name);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (const void* value = block.GetValueAddress(i)) StoreElement(code, value, field + i * ElementSize(code));
  }
}

// Goes through all slots, because several entries may name the same property.
void MappedTable::OnPropertyCreated(PropertyBlockBase& block, const void*) {
  for (Slot& slot : slots_) {
    if (slot.block == &block) {
      Copy(slot);  // a new block changed before its creation was dispatched
      continue;
    }
    if (slot.block || slot.path != block.GetPath()) continue;
    // This reference is given back in the destructor.
    block.Acquire();
    slot.block = &block;
    Listen(&block);
    Copy(slot);
  }
}

void MappedTable::OnPropertyChanged(PropertyBlockBase& block, const void*) {
  for (const Slot& slot : slots_)
    if (slot.block == &block) Copy(slot);
}

// A missing pool or table is fatal unless the Optional flag is set, and then the result is null.
// The list ends at the entry with a null name. The caller ends the mapping with UnmapTable.
MappedTable* AddMappedTable(const PropertyPath& table, const MappedEntry* entries, uint32_t flags,
                            std::ptrdiff_t baseOffset) {
  PropertyPool* pool = PropertyPool::GetCurrent();
  PropertyBlockTable* block = pool ? pool->FindTable(table) : nullptr;
  if (!block) {
    if ((flags & MapTableFlag::Optional) == 0)
      K_FATAL("PropertyDb/AddMappedTable: Table '%s' not found!", table.ToString().c_str());
    return nullptr;
  }
  auto* mapped = new MappedTable(table, pool);
  for (const MappedEntry* entry = entries; entry && entry->name; ++entry) {
    MappedTable::Slot slot{table + PropertyPath(entry->name), String(entry->name), entry->type,
                           static_cast<uint8_t*>(entry->address) + baseOffset, nullptr, String()};
    mapped->slots_.PushBack(slot);
  }
  // The slot array is complete before the first Copy, so it no longer grows once fields point into
  // slot texts.
  for (MappedTable::Slot& slot : mapped->slots_) {
    if (PropertyBlockBase* found = pool->FindBlock(slot.path)) {
      found->Acquire();
      slot.block = found;
      mapped->Listen(found);
      mapped->Copy(slot);
    } else {
      // The property does not exist yet; OnPropertyCreated fills the slot when it appears.
      pool->AddPathListener(slot.path, mapped);
    }
  }
  return mapped;
}

// Maps a table below the parent's path; the parent is not kept.
MappedTable* AddMappedTable(const MappedTable* parent, const char* relative, const MappedEntry* entries,
                            uint32_t flags, std::ptrdiff_t baseOffset) {
  if (!parent) {
    if ((flags & MapTableFlag::Optional) == 0)
      K_FATAL("PropertyDb/AddMappedTable: Table '%s' not found!", relative ? relative : "");
    return nullptr;
  }
  return AddMappedTable(parent->GetPath() + PropertyPath(relative), entries, flags, baseOffset);
}

void UnmapTable(MappedTable* table) { delete table; }

}  // namespace KCORE
