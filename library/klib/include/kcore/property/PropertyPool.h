#pragma once
// Property pools: the stores of property blocks. Every thread has a current
// pool (kept in its thread context); all property reads and writes of a thread
// go to it. Each pool has its own lock, held by the thread whose current pool
// it is, so a pool is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KCORE {

class PropertyPool;
class ResourceHandlerDatabase;

// Told of created and changed blocks at the pool's change dispatch. Its
// destructor removes every registration.
class PropertyListener {
 public:
  PropertyListener() = default;
  PropertyListener(const PropertyListener&) = delete;
  PropertyListener& operator=(const PropertyListener&) = delete;
  virtual ~PropertyListener();

  virtual void OnPropertyCreated(PropertyBlockBase& /*block*/, const void* /*argument*/) {}
  virtual void OnPropertyChanged(PropertyBlockBase& /*block*/, const void* /*argument*/) {}

  // Registers for a block of the current pool.
  void Listen(PropertyBlockBase* block);
  void StopListening(PropertyBlockBase* block);

 private:
  friend class PropertyPool;
  Array<PropertyPool*> pools_;  // pools holding registrations of this listener
};

namespace PropertyPoolCreation {
// Creation flags of PropertyPool::Create (also stored on the blocks).
constexpr uint32_t Reader = 0x2;  // only asks: a new block is a placeholder
constexpr uint32_t Persistent = 0x4;
constexpr uint32_t DatabaseDefinition = 0x84;
constexpr uint32_t DatabaseHashDefinition = 0xA4;
constexpr uint32_t LinkedProperty = 0x86;
}  // namespace PropertyPoolCreation

class PropertyPool {
 public:
  // Builds a block in `memory` (of the size given with the factory) from `value`.
  using BlockFactory = PropertyBlockBase* (*)(void* memory, const void* value);

  explicit PropertyPool(const char* name = "");
  PropertyPool(const PropertyPool&) = delete;
  PropertyPool& operator=(const PropertyPool&) = delete;
  ~PropertyPool();

  // Creates the default pool and makes it current on the calling thread.
  static void InitializeSystem();
  // Makes the default pool current, then destroys it and the named pools.
  static void ShutdownSystem();
  static PropertyPool* GetDefault();
  // True while the pool exists (its blocks may be touched).
  static bool IsAlive(const PropertyPool* pool);
  // The calling thread's current pool (null when none).
  static PropertyPool* GetCurrent();
  // Leaves the previous current pool's lock and enters the new one's (null
  // only leaves). Blocks while another thread holds the pool.
  static void MakeCurrent(PropertyPool* pool);
  // As MakeCurrent, but fails (changing nothing) when another thread holds it.
  static bool TryMakeCurrent(PropertyPool* pool);
  // "" selects the default pool; false when no pool has the name.
  static bool MakeCurrentByName(const char* name);
  // Named pools, owned by the system.
  static PropertyPool* CreateNamed(const char* name);
  static PropertyPool* FindNamed(const char* name);
  static bool DestroyNamed(const char* name);

  const String& GetName() const { return name_; }
  // True when a thread other than the caller holds this pool.
  bool IsHeldByOtherThread() const;

  // Typed get-or-create. Returns the block at the path, made with its missing
  // parent tables when absent, and tracked with the database of its path; the
  // caller holds one reference on it.
  // - flags with Reader (2): an existing block is returned unchanged; a new one
  //   is a placeholder (flag 2) holding the given value.
  // - otherwise a definition: the value is stored when the block is new or a
  //   placeholder (which loses flag 2 and takes the definition's creation
  //   flags 4, 0x20 and 0x80); a defined block keeps its value.
  // `existed` is false when this call created the block or took a placeholder
  // over. A block of another type (or array form) at the path, or a value
  // where a table is needed, is a fatal error; the result is then null.
  template <typename T>
  PropertyBlock<T>* Create(const PropertyPath& path, const T& value, bool* existed = nullptr, uint32_t flags = 0);
  template <typename T>
  PropertyArrayBlock<T>* CreateArray(const PropertyPath& path, const Array<T>& value, bool* existed = nullptr,
                                     uint32_t flags = 0);
  PropertyBlockTable* CreateTable(const PropertyPath& path, bool* existed = nullptr, uint32_t flags = 0);
  PropertyBlockFunction* CreateFunction(const PropertyPath& path, bool* existed = nullptr, uint32_t flags = 0);

  // The untyped core of the creators: `write` tells whether the caller is to
  // store its value (new block, or a placeholder taken over; never a table).
  // `make` builds a block of the type, `size` bytes, from `value` when one
  // is needed.
  PropertyBlockBase* GetOrCreate(const PropertyPath& path, bool* existed, bool* write, PropertyType type,
                                 bool isArray, uint32_t flags, std::size_t size, BlockFactory make,
                                 const void* value);

  // The block at the path or null; takes no reference.
  PropertyBlockBase* FindBlock(const PropertyPath& path) const;
  bool Exists(const PropertyPath& path) const { return FindBlock(path) != nullptr; }
  // Starts fetching what a lookup of the path touches first: a loader about
  // to create many blocks lets their lookups overlap.
  void PrefetchBlock(const PropertyPath& path) const;
  PropertyBlockTable* FindTable(const PropertyPath& path) const;

  // Address of the value of the block at the path (element `index` of an
  // array), or null when there is no such block or element or the type differs.
  template <typename T>
  T* GetValuePtr(const PropertyPath& path, int index = 0) const;
  // The text at the path (element `index` of a string array), or the fallback
  // when there is no string block there.
  const String& GetString(const PropertyPath& path, const String& fallback, int index = 0) const;
  // Writes the value at the path, creating the block when missing; marks it changed.
  template <typename T>
  bool SetValue(const PropertyPath& path, const T& value);

  // Drops one reference; the last one destroys the block.
  void Release(PropertyBlockBase* block);

  // Assigns the value of the source block to the existing destination block
  // (same type and array form); marks it changed. False when either is missing.
  bool CopyValue(const PropertyPath& destination, const PropertyPath& source, uint32_t assignFlags = 16);

  // Records the block with the database that holds its path (made on demand).
  void TrackBlock(PropertyBlockBase* block);

  // Links `block` to `target`: with index -1 the whole value of the target is
  // copied into the block, which is marked linked (0x800); with an index and
  // `append`, the target's value is appended to the block's array and that
  // element is linked. The target is marked as a link target (0x1000). When
  // the target changes, linked blocks follow it at the next change dispatch.
  bool BindDatabaseBlock(PropertyBlockBase* block, PropertyBlockBase* target, int index, bool append);
  // The path of the block to which the whole value (-1) or an element is
  // linked; empty when none.
  PropertyPath GetLinkPath(const PropertyBlockBase* block, int index) const;
  bool HasElementLink(const PropertyBlockBase* block, int index) const;

  // Change notification.
  void AddListener(PropertyBlockBase* block, PropertyListener* listener);
  void RemoveListener(PropertyBlockBase* block, PropertyListener* listener);
  // Registers for the block at the path, or, while it does not exist, waits
  // for its creation (reported through OnPropertyCreated).
  void AddPathListener(const PropertyPath& path, PropertyListener* listener);
  void AddCallObserver(PropertyCallObserver* observer);
  void RemoveCallObserver(PropertyCallObserver* observer);
  // Delivers the changes collected since the last call. `argument` (the frame
  // record) is handed to the listeners.
  void DispatchChanges(const void* argument = nullptr);
  std::size_t GetQueuedChangeCount() const;

  // Writing contexts of the serialisers: one change bit each, from 0x4000 to
  // 0x2000000; 0 when all are taken.
  uint32_t ReserveChangeBit();
  void ReleaseChangeBit(uint32_t bit);
  void RegisterWritingContext(void* context);
  void UnregisterWritingContext(void* context);
  uint32_t GetReservedChangeBits() const { return reservedChangeBits_; }

  // The root table (the empty path), made on first use.
  PropertyBlockTable* GetRootTable();
  // The pool's database handler, made on first use (and added to the resource
  // manager when one exists).
  ResourceHandlerDatabase* GetResourceHandler();
  ResourceHandlerDatabase* FindResourceHandler() const { return handler_.get(); }

  std::size_t GetBlockCount() const;

 private:
  friend class PropertyBlockBase;
  friend class PropertyBlockFunction;
  struct Impl;

  void QueueChanged(PropertyBlockBase* block, bool created);
  void DestroyBlock(PropertyBlockBase* block);
  // Blocks live in the pool's own slabs, one per size class: they are made
  // and released by the thousand on loads, and the slabs go with the pool.
  PropertyBlockBase* MakeBlock(std::size_t size, BlockFactory make, const void* value);
  PropertyBlockTable* MakeTable();
  void FreeBlock(PropertyBlockBase* block);
  void NotifyCall(PropertyBlockFunction& block, bool after);
  PropertyBlockTable* GetOrCreateParent(const PropertyPath& path, uint32_t flags);

  String name_;
  std::recursive_mutex lock_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<ResourceHandlerDatabase> handler_;
  uint32_t reservedChangeBits_ = 0;
};

// ---------------------------------------------------------------------------

template <typename T>
PropertyBlock<T>* PropertyPool::Create(const PropertyPath& path, const T& value, bool* existed, uint32_t flags) {
  bool write = false;
  PropertyBlockBase* block = GetOrCreate(
      path, existed, &write, PropertyTypeOf<T>::value, false, flags, sizeof(PropertyBlock<T>),
      [](void* memory, const void* v) -> PropertyBlockBase* {
        return new (memory) PropertyBlock<T>(*static_cast<const T*>(v));
      },
      &value);
  auto* typed = static_cast<PropertyBlock<T>*>(block);
  if (typed && write) typed->StoreValue(value);
  return typed;
}

template <typename T>
PropertyArrayBlock<T>* PropertyPool::CreateArray(const PropertyPath& path, const Array<T>& value, bool* existed,
                                                 uint32_t flags) {
  bool write = false;
  PropertyBlockBase* block = GetOrCreate(
      path, existed, &write, PropertyTypeOf<T>::value, true, flags, sizeof(PropertyArrayBlock<T>),
      [](void* memory, const void* v) -> PropertyBlockBase* {
        return new (memory) PropertyArrayBlock<T>(*static_cast<const Array<T>*>(v));
      },
      &value);
  auto* typed = static_cast<PropertyArrayBlock<T>*>(block);
  if (typed && write) typed->StoreValue(value);
  return typed;
}

template <typename T>
T* PropertyPool::GetValuePtr(const PropertyPath& path, int index) const {
  PropertyBlockBase* block = FindBlock(path);
  if (!block || block->GetType() != PropertyTypeOf<T>::value) return nullptr;
  return static_cast<T*>(block->GetValueAddress(index));
}

template <typename T>
bool PropertyPool::SetValue(const PropertyPath& path, const T& value) {
  PropertyBlock<T>* block = Create<T>(path, value, nullptr, 0);
  if (!block) return false;
  block->SetValue(value);
  Release(block);
  return true;
}

template <typename T>
PropertyBlockBase* PropertyBlock<T>::CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                                uint32_t flags) const {
  return pool.Create<T>(path, value_, existed, flags);
}

template <typename T>
PropertyBlockBase* PropertyArrayBlock<T>::CreateCopy(PropertyPool& pool, const PropertyPath& path, bool* existed,
                                                     uint32_t flags) const {
  return pool.CreateArray<T>(path, value_, existed, flags);
}

// A setting the rules may write as a path or as text, from the current
// pool; empty when it is neither (or there is no pool).
PropertyPath ReadPathOrText(const PropertyPath& path);

}  // namespace KCORE
