#pragma once
// Replicated objects: game or session state that every peer holds a copy of.
// An object is an ordered list of replicated properties (their order is the
// wire order); it lives in a collection under a 16-bit id. The creating peer
// announces it (create, kinds 48 and 31) and sends its changes (update, kinds
// 49 and 30); the other peers create their copy from the replicated-class
// registry and apply each update.
//
// Messages from remote peers are checked before anything is applied: a
// create's class id must name a registered class; an update must come from
// the object's owner (the peer that created it) or the host, and must hold
// every value its mask announces, with array edits inside their arrays. A
// refused message changes nothing and is reported.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kcore/net/BitStream.h"

namespace NETWORK {

class BaseProperty;
class ReplicatedObjectCollection;
class ReplicatedObjectHandle;

constexpr uint8_t kMessageUpdateAll = 30;
constexpr uint8_t kMessageCreateSnapshot = 31;
constexpr uint8_t kMessageCreate = 48;
constexpr uint8_t kMessageUpdateChanged = 49;
constexpr uint32_t kCreateMessageBytes = 7;
// An update's data: the length byte holds 3 + data bytes.
constexpr uint32_t kMaxUpdateDataBytes = 252;
constexpr uint32_t kMaxUpdateMessageBytes = 5 + kMaxUpdateDataBytes;
constexpr uint16_t kNoObjectId = 0xFFFF;  // in no collection
constexpr uint16_t kNullObjectId = 0xFFFE;  // the null id of handles
constexpr int32_t kUnknownPeer = -1;
constexpr uint32_t kObjectArena = 19;

class ReplicatedObject {
 public:
  static constexpr uint32_t kMaxProperties = 64;
  using ChangedListener = std::function<void(ReplicatedObject&)>;

  ReplicatedObject();
  // Leaves its collection; every handle still naming it becomes null.
  virtual ~ReplicatedObject();
  ReplicatedObject(const ReplicatedObject&) = delete;
  ReplicatedObject& operator=(const ReplicatedObject&) = delete;

  // Objects come from arena 19.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  // The registered class id; 0 for a placeholder.
  virtual uint32_t GetClassId() const { return 0; }
  // Called before the Changed listeners.
  virtual void OnPropertiesChanged() {}

  uint16_t GetId() const { return id_; }
  ReplicatedObjectCollection* GetCollection() const { return collection_; }
  uint32_t GetReferenceCount() const { return references_; }
  bool IsChanged() const { return changed_ != 0; }
  bool IsChangedThisPass() const { return changedThisPass_ != 0; }
  void ClearChangedThisPass() { changedThisPass_ = 0; }
  uint32_t GetPropertyCount() const { return propertyCount_; }
  BaseProperty* GetProperty(uint32_t index) const { return index < propertyCount_ ? properties_[index] : nullptr; }
  // The peer whose updates the object takes besides the host's: the creating
  // peer, or whom the session gives the object to.
  int32_t GetOwnerPeer() const { return ownerPeer_; }
  void SetOwnerPeer(int32_t peer) { ownerPeer_ = peer; }
  // Made from a remote create message (owned by its collection).
  bool IsRemoteCopy() const { return remoteCopy_; }

  void AddChangedListener(ChangedListener listener) { listeners_.push_back(std::move(listener)); }

  // Writes an update (kind 30, the collection byte left 0) into `out` (room
  // for kMaxUpdateMessageBytes): mode 0 every property from `first` on,
  // mode 1 the changed ones, other modes none. Properties that would take
  // the update past its frame are left for a further message: the return is
  // the index of the first property not written (the property count when
  // all were). A single property too large for any frame is skipped and
  // reported. `size` receives the message's bytes.
  uint32_t BuildUpdateMessage(uint8_t* out, int mode, uint32_t* size, uint32_t first = 0);
  // Reads an update into the object and notifies. False (nothing applied)
  // when the data do not hold what the mask announces or an array edit lies
  // outside its array; `why` names the fault.
  bool ApplyUpdateMessage(const uint8_t* message, uint32_t size, std::string* why = nullptr);
  // When changed: OnPropertiesChanged, the listeners, every changed
  // property's ClearChanged, then the flag cleared.
  void DispatchChanged();
  // When changed: its changed properties as kind-49 updates through the
  // collection's Broadcast.
  void SendChangedUpdate();

  void AddReference() { ++references_; }
  // The release that drops the count to 0 destroys the object.
  void ReleaseReference();

 private:
  friend class BaseProperty;
  friend class ReplicatedObjectCollection;
  friend class ReplicatedObjectHandle;

  void MarkChanged() { changed_ = changedThisPass_ = 1; }
  // Makes every handle linked to the object null; `release` false leaves
  // the references of strong handles uncounted (the object is going).
  void NullHandles(bool countReleases);

  std::vector<ChangedListener> listeners_;
  BaseProperty* properties_[kMaxProperties];
  uint32_t propertyCount_ = 0;
  uint8_t changed_ = 1;
  uint8_t changedThisPass_ = 1;
  uint16_t id_ = kNoObjectId;
  uint32_t references_ = 0;
  ReplicatedObjectCollection* collection_ = nullptr;
  int32_t ownerPeer_ = kUnknownPeer;
  bool remoteCopy_ = false;
  ReplicatedObjectHandle* handles_ = nullptr;  // linked handles caching this object
};

// One typed value (or array) of a replicated object. Construction registers
// the property with the object under construction, so members register in
// declaration order.
class BaseProperty {
 public:
  BaseProperty();
  virtual ~BaseProperty() = default;
  BaseProperty(const BaseProperty&) = delete;
  BaseProperty& operator=(const BaseProperty&) = delete;

  virtual void ClearChanged() { changed_ = 0; }
  virtual void Write(KCORE::BitStream& stream, bool full) = 0;
  // Reads a value written by Write into the property's staging area. False
  // when the stream ends first or the value cannot apply (`why` set);
  // nothing of the property changes either way until CommitDecoded.
  virtual bool Decode(KCORE::BitStream& stream, std::string* why) = 0;
  // Applies the staged value and marks the property changed.
  virtual void CommitDecoded() = 0;
  virtual void DropDecoded() {}
  // Decode and commit in one (false: nothing applied).
  bool Read(KCORE::BitStream& stream, std::string* why = nullptr) {
    if (!Decode(stream, why)) {
      DropDecoded();
      return false;
    }
    CommitDecoded();
    return true;
  }

  void MarkChanged();
  bool IsChanged() const { return changed_ != 0; }
  ReplicatedObject* GetOwner() const { return owner_; }

 protected:
  uint8_t changed_ = 1;
  uint8_t changedThisPass_ = 1;
  ReplicatedObject* owner_ = nullptr;
};

// Where a collection's messages go: the peer's command stream for
// broadcasts, a connection's reliable queue for SendTo.
class ReplicationTransport {
 public:
  virtual ~ReplicationTransport() = default;
  virtual void Broadcast(const uint8_t* message, uint32_t size) = 0;
  virtual void SendTo(int32_t connection, const uint8_t* message, uint32_t size) = 0;
};

class ReplicatedObjectCollection {
 public:
  static constexpr uint32_t kMaxObjects = 96;

  ReplicatedObjectCollection(uint32_t collectionId, bool open, ReplicationTransport* transport);
  // Closes; remote copies and placeholders still held are destroyed (the
  // objects created here belong to their creators).
  virtual ~ReplicatedObjectCollection();
  ReplicatedObjectCollection(const ReplicatedObjectCollection&) = delete;
  ReplicatedObjectCollection& operator=(const ReplicatedObjectCollection&) = delete;

  // A local object: gets the next id and is announced (kind 48); with
  // `remote`, an object whose id was set beforehand. False when closed,
  // full or the object is in a collection already.
  bool AddObject(ReplicatedObject* object, bool remote = false);
  // Under an id agreed elsewhere, without a message.
  bool AddObjectWithId(ReplicatedObject* object, uint16_t id);
  // Takes the object out without a message; handles naming it become null.
  void RemoveObject(ReplicatedObject* object);
  ReplicatedObject* FindObject(uint16_t id) const;
  // The object with the id, else a new placeholder under it; null when
  // closed, for the ids 0xFFFE and 0xFFFF, or when the collection is full.
  ReplicatedObject* FindOrCreateObject(uint16_t id);

  // A replication message from `sender` (kinds 30, 31, 48, 49; others and
  // other collections' messages are ignored). True when it was applied;
  // false when ignored or refused (refusals are counted and reported).
  bool HandleMessage(const uint8_t* message, uint32_t size, int32_t sender);
  // Updates for every changed object (placeholders skipped), then notifies.
  void SendChanges();
  // Every object to one connection: all creates (kind 31), then all updates
  // (kind 30).
  void SendAllTo(int32_t connection);

  virtual void Broadcast(const uint8_t* message, uint32_t size);
  virtual void SendTo(int32_t connection, const uint8_t* message, uint32_t size);

  void Close();
  void Open(uint32_t collectionId);
  bool IsClosed() const { return closed_; }
  uint32_t GetCollectionId() const { return collectionId_; }
  uint16_t GetNextObjectId() const { return nextObjectId_; }
  uint32_t GetObjectCount() const { return uint32_t(objects_.size()); }
  ReplicatedObject* GetObject(uint32_t index) const { return index < objects_.size() ? objects_[index] : nullptr; }

  // Peers: this peer (owner of its local objects) and the session's host,
  // whose updates every object takes.
  void SetLocalPeer(int32_t peer) { localPeer_ = peer; }
  void SetHostPeer(int32_t peer) { hostPeer_ = peer; }
  int32_t GetLocalPeer() const { return localPeer_; }
  int32_t GetHostPeer() const { return hostPeer_; }

  uint32_t GetRefusedCount() const { return refused_; }
  const std::string& GetLastRefusal() const { return lastRefusal_; }

 private:
  bool CreateFromMessage(const uint8_t* message, uint32_t size, int32_t sender);
  bool UpdateFromMessage(const uint8_t* message, uint32_t size, int32_t sender);
  void Refuse(int32_t sender, const std::string& why);
  void Append(ReplicatedObject* object);
  void RaiseCounter(uint16_t id);

  std::vector<ReplicatedObject*> objects_;
  uint16_t nextObjectId_ = 1;
  uint32_t collectionId_;
  bool closed_;
  ReplicationTransport* transport_;
  int32_t localPeer_ = kUnknownPeer;
  int32_t hostPeer_ = kUnknownPeer;
  uint32_t refused_ = 0;
  std::string lastRefusal_;
};

// The collection whose update is being applied: handle values read from it
// resolve there. One thread reads updates at a time.
ReplicatedObjectCollection* GetCurrentReadCollection();

// The registry of replicated classes: factory by 1-based class id.
using ReplicatedClassFactory = ReplicatedObject* (*)();
uint32_t RegisterReplicatedClass(ReplicatedClassFactory factory, const char* name);
const std::vector<ReplicatedClassFactory>& GetReplicatedClassRegistry();
// The object of a registered class, or null for an id outside the registry.
ReplicatedObject* CreateReplicatedObject(uint32_t classId);

}  // namespace NETWORK
