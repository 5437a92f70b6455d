/*
 * Keeps objects in step between peers: an object's properties are packed into update messages, and
 * a collection announces objects, routes incoming messages to them and creates remote copies.
 * Properties attach themselves to their object during construction, and that order gives their
 * bits in the update mask. SendChanges sends changed properties and then notifies listeners;
 * received data go through HandleMessage, are decoded and committed, and notify in the same way.
 * An update may arrive before its object's create message, so a placeholder of class 0 holds the
 * id until then. Factories come from a registry whose positions are the class ids on the wire.
 */
#include "knet/replication/ReplicatedObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/memory/MemoryArenaPool.h"
#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedObjectHandle.h"

namespace NETWORK {

namespace {

// Set by the ReplicatedObject constructor, which runs before the members of a derived class are
// built, so that each BaseProperty can find its owner without being passed one.
thread_local ReplicatedObject* objectUnderConstruction = nullptr;
thread_local ReplicatedObjectCollection* currentReadCollection = nullptr;

// Restores the previous collection rather than null, so a read nested inside another leaves the
// outer one intact.
class ScopedReadCollection {
 public:
  explicit ScopedReadCollection(ReplicatedObjectCollection* collection) : previous_(currentReadCollection) {
    currentReadCollection = collection;
  }
  ~ScopedReadCollection() { currentReadCollection = previous_; }

 private:
  ReplicatedObjectCollection* previous_;
};

// Counts the bytes that hold endBit bits plus one closing byte: 20 bits fill 3 bytes and give 4.
// The reader leaves the closing byte out again.
uint32_t DataBytes(uint32_t endBit) { return endBit == 0 ? 0 : ((endBit - 1) >> 3) + 2; }

// The low word goes first: 40 properties are sent as 32 bits and then 8. ApplyUpdateMessage must
// read in the same order.
void WriteMask(KCORE::BitStream& stream, uint64_t mask, uint32_t n) {
  if (n > 32) {
    stream.WriteBits(uint32_t(mask), 32);
    stream.WriteBits(uint32_t(mask >> 32), n - 32);
  } else if (n > 0) {
    stream.WriteBits(uint32_t(mask), n);
  }
}

}  // namespace

ReplicatedObjectCollection* GetCurrentReadCollection() { return currentReadCollection; }

// ---------------------------------------------------------------- object

ReplicatedObject::ReplicatedObject() { objectUnderConstruction = this; }

ReplicatedObject::~ReplicatedObject() {
  if (objectUnderConstruction == this) objectUnderConstruction = nullptr;
  // RemoveObject already nulls the handles when it finds the object. The call after it covers an
  // object outside a collection, where the count no longer matters because the object is going
  // away.
  if (id_ != kNoObjectId && collection_) collection_->RemoveObject(this);
  NullHandles(false);
}

void* ReplicatedObject::operator new(std::size_t size) {
  void* block = KCORE::MemoryArenaPool::Allocate(kObjectArena, size);
  if (!block) K_FATAL("Out of replicated object memory");
  return block;
}

// Must name the same arena as operator new. Derived classes inherit the pair.
void ReplicatedObject::operator delete(void* block) { KCORE::MemoryArenaPool::Free(kObjectArena, block); }

// Turns the handles that point here into null handles, not pending ones. Detach takes a handle off
// the list, which is what lets the loop end. The count is lowered directly because
// ReleaseReference would delete the object while its remover still holds it.
void ReplicatedObject::NullHandles(bool countReleases) {
  while (ReplicatedObjectHandle* handle = handles_) {
    const bool strong = !handle->weak_;
    handle->Detach();
    handle->id_ = kNullObjectId;
    handle->pending_ = false;
    if (strong && countReleases && references_ > 0) --references_;
  }
}

void ReplicatedObject::ReleaseReference() {
  // Keeps the count from wrapping below zero. An object whose count is already 0, as a remote copy
  // starts, is not deleted by this call.
  if (references_ == 0) return;
  if (--references_ == 0) delete this;
}

// Packs properties from index first onwards into one message: mode 0 takes each of them, mode 1
// those that changed. Returns the index where the next message has to start, or the property count
// when none is left. The collection byte out[2] stays 0 for the caller to fill in.
uint32_t ReplicatedObject::BuildUpdateMessage(uint8_t* out, int mode, uint32_t* size, uint32_t first) {
  const uint32_t n = propertyCount_;
  uint8_t scratch[512] = {};
  KCORE::BitStream stream(scratch, sizeof(scratch));
  // Leaves one bit per property free at the front. The mask is written there last, once it is
  // known which properties fitted.
  stream.SetWritePosition(n);
  uint64_t mask = 0;
  uint32_t next = n;
  for (uint32_t i = first; i < n; ++i) {
    BaseProperty* property = properties_[i];
    if (!(mode == 0 || (mode == 1 && property->IsChanged()))) continue;
    const uint32_t before = stream.GetWritePosition();
    property->Write(stream, mode == 0);
    if (!stream.HasOverflowed() && DataBytes(stream.GetWritePosition()) <= kMaxUpdateDataBytes) {
      mask |= uint64_t(1) << i;
      continue;
    }
    // Withdraw it: it goes in a message of its own, or cannot go at all.
    stream.ClearOverflow();
    stream.SetWritePosition(before);
    // With an empty mask the property had the message to itself, so a further message would not
    // help and it is skipped.
    if (mask == 0) {
      KCORE::DebugPrint("Network", "Property %u of an object of class %u does not fit an update; not sent\n", i,
                        GetClassId());
      continue;
    }
    // The mask is not empty here, so next is greater than first and the sending loops advance with
    // each message.
    next = i;
    break;
  }
  const uint32_t endBit = stream.GetWritePosition();
  stream.SetWritePosition(0);
  WriteMask(stream, mask, n);
  const uint32_t d = DataBytes(endBit);
  const uint8_t* data = stream.GetData();
  out[0] = kMessageUpdateAll;
  // Counts what follows the first two bytes: the collection byte, two id bytes and d data bytes.
  // The whole message is therefore 5 + d bytes, as the receiver checks.
  out[1] = uint8_t(3 + d);
  out[2] = 0;
  WriteU16LE(out + 3, id_);
  std::memcpy(out + 5, data, d);
  // The byte past the last bit is never read; keep it zero.
  if (d) out[5 + d - 1] = 0;
  // Clears what a withdrawn property may have left behind the last valid bit. With endBit 20 the
  // shift is 4, and 0xFF00 >> 4 cut to a byte is 0xF0, keeping the upper four bits.
  if (d >= 2 && (endBit & 7) != 0) out[5 + d - 2] &= uint8_t(0xFF00u >> (endBit & 7));
  if (size) *size = 5 + d;
  return next;
}

// Works in two phases so that an update applies as a whole or not at all: the properties named in
// the mask are decoded first, and committed only if none of them failed.
bool ReplicatedObject::ApplyUpdateMessage(const uint8_t* message, uint32_t size, std::string* why) {
  std::string local;
  if (!why) why = &local;
  if (size < 5 || uint32_t(message[1]) + 2 != size) {
    *why = "an update message of " + std::to_string(size) + " bytes is not a whole update";
    return false;
  }
  // The size test above guarantees that message[1] is at least 3, so this cannot wrap.
  const uint32_t d = uint32_t(message[1]) - 3;
  // The data end with a byte wholly beyond the last bit written.
  KCORE::BitStream stream;
  stream.AttachForReading(message + 5, d >= 2 ? d - 1 : 0);
  const uint32_t n = propertyCount_;
  uint64_t mask = 0;
  if (n > 0) {
    if (stream.GetUnreadBits() < n) {
      *why = "an update ends inside its property mask";
      return false;
    }
    if (n > 32) {
      mask = stream.ReadBits(32);
      mask |= uint64_t(stream.ReadBits(n - 32)) << 32;
    } else {
      mask = stream.ReadBits(n);
    }
  }
  uint32_t decoded = 0;
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) {
    if (!(mask >> i & 1)) continue;
    if (!properties_[i]->Decode(stream, why)) {
      *why = "property " + std::to_string(i) + " of class " + std::to_string(GetClassId()) + ": " + *why;
      ok = false;
      // The failing property is not counted in decoded, so it is dropped here; the loop below
      // drops those decoded before it.
      properties_[i]->DropDecoded();
      break;
    }
    decoded = i + 1;
  }
  if (!ok) {
    for (uint32_t i = 0; i < decoded; ++i) {
      if (mask >> i & 1) properties_[i]->DropDecoded();
    }
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (mask >> i & 1) properties_[i]->CommitDecoded();
  }
  DispatchChanged();
  return true;
}

// The flags are cleared after the callbacks, so OnPropertiesChanged and the listeners can still
// ask which properties changed.
void ReplicatedObject::DispatchChanged() {
  if (!changed_) return;
  OnPropertiesChanged();
  for (size_t i = 0; i < listeners_.size(); ++i) listeners_[i](*this);
  for (uint32_t i = 0; i < propertyCount_; ++i) {
    if (properties_[i]->IsChanged()) properties_[i]->ClearChanged();
  }
  changed_ = 0;
}

// Splits the changes over as many messages as they need. The flags stay set, and DispatchChanged
// has to follow to clear them.
void ReplicatedObject::SendChangedUpdate() {
  if (!changed_ || !collection_) return;
  uint32_t first = 0;
  do {
    uint8_t message[kMaxUpdateMessageBytes];
    uint32_t size = 0;
    first = BuildUpdateMessage(message, 1, &size, first);
    message[0] = kMessageUpdateChanged;
    message[2] = uint8_t(collection_->GetCollectionId());
    collection_->Broadcast(message, size);
  } while (first < propertyCount_);
}

// -------------------------------------------------------------- property

BaseProperty::BaseProperty() {
  ReplicatedObject* owner = objectUnderConstruction;
  if (!owner) K_FATAL("A replicated property is constructed outside a replicated object");
  if (owner->propertyCount_ >= ReplicatedObject::kMaxProperties) {
    K_FATAL("A replicated class holds more than %u properties", ReplicatedObject::kMaxProperties);
  }
  owner_ = owner;
  // The position in this array is the property's bit in the update mask. Reordering the members of
  // a replicated class therefore changes the wire format, and peers must agree on it.
  owner->properties_[owner->propertyCount_++] = this;
  owner->MarkChanged();
}

void BaseProperty::MarkChanged() {
  changed_ = changedThisPass_ = 1;
  if (owner_) owner_->MarkChanged();
}

// ------------------------------------------------------------ collection

ReplicatedObjectCollection::ReplicatedObjectCollection(uint32_t collectionId, bool open,
                                                       ReplicationTransport* transport)
    : collectionId_(collectionId), closed_(!open), transport_(transport) {
  // The adding methods refuse objects beyond kMaxObjects, so the list does not have to reallocate.
  objects_.reserve(kMaxObjects);
}

ReplicatedObjectCollection::~ReplicatedObjectCollection() {
  // Destroying one remote copy may release others (its handles), which
  // leave the list themselves; so take one at a time from the end. Objects
  // made here stay with their creators, detached as by Close.
  while (!objects_.empty()) {
    ReplicatedObject* object = objects_.back();
    if (object->remoteCopy_) {
      // Resets id_ as well, so the destructor run by the delete does not try to remove the object
      // a second time.
      RemoveObject(object);
      delete object;
    } else {
      objects_.pop_back();
      object->id_ = kNoObjectId;
      object->collection_ = nullptr;
    }
  }
  // Has to come after the loop: RemoveObject does nothing in a closed collection, and deleted
  // objects would stay in the list.
  closed_ = true;
}

void ReplicatedObjectCollection::Append(ReplicatedObject* object) {
  object->collection_ = this;
  objects_.push_back(object);
}

// Moves the counter past an id chosen elsewhere so that it is not handed out again: with the
// counter at 5, id 9 raises it to 10. The highest usable id, 0xFFFD, leaves it at 0xFFFE, where
// AddObject stops.
void ReplicatedObjectCollection::RaiseCounter(uint16_t id) {
  if (id == kNoObjectId || id == kNullObjectId) return;
  if (nextObjectId_ <= id) nextObjectId_ = uint16_t(id + 1);
}

// A local object gets the next id and is announced to the peers at once; its property values
// follow with SendChanges. A remote one keeps the id it already has and is not announced.
bool ReplicatedObjectCollection::AddObject(ReplicatedObject* object, bool remote) {
  if (closed_ || !object || object->collection_ || objects_.size() >= kMaxObjects) return false;
  if (!remote) {
    // The ids 0xFFFE and 0xFFFF mean something else.
    if (nextObjectId_ >= kNullObjectId) {
      KCORE::DebugPrint("Network", "Collection %u has given out every object id\n", collectionId_);
      return false;
    }
    Append(object);
    object->id_ = nextObjectId_++;
    object->ownerPeer_ = localPeer_;
    uint8_t message[kCreateMessageBytes] = {kMessageCreate, 5, uint8_t(collectionId_)};
    WriteU16LE(message + 3, object->id_);
    WriteU16LE(message + 5, uint16_t(object->GetClassId()));
    Broadcast(message, sizeof(message));
  } else {
    Append(object);
    // Building the properties marked the object as changed. Without this reset SendChanges would
    // send it back out.
    object->changed_ = 0;
  }
  RaiseCounter(object->id_);
  return true;
}

// For an id already settled elsewhere: nothing is broadcast, and an id in use is refused. The
// checks come before the first assignment, so a refused object is left untouched.
bool ReplicatedObjectCollection::AddObjectWithId(ReplicatedObject* object, uint16_t id) {
  if (closed_ || !object || object->collection_ || objects_.size() >= kMaxObjects) return false;
  if (id == kNoObjectId || id == kNullObjectId || FindObject(id)) return false;
  object->id_ = id;
  Append(object);
  object->changed_ = 0;
  RaiseCounter(id);
  return true;
}

// Neither deletes the object nor tells the peers.
void ReplicatedObjectCollection::RemoveObject(ReplicatedObject* object) {
  if (closed_ || !object) return;
  auto it = std::find_if(objects_.begin(), objects_.end(),
                         [&](ReplicatedObject* o) { return o == object; });
  if (it == objects_.end()) return;
  objects_.erase(it);
  object->id_ = kNoObjectId;
  object->collection_ = nullptr;
  // Handles reach it by id no more; the remover owns the object now.
  object->NullHandles(true);
}

ReplicatedObject* ReplicatedObjectCollection::FindObject(uint16_t id) const {
  for (ReplicatedObject* object : objects_) {
    if (object->id_ == id) return object;
  }
  return nullptr;
}

ReplicatedObject* ReplicatedObjectCollection::FindOrCreateObject(uint16_t id) {
  if (closed_ || id == kNoObjectId || id == kNullObjectId) return nullptr;
  if (ReplicatedObject* object = FindObject(id)) return object;
  if (objects_.size() >= kMaxObjects) return nullptr;
  // A plain ReplicatedObject stands in under this id until CreateFromMessage swaps in the real
  // one. SendChanges and SendAllTo pass over it because its class id is 0.
  auto* placeholder = new ReplicatedObject;
  placeholder->id_ = id;
  placeholder->changed_ = 0;
  placeholder->remoteCopy_ = true;
  Append(placeholder);
  return placeholder;
}

void ReplicatedObjectCollection::Refuse(int32_t sender, const std::string& why) {
  ++refused_;
  lastRefusal_ = "Collection " + std::to_string(collectionId_) + " refuses a message of peer " +
                 std::to_string(sender) + ": " + why;
  KCORE::DebugPrint("Network", "%s\n", lastRefusal_.c_str());
}

// False covers both messages meant for others and refused ones; only the latter are counted by
// Refuse. Byte 0 is the kind, byte 1 the number of bytes after the first two, byte 2 the
// collection. A create has 5 in byte 1 and 7 bytes in total.
bool ReplicatedObjectCollection::HandleMessage(const uint8_t* message, uint32_t size, int32_t sender) {
  if (closed_ || !message || size == 0) return false;
  const uint8_t kind = message[0];
  if (kind != kMessageUpdateAll && kind != kMessageUpdateChanged && kind != kMessageCreate &&
      kind != kMessageCreateSnapshot) {
    return false;
  }
  if (size < 3 || uint32_t(message[1]) + 2 != size) {
    Refuse(sender, "a message of kind " + std::to_string(kind) + " is cut short");
    return false;
  }
  // Only the low byte of the id travels; a collection id above 255 takes no
  // message rather than another collection's.
  if (collectionId_ > 0xFF || message[2] != collectionId_) return false;
  if (kind == kMessageCreate || kind == kMessageCreateSnapshot) return CreateFromMessage(message, size, sender);
  return UpdateFromMessage(message, size, sender);
}

bool ReplicatedObjectCollection::CreateFromMessage(const uint8_t* message, uint32_t size, int32_t sender) {
  if (size != kCreateMessageBytes) {
    Refuse(sender, "a create message of " + std::to_string(size) + " bytes");
    return false;
  }
  const uint16_t id = ReadU16LE(message + 3);
  const uint16_t classId = ReadU16LE(message + 5);
  const uint32_t classes = uint32_t(GetReplicatedClassRegistry().size());
  if (classId == 0 || classId > classes) {
    Refuse(sender, "create of object " + std::to_string(id) + " with class id " + std::to_string(classId) +
                       " outside 1 to " + std::to_string(classes));
    return false;
  }
  if (id == kNoObjectId || id == kNullObjectId) {
    Refuse(sender, "create with the reserved object id " + std::to_string(id));
    return false;
  }
  ReplicatedObject* placeholder = FindObject(id);
  if (placeholder && placeholder->GetClassId() != 0) return false;  // known already: ignored
  // Replacing a placeholder does not lengthen the list, so the limit matters only without one.
  if (!placeholder && objects_.size() >= kMaxObjects) {
    Refuse(sender, "create of object " + std::to_string(id) + " in a full collection");
    return false;
  }
  ReplicatedObject* object = CreateReplicatedObject(classId);
  if (!object) {
    Refuse(sender, "no object of class " + std::to_string(classId) + " could be made");
    return false;
  }
  object->references_ = 0;
  object->id_ = id;
  object->collection_ = this;
  // The constructors marked the new object as changed, but its values are the sender's to provide.
  object->changed_ = 0;
  object->remoteCopy_ = true;
  // From now on UpdateFromMessage takes updates of this object from this peer and the host only.
  object->ownerPeer_ = sender;
  if (placeholder) {
    // The create takes the placeholder's place; the handles that reached the
    // placeholder move over with their references and resolve from now on.
    std::replace(objects_.begin(), objects_.end(), placeholder, object);
    while (ReplicatedObjectHandle* handle = placeholder->handles_) {
      const bool strong = !handle->weak_;
      handle->Detach();
      if (strong) --placeholder->references_;
      handle->Cache(object);
    }
    placeholder->id_ = kNoObjectId;
    placeholder->collection_ = nullptr;
    delete placeholder;
  } else {
    objects_.push_back(object);
  }
  RaiseCounter(id);
  return true;
}

bool ReplicatedObjectCollection::UpdateFromMessage(const uint8_t* message, uint32_t size, int32_t sender) {
  if (size < 5) {
    Refuse(sender, "an update of " + std::to_string(size) + " bytes has no object id");
    return false;
  }
  const uint16_t id = ReadU16LE(message + 3);
  ReplicatedObject* object = FindObject(id);
  // A placeholder skips the owner test, since its owner becomes known only with the create
  // message.
  if (object && object->GetClassId() != 0 && sender != hostPeer_ && sender != object->ownerPeer_) {
    Refuse(sender, "update of object " + std::to_string(id) + " owned by peer " +
                       std::to_string(object->ownerPeer_));
    return false;
  }
  if (!object) object = FindOrCreateObject(id);
  if (!object) {
    Refuse(sender, "update of object " + std::to_string(id) + " that the collection cannot hold");
    return false;
  }
  // Lets code called while decoding find this collection through GetCurrentReadCollection. It ends
  // with the function, on failure too.
  ScopedReadCollection reading(this);
  std::string why;
  if (!object->ApplyUpdateMessage(message, size, &why)) {
    Refuse(sender, "update of object " + std::to_string(id) + ": " + why);
    return false;
  }
  return true;
}

void ReplicatedObjectCollection::SendChanges() {
  if (closed_) return;
  // Notification may add or remove objects: walk a copy.
  const std::vector<ReplicatedObject*> objects = objects_;
  for (ReplicatedObject* object : objects) {
    if (object->collection_ != this || object->GetClassId() == 0 || !object->IsChanged()) continue;
    // Sending has to come before DispatchChanged, which clears the flags that select the
    // properties to send.
    object->SendChangedUpdate();
    object->DispatchChanged();
  }
}

// Brings one connection up to date in two passes. The creates go first, so that the updates, and
// handles inside them, refer to objects already announced. Mode 0 sends values whether changed or
// not and leaves the change flags for the next SendChanges.
void ReplicatedObjectCollection::SendAllTo(int32_t connection) {
  if (closed_) return;
  for (ReplicatedObject* object : objects_) {
    if (object->GetClassId() == 0) continue;
    uint8_t message[kCreateMessageBytes] = {kMessageCreateSnapshot, 5, uint8_t(collectionId_)};
    WriteU16LE(message + 3, object->id_);
    WriteU16LE(message + 5, uint16_t(object->GetClassId()));
    SendTo(connection, message, sizeof(message));
  }
  for (ReplicatedObject* object : objects_) {
    if (object->GetClassId() == 0) continue;
    uint32_t first = 0;
    do {
      uint8_t message[kMaxUpdateMessageBytes];
      uint32_t size = 0;
      first = object->BuildUpdateMessage(message, 0, &size, first);
      // BuildUpdateMessage leaves this byte 0, and the receiver uses it to pick the collection.
      message[2] = uint8_t(collectionId_);
      SendTo(connection, message, size);
    } while (first < object->propertyCount_);
  }
}

void ReplicatedObjectCollection::Broadcast(const uint8_t* message, uint32_t size) {
  if (transport_) transport_->Broadcast(message, size);
}

void ReplicatedObjectCollection::SendTo(int32_t connection, const uint8_t* message, uint32_t size) {
  if (transport_) transport_->SendTo(connection, message, size);
}

void ReplicatedObjectCollection::Close() {
  if (closed_) return;
  for (ReplicatedObject* object : objects_) {
    // With the id and collection reset, an object that outlives the collection no longer calls
    // into it from its destructor or SendChangedUpdate.
    object->id_ = kNoObjectId;
    object->collection_ = nullptr;
  }
  objects_.clear();
  closed_ = true;
}

// The id counter is not reset, so ids continue from where they were before Close.
void ReplicatedObjectCollection::Open(uint32_t collectionId) {
  collectionId_ = collectionId;
  closed_ = false;
}

// -------------------------------------------------------------- registry

void RegisterBuiltInReplicatedClasses();

namespace {

std::vector<ReplicatedClassFactory>& Registry() {
  // Allocated once and never destroyed, so it remains usable while other static objects are torn
  // down at exit.
  static std::vector<ReplicatedClassFactory>* registry = new std::vector<ReplicatedClassFactory>;
  return *registry;
}

}  // namespace

uint32_t RegisterReplicatedClass(ReplicatedClassFactory factory, const char* name) {
  (void)name;
  std::vector<ReplicatedClassFactory>& registry = Registry();
  if (registry.size() >= 64) K_FATAL("More than 64 replicated classes");
  registry.push_back(factory);
  // The size after the insertion is the id, so the first class gets 1 and 0 stays free for
  // placeholders.
  return uint32_t(registry.size());
}

const std::vector<ReplicatedClassFactory>& GetReplicatedClassRegistry() {
  static std::once_flag once;
  // Registers the built-in classes on first use, once even with several threads.
  // RegisterReplicatedClass uses Registry() directly, because coming back through here would enter
  // call_once from inside itself.
  std::call_once(once, [] { RegisterBuiltInReplicatedClasses(); });
  return Registry();
}

ReplicatedObject* CreateReplicatedObject(uint32_t classId) {
  const std::vector<ReplicatedClassFactory>& registry = GetReplicatedClassRegistry();
  if (classId == 0 || classId > registry.size()) return nullptr;
  // Ids start at 1 and the vector at 0: class 1 is made by registry[0].
  return registry[classId - 1]();
}

}  // namespace NETWORK
