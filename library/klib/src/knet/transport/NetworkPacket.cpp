/*
 * Packets are reference-counted byte buffers drawn from two arenas, one for the record and one for
 * its bytes, and released ones of two capacities are kept for reuse. One process-wide mutex guards
 * the reference counts and both caches, while the live count and the local identity are atomics. A
 * sender creates a packet, appends messages and has the header written last, because the header
 * states how many bytes are used. On receipt the header is checked first, and the same cursor then
 * serves for reading from the start.
 */
#include "knet/transport/NetworkPacket.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "kcore/memory/MemoryArenaPool.h"
#include "knet/message/MessageFrame.h"

namespace NETWORK {

namespace {

// The mutex is allocated once and never destroyed, so a packet released by a static destructor at
// exit still finds it.
std::mutex& PacketLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::atomic<uint32_t> livePackets{0};

// Released packets of the two common capacities wait here for reuse, so a
// steady stream of packets costs no allocation. Guarded by the packet lock.
constexpr uint32_t kCachedPackets = 256;
struct PacketCache {
  std::vector<NetworkPacket*> send;
  std::vector<NetworkPacket*> receive;
  // Null means this capacity is not cached: such packets come straight from the arenas and go back
  // to them.
  std::vector<NetworkPacket*>* For(uint32_t capacity) {
    if (capacity == kSendPacketCapacity) return &send;
    if (capacity == kReceivePacketCapacity) return &receive;
    return nullptr;
  }
};

PacketCache& Cache() {
  static PacketCache* cache = new PacketCache;
  return *cache;
}

// Only the header is zeroed. Message bytes of the earlier use remain, so nothing may read beyond
// the used count.
void ResetPacket(NetworkPacket* packet) {
  std::memset(packet->data, 0, kPacketHeaderBytes);
  packet->references = 1;
  packet->position = 0;
  packet->used = 0;
  packet->room = uint16_t(packet->capacity - kPacketHeaderBytes);
}

uint64_t NewIdentity() {
  std::random_device device;
  uint64_t identity = (uint64_t(device()) << 32) | device();
  // Zero is replaced by one, so a generated identity is never zero.
  return identity ? identity : 1;
}

std::atomic<uint64_t>& Identity() {
  static std::atomic<uint64_t> identity{NewIdentity()};
  return identity;
}

}  // namespace

NetworkPacket* CreatePacket(uint32_t capacity) {
  // Capacity and room are kept in 16 bits; 65536 would be stored as 0.
  if (capacity < kPacketHeaderBytes || capacity > 0xFFFF) return nullptr;
  std::lock_guard<std::mutex> lock(PacketLock());
  if (std::vector<NetworkPacket*>* cached = Cache().For(capacity); cached && !cached->empty()) {
    NetworkPacket* packet = cached->back();
    cached->pop_back();
    ResetPacket(packet);
    livePackets.fetch_add(1, std::memory_order_relaxed);
    return packet;
  }
  void* record = KCORE::MemoryArenaPool::Allocate(kPacketRecordArena, sizeof(NetworkPacket));
  if (!record) return nullptr;
  auto* data = static_cast<uint8_t*>(KCORE::MemoryArenaPool::Allocate(kPacketDataArena, capacity));
  if (!data) {
    // No packet owns the record yet, so it is handed back here before failing.
    KCORE::MemoryArenaPool::Free(kPacketRecordArena, record);
    return nullptr;
  }
  std::memset(data, 0, kPacketHeaderBytes);
  auto* packet = new (record) NetworkPacket;
  packet->data = data;
  packet->references = 1;
  packet->capacity = uint16_t(capacity);
  packet->position = 0;
  packet->used = 0;
  packet->room = uint16_t(capacity - kPacketHeaderBytes);
  livePackets.fetch_add(1, std::memory_order_relaxed);
  return packet;
}

void AddPacketReference(NetworkPacket* packet) {
  if (!packet) return;
  std::lock_guard<std::mutex> lock(PacketLock());
  ++packet->references;
}

void ReleasePacket(NetworkPacket* packet) {
  if (!packet) return;
  std::lock_guard<std::mutex> lock(PacketLock());
  // A cached packet rests with a count of 0, and ResetPacket sets it to 1 when it is taken again.
  if (--packet->references != 0) return;
  livePackets.fetch_sub(1, std::memory_order_relaxed);
  if (std::vector<NetworkPacket*>* cached = Cache().For(packet->capacity); cached && cached->size() < kCachedPackets) {
    cached->push_back(packet);
    return;
  }
  KCORE::MemoryArenaPool::Free(kPacketDataArena, packet->data);
  // The record was built by placement new in arena memory, so its destructor is run by hand before
  // the memory goes back.
  packet->~NetworkPacket();
  KCORE::MemoryArenaPool::Free(kPacketRecordArena, packet);
}

uint32_t GetLivePacketCount() { return livePackets.load(std::memory_order_relaxed); }

bool AppendMessage(NetworkPacket* packet, const uint8_t* message, uint32_t size) {
  // A message goes in whole or not at all: with room 100 and position 90, 10 bytes fit and 11 are
  // refused.
  if (!packet || size == 0 || uint32_t(packet->position) + size > packet->room) return false;
  std::memcpy(packet->Messages() + packet->position, message, size);
  packet->position = uint16_t(packet->position + size);
  packet->used = packet->position;
  return true;
}

void WritePacketHeader(NetworkPacket* packet, uint64_t identity) {
  uint8_t* h = packet->data;
  std::memset(h, 0, kPacketHeaderBytes);
  std::memcpy(h, kPacketMagic, 4);
  // The count takes bytes 4 and 5; the identity follows in bytes 6 to 13, low half first.
  WriteU16LE(h + 4, packet->used);
  WriteU32LE(h + 6, uint32_t(identity));
  WriteU32LE(h + 10, uint32_t(identity >> 32));
}

bool AcceptReceivedPacket(NetworkPacket* packet, uint32_t receivedLength) {
  if (!packet || receivedLength < kPacketHeaderBytes || receivedLength > packet->capacity) return false;
  if (std::memcmp(packet->data, kPacketMagic, 4) != 0) return false;
  const uint32_t messageBytes = ReadU16LE(packet->data + 4);
  // The stated count must match exactly, so both a cut datagram and one with extra bytes are
  // refused. The length check above keeps this subtraction from wrapping.
  if (messageBytes != receivedLength - kPacketHeaderBytes) return false;
  packet->used = uint16_t(messageBytes);
  packet->position = 0;
  return true;
}

uint64_t GetLocalIdentity() { return Identity().load(); }
void SetLocalIdentity(uint64_t identity) { Identity().store(identity); }

}  // namespace NETWORK
