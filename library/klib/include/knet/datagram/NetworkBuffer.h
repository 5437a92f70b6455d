#pragma once
// The game's datagram endpoint: one per network session. It owns a
// PlayerBuffer for every peer, routes each received datagram to its peer (or
// forwards it for a peer that relays), hands the network thread the next
// datagram to send, and gives the session layer a message interface: send a
// framed message to a peer reliably or unreliably, and fetch the next
// received message with its sender. Served by the NetworkCommunicator as a
// PacketBuffer; every session-layer call is made under Lock.

#include <cstdint>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/thread/Thread.h"
#include "knet/datagram/PlayerBuffer.h"
#include "knet/transport/PacketBuffer.h"

namespace NETWORK {

struct SenderRecord {
  int32_t peerId = -1;
  EndpointRecord endpoint;
};

// Receives the trailer of every accepted datagram with the sender's id.
using TrailerObserver = void (*)(void* context, const uint8_t* trailer, uint32_t length, int32_t peerId);
// The local clock in milliseconds.
using ClockSource = uint32_t (*)(void* context);
// Every clock echo received (kind 14: echoed send time, hold time, the
// sender's network time), with its sender.
using ClockEchoHook = void (*)(void* context, const uint8_t* echo, const SenderRecord& sender);

class NetworkTimeProvider;

class NetworkBuffer : public PacketBuffer {
 public:
  static constexpr uint32_t kMaxBuffers = 24;
  static constexpr uint32_t kRelayQueueSize = 512;
  static constexpr uint32_t kAnonymousConnectTimeoutMs = 2000;

  // clock: null for the process's steady clock. localIdentity: this
  // machine's identity in the session.
  NetworkBuffer(uint32_t localIdentity, ClockSource clock = nullptr, void* clockContext = nullptr);
  ~NetworkBuffer() override;
  NetworkBuffer(const NetworkBuffer&) = delete;
  NetworkBuffer& operator=(const NetworkBuffer&) = delete;

  // PacketBuffer, served by the network thread.
  void Lock() override { lock_.Enter(); }
  void Unlock() override { lock_.Leave(); }
  void BeginSendPass() override { Update(); }
  void BeginReceivePass() override { UpdateClock(); }
  bool Accepts(const uint8_t* data, uint32_t receivedLength) override { return IsOwnDatagram(data, receivedLength); }
  NetworkPacket* NextOutgoing(NetAddress* destination) override;
  void DeliverIncoming(NetworkPacket* packet, const NetAddress& source, uint32_t receivedLength) override;

  // The endpoint's own operations (the caller holds the lock).
  void Update();
  // Advances the time provider, when there is one.
  void UpdateClock();
  Packet* GetPacketToSend(NetAddress* destination);
  void ReceivePacket(Packet* packet, const NetAddress& from, uint32_t receivedLength);

  // Session layer.
  int32_t AddPeer(const EndpointRecord& record, int32_t requestedId, const EndpointRecord* source,
                  const uint8_t* joinRecord, uint32_t connectTimeout);
  void SendTo(int32_t peerId, const uint8_t* message, bool reliable);
  const uint8_t* GetNextMessage(SenderRecord* sender);
  void ClosePeer(int32_t peerId, bool silent);
  void CloseAll();
  void RenamePeer(int32_t oldId, int32_t newId);
  // The id the next AddPeer without a requested id gives.
  int32_t GetNextPeerId() const { return nextPeerId_; }
  void SetNextPeerId(int32_t id) { nextPeerId_ = id; }
  int32_t FindPeerIndex(int32_t peerId) const;
  PlayerBuffer* FindPeer(int32_t peerId) const;
  // The known peers in their order (null past the end).
  PlayerBuffer* GetPeerAt(size_t index) const { return index < known_.size() ? known_[index] : nullptr; }
  uint32_t SendRate() const;

  void SetTrailerProvider(TrailerProvider provider, void* context) {
    trailerProvider_ = provider;
    trailerContext_ = context;
  }
  void SetClockEchoHook(ClockEchoHook hook, void* context) {
    clockEchoHook_ = hook;
    clockEchoContext_ = context;
  }
  // With a provider, its local timer is the endpoint's clock and its network
  // time goes into the clock echoes (not owned; null for none).
  void SetTimeProvider(NetworkTimeProvider* provider) { timeProvider_ = provider; }
  // The network time for clock echoes: the provider's, else the local clock.
  uint32_t NetworkNow();
  // Called by a peer buffer for every clock echo it takes.
  void OnClockEcho(const PlayerBuffer& peer, const uint8_t* echo);
  // The lane every datagram to a connected peer takes from (not owned; null
  // for none), and the least pace (bits a second) of every peer while it is
  // set.
  void SetLane(DatagramLane* lane, float minimumRate) {
    lane_ = lane;
    laneRate_ = lane ? minimumRate : 0.0f;
  }
  DatagramLane* GetLane() const { return lane_; }
  float GetLaneRate() const { return laneRate_; }
  // The peer's next datagram goes out on the network thread's next pass
  // instead of waiting for the datagram interval.
  void MakeDue(int32_t peerId);
  // On: a reliable message, an acknowledgement of one and a handshake's
  // answer make their peer due, so a message and its answer cross in
  // round trips rather than in the silence interval each. For a session
  // whose steps follow one another as fast as they are answered (a test
  // race's meeting); off by default, as a game's sessions pace themselves.
  void SetPromptReliable(bool prompt) { promptReliable_ = prompt; }
  bool IsPromptReliable() const { return promptReliable_; }
  void SetTrailerObserver(TrailerObserver observer, void* context) {
    trailerObserver_ = observer;
    observerContext_ = context;
  }
  uint32_t GetLocalIdentity() const { return localIdentity_; }
  size_t GetKnownPeerCount() const { return known_.size(); }
  size_t GetAnonymousPeerCount() const { return anonymous_.size(); }
  uint32_t GetRelayQueueCount() const { return relayCount_; }
  // Datagrams dropped before reaching a peer: malformed, not for us, or from
  // an address that is not the peer's.
  uint32_t GetDroppedDatagrams() const { return dropped_; }
  uint32_t Now();

 private:
  struct RelayEntry {
    int32_t target;
    Packet* packet;
  };

  PlayerBuffer* FindByIdentity(uint32_t identity) const;
  PlayerBuffer* FindByAddress(const NetAddress& from) const;
  void Drop(Packet* packet);
  void DestroyPeer(PlayerBuffer* peer);

  uint32_t localIdentity_;
  ClockSource clock_;
  void* clockContext_;
  std::vector<PlayerBuffer*> known_;
  std::vector<PlayerBuffer*> anonymous_;
  std::vector<PlayerBuffer*> dueList_;
  int32_t nextPeerId_ = 2;
  uint32_t lastElapsed_ = 0;
  RelayEntry relayQueue_[kRelayQueueSize] = {};
  uint32_t relayCount_ = 0;
  uint32_t relayRead_ = 0;
  uint32_t lastTickTime_ = 0;
  bool ticked_ = false;
  bool promptReliable_ = false;
  TrailerProvider trailerProvider_ = nullptr;
  void* trailerContext_ = nullptr;
  ClockEchoHook clockEchoHook_ = nullptr;
  void* clockEchoContext_ = nullptr;
  NetworkTimeProvider* timeProvider_ = nullptr;
  DatagramLane* lane_ = nullptr;
  float laneRate_ = 0.0f;
  TrailerObserver trailerObserver_ = nullptr;
  void* observerContext_ = nullptr;
  PlayerBuffer* currentAnonymous_ = nullptr;
  KCORE::ThreadSafeObject lock_;
  KCORE::RandomMT shuffle_;
  uint32_t bytesSent_ = 0;
  uint32_t rateWindow_ = 0;
  uint32_t sendRate_ = 0;
  uint32_t dropped_ = 0;
  uint8_t peerLeft_[6] = {kKindPeerLeft, 4};
};

}  // namespace NETWORK
