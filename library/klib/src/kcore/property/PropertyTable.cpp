/*
 * Keeps counted handles onto table blocks of the current property pool, searches the pool's tree
 * by pattern, and forwards resource callbacks to a handler. A table handle owns one reference to
 * its block, and its accessors fall back to shared empty objects or null while it is unbound. A
 * search walks down from the root table, sorts what it found, and only then takes references,
 * which the match list gives back when cleared. Connections take their resource from a handle or
 * from a bound table, and hold one target at a time.
 */
#include "kcore/property/PropertyTable.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace KCORE {

namespace {

const Array<PropertyBlockTable*>& NoTables() {
  static const Array<PropertyBlockTable*> empty;
  return empty;
}

const Array<PropertyBlockBase*>& NoProperties() {
  static const Array<PropertyBlockBase*> empty;
  return empty;
}

// Allocated once and never freed, so the reference stays valid even during static destruction.
const PropertyPath& EmptyPath() {
  static const PropertyPath* empty = new PropertyPath();
  return *empty;
}

// Matches one part against a pattern part in which '#' stands for a run of
// one or more digits; the numbers matched are appended.
bool MatchPart(const char* pattern, const char* text, std::vector<uint64_t>& numbers) {
  while (*pattern) {
    if (*pattern == '#') {
      // A '#' needs at least one digit and takes the whole run: "item#" matches "item12" and
      // appends 12, but rejects "item". Numbers appended before a later mismatch stay in the
      // vector, so the caller must trim it.
      if (*text < '0' || *text > '9') return false;
      uint64_t number = 0;
      while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<uint64_t>(*text - '0');
        ++text;
      }
      numbers.push_back(number);
      ++pattern;
      continue;
    }
    if (*pattern != *text) return false;
    ++pattern;
    ++text;
  }
  return *text == '\0';
}

// The block pointer is borrowed here; no reference is held until FindMatching copies the entry
// into the caller's list.
struct Found {
  std::vector<uint64_t> numbers;
  String text;
  PropertyBlockBase* block;
};

// Handles one pattern part per recursion level. A child matching the last part is recorded, while
// an earlier match is followed only if it is a table.
void MatchFrom(const PropertyBlockTable* table, const PropertyPath& pattern, int part,
               std::vector<uint64_t>& numbers, std::vector<Found>& out) {
  const bool last = part + 1 == pattern.GetPartCount();
  const char* partName = pattern.GetPartName(part);
  auto visit = [&](PropertyBlockBase* child) {
    if (last) {
      out.push_back({numbers, child->GetPath().ToString(), child});
    } else if (child->GetType() == PROPERTY_TABLE) {
      MatchFrom(static_cast<PropertyBlockTable*>(child), pattern, part + 1, numbers, out);
    }
  };
  // The wildcard must be the whole part; it accepts any child and adds no number to the sort key.
  const bool any = std::strcmp(partName, "*") == 0;
  const bool digits = std::strchr(partName, '#') != nullptr;
  if (!any && !digits) {
    if (PropertyBlockBase* child = table->FindChild(pattern.GetPartId(part))) visit(child);
    return;
  }
  auto consider = [&](PropertyBlockBase* child) {
    const PropertyPath& path = child->GetPath();
    // Remembering the length lets each sibling start with only its ancestors' numbers, whether the
    // match failed midway or visit has already copied them.
    const std::size_t mark = numbers.size();
    if (any || MatchPart(partName, path.GetPartName(path.GetPartCount() - 1), numbers)) visit(child);
    numbers.resize(mark);
  };
  for (PropertyBlockTable* child : table->GetTables()) consider(child);
  for (PropertyBlockBase* child : table->GetProperties()) consider(child);
}

}  // namespace

void PropertyMatchList::Clear() {
  for (PropertyMatch& match : entries_) {
    if (match.block) match.block->Release();
  }
  entries_.Clear();
}

// ---------------------------------------------------------------------------

PropertyTable::PropertyTable(PropertyBlockTable* block) : block_(block) {
  if (block_) block_->Acquire();
}

PropertyTable::PropertyTable(const PropertyTable& other) : block_(other.block_) {
  if (block_) block_->Acquire();
}

PropertyTable& PropertyTable::operator=(const PropertyTable& other) {
  if (this != &other) {
    // Acquiring first keeps the new block alive if letting go of the old one sets off further
    // releases.
    if (other.block_) other.block_->Acquire();
    Release();
    block_ = other.block_;
  }
  return *this;
}

PropertyTable::~PropertyTable() { Release(); }

// The old block is dropped before the lookup, so a failed bind leaves the handle empty. No Acquire
// follows CreateTable: the handle keeps the returned reference as its own.
bool PropertyTable::Bind(const PropertyPath& path) {
  Release();
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool) return false;
  block_ = pool->CreateTable(path, nullptr, PropertyPoolCreation::Reader);
  return block_ != nullptr;
}

void PropertyTable::Release() {
  if (block_) {
    // The member is cleared before the block is released, so a nested call finds nothing left to
    // release.
    PropertyBlockTable* block = block_;
    block_ = nullptr;
    block->Release();
  }
}

const PropertyPath& PropertyTable::GetPath() const { return block_ ? block_->GetPath() : EmptyPath(); }

const Array<PropertyBlockTable*>& PropertyTable::GetSubTables() const {
  return block_ ? block_->GetTables() : NoTables();
}

const Array<PropertyBlockBase*>& PropertyTable::GetProperties() const {
  return block_ ? block_->GetProperties() : NoProperties();
}

// Returns null for a subtable of that name, as well as for an unbound handle or unknown name. No
// reference is added for the caller.
PropertyBlockBase* PropertyTable::FindProperty(const char* name) const {
  if (!block_ || !name) return nullptr;
  uint32_t id = PropertyPathSymbolTable::FindPartId(name, std::strlen(name));
  if (id == PropertyPath::kInvalidPartId) return nullptr;
  PropertyBlockBase* child = block_->FindChild(id);
  return child && child->GetType() != PROPERTY_TABLE ? child : nullptr;
}

PropertyBlockTable* PropertyTable::FindSubTable(const char* name) const {
  if (!block_ || !name) return nullptr;
  uint32_t id = PropertyPathSymbolTable::FindPartId(name, std::strlen(name));
  if (id == PropertyPath::kInvalidPartId) return nullptr;
  PropertyBlockBase* child = block_->FindChild(id);
  return child && child->GetType() == PROPERTY_TABLE ? static_cast<PropertyBlockTable*>(child) : nullptr;
}

// Appends to the list without clearing it; an empty pattern or absent pool leaves it untouched.
void PropertyTable::FindMatching(const PropertyPath& pattern, PropertyMatchList& list) {
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool || pattern.IsEmpty()) return;
  std::vector<Found> found;
  std::vector<uint64_t> numbers;
  MatchFrom(pool->GetRootTable(), pattern, 0, numbers, found);
  // Numbers compare by value before text does, so "item2" comes before "item10", which plain text
  // order would reverse.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.numbers != b.numbers) return a.numbers < b.numbers;
    return a.text < b.text;
  });
  for (const Found& entry : found) {
    entry.block->Acquire();
    list.entries_.PushBack({entry.block->GetPath(), entry.block});
  }
}

// ---------------------------------------------------------------------------

uint32_t PropertyTableConnection::ConnectTo(ResourceBase* resource, void* object, Handler handler) {
  // Disconnecting first also zeroes the id, so a null resource ends any earlier connection and
  // returns 0.
  Disconnect();
  if (!resource) return idWord_;
  object_ = object;
  handler_ = handler;
  resource_ = ResourceHandle(resource);
  // The object and handler are already set, in case the callback runs during registration. It
  // receives this connection's address, so the connection must not move while registered.
  idWord_ = resource_.SetCallback(
      [](void* self, void*, ResourceBase&, uint32_t) {
        auto* connection = static_cast<PropertyTableConnection*>(self);
        if (connection->handler_) connection->handler_(connection->object_);
      },
      this);
  return idWord_;
}

uint32_t PropertyTableConnection::Connect(const ResourceHandle& handle, void* object, Handler handler) {
  return ConnectTo(handle.Get(), object, handler);
}

uint32_t PropertyTableConnection::Connect(const PropertyTable& table, void* object, Handler handler) {
  return ConnectTo(table.GetBlock() ? table.GetBlock()->GetChangeResource() : nullptr, object, handler);
}

void PropertyTableConnection::Disconnect() {
  resource_.Reset();
  idWord_ = 0;
  handler_ = nullptr;
  object_ = nullptr;
}

}  // namespace KCORE
