#pragma once
// A transport endpoint over one non-blocking IPv4 UDP socket. Sends are made
// at once; a send the socket cannot take yet is held and retried when the
// socket becomes writable.

#include <atomic>
#include <cstdint>
#include <string>

#include "knet/transport/TransportEndpoint.h"

namespace NETWORK {

class UdpEndpoint : public TransportEndpoint {
 public:
  UdpEndpoint() = default;
  ~UdpEndpoint() override;
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Binds to the address (port 0: any free port). With `broadcast` the
  // socket may send to broadcast addresses. False with GetError() set.
  bool Open(const NetAddress& local, bool broadcast = false);
  void Close();
  bool IsOpen() const { return socket_ >= 0; }
  // The address the socket is bound to (its port chosen by the system when
  // 0 was asked for).
  const NetAddress& GetLocalAddress() const { return local_; }
  const std::string& GetError() const { return error_; }
  int GetDescriptor() const { return socket_; }

  uint32_t CollectReadEvents(pollfd* events, uint32_t room) override;
  uint32_t CollectWriteEvents(pollfd* events, uint32_t room) override;
  void OnReadEvent(int descriptor) override;
  void OnWriteEvent(int descriptor) override;
  bool ReceiveInto(NetworkPacket* packet, NetAddress* source, uint32_t* length) override;
  void SendPacket(NetworkPacket* packet, const NetAddress& destination) override;
  NetworkPacket* TakeCompletedPacket() override { return nullptr; }
  NetworkPacket* NextReceivedPacket(NetAddress*, uint32_t*) override { return nullptr; }
  bool CanSend() override { return socket_ >= 0 && held_ == nullptr; }
  bool CanReceive() override { return socket_ >= 0; }
  bool IsReady() override { return socket_ >= 0; }
  bool IsReadyAlternate() override { return false; }

  // Counted on the communicator's thread, readable from any.
  uint64_t GetSentCount() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t GetSendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }
  uint64_t GetReceivedCount() const { return received_.load(std::memory_order_relaxed); }

 private:
  // True when the packet left or failed for good (released); false when
  // the socket would block (the packet is kept).
  bool TrySend(NetworkPacket* packet, const NetAddress& destination);

  int socket_ = -1;
  NetAddress local_{};
  std::string error_;
  NetworkPacket* held_ = nullptr;
  NetAddress heldDestination_{};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> sendFailures_{0};
  std::atomic<uint64_t> received_{0};
};

}  // namespace NETWORK
