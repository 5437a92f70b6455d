/*
 * Turns lock-step frames into small bit-packed packets and back. SendPendingFrames passes finished
 * local frames to SendFrame in order; a channel's WriteFrame codes a header and spreads the input
 * bits over as many packets as needed, and ReadPacket rebuilds them into the protocol's frame
 * record. The coders carry state from field to field, so packets must be read in the order
 * written, without gaps, until a restart packet resets the reader to match the sender. Frame 0's
 * input travels deflated.
 */
#include "kengine/lockstep/LockStepCommunicator.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "kcore/debug/Debug.h"

namespace KENGINE {

namespace {

// Header fields: raw width 31 with the adaptive code.
constexpr uint32_t kLockStepFieldWidth = 31;
constexpr int64_t kLockStepFieldMaximum = 0x7FFFFFFF;
// A negative window size asks zlib for a raw stream with no header or checksum; 13 means an 8 KB
// window. Deflate and inflate share it.
constexpr int kLockStepDeflateWindow = -13;

// A packet's payload: fixed capacity, most significant bit first; reads past
// the bits given yield zeros and mark it bad.
class LockStepPacketBits {
 public:
  LockStepPacketBits(uint8_t* bytes, uint32_t capacityBits) : bytes_(bytes), capacity_(capacityBits) {}
  // For reading: written_ starts at the full size, so a WriteBits of one or more bits fails before
  // it could touch the const bytes.
  LockStepPacketBits(const uint8_t* bytes, uint32_t bits, bool)
      : bytes_(const_cast<uint8_t*>(bytes)), capacity_(bits), written_(bits) {}

  // All or nothing: a value that does not fit leaves the buffer as it was. Writing 5 in 3 bits at
  // position 0 of a zeroed byte puts 101 at the top, giving 0xA0.
  bool WriteBits(uint32_t value, uint32_t count) {
    if (written_ + count > capacity_) {
      bad_ = true;
      return false;
    }
    for (uint32_t i = count; i-- > 0;) {
      const uint32_t bit = (value >> i) & 1u;
      uint8_t& byte = bytes_[written_ >> 3];
      const uint8_t mask = uint8_t(0x80u >> (written_ & 7));
      byte = bit ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
      ++written_;
    }
    return true;
  }
  uint32_t ReadBits(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bit = 0;
      if (read_ < written_) {
        bit = (bytes_[read_ >> 3] >> (7 - (read_ & 7))) & 1u;
        ++read_;
      } else {
        bad_ = true;
      }
      value = (value << 1) | bit;
    }
    return value;
  }
  uint32_t Written() const { return written_; }
  uint32_t Read() const { return read_; }
  uint32_t Left() const { return written_ - read_; }
  bool IsBad() const { return bad_; }

 private:
  uint8_t* bytes_;
  uint32_t capacity_;
  uint32_t written_ = 0;
  uint32_t read_ = 0;
  bool bad_ = false;
};

uint32_t LockStepBitAt(const uint8_t* bytes, uint32_t position) {
  return (bytes[position >> 3] >> (7 - (position & 7))) & 1u;
}

// Raw deflate of the bytes: true with the output.
bool LockStepDeflate(const uint8_t* bytes, uint32_t size, std::vector<uint8_t>& out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kLockStepDeflateWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // deflateBound is an upper limit on the output, which lets the one deflate call with Z_FINISH
  // complete.
  out.resize(deflateBound(&z, size));
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = size;
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

// Raw inflate into exactly `size` bytes: false unless the stream ends there.
bool LockStepInflate(const uint8_t* bytes, uint32_t size, uint8_t* out, uint32_t outSize) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, kLockStepDeflateWindow) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = size;
  z.next_out = out;
  z.avail_out = outSize;
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.total_out == outSize;
  inflateEnd(&z);
  return whole;
}

// Fields are stored as their distance from the minimum, since the coder is given unsigned numbers:
// with minimum -2, a value of -2 is written as 0 and 7 as 9.
template <class Bits>
void LockStepWriteField(KCORE::AdaptiveIntCoder& coder, Bits& bits, int64_t value, int64_t minimum) {
  coder.Write(bits, uint64_t(value - minimum));
}

// The field's value, or false when it lies outside [minimum, maximum].
template <class Bits>
bool LockStepReadField(KCORE::AdaptiveIntCoder& coder, Bits& bits, int64_t minimum, int64_t maximum, int64_t* out) {
  const uint64_t z = coder.Read(bits);
  if (bits.IsBad() || z > uint64_t(maximum - minimum)) return false;
  *out = int64_t(z) + minimum;
  return true;
}

}  // namespace

// Stops at the first frame that is absent or that the local peer has not yet acknowledged itself,
// so frames leave in order and a later call resumes there.
void LockStepCommunicator::SendPendingFrames(uint32_t) {
  if (!IsReady()) return;
  const int local = protocol_->GetOwnPeerNumber();
  for (;;) {
    LockStepFrame* record = protocol_->GetFrame(nextFrameToSend_);
    if (!record || record->ack[local][local] == LockStepFrame::kNone) return;
    SendFrame(nextFrameToSend_, local);
    ++nextFrameToSend_;
  }
}

// Both ends have to do this at the same packet, or the fields after it decode to other numbers.
void LockStepChannel::Coders::Reset() {
  frame.Reset(kLockStepFieldWidth);
  compared.Reset(kLockStepFieldWidth);
  for (KCORE::AdaptiveIntCoder& coder : holding) coder.Reset(kLockStepFieldWidth);
  length.Reset(kLockStepFieldWidth);
}

LockStepChannel::LockStepChannel(LockStepProtocol* protocol, int peerIndex) : protocol_(protocol), peer_(peerIndex) {
  send_.Reset();
  receive_.Reset();
}

void LockStepChannel::WriteFrame(int32_t frame) {
  if (protocol_->GetDroppedReportedMask() & (1u << peer_)) return;
  LockStepFrame* record = protocol_->GetFrame(frame);
  if (!record) return;
  LockStepBitStream* data = record->GetInput(peer_);
  if (!data) return;

  const uint8_t* source = data->GetData();
  uint32_t dataBits = data->GetWritePosition();
  // Declared outside the block because source can point into it until the last packet is sent.
  std::vector<uint8_t> packed;
  if (frame == 0 && dataBits > 0) {
    std::vector<uint8_t> deflated;
    if (dataBits > kMaxFrameZeroBits || !LockStepDeflate(source, (dataBits + 7) / 8, deflated)) {
      // The length field cannot say it: the frame goes without its data.
      KCORE::DebugOut("LockStep: frame 0's %u bits do not fit its 16-bit length; sent empty\n", dataBits);
      dataBits = 0;
    } else {
      // The bit count goes in front, high byte first: 1000 bits is 0x03E8, so 0x03 then 0xE8,
      // followed by the deflated form of 125 bytes.
      packed.resize(2 + deflated.size());
      packed[0] = uint8_t(dataBits >> 8);
      packed[1] = uint8_t(dataBits);
      std::memcpy(packed.data() + 2, deflated.data(), deflated.size());
      source = packed.data();
      dataBits = uint32_t(packed.size() * 8);
    }
  }

  uint8_t packet[kMaxPacketBytes];
  std::memset(packet, 0, sizeof packet);
  packet[0] = restartNext_ ? kRestartPacket : kFramePacket;
  restartNext_ = false;
  packet[1] = 0xFD;
  LockStepPacketBits bits(packet + 2, kMaxPayloadBits);
  const int local = peer_;
  LockStepWriteField(send_.frame, bits, frame, 0);
  LockStepWriteField(send_.compared, bits, record->checksumFrame[local], -2);
  bits.WriteBits(record->checksumValue[local], 32);
  for (int i = 0; i < protocol_->GetPeerCount(); ++i) LockStepWriteField(send_.holding[i], bits, record->ack[local][i], -2);
  LockStepWriteField(send_.length, bits, dataBits, 0);

  uint32_t sent = 0;
  // Runs at least once, so a frame without data still sends its header. With 50 bits left and room
  // for 30, this packet takes 30 and leaves 20.
  for (;;) {
    const uint32_t room = kMaxPayloadBits - bits.Written();
    const uint32_t chunk = dataBits - sent < room ? dataBits - sent : room;
    for (uint32_t i = 0; i < chunk; ++i) bits.WriteBits(LockStepBitAt(source, sent + i), 1);
    sent += chunk;
    // The size is in whole bytes, so 11 bits count as 2; the reader ignores the padding because
    // the header gives the exact bit length.
    packet[1] = uint8_t((bits.Written() + 7) / 8);
    Send(packet, 2u + packet[1]);
    if (sent >= dataBits) break;
    // Just the first packet of a frame may carry the restart mark; the reader refuses one that
    // arrives inside a frame.
    packet[0] = kFramePacket;
    std::memset(packet + 2, 0, kMaxPayloadBytes);
    bits = LockStepPacketBits(packet + 2, kMaxPayloadBits);
  }
}

void LockStepChannel::RestartCoders() {
  send_.Reset();
  restartNext_ = true;
}

void LockStepChannel::AwaitRestart() {
  awaitingRestart_ = true;
  headerRead_ = false;
  expected_ = 0;
}

// Drops the half-read frame as well, so the next packet is taken as the start of a frame.
LockStepChannel::ReadResult LockStepChannel::Refuse() {
  ++refused_;
  headerRead_ = false;
  expected_ = 0;
  receive_.Reset();
  return ReadResult::Refused;
}

LockStepChannel::ReadResult LockStepChannel::ReadPacket(const uint8_t* bytes, std::size_t size) {
  // A malformed envelope is counted but leaves the coders and the half-read frame untouched,
  // unlike Refuse.
  if (!bytes || size < 2 || (bytes[0] != kFramePacket && bytes[0] != kRestartPacket) ||
      bytes[1] > kMaxPayloadBytes || size < 2u + bytes[1]) {
    ++refused_;
    return ReadResult::Refused;
  }
  if (bytes[0] == kRestartPacket) {
    // A frame's first packet: one inside a frame is a broken stream.
    if (headerRead_) return Refuse();
    awaitingRestart_ = false;
    receive_.Reset();
  } else if (awaitingRestart_) {
    // Written with coders this reader never had.
    return ReadResult::Skipped;
  }
  LockStepPacketBits bits(bytes + 2, uint32_t(bytes[1]) * 8, true);
  const int peers = protocol_->GetPeerCount();
  if (!headerRead_) {
    int64_t frame = 0, compared = 0, length = 0;
    if (!LockStepReadField(receive_.frame, bits, 0, kLockStepFieldMaximum, &frame) ||
        !LockStepReadField(receive_.compared, bits, -2, kLockStepFieldMaximum - 2, &compared))
      return Refuse();
    const uint32_t compareValue = bits.ReadBits(32);
    for (int i = 0; i < peers; ++i) {
      int64_t holding = 0;
      if (!LockStepReadField(receive_.holding[i], bits, -2, kLockStepFieldMaximum - 2, &holding)) return Refuse();
      // Held back until the frame is complete, so a half-received frame does not change the
      // acknowledgements.
      holdings_[i] = int32_t(holding);
    }
    if (!LockStepReadField(receive_.length, bits, 0, kLockStepFieldMaximum, &length) || bits.IsBad()) return Refuse();
    frame_ = int32_t(frame);
    expected_ = uint32_t(length);
    headerRead_ = true;
    // An unwanted frame is still decoded to its end, which keeps the coders and the bit count in
    // step with the sender.
    keep_ = false;
    if (protocol_->IsInRing(frame_)) {
      LockStepFrame* record = protocol_->GetFrame(frame_);
      // A frame already held is read again and dropped.
      if (record && !record->HasInput(peer_) && record->GetInput(peer_)) {
        keep_ = true;
        record->GetInput(peer_)->Clear();
        record->SetPeerChecksum(peer_, int32_t(compared), compareValue);
      }
    }
  }
  // Looked up anew for each packet and not kept between them; when there is no record, the bits
  // are read and discarded.
  LockStepFrame* record = keep_ ? protocol_->FindFrame(frame_) : nullptr;
  LockStepBitStream* data = record ? record->GetInput(peer_) : nullptr;
  const uint32_t chunk = expected_ < bits.Left() ? expected_ : bits.Left();
  for (uint32_t taken = 0; taken < chunk;) {
    // ReadBits returns at most 32 bits at a time, so 70 go as 32, 32 and 6.
    const uint32_t n = chunk - taken < 32 ? chunk - taken : 32;
    const uint32_t value = bits.ReadBits(n);
    if (data) data->WriteBits(value, n);
    taken += n;
  }
  expected_ -= chunk;
  if (expected_ > 0) return ReadResult::Partial;

  headerRead_ = false;
  if (!data) return ReadResult::Complete;
  if (frame_ == 0 && data->GetWritePosition() > 0) {
    bool whole = data->GetWritePosition() >= 16;
    std::vector<uint8_t> inflated;
    if (whole) {
      const uint32_t length = data->PeekBitsAt(0, 16);
      inflated.resize((length + 7) / 8);
      whole = LockStepInflate(data->GetData() + 2, data->GetByteCount() - 2, inflated.data(),
                              uint32_t(inflated.size()));
      data->Clear();
      // Writing bit by bit leaves the write position at the exact length and not rounded up to a
      // byte.
      for (uint32_t i = 0; whole && i < length; ++i) data->WriteBits(LockStepBitAt(inflated.data(), i), 1);
    }
    if (!whole) {
      // The frame is held, but as a bad stream its reader drops.
      ++refused_;
      data->Clear();
      data->SetReadError();
    }
  }
  for (int i = 0; i < peers; ++i) record->ack[peer_][i] = holdings_[i];
  record->ack[peer_][peer_] = frame_;
  data->SetReadPosition(0);
  ++completed_;
  return ReadResult::Complete;
}

}  // namespace KENGINE
