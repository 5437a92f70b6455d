#pragma once
// Datagrams of the peer protocol, and the reliable frames embedded in them:
// a reference-counted buffer holding a 37-byte header, framed messages and an
// optional trailer.
//
// Header, little-endian: 0 "ZW30"; 4 header length (35 + payload bytes);
// 6 sender identity, 10 zero; 14 receiver identity, 18 zero; 22 send time
// (ms); 26 relay peer id; 28 datagram sequence; 30 acknowledgement; 32 bits
// 0-11 delay echo (signed), 12-23 send time mod 4096, 24-31 ack mask bits
// 0-7; 36 bits 0-4 ack mask bits 8-12, 0x20 control, 0x40 relayed, 0x80
// relay request. The datagram is 2 + header length + trailer bytes long.
// A framed packet (a reliable frame) starts with the frame marker (kind 4,
// length 1, frame number mod 256) and ends with one zero byte.

#include <cstdint>

namespace NETWORK {

constexpr uint32_t kDatagramHeaderBytes = 37;
constexpr uint32_t kTrailerReserve = 248;
constexpr uint32_t kPooledPacketBytes = 2048;
constexpr uint32_t kMinHeaderLength = 35;
constexpr uint32_t kMaxHeaderLength = 774;

enum DatagramFlags : uint8_t {
  kControlFlag = 0x20,
  kRelayedFlag = 0x40,
  kRelayRequestFlag = 0x80,
};

enum DatagramOffset : uint32_t {
  kOffsetMagic = 0,
  kOffsetHeaderLength = 4,
  kOffsetSender = 6,
  kOffsetReceiver = 14,
  kOffsetSendTime = 22,
  kOffsetRelayPeer = 26,
  kOffsetSequence = 28,
  kOffsetAck = 30,
  kOffsetTiming = 32,
  kOffsetFlags = 36,
};

enum TransportKind : uint8_t {
  kKindFrameAck = 3,
  kKindFrameMarker = 4,
  kKindHandshake = 5,
  kKindFiller = 6,
  kKindJoinRequest = 7,
  kKindConnectionConfirmed = 8,
  kKindDisconnect = 9,
  kKindPeerLeft = 11,
  kKindClockEcho = 14,
  kKindDeltaChannel = 134,
};

struct Packet {
  uint16_t writePosition;
  uint16_t readPosition;
  uint16_t payloadLength;
  uint16_t trailerLength;
  int32_t refCount;
  uint32_t sequence;
  uint16_t ownedSize;
  uint16_t capacity;
  bool framed;
  uint8_t* data;
  bool pooled;
  uint32_t wireLength;

  uint8_t* Payload() { return data + kDatagramHeaderBytes; }
  const uint8_t* Payload() const { return data + kDatagramHeaderBytes; }
  // Payload bytes as they go on the wire (a frame's closing zero included).
  uint32_t PayloadBytes() const { return payloadLength + (framed ? 1u : 0u); }
  uint32_t WireBytes() const { return kDatagramHeaderBytes + PayloadBytes() + trailerLength; }
  uint8_t Flags() const { return data[kOffsetFlags]; }
};

// A packet of `size` datagram bytes with one reference, or null. The buffer
// is the storage when given (borrowed), else a pooled 2,048-byte block when
// asked and available, else a block of exactly `size` bytes. `full`: a packet
// about to receive a datagram (its payload spans the buffer).
Packet* CreateDatagram(uint32_t sequence, bool framed, uint32_t size, bool trailerReserve, bool full,
                       uint8_t* storage, bool pooled);
void AddDatagramReference(Packet* packet);
// One reference less; the packet is freed at none. Null is ignored.
void ReleaseDatagram(Packet* packet);
uint32_t GetLiveDatagramCount();

// Copies a framed message (length byte + 2 bytes) after the payload; null
// (nothing written) when it does not fit.
uint8_t* AppendMessage(Packet* packet, const uint8_t* message);
// Copies raw payload bytes (a frame's block of messages); false when they do
// not fit.
bool AppendBytes(Packet* packet, const uint8_t* bytes, uint32_t size);
// The next payload entry (a zero byte is a one-byte filler), or null at the
// end. A message whose length reaches past the payload ends the parse: it is
// never handed out.
const uint8_t* NextMessage(Packet* packet);
// Takes the length of a received datagram. False, leaving the packet
// unusable, when the header length lies outside 35..774, or when the header
// claims more bytes than were received, or the trailer would exceed its
// reserve.
bool SetReceivedLength(Packet* packet, uint32_t received);
// Writes magic, sender identity and header length (with a frame's closing
// zero); sets wireLength.
void Finalize(Packet* packet, uint32_t localIdentity);
bool IsOwnDatagram(const uint8_t* bytes, uint32_t length);

inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace NETWORK
