#pragma once
// What the network communicator drives: an object that offers descriptors to
// wait on and does the actual sending and receiving.

#include <poll.h>

#include <cstdint>

#include "knet/transport/NetAddress.h"
#include "knet/transport/NetworkPacket.h"

namespace NETWORK {

class PacketBuffer;

class TransportEndpoint {
 public:
  virtual ~TransportEndpoint() = default;
  // Write at most `room` entries (descriptor and the poll events wanted);
  // return how many were written.
  virtual uint32_t CollectReadEvents(pollfd* events, uint32_t room) = 0;
  virtual uint32_t CollectWriteEvents(pollfd* events, uint32_t room) = 0;
  // One of this endpoint's descriptors was signalled.
  virtual void OnReadEvent(int descriptor) = 0;
  virtual void OnWriteEvent(int descriptor) = 0;
  // Fills a fresh packet with one datagram: true with the source and the
  // length. On false the endpoint has released the packet.
  virtual bool ReceiveInto(NetworkPacket* packet, NetAddress* source, uint32_t* length) = 0;
  // Takes the packet's reference. Called with the packet buffer unlocked.
  virtual void SendPacket(NetworkPacket* packet, const NetAddress& destination) = 0;
  // A packet whose send completed; the communicator releases one reference.
  virtual NetworkPacket* TakeCompletedPacket() = 0;
  // A packet received by other means, delivered like one from ReceiveInto.
  virtual NetworkPacket* NextReceivedPacket(NetAddress* source, uint32_t* length) = 0;
  virtual bool CanSend() = 0;
  virtual bool CanReceive() = 0;
  virtual bool IsReady() = 0;
  virtual bool IsReadyAlternate() = 0;

  PacketBuffer* GetPacketBuffer() const { return packetBuffer_; }
  void SetPacketBuffer(PacketBuffer* buffer) { packetBuffer_ = buffer; }
  uint32_t GetIdleSleepMs() const { return idleSleepMs_; }
  void SetIdleSleepMs(uint32_t ms) { idleSleepMs_ = ms; }

 protected:
  PacketBuffer* packetBuffer_ = nullptr;
  uint32_t idleSleepMs_ = 10;
};

}  // namespace NETWORK
