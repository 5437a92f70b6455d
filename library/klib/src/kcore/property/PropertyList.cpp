/*
 * Keeps property blocks alive by holding references on them, filed by path handle, and copies
 * whole subtrees of the current pool. Each reference taken by Add or by a copy is counted, so that
 * Remove and Clear give back as many. CopySubtree walks the source tables recursively and keeps
 * the blocks it creates in this list.
 */
#include "kcore/property/PropertyList.h"

#include <utility>
#include <vector>

namespace KCORE {

PropertyList::PropertyList(std::size_t bucketCount) { entries_.reserve(bucketCount); }

PropertyList::~PropertyList() { Clear(); }

void PropertyList::Add(PropertyBlockBase* block) {
  if (!block) return;
  // Taken on every call, duplicates included: adding the same block three times leaves references
  // at 3, and Remove then releases it three times.
  block->Acquire();
  auto [it, inserted] = entries_.try_emplace(block->GetPath().GetHandle(), Entry{block, 1});
  if (inserted) return;
  if (it->second.block == block) {
    ++it->second.references;
  } else {
    // Path handles are shared by all pools, so another pool's block can have the same handle. Such
    // a block is held here, where Find and Remove do not see it, until Clear.
    extraReferences_.PushBack(block);
  }
}

bool PropertyList::Contains(const PropertyPath& path) const { return entries_.count(path.GetHandle()) != 0; }

PropertyBlockBase* PropertyList::Find(const PropertyPath& path) const {
  auto it = entries_.find(path.GetHandle());
  return it == entries_.end() ? nullptr : it->second.block;
}

bool PropertyList::Remove(const PropertyPath& path) {
  auto it = entries_.find(path.GetHandle());
  if (it == entries_.end()) return false;
  Entry entry = it->second;
  // Erased before the releases, as the last one may destroy the block whose path keeps the key's
  // handle in use.
  entries_.erase(it);
  for (uint32_t i = 0; i < entry.references; ++i) entry.block->Release();
  return true;
}

void PropertyList::Clear() {
  // Everything moves into locals first, so the list is already empty when the first release
  // destroys a block.
  std::vector<Entry> entries;
  entries.reserve(entries_.size());
  for (auto& item : entries_) entries.push_back(item.second);
  entries_.clear();
  Array<PropertyBlockBase*> extra = std::move(extraReferences_);
  extraReferences_.Clear();
  for (Entry& entry : entries) {
    for (uint32_t i = 0; i < entry.references; ++i) entry.block->Release();
  }
  for (PropertyBlockBase* block : extra) block->Release();
}

void PropertyList::CopySubtree(const PropertyPath& source, const PropertyPath& destination, uint32_t flags,
                               const Callback& callback) {
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool) return;
  PropertyBlockTable* table = pool->FindTable(source);
  if (!table) return;
  table->Acquire();
  CopyTable(*pool, table, destination, flags, callback);
  pool->Release(table);
}

void PropertyList::CopyTable(PropertyPool& pool, PropertyBlockTable* table, const PropertyPath& destination,
                             uint32_t flags, const Callback& callback) {
  // Snapshots: creating under the destination may add children to this table.
  std::vector<PropertyBlockBase*> properties(table->GetProperties().begin(), table->GetProperties().end());
  std::vector<PropertyBlockTable*> tables(table->GetTables().begin(), table->GetTables().end());
  for (PropertyBlockBase* property : properties) {
    // With destination b, the property a.x is copied to b.x.
    PropertyPath target = destination + property->GetPath().GetLast();
    PropertyBlockBase* existing = pool.FindBlock(target);
    if (!existing) {
      if (!(flags & kCreateMissing)) continue;
      bool existed = false;
      PropertyBlockBase* copy = property->CreateCopy(pool, target, &existed, 0);
      if (!copy) continue;
      // The list keeps the creation's reference.
      auto [it, inserted] = entries_.try_emplace(target.GetHandle(), Entry{copy, 1});
      if (!inserted) ++it->second.references;
    } else if ((flags & kOverwriteExisting) && existing != property &&
               existing->GetType() == property->GetType() && existing->IsArray() == property->IsArray()) {
      existing->MarkChanged(0);
      existing->CopyValueFrom(*property);
    }
  }
  for (PropertyBlockTable* child : tables) {
    PropertyPath childDestination = destination + child->GetPath().GetLast();
    // Do not descend into the copy being made.
    if (child->GetPath() == destination) continue;
    CopyTable(pool, child, childDestination, flags, callback);
  }
  // Runs once per table, after its properties and the tables below it.
  callback();
}

}  // namespace KCORE
