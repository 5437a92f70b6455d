#pragma once
// How one replicated object refers to another: by 16-bit object id inside a
// collection, with the object cached once found. A strong handle holds one
// reference on the object it caches; a weak one never counts. An id whose
// object has not arrived yet resolves to null (the collection keeps a
// placeholder under it) and to the object once its create has come. A handle
// naming an object that leaves its collection or is destroyed becomes null.

#include <cstdint>

#include "knet/replication/ReplicatedObject.h"

namespace NETWORK {

class ReplicatedObjectHandle {
 public:
  explicit ReplicatedObjectHandle(bool weak = false) : weak_(weak) {}
  ReplicatedObjectHandle(ReplicatedObject* object, bool weak);
  explicit ReplicatedObjectHandle(ReplicatedObject* object) : ReplicatedObjectHandle(object, false) {}
  ReplicatedObjectHandle(const ReplicatedObjectHandle& other) : ReplicatedObjectHandle(other, other.weak_) {}
  ReplicatedObjectHandle(const ReplicatedObjectHandle& other, bool weak);
  ~ReplicatedObjectHandle();
  // Takes id, object and pending state; keeps its own weak flag and its
  // collection (the other's when it has none).
  ReplicatedObjectHandle& operator=(const ReplicatedObjectHandle& other);

  // Releases what it holds and names the id; resolves at once.
  void SetId(uint16_t id);
  // Copies the cached object's current id (a local object gets its id when
  // added to a collection).
  void RefreshId();
  ReplicatedObject* Resolve();
  template <class T>
  T* ResolveAs() {
    return dynamic_cast<T*>(Resolve());
  }

  uint16_t GetId() const { return id_; }
  bool IsNull() const { return id_ == kNullObjectId; }
  bool IsPending() const { return pending_; }
  bool IsWeak() const { return weak_; }
  ReplicatedObjectCollection* GetCollection() const { return collection_; }
  void SetCollection(ReplicatedObjectCollection* collection) { collection_ = collection; }
  // The cached object, without a lookup.
  ReplicatedObject* GetCached() const { return object_; }

 private:
  friend class ReplicatedObject;
  friend class ReplicatedObjectCollection;

  // Links to the object and, when strong, takes a reference.
  void Cache(ReplicatedObject* object);
  // Unlinks and, when strong, releases (which may destroy the object).
  void Uncache();
  // The object is going or leaving: unlink without counting, become null.
  void Detach();

  ReplicatedObject* object_ = nullptr;
  uint16_t id_ = kNullObjectId;
  bool pending_ = false;
  bool weak_ = false;
  ReplicatedObjectCollection* collection_ = nullptr;
  ReplicatedObjectHandle* prev_ = nullptr;
  ReplicatedObjectHandle* next_ = nullptr;
};

class WeakReplicatedObjectHandle : public ReplicatedObjectHandle {
 public:
  WeakReplicatedObjectHandle() : ReplicatedObjectHandle(true) {}
  explicit WeakReplicatedObjectHandle(ReplicatedObject* object) : ReplicatedObjectHandle(object, true) {}
  WeakReplicatedObjectHandle(const WeakReplicatedObjectHandle& other) : ReplicatedObjectHandle(other, true) {}
  WeakReplicatedObjectHandle& operator=(const ReplicatedObjectHandle& other) {
    ReplicatedObjectHandle::operator=(other);
    return *this;
  }
  WeakReplicatedObjectHandle& operator=(const WeakReplicatedObjectHandle& other) {
    ReplicatedObjectHandle::operator=(other);
    return *this;
  }
};

}  // namespace NETWORK
