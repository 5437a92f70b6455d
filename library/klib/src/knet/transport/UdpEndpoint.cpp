/*
 * A non-blocking IPv4 datagram socket that sends and receives packets in batches, using sendmmsg
 * and recvmmsg. SendPacket gathers packets during a send pass; TakeCompletedPacket ends the pass
 * by flushing them and sets how many receives the next pass may make. ReceiveInto reads a batch
 * from the socket when the last one is used up, then hands out one datagram a call. Packets that
 * were offered to the kernel but not filled stay as spares for the next batch.
 */
#include "knet/transport/UdpEndpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kcore/debug/Debug.h"

namespace NETWORK {

UdpEndpoint::~UdpEndpoint() { Close(); }

// Whatever was open or queued before is dropped first. The new descriptor is stored only after the
// last step succeeds, so a failed call leaves the endpoint closed with the reason in the error
// text.
bool UdpEndpoint::Open(const NetAddress& local, bool broadcast) {
  Close();
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  if (broadcast && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
    // The text is built before the close, which may change errno.
    error_ = std::string("SO_BROADCAST: ") + std::strerror(errno);
    ::close(s);
    return false;
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    error_ = "bind " + FormatNetAddress(local) + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // Asking the socket for its address turns a requested port of 0 into the port the system chose.
  socklen_t size = sizeof(local_);
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local_), &size) != 0) {
    error_ = std::string("getsockname: ") + std::strerror(errno);
    ::close(s);
    return false;
  }
  std::memset(local_.sin_zero, 0, sizeof(local_.sin_zero));
  socket_ = s;
  error_.clear();
  return true;
}

void UdpEndpoint::Close() {
  ReleaseAll();
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

void UdpEndpoint::ReleaseAll() {
  for (uint32_t i = 0; i < outgoingCount_; ++i) ReleasePacket(outgoing_[i]);
  outgoingCount_ = 0;
  blocked_ = false;
  // Packets before the read index already belong to whoever took them, so only the rest are
  // released.
  for (uint32_t i = incomingRead_; i < incomingCount_; ++i) ReleasePacket(incoming_[i]);
  incomingRead_ = incomingCount_ = 0;
  for (uint32_t i = 0; i < spareCount_; ++i) ReleasePacket(spares_[i]);
  spareCount_ = 0;
}

uint32_t UdpEndpoint::CollectReadEvents(pollfd* events, uint32_t room) {
  if (socket_ < 0 || room == 0) return 0;
  events[0].fd = socket_;
  events[0].events = POLLIN;
  events[0].revents = 0;
  return 1;
}

uint32_t UdpEndpoint::CollectWriteEvents(pollfd* events, uint32_t room) {
  // Write readiness is asked for only while blocked; an idle socket is nearly always writable and
  // would wake the poll at once.
  if (socket_ < 0 || room == 0 || !blocked_) return 0;
  events[0].fd = socket_;
  events[0].events = POLLOUT;
  events[0].revents = 0;
  return 1;
}

void UdpEndpoint::OnReadEvent(int) {
  // Datagrams are taken by the receive pass that follows.
}

void UdpEndpoint::OnWriteEvent(int) {
  blocked_ = false;
  Flush();
}

// Each round offers all packets not yet sent. With 8 queued and 5 accepted, the next round starts
// at index 5 with 3 left. The arrays are large enough because SendPacket never queues more than
// kBatch.
void UdpEndpoint::Flush() {
  uint32_t done = 0;
  while (done < outgoingCount_ && socket_ >= 0) {
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    const uint32_t n = outgoingCount_ - done;
    for (uint32_t i = 0; i < n; ++i) {
      NetworkPacket* packet = outgoing_[done + i];
      vectors[i] = {packet->data, packet->TotalLength()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &destinations_[done + i];
      messages[i].msg_hdr.msg_namelen = sizeof(NetAddress);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(socket_, messages, n, 0);
    if (sent > 0) {
      for (int i = 0; i < sent; ++i) ReleasePacket(outgoing_[done + uint32_t(i)]);
      sent_.fetch_add(uint64_t(sent), std::memory_order_relaxed);
      done += uint32_t(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      // The rest waits for the socket to become writable.
      blocked_ = true;
      break;
    }
    // Unreachable or refused destinations lose the datagram, as UDP does.
    ReleasePacket(outgoing_[done++]);
    // sendmmsg reports an error only when the first message of the call fails, so just that packet
    // is dropped and those behind it get their own try.
    sendFailures_.fetch_add(1, std::memory_order_relaxed);
  }
  const uint32_t left = outgoingCount_ - done;
  // Unsent packets move to the front in their old order, each still paired with its destination.
  for (uint32_t i = 0; i < left; ++i) {
    outgoing_[i] = outgoing_[done + i];
    destinations_[i] = destinations_[done + i];
  }
  outgoingCount_ = left;
}

// Takes over the caller's reference on each path. While the socket is blocked, new packets are
// dropped and counted as failures instead of waiting.
void UdpEndpoint::SendPacket(NetworkPacket* packet, const NetAddress& destination) {
  if (!packet) return;
  if (socket_ < 0 || blocked_ || outgoingCount_ >= kBatch) {
    sendFailures_.fetch_add(1, std::memory_order_relaxed);
    ReleasePacket(packet);
    return;
  }
  outgoing_[outgoingCount_] = packet;
  destinations_[outgoingCount_] = destination;
  if (++outgoingCount_ == kBatch) Flush();
}

// No packet is ever handed back, since Flush releases those it has sent.
NetworkPacket* UdpEndpoint::TakeCompletedPacket() {
  // The send pass is over: what it gathered leaves now.
  if (!blocked_) Flush();
  receivesLeft_ = kReceivesPerPass;
  return nullptr;
}

// Passes the packet itself to the caller, who must release it. It never reads the socket, so null
// means only that the current batch is used up.
NetworkPacket* UdpEndpoint::NextReceivedPacket(NetAddress* source, uint32_t* length) {
  if (incomingRead_ == incomingCount_) return nullptr;
  const uint32_t i = incomingRead_++;
  *source = sources_[i];
  *length = lengths_[i];
  if (receivesLeft_ > 0) --receivesLeft_;
  return incoming_[i];
}

// The indexes are reset without releasing anything, so call this only when the last batch has been
// read to its end.
void UdpEndpoint::Fill(uint32_t most) {
  incomingRead_ = incomingCount_ = 0;
  if (socket_ < 0 || most == 0) return;
  most = std::min(most, kReceivesPerPass);
  while (spareCount_ < most) {
    NetworkPacket* packet = CreatePacket(kReceivePacketCapacity);
    // If memory runs short, the batch shrinks to the spares at hand.
    if (!packet) break;
    spares_[spareCount_++] = packet;
  }
  most = std::min(most, spareCount_);
  mmsghdr messages[kReceivesPerPass];
  iovec vectors[kReceivesPerPass];
  NetAddress from[kReceivesPerPass];
  NetworkPacket* taken[kReceivesPerPass];
  for (uint32_t i = 0; i < most; ++i) {
    // Spares are offered from the top of the stack down, so the filled ones can be removed by
    // lowering the count. With 5 spares and 3 offered, slots 4, 3 and 2 are used; if 2 are filled,
    // the count becomes 3 and slot 2 keeps its unfilled packet.
    taken[i] = spares_[spareCount_ - 1 - i];
    vectors[i] = {taken[i]->data, taken[i]->capacity};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof(NetAddress);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int n;
  do {
    n = ::recvmmsg(socket_, messages, most, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;  // nothing waiting, or an error the next datagram may not have
  spareCount_ -= uint32_t(n);
  for (int i = 0; i < n; ++i) {
    const msghdr& h = messages[i].msg_hdr;
    NetworkPacket* packet = taken[i];
    if ((h.msg_flags & MSG_TRUNC) || h.msg_namelen != sizeof(NetAddress) || from[i].sin_family != AF_INET) {
      // Larger than any packet, or not IPv4: not ours.
      spares_[spareCount_++] = packet;
      continue;
    }
    std::memset(from[i].sin_zero, 0, sizeof(from[i].sin_zero));
    incoming_[incomingCount_] = packet;
    sources_[incomingCount_] = from[i];
    lengths_[incomingCount_] = messages[i].msg_len;
    ++incomingCount_;
  }
  received_.fetch_add(incomingCount_, std::memory_order_relaxed);
}

// On true the caller keeps its packet, now holding the datagram. On false the packet has been
// taken over as a spare or released, and the caller must not touch it again.
bool UdpEndpoint::ReceiveInto(NetworkPacket* packet, NetAddress* source, uint32_t* length) {
  if (incomingRead_ == incomingCount_) Fill(receivesLeft_);
  // A call that finds nothing uses up one of the receives as well.
  if (receivesLeft_ > 0) --receivesLeft_;
  if (incomingRead_ == incomingCount_) {
    // Nothing waiting: the fresh packet becomes a spare for the next take.
    if (spareCount_ < kBatch && packet->capacity == kReceivePacketCapacity) {
      spares_[spareCount_++] = packet;
    } else {
      ReleasePacket(packet);
    }
    return false;
  }
  NetworkPacket* filled = incoming_[incomingRead_];
  const uint32_t n = lengths_[incomingRead_];
  *source = sources_[incomingRead_];
  *length = n;
  ++incomingRead_;
  // Only equal capacities may trade buffers, since the capacity stays with the record and must
  // describe the bytes it points to.
  if (packet->capacity == filled->capacity) {
    // Hand the bytes over by trading buffers; the emptied packet is a spare.
    std::swap(packet->data, filled->data);
  } else {
    // The copy is cut to the packet's capacity but the reported length is not, so
    // AcceptReceivedPacket refuses a datagram that did not fit.
    std::memcpy(packet->data, filled->data, std::min<uint32_t>(n, packet->capacity));
  }
  if (spareCount_ < kBatch) {
    spares_[spareCount_++] = filled;
  } else {
    ReleasePacket(filled);
  }
  return true;
}

}  // namespace NETWORK
