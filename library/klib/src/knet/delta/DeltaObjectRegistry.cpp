/*
 * Owns the delta endpoints of one network buffer and the list of object types they share. Creating
 * an endpoint also hooks it into the matching PlayerBuffer, where the send and receive paths use
 * it through a plain pointer. That pointer is set and cleared under the buffer's lock, and
 * destruction detaches each endpoint before freeing it. Types registered later are passed on to
 * the endpoints that already exist.
 */
#include "knet/delta/DeltaObjectRegistry.h"

#include <utility>

#include "knet/datagram/NetworkBuffer.h"

namespace NETWORK {

namespace {

// Holds the buffer's lock for a scope and does nothing for a null buffer, so DestroyRegistry can
// use it without a peer.
class DeltaRegistryBufferLock {
 public:
  explicit DeltaRegistryBufferLock(NetworkBuffer* buffer) : buffer_(buffer) {
    if (buffer_) buffer_->Lock();
  }
  ~DeltaRegistryBufferLock() {
    if (buffer_) buffer_->Unlock();
  }
  DeltaRegistryBufferLock(const DeltaRegistryBufferLock&) = delete;
  DeltaRegistryBufferLock& operator=(const DeltaRegistryBufferLock&) = delete;

 private:
  NetworkBuffer* buffer_;
};

}  // namespace

DeltaObjectRegistry::DeltaObjectRegistry(NetworkBuffer* peer) : peer_(peer) {}

DeltaObjectRegistry::~DeltaObjectRegistry() { DestroyRegistry(); }

PlayerBuffer* DeltaObjectRegistry::FindConnection(const NetworkBuffer& connections, int32_t id) {
  return connections.FindPeer(id);
}

// Keeps the order of types_, so a creator's position is the type id that RegisterType returned.
std::vector<DeltaSequenceCreator> DeltaObjectRegistry::Creators() const {
  std::vector<DeltaSequenceCreator> creators;
  creators.reserve(types_.size());
  for (const Type& type : types_) creators.push_back(type.creator);
  return creators;
}

DeltaEndpointLocal* DeltaObjectRegistry::CreateOutgoingEndpoint(uint32_t backlog, uint32_t channelCount,
                                                                int32_t connectionId) {
  outgoing_.push_back(std::make_unique<DeltaEndpointLocal>(channelCount, uint32_t(types_.size()), backlog));
  // Pushed together with the endpoint: both lists must keep the same indexes, because servicing
  // and destruction pair them by position.
  outgoingIds_.push_back(connectionId);
  DeltaEndpointLocal* endpoint = outgoing_.back().get();
  if (peer_) {
    DeltaRegistryBufferLock lock(peer_);
    // If the connection is not found, the endpoint is still created and returned, but it is not
    // attached to anything.
    if (PlayerBuffer* connection = FindConnection(*peer_, connectionId)) connection->deltaLocal = endpoint;
  }
  return endpoint;
}

DeltaEndpointRemote* DeltaObjectRegistry::CreateIncomingEndpoint(uint32_t backlog, uint32_t channelCount,
                                                                 int32_t connectionId) {
  // The receiving side keeps twice the sender's history (its context).
  incoming_.push_back(std::make_unique<DeltaEndpointRemote>(channelCount, Creators(), backlog ? backlog : 1));
  incomingIds_.push_back(connectionId);
  DeltaEndpointRemote* endpoint = incoming_.back().get();
  if (peer_) {
    DeltaRegistryBufferLock lock(peer_);
    if (PlayerBuffer* connection = FindConnection(*peer_, connectionId)) connection->deltaRemote = endpoint;
  }
  return endpoint;
}

void DeltaObjectRegistry::ServiceEndpoints() {
  for (size_t i = 0; i < outgoing_.size(); ++i) {
    // UpdateSequences comes first in the test, so sequences advance even without a peer. The lock
    // is taken only for an endpoint with something to send.
    if (!outgoing_[i]->UpdateSequences() || !peer_) continue;
    // A state waits: the connection goes in the next send pass rather than
    // with its next keep-alive.
    DeltaRegistryBufferLock lock(peer_);
    PlayerBuffer* connection = FindConnection(*peer_, outgoingIds_[i]);
    // The connection may carry another registry's endpoint by now, and that one must not be
    // triggered from here.
    if (connection && connection->deltaLocal == outgoing_[i].get()) connection->due = true;
  }
  for (const auto& endpoint : incoming_) endpoint->ServiceSequences();
}

// Can be called more than once: the component's destructor calls it and the registry's own
// destructor does so again, finding the lists empty.
void DeltaObjectRegistry::DestroyRegistry() {
  {
    DeltaRegistryBufferLock lock(peer_);
    // Only a slot that still points at this registry's endpoint is cleared:
    // another registry's endpoint on the same connection stays.
    for (size_t i = 0; peer_ && i < outgoing_.size(); ++i) {
      PlayerBuffer* connection = FindConnection(*peer_, outgoingIds_[i]);
      if (connection && connection->deltaLocal == outgoing_[i].get()) connection->deltaLocal = nullptr;
    }
    for (size_t i = 0; peer_ && i < incoming_.size(); ++i) {
      PlayerBuffer* connection = FindConnection(*peer_, incomingIds_[i]);
      if (connection && connection->deltaRemote == incoming_[i].get()) connection->deltaRemote = nullptr;
    }
    // Deleted while the network thread is kept out, so that no send or
    // receive pass holds one.
    outgoing_.clear();
    incoming_.clear();
  }
  // Cleared only after the loops above, which need the ids to find the connections.
  outgoingIds_.clear();
  incomingIds_.clear();
}

// Returns the type's index, or -1 for a null identity or creator or a full list. Registering a
// known identity again gives its old id and keeps the first creator. Ids stay fixed because types
// are only ever appended.
int32_t DeltaObjectRegistry::RegisterType(const void* identity, DeltaSequenceCreator creator) {
  const int32_t known = FindType(identity);
  if (known >= 0) return known;
  if (!identity || !creator || types_.size() >= kMaxTypes) return -1;
  types_.push_back(Type{identity, creator});
  const std::vector<DeltaSequenceCreator> creators = Creators();
  // Existing endpoints were built with the shorter list, so both directions have to learn of the
  // new type before its id is used.
  for (const auto& endpoint : outgoing_) endpoint->SetTypeCount(uint32_t(types_.size()));
  for (const auto& endpoint : incoming_) endpoint->SetCreators(creators);
  return int32_t(types_.size() - 1);
}

int32_t DeltaObjectRegistry::FindType(const void* identity) const {
  for (size_t i = 0; i < types_.size(); ++i) {
    if (types_[i].identity == identity) return int32_t(i);
  }
  return -1;
}

}  // namespace NETWORK
