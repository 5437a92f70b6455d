#pragma once
// A transport endpoint over one non-blocking IPv4 UDP socket. Datagrams move
// in batches, one system call for many: the send pass's packets are gathered
// and leave together (sendmmsg) when the batch is full or the pass ends (the
// communicator asks for completed packets right after it), and the receive
// pass takes what waits with one recvmmsg. Sends the socket cannot take yet
// stay queued and leave when the socket becomes writable.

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
  // Sends what the send pass gathered; starts the receive pass.
  NetworkPacket* TakeCompletedPacket() override;
  // A datagram received before and not yet handed on (none normally: a
  // pass takes no more than it can deliver).
  NetworkPacket* NextReceivedPacket(NetAddress* source, uint32_t* length) override;
  bool CanSend() override { return socket_ >= 0 && !blocked_; }
  bool CanReceive() override { return socket_ >= 0; }
  bool IsReady() override { return socket_ >= 0; }
  bool IsReadyAlternate() override { return false; }

  // Counted on the communicator's thread, readable from any.
  uint64_t GetSentCount() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t GetSendFailures() const { return sendFailures_.load(std::memory_order_relaxed); }
  uint64_t GetReceivedCount() const { return received_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kBatch = 32;
  // The communicator delivers at most this many datagrams per pass; taking
  // no more keeps none waiting here where poll cannot see them.
  static constexpr uint32_t kReceivesPerPass = 20;

  // Sends the gathered packets; a socket that would block keeps the rest
  // (blocked_) for its write event.
  void Flush();
  // Takes up to `most` waiting datagrams into spare packets.
  void Fill(uint32_t most);
  void ReleaseAll();

  int socket_ = -1;
  NetAddress local_{};
  std::string error_;
  NetworkPacket* outgoing_[kBatch] = {};
  NetAddress destinations_[kBatch] = {};
  uint32_t outgoingCount_ = 0;
  bool blocked_ = false;
  NetworkPacket* spares_[kBatch] = {};
  uint32_t spareCount_ = 0;
  NetworkPacket* incoming_[kReceivesPerPass] = {};
  NetAddress sources_[kReceivesPerPass] = {};
  uint32_t lengths_[kReceivesPerPass] = {};
  uint32_t incomingRead_ = 0;
  uint32_t incomingCount_ = 0;
  uint32_t receivesLeft_ = kReceivesPerPass;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> sendFailures_{0};
  std::atomic<uint64_t> received_{0};
};

}  // namespace NETWORK
