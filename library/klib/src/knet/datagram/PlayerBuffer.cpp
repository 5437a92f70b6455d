/*
 * Runs one peer's side of a datagram connection: connecting, reliable frames, acknowledgements,
 * rate-limited sending and silence detection. ReceivePacket takes a datagram apart, updates the
 * sequence and loss state and sorts its messages into rings. Frame contents wait in the reorder
 * rings until NextOrderedMessage hands them out in frame order. BuildPacket is the reverse path,
 * gathering echoes, acknowledgements, frames, delta state and lane data into one datagram that
 * also reports what arrived. Tick drives the timers both paths share and has to run between send
 * passes, because it alone re-arms prompt sending after an empty attempt. Setting closed is how
 * failures in either direction end the connection.
 */
#include "knet/datagram/PlayerBuffer.h"

#include <algorithm>
#include <cstring>

#include "knet/datagram/NetworkBuffer.h"

namespace NETWORK {

// Compares 16-bit sequence numbers across their wrap. With reference 0xFFF0, value 5 is newer
// because it lies in the lowest quarter and the reference in the highest; the plain comparison
// would say the opposite. Equal values are not newer.
bool IsNewer16(uint32_t value, uint32_t reference) {
  value &= 0xFFFF;
  reference &= 0xFFFF;
  if (value < 0x4000 && reference >= 0xC000) return true;
  if (value >= 0xC000 && reference < 0x4000) return false;
  return value > reference;
}

// Rebuilds a full counter from its low 16 bits by choosing the nearest cycle. Counter 0x1FFF0 with
// value 5 gives 0x20005, and counter 0x20005 with value 0xFFF0 goes back to 0x1FFF0.
uint32_t Extend16(uint32_t counter, uint32_t value) {
  value &= 0xFFFF;
  const uint32_t low = counter & 0xFFFF;
  if (value < 0x4000 && low >= 0xC000) counter += 0x10000;
  else if (value >= 0xC000 && low < 0x4000) counter -= 0x10000;
  return (counter & ~0xFFFFu) | value;
}

// Accepts values up to 0x4000 ahead of or behind the counter, modulo 0x10000. Extend16 can only
// place a value reliably when it is this near, so callers test here first.
bool InWindow16(uint32_t counter, uint32_t value) {
  const uint32_t distance = (value - counter) & 0xFFFF;
  return distance <= 0x4000 || distance >= 0x10000 - 0x4000;
}

uint32_t Extend8(uint32_t counter, uint32_t value) {
  value &= 0xFF;
  const uint32_t low = counter & 0xFF;
  // The 8-bit form of Extend16. The extra counter >= 0x100 test keeps the first cycle from going
  // below zero: counter 5 with value 0xF0 gives 0xF0.
  if (value < 0x40 && low >= 0xC0) counter += 0x100;
  else if (value >= 0xC0 && low < 0x40 && counter >= 0x100) counter -= 0x100;
  return (counter & ~0xFFu) | value;
}

PlayerBuffer::PlayerBuffer(NetworkBuffer* owner, int32_t id, const EndpointRecord* source,
                           const uint8_t* joinRecord, uint32_t connectTimeout, const EndpointRecord& record,
                           uint32_t connectTick)
    : peerId(id), endpoint(record), owner_(owner), connectTick_(connectTick), connectTimeout_(connectTimeout),
      peerIsHost_(id == 0) {
  if (source) {
    address = source->addresses[0];
    port = source->ports[0];
  }
  if (joinRecord) std::memcpy(joinRecord_, joinRecord, kJoinRecordBytes);
  // The first two bytes are set after the copy, so the record is a well-formed message whatever
  // the caller passed. Byte 1 counts only what follows the two header bytes, as for each message
  // here.
  joinRecord_[0] = kKindJoinRequest;
  joinRecord_[1] = 77;
  receiveRing_.Init(1024, false, sizeof(receiveStorage_), receiveStorage_);
  reliableRing_.Init(1024, false, sizeof(reliableStorage_), reliableStorage_);
  unreliableRing_.Init(0, true, sizeof(unreliableStorage_), unreliableStorage_);
  // Acknowledgements are never overwritten: a lost one makes the peer resend
  // a frame that arrived, whose copy queues yet another. At most one per frame
  // number waits (ackPending_), so the ring stays within 256 entries.
  ackRing_.Init(sizeof(ackStorage_), false, sizeof(ackStorage_), ackStorage_);
  // One ring for each frame number the window can hold, so a frame that arrives early can be kept
  // apart until those before it are read.
  for (uint32_t i = 0; i < kWindow; ++i) reorderRings_[i].Init(260, false, 260, reorderStorage_[i]);
}

PlayerBuffer::~PlayerBuffer() {
  // Frames still waiting for an acknowledgement belong to this object and are released with it.
  for (uint32_t i = 0; i < inFlightCount_; ++i) ReleaseDatagram(inFlight_[i].frame);
}

bool PlayerBuffer::QueueReliable(const uint8_t* message) {
  // A full ring closes the connection instead of dropping the message, since a gap in the reliable
  // stream could not be made good later.
  if (reliableRing_.Push(message)) return true;
  closed = true;
  return false;
}

bool PlayerBuffer::QueueUnreliable(const uint8_t* message) { return unreliableRing_.Push(message) != nullptr; }

void PlayerBuffer::SetRelay(int32_t relay) {
  if (relay == relayPeer) return;
  relayPeer = relay;
  // The rate state was learnt on the old path, so it starts again. The early return above keeps it
  // when the relay is unchanged.
  controller_.Reset();
}

uint32_t PlayerBuffer::TimeSinceLastDatagram() const {
  // The countdown runs on below zero while a peer stays silent (it is
  // clamped, not wrapped): a long silence must not read as a fresh datagram.
  return silenceCountdown_ < kSilenceMs ? uint32_t(kSilenceMs - silenceCountdown_) : 0;
}

void PlayerBuffer::Tick(uint32_t elapsed) {
  silenceCountdown_ -= int32_t(elapsed);
  // This floor has to stay below -kRelaySilenceGraceMs, or the test that closes a silent relayed
  // peer could never pass.
  if (silenceCountdown_ < -30000) silenceCountdown_ = -30000;
  echoCountdown_ -= int32_t(elapsed);
  age_ += elapsed;
  sinceLastSend_ = std::min(sinceLastSend_ + int32_t(elapsed), 30000);
  elapsed_ = elapsed;
  owedThisPass_ = false;
  // Keep-alive: after more than 100 ms without a datagram the peer is marked for sending, even
  // with nothing queued.
  if (sinceLastSend_ > 100) due = true;
  // Prompt: what waits to be answered goes on the next pass.
  if (owner_ && owner_->IsPromptReliable() && (mustAccept_ || !connected || HasPromptData()))
    due = true;
  if (silenceCountdown_ < 0 && connected) {
    // A direct peer, or one without a relay, closes as soon as the countdown falls below zero. A
    // relayed peer gets kRelaySilenceGraceMs more.
    if (direct || relayPeer < 0 || silenceCountdown_ < -kRelaySilenceGraceMs) closed = true;
  }
  for (uint32_t i = 0; i < inFlightCount_; ++i) inFlight_[i].resendTimer -= int32_t(elapsed);
}

// Takes ownership of the packet: every way out releases it. Sequence checks come before any
// message is read, so a rejected datagram has no effect beyond the clock echo, the silence
// countdown, the window position and the counters.
void PlayerBuffer::ReceivePacket(Packet* packet, int32_t originPeer, uint32_t now) {
  if (closed) {
    ReleaseDatagram(packet);
    return;
  }
  if (originPeer != originPeer_) {
    // Delays measured along another route can't be compared with the earlier ones.
    delayTracker_.Reset();
    originPeer_ = originPeer;
  }
  const uint8_t* h = packet->data;
  const uint32_t sendTime = ReadLE32(h + kOffsetSendTime);
  // Only a later send time replaces the stored one, so a reordered datagram can't turn the echo
  // back. The arrival time saved at offset 6 becomes a hold time in StampSendTime.
  if (sendTime > ReadLE32(clockEcho_ + 2)) {
    WriteLE32(clockEcho_ + 2, sendTime);
    WriteLE16(clockEcho_ + 6, uint16_t(now));
    WriteLE32(clockEcho_ + 8, owner_ ? owner_->NetworkNow() : now);
  }
  silenceCountdown_ = kSilenceMs;
  const bool control = (h[kOffsetFlags] & kControlFlag) != 0;
  // Control datagrams keep sequence 0. OnDeltaMessage then applies no records from them, because 0
  // is never above deltaAckSequence_.
  packet->sequence = 0;
  if (!control) {
    if (peerId == -1 || !InWindow16(lastDatagramReceived_, ReadLE16(h + kOffsetSequence))) {
      ++staleDatagrams_;
      ReleaseDatagram(packet);
      return;
    }
    lastDatagramReceived_ = Extend16(lastDatagramReceived_, ReadLE16(h + kOffsetSequence));
    // Signed distance from the newest datagram taken: positive moves the window on, negative is a
    // late arrival. With 100 as the newest, 87 (d = -13) can still be taken and 86 is dropped.
    const int32_t d = int32_t(lastDatagramReceived_ - highestDatagramReceived_);
    bool fresh = true;
    if (d < -13) {
      // Too old for the reliable and the unreliable channel.
      ++staleDatagrams_;
      ReleaseDatagram(packet);
      return;
    }
    if (d <= 0 && (receivedMask_ & (1u << -d))) {
      // A copy of a datagram taken already: its unreliable messages must
      // not arrive twice.
      ++duplicateDatagrams_;
      ReleaseDatagram(packet);
      return;
    }
    if (d > 0) {
      // Bit n stands for the datagram n before the newest. Going from 100 to 103 shifts by 3, so
      // 100 moves to bit 3 and bits 1 and 2 stay clear until 102 and 101 arrive. A shift of 32 or
      // more would be undefined, so the mask restarts there.
      receivedMask_ = d >= 32 ? 1u : (receivedMask_ << d) | 1u;
      highestDatagramReceived_ = lastDatagramReceived_;
    } else if (d < 0) {
      receivedMask_ |= 1u << -d;
      // A late datagram fills its gap and its messages are read, but its timing stays out of the
      // arrival average, the delay tracker and the controller.
      fresh = false;
      ++staleDatagrams_;
    } else {
      receivedMask_ |= 1u;
    }
    packet->sequence = lastDatagramReceived_;
    const uint32_t ack = ReadLE16(h + kOffsetAck);
    if (IsNewer16(ack, highestAcknowledged_)) {
      const uint32_t old = highestAcknowledged_;
      highestAcknowledged_ = Extend16(highestAcknowledged_, ack);
      // Thirteen bits, the low 8 in the top byte of the timing word and the high 5 in the flags.
      // Bit i reports the datagram numbered ack - 1 - i.
      const uint32_t mask = (uint32_t(h[kOffsetTiming + 3])) | (uint32_t(h[kOffsetFlags] & 0x1F) << 8);
      for (uint32_t i = 0; i <= 12; ++i) {
        // Only datagrams sent after the previous acknowledgement are judged. Going from 100 to 103
        // tests 102 and 101; 100 and older were covered before.
        if (!(mask & (1u << i)) && int32_t(highestAcknowledged_ - 1 - i - old) > 0) controller_.lossSeen = true;
      }
    }
    if (fresh) {
      if (arrived_) {
        const int32_t gap = std::clamp(int32_t(now - lastArrival_), 0, kMaxResendMs);
        // Running average with a weight of one eighth: an average of 40 and a gap of 120 give 50.
        // BuildPacket adds it to the resend time.
        arrivalGap_ += (gap - arrivalGap_) / 8;
      }
      lastArrival_ = now;
      arrived_ = true;
      const uint32_t timing = ReadLE32(h + kOffsetTiming);
      delayTracker_.OnReceive(now, (timing >> 12) & 0xFFF, packet->PayloadBytes() + packet->trailerLength + 65);
      int32_t echo = int32_t(timing & 0xFFF);
      // The low 12 bits are a signed number, so bit 11 is carried upwards: 0xFFE becomes -2.
      if (echo & 0x800) echo -= 0x1000;
      controller_.OnDatagram(rtt_, now, echo);
    }
  }
  packet->readPosition = 0;
  while (const uint8_t* message = NextMessage(packet)) {
    if (message[0] == 0) continue;
    const uint8_t kind = message[0];
    const uint8_t length = message[1];
    if (peerId == -1) {
      // A buffer without a peer id takes join requests only; the first message of another kind
      // ends the reading.
      if (kind != kKindJoinRequest) break;
    } else {
      bool stop = false;
      switch (kind) {
        case kKindFrameAck:
          if (length < 1) stop = true;
          else OnFrameAck(message);
          break;
        case kKindFrameMarker:
          if (length < 1 || !ReadFrame(packet, message)) stop = true;
          break;
        case kKindHandshake:
          // The length must cover two 32-bit fields, the connect tick and the accept flag. A
          // handshake ends the datagram either way.
          if (length >= 8) OnHandshake(message);
          stop = true;
          break;
        case kKindJoinRequest:
          stop = true;
          break;
        case kKindDisconnect:
          closed = true;
          stop = true;
          break;
        case kKindClockEcho:
          if (length < 10) stop = true;
          else OnClockEcho(message, now);
          break;
        case kKindDeltaChannel:
          if (length < 2) stop = true;
          else OnDeltaMessage(message, packet->sequence);
          break;
        default:
          break;
      }
      if (stop) break;
      // The marker itself is not delivered: ReadFrame has already consumed the frame's messages
      // and put the new ones in its reorder ring.
      if (kind == kKindFrameMarker) continue;
    }
    // A full receive ring closes the connection, though the loop still reads the rest of the
    // datagram.
    if (!receiveRing_.Push(message)) closed = true;
  }
  ReleaseDatagram(packet);
}

void PlayerBuffer::OnDeltaMessage(const uint8_t* message, uint32_t datagram) {
  // The first two payload bytes name one of our own datagrams that the peer has applied. It only
  // moves forward, so a late message can't bring back an older baseline.
  const uint32_t v = ReadLE16(message + 2);
  if (InWindow16(lastDeltaSequence_, v) && IsNewer16(v, lastDeltaSequence_)) {
    lastDeltaSequence_ = Extend16(lastDeltaSequence_, v);
    if (deltaLocal) deltaLocal->Acknowledge(lastDeltaSequence_);
  }
  // Only a message with records moves the acknowledgement: the peer's
  // sequences take their baselines from the datagrams it names, so one that
  // carried no state (an acknowledgement alone) must never be named.
  if (deltaRemote && message[1] > 2 && datagram > deltaAckSequence_ && deltaRemote->ReadMessage(message, datagram)) {
    deltaAckSequence_ = datagram;
  }
}

void PlayerBuffer::OnFrameAck(const uint8_t* message) {
  lastFrameAcknowledged_ = Extend8(lastFrameAcknowledged_, message[2]);
  for (uint32_t i = 0; i < inFlightCount_; ++i) {
    // An acknowledgement shows that the peer still answers, so the other frames get one try back
    // towards kResendLimit. The count stops at 1 because 0 means never sent.
    if (inFlight_[i].sends > 1) --inFlight_[i].sends;
  }
  for (uint32_t i = 0; i < inFlightCount_; ++i) {
    if (inFlight_[i].frame->sequence != lastFrameAcknowledged_) continue;
    ReleaseDatagram(inFlight_[i].frame);
    // Closing the gap keeps the list in frame order. CanCutFrame depends on that, taking entry 0
    // as the oldest frame. A repeated acknowledgement finds no entry and changes nothing here.
    std::memmove(&inFlight_[i], &inFlight_[i + 1], (inFlightCount_ - i - 1) * sizeof(InFlight));
    --inFlightCount_;
    break;
  }
}

// Limits the span of frame numbers as well as their count. With a window of 32 and frame 10
// unacknowledged, 41 may be cut but 42 must wait, as it would reuse the storage of 10.
bool PlayerBuffer::CanCutFrame() const {
  if (inFlightCount_ >= kWindow) return false;
  return inFlightCount_ == 0 || nextFrame_ - inFlight_[0].frame->sequence < kWindow;
}

bool PlayerBuffer::HasPromptData() const {
  // Queued messages are prompt while a frame can take them (those the window
  // holds back wait for acknowledgements, not for a pass), and so are frames
  // not sent yet and those whose resend time is out.
  if ((!reliableRing_.IsEmpty() && CanCutFrame()) || !ackRing_.IsEmpty()) return true;
  for (uint32_t i = 0; i < inFlightCount_; ++i) {
    if (inFlight_[i].sends == 0 || inFlight_[i].resendTimer <= 0) return true;
  }
  return false;
}

void PlayerBuffer::QueueAck(uint32_t frame) {
  const uint8_t number = uint8_t(frame);
  // One bit per 8-bit frame number, 32 to a word: frame 300 becomes number 44, which is bit 12 of
  // word 1.
  uint32_t& word = ackPending_[number / 32];
  const uint32_t bit = 1u << (number % 32);
  if (word & bit) return;  // the waiting acknowledgement answers this copy too
  const uint8_t ack[3] = {kKindFrameAck, 1, number};
  // The bit is set only when the push succeeds, so after a failed push the next copy of the frame
  // can queue its acknowledgement.
  if (ackRing_.Push(ack)) word |= bit;
  if (owner_ && owner_->IsPromptReliable()) due = true;
}

// Places a frame relative to base_, the oldest one not yet fully read. With base_ 40 and
// readIndex_ 8, frame 43 maps to slot 11 in a window of 32. The slot is written only for new and
// duplicate frames.
PlayerBuffer::FrameStatus PlayerBuffer::OnFrameMarker(const uint8_t* message, uint32_t* slot) {
  lastFrameReceived_ = Extend8(lastFrameReceived_, message[2]);
  const uint32_t f = lastFrameReceived_;
  FrameStatus status;
  if (int32_t(f - base_) < 0) {
    status = FrameStatus::kOld;
  } else if (f - base_ >= kWindow) {
    // Returns without an acknowledgement, so the peer keeps the frame and sends it again once the
    // window has moved.
    return FrameStatus::kBeyond;
  } else {
    *slot = (readIndex_ + (f - base_)) % kWindow;
    if (slotSet_[*slot]) {
      status = FrameStatus::kDuplicate;
    } else {
      slotSet_[*slot] = true;
      status = FrameStatus::kNew;
    }
  }
  // Old and duplicate frames are acknowledged too: a copy suggests that the earlier
  // acknowledgement did not get through, and the peer would otherwise go on resending.
  QueueAck(f);
  return status;
}

// Reads up to the frame's closing zero, storing messages only for a new frame. Those of old,
// duplicate or out-of-window frames are still stepped over, so that reading can go on behind them.
// False ends the whole datagram.
bool PlayerBuffer::ReadFrame(Packet* packet, const uint8_t* marker) {
  uint32_t slot = 0;
  FrameStatus status = OnFrameMarker(marker, &slot);
  while (const uint8_t* message = NextMessage(packet)) {
    if (message[0] == 0) return true;  // the frame's closing zero
    if (message[0] == kKindFrameMarker) {
      if (message[1] < 1) return false;
      status = OnFrameMarker(message, &slot);
      continue;
    }
    // Acted on at once, even if earlier frames are missing or this one is a copy.
    if (message[0] == kKindConnectionConfirmed && !connected) BecomeDirect();
    if (status == FrameStatus::kNew && !reorderRings_[slot].Push(message)) {
      closed = true;
      return false;
    }
  }
  return true;
}

// Empties the frames in number order and stops at the first one that has not arrived. A slot is
// freed only when its ring has run dry, and readIndex_ and base_ advance together so that
// OnFrameMarker's slot mapping holds.
const uint8_t* PlayerBuffer::NextOrderedMessage() {
  while (slotSet_[readIndex_]) {
    if (const uint8_t* message = reorderRings_[readIndex_].Next()) return message;
    slotSet_[readIndex_] = false;
    readIndex_ = (readIndex_ + 1) % kWindow;
    ++base_;
  }
  return nullptr;
}

void PlayerBuffer::BecomeDirect() {
  connected = direct = true;
  relayPeer = -1;
  silenceCountdown_ = kSilenceMs;
}

void PlayerBuffer::OnHandshake(const uint8_t* message) {
  const uint32_t accept = ReadLE32(message + 6);
  // Zero asks and nonzero accepts. A request is only noted here; the next BuildPacket call answers
  // it.
  if (accept == 0) {
    mustAccept_ = true;
    if (owner_ && owner_->IsPromptReliable()) due = true;
  } else if (!direct) {
    BecomeDirect();
  }
}

void PlayerBuffer::OnClockEcho(const uint8_t* message, uint32_t now) {
  if (owner_) owner_->OnClockEcho(*this, message);
  const uint32_t echoed = ReadLE32(message + 2);
  const uint32_t hold = ReadLE16(message + 6);
  // Our own send time comes back with the time the peer held it. Sent at 1000, held for 30 and
  // back at 1090 gives a round trip of 60.
  const int32_t rtt = int32_t(now - hold - echoed);
  // Falls at once to a lower sample but rises by only 0.5% of the difference: 60 followed by a
  // sample of 100 gives 60.2.
  if (float(rtt) < smoothedRtt) {
    smoothedRtt = float(rtt);
  } else {
    smoothedRtt = 0.995f * smoothedRtt + 0.005f * float(rtt);
  }
  rtt_ = rtt < 0 ? 0 : rtt;
}

void PlayerBuffer::StampSendTime(Packet* packet, uint32_t now) {
  WriteLE32(packet->data + kOffsetSendTime, now);
  packet->readPosition = 0;
  while (uint8_t* message = const_cast<uint8_t*>(NextMessage(packet))) {
    if (message[0] == kKindClockEcho && message[1] >= 10) {
      // Turns the stored arrival time into the time held, in 16-bit arithmetic that survives the
      // wrap: arrival 65530 and now 65546 give 16. Run it once per datagram, after the echo is
      // appended; a second pass would take the hold for an arrival time.
      WriteLE16(message + 6, uint16_t(now - ReadLE16(message + 6)));
    }
  }
  packet->readPosition = 0;
}

Packet* PlayerBuffer::BuildConnectRequest(uint32_t now) {
  lastRequestTime_ = now;
  // Counts repeats, not the first request, so the backoff in BuildPacket starts from its shortest
  // interval. Time and count are updated even without an address, which spaces out those attempts
  // too.
  if (requestSent_) ++requests_;
  requestSent_ = true;
  if (address == 0) return nullptr;
  Packet* packet = CreateDatagram(0, false, kControlBytes, false, false, nullptr, true);
  if (!packet) {
    closed = true;
    return nullptr;
  }
  packet->data[kOffsetFlags] = kControlFlag;
  if (peerIsHost_) {
    AppendMessage(packet, joinRecord_);
  } else {
    uint8_t handshake[10] = {kKindHandshake, 8};
    // The accept field after the tick stays zero, which OnHandshake reads as a request.
    WriteLE32(handshake + 2, connectTick_);
    AppendMessage(packet, handshake);
  }
  StampSendTime(packet, now);
  return packet;
}

Packet* PlayerBuffer::BuildConnectAccept(uint32_t now) {
  if (address == 0) return nullptr;
  // One accept answers one request. If it is lost, the peer asks again and sets the flag anew.
  mustAccept_ = false;
  uint8_t handshake[10] = {kKindHandshake, 8};
  WriteLE32(handshake + 2, connectTick_);
  WriteLE32(handshake + 6, 1);
  Packet* packet = CreateDatagram(0, false, kControlBytes, false, false, nullptr, true);
  if (!packet) {
    closed = true;
    return nullptr;
  }
  AppendMessage(packet, handshake);
  uint8_t flags = kControlFlag;
  if (!direct && relayPeer >= 0) {
    flags |= kRelayRequestFlag;
    WriteLE16(packet->data + kOffsetRelayPeer, uint16_t(peerId));
  }
  packet->data[kOffsetFlags] = flags;
  StampSendTime(packet, now);
  return packet;
}

// Returns null when nothing may go out now or when the connection closes. An accept comes first,
// then a connect request, then a normal datagram under the token budget.
Packet* PlayerBuffer::BuildPacket(uint32_t now, TrailerProvider trailerProvider, void* trailerContext) {
  const uint32_t timeout = peerIsHost_ ? connectTimeout_ : kPeerConnectTimeoutMs;
  if (closed) return nullptr;
  if (!connected && age_ > timeout) {
    if (peerIsHost_) {
      closed = true;
      return nullptr;
    }
    // Another peer that can't be reached in time is treated as connected but not direct, so its
    // datagrams go through the relay. Only the host's timeout is fatal.
    connected = true;
    direct = false;
    silenceCountdown_ = kSilenceMs;
  }
  if (mustAccept_) return BuildConnectAccept(now);
  // A prompt endpoint asks again soon at first (a host that opens a moment
  // after its joiner starts answers the next request), backing off to the
  // plain interval.
  const uint32_t requestInterval =
      owner_ && owner_->IsPromptReliable() ? std::min(kRequestIntervalMs, kPromptRequestMs << std::min(requests_, 4u))
                                          : kRequestIntervalMs;
  if (!connected && (!requestSent_ || int32_t(now - lastRequestTime_) > int32_t(requestInterval))) {
    return BuildConnectRequest(now);
  }
  // Cleared here and set again below wherever work is left over for another datagram.
  due = false;
  if (!connected) controller_.startup = true;
  controller_.SetMinimumRate(owner_ ? owner_->GetLaneRate() : 0.0f);
  controller_.Refill(now);
  // Tokens count bits and the budget counts bytes. It goes negative while prompt traffic is being
  // paid off.
  int32_t budget = controller_.tokens / 8 - kIpUdpBytes;
  DatagramLane* lane = owner_ && connected ? owner_->GetLane() : nullptr;
  const bool laneWaiting = lane && lane->IsLaneWaiting(peerId, now);
  // Prompt lane messages go now, on tokens owed; nothing else in the
  // datagram spends more than the budget.
  const bool lanePrompt = lane && lane->IsLanePrompt(peerId);
  // So do new reliable messages and acknowledgements of a prompt endpoint.
  const bool prompt =
      !owedThisPass_ && (lanePrompt || (connected && owner_ && owner_->IsPromptReliable() && HasPromptData()));
  // Waiting lane data waits for a budget that holds a whole lane message:
  // datagrams sent as soon as the least budget allows would carry filler in
  // the room the message lacks, and spend the tokens it waits for.
  const bool owed = budget < (laneWaiting ? kLaneBudget : kMinBudget);
  if (owed && !prompt) {
    // After an attempt that found nothing prompt to carry, owedThisPass_ blocks further sending on
    // debt until Tick clears it, so the send pass can't spin.
    due = laneWaiting || owedThisPass_;
    return nullptr;
  }
  // What of the prompt traffic this datagram carries.
  uint32_t promptItems = 0;

  // Cut queued reliable messages into numbered frames.
  while (!reliableRing_.IsEmpty() && CanCutFrame()) {
    // Frame numbers in flight span fewer than 32, so the slot of this
    // number holds no frame still in flight.
    Packet* frame = CreateDatagram(nextFrame_, true, kFrameBytes, false, false, frameStorage_[nextFrame_ % kWindow],
                                   false);
    if (!frame) {
      closed = true;
      return nullptr;
    }
    ++nextFrame_;
    while (const uint8_t* message = reliableRing_.Front()) {
      // A message that does not fit stays at the front of the ring and opens the next frame.
      if (!AppendMessage(frame, message)) break;
      reliableRing_.DropFront();
    }
    Finalize(frame, 0);
    // Zero sends and a zero timer make the frame due at once, so the loop below can put it in this
    // very datagram.
    inFlight_[inFlightCount_++] = {0, 0, frame};
  }

  Packet* packet = CreateDatagram(0, false, kDatagramBytes, true, false, nullptr, true);
  if (!packet) {
    closed = true;
    return nullptr;
  }
  budget = std::min(budget, int32_t(packet->capacity));
  uint8_t trailer[kTrailerReserve];
  uint32_t trailerLength = 0;
  if (trailerProvider) {
    // Fetched before the payload is filled because its length reduces the room for unreliable and
    // lane messages. The bytes are copied in last.
    trailerLength = std::min(trailerProvider(trailerContext, trailer, kTrailerReserve, peerId), kTrailerReserve);
  }
  packet->trailerLength = uint16_t(trailerLength);

  if (echoCountdown_ <= 0 && ReadLE32(clockEcho_ + 2) != 0) {
    if (AppendMessage(packet, clockEcho_)) echoCountdown_ = std::min(rtt_, 500);
  }
  while (const uint8_t* ack = ackRing_.Front()) {
    if (!AppendMessage(packet, ack)) break;
    ++promptItems;
    // Cleared before DropFront gives up the entry the number is read from. From here on, another
    // copy of the frame queues a fresh acknowledgement.
    ackPending_[ack[2] / 32] &= ~(1u << (ack[2] % 32));
    ackRing_.DropFront();
  }
  for (uint32_t i = 0; i < inFlightCount_; ++i) {
    InFlight& entry = inFlight_[i];
    if (entry.sends > kResendLimit) {
      // Too many unanswered sends end a direct connection or one without a relay. A relayed peer
      // keeps resending.
      if (direct || relayPeer < 0) {
        closed = true;
        ReleaseDatagram(packet);
        return nullptr;
      }
    }
    if (entry.resendTimer > 0) continue;
    if (AppendBytes(packet, entry.frame->Payload(), entry.frame->PayloadBytes())) {
      // The round trip leaves out how long the peer holds an acknowledgement:
      // it goes back with the peer's next datagram, which may be a whole
      // datagram interval away. Resending before then repeats a frame that
      // arrived.
      entry.resendTimer = std::min(rtt_ + 50 + arrivalGap_, kMaxResendMs);
      if (entry.sends == 0) ++promptItems;
      if (entry.sends > 0) ++resentFrames_;
      // Stops at 255 so that the count can't run round to 0, which means never sent.
      if (entry.sends < 255) ++entry.sends;
      // Tested after the append, so one due frame goes out even if it alone exceeds the budget.
      if (int32_t(packet->payloadLength) > budget) break;
    }
  }
  const uint8_t* delta = nullptr;
  if (deltaLocal) {
    const uint32_t room = uint32_t(packet->capacity) - packet->writePosition;
    // Uses the number this datagram will carry, so the peer's later acknowledgement can be matched
    // to this state. nextDatagram_ must not advance before the header is written.
    delta = deltaLocal->BuildMessage(room, nextDatagram_, deltaAckSequence_);
  }
  // A side with no state of its own to send (no car, or nothing new) still
  // acknowledges what it applied: without it the peer's channels would carry
  // their creation data and full states for ever.
  uint8_t acknowledgementOnly[4] = {};
  if (delta == nullptr && deltaRemote != nullptr && deltaAckSequence_ != 0) {
    acknowledgementOnly[0] = kKindDeltaChannel;
    acknowledgementOnly[1] = 2;
    WriteLE16(acknowledgementOnly + 2, uint16_t(deltaAckSequence_));
    delta = acknowledgementOnly;
  }
  if (delta) AppendMessage(packet, delta);
  int32_t remaining = budget - int32_t(trailerLength) - int32_t(packet->payloadLength) - 37;
  bool disconnecting = false;
  while (const uint8_t* message = unreliableRing_.Front()) {
    // The full size is the length byte plus two. The first message that does not fit stops the
    // loop, so smaller ones behind it can't overtake.
    if (int32_t(message[1]) + 2 > remaining) break;
    if (message[0] == kKindDisconnect) disconnecting = true;
    AppendMessage(packet, message);
    unreliableRing_.DropFront();
  }
  if (lanePrompt) {
    for (;;) {
      // Limited by the packet's capacity alone, not by the budget.
      const int32_t room = int32_t(packet->capacity) - int32_t(packet->writePosition);
      if (room < 2) break;
      const uint8_t* message = lane->NextPromptMessage(peerId, uint32_t(room), now);
      if (!message || !AppendMessage(packet, message)) break;
      ++promptItems;
    }
  }
  if (owed && promptItems == 0) owedThisPass_ = true;
  if (lane) {
    for (;;) {
      remaining = budget - int32_t(trailerLength) - int32_t(packet->payloadLength) - 37;
      const int32_t room = std::min(remaining, int32_t(packet->capacity) - int32_t(packet->writePosition));
      if (room < 2) break;
      const uint8_t* message = lane->NextLaneMessage(peerId, uint32_t(room), now);
      if (!message || !AppendMessage(packet, message)) break;
    }
  }
  if (lane && lane->IsLaneWaiting(peerId, now)) due = true;
  if (prompt && HasPromptData()) due = true;
  StampSendTime(packet, now);
  remaining = budget - int32_t(packet->payloadLength) - 37;
  if (remaining > 0 && connected) {
    while (remaining > 0) {
      // Each filler takes at most 255 bytes including its header. With capacity to spare, 600
      // bytes become 255, 255 and 90; a remainder below 2 can't hold a header and is left.
      const int32_t n = std::min({remaining, int32_t(packet->capacity) - int32_t(packet->writePosition), 255});
      if (n < 2) break;
      uint8_t filler[257] = {kKindFiller, uint8_t(n - 2)};
      std::memset(filler + 2, 0, size_t(n - 2));
      AppendMessage(packet, filler);
      remaining -= n;
    }
  }
  std::memcpy(packet->Payload() + packet->payloadLength, trailer, trailerLength);

  uint8_t* h = packet->data;
  WriteLE16(h + kOffsetSequence, uint16_t(nextDatagram_));
  WriteLE16(h + kOffsetAck, uint16_t(highestDatagramReceived_));
  // Bit 0 is the datagram named in the acknowledgement field itself, so the reported mask starts
  // with the one before it.
  const uint32_t mask = (receivedMask_ >> 1) & 0x1FFF;
  const uint32_t echo = uint32_t(delayTracker_.EchoValue()) & 0xFFF;
  WriteLE32(h + kOffsetTiming, echo | ((now % 4096) << 12) | ((mask & 0xFF) << 24));
  h[kOffsetFlags] = uint8_t(mask >> 8);
  // Charges bits for payload, trailer and 65 bytes of overhead: 435 payload bytes without a
  // trailer cost 4000 tokens. The floor limits how much debt prompt traffic can build up.
  controller_.tokens =
      std::max(controller_.tokens - 8 * int32_t(packet->payloadLength + trailerLength + 65), -kMaxPromptDebt);
  if (!direct) {
    if (relayPeer < 0) {
      ReleaseDatagram(packet);
      return nullptr;
    }
    // Has to follow the mask, since the assignment above overwrites the whole flags byte.
    h[kOffsetFlags] |= kRelayRequestFlag;
    WriteLE16(h + kOffsetRelayPeer, uint16_t(peerId));
  }
  ++nextDatagram_;
  sinceLastSend_ = 0;
  // Closed only once the datagram is complete, so the farewell itself still goes out.
  if (disconnecting) closed = true;
  return packet;
}

}  // namespace NETWORK
