/*
 * Refers to a replicated object by id and, once it has been found, by pointer. Resolve gets the
 * pointer from the collection, and Cache and Detach link the handle into and out of the list of
 * handles that the object itself heads. A handle that is not weak also holds one reference for as
 * long as it is linked. While the object found still has class id 0 the handle is pending: it is
 * linked already, but Resolve returns null.
 */
#include "knet/replication/ReplicatedObjectHandle.h"

namespace NETWORK {

ReplicatedObjectHandle::ReplicatedObjectHandle(ReplicatedObject* object, bool weak) : weak_(weak) {
  if (!object) return;
  id_ = object->GetId();
  collection_ = object->GetCollection();
  Cache(object);
}

ReplicatedObjectHandle::ReplicatedObjectHandle(const ReplicatedObjectHandle& other, bool weak)
    : id_(other.id_), pending_(other.pending_), weak_(weak), collection_(other.collection_) {
  if (other.object_) Cache(other.object_);
  Resolve();
}

ReplicatedObjectHandle::~ReplicatedObjectHandle() { Uncache(); }

ReplicatedObjectHandle& ReplicatedObjectHandle::operator=(const ReplicatedObjectHandle& other) {
  if (this == &other) return *this;
  ReplicatedObject* object = other.object_;
  // The same object stays cached: its count must not pass through 0.
  if (object != object_) {
    Uncache();
    if (object) Cache(object);
  }
  id_ = other.id_;
  pending_ = other.pending_;
  // A handle that has a collection keeps it on assignment; only one without takes over the
  // other's.
  if (!collection_) collection_ = other.collection_;
  Resolve();
  return *this;
}

void ReplicatedObjectHandle::SetId(uint16_t id) {
  // Resolve returns a cached object without comparing ids, so the old one has to go before the id
  // changes.
  Uncache();
  id_ = id;
  pending_ = false;
  Resolve();
}

void ReplicatedObjectHandle::RefreshId() {
  if (object_) id_ = object_->GetId();
}

ReplicatedObject* ReplicatedObjectHandle::Resolve() {
  if (id_ == kNullObjectId) return nullptr;
  // With kNoObjectId there is nothing to look up: the cached pointer alone names the object.
  if (id_ == kNoObjectId) return object_;
  if (pending_) {
    // A handle without a collection has nowhere to look.
    ReplicatedObject* found = collection_ ? collection_->FindOrCreateObject(id_) : nullptr;
    if (!found) return nullptr;
    // The collection is asked again on each call while pending, and may by now hold a different
    // object under this id; the link then moves to that one.
    if (found != object_) {
      Uncache();
      Cache(found);
    }
    if (found->GetClassId() == 0) return nullptr;
    pending_ = false;
    return found;
  }
  if (object_) return object_;
  ReplicatedObject* found = collection_ ? collection_->FindOrCreateObject(id_) : nullptr;
  if (!found) return nullptr;
  Cache(found);
  if (found->GetClassId() == 0) {
    pending_ = true;
    return nullptr;
  }
  return found;
}

void ReplicatedObjectHandle::Cache(ReplicatedObject* object) {
  object_ = object;
  prev_ = nullptr;
  next_ = object->handles_;
  if (next_) next_->prev_ = this;
  object->handles_ = this;
  if (!weak_) object->AddReference();
}

void ReplicatedObjectHandle::Detach() {
  if (!object_) return;
  if (prev_) prev_->next_ = next_;
  else object_->handles_ = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  object_ = nullptr;
}

void ReplicatedObjectHandle::Uncache() {
  ReplicatedObject* object = object_;
  if (!object) return;
  // Detach clears object_, hence the copy above. Unlinking comes before the release, so that an
  // object that goes away with its last reference no longer lists this handle.
  Detach();
  if (!weak_) object->ReleaseReference();
}

}  // namespace NETWORK
