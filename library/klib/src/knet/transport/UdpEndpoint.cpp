#include "knet/transport/UdpEndpoint.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kcore/debug/Debug.h"

namespace NETWORK {

UdpEndpoint::~UdpEndpoint() { Close(); }

bool UdpEndpoint::Open(const NetAddress& local, bool broadcast) {
  Close();
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  if (broadcast && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
    error_ = std::string("SO_BROADCAST: ") + std::strerror(errno);
    ::close(s);
    return false;
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    error_ = "bind " + FormatNetAddress(local) + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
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
  if (held_) {
    ReleasePacket(held_);
    held_ = nullptr;
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

uint32_t UdpEndpoint::CollectReadEvents(pollfd* events, uint32_t room) {
  if (socket_ < 0 || room == 0) return 0;
  events[0].fd = socket_;
  events[0].events = POLLIN;
  events[0].revents = 0;
  return 1;
}

uint32_t UdpEndpoint::CollectWriteEvents(pollfd* events, uint32_t room) {
  if (socket_ < 0 || room == 0 || held_ == nullptr) return 0;
  events[0].fd = socket_;
  events[0].events = POLLOUT;
  events[0].revents = 0;
  return 1;
}

void UdpEndpoint::OnReadEvent(int) {
  // Datagrams are taken by the receive pass that follows.
}

void UdpEndpoint::OnWriteEvent(int) {
  if (held_ && TrySend(held_, heldDestination_)) held_ = nullptr;
}

bool UdpEndpoint::TrySend(NetworkPacket* packet, const NetAddress& destination) {
  for (;;) {
    const ssize_t n = ::sendto(socket_, packet->data, packet->TotalLength(), 0,
                               reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    if (n >= 0) {
      ++sent_;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return false;
    // Unreachable or refused destinations lose the datagram, as UDP does.
    ++sendFailures_;
    break;
  }
  ReleasePacket(packet);
  return true;
}

void UdpEndpoint::SendPacket(NetworkPacket* packet, const NetAddress& destination) {
  if (!packet) return;
  if (socket_ < 0 || held_) {
    ++sendFailures_;
    ReleasePacket(packet);
    return;
  }
  if (!TrySend(packet, destination)) {
    held_ = packet;
    heldDestination_ = destination;
  }
}

bool UdpEndpoint::ReceiveInto(NetworkPacket* packet, NetAddress* source, uint32_t* length) {
  if (socket_ >= 0) {
    for (;;) {
      NetAddress from{};
      socklen_t fromSize = sizeof(from);
      const ssize_t n = ::recvfrom(socket_, packet->data, packet->capacity, MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // nothing waiting, or an error the next datagram may not have
      if (size_t(n) > packet->capacity || fromSize != sizeof(from) || from.sin_family != AF_INET) {
        // Larger than any packet, or not IPv4: not ours. Try the next one.
        continue;
      }
      std::memset(from.sin_zero, 0, sizeof(from.sin_zero));
      ++received_;
      *source = from;
      *length = uint32_t(n);
      return true;
    }
  }
  ReleasePacket(packet);
  return false;
}

}  // namespace NETWORK
