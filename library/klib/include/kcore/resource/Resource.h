#pragma once
// Loadable resources, their handlers and counted handles on them.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kcore/container/Array.h"
#include "kcore/text/String.h"

namespace KENGINE {
class ComponentLoader;
}

namespace KCORE {

class ResourceBase;
class ResourceHandler;
class LoadingLockerBase;

// Called when a resource notifies its listeners (after a load or a change).
using ResourceCallback = void (*)(void* object, void* context, ResourceBase& resource, uint32_t event);

// A listener of resource changes whose notification does nothing by default.
class ResourceListener {
 public:
  virtual ~ResourceListener() = default;
  virtual void OnResourceChanged() {}
};

// Tells resources apart by their kind: a resource calls the operation of
// its own kind. Every operation does nothing by default.
class ResourceVisitor {
 public:
  virtual ~ResourceVisitor() = default;
  virtual void VisitResource(ResourceBase& /*resource*/) {}
  virtual void VisitComponentLoader(KENGINE::ComponentLoader& /*loader*/) {}
};

// Event codes of NotifyListeners.
namespace ResourceEvent {
constexpr uint32_t Loaded = 1;
constexpr uint32_t Changed = 2;
constexpr uint32_t Reloaded = 3;
}  // namespace ResourceEvent

class ResourceBase {
 public:
  explicit ResourceBase(const char* name = "");
  ResourceBase(const ResourceBase&) = delete;
  ResourceBase& operator=(const ResourceBase&) = delete;
  virtual ~ResourceBase();

  // Whether the resource has finished loading.
  virtual bool IsLoaded() const { return true; }
  // Calls the visitor's operation for this kind of resource.
  virtual void Accept(ResourceVisitor& visitor) { visitor.VisitResource(*this); }

  const String& GetName() const { return name_; }
  ResourceHandler* GetHandler() const { return handler_; }
  void SetHandler(ResourceHandler* handler) { handler_ = handler; }
  // When set, the last Release deletes the resource (after the handler heard of it).
  void SetDestroyWhenUnreferenced(bool destroy) { destroyWhenUnreferenced_ = destroy; }

  void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; at zero the handler's OnUnreferenced runs and, when
  // destroy-when-unreferenced is set, the resource is deleted.
  void Release();
  int GetRefCount() const { return refCount_.load(std::memory_order_relaxed); }

  // Registers a listener record (use count 1) and returns its id (never 0,
  // below 0x80000000).
  uint32_t AddListener(ResourceCallback callback, void* object, void* context = nullptr);
  void AddListenerRef(uint32_t id);
  // Drops one use of the record; it goes at zero. Unknown ids are ignored.
  void RemoveListenerRef(uint32_t id);
  // Calls every listener record (records removed meanwhile are skipped).
  void NotifyListeners(uint32_t event);
  // As NotifyListeners, dropping each record once called: every listener
  // hears the event once, later ones only on the next notification.
  void NotifyListenersOnce(uint32_t event);
  std::size_t GetListenerCount() const;

 private:
  void Notify(uint32_t event, bool once);

  struct ListenerRecord {
    uint32_t id;
    uint32_t uses;
    ResourceCallback callback;
    void* object;
    void* context;
  };

  String name_;
  ResourceHandler* handler_ = nullptr;
  std::atomic<int> refCount_{0};
  bool destroyWhenUnreferenced_ = false;
  uint32_t nextListenerId_ = 1;
  mutable std::recursive_mutex listenerLock_;
  Array<ListenerRecord> listeners_;
};

// A counted handle: the resource and a listener id word (bits 0-30 the id,
// bit 31 set when the handle holds no reference on the resource).
class ResourceHandle {
 public:
  static constexpr uint32_t kNoReference = 0x80000000u;
  static constexpr uint32_t kIdMask = 0x7FFFFFFFu;

  ResourceHandle() = default;
  // Takes one reference on the resource unless `takeReference` is false.
  explicit ResourceHandle(ResourceBase* resource, bool takeReference = true);
  ResourceHandle(const ResourceHandle& other);
  ResourceHandle(ResourceHandle&& other) noexcept;
  ResourceHandle& operator=(const ResourceHandle& other);
  ResourceHandle& operator=(ResourceHandle&& other) noexcept;
  ~ResourceHandle() { Reset(); }

  // Drops the listener reference (id not 0) and the resource reference (bit 31 clear).
  void Reset();

  ResourceBase* Get() const { return resource_; }
  ResourceBase* operator->() const { return resource_; }
  explicit operator bool() const { return resource_ != nullptr; }
  bool IsLoaded() const { return resource_ != nullptr && resource_->IsLoaded(); }
  uint32_t GetIdWord() const { return idWord_; }
  uint32_t GetListenerId() const { return idWord_ & kIdMask; }

  // Registers (object, callback) on the resource, replacing this handle's
  // previous registration; returns the id word.
  uint32_t SetCallback(ResourceCallback callback, void* object, void* context = nullptr);

 private:
  ResourceBase* resource_ = nullptr;
  uint32_t idWord_ = kNoReference;
};

// The base of resource handlers, updated by the resource manager.
class ResourceHandler {
 public:
  virtual ~ResourceHandler() = default;
  // One update pass (on the thread that updates the resource manager).
  virtual void Update(LoadingLockerBase* locker) = 0;
  virtual void Reserved() {}
  // Whether the handler is idle.
  virtual bool IsDone() const = 0;
  // A resource's last reference went.
  virtual void OnUnreferenced(ResourceBase*) {}
  // Asked to stop its work.
  virtual void Stop() {}
};

}  // namespace KCORE
