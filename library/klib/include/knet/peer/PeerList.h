#pragma once
// The ordered list of a session's peers (this machine's own entry included)
// and the per-peer collections that keep one object per peer. Every machine
// adds and removes peers in the same order, so a peer's index names the same
// peer everywhere and every collection's per-peer arrays stay aligned.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NETWORK {

class PeerList;
class PeerPlayerCollectionInterface;
struct PeerInfo;

// What the list and its collections need from the machine's network node.
class PeerLink {
 public:
  virtual ~PeerLink() = default;
  // The own endpoint answers whether this machine's own connection is up.
  virtual bool IsPeerConnected(uint32_t endpointId) const = 0;
  virtual void SendReliable(uint32_t endpointId, const uint8_t* message) = 0;
  // Every peer of the list (the own entry has no connection).
  virtual void SendToAllPeers(const uint8_t* message) = 0;
  // Refuses a misbehaving peer: its connection alone is marked broken.
  virtual void DisconnectPeer(uint32_t endpointId, bool left) = 0;
};

class PeerPlayerInterface {
 public:
  virtual ~PeerPlayerInterface() = default;
  virtual void Initialise() {}

  PeerInfo* peer = nullptr;
  PeerPlayerCollectionInterface* collection = nullptr;
  int32_t slot = -1;
};

class PeerPlayerCollectionInterface {
 public:
  // Registers with the list (before any peer is added).
  explicit PeerPlayerCollectionInterface(PeerList* list);
  virtual ~PeerPlayerCollectionInterface() = default;
  PeerPlayerCollectionInterface(const PeerPlayerCollectionInterface&) = delete;
  PeerPlayerCollectionInterface& operator=(const PeerPlayerCollectionInterface&) = delete;

  virtual PeerPlayerInterface* CreatePlayer(PeerInfo* peer) = 0;
  virtual void OnPeerAdded(int32_t /*index*/, uint32_t /*endpointId*/) {}
  virtual void OnPeerRemoved(int32_t /*index*/, uint32_t /*endpointId*/) {}

  PeerList* list = nullptr;
  int32_t collectionIndex = -1;
};

struct PeerInfo {
  PeerList* list = nullptr;
  bool isLocal = false;
  bool isHost = false;
  uint32_t endpointId = 0;
  uint64_t userId = 0;
  int32_t index = -1;
  std::vector<PeerPlayerInterface*> players;
};

class PeerList {
 public:
  static constexpr uint32_t kMaxPeers = 24;
  static constexpr uint32_t kMaxCollections = 4;

  explicit PeerList(PeerLink* link) : link_(link) {}
  ~PeerList() { Clear(); }
  PeerList(const PeerList&) = delete;
  PeerList& operator=(const PeerList&) = delete;

  // The new peer's index, or -1 when the list is full or the id is listed.
  int32_t AddPeer(bool isLocal, bool isHost, uint32_t endpointId, uint64_t userId);
  // False for an id that is not listed (nothing changes).
  bool RemovePeer(uint32_t endpointId);
  // Destroys the collections, then the peers.
  void Clear();
  void SendToAllRemotePeers(const uint8_t* message);
  int32_t FindPeerIndex(uint32_t endpointId) const;
  PeerPlayerInterface* GetPlayer(const PeerPlayerCollectionInterface* collection, int32_t index) const;
  PeerPlayerInterface* GetLocalPlayer(const PeerPlayerCollectionInterface* collection) const {
    return GetPlayer(collection, localPeerIndex);
  }
  PeerPlayerInterface* GetFirstPeerPlayer(const PeerPlayerCollectionInterface* collection) const {
    return GetPlayer(collection, firstPeerIndex);
  }
  int32_t GetCount() const { return int32_t(peers_.size()); }
  PeerInfo* GetPeer(int32_t index) const {
    return index >= 0 && index < int32_t(peers_.size()) ? peers_[size_t(index)] : nullptr;
  }
  PeerLink* GetLink() const { return link_; }
  // Registration, from the collection's constructor; false when full.
  bool Register(PeerPlayerCollectionInterface* collection);

  int32_t firstPeerIndex = -1;
  int32_t localPeerIndex = -1;

 private:
  PeerLink* link_;
  std::vector<PeerInfo*> peers_;
  std::vector<PeerPlayerCollectionInterface*> collections_;
};

}  // namespace NETWORK
