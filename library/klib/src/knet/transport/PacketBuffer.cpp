/*
 * Packet buffers form a tree: the composite passes calls on to its children, and the leaf keeps
 * one ring of addressed packets for sending and one for receiving. A queued message gets a packet
 * of its own, whose header is filled in when a send pass takes it out. An incoming packet goes to
 * the first child that accepts it and is then read message by message. Ownership travels with the
 * packet, so whoever refuses one releases it.
 */
#include "knet/transport/PacketBuffer.h"

#include <algorithm>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "knet/message/MessageFrame.h"

namespace NETWORK {

// The own lock comes first because it guards the child list during the walk. Unlock leaves it last
// for the same reason.
void HierarchicalPacketBuffer::Lock() {
  lock_.Enter();
  for (PacketBuffer* child : children_) child->Lock();
}

void HierarchicalPacketBuffer::Unlock() {
  for (PacketBuffer* child : children_) child->Unlock();
  lock_.Leave();
}

void HierarchicalPacketBuffer::BeginSendPass() {
  for (PacketBuffer* child : children_) child->BeginSendPass();
}

void HierarchicalPacketBuffer::BeginReceivePass() {
  for (PacketBuffer* child : children_) child->BeginReceivePass();
}

// The search starts at the first child on each call, so a later child gets its turn only when
// those before it have nothing to send.
NetworkPacket* HierarchicalPacketBuffer::NextOutgoing(NetAddress* destination) {
  for (PacketBuffer* child : children_) {
    if (NetworkPacket* packet = child->NextOutgoing(destination)) return packet;
  }
  return nullptr;
}

void HierarchicalPacketBuffer::DeliverIncoming(NetworkPacket* packet, const NetAddress& source,
                                               uint32_t receivedLength) {
  for (PacketBuffer* child : children_) {
    if (child->Accepts(packet->data, receivedLength)) {
      child->DeliverIncoming(packet, source, receivedLength);
      return;
    }
  }
  ReleasePacket(packet);
}

// Call this without holding Lock: the new child has not been locked, yet the matching Unlock would
// unlock it too.
void HierarchicalPacketBuffer::AddChild(PacketBuffer* child) {
  if (!child) return;
  KCORE::ScopedLock lock(lock_);
  children_.push_back(child);
}

void HierarchicalPacketBuffer::RemoveChild(PacketBuffer* child) {
  Lock();
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) {
    children_.erase(it);
    // The child was locked once for every hold of this buffer, the caller's
    // included; none of those unlocks would reach it any more.
    for (int depth = lock_.GetDepth(); depth > 0; --depth) child->Unlock();
  }
  Unlock();
}

AddressedPacketBuffer::~AddressedPacketBuffer() {
  for (; sendRead_ != sendWrite_; ++sendRead_) ReleasePacket(sendRing_[sendRead_ % kRingSize].packet);
  for (; receiveRead_ != receiveEnd_; ++receiveRead_) ReleasePacket(receiveRing_[receiveRead_ % kRingSize].packet);
}

// Only the magic is looked at, to choose a child; the length is checked in DeliverIncoming.
bool AddressedPacketBuffer::Accepts(const uint8_t* data, uint32_t receivedLength) {
  return receivedLength >= 4 && std::memcmp(data, kPacketMagic, 4) == 0;
}

NetworkPacket* AddressedPacketBuffer::NextOutgoing(NetAddress* destination) {
  if (sendRead_ == sendWrite_) return nullptr;
  Entry& entry = sendRing_[sendRead_ % kRingSize];
  ++sendRead_;
  NetworkPacket* packet = entry.packet;
  entry.packet = nullptr;
  WritePacketHeader(packet, GetLocalIdentity());
  if (destination) *destination = entry.address;
  return packet;
}

void AddressedPacketBuffer::DeliverIncoming(NetworkPacket* packet, const NetAddress& source,
                                            uint32_t receivedLength) {
  // The difference of the two counters is the number of packets waiting. A full ring refuses the
  // newcomer and keeps the older packets.
  if (!AcceptReceivedPacket(packet, receivedLength) || receiveEnd_ - receiveRead_ >= kRingSize) {
    ++refusedPackets_;
    ReleasePacket(packet);
    return;
  }
  Entry& entry = receiveRing_[receiveEnd_ % kRingSize];
  entry.packet = packet;
  entry.address = source;
  ++receiveEnd_;
  // Raised after the entry is filled, with release order, so a thread that loads it with acquire
  // also sees the entry.
  delivered_.fetch_add(1, std::memory_order_release);
}

bool AddressedPacketBuffer::QueueMessage(const NetAddress& destination, const uint8_t* message, uint32_t size) {
  // The second byte counts what follows the first two: a value of 10 needs a size of at least 12,
  // and just those 12 bytes are queued.
  if (!message || size < 2 || message[0] == kMessageFiller || uint32_t(message[1]) + 2 > size) return false;
  if (sendWrite_ - sendRead_ >= kRingSize) return false;
  NetworkPacket* packet = CreatePacket(kSendPacketCapacity);
  if (!packet) return false;
  AppendMessage(packet, message, uint32_t(message[1]) + 2);
  Entry& entry = sendRing_[sendWrite_ % kRingSize];
  entry.packet = packet;
  entry.address = destination;
  ++sendWrite_;
  return true;
}

// The returned pointer lies inside the packet, which a later call releases once it is used up.
// Finish with a message before asking for the next.
const uint8_t* AddressedPacketBuffer::NextIncomingMessage(NetAddress* source, uint32_t* size) {
  while (receiveRead_ != receiveEnd_) {
    Entry& entry = receiveRing_[receiveRead_ % kRingSize];
    NetworkPacket* packet = entry.packet;
    if (packet->position < packet->used) {
      const uint8_t* message = packet->Messages() + packet->position;
      const uint32_t framed = FramedSize(message, packet->used - packet->position);
      if (framed != 0) {
        packet->position = uint16_t(packet->position + framed);
        if (source) *source = entry.address;
        if (size) *size = framed;
        return message;
      }
      // A framed size of 0 means that no whole message is left, so the packet is given up and the
      // loop goes on to the next one.
      ++truncatedPackets_;
      KCORE::DebugPrint("Network", "A packet from %s ends inside a message; its rest is dropped\n",
                        FormatNetAddress(entry.address).c_str());
    }
    ReleasePacket(packet);
    entry.packet = nullptr;
    ++receiveRead_;
  }
  return nullptr;
}

}  // namespace NETWORK
