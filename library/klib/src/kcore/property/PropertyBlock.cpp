/*
 * Implements the nodes of a property tree: tables, function properties and the reference counting
 * and change marking they share. A block hands counting and change queues to its pool, and a
 * change also marks the parent table. Tables keep subtables and properties in two arrays sorted by
 * the id of the last path part, which makes lookups binary searches. Setting a function property
 * stores its arguments and then calls observers and delegate.
 */
#include "kcore/property/PropertyBlock.h"

#include <cstring>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/resource/Resource.h"

namespace KCORE {

PropertyBlockBase::~PropertyBlockBase() = default;

// Default for blocks that cannot take elements from another block: nothing changes and the result
// is false.
bool PropertyBlockBase::AppendElementFrom(const PropertyBlockBase&) { return false; }

bool PropertyBlockBase::AssignElementFrom(int, const PropertyBlockBase&) { return false; }

void PropertyBlockBase::Acquire() {
  ++refCount_;
  if (pool_) pool_->TrackBlock(this);
}

// The pool lowers the count and may end the block, so the caller must not use it afterwards.
void PropertyBlockBase::Release() {
  if (pool_) {
    pool_->Release(this);
  }
}

// Marks the pool's reserved change bits, except those in clearMask. With two bits reserved and one
// of them in clearMask, just the other is set, while Changed is set in either case. Without a pool
// nothing is marked.
void PropertyBlockBase::MarkChanged(uint32_t clearMask) {
  if (!pool_) return;
  const uint32_t changeBits = pool_->GetReservedChangeBits() & ~clearMask & PropertyFlags::ChangeBits;
  flags_ |= PropertyFlags::Changed | changeBits;
  pool_->QueueChanged(this, false);
  if (parent_) {
    // The writing contexts find changed properties through their tables.
    parent_->flags_ |= changeBits;
    pool_->QueueChanged(parent_, false);
  }
}

// Puts a placeholder of the same kind at this path and gives up a reference to this block. Callers
// go on with the result, which is null when there is no current pool; the reference is given up
// even then.
PropertyBlockBase* PropertyBlockBase::Refresh() {
  PropertyPool* pool = PropertyPool::GetCurrent();
  // Needs path_, so it runs before Release can end this block.
  PropertyBlockBase* result = pool ? CreateCopy(*pool, path_, nullptr, PropertyFlags::Placeholder) : nullptr;
  ClearFlags(PropertyFlags::Persistent);
  Release();
  return result;
}

bool PropertyBlockBase::HasElementLink(int index) const { return pool_ && pool_->HasElementLink(this, index); }

// ---------------------------------------------------------------------------

namespace {

// Children are ordered by the id of their last part.
template <typename T>
std::size_t LowerBound(const Array<T*>& children, uint32_t id) {
  std::size_t lo = 0;
  std::size_t hi = children.Size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    const PropertyPath& path = children[mid]->GetPath();
    if (path.GetPartId(path.GetPartCount() - 1) < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

template <typename T>
T* FindById(const Array<T*>& children, uint32_t id) {
  std::size_t i = LowerBound(children, id);
  // The search gives a place, not a match, so both the end and the id are checked.
  if (i < children.Size()) {
    const PropertyPath& path = children[i]->GetPath();
    if (path.GetPartId(path.GetPartCount() - 1) == id) return children[i];
  }
  return nullptr;
}

template <typename T>
void InsertSorted(Array<T*>& children, T* child) {
  const PropertyPath& path = child->GetPath();
  const uint32_t id = path.GetPartId(path.GetPartCount() - 1);
  // Tables fill by the dozen on loads: growing by doubling from eight costs
  // a few reallocations per table instead of one per half again.
  if (children.Size() == children.Capacity()) children.Reserve(children.Size() < 8 ? 8 : children.Size() * 2);
  // Loaders add names interned one after another, so mostly at the end.
  if (children.IsEmpty()) {
    children.PushBack(child);
    return;
  }
  const PropertyPath& last = children.Back()->GetPath();
  if (last.GetPartId(last.GetPartCount() - 1) < id) {
    children.PushBack(child);
    return;
  }
  // A repeated id is not refused; the new child lands before the one already there.
  children.Insert(LowerBound(children, id), child);
}

template <typename T>
bool EraseChild(Array<T*>& children, T* child) {
  const PropertyPath& path = child->GetPath();
  std::size_t i = LowerBound(children, path.GetPartId(path.GetPartCount() - 1));
  // The pointer must match as well, so another block with the same id is not removed by mistake.
  if (i < children.Size() && children[i] == child) {
    children.EraseAt(i);
    return true;
  }
  return false;
}

// An empty path has no last part and gives the invalid id, which the lookups turn into null.
uint32_t LastPartId(const PropertyPath& path) {
  int count = path.GetPartCount();
  return count == 0 ? PropertyPath::kInvalidPartId : path.GetPartId(count - 1);
}

}  // namespace

PropertyBlockTable::~PropertyBlockTable() {
  if (changeResource_) {
    // Connections may still hold it; it goes with their last reference.
    changeResource_->SetDestroyWhenUnreferenced(true);
    changeResource_->Release();
  }
}

// Creates the table at the path; the children are not copied.
PropertyBlockBase* PropertyBlockTable::CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                                  uint32_t flags) const {
  return pool.CreateTable(path, existed, flags);
}

// Compares the last part alone: of a three-part path just the third is looked up, and the caller
// must pick the right table.
PropertyBlockBase* PropertyBlockTable::FindProperty(const PropertyBlockTable* table, const PropertyPath& path) {
  if (!table) return nullptr;
  uint32_t id = LastPartId(path);
  if (id == PropertyPath::kInvalidPartId) return nullptr;
  return FindById(table->properties_, id);
}

PropertyBlockTable* PropertyBlockTable::FindTable(const PropertyPath& path) const {
  uint32_t id = LastPartId(path);
  if (id == PropertyPath::kInvalidPartId) return nullptr;
  return FindById(tables_, id);
}

// A table wins over a property with the same id.
PropertyBlockBase* PropertyBlockTable::FindChild(uint32_t partId) const {
  if (PropertyBlockTable* table = FindById(tables_, partId)) return table;
  return FindById(properties_, partId);
}

// Stores the bare pointer and takes no reference, so a child must be removed before it is
// destroyed.
void PropertyBlockTable::AddChild(PropertyBlockBase* child) {
  if (child->GetType() == PROPERTY_TABLE) {
    InsertSorted(tables_, static_cast<PropertyBlockTable*>(child));
  } else {
    InsertSorted(properties_, child);
  }
}

void PropertyBlockTable::RemoveChild(PropertyBlockBase* child) {
  if (child->GetType() == PROPERTY_TABLE) {
    EraseChild(tables_, static_cast<PropertyBlockTable*>(child));
  } else {
    EraseChild(properties_, child);
  }
}

// Created on first use. The table keeps one reference, which its destructor gives back.
ResourceBase* PropertyBlockTable::GetChangeResource() {
  if (!changeResource_) {
    changeResource_ = new ResourceBase("PropertyTable");
    changeResource_->AddRef();
  }
  return changeResource_;
}

// ---------------------------------------------------------------------------

float PropertyFunctionValue::GetFloat(int i) const {
  float value;
  std::memcpy(&value, &arguments[i], sizeof value);
  return value;
}

// Arguments are stored first, so observers already see the new ones. Observers are told before and
// after the delegate runs; without a pool just the delegate is called.
void PropertyBlockFunction::Set(const uint32_t (&arguments)[PropertyFunctionValue::kMaxArguments]) {
  for (int i = 0; i < PropertyFunctionValue::kMaxArguments; ++i) value_.arguments[i] = arguments[i];
  PropertyPool* pool = GetPool();
  // Keeps the block alive across observers and delegate, which may release it.
  ++refCount_;
  if (pool) pool->NotifyCall(*this, false);
  if (!value_.delegate.IsEmpty()) value_.delegate.invoke(value_.delegate.object, value_);
  if (pool) pool->NotifyCall(*this, true);
  if (pool) {
    // May end the block, so no member is touched after it.
    pool->Release(this);
  } else {
    --refCount_;
  }
}

// Copies arguments and their types but not the delegate, so a copy does not call the source's
// target.
bool PropertyBlockFunction::CopyValueFrom(const PropertyBlockBase& source) {
  if (source.GetType() != PROPERTY_FUNCTION) return false;
  const PropertyFunctionValue& other = static_cast<const PropertyBlockFunction&>(source).value_;
  std::memcpy(value_.arguments, other.arguments, sizeof value_.arguments);
  std::memcpy(value_.argumentTypes, other.argumentTypes, sizeof value_.argumentTypes);
  return true;
}

PropertyBlockBase* PropertyBlockFunction::CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                                     uint32_t flags) const {
  bool found = false;
  PropertyBlockFunction* block = pool.CreateFunction(path, &found, flags);
  // A function already at the path keeps its own arguments.
  if (block && !found) block->CopyValueFrom(*this);
  if (existed) *existed = found;
  return block;
}

}  // namespace KCORE
