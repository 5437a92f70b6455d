#pragma once
// Everything an endpoint knows about one remote peer: its address, the
// handshake, the datagram stream's sequence and acknowledgement state, the
// reliable ordered channel (numbered frames, their acknowledgements and a
// 32-frame reorder window), the send and receive queues, round-trip and clock
// echo state, and the bandwidth controller. Only touched under the lock of
// the endpoint that owns it.

#include <cstdint>

#include "knet/datagram/BandwidthController.h"
#include "knet/datagram/DeltaEndpoint.h"
#include "knet/datagram/MessageRing.h"
#include "knet/datagram/Packet.h"

namespace NETWORK {

// A peer's identity and candidate addresses (host byte order); the first
// address and port are the preferred ones.
struct EndpointRecord {
  uint32_t identity = 0;
  uint32_t addresses[4] = {0, 0, 0, 0};
  uint16_t ports[4] = {0, 0, 0, 0};
};

// Fills up to `room` trailer bytes for the peer; returns how many.
using TrailerProvider = uint32_t (*)(void* context, uint8_t* trailer, uint32_t room, int32_t peerId);

class NetworkBuffer;

// A stream whose messages must not be lost to the unreliable queue's
// overwriting (the lockstep's): each datagram built for a connected peer
// takes from it, after the unreliable queue, its prompt messages as far as
// the datagram holds them, then as many others as its budget leaves room for. The lane keeps what it offers until the peer holds it and
// offers it again when it was lost. Called by the network thread under the
// endpoint's lock.
class DatagramLane {
 public:
  virtual ~DatagramLane() = default;
  // The next message for the peer of at most `room` bytes (kind, length,
  // payload), or null; valid until the next call.
  virtual const uint8_t* NextLaneMessage(int32_t peerId, uint32_t room, uint32_t now) = 0;
  // Something for the peer is waiting now (a message not yet offered, or one
  // due again): the peer stays due, so the lane runs at the pace the
  // controller grants rather than at one datagram per silence interval.
  virtual bool IsLaneWaiting(int32_t peerId, uint32_t now) = 0;
  // Messages whose pace is the stream's own, not the link's: a newer
  // acknowledgement, a message never offered. They go in the next datagram
  // whatever the controller's budget (their tokens are owed), so a stream
  // that makes them faster than real time is not held to a wall-clock rate;
  // what is offered again, and the rest, waits for the budget as before.
  virtual bool IsLanePrompt(int32_t /*peerId*/) { return false; }
  // The next such message of at most `room` bytes, or null; valid until the
  // next call.
  virtual const uint8_t* NextPromptMessage(int32_t /*peerId*/, uint32_t /*room*/, uint32_t /*now*/) {
    return nullptr;
  }
};

// Sequence arithmetic of the wire: 16-bit datagram numbers, 8-bit frames.
bool IsNewer16(uint32_t value, uint32_t reference);
uint32_t Extend16(uint32_t counter, uint32_t value);
bool InWindow16(uint32_t counter, uint32_t value);
uint32_t Extend8(uint32_t counter, uint32_t value);

class PlayerBuffer {
 public:
  static constexpr uint32_t kWindow = 32;
  static constexpr uint32_t kFrameBytes = 297;
  static constexpr uint32_t kDatagramBytes = 1024;
  static constexpr uint32_t kControlBytes = 256;
  static constexpr int32_t kSilenceMs = 5000;
  static constexpr int32_t kRelaySilenceGraceMs = 2000;
  static constexpr uint32_t kPeerConnectTimeoutMs = 25000;
  static constexpr uint32_t kRequestIntervalMs = 200;
  // A prompt endpoint's first interval between connect requests, doubled
  // after each up to the plain one.
  static constexpr uint32_t kPromptRequestMs = 20;
  static constexpr int32_t kMinBudget = 200;
  // The least budget of a datagram while lane data waits: a lane message of
  // 257 bytes, the header and the datagram's small messages.
  static constexpr int32_t kLaneBudget = 320;
  static constexpr int32_t kIpUdpBytes = 28;
  // The most a peer's prompt lane messages may owe the controller: past it
  // the debt is forgiven, so a stream faster than the rate never starves the
  // peer's other traffic for longer than a full bucket takes to refill.
  static constexpr int32_t kMaxPromptDebt = BandwidthController::kMaxTokens;
  static constexpr uint32_t kResendLimit = 100;
  static constexpr int32_t kMaxResendMs = 2000;
  static constexpr uint32_t kJoinRecordBytes = 79;

  // joinRecord: the 79-byte join request sent to a host peer (may be null).
  PlayerBuffer(NetworkBuffer* owner, int32_t peerId, const EndpointRecord* source, const uint8_t* joinRecord,
               uint32_t connectTimeout, const EndpointRecord& endpoint, uint32_t connectTick);
  ~PlayerBuffer();
  PlayerBuffer(const PlayerBuffer&) = delete;
  PlayerBuffer& operator=(const PlayerBuffer&) = delete;

  // Processes one received datagram (already checked and routed by the
  // endpoint) and releases it.
  void ReceivePacket(Packet* packet, int32_t originPeer, uint32_t now);
  void Tick(uint32_t elapsed);
  // The next datagram for this peer, or null.
  Packet* BuildPacket(uint32_t now, TrailerProvider trailer, void* trailerContext);
  Packet* BuildConnectRequest(uint32_t now);
  Packet* BuildConnectAccept(uint32_t now);
  void SetRelay(int32_t relayPeer);
  // Milliseconds since the peer's last datagram (or creation), counted up to
  // 35 s.
  uint32_t TimeSinceLastDatagram() const;
  // The next message of the reliable channel in order, or null.
  const uint8_t* NextOrderedMessage();

  // Queues; false when the ring refuses (a refused reliable message closes
  // the peer: the stream would have a hole).
  bool QueueReliable(const uint8_t* message);
  bool QueueUnreliable(const uint8_t* message);
  MessageRing& GetReceiveRing() { return receiveRing_; }

  int32_t peerId;
  EndpointRecord endpoint;
  uint32_t address = 0;  // host byte order; 0 while unknown
  uint16_t port = 0;
  bool closed = false;
  bool connected = false;
  bool direct = false;
  bool due = false;
  bool leaveReported = false;
  int32_t relayPeer = -1;
  float smoothedRtt = 9999.0f;
  // The peer's outgoing and incoming delta endpoints (not owned), or null.
  DeltaEndpointLocal* deltaLocal = nullptr;
  DeltaEndpointRemote* deltaRemote = nullptr;

  int32_t GetRtt() const { return rtt_; }
  uint32_t GetFramesInFlight() const { return inFlightCount_; }
  // Every reliable message queued so far has been acknowledged.
  bool IsReliableIdle() const { return inFlightCount_ == 0 && reliableRing_.IsEmpty(); }
  uint32_t GetNextFrame() const { return nextFrame_; }
  uint32_t GetHighestDatagramReceived() const { return highestDatagramReceived_; }
  uint32_t GetReceivedMask() const { return receivedMask_; }
  uint32_t GetReorderBase() const { return base_; }
  NetworkBuffer* GetOwner() const { return owner_; }
  BandwidthController& GetController() { return controller_; }
  DelayTracker& GetDelayTracker() { return delayTracker_; }
  bool IsHostPeer() const { return peerIsHost_; }
  // Datagrams processed and not fresh, too old, or refused by the window.
  uint32_t GetStaleDatagrams() const { return staleDatagrams_; }
  uint32_t GetDuplicateDatagrams() const { return duplicateDatagrams_; }
  // Frame sends after a frame's first.
  uint32_t GetResentFrames() const { return resentFrames_; }
  // Smoothed milliseconds between the peer's fresh datagrams.
  int32_t GetArrivalGap() const { return arrivalGap_; }

 private:
  struct InFlight {
    int32_t resendTimer;
    uint8_t sends;
    Packet* frame;
  };

  void OnFrameAck(const uint8_t* message);
  enum class FrameStatus { kOld, kBeyond, kDuplicate, kNew };
  FrameStatus OnFrameMarker(const uint8_t* message, uint32_t* slot);
  // Reads a frame's messages up to its closing zero; false when the rest of
  // the datagram must be dropped.
  bool ReadFrame(Packet* packet, const uint8_t* marker);
  void OnHandshake(const uint8_t* message);
  void OnClockEcho(const uint8_t* message, uint32_t now);
  void OnDeltaMessage(const uint8_t* message, uint32_t datagram);
  void BecomeDirect();
  void StampSendTime(Packet* packet, uint32_t now);
  void QueueAck(uint32_t frame);
  // Whether a queued reliable message can be cut into a new frame now.
  bool CanCutFrame() const;
  // A reliable message a frame can take, a frame never sent or due to be
  // sent again, or an acknowledgement waiting: what a prompt endpoint sends
  // on the next pass.
  bool HasPromptData() const;

  NetworkBuffer* owner_;
  uint32_t nextFrame_ = 0;
  uint32_t lastFrameReceived_ = 0;
  uint32_t nextDatagram_ = 0;
  uint32_t lastDatagramReceived_ = 0;
  uint32_t highestDatagramReceived_ = 0;
  uint32_t receivedMask_ = 0;
  uint32_t highestAcknowledged_ = 0;
  uint32_t lastFrameAcknowledged_ = 0;
  uint32_t deltaAckSequence_ = 0;
  uint32_t lastDeltaSequence_ = 0;

  MessageRing receiveRing_;
  MessageRing reliableRing_;
  MessageRing unreliableRing_;
  MessageRing ackRing_;
  uint32_t ackPending_[8] = {};  // frame numbers (low 8 bits) queued in ackRing_
  MessageRing reorderRings_[kWindow];
  bool slotSet_[kWindow] = {};
  uint32_t readIndex_ = 0;
  uint32_t base_ = 0;

  InFlight inFlight_[kWindow] = {};
  uint32_t inFlightCount_ = 0;

  bool mustAccept_ = false;
  // A datagram sent on tokens owed carried nothing prompt: no more go on
  // tokens owed this pass (a lane that stays prompt with nothing it can
  // offer would otherwise have datagrams built without end in one pass).
  bool owedThisPass_ = false;
  uint32_t elapsed_ = 0;
  uint32_t age_ = 0;
  int32_t silenceCountdown_ = kSilenceMs;
  int32_t sinceLastSend_ = 0;
  int32_t rtt_ = 9999;
  uint8_t clockEcho_[12] = {kKindClockEcho, 10};
  int32_t echoCountdown_ = 0;
  int32_t originPeer_ = -1;
  uint32_t connectTick_;
  uint32_t lastRequestTime_ = 0;
  bool requestSent_ = false;
  uint32_t requests_ = 0;
  uint8_t joinRecord_[kJoinRecordBytes] = {kKindJoinRequest, 77};
  uint32_t connectTimeout_;
  bool peerIsHost_;
  uint32_t staleDatagrams_ = 0;
  uint32_t duplicateDatagrams_ = 0;
  uint32_t resentFrames_ = 0;
  // A peer is due at the latest 100 ms after its last datagram.
  int32_t arrivalGap_ = 100;
  uint32_t lastArrival_ = 0;
  bool arrived_ = false;
  BandwidthController controller_;
  DelayTracker delayTracker_;

  uint8_t receiveStorage_[4096];
  uint8_t reliableStorage_[4096];
  uint8_t unreliableStorage_[2048];
  uint8_t ackStorage_[256];
  uint8_t reorderStorage_[kWindow][260];
  uint8_t frameStorage_[kWindow][kFrameBytes];
};

}  // namespace NETWORK
