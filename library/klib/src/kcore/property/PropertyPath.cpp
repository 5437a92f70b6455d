#include "kcore/property/PropertyPath.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kcore/debug/Fatal.h"

namespace KCORE {

namespace {

// Storage whose elements never move, so that a live element can be read
// without the table's lock while other threads add elements.
template <typename T>
class StableStore {
 public:
  static constexpr uint32_t kChunkBits = 12;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxChunks = 1u << (24 - kChunkBits);

  ~StableStore() {
    for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
  }

  T& operator[](uint32_t index) const {
    return chunks_[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSize - 1)];
  }

  // Under the table's lock. The lowest free index comes back first, so that
  // names interned one after another get rising ids whatever was freed
  // before (tables order their children by part id), and the entries of one
  // table's paths lie side by side. Free indices are bits of a two-level
  // bitmap: finding the lowest is a short scan, not a heap walk over memory
  // touched nowhere else.
  uint32_t Allocate() {
    if (freeCount_ > 0) {
      uint32_t summary = summaryHint_;
      while (freeSummary_[summary] == 0) ++summary;  // a free bit lies at or above the hint
      summaryHint_ = summary;
      const uint32_t word = summary * 64 + static_cast<uint32_t>(std::countr_zero(freeSummary_[summary]));
      const uint32_t index = word * 64 + static_cast<uint32_t>(std::countr_zero(freeBits_[word]));
      freeBits_[word] &= freeBits_[word] - 1;
      if (freeBits_[word] == 0) freeSummary_[summary] &= ~(uint64_t{1} << (word & 63));
      --freeCount_;
      return index;
    }
    uint32_t index = size_;
    uint32_t chunk = index >> kChunkBits;
    if (chunk >= kMaxChunks) {
      K_FATAL("PropertyPath: symbol table full (%u entries)", index);
      return index & (kChunkSize - 1);
    }
    if (!chunks_[chunk].load(std::memory_order_relaxed)) {
      chunks_[chunk].store(new T[kChunkSize](), std::memory_order_release);
    }
    ++size_;
    return index;
  }
  void Free(uint32_t index) {
    const uint32_t word = index >> 6;
    const uint32_t summary = word >> 6;
    if (word >= freeBits_.size()) freeBits_.resize(word + 1, 0);
    if (summary >= freeSummary_.size()) freeSummary_.resize(summary + 1, 0);
    freeBits_[word] |= uint64_t{1} << (index & 63);
    freeSummary_[summary] |= uint64_t{1} << (word & 63);
    summaryHint_ = std::min(summaryHint_, summary);
    ++freeCount_;
  }
  uint32_t LiveCount() const { return size_ - freeCount_; }

 private:
  std::atomic<T*> chunks_[kMaxChunks] = {};
  uint32_t size_ = 0;
  std::vector<uint64_t> freeBits_;     // bit set: the index is free
  std::vector<uint64_t> freeSummary_;  // bit set: that word of freeBits_ has a free index
  uint32_t freeCount_ = 0;
  uint32_t summaryHint_ = 0;  // every summary word below it is zero
};

// Reference counts change under the table's lock, except that a holder of a
// live handle may add a reference without it (the count is then at least
// one, so it cannot race with the release that removes the entry).
struct Symbol {
  char* name = nullptr;
  uint32_t length = 0;
  std::atomic<uint32_t> refs{0};
};

struct Entry {
  uint32_t parts[PropertyPath::kMaxParts] = {};
  uint32_t count = 0;
  std::atomic<uint32_t> refs{0};
};

// Slots of an IdIndex come in aligned groups of eight, one cache line each.
constexpr uint32_t IdIndexGroupBits = 3;
constexpr uint32_t IdIndexGroupMask = (1u << IdIndexGroupBits) - 1;

// The low bits are those of the last part id: the paths of one table, whose
// last parts were mostly interned one after another, then share the slots'
// cache lines (see IdIndex::Home).
uint32_t HashParts(const uint32_t* parts, uint32_t count) {
  uint64_t h = 1469598103934665603ull ^ count;
  for (uint32_t i = 0; i + 1 < count; ++i) h = (h ^ parts[i]) * 1099511628211ull;
  const uint32_t last = count ? parts[count - 1] : 0;
  h = (h ^ (last >> IdIndexGroupBits)) * 1099511628211ull;
  h ^= h >> 32;
  return (static_cast<uint32_t>(h) & ~IdIndexGroupMask) | (last & IdIndexGroupMask);
}

uint32_t HashText(const char* text, std::size_t length) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
  return h;
}

// Symbols by name and entries by parts: open addressing over their ids, each
// slot with the key's hash, so a lookup compares keys only on a hash match
// and no key costs a node.
class IdIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  ~IdIndex() { Deallocate(slots_); }

  // The id with the hash for which matches(id) holds, or kNone.
  template <class Matches>
  uint32_t Find(uint32_t hash, Matches matches) const {
    if (capacity_ == 0) return kNone;
    for (uint32_t i = Home(hash);; i = (i + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[i];
      if (slot.entry == kEmpty) return kNone;
      if (slot.entry != kTombstone && slot.hash == hash && matches(slot.entry)) return slot.entry;
    }
  }
  // Starts fetching the slots where a lookup of the hash begins.
  void Prefetch(uint32_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[Home(hash)]);
  }
  void Insert(uint32_t entry, uint32_t hash) {
    if ((used_ + 1) * 4 > capacity_ * 3) Grow();
    uint32_t i = Home(hash);
    while (slots_[i].entry != kEmpty && slots_[i].entry != kTombstone) i = (i + 1) & (capacity_ - 1);
    if (slots_[i].entry == kEmpty) ++used_;
    slots_[i] = Slot{entry, hash};
    ++size_;
  }
  void Erase(uint32_t entry, uint32_t hash) {
    for (uint32_t i = Home(hash);; i = (i + 1) & (capacity_ - 1)) {
      if (slots_[i].entry == kEmpty) return;
      if (slots_[i].entry == entry) {
        slots_[i].entry = kTombstone;
        --size_;
        return;
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr uint32_t kTombstone = 0xFFFFFFFEu;
  static constexpr std::size_t kLine = 64;
  struct Slot {
    uint32_t entry;
    uint32_t hash;
  };
  // The group from the hash's high bits, the slot in it from its low bits.
  uint32_t Home(uint32_t hash) const {
    const uint32_t group = static_cast<uint32_t>(((hash >> IdIndexGroupBits) * 0x9E3779B97F4A7C15ull) >> 32);
    return ((group << IdIndexGroupBits) | (hash & IdIndexGroupMask)) & (capacity_ - 1);
  }
  static Slot* Allocate(uint32_t count) {
    return static_cast<Slot*>(::operator new(count * sizeof(Slot), std::align_val_t(kLine)));
  }
  static void Deallocate(Slot* slots) {
    if (slots) ::operator delete(slots, std::align_val_t(kLine));
  }
  void Grow() {
    Slot* old = slots_;
    const uint32_t oldCapacity = capacity_;
    if (capacity_ == 0) {
      capacity_ = 1024;
    } else if ((size_ + 1) * 2 > capacity_) {
      capacity_ *= 2;  // else tombstones filled it: rebuild at the same size
    }
    slots_ = Allocate(capacity_);
    for (uint32_t i = 0; i < capacity_; ++i) slots_[i] = Slot{kEmpty, 0};
    used_ = size_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].entry != kEmpty && old[i].entry != kTombstone) Insert(old[i].entry, old[i].hash);
    }
    Deallocate(old);
  }

  Slot* slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  uint32_t used_ = 0;  // full slots and tombstones
};

constexpr uint32_t kCountShift = 24;
constexpr uint32_t kLowMask = 0x00FFFFFFu;

class SymbolTable {
 public:
  std::mutex lock;
  StableStore<Symbol> symbols;
  IdIndex byName;
  StableStore<Entry> entries;
  IdIndex byParts;

  // Under the lock: the symbol of a part text, or IdIndex::kNone.
  uint32_t FindName(const char* text, std::size_t length, uint32_t hash) const {
    return byName.Find(hash, [&](uint32_t id) {
      const Symbol& s = symbols[id];
      return s.length == length && std::memcmp(s.name, text, length) == 0;
    });
  }

  // Under the lock: the id of a part text, interned and referenced once more.
  uint32_t InternPart(const char* text, std::size_t length) {
    const uint32_t hash = HashText(text, length);
    const uint32_t found = FindName(text, length, hash);
    if (found != IdIndex::kNone) {
      ++symbols[found].refs;
      return found;
    }
    uint32_t id = symbols.Allocate();
    Symbol& s = symbols[id];
    s.name = new char[length + 1];
    std::memcpy(s.name, text, length);
    s.name[length] = '\0';
    s.length = static_cast<uint32_t>(length);
    s.refs = 1;
    byName.Insert(id, hash);
    return id;
  }

  void ReleasePart(uint32_t id) {
    Symbol& s = symbols[id];
    if (--s.refs == 0) {
      byName.Erase(id, HashText(s.name, s.length));
      delete[] s.name;
      s.name = nullptr;
      s.length = 0;
      symbols.Free(id);
    }
  }

  // Under the lock: a handle for parts whose references the caller hands over.
  uint32_t MakeHandle(const uint32_t* parts, uint32_t count) {
    return MakeHandle(parts, count, count > 1 ? HashParts(parts, count) : 0);
  }
  // As above, with the hash of the parts (when more than one) already known.
  uint32_t MakeHandle(const uint32_t* parts, uint32_t count, uint32_t hash) {
    if (count == 0) return PropertyPath::kEmptyHandle;
    if (count == 1) return (1u << kCountShift) | parts[0];
    const uint32_t found = byParts.Find(hash, [&](uint32_t id) {
      const Entry& e = entries[id];
      return e.count == count && std::memcmp(e.parts, parts, count * sizeof(uint32_t)) == 0;
    });
    if (found != IdIndex::kNone) {
      // The shared entry already holds references on its parts.
      for (uint32_t i = 0; i < count; ++i) ReleasePart(parts[i]);
      ++entries[found].refs;
      return (count << kCountShift) | found;
    }
    uint32_t index = entries.Allocate();
    Entry& e = entries[index];
    std::memcpy(e.parts, parts, count * sizeof(uint32_t));
    e.count = count;
    e.refs = 1;
    byParts.Insert(index, hash);
    return (count << kCountShift) | index;
  }

  // No lock: the caller holds the handle.
  void AddRef(uint32_t handle) {
    uint32_t count = (handle >> kCountShift) & 0xF;
    if (count == 0) return;
    if (count == 1) {
      symbols[handle & kLowMask].refs.fetch_add(1, std::memory_order_relaxed);
    } else {
      entries[handle & kLowMask].refs.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Drops a reference without the lock while others remain; false when it
  // may be the last one, which goes under the lock (where the entry is also
  // found again by its key, so it cannot come back meanwhile).
  static bool DropShared(std::atomic<uint32_t>& refs) {
    uint32_t old = refs.load(std::memory_order_relaxed);
    while (old > 1) {
      if (refs.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  void Release(uint32_t handle) {
    uint32_t count = (handle >> kCountShift) & 0xF;
    if (count == 0) return;
    if (DropShared(count == 1 ? symbols[handle & kLowMask].refs : entries[handle & kLowMask].refs)) return;
    std::lock_guard<std::mutex> guard(lock);
    ReleaseLocked(handle);
  }

  // Under the lock: drops one reference, the last one removing the entry.
  void ReleaseLocked(uint32_t handle) {
    const uint32_t count = (handle >> kCountShift) & 0xF;
    if (count == 0) return;
    if (count == 1) {
      ReleasePart(handle & kLowMask);
      return;
    }
    uint32_t index = handle & kLowMask;
    Entry& e = entries[index];
    if (--e.refs == 0) {
      byParts.Erase(index, HashParts(e.parts, e.count));
      for (uint32_t i = 0; i < e.count; ++i) ReleasePart(e.parts[i]);
      e.count = 0;
      entries.Free(index);
    }
  }

  // Parts of a live handle (no lock: a live entry never changes).
  uint32_t GetParts(uint32_t handle, uint32_t* out) const {
    uint32_t count = (handle >> kCountShift) & 0xF;
    if (count == 1) {
      out[0] = handle & kLowMask;
    } else if (count > 1) {
      const Entry& e = entries[handle & kLowMask];
      std::memcpy(out, e.parts, count * sizeof(uint32_t));
    }
    return count;
  }
};

SymbolTable& Table() {
  // Never destroyed: paths in static objects may outlive every other owner.
  static SymbolTable* table = new SymbolTable();
  return *table;
}

// Under the table's lock: interns the parts of `text` after the `count`
// parts already in `parts` (whose references the caller holds); returns the
// new count.
uint32_t InternParts(SymbolTable& table, uint32_t* parts, uint32_t count, const char* text, std::size_t length) {
  const uint32_t parentCount = count;
  std::size_t start = 0;
  while (start <= length) {
    std::size_t end = start;
    while (end < length && text[end] != '.') ++end;
    if (end > start) {
      if (count == PropertyPath::kMaxParts) {
        std::string parent;
        for (uint32_t i = 0; i < parentCount; ++i) parent.append(table.symbols[parts[i]].name).append(".");
        K_FATAL("PropertyPath: '%s%.*s' has more than %d parts", parent.c_str(), static_cast<int>(length), text,
                PropertyPath::kMaxParts);
        break;
      }
      parts[count++] = table.InternPart(text + start, end - start);
    }
    start = end + 1;
  }
  return count;
}

// As InternParts, then makes the handle.
uint32_t InternAndMakeHandle(SymbolTable& table, uint32_t* parts, uint32_t count, const char* text,
                             std::size_t length) {
  return table.MakeHandle(parts, InternParts(table, parts, count, text, length));
}

uint32_t BuildHandle(const char* text, std::size_t length) {
  if (!text || length == 0) return PropertyPath::kEmptyHandle;
  uint32_t parts[PropertyPath::kMaxParts];
  SymbolTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return InternAndMakeHandle(table, parts, 0, text, length);
}

// Under no lock: takes new references on the given parts and makes a handle.
uint32_t HandleFromParts(const uint32_t* parts, uint32_t count) {
  if (count == 0) return PropertyPath::kEmptyHandle;
  SymbolTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (uint32_t i = 0; i < count; ++i) ++table.symbols[parts[i]].refs;
  return table.MakeHandle(parts, count);
}

}  // namespace

PropertyPath::PropertyPath(const char* dotted) : handle_(BuildHandle(dotted, dotted ? std::strlen(dotted) : 0)) {}

PropertyPath::PropertyPath(const char* dotted, std::size_t length) : handle_(BuildHandle(dotted, length)) {}

PropertyPath::PropertyPath(const String& dotted) : handle_(BuildHandle(dotted.c_str(), dotted.Length())) {}

PropertyPath::PropertyPath(const PropertyPath& parent, const char* dotted, std::size_t length) {
  SymbolTable& table = Table();
  uint32_t parts[kMaxParts];
  const uint32_t count = table.GetParts(parent.handle_, parts);
  if (!dotted || length == 0) {
    handle_ = parent.handle_;
    table.AddRef(handle_);
    return;
  }
  std::lock_guard<std::mutex> guard(table.lock);
  for (uint32_t i = 0; i < count; ++i) ++table.symbols[parts[i]].refs;
  handle_ = InternAndMakeHandle(table, parts, count, dotted, length);
}

PropertyPath::PropertyPath(const PropertyPath& other) : handle_(other.handle_) { Table().AddRef(handle_); }

PropertyPath::~PropertyPath() { Table().Release(handle_); }

PropertyPath& PropertyPath::operator=(const PropertyPath& other) {
  if (handle_ != other.handle_) {
    Table().AddRef(other.handle_);
    Table().Release(handle_);
    handle_ = other.handle_;
  }
  return *this;
}

PropertyPath& PropertyPath::operator=(PropertyPath&& other) noexcept {
  if (this != &other) {
    Table().Release(handle_);
    handle_ = other.handle_;
    other.handle_ = kEmptyHandle;
  }
  return *this;
}

PropertyPath PropertyPath::FromPartIds(const uint32_t* ids, int count) {
  if (count > kMaxParts) {
    K_FATAL("PropertyPath: a path of %d parts exceeds %d", count, kMaxParts);
    count = kMaxParts;
  }
  return PropertyPath(HandleFromParts(ids, count > 0 ? static_cast<uint32_t>(count) : 0), AdoptTag{});
}

uint32_t PropertyPath::GetPartId(int index) const {
  const int count = GetPartCount();
  if (index < 0 || index >= count) return kInvalidPartId;
  // A live entry never changes: read the one part without copying the rest.
  return count == 1 ? (handle_ & kLowMask) : Table().entries[handle_ & kLowMask].parts[index];
}

int PropertyPath::GetPartIds(uint32_t* ids) const { return static_cast<int>(Table().GetParts(handle_, ids)); }

const char* PropertyPath::GetPartName(int index) const {
  uint32_t id = GetPartId(index);
  if (id == kInvalidPartId) return "";
  return Table().symbols[id].name;
}

PropertyPath& PropertyPath::AppendPath(const PropertyPath& other) {
  *this = *this + other;
  return *this;
}

PropertyPath operator+(const PropertyPath& left, const PropertyPath& right) {
  if (right.IsEmpty()) return left;
  if (left.IsEmpty()) return right;
  uint32_t parts[2 * PropertyPath::kMaxParts];
  int count = 0;
  count += left.GetPartIds(parts);
  count += right.GetPartIds(parts + count);
  if (count > PropertyPath::kMaxParts) {
    K_FATAL("PropertyPath: '%s' + '%s' has more than %d parts", left.ToString().c_str(),
            right.ToString().c_str(), PropertyPath::kMaxParts);
    count = PropertyPath::kMaxParts;
  }
  return PropertyPath::FromPartIds(parts, count);
}

bool PropertyPath::IsPrefixOf(const PropertyPath& other) const {
  if (handle_ == other.handle_) return true;
  uint32_t mine[kMaxParts];
  uint32_t theirs[kMaxParts];
  uint32_t myCount = Table().GetParts(handle_, mine);
  uint32_t theirCount = Table().GetParts(other.handle_, theirs);
  if (myCount > theirCount) return false;
  for (uint32_t i = 0; i < myCount; ++i) {
    if (mine[i] != theirs[i]) return false;
  }
  return true;
}

PropertyPath PropertyPath::SubPath(int first, int count) const {
  uint32_t parts[kMaxParts];
  int total = static_cast<int>(Table().GetParts(handle_, parts));
  if (first < 0) first = 0;
  if (first > total) first = total;
  if (count > total - first) count = total - first;
  if (count <= 0) return PropertyPath();
  if (first == 0 && count == total) return *this;
  return FromPartIds(parts + first, count);
}

PropertyPath PropertyPath::RemovePrefix(const PropertyPath& prefix) const {
  int skip = prefix.GetPartCount();
  return SubPath(skip, GetPartCount() - skip);
}

PropertyPath PropertyPath::RemoveLastParts(int count) const {
  if (count < 0) count = 0;
  return SubPath(0, GetPartCount() - count);
}

PropertyPath PropertyPath::GetLast() const {
  int count = GetPartCount();
  return count == 0 ? PropertyPath() : SubPath(count - 1, 1);
}

String PropertyPath::GetLastPartName() const {
  int count = GetPartCount();
  return count == 0 ? String() : String(GetPartName(count - 1));
}

String PropertyPath::ToString() const {
  String text;
  uint32_t parts[kMaxParts];
  uint32_t count = Table().GetParts(handle_, parts);
  for (uint32_t i = 0; i < count; ++i) {
    if (i) text.Append(".", 1);
    const Symbol& s = Table().symbols[parts[i]];
    text.Append(s.name, s.length);
  }
  return text;
}

void PropertyPath::MakeChildren(const PropertyPath& parent, const std::string_view* names, std::size_t count,
                                PropertyPath* out) {
  SymbolTable& table = Table();
  uint32_t parentParts[kMaxParts];
  const uint32_t parentCount = table.GetParts(parent.handle_, parentParts);
  struct Child {
    uint32_t parts[kMaxParts];
    uint32_t count;
    uint32_t hash;
  };
  constexpr std::size_t kBatch = 32;
  Child children[kBatch];
  uint32_t handles[kBatch];
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t batch = std::min(kBatch, count - first);
    {
      std::lock_guard<std::mutex> guard(table.lock);
      // The names first (their symbols are mostly at hand), starting the
      // fetch of every child's index slot; then the lookups, whose misses
      // then overlap instead of coming one after another.
      for (std::size_t i = 0; i < batch; ++i) {
        Child& child = children[i];
        const std::string_view name = names[first + i];
        std::memcpy(child.parts, parentParts, parentCount * sizeof(uint32_t));
        for (uint32_t k = 0; k < parentCount; ++k) ++table.symbols[parentParts[k]].refs;
        child.count = name.empty() ? parentCount
                                   : InternParts(table, child.parts, parentCount, name.data(), name.size());
        child.hash = child.count > 1 ? HashParts(child.parts, child.count) : 0;
        if (child.count > 1) table.byParts.Prefetch(child.hash);
      }
      for (std::size_t i = 0; i < batch; ++i) {
        handles[i] = table.MakeHandle(children[i].parts, children[i].count, children[i].hash);
      }
    }
    // Outside the lock: what `out` held before is released.
    for (std::size_t i = 0; i < batch; ++i) out[first + i] = PropertyPath(handles[i], AdoptTag{});
  }
}

void PropertyPath::ReleaseAll(PropertyPath* paths, std::size_t count) {
  // In batches, so that threads interning meanwhile wait only briefly.
  constexpr std::size_t kBatch = 1024;
  SymbolTable& table = Table();
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t last = std::min(count, first + kBatch);
    std::lock_guard<std::mutex> guard(table.lock);
    for (std::size_t i = first; i < last; ++i) {
      table.ReleaseLocked(paths[i].handle_);
      paths[i].handle_ = kEmptyHandle;
    }
  }
}

std::size_t PropertyPathSymbolTable::GetSymbolCount() {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().symbols.LiveCount();
}

std::size_t PropertyPathSymbolTable::GetEntryCount() {
  std::lock_guard<std::mutex> guard(Table().lock);
  return Table().entries.LiveCount();
}

uint32_t PropertyPathSymbolTable::FindPartId(const char* name, std::size_t length) {
  std::lock_guard<std::mutex> guard(Table().lock);
  const uint32_t found = Table().FindName(name, length, HashText(name, length));
  return found == IdIndex::kNone ? PropertyPath::kInvalidPartId : found;
}

}  // namespace KCORE
