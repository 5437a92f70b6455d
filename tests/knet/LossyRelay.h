#pragma once
// A lossy UDP relay on loopback for network tests: two sockets, one facing
// each side; what side A sends to its socket leaves the other socket for B
// and back. Every datagram may be dropped, delayed, duplicated or held back
// (reordered). The fate of the n-th datagram of a direction is a hash of the
// seed, the direction and n, so a run repeats its decisions exactly; only
// the wall-clock delivery moments vary. Needs no privileges.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "knet/transport/NetAddress.h"

namespace knet_test {

struct RelayConditions {
  uint32_t lossPermille = 0;
  uint32_t duplicatePermille = 0;
  uint32_t reorderPermille = 0;  // held back by a further delay
  uint32_t delayMs = 0;
  uint32_t jitterMs = 0;  // delay varies by up to this much either way
  uint32_t reorderHoldMs = 30;
  uint64_t seed = 1;
};

struct RelayStatistics {
  uint64_t received = 0;
  uint64_t forwarded = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t receivedBytes[2] = {0, 0};  // datagram bytes (UDP payload) from side A, from side B
  // Datagram bytes received from each side (A, B), with 28 for IP and UDP.
  uint64_t bytesFrom[2] = {0, 0};
};

class LossyRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // The fate of one datagram, exposed so that tests can check the draws.
  struct Fate {
    bool drop = false;
    bool duplicate = false;
    bool reorder = false;
    uint32_t delayMs = 0;
    uint32_t duplicateDelayMs = 0;
  };

  static uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  static Fate Decide(const RelayConditions& c, uint32_t direction, uint64_t index) {
    uint64_t h = Mix(c.seed ^ Mix((uint64_t(direction) << 56) ^ index));
    auto draw = [&h]() {
      h = Mix(h);
      return h;
    };
    Fate fate;
    fate.drop = draw() % 1000 < c.lossPermille;
    fate.duplicate = draw() % 1000 < c.duplicatePermille;
    fate.reorder = draw() % 1000 < c.reorderPermille;
    auto delay = [&]() {
      const int64_t span = 2 * int64_t(c.jitterMs) + 1;
      int64_t d = int64_t(c.delayMs) - int64_t(c.jitterMs) + int64_t(draw() % uint64_t(span));
      return uint32_t(d < 0 ? 0 : d);
    };
    fate.delayMs = delay() + (fate.reorder ? c.reorderHoldMs : 0);
    fate.duplicateDelayMs = delay();
    return fate;
  }

  explicit LossyRelay(const RelayConditions& conditions) : conditions_(conditions) {}
  ~LossyRelay() { Stop(); }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Opens both sockets on loopback and starts forwarding between the two
  // real addresses. A side given with port 0 is learnt from the first
  // datagram that reaches its socket (a peer in another process); until
  // then datagrams for it are lost. False when a socket cannot be made.
  bool Start(const NETWORK::NetAddress& sideA, const NETWORK::NetAddress& sideB) {
    return Start(sideA, sideB, NETWORK::MakeLoopbackAddress(0));
  }
  // As above, with the socket side B sends to bound at `frontForB` (another
  // loopback address may stand for another machine).
  bool Start(const NETWORK::NetAddress& sideA, const NETWORK::NetAddress& sideB, const NETWORK::NetAddress& frontForB) {
    sides_[0] = sideA;
    sides_[1] = sideB;
    for (int i = 0; i < 2; ++i) {
      sockets_[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (sockets_[i] < 0) return false;
      NETWORK::NetAddress local = i == 1 ? frontForB : NETWORK::MakeLoopbackAddress(0);
      if (::bind(sockets_[i], reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
      socklen_t size = sizeof(local);
      if (::getsockname(sockets_[i], reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
      fronts_[i] = local;
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
    }
    for (int& s : sockets_) {
      if (s >= 0) ::close(s);
      s = -1;
    }
  }

  // Where side A sends (it reaches B), and where side B sends.
  NETWORK::NetAddress FrontForA() const { return fronts_[0]; }
  NETWORK::NetAddress FrontForB() const { return fronts_[1]; }

  RelayStatistics GetStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statistics_;
  }

 private:
  struct Pending {
    Clock::time_point due;
    uint64_t order;
    int outSocket;
    int toSide;
    std::vector<uint8_t> bytes;
  };

  void Schedule(std::vector<uint8_t> bytes, int fromSide, uint32_t delayMs) {
    Pending p{Clock::now() + std::chrono::milliseconds(delayMs), order_++, sockets_[1 - fromSide], 1 - fromSide,
              std::move(bytes)};
    pending_.push_back(std::move(p));
  }

  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (running_) {
      pollfd fds[2] = {{sockets_[0], POLLIN, 0}, {sockets_[1], POLLIN, 0}};
      ::poll(fds, 2, 1);
      for (int side = 0; side < 2; ++side) {
        for (;;) {
          NETWORK::NetAddress from{};
          socklen_t size = sizeof(from);
          const ssize_t n = ::recvfrom(sockets_[side], buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &size);
          if (n < 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          if (sides_[side].sin_port == 0) sides_[side] = from;
          ++statistics_.received;
          statistics_.receivedBytes[side] += uint64_t(n);
          statistics_.bytesFrom[side] += uint64_t(n) + 28;
          const Fate fate = Decide(conditions_, uint32_t(side), counters_[side]++);
          if (fate.drop) {
            ++statistics_.dropped;
            continue;
          }
          if (fate.reorder) ++statistics_.reordered;
          std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + n);
          if (fate.duplicate) {
            ++statistics_.duplicated;
            Schedule(bytes, side, fate.duplicateDelayMs);
          }
          Schedule(std::move(bytes), side, fate.delayMs);
        }
      }
      // Deliver what is due, earliest first (ties in arrival order).
      const Clock::time_point now = Clock::now();
      std::vector<Pending> due;
      for (size_t i = 0; i < pending_.size();) {
        if (pending_[i].due <= now) {
          due.push_back(std::move(pending_[i]));
          pending_[i] = std::move(pending_.back());
          pending_.pop_back();
        } else {
          ++i;
        }
      }
      std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      for (Pending& p : due) {
        std::lock_guard<std::mutex> lock(mutex_);
        const NETWORK::NetAddress destination = sides_[p.toSide];
        if (destination.sin_port == 0) {
          ++statistics_.dropped;
          continue;
        }
        ::sendto(p.outSocket, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof(destination));
        ++statistics_.forwarded;
      }
    }
  }

  RelayConditions conditions_;
  NETWORK::NetAddress sides_[2]{};
  NETWORK::NetAddress fronts_[2]{};
  int sockets_[2] = {-1, -1};
  uint64_t counters_[2] = {0, 0};
  uint64_t order_ = 0;
  std::vector<Pending> pending_;
  std::mutex mutex_;
  RelayStatistics statistics_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace knet_test
