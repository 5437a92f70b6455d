#pragma once
// In-process sessions for the peer tests: machines, each an endpoint with a
// peer, joined by an in-memory network on a simulated clock (seeded loss,
// delay and reordering, so a run repeats exactly), and a command log per
// machine that checks the order every machine executes commands in.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "knet/DatagramTestSupport.h"
#include "knet/LossyRelay.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/message/MessageFrame.h"
#include "knet/peer/Peer.h"

namespace knet_test {

constexpr uint8_t kKindGameCommand = 100;

// One machine's view of the game commands: each carries its issuer, its
// number and how many commands of each issuer its issuer had executed when
// it was issued. Executing one whose predecessors this machine has not run
// is an order fault; so is a gap or a repeat in one issuer's commands.
class CommandLog {
 public:
  void Issue(NETWORK::Peer& peer) {
    const uint32_t self = uint32_t(peer.GetOwnId());
    uint8_t m[2 + 8 + 8 * 8] = {kKindGameCommand, 0};
    NETWORK::WriteU32LE(m + 2, self);
    NETWORK::WriteU32LE(m + 6, executed_[self] + 1);
    uint32_t n = 0;
    for (const auto& [issuer, count] : executed_) {
      if (n == 8) break;
      NETWORK::WriteU32LE(m + 10 + 8 * n, issuer);
      NETWORK::WriteU32LE(m + 14 + 8 * n, count);
      ++n;
    }
    m[1] = uint8_t(8 + 8 * n);
    if (peer.QueueCommandMessage(m)) {
      ++executed_[self];
      entries_.push_back({self, executed_[self]});
    }
  }

  void Execute(const uint8_t* m, int32_t sender) {
    if (m[0] != kKindGameCommand || m[1] < 8) return;
    const uint32_t issuer = NETWORK::ReadU32LE(m + 2);
    const uint32_t number = NETWORK::ReadU32LE(m + 6);
    if (int32_t(issuer) != sender) Fault("a command of " + std::to_string(issuer) + " came from " + std::to_string(sender));
    uint32_t& done = executed_[issuer];
    if (!started_.count(issuer) && lateJoiner_) done = number - 1;
    started_.insert(issuer);
    if (number != done + 1) {
      Fault("command " + std::to_string(issuer) + ":" + std::to_string(number) + " after " + std::to_string(done));
    }
    for (uint32_t k = 0; k + 8 <= uint32_t(m[1]) - 8; k += 8) {
      const uint32_t other = NETWORK::ReadU32LE(m + 10 + k);
      const uint32_t count = NETWORK::ReadU32LE(m + 14 + k);
      if (other == issuer) continue;
      if (lateJoiner_ && !started_.count(other)) continue;
      if (executed_[other] < count) {
        Fault("command " + std::to_string(issuer) + ":" + std::to_string(number) + " ran before " +
              std::to_string(other) + ":" + std::to_string(count));
      }
    }
    done = number;
    entries_.push_back({issuer, number});
  }

  void SetLateJoiner() { lateJoiner_ = true; }
  const std::vector<std::pair<uint32_t, uint32_t>>& Entries() const { return entries_; }
  const std::map<uint32_t, uint32_t>& Executed() const { return executed_; }
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  void Fault(const std::string& text) {
    if (faults_.size() < 20) faults_.push_back(text);
  }

  std::map<uint32_t, uint32_t> executed_;
  std::set<uint32_t> started_;
  std::vector<std::pair<uint32_t, uint32_t>> entries_;
  std::vector<std::string> faults_;
  bool lateJoiner_ = false;
};

class PeerMesh {
 public:
  struct Machine {
    uint32_t identity = 0;
    uint16_t port = 0;
    std::unique_ptr<NETWORK::NetworkBuffer> buffer;
    std::unique_ptr<NETWORK::Peer> peer;
    CommandLog log;
    bool alive = true;
    // Its process does not run until then (simulated clock): it neither
    // updates nor sends, while what reaches it waits in its buffer.
    uint32_t stalledUntil = 0;
    // Its peer no longer runs: the test drives its endpoint by hand, and
    // what it receives is dropped.
    bool raw = false;
    // Runs instead of the peer's own update (a game session that updates
    // its peer itself).
    std::function<void(uint32_t)> update;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;  // (sender id, message) of kinds asked for
  };

  explicit PeerMesh(const RelayConditions& link) : link_(link) {}

  // A machine on its own address; its peer is made but neither hosts nor
  // joins yet.
  Machine& Add() {
    auto m = std::make_unique<Machine>();
    m->identity = 0x5EED0000u + uint32_t(machines_.size()) * 0x101u + 1;
    m->port = uint16_t(4000 + machines_.size());
    m->buffer = std::make_unique<NETWORK::NetworkBuffer>(m->identity, FakeClock, &now_);
    m->peer = std::make_unique<NETWORK::Peer>(m->buffer.get(), nullptr);
    Machine* raw = m.get();
    m->peer->GetEvents().joinRequest = [](const uint8_t*, bool* accepted, bool) { *accepted = true; };
    m->peer->AddMessageCallback([raw](const uint8_t* message, const NETWORK::SenderRecord& sender) {
      raw->log.Execute(message, sender.peerId);
    });
    machines_.push_back(std::move(m));
    return *raw;
  }

  NETWORK::EndpointRecord RecordOf(const Machine& m) const {
    NETWORK::EndpointRecord r;
    r.identity = m.identity;
    r.addresses[0] = 0x7F000001;
    r.ports[0] = m.port;
    return r;
  }

  void Join(Machine& joiner, const Machine& host, uint64_t userId) { joiner.peer->Join(RecordOf(host), userId); }

  // Stops a machine's process for `ms`.
  void Stall(Machine& m, uint32_t ms) { m.stalledUntil = now_ + ms; }
  bool IsStalled(const Machine& m) const { return int32_t(m.stalledUntil - now_) > 0; }

  // Kills a machine: it neither sends nor receives again.
  void Kill(Machine& m) { m.alive = false; }
  // From now on nothing `from` sends reaches `to`.
  void Cut(const Machine& from, const Machine& to) { cuts_.insert({from.port, to.port}); }

  // Advances the clock by `ms`: every live machine updates its peer, then
  // sends; what is due arrives.
  void Step(uint32_t ms) {
    now_ += ms;
    for (auto& m : machines_) {
      if (!m->alive || IsStalled(*m)) continue;
      NETWORK::NetworkBuffer& b = *m->buffer;
      if (m->raw) {
        NETWORK::ScopedPacketBufferLock lock(b);
        NETWORK::SenderRecord sender;
        while (b.GetNextMessage(&sender)) {
        }
      } else if (m->update) {
        m->update(ms);
      } else {
        m->peer->Update(ms);
      }
      NETWORK::ScopedPacketBufferLock lock(b);
      b.Update();
      NETWORK::NetAddress destination{};
      while (NETWORK::Packet* p = b.GetPacketToSend(&destination)) {
        std::vector<uint8_t> bytes(p->data, p->data + p->wireLength);
        NETWORK::ReleaseDatagram(p);
        const uint16_t to = NETWORK::GetPort(destination);
        destinations_.insert(to);
        routes_.insert({m->port, to});
        const LossyRelay::Fate fate = LossyRelay::Decide(link_, m->port, counters_[m->port]++);
        if (fate.drop || cuts_.count({m->port, to})) continue;
        transit_.push_back({now_ + fate.delayMs, order_++, m->port, to, bytes});
        if (fate.duplicate) transit_.push_back({now_ + fate.duplicateDelayMs, order_++, m->port, to, bytes});
      }
    }
    std::stable_sort(transit_.begin(), transit_.end(), [](const Transit& x, const Transit& y) {
      return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    while (!transit_.empty() && transit_.front().due <= now_) {
      Transit t = std::move(transit_.front());
      transit_.erase(transit_.begin());
      for (auto& m : machines_) {
        if (m->port != t.to || !m->alive) continue;
        NETWORK::ScopedPacketBufferLock lock(*m->buffer);
        m->buffer->ReceivePacket(ReceivePacketOf(t.bytes), NETWORK::MakeLoopbackAddress(t.from),
                                 uint32_t(t.bytes.size()));
      }
    }
  }

  template <class Predicate>
  bool RunUntil(Predicate done, uint32_t boundMs, uint32_t stepMs = 10) {
    for (uint32_t t = 0; t < boundMs; t += stepMs) {
      if (done()) return true;
      Step(stepMs);
    }
    return done();
  }

  // Sends raw bytes as one datagram from `fromPort` (a machine that is not
  // part of the mesh) to a machine.
  void Inject(uint16_t fromPort, const Machine& to, const std::vector<uint8_t>& bytes) {
    transit_.push_back({now_, order_++, fromPort, to.port, bytes});
  }

  uint32_t Now() const { return now_; }
  bool WasSentTo(uint16_t port) const { return destinations_.count(port) != 0; }
  bool WasSentTo(uint16_t port, const Machine& from) const { return routes_.count({from.port, port}) != 0; }
  std::vector<std::unique_ptr<Machine>>& Machines() { return machines_; }

 private:
  struct Transit {
    uint32_t due;
    uint64_t order;
    uint16_t from;
    uint16_t to;
    std::vector<uint8_t> bytes;
  };

  RelayConditions link_;
  uint32_t now_ = 100000;
  std::vector<std::unique_ptr<Machine>> machines_;
  std::vector<Transit> transit_;
  std::map<uint16_t, uint64_t> counters_;
  std::set<uint16_t> destinations_;
  std::set<std::pair<uint16_t, uint16_t>> routes_;  // (from, to)
  std::set<std::pair<uint16_t, uint16_t>> cuts_;
  uint64_t order_ = 0;
};

}  // namespace knet_test
