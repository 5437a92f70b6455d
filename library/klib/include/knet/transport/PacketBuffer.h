#pragma once
// Packet buffers: where game code and the communicator thread meet. Game code
// queues framed messages and reads received ones; the communicator takes
// outgoing packets for the transport and delivers received packets. Every
// operation is bracketed by the buffer's Lock and Unlock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kcore/thread/Thread.h"
#include "knet/transport/NetAddress.h"
#include "knet/transport/NetworkPacket.h"

namespace NETWORK {

class PacketBuffer {
 public:
  virtual ~PacketBuffer() = default;
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual void BeginSendPass() {}
  virtual void BeginReceivePass() {}
  virtual bool Accepts(const uint8_t* data, uint32_t receivedLength) {
    (void)data;
    (void)receivedLength;
    return true;
  }
  // The next packet to send and its destination; the caller takes the
  // packet's reference. Null when nothing waits.
  virtual NetworkPacket* NextOutgoing(NetAddress* destination) = 0;
  // Takes the packet's reference.
  virtual void DeliverIncoming(NetworkPacket* packet, const NetAddress& source, uint32_t receivedLength) = 0;
};

class ScopedPacketBufferLock {
 public:
  explicit ScopedPacketBufferLock(PacketBuffer& buffer) : buffer_(buffer) { buffer_.Lock(); }
  ~ScopedPacketBufferLock() { buffer_.Unlock(); }
  ScopedPacketBufferLock(const ScopedPacketBufferLock&) = delete;
  ScopedPacketBufferLock& operator=(const ScopedPacketBufferLock&) = delete;

 private:
  PacketBuffer& buffer_;
};

// Fans every operation out to its children (not owned), in list order.
class HierarchicalPacketBuffer : public PacketBuffer {
 public:
  void Lock() override;
  void Unlock() override;
  void BeginSendPass() override;
  void BeginReceivePass() override;
  NetworkPacket* NextOutgoing(NetAddress* destination) override;
  // The first child that accepts the packet receives it; with none, the
  // packet is released.
  void DeliverIncoming(NetworkPacket* packet, const NetAddress& source, uint32_t receivedLength) override;

  void AddChild(PacketBuffer* child);
  // Leaves the removed child unlocked, also when the caller holds this
  // buffer locked.
  void RemoveChild(PacketBuffer* child);
  size_t GetChildCount() const { return children_.size(); }

 private:
  KCORE::ThreadSafeObject lock_;
  std::vector<PacketBuffer*> children_;
};

// One message per packet with an explicit address: LAN discovery and the
// plain message exchange. Rings of 512 packets each way.
class AddressedPacketBuffer : public PacketBuffer {
 public:
  static constexpr uint32_t kRingSize = 512;

  AddressedPacketBuffer() = default;
  ~AddressedPacketBuffer() override;

  void Lock() override { lock_.Enter(); }
  void Unlock() override { lock_.Leave(); }
  // Packets that start with the packet magic.
  bool Accepts(const uint8_t* data, uint32_t receivedLength) override;
  NetworkPacket* NextOutgoing(NetAddress* destination) override;
  // A packet whose header does not describe the datagram, or one that
  // arrives while the receive ring is full, is released and counted.
  void DeliverIncoming(NetworkPacket* packet, const NetAddress& source, uint32_t receivedLength) override;

  // Puts the framed message into a fresh packet for the destination. False
  // (the message dropped) when it is not a whole message (kind 0, or fewer
  // bytes than its length byte claims), when no packet can be made, or when
  // 512 packets wait already. A message longer than a packet's room goes
  // out as an empty packet.
  bool QueueMessage(const NetAddress& destination, const uint8_t* message, uint32_t size);
  // The next received message (a filler comes back as a one-byte kind-0
  // message) with its source and size, or null. Valid until the next call.
  // The rest of a packet whose last message is cut short is dropped.
  const uint8_t* NextIncomingMessage(NetAddress* source, uint32_t* size = nullptr);

  uint32_t GetQueuedPacketCount() const { return sendWrite_ - sendRead_; }
  uint32_t GetReceivedPacketCount() const { return receiveEnd_ - receiveRead_; }
  // Packets taken into the receive ring so far; read without the lock, so a
  // reader can wait for traffic without holding the communicator off.
  uint32_t GetDeliveredCount() const { return delivered_.load(std::memory_order_acquire); }
  uint32_t GetRefusedPacketCount() const { return refusedPackets_; }
  uint32_t GetTruncatedPacketCount() const { return truncatedPackets_; }

 private:
  struct Entry {
    NetworkPacket* packet = nullptr;
    NetAddress address{};
  };

  KCORE::ThreadSafeObject lock_;
  Entry sendRing_[kRingSize];
  uint32_t sendWrite_ = 0;
  uint32_t sendRead_ = 0;
  Entry receiveRing_[kRingSize];
  uint32_t receiveRead_ = 0;
  uint32_t receiveEnd_ = 0;
  uint32_t refusedPackets_ = 0;
  uint32_t truncatedPackets_ = 0;
  std::atomic<uint32_t> delivered_{0};
};

}  // namespace NETWORK
