#pragma once
// The lockstep protocol's transport, and the frame packets it carries.
//
// LockStepCommunicator sends every frame the local peer has closed, in frame
// order and once each, as soon as the transport can send (SendPendingFrames);
// a transport supplies SendFrame and IsReady and stores what arrives into the
// protocol's frame records.
//
// LockStepChannel turns one peer's frames into frame packets and back:
//   byte 0 kind 0x8E, byte 1 payload length (0 to 248), then the payload, a
//   bit stream (most significant bit first) of at most 1,984 bits:
//   first packet of a frame: frame number, the sender's compared frame, its
//   32-bit compare value (raw), its acknowledgement row (one value per peer),
//   the data length in bits, then as many data bits as fit;
//   continuation packets: data bits only, until the data length is reached.
// Header fields go with the adaptive integer code (one coder per field and
// per holding column, each kept across packets), as value minus the field's
// minimum: frame 0, compared frame -2, holdings -2, data length 0. Frame 0's
// data, when it has any, is replaced by its length in 16 bits followed by the
// raw deflate stream of its bytes; no other frame is compressed.
//
// A sender can start its coders over (RestartCoders): the next frame's first
// packet then goes as kind 0x8F, and every reader starts its coders over as
// it reads it. A machine that joins a running match enters a peer's stream
// there: its reader drops what comes before the first such packet
// (AwaitRestart).
//
// Packets are outside input: a wrong kind, a length past the bytes given, a
// header running past its packet, a value outside its field or a frame 0
// stream that does not inflate to its stated length is refused and counted;
// a frame outside the protocol's ring is read and dropped.

#include <cstddef>
#include <cstdint>

#include "kcore/net/AdaptiveIntCoder.h"
#include "kengine/sync/LockStepProtocol.h"

namespace KENGINE {

class LockStepCommunicator {
 public:
  explicit LockStepCommunicator(LockStepProtocol* protocol) : protocol_(protocol) {}
  virtual ~LockStepCommunicator() = default;
  LockStepCommunicator(const LockStepCommunicator&) = delete;
  LockStepCommunicator& operator=(const LockStepCommunicator&) = delete;

  // Sends every closed local frame from the next one to send on; stops at
  // the first frame the local peer has not closed. Nothing while not ready.
  virtual void SendPendingFrames(uint32_t elapsedMs);
  virtual void SendFrame(int32_t frame, int peer) = 0;
  virtual bool IsReady() = 0;

  LockStepProtocol* GetProtocol() const { return protocol_; }
  int32_t GetNextFrameToSend() const { return nextFrameToSend_; }

 protected:
  void RestartSending() { nextFrameToSend_ = 0; }

  LockStepProtocol* protocol_;
  int32_t nextFrameToSend_ = 0;
};

class LockStepChannel {
 public:
  static constexpr uint8_t kFramePacket = 0x8E;
  static constexpr uint8_t kRestartPacket = 0x8F;
  static constexpr uint32_t kMaxPayloadBytes = 248;
  static constexpr uint32_t kMaxPayloadBits = kMaxPayloadBytes * 8;
  static constexpr uint32_t kMaxPacketBytes = kMaxPayloadBytes + 2;
  // The 16-bit length in front of frame 0's deflated data.
  static constexpr uint32_t kMaxFrameZeroBits = 0xFFFF;

  // Skipped: read and dropped while the reader awaits a restart.
  enum class ReadResult { Partial, Complete, Refused, Skipped };

  LockStepChannel(LockStepProtocol* protocol, int peerIndex);
  virtual ~LockStepChannel() = default;

  int GetPeerIndex() const { return peer_; }

  // On the local peer's channel: every packet of the frame through Send.
  void WriteFrame(int32_t frame);
  // On a remote peer's channel: one packet (kind, length byte, payload).
  ReadResult ReadPacket(const uint8_t* bytes, std::size_t size);
  // On the local peer's channel: the coders start over with the next frame
  // written, whose first packet says so.
  void RestartCoders();
  // On a remote peer's channel: packets before the peer's next restart are
  // read and dropped.
  void AwaitRestart();

  uint32_t GetRefusedPacketCount() const { return refused_; }
  uint32_t GetCompletedFrameCount() const { return completed_; }

 protected:
  virtual void Send(const uint8_t* message, std::size_t size) = 0;

 private:
  struct Coders {
    KCORE::AdaptiveIntCoder frame;
    KCORE::AdaptiveIntCoder compared;
    KCORE::AdaptiveIntCoder holding[LockStepFrame::kMaxPeers];
    KCORE::AdaptiveIntCoder length;
    void Reset();
  };
  ReadResult Refuse();

  LockStepProtocol* protocol_;
  int peer_;
  Coders send_;
  Coders receive_;
  bool headerRead_ = false;
  int32_t frame_ = 0;
  uint32_t expected_ = 0;
  bool keep_ = false;  // the frame's data goes into its record
  bool restartNext_ = false;
  bool awaitingRestart_ = false;
  int32_t holdings_[LockStepFrame::kMaxPeers] = {};
  uint32_t refused_ = 0;
  uint32_t completed_ = 0;
};

}  // namespace KENGINE
