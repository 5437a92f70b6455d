#pragma once
// Packets: reference-counted byte buffers whose first 37 bytes are the packet
// header ("ZW30", the message bytes as u16 little-endian, the sender's 64-bit
// identity little-endian, zeros) followed by the message area. Created and
// released under one global packet lock; the record comes from arena 11, the
// bytes from arena 12.

#include <cstdint>

namespace NETWORK {

constexpr uint32_t kPacketHeaderBytes = 37;
constexpr uint32_t kSendPacketCapacity = 256;
constexpr uint32_t kReceivePacketCapacity = 2048;
constexpr uint32_t kPacketRecordArena = 11;
constexpr uint32_t kPacketDataArena = 12;
constexpr char kPacketMagic[4] = {'Z', 'W', '3', '0'};

struct NetworkPacket {
  uint8_t* data;         // capacity bytes
  uint32_t references;   // guarded by the packet lock
  uint16_t capacity;
  uint16_t position;     // read or write position in the message area
  uint16_t used;         // message bytes
  uint16_t room;         // message area bytes

  uint8_t* Messages() { return data + kPacketHeaderBytes; }
  const uint8_t* Messages() const { return data + kPacketHeaderBytes; }
  // Header plus message bytes.
  uint32_t TotalLength() const { return kPacketHeaderBytes + used; }
};

// A packet with one reference, or null when the arenas give nothing. The
// capacity is at least the header's size.
NetworkPacket* CreatePacket(uint32_t capacity);
void AddPacketReference(NetworkPacket* packet);
// Releases one reference, freeing the packet at none. Null is ignored.
void ReleasePacket(NetworkPacket* packet);
// Packets alive now (for leak checks in tests and the benchmark).
uint32_t GetLivePacketCount();

// Appends a framed message to the message area. False when it does not fit
// (nothing copied).
bool AppendMessage(NetworkPacket* packet, const uint8_t* message, uint32_t size);
// Writes the header for the message bytes and the identity.
void WritePacketHeader(NetworkPacket* packet, uint64_t identity);
// True when the received bytes start with a header whose message count is
// the rest of the datagram; sets `used` and rewinds the position then.
bool AcceptReceivedPacket(NetworkPacket* packet, uint32_t receivedLength);
// The 64-bit identity of this machine, written into every packet header:
// random unless set.
uint64_t GetLocalIdentity();
void SetLocalIdentity(uint64_t identity);

}  // namespace NETWORK
