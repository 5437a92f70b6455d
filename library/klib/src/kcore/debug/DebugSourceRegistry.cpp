/*
 * Hands out one shared debug source for each distinct name. A name maps through index_ to a
 * position in entries_, and both change together under lock_. The returned pointer stays usable
 * when entries_ grows, because the source itself is held by a shared pointer.
 */
#include "kcore/debug/DebugSourceRegistry.h"

namespace KCORE {

DebugSourceRegistry& DebugSourceRegistry::Get() {
  // Made once on first use; the entries live until the program ends.
  static DebugSourceRegistry* registry = new DebugSourceRegistry();
  return *registry;
}

ScopedDebugSource* DebugSourceRegistry::Add(const char* name) {
  ScopedLock guard(lock_);
  bool inserted = false;
  // The current size is the position a new entry will take.
  const std::size_t index = index_.FindOrInsert(name, entries_.Size(), &inserted);
  if (!inserted) return entries_[index].source.get();
  if (entries_.Size() == entries_.Capacity()) {
    // Capacity grows by half, at least to 2: 2, 3, 4, 6, 9.
    const std::size_t grown = entries_.Size() + entries_.Size() / 2;
    entries_.Reserve(grown < 2 ? 2 : grown);
  }
  entries_.PushBack(Entry{std::make_shared<ScopedDebugSource>(), String(name)});
  return entries_.Back().source.get();
}

ScopedDebugSource* DebugSourceRegistry::Find(const char* name) {
  ScopedLock guard(lock_);
  const std::size_t* index = index_.Find(name);
  return index ? entries_[*index].source.get() : nullptr;
}

std::size_t DebugSourceRegistry::Size() {
  ScopedLock guard(lock_);
  return entries_.Size();
}

}  // namespace KCORE
