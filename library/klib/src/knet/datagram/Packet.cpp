/*
 * Creates, fills, parses and frees reference-counted datagrams made of a fixed header, a payload
 * of messages and an optional trailer. A sender creates a packet, appends messages and calls
 * Finalize, which writes the header fields the receiver parses. On receipt, SetReceivedLength must
 * accept the header before NextMessage walks the payload. One lock covers reference counts and
 * arena use, but not the packet's contents or positions.
 */
#include "knet/datagram/Packet.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "kcore/memory/MemoryArenaPool.h"

namespace NETWORK {

namespace {

constexpr uint32_t kDatagramObjectArena = 11;
constexpr uint32_t kDatagramPooledArena = 12;
constexpr uint32_t kDatagramSizedArena = 13;

// Guards reference counts and the packet arenas, so that the main thread and
// the network thread create and release packets concurrently.
std::recursive_mutex& DatagramLock() {
  // Allocated once and never deleted, so packets released during program shutdown still find a
  // live lock.
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

std::atomic<uint32_t> liveDatagrams{0};

// Each buffer must go back to the arena it came from. Storage supplied by the caller is neither
// sized nor pooled here, so it is merely forgotten.
void FreeDatagramData(Packet* packet) {
  if (packet->ownedSize) {
    KCORE::MemoryArenaPool::Free(kDatagramSizedArena, packet->data);
  } else if (packet->pooled) {
    KCORE::MemoryArenaPool::Free(kDatagramPooledArena, packet->data);
  }
  packet->data = nullptr;
}

}  // namespace

Packet* CreateDatagram(uint32_t sequence, bool framed, uint32_t size, bool trailerReserve, bool full,
                       uint8_t* storage, bool pooled) {
  const uint32_t reserve = kDatagramHeaderBytes + (trailerReserve ? kTrailerReserve : 0) + (framed ? 1 : 0);
  // A framed packet needs 3 bytes for its opening marker besides the byte reserved for its end.
  // Sizes above 0xFFFF are refused because capacity and lengths are kept in 16 bits.
  if (size < reserve + (framed ? 3 : 0) || size > 0xFFFF || (pooled && !storage && size > kPooledPacketBytes)) {
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(DatagramLock());
  void* memory = KCORE::MemoryArenaPool::Allocate(kDatagramObjectArena, sizeof(Packet));
  if (!memory) return nullptr;
  auto* packet = new (memory) Packet{};
  packet->refCount = 1;
  packet->wireLength = size;
  if (storage) {
    packet->data = storage;
  } else {
    if (pooled) packet->data = static_cast<uint8_t*>(KCORE::MemoryArenaPool::Allocate(kDatagramPooledArena, kPooledPacketBytes));
    // Reached when pooling was not asked for or the pool had no buffer. Either way a block of the
    // exact size is tried, and ownedSize records which arena must take it back.
    if (!packet->data) {
      packet->pooled = false;
      pooled = false;
      packet->data = static_cast<uint8_t*>(KCORE::MemoryArenaPool::Allocate(kDatagramSizedArena, size));
      packet->ownedSize = packet->data ? uint16_t(size) : 0;
    }
  }
  if (!packet->data) {
    KCORE::MemoryArenaPool::Free(kDatagramObjectArena, packet);
    return nullptr;
  }
  packet->pooled = pooled && !storage;
  std::memset(packet->data, 0, kDatagramHeaderBytes);
  packet->framed = framed;
  packet->sequence = sequence;
  // Capacity leaves out the trailer reserve and the framing byte, so appended messages can never
  // take the space that Finalize and the trailer need.
  packet->capacity = uint16_t(size - reserve);
  if (framed) {
    const uint8_t marker[3] = {kKindFrameMarker, 1, uint8_t(sequence)};
    AppendMessage(packet, marker);
  }
  // For receive buffers: the payload spans everything after the header until SetReceivedLength
  // puts the real lengths in place.
  if (full) packet->payloadLength = uint16_t(size - kDatagramHeaderBytes);
  liveDatagrams.fetch_add(1, std::memory_order_relaxed);
  return packet;
}

void AddDatagramReference(Packet* packet) {
  std::lock_guard<std::recursive_mutex> lock(DatagramLock());
  ++packet->refCount;
}

void ReleaseDatagram(Packet* packet) {
  if (!packet) return;
  std::lock_guard<std::recursive_mutex> lock(DatagramLock());
  if (--packet->refCount > 0) return;
  FreeDatagramData(packet);
  KCORE::MemoryArenaPool::Free(kDatagramObjectArena, packet);
  liveDatagrams.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t GetLiveDatagramCount() { return liveDatagrams.load(std::memory_order_relaxed); }

uint8_t* AppendMessage(Packet* packet, const uint8_t* message) {
  // The length byte excludes the kind and itself, so a message with length 10 takes 12 bytes. One
  // that does not fit leaves the packet unchanged.
  const uint32_t size = uint32_t(message[1]) + 2;
  if (size > uint32_t(packet->capacity) - packet->writePosition) return nullptr;
  uint8_t* at = packet->Payload() + packet->writePosition;
  std::memcpy(at, message, size);
  packet->writePosition = uint16_t(packet->writePosition + size);
  packet->payloadLength = packet->writePosition;
  return at;
}

bool AppendBytes(Packet* packet, const uint8_t* bytes, uint32_t size) {
  if (size > uint32_t(packet->capacity) - packet->writePosition) return false;
  std::memcpy(packet->Payload() + packet->writePosition, bytes, size);
  packet->writePosition = uint16_t(packet->writePosition + size);
  packet->payloadLength = packet->writePosition;
  return true;
}

const uint8_t* NextMessage(Packet* packet) {
  if (packet->readPosition >= packet->payloadLength) return nullptr;
  const uint8_t* at = packet->Payload() + packet->readPosition;
  // A zero kind is a single byte with no length after it, which is the form of the end byte that
  // Finalize adds to framed packets.
  if (at[0] == 0) {
    ++packet->readPosition;
    return at;
  }
  const uint32_t left = uint32_t(packet->payloadLength) - packet->readPosition;
  // With 5 bytes left, a length byte of 4 would need 6, so reading ends here and later calls
  // return null too.
  if (left < 2 || uint32_t(at[1]) + 2 > left) {
    // Cut short: nothing of it is read.
    packet->readPosition = packet->payloadLength;
    return nullptr;
  }
  packet->readPosition = uint16_t(packet->readPosition + at[1] + 2);
  return at;
}

bool SetReceivedLength(Packet* packet, uint32_t received) {
  packet->wireLength = received;
  // Cleared before the checks, so a refused datagram shows an empty payload and trailer.
  packet->payloadLength = 0;
  packet->trailerLength = 0;
  packet->readPosition = 0;
  if (received < kDatagramHeaderBytes) return false;
  const uint32_t headerLength = ReadLE16(packet->data + kOffsetHeaderLength);
  if (headerLength < kMinHeaderLength || headerLength > kMaxHeaderLength) return false;
  if (2 + headerLength > received) return false;
  // The header length counts from just after its first two bytes, and whatever follows is trailer.
  // With 100 bytes received and a header length of 90, the trailer is 8 bytes, accepted if the
  // reserve is at least that large.
  const uint32_t trailer = received - 2 - headerLength;
  if (trailer > kTrailerReserve) return false;
  packet->payloadLength = uint16_t(headerLength - kMinHeaderLength);
  packet->trailerLength = uint16_t(trailer);
  packet->writePosition = packet->payloadLength;
  return true;
}

void Finalize(Packet* packet, uint32_t localIdentity) {
  std::memcpy(packet->data, "ZW30", 4);
  WriteLE32(packet->data + kOffsetSender, localIdentity);
  WriteLE32(packet->data + kOffsetSender + 4, 0);
  uint32_t headerLength = packet->payloadLength + kMinHeaderLength;
  if (packet->framed) {
    // The end byte goes into the space held back at creation. It counts in the header length but
    // not in payloadLength, so finalizing again writes it to the same place.
    packet->Payload()[packet->payloadLength] = 0;
    ++headerLength;
  }
  WriteLE16(packet->data + kOffsetHeaderLength, uint16_t(headerLength));
  packet->wireLength = packet->WireBytes();
}

bool IsOwnDatagram(const uint8_t* bytes, uint32_t length) {
  return length >= 4 && std::memcmp(bytes, "ZW30", 4) == 0;
}

}  // namespace NETWORK
