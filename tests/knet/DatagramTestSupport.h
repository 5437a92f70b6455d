#pragma once
// Helpers for the datagram layer's tests: crafted datagrams, and two
// endpoints joined by an in-memory lossy link on a simulated clock, so that
// loss, delay, duplicates and reordering repeat exactly for a seed.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "knet/LossyRelay.h"
#include "knet/datagram/NetworkBuffer.h"

namespace knet_test {

struct DatagramSpec {
  uint16_t sequence = 0;
  uint16_t ack = 0;
  uint32_t ackMask = 0;
  uint8_t flags = 0;
  uint32_t sender = 0;
  uint32_t receiver = 0;
  uint32_t sendTime = 0;
  uint16_t relayPeer = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> trailer;
};

inline std::vector<uint8_t> DatagramBytes(const DatagramSpec& s) {
  std::vector<uint8_t> b(37, 0);
  std::memcpy(b.data(), "ZW30", 4);
  NETWORK::WriteLE16(b.data() + 4, uint16_t(35 + s.payload.size()));
  NETWORK::WriteLE32(b.data() + 6, s.sender);
  NETWORK::WriteLE32(b.data() + 14, s.receiver);
  NETWORK::WriteLE32(b.data() + 22, s.sendTime);
  NETWORK::WriteLE16(b.data() + 26, s.relayPeer);
  NETWORK::WriteLE16(b.data() + 28, s.sequence);
  NETWORK::WriteLE16(b.data() + 30, s.ack);
  NETWORK::WriteLE32(b.data() + 32, ((s.ackMask & 0xFF) << 24) | ((s.sendTime % 4096) << 12));
  b[36] = uint8_t(((s.ackMask >> 8) & 0x1F) | s.flags);
  b.insert(b.end(), s.payload.begin(), s.payload.end());
  b.insert(b.end(), s.trailer.begin(), s.trailer.end());
  return b;
}

// A receive packet holding the bytes, its length not yet taken.
inline NETWORK::Packet* ReceivePacketOf(const std::vector<uint8_t>& bytes) {
  NETWORK::Packet* p = NETWORK::CreateDatagram(0, false, 2048, true, true, nullptr, true);
  std::memcpy(p->data, bytes.data(), std::min<size_t>(bytes.size(), 2048));
  return p;
}

inline uint32_t FakeClock(void* context) { return *static_cast<uint32_t*>(context); }

// Two endpoints, A and B, each knowing the other, joined by a lossy link.
class EndpointPair {
 public:
  static constexpr uint32_t kIdentityA = 0xA0A0A0A0;
  static constexpr uint32_t kIdentityB = 0xB0B0B0B0;

  explicit EndpointPair(const RelayConditions& link)
      : link_(link), a_(kIdentityA, FakeClock, &now_), b_(kIdentityB, FakeClock, &now_) {
    addressA_ = NETWORK::MakeLoopbackAddress(1000);
    addressB_ = NETWORK::MakeLoopbackAddress(2000);
    NETWORK::EndpointRecord recordB;
    recordB.identity = kIdentityB;
    recordB.addresses[0] = NETWORK::GetAddress(addressB_);
    recordB.ports[0] = 2000;
    NETWORK::EndpointRecord recordA;
    recordA.identity = kIdentityA;
    recordA.addresses[0] = NETWORK::GetAddress(addressA_);
    recordA.ports[0] = 1000;
    peerB_ = a_.AddPeer(recordB, 2, &recordB, nullptr, 10000);
    peerA_ = b_.AddPeer(recordA, 3, &recordA, nullptr, 10000);
  }

  NETWORK::NetworkBuffer& A() { return a_; }
  NETWORK::NetworkBuffer& B() { return b_; }
  int32_t PeerBAtA() const { return peerB_; }
  int32_t PeerAAtB() const { return peerA_; }
  uint32_t Now() const { return now_; }
  const NETWORK::NetAddress& AddressA() const { return addressA_; }
  const NETWORK::NetAddress& AddressB() const { return addressB_; }

  // New conditions for the datagrams sent from now on (those in transit
  // keep their fates).
  void SetLink(const RelayConditions& link) { link_ = link; }
  // A link of this many bits per second each way (0: unlimited): datagrams
  // queue behind each other, so sending faster only adds delay.
  void SetBottleneck(uint32_t bitsPerSecond) { bottleneck_ = bitsPerSecond; }
  // Wire bytes (with 28 for IP and UDP) that left each side.
  uint64_t GetWireBytes(int side) const { return wireBytes_[side]; }

  // Advances the clock by `ms` and runs one service of each endpoint.
  void Step(uint32_t ms) {
    now_ += ms;
    for (int side = 0; side < 2; ++side) {
      NETWORK::NetworkBuffer& from = side == 0 ? a_ : b_;
      from.Update();
      NETWORK::NetAddress destination{};
      while (NETWORK::Packet* p = from.GetPacketToSend(&destination)) {
        std::vector<uint8_t> bytes(p->data, p->data + p->wireLength);
        NETWORK::ReleaseDatagram(p);
        const LossyRelay::Fate fate = LossyRelay::Decide(link_, uint32_t(side), counters_[side]++);
        wireBytes_[side] += bytes.size() + 28;
        uint32_t queued = 0;
        if (bottleneck_) {
          busyUntil_[side] = std::max(busyUntil_[side], double(now_)) + double(bytes.size() + 28) * 8000.0 / bottleneck_;
          queued = uint32_t(busyUntil_[side] - double(now_));
        }
        if (fate.drop) continue;
        inTransit_.push_back({now_ + queued + fate.delayMs, order_++, side, bytes});
        if (fate.duplicate) inTransit_.push_back({now_ + queued + fate.duplicateDelayMs, order_++, side, bytes});
      }
    }
    std::stable_sort(inTransit_.begin(), inTransit_.end(), [](const Transit& x, const Transit& y) {
      return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    while (!inTransit_.empty() && inTransit_.front().due <= now_) {
      Transit t = std::move(inTransit_.front());
      inTransit_.erase(inTransit_.begin());
      NETWORK::NetworkBuffer& to = t.fromSide == 0 ? b_ : a_;
      to.ReceivePacket(ReceivePacketOf(t.bytes), t.fromSide == 0 ? addressA_ : addressB_, uint32_t(t.bytes.size()));
      ++delivered_;
    }
  }

  uint64_t GetDelivered() const { return delivered_; }
  uint64_t GetSentBy(int side) const { return counters_[side]; }

 private:
  struct Transit {
    uint32_t due;
    uint64_t order;
    int fromSide;
    std::vector<uint8_t> bytes;
  };

  RelayConditions link_;
  uint32_t now_ = 100000;
  NETWORK::NetworkBuffer a_;
  NETWORK::NetworkBuffer b_;
  NETWORK::NetAddress addressA_{};
  NETWORK::NetAddress addressB_{};
  int32_t peerB_ = -1;
  int32_t peerA_ = -1;
  std::vector<Transit> inTransit_;
  uint64_t counters_[2] = {0, 0};
  uint64_t order_ = 0;
  uint64_t delivered_ = 0;
  uint32_t bottleneck_ = 0;
  double busyUntil_[2] = {0.0, 0.0};
  uint64_t wireBytes_[2] = {0, 0};
};

}  // namespace knet_test
