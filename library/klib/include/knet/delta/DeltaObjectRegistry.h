#pragma once
// The delta endpoints of one network game: an outgoing and an incoming
// endpoint per connection, the peer's network buffer whose connections
// carry them, and the sequence types both sides share. The registry owns
// its endpoints; a connection only points at them, and the registry clears
// those pointers (under the network buffer's lock) before it deletes one.
// Used from the main thread; each endpoint's lock guards its channels
// against the network thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "knet/datagram/DeltaEndpoint.h"

namespace NETWORK {

class NetworkBuffer;
class PlayerBuffer;

class DeltaObjectRegistry {
 public:
  // Sequence types are told apart on the wire by number, in registration
  // order; both sides register the same types in the same order.
  static constexpr uint32_t kMaxTypes = 16;

  // peer: the network game's buffer (not owned; null without a network game,
  // when endpoints are kept and serviced but attached to nothing).
  explicit DeltaObjectRegistry(NetworkBuffer* peer);
  ~DeltaObjectRegistry();
  DeltaObjectRegistry(const DeltaObjectRegistry&) = delete;
  DeltaObjectRegistry& operator=(const DeltaObjectRegistry&) = delete;

  DeltaEndpointLocal* CreateOutgoingEndpoint(uint32_t backlog, uint32_t channelCount, int32_t connectionId);
  DeltaEndpointRemote* CreateIncomingEndpoint(uint32_t backlog, uint32_t channelCount, int32_t connectionId);

  // Once per frame: every outgoing endpoint's sequences take their owners'
  // new states (a connection with a state waiting is made due), then every
  // incoming endpoint's sequences are serviced.
  void ServiceEndpoints();
  // Detaches and deletes every endpoint; the types stay. Runs again safely.
  void DestroyRegistry();

  // The type's number (registering it on first sight, with its creator for
  // the incoming side); -1 when the table is full or the creator missing.
  int32_t RegisterType(const void* identity, DeltaSequenceCreator creator);
  // The number of a registered type, or -1.
  int32_t FindType(const void* identity) const;
  uint32_t GetTypeCount() const { return uint32_t(types_.size()); }

  NetworkBuffer* GetPeer() const { return peer_; }
  const std::vector<std::unique_ptr<DeltaEndpointLocal>>& GetOutgoing() const { return outgoing_; }
  const std::vector<std::unique_ptr<DeltaEndpointRemote>>& GetIncoming() const { return incoming_; }
  int32_t GetOutgoingConnection(size_t index) const { return outgoingIds_[index]; }
  int32_t GetIncomingConnection(size_t index) const { return incomingIds_[index]; }

  // The connection with the id, or null (the caller holds the buffer's lock).
  static PlayerBuffer* FindConnection(const NetworkBuffer& connections, int32_t id);

 private:
  struct Type {
    const void* identity;
    DeltaSequenceCreator creator;
  };
  std::vector<DeltaSequenceCreator> Creators() const;

  NetworkBuffer* peer_;
  std::vector<std::unique_ptr<DeltaEndpointLocal>> outgoing_;
  std::vector<int32_t> outgoingIds_;
  std::vector<std::unique_ptr<DeltaEndpointRemote>> incoming_;
  std::vector<int32_t> incomingIds_;
  std::vector<Type> types_;
};

// What the delta objects component asks the matchmaking component for: the
// current network game's buffer, or null between games.
class DeltaPeerSource {
 public:
  virtual ~DeltaPeerSource() = default;
  virtual NetworkBuffer* GetDeltaPeer() = 0;
};

}  // namespace NETWORK
