/*
 * Stores reference-counted property blocks by path and arranges them in a tree of tables, where
 * each child holds one reference on its parent. Creation, links and value changes put blocks in a
 * queue; DispatchChanges later empties it, first copying values into linked blocks and then
 * calling listeners. A thread works on a pool by making it current, which holds the pool's lock
 * until the thread switches away. A process-wide registry records the live pools and owns the
 * default and the named ones.
 */
#include "kcore/property/PropertyPool.h"

#include "kcore/container/FlatHashMap.h"
#include "kcore/container/RadixSort.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KCORE_BLOCK_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature. The test is nested because a compiler
// without that operator could not parse it in the same condition.
#define KCORE_BLOCK_POISONING 1
#endif
#endif
#if defined(KCORE_BLOCK_POISONING)
#include <sanitizer/asan_interface.h>
#endif

#include "kcore/debug/Fatal.h"
#include "kcore/memory/Pool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/thread/ThreadContext.h"

namespace KCORE {

namespace {

// Creation flags that a block keeps from the call that made it.
constexpr uint32_t kStoredCreationFlags = PropertyFlags::Placeholder | PropertyFlags::Persistent |
                                          PropertyFlags::Registered | PropertyFlags::Creation20 |
                                          PropertyFlags::Creation80;

// Block slabs: sizes in steps of kSlabStep up to kSlabLargest; larger
// blocks come from the general heap.
constexpr std::size_t kSlabStep = 16;
constexpr std::size_t kSlabLargest = 256;
// 256 / 16 gives 16 classes; class c holds blocks of up to (c + 1) * 16 bytes.
constexpr std::size_t kSlabClasses = kSlabLargest / kSlabStep;
constexpr uint32_t kBlocksPerSlabChunk = 128;

// A chain of links that changes itself (A follows B follows A) must not keep
// one dispatch running for ever: the rest waits for the next dispatch.
constexpr int kMaxDispatchRounds = 64;

struct PoolRegistry {
  std::mutex lock;
  // Holds each pool from its constructor to the start of its destructor, whoever owns it.
  // Ownership lies in the two members below.
  std::unordered_set<PropertyPool*> live;
  std::unique_ptr<PropertyPool> defaultPool;
  std::vector<std::unique_ptr<PropertyPool>> named;
};

PoolRegistry& Registry() {
  // Allocated once and not destroyed, so destructors of static objects can still lock it at exit.
  static PoolRegistry* registry = new PoolRegistry();
  return *registry;
}

// The pointer is compared but not followed, so one to a destroyed pool may be passed. It locks the
// registry's mutex, which is not recursive: do not call it with that lock held.
bool IsLive(PropertyPool* pool) {
  std::lock_guard<std::mutex> guard(Registry().lock);
  return Registry().live.count(pool) != 0;
}

// Returns a reference into the calling thread's context, so an assignment changes the current pool
// of this thread alone.
PropertyPool*& CurrentSlot() { return GetThreadContext()->currentPropertyPool; }

const char* TypeText(PropertyType type, bool isArray) {
  return isArray ? "array" : GetPropertyTypeName(type);
}

}  // namespace

// The containers have no lock of their own and rely on the pool being current on the calling
// thread. The owner is atomic because IsHeldByOtherThread reads it without holding the pool.
struct PropertyPool::Impl {
  // Path handle to block.
  FlatHashMap<PropertyBlockBase*> blocks;
  // Made on first use and kept out of the map above: FindBlock and GetBlockCount treat it
  // separately.
  PropertyBlockTable* root = nullptr;
  // The table the last new block went into: loads create many blocks in a
  // row under one table, which is then found without building its path.
  // Cleared when that table is destroyed.
  PropertyBlockTable* lastParent = nullptr;

  // Each entry holds one reference, and queued_ keeps a block from being entered twice.
  std::vector<PropertyBlockBase*> queue;

  std::unordered_map<const PropertyBlockBase*, std::vector<PropertyListener*>> listeners;
  // Listeners for paths that had no block when they asked. GetOrCreate moves them to the map above
  // once it makes the block.
  std::vector<std::pair<PropertyPath, PropertyListener*>> pathListeners;
  std::vector<PropertyCallObserver*> callObservers;

  // Links: for a linked block, its whole-value target and its element targets;
  // for a target, the blocks (and element indices, -1 for whole) that follow it.
  struct LinkRecord {
    PropertyBlockBase* whole = nullptr;
    std::unordered_map<int, PropertyBlockBase*> elements;
  };
  // The two maps mirror each other: followers[target] holds (block, index) when links[block] names
  // that target for that index, so both must change together. Links take no references, which is
  // why DestroyBlock has to clean up both sides.
  std::unordered_map<const PropertyBlockBase*, LinkRecord> links;
  std::unordered_map<const PropertyBlockBase*, std::vector<std::pair<PropertyBlockBase*, int>>> followers;

  std::vector<void*> writingContexts;
  // Block memory by size class, made on first use.
  std::unique_ptr<Pool> slabs[kSlabClasses];
  // The thread the pool is current on, or the default id when there is none.
  std::atomic<std::thread::id> owner{};
  // Stops TrackBlock during destruction, where it would otherwise create the resource handler
  // anew.
  bool destroying = false;

  // Undoes the target's side of a link and clears its LinkTarget flag with the last follower. The
  // caller updates the link record itself.
  void Unfollow(PropertyBlockBase* target, PropertyBlockBase* block, int index) {
    auto it = followers.find(target);
    if (it == followers.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), std::make_pair(block, index)), list.end());
    if (list.empty()) {
      followers.erase(it);
      target->ClearFlags(PropertyFlags::LinkTarget);
    }
  }
};

// ---------------------------------------------------------------------------

bool PropertyPool::IsAlive(const PropertyPool* pool) { return IsLive(const_cast<PropertyPool*>(pool)); }

PropertyListener::~PropertyListener() {
  for (PropertyPool* pool : pools_) {
    // A pool may have gone before its listener, so it is looked up before it is used. The null
    // block removes the listener from all blocks and waiting paths.
    if (IsLive(pool)) pool->RemoveListener(nullptr, this);
  }
}

void PropertyListener::Listen(PropertyBlockBase* block) {
  if (block && block->GetPool()) block->GetPool()->AddListener(block, this);
}

void PropertyListener::StopListening(PropertyBlockBase* block) {
  if (block && block->GetPool()) block->GetPool()->RemoveListener(block, this);
}

// ---------------------------------------------------------------------------

PropertyPool::PropertyPool(const char* name) : name_(name ? name : ""), impl_(std::make_unique<Impl>()) {
  std::lock_guard<std::mutex> guard(Registry().lock);
  Registry().live.insert(this);
}

PropertyPool::~PropertyPool() {
  {
    std::lock_guard<std::mutex> guard(Registry().lock);
    // Leaves the registry first, so a listener destroyed from here on no longer calls into this
    // pool.
    Registry().live.erase(this);
  }
  // A mutex must not be destroyed while locked, and the thread's slot must not keep pointing here.
  if (CurrentSlot() == this) {
    CurrentSlot() = nullptr;
    impl_->owner = std::thread::id();
    lock_.unlock();
  }
  // Queued changes go undelivered; their references go with the blocks.
  for (PropertyBlockBase* block : impl_->queue) block->queued_ = false;
  impl_->queue.clear();
  if (handler_) {
    // The manager must drop its pointer before the handler is deleted below.
    if (ResourceManager* manager = ResourceManager::Get()) manager->RemoveHandler(handler_.get());
  }
  impl_->destroying = true;
  handler_.reset();
  // Pools are released as a whole: every block left goes, whoever holds it.
  std::vector<uint64_t> all;
  std::vector<uint32_t> keys;
  all.reserve(impl_->blocks.size() + 1);
  keys.reserve(impl_->blocks.size() + 1);
  for (auto& entry : impl_->blocks) all.push_back(reinterpret_cast<uintptr_t>(entry.second));
  if (impl_->root) all.push_back(reinterpret_cast<uintptr_t>(impl_->root));
  // In falling address order rather than the map's scattered one: the
  // blocks' memory and their paths' entries are then visited nearly in
  // order, and the freed blocks come back in rising address order. The
  // order only helps the caches, so a radix sort by the address in 64-byte
  // units (its low 32 bits) does: no comparison sort over every block.
  for (uint64_t address : all) keys.push_back(static_cast<uint32_t>(address >> 6));
  // Keys and addresses are sorted as pairs: addresses 0x1000 and 0x1040 have the keys 64 and 65.
  RadixSort(keys.data(), all.data(), all.size(), 1);
  std::vector<PropertyPath> paths;
  paths.reserve(all.size());
  for (uint64_t address : all) {
    auto* block = reinterpret_cast<PropertyBlockBase*>(static_cast<uintptr_t>(address));
    // The paths are gathered so that ReleaseAll can drop them in batches under one lock, instead
    // of the block destructors locking the symbol table one by one.
    paths.push_back(std::move(block->path_));
    // Slab memory goes with the slabs below, at once.
    const bool slab = block->blockSize_ != 0;
    // Goes around DestroyBlock: counts, links and parents need no upkeep when the whole tree goes.
    // The block's size had to be read before this.
    block->~PropertyBlockBase();
    if (!slab) ::operator delete(block);
  }
  PropertyPath::ReleaseAll(paths.data(), paths.size());
  // The slabs hold the memory of the blocks, so they go after the last destructor has run.
  for (auto& slab : impl_->slabs) slab.reset();
}

void PropertyPool::InitializeSystem() {
  PoolRegistry& registry = Registry();
  PropertyPool* pool;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.defaultPool) return;
  }
  // Built outside the lock, since the constructor locks the registry itself.
  pool = new PropertyPool("");
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.defaultPool.reset(pool);
  }
  MakeCurrent(pool);
}

void PropertyPool::ShutdownSystem() {
  PoolRegistry& registry = Registry();
  // Gives up a named pool this thread may hold before the named ones are destroyed. The default
  // pool's destructor then releases its own lock.
  MakeCurrent(GetDefault());
  std::vector<std::unique_ptr<PropertyPool>> named;
  std::unique_ptr<PropertyPool> defaultPool;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    named.swap(registry.named);
    defaultPool.swap(registry.defaultPool);
  }
  // Destroyed from local variables with the registry unlocked, because each pool's destructor
  // takes that lock.
  named.clear();
  defaultPool.reset();
}

PropertyPool* PropertyPool::GetDefault() {
  std::lock_guard<std::mutex> guard(Registry().lock);
  return Registry().defaultPool.get();
}

PropertyPool* PropertyPool::GetCurrent() { return CurrentSlot(); }

// A pool's lock is held by the thread it is current on. Lock order 2 of 4
// (docs/architecture.md): after the engine's monitor, before the resource
// manager and the device lock; a thread holding either of those does not
// wait here for a pool.
void PropertyPool::MakeCurrent(PropertyPool* pool) {
  PropertyPool*& slot = CurrentSlot();
  if (slot == pool) return;
  // The old pool is unlocked before waiting for the new one. A thread thus does not hold one pool
  // while blocking on another here, and two threads that swap pools cannot deadlock.
  if (PropertyPool* previous = slot) {
    slot = nullptr;
    // Cleared before the unlock; done afterwards, it could overwrite the id that the next holder
    // has just stored.
    previous->impl_->owner = std::thread::id();
    previous->lock_.unlock();
  }
  if (pool) {
    pool->lock_.lock();
    pool->impl_->owner = std::this_thread::get_id();
    slot = pool;
  }
}

bool PropertyPool::TryMakeCurrent(PropertyPool* pool) {
  PropertyPool*& slot = CurrentSlot();
  if (slot == pool) return true;
  // Unlike MakeCurrent, this locks the new pool first, so a failure leaves the thread's current
  // pool as it was. Holding both for a moment cannot deadlock, as try_lock does not wait.
  if (pool && !pool->lock_.try_lock()) return false;
  if (PropertyPool* previous = slot) {
    slot = nullptr;
    previous->impl_->owner = std::thread::id();
    previous->lock_.unlock();
  }
  if (pool) {
    pool->impl_->owner = std::this_thread::get_id();
    slot = pool;
  }
  return true;
}

bool PropertyPool::MakeCurrentByName(const char* name) {
  // A null or empty name selects the default pool. When no pool is found, the current one stays.
  PropertyPool* pool = (!name || !*name) ? GetDefault() : FindNamed(name);
  if (!pool) return false;
  MakeCurrent(pool);
  return true;
}

PropertyPool* PropertyPool::CreateNamed(const char* name) {
  if (PropertyPool* existing = FindNamed(name)) return existing;
  // Constructed before the registry is locked, because the constructor takes the same lock.
  auto pool = std::make_unique<PropertyPool>(name);
  PropertyPool* result = pool.get();
  std::lock_guard<std::mutex> guard(Registry().lock);
  Registry().named.push_back(std::move(pool));
  return result;
}

PropertyPool* PropertyPool::FindNamed(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> guard(Registry().lock);
  for (auto& pool : Registry().named) {
    if (pool->name_ == name) return pool.get();
  }
  return nullptr;
}

bool PropertyPool::DestroyNamed(const char* name) {
  std::unique_ptr<PropertyPool> doomed;
  {
    std::lock_guard<std::mutex> guard(Registry().lock);
    auto& named = Registry().named;
    for (auto it = named.begin(); it != named.end(); ++it) {
      if ((*it)->name_ == name) {
        // Moved out under the lock and destroyed after it, since the destructor locks the registry
        // again.
        doomed = std::move(*it);
        named.erase(it);
        break;
      }
    }
  }
  if (!doomed) return false;
  // The destructor can give up the pool's lock only for the calling thread.
  if (doomed->IsHeldByOtherThread()) {
    K_FATAL("PropertyPool: pool '%s' destroyed while another thread holds it", name);
  }
  doomed.reset();
  return true;
}

bool PropertyPool::IsHeldByOtherThread() const {
  // A snapshot: unless the calling thread itself holds the pool, the answer may be out of date on
  // return.
  std::thread::id owner = impl_->owner.load();
  return owner != std::thread::id() && owner != std::this_thread::get_id();
}

// ---------------------------------------------------------------------------

PropertyBlockTable* PropertyPool::GetRootTable() {
  if (!impl_->root) {
    PropertyBlockTable* root = MakeTable();
    root->pool_ = this;
    root->refCount_ = 1;  // the pool's own
    root->flags_ = PropertyFlags::Created;
    impl_->root = root;
  }
  return impl_->root;
}

PropertyBlockBase* PropertyPool::MakeBlock(std::size_t size, BlockFactory make, const void* value) {
  if (size > kSlabLargest) {
    PropertyBlockBase* block = make(::operator new(size), value);
    block->blockSize_ = 0;
    return block;
  }
  // A size of 40 gives (40 + 15) / 16 - 1 = 2, the class with 48-byte entries; 256 gives the last
  // class, 15.
  const std::size_t sizeClass = (size + kSlabStep - 1) / kSlabStep - 1;
  std::unique_ptr<Pool>& slab = impl_->slabs[sizeClass];
  if (!slab) slab = std::make_unique<Pool>(kBlocksPerSlabChunk, (sizeClass + 1) * kSlabStep);
  void* memory = slab->Take();
#if defined(KCORE_BLOCK_POISONING)
  // FreeBlock poisons what it returns to the slab, so a reused entry must be opened up before the
  // constructor writes to it.
  ASAN_UNPOISON_MEMORY_REGION(memory, slab->GetEntrySize());
#endif
  PropertyBlockBase* block = make(memory, value);
  // Stored after construction, as the constructor builds the object over this memory. Zero marks a
  // heap block, which FreeBlock and the pool's destructor check.
  block->blockSize_ = static_cast<uint16_t>((sizeClass + 1) * kSlabStep);
  return block;
}

PropertyBlockTable* PropertyPool::MakeTable() {
  return static_cast<PropertyBlockTable*>(MakeBlock(
      sizeof(PropertyBlockTable),
      [](void* memory, const void*) -> PropertyBlockBase* { return new (memory) PropertyBlockTable(); }, nullptr));
}

void PropertyPool::FreeBlock(PropertyBlockBase* block) {
  // Read before the destructor ends the object's life.
  const std::size_t size = block->blockSize_;
  block->~PropertyBlockBase();
  if (size == 0) {
    ::operator delete(block);
    return;
  }
  // Reverses the size class of MakeBlock: 48 / 16 - 1 = 2.
  Pool& slab = *impl_->slabs[size / kSlabStep - 1];
  slab.Free(block);
#if defined(KCORE_BLOCK_POISONING)
  // All but the free link: a use of the released block is reported.
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(void*), size - sizeof(void*));
#endif
}

// Adds no reference. The empty path gives the root, which is null until GetRootTable has made it.
PropertyBlockBase* PropertyPool::FindBlock(const PropertyPath& path) const {
  if (path.IsEmpty()) return impl_->root;
  auto it = impl_->blocks.find(path.GetHandle());
  return it == impl_->blocks.end() ? nullptr : it->second;
}

void PropertyPool::PrefetchBlock(const PropertyPath& path) const { impl_->blocks.prefetch(path.GetHandle()); }

// The result refers to the stored value or to the fallback itself. With a temporary as fallback,
// copy it within the same expression.
const String& PropertyPool::GetString(const PropertyPath& path, const String& fallback, int index) const {
  const String* text = GetValuePtr<String>(path, index);
  return text ? *text : fallback;
}

PropertyBlockTable* PropertyPool::FindTable(const PropertyPath& path) const {
  PropertyBlockBase* block = FindBlock(path);
  // Null also when the path holds a value that is not a table.
  return block && block->GetType() == PROPERTY_TABLE ? static_cast<PropertyBlockTable*>(block) : nullptr;
}

std::size_t PropertyPool::GetBlockCount() const { return impl_->blocks.size() + (impl_->root ? 1 : 0); }

// Returns the table with one reference added, which the new child takes over as its hold on the
// parent. Missing tables are made from the top down: for a.b in an empty pool, the recursion
// reaches the root, then makes a, then a.b.
PropertyBlockTable* PropertyPool::GetOrCreateParent(const PropertyPath& path, uint32_t flags) {
  if (path.IsEmpty()) {
    PropertyBlockTable* root = GetRootTable();
    ++root->refCount_;
    return root;
  }
  if (PropertyBlockBase* existing = FindBlock(path)) {
    if (existing->GetType() != PROPERTY_TABLE) {
      K_FATAL("PropertyPool: '%s' holds a %s value, not a table", path.ToString().c_str(),
              TypeText(existing->GetType(), existing->IsArray()));
      // The recursion reaches the nearest existing ancestor before it makes any table, so this
      // failure leaves no half-built branch.
      return nullptr;
    }
    ++existing->refCount_;
    return static_cast<PropertyBlockTable*>(existing);
  }
  PropertyBlockTable* grandParent = GetOrCreateParent(path.GetParent(), flags);
  if (!grandParent) return nullptr;
  PropertyBlockTable* table = MakeTable();
  table->path_ = path;
  table->pool_ = this;
  table->parent_ = grandParent;
  table->flags_ = PropertyFlags::Created;
  table->refCount_ = 1;  // the child's
  impl_->blocks.emplace(path.GetHandle(), table);
  grandParent->AddChild(table);
  QueueChanged(table, true);
  TrackBlock(table);
  return table;
}

// Returns the block with a reference for the caller, or null on a type conflict or when no parent
// table can be had. Through existed and write it tells the caller whether a definition was already
// there and whether the value still has to be stored.
PropertyBlockBase* PropertyPool::GetOrCreate(const PropertyPath& path, bool* existed, bool* write, PropertyType type,
                                             bool isArray, uint32_t flags, std::size_t size, BlockFactory make,
                                             const void* value) {
  bool found = false;
  bool store = false;
  PropertyBlockBase* block = FindBlock(path);
  // The Placeholder flag marks a call that waits for a value without defining it. Such a call
  // leaves an existing block's value and flags alone, apart from the reference.
  const bool reader = (flags & PropertyFlags::Placeholder) != 0;

  if (block) {
    found = true;
    if (block->GetType() != type || block->IsArray() != isArray) {
      K_FATAL("PropertyPool: '%s' is a %s block, asked for %s", path.ToString().c_str(),
              TypeText(block->GetType(), block->IsArray()), TypeText(type, isArray));
      if (existed) *existed = true;
      if (write) *write = false;
      return nullptr;
    }
    ++block->refCount_;
    if (!reader) {
      if (block->IsPlaceholder()) {
        // A definition takes the placeholder over.
        block->ClearFlags(PropertyFlags::Placeholder);
        block->SetFlags(flags & PropertyFlags::DefinitionCarried);
        // Reported as new, because until now there was no definition. The write flag then asks the
        // caller to store its value, which tables do not have.
        found = false;
        store = type != PROPERTY_TABLE;
      } else {
        // An existing definition keeps its value: write stays false, and the Persistent flag can
        // be added but not taken away.
        block->SetFlags(flags & PropertyFlags::Persistent);
      }
      if (block != impl_->root) block->MarkChanged(0);
    }
  } else {
    PropertyBlockTable* parent = impl_->lastParent;
    // One part fewer and a prefix together mean the direct parent: a.b fits a.b.x, but not a.b.x.y
    // or a.c.x. The root, with no parts, fits paths of one part.
    if (parent && parent->path_.GetPartCount() + 1 == path.GetPartCount() && parent->path_.IsPrefixOf(path)) {
      ++parent->refCount_;
    } else {
      parent = GetOrCreateParent(path.GetParent(), flags);
      // Cached without a reference of its own, so DestroyBlock must clear it when the table goes.
      impl_->lastParent = parent;
    }
    if (!parent) {
      if (existed) *existed = false;
      if (write) *write = false;
      return nullptr;
    }
    block = MakeBlock(size, make, value);
    block->path_ = path;
    block->pool_ = this;
    block->parent_ = parent;
    block->flags_ = (flags & kStoredCreationFlags) | PropertyFlags::Created | (isArray ? PropertyFlags::Array : 0);
    block->refCount_ = 1;
    // The map key is a bare handle. The block's own path_ keeps that handle from being reused
    // while the entry exists.
    impl_->blocks.emplace(path.GetHandle(), block);
    parent->AddChild(block);
    store = type != PROPERTY_TABLE;
    QueueChanged(block, true);
    // The parent is queued as merely changed, as it gained a child.
    QueueChanged(parent, false);
    // Listeners waiting for this path.
    auto& waiting = impl_->pathListeners;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->first == path) {
        // The block is already queued as created, so these listeners get OnPropertyCreated at the
        // next dispatch.
        AddListener(block, it->second);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (block->HasFlags(PropertyFlags::Persistent)) {
    // The tables above a persistent block carry the flag too, up to but not including the root.
    for (PropertyBlockTable* table = block->parent_; table && table != impl_->root; table = table->parent_) {
      table->SetFlags(PropertyFlags::Persistent);
    }
  }
  TrackBlock(block);
  if (existed) *existed = found;
  if (write) *write = store;
  return block;
}

PropertyBlockTable* PropertyPool::CreateTable(const PropertyPath& path, bool* existed, uint32_t flags) {
  if (path.IsEmpty()) {
    PropertyBlockTable* root = GetRootTable();
    ++root->refCount_;
    // The root counts as existing even if this very call made it.
    if (existed) *existed = true;
    return root;
  }
  return static_cast<PropertyBlockTable*>(GetOrCreate(
      path, existed, nullptr, PROPERTY_TABLE, false, flags, sizeof(PropertyBlockTable),
      [](void* memory, const void*) -> PropertyBlockBase* { return new (memory) PropertyBlockTable(); }, nullptr));
}

PropertyBlockFunction* PropertyPool::CreateFunction(const PropertyPath& path, bool* existed, uint32_t flags) {
  static const PropertyFunctionValue kEmpty;
  // The new block starts with an empty delegate, which is how PropertyFunctionHandle::Bind tells a
  // free function from one already served.
  return static_cast<PropertyBlockFunction*>(GetOrCreate(
      path, existed, nullptr, PROPERTY_FUNCTION, false, flags, sizeof(PropertyBlockFunction),
      [](void* memory, const void* v) -> PropertyBlockBase* {
        return new (memory) PropertyBlockFunction(*static_cast<const PropertyFunctionValue*>(v));
      },
      &kEmpty));
}

void PropertyPool::Release(PropertyBlockBase* block) {
  if (!block) return;
  if (block->pool_ != this) {
    // A block of another pool is passed on to that pool, whose count and containers it belongs to.
    if (block->pool_) block->pool_->Release(block);
    return;
  }
  if (block->refCount_ == 0) {
    K_FATAL("PropertyPool: '%s' released more often than referenced", block->GetPath().ToString().c_str());
    return;
  }
  if (--block->refCount_ == 0) DestroyBlock(block);
}

// Runs when the last reference goes. Each structure that points at the block is cleared before its
// memory is freed, and the parent's reference is dropped at the end, which may destroy emptied
// tables all the way up.
void PropertyPool::DestroyBlock(PropertyBlockBase* block) {
  if (block == impl_->lastParent) impl_->lastParent = nullptr;
  if (block == impl_->root) {
    impl_->root = nullptr;
    FreeBlock(block);
    return;
  }
  auto it = impl_->blocks.find(block->path_.GetHandle());
  // The entry is erased while the block's path still holds its handle.
  if (it != impl_->blocks.end() && it->second == block) impl_->blocks.erase(it);
  PropertyBlockTable* parent = block->parent_;
  if (parent) parent->RemoveChild(block);
  // Tests handler_ directly, since GetResourceHandler would create one just to remove a block from
  // it.
  if (block->trackedBy_ && handler_) handler_->UntrackBlock(block);

  // Links in both directions.
  auto link = impl_->links.find(block);
  if (link != impl_->links.end()) {
    // The block's own links: it is taken off the follower list of each target.
    if (link->second.whole) impl_->Unfollow(link->second.whole, block, -1);
    for (auto& element : link->second.elements) impl_->Unfollow(element.second, block, element.first);
    impl_->links.erase(link);
  }
  auto follow = impl_->followers.find(block);
  if (follow != impl_->followers.end()) {
    // Blocks that followed this one lose the link but keep the value last copied to them. Records
    // left with no link at all are removed.
    for (auto& entry : follow->second) {
      auto record = impl_->links.find(entry.first);
      if (record == impl_->links.end()) continue;
      if (entry.second < 0) {
        record->second.whole = nullptr;
        entry.first->ClearFlags(PropertyFlags::Linked);
      } else {
        record->second.elements.erase(entry.second);
      }
      if (!record->second.whole && record->second.elements.empty()) impl_->links.erase(record);
    }
    impl_->followers.erase(follow);
  }
  impl_->listeners.erase(block);
  FreeBlock(block);
  // Uses the saved pointer, because the block itself is already gone.
  if (parent) Release(parent);
}

// ---------------------------------------------------------------------------

bool PropertyPool::CopyValue(const PropertyPath& destination, const PropertyPath& source, uint32_t) {
  PropertyBlockBase* to = FindBlock(destination);
  PropertyBlockBase* from = FindBlock(source);
  // Copying a block onto itself succeeds without a change; a missing block on either side fails.
  if (!to || !from || to == from) return to != nullptr && to == from;
  if (to->GetType() != from->GetType() || to->IsArray() != from->IsArray()) return false;
  to->MarkChanged(0);
  return to->CopyValueFrom(*from);
}

void PropertyPool::TrackBlock(PropertyBlockBase* block) {
  if (!block || impl_->destroying) return;
  GetResourceHandler()->TrackBlock(block);
}

ResourceHandlerDatabase* PropertyPool::GetResourceHandler() {
  if (!handler_) {
    handler_ = std::make_unique<ResourceHandlerDatabase>(this);
    if (ResourceManager* manager = ResourceManager::Get()) manager->AddHandler(handler_.get());
  }
  return handler_.get();
}

// Makes a block, or with an index of 0 or more one of its elements, follow the target's value. The
// value is copied first and the link recorded only if that worked, so a refused copy leaves
// earlier links in place.
bool PropertyPool::BindDatabaseBlock(PropertyBlockBase* block, PropertyBlockBase* target, int index, bool append) {
  if (!block || !target || block == target) return false;
  if (block->GetType() != target->GetType()) return false;
  // This lookup inserts an empty record when there is none, so the failure paths below erase it
  // again unless it holds other links.
  Impl::LinkRecord& record = impl_->links[block];
  if (index < 0) {
    if (block->IsArray() != target->IsArray() || !block->CopyValueFrom(*target)) {
      if (!record.whole && record.elements.empty()) impl_->links.erase(block);
      return false;
    }
    if (record.whole && record.whole != target) impl_->Unfollow(record.whole, block, -1);
    // Binding to the same target again must not add a second follower entry, or each change would
    // be copied twice.
    if (record.whole != target) impl_->followers[target].emplace_back(block, -1);
    record.whole = target;
    block->SetFlags(PropertyFlags::Linked);
  } else {
    // Even when appending, the link is filed under the index passed in, and DispatchChanges
    // assigns later values to that index.
    bool ok = append ? block->AppendElementFrom(*target) : block->AssignElementFrom(index, *target);
    if (!ok) {
      if (!record.whole && record.elements.empty()) impl_->links.erase(block);
      return false;
    }
    auto previous = record.elements.find(index);
    if (previous != record.elements.end() && previous->second != target) {
      impl_->Unfollow(previous->second, block, index);
    }
    if (previous == record.elements.end() || previous->second != target) {
      impl_->followers[target].emplace_back(block, index);
    }
    record.elements[index] = target;
  }
  target->SetFlags(PropertyFlags::LinkTarget);
  block->MarkChanged(0);
  TrackBlock(target);
  return true;
}

PropertyPath PropertyPool::GetLinkPath(const PropertyBlockBase* block, int index) const {
  auto it = impl_->links.find(block);
  if (it == impl_->links.end()) return PropertyPath();
  if (index < 0) return it->second.whole ? it->second.whole->GetPath() : PropertyPath();
  auto element = it->second.elements.find(index);
  return element == it->second.elements.end() ? PropertyPath() : element->second->GetPath();
}

bool PropertyPool::HasElementLink(const PropertyBlockBase* block, int index) const {
  auto it = impl_->links.find(block);
  return it != impl_->links.end() && it->second.elements.count(index) != 0;
}

// ---------------------------------------------------------------------------

void PropertyPool::AddListener(PropertyBlockBase* block, PropertyListener* listener) {
  if (!block || !listener) return;
  auto& list = impl_->listeners[block];
  // A listener is entered once per block, however often it asks. Its own list of pools lets its
  // destructor find this pool again.
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
  auto& pools = listener->pools_;
  if (!pools.Contains(this)) pools.PushBack(this);
}

void PropertyPool::RemoveListener(PropertyBlockBase* block, PropertyListener* listener) {
  auto drop = [listener](std::vector<PropertyListener*>& list) {
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
  };
  if (block) {
    auto it = impl_->listeners.find(block);
    // The list may stay behind empty; DispatchChanges accepts that.
    if (it != impl_->listeners.end()) drop(it->second);
    return;
  }
  for (auto& entry : impl_->listeners) drop(entry.second);
  auto& waiting = impl_->pathListeners;
  waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                               [listener](const auto& entry) { return entry.second == listener; }),
                waiting.end());
}

void PropertyPool::AddPathListener(const PropertyPath& path, PropertyListener* listener) {
  if (!listener) return;
  // The wait ends with the first block: the listener then belongs to that block and goes when it
  // is destroyed. A block made later at the same path does not have it.
  if (PropertyBlockBase* block = FindBlock(path)) {
    AddListener(block, listener);
    return;
  }
  impl_->pathListeners.emplace_back(path, listener);
  if (!listener->pools_.Contains(this)) listener->pools_.PushBack(this);
}

void PropertyPool::AddCallObserver(PropertyCallObserver* observer) {
  auto& list = impl_->callObservers;
  if (observer && std::find(list.begin(), list.end(), observer) == list.end()) list.push_back(observer);
}

void PropertyPool::RemoveCallObserver(PropertyCallObserver* observer) {
  auto& list = impl_->callObservers;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

void PropertyPool::NotifyCall(PropertyBlockFunction& block, bool after) {
  // Loops over a copy, so an observer may register or remove observers during the call.
  std::vector<PropertyCallObserver*> observers = impl_->callObservers;
  for (PropertyCallObserver* observer : observers) {
    if (after) {
      observer->OnAfterCall(block);
    } else {
      observer->OnBeforeCall(block);
    }
  }
}

void PropertyPool::QueueChanged(PropertyBlockBase* block, bool created) {
  // Set even if the block is already queued, so a pending change turns into a creation. Further
  // changes before the dispatch merge into the one entry.
  if (created) block->announceCreated_ = true;
  if (block->queued_) return;
  block->queued_ = true;
  block->flags_ |= PropertyFlags::Changed;
  ++block->refCount_;  // the queue's
  impl_->queue.push_back(block);
}

std::size_t PropertyPool::GetQueuedChangeCount() const { return impl_->queue.size(); }

// Delivers queued changes in rounds. With B linked to A, round one copies A into B and calls A's
// listeners; B, marked changed by that copy, gets its turn in round two.
void PropertyPool::DispatchChanges(const void* argument) {
  for (int round = 0; round < kMaxDispatchRounds && !impl_->queue.empty(); ++round) {
    std::vector<PropertyBlockBase*> batch;
    // The queue is swapped out, so changes made by listeners collect for the next round and do not
    // disturb this loop.
    batch.swap(impl_->queue);
    for (PropertyBlockBase* block : batch) {
      // Reset before the callbacks, so a listener that changes this same block can queue it again.
      block->queued_ = false;
      block->flags_ &= ~PropertyFlags::Changed;
      const bool created = block->announceCreated_;
      block->announceCreated_ = false;

      // Blocks linked to this one follow its value.
      auto follow = impl_->followers.find(block);
      if (follow != impl_->followers.end()) {
        auto list = follow->second;
        for (auto& entry : list) {
          PropertyBlockBase* linked = entry.first;
          bool copied = entry.second < 0 ? linked->CopyValueFrom(*block)
                                         : linked->AssignElementFrom(entry.second, *block);
          if (copied) linked->MarkChanged(0);
        }
      }

      // The key selects whose listeners are called, while the block passed to them is the one that
      // changed: a table's listener receives the child.
      auto notify = [&](const PropertyBlockBase* key, bool asCreated) {
        auto it = impl_->listeners.find(key);
        if (it == impl_->listeners.end() || it->second.empty()) return;
        // Callbacks may add or remove listeners, so the loop runs over a copy and looks each one
        // up again before calling it.
        std::vector<PropertyListener*> list = it->second;
        for (PropertyListener* listener : list) {
          // Skip listeners removed by an earlier call of this round.
          auto current = impl_->listeners.find(key);
          if (current == impl_->listeners.end() ||
              std::find(current->second.begin(), current->second.end(), listener) == current->second.end()) {
            continue;
          }
          if (asCreated) {
            listener->OnPropertyCreated(*block, argument);
          } else {
            listener->OnPropertyChanged(*block, argument);
          }
        }
      };
      notify(block, created);
      // The direct parent's listeners hear of it as a change, even if the block is new. Tables
      // further up are not told.
      if (block->parent_) notify(block->parent_, false);
      if (block->GetType() == PROPERTY_TABLE) {
        if (ResourceBase* resource = static_cast<PropertyBlockTable*>(block)->FindChangeResource()) {
          resource->NotifyListeners(ResourceEvent::Changed);
        }
      }
      // Drops the queue's reference, which kept the block alive through the callbacks and may be
      // the last one.
      Release(block);
    }
  }
}

// ---------------------------------------------------------------------------

uint32_t PropertyPool::ReserveChangeBit() {
  // Hands out the lowest free bit, or 0 when all are taken.
  for (uint32_t bit = PropertyFlags::ChangeBitFirst; bit <= PropertyFlags::ChangeBitLast; bit <<= 1) {
    if (!(reservedChangeBits_ & bit)) {
      reservedChangeBits_ |= bit;
      return bit;
    }
  }
  return 0;
}

// The mask keeps bits outside the change range from having an effect, and passing 0 does nothing.
void PropertyPool::ReleaseChangeBit(uint32_t bit) { reservedChangeBits_ &= ~(bit & PropertyFlags::ChangeBits); }

void PropertyPool::RegisterWritingContext(void* context) {
  auto& list = impl_->writingContexts;
  if (context && std::find(list.begin(), list.end(), context) == list.end()) list.push_back(context);
}

void PropertyPool::UnregisterWritingContext(void* context) {
  auto& list = impl_->writingContexts;
  list.erase(std::remove(list.begin(), list.end(), context), list.end());
}

PropertyPath ReadPathOrText(const PropertyPath& path) {
  PropertyPool* pool = PropertyPool::GetCurrent();
  if (!pool) return PropertyPath();
  // A value stored as a path is returned as it is. Otherwise a string value is parsed as a dotted
  // path, and a missing or empty one gives the empty path.
  if (const PropertyPath* typed = pool->GetValuePtr<PropertyPath>(path)) return *typed;
  const String text = pool->GetString(path, String());
  return text.IsEmpty() ? PropertyPath() : PropertyPath(text.c_str());
}

}  // namespace KCORE
