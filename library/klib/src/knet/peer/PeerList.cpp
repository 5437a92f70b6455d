/*
 * Keeps an ordered list of peers and gives each peer one player per collection registered at that
 * time. A collection's index is its place in the registration order, and AddPeer creates players
 * in that same order, so the index doubles as the slot in a peer's player list. Peers are
 * renumbered on removal, so a peer index holds only until then. The list owns its peers, their
 * players and the collections.
 */
#include "knet/peer/PeerList.h"

namespace NETWORK {

PeerPlayerCollectionInterface::PeerPlayerCollectionInterface(PeerList* owner) : list(owner) {
  // A refused collection ends up with a null list and is not in collections_, so Clear does not
  // delete it.
  if (list && !list->Register(this)) list = nullptr;
}

bool PeerList::Register(PeerPlayerCollectionInterface* collection) {
  if (collections_.size() >= kMaxCollections) return false;
  collection->collectionIndex = int32_t(collections_.size());
  collections_.push_back(collection);
  return true;
}

int32_t PeerList::AddPeer(bool isLocal, bool isHost, uint32_t endpointId, uint64_t userId) {
  if (peers_.size() >= kMaxPeers || FindPeerIndex(endpointId) >= 0) return -1;
  const int32_t newIndex = int32_t(peers_.size());
  if (isLocal) localPeerIndex = newIndex;
  if (firstPeerIndex != 0) firstPeerIndex = newIndex;
  PeerInfo* info = new PeerInfo{this, isLocal, isHost, endpointId, userId, newIndex, {}};
  peers_.push_back(info);
  for (PeerPlayerCollectionInterface* collection : collections_) {
    PeerPlayerInterface* player = collection->CreatePlayer(info);
    player->peer = info;
    player->collection = collection;
    player->slot = int32_t(info->players.size());
    info->players.push_back(player);
    // This covers the players made so far, so with three collections the first player gets
    // Initialise three times and the last once.
    for (PeerPlayerInterface* p : info->players) p->Initialise();
    collection->OnPeerAdded(newIndex, endpointId);
  }
  return newIndex;
}

bool PeerList::RemovePeer(uint32_t endpointId) {
  const int32_t i = FindPeerIndex(endpointId);
  if (i < 0) return false;
  if (firstPeerIndex >= i) --firstPeerIndex;
  if (localPeerIndex >= i) --localPeerIndex;
  PeerInfo* info = peers_[size_t(i)];
  for (PeerPlayerInterface* player : info->players) delete player;
  delete info;
  peers_.erase(peers_.begin() + i);
  // Collections receive the index the peer had, after its players are deleted and it has left
  // peers_.
  for (PeerPlayerCollectionInterface* collection : collections_) collection->OnPeerRemoved(i, endpointId);
  for (size_t k = 0; k < peers_.size(); ++k) peers_[k]->index = int32_t(k);
  return true;
}

void PeerList::Clear() {
  // Collections go before the players that point to them, so a player's destructor must not use
  // its collection.
  for (PeerPlayerCollectionInterface* collection : collections_) delete collection;
  collections_.clear();
  for (PeerInfo* info : peers_) {
    for (PeerPlayerInterface* player : info->players) delete player;
    delete info;
  }
  peers_.clear();
  firstPeerIndex = localPeerIndex = -1;
}

void PeerList::SendToAllRemotePeers(const uint8_t* message) {
  if (!link_) return;
  for (PeerInfo* info : peers_) {
    if (!info->isLocal) link_->SendReliable(info->endpointId, message);
  }
}

int32_t PeerList::FindPeerIndex(uint32_t endpointId) const {
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (peers_[i]->endpointId == endpointId) return int32_t(i);
  }
  return -1;
}

PeerPlayerInterface* PeerList::GetPlayer(const PeerPlayerCollectionInterface* collection, int32_t index) const {
  if (index < 0 || index >= int32_t(peers_.size()) || !collection || collection->collectionIndex < 0) return nullptr;
  const PeerInfo* info = peers_[size_t(index)];
  const size_t slot = size_t(collection->collectionIndex);
  // A peer added before this collection registered has no player in that slot, hence the null.
  return slot < info->players.size() ? info->players[slot] : nullptr;
}

}  // namespace NETWORK
