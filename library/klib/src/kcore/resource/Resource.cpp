/*
 * Reference-counted resources keep a list of listeners, and a handle can own a share in both. The
 * handle's word holds a flag for having no reference and, in the kIdMask bits, the id of its
 * listener record. Copying a handle adds to both counts, moving passes them on, and Reset gives
 * them back. Notify works from a snapshot of ids, so the list may change while callbacks run.
 */
#include "kcore/resource/Resource.h"

#include "kcore/thread/LoadingLocker.h"

namespace KCORE {

ResourceBase::ResourceBase(const char* name) : name_(name ? name : "") {}

ResourceBase::~ResourceBase() = default;

void ResourceBase::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
  // reference. The acquire-release order makes the other threads' earlier writes visible before
  // teardown.
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The flag below is read after this call, so the object must still exist when the handler
  // returns.
  if (handler_) handler_->OnUnreferenced(this);
  if (destroyWhenUnreferenced_) delete this;
}

uint32_t ResourceBase::AddListener(ResourceCallback callback, void* object, void* context) {
  std::lock_guard<std::recursive_mutex> guard(listenerLock_);
  uint32_t id = nextListenerId_;
  // Ids run from 1 to kIdMask and then start again at 1; 0 stays free to mean "no listener" in a
  // handle's word.
  nextListenerId_ = nextListenerId_ >= ResourceHandle::kIdMask ? 1 : nextListenerId_ + 1;
  listeners_.PushBack({id, 1, callback, object, context});
  return id;
}

void ResourceBase::AddListenerRef(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(listenerLock_);
  for (ListenerRecord& record : listeners_) {
    if (record.id == id) {
      ++record.uses;
      return;
    }
  }
}

void ResourceBase::RemoveListenerRef(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(listenerLock_);
  for (std::size_t i = 0; i < listeners_.Size(); ++i) {
    if (listeners_[i].id == id) {
      if (--listeners_[i].uses == 0) listeners_.EraseAt(i);
      return;
    }
  }
}

void ResourceBase::NotifyListenersOnce(uint32_t event) { Notify(event, true); }

void ResourceBase::NotifyListeners(uint32_t event) { Notify(event, false); }

void ResourceBase::Notify(uint32_t event, bool once) {
  // Listeners may add or remove records (or release the resource) while they run.
  AddRef();
  // Only ids present now are notified: a listener added by a callback waits for the next event.
  Array<uint32_t> ids;
  {
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    ids.Reserve(listeners_.Size());
    for (const ListenerRecord& record : listeners_) ids.PushBack(record.id);
  }
  for (uint32_t id : ids) {
    ResourceCallback callback = nullptr;
    void* object = nullptr;
    void* context = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(listenerLock_);
      // Each id is looked up afresh, because an earlier callback may have removed it or shifted
      // the indexes.
      for (std::size_t i = 0; i < listeners_.Size(); ++i) {
        const ListenerRecord& record = listeners_[i];
        if (record.id == id) {
          callback = record.callback;
          object = record.object;
          context = record.context;
          // The record goes whatever its use count. A handle that still carries the id finds
          // nothing to remove later, which RemoveListenerRef accepts.
          if (once) listeners_.EraseAt(i);
          break;
        }
      }
    }
    if (callback) callback(object, context, *this, event);
  }
  // This may drop the last reference and destroy the object, so no member may be touched after it.
  Release();
}

std::size_t ResourceBase::GetListenerCount() const {
  std::lock_guard<std::recursive_mutex> guard(listenerLock_);
  return listeners_.Size();
}

// ---------------------------------------------------------------------------

ResourceHandle::ResourceHandle(ResourceBase* resource, bool takeReference) : resource_(resource) {
  if (resource_ && takeReference) {
    resource_->AddRef();
    idWord_ = 0;
  }
}

ResourceHandle::ResourceHandle(const ResourceHandle& other) : resource_(other.resource_), idWord_(other.idWord_) {
  if (!resource_) return;
  if (!(idWord_ & kNoReference)) resource_->AddRef();
  if (idWord_ & kIdMask) resource_->AddListenerRef(idWord_ & kIdMask);
}

ResourceHandle::ResourceHandle(ResourceHandle&& other) noexcept
    : resource_(other.resource_), idWord_(other.idWord_) {
  other.resource_ = nullptr;
  other.idWord_ = kNoReference;
}

ResourceHandle& ResourceHandle::operator=(const ResourceHandle& other) {
  if (this != &other) {
    // The copy takes its shares before the old ones are released, so a resource common to both
    // handles cannot reach zero in between.
    ResourceHandle copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ResourceHandle& ResourceHandle::operator=(ResourceHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    resource_ = other.resource_;
    idWord_ = other.idWord_;
    other.resource_ = nullptr;
    other.idWord_ = kNoReference;
  }
  return *this;
}

void ResourceHandle::Reset() {
  // The handle is emptied first, so code run by the release sees it empty. The listener goes
  // before the reference, since Release may destroy the resource.
  ResourceBase* resource = resource_;
  uint32_t word = idWord_;
  resource_ = nullptr;
  idWord_ = kNoReference;
  if (!resource) return;
  if (word & kIdMask) resource->RemoveListenerRef(word & kIdMask);
  if (!(word & kNoReference)) resource->Release();
}

uint32_t ResourceHandle::SetCallback(ResourceCallback callback, void* object, void* context) {
  if (!resource_) return idWord_;
  // Gives up only this handle's use; copies that share the old record keep it. A null callback
  // stops after this removal.
  if (idWord_ & kIdMask) resource_->RemoveListenerRef(idWord_ & kIdMask);
  idWord_ &= ~kIdMask;
  if (callback) idWord_ |= resource_->AddListener(callback, object, context) & kIdMask;
  return idWord_;
}

// ---------------------------------------------------------------------------

LoadingLockerDummy& LoadingLockerDummy::Instance() {
  static LoadingLockerDummy instance;
  return instance;
}

}  // namespace KCORE
