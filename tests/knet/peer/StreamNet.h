#pragma once
// Command streams of a few machines wired by in-memory reliable links that a
// test can cut, so that recovery, abandonment and refusals happen exactly
// where the test wants them.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "knet/message/MessageFrame.h"
#include "knet/peer/PeerCommandStream.h"

namespace knet_test {

class StreamNet {
 public:
  static constexpr uint8_t kKindAdmission = 120;

  struct Sent {
    uint32_t from;
    uint32_t to;
    std::vector<uint8_t> bytes;
  };

  class Node : public NETWORK::PeerLink {
   public:
    Node(StreamNet* net, uint32_t id) : net_(net), id_(id), list_(this) {
      commands_ = new NETWORK::PeerCommandCollection(&list_);
    }
    bool IsPeerConnected(uint32_t endpointId) const override {
      return endpointId == id_ ? net_->IsUp(id_) : net_->Linked(id_, endpointId);
    }
    void SendReliable(uint32_t endpointId, const uint8_t* message) override {
      net_->Send(id_, endpointId, message);
    }
    void SendToAllPeers(const uint8_t* message) override {
      for (int32_t i = 0; i < list_.GetCount(); ++i) {
        if (!list_.GetPeer(i)->isLocal) SendReliable(list_.GetPeer(i)->endpointId, message);
      }
    }
    // The host's refusal reaches every machine (its leave notice is relayed
    // to all); another machine's only breaks its own link.
    void DisconnectPeer(uint32_t endpointId, bool) override {
      refused.insert(endpointId);
      if (id_ == 1) {
        net_->Kill(endpointId);
      } else {
        net_->Cut(id_, endpointId);
      }
    }

    NETWORK::PeerList& List() { return list_; }
    NETWORK::PeerCommandCollection& Commands() { return *commands_; }
    uint32_t Id() const { return id_; }
    // (issuer, message) in the order this machine executed them.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> executed;
    std::set<uint32_t> refused;

   private:
    StreamNet* net_;
    uint32_t id_;
    NETWORK::PeerList list_;
    NETWORK::PeerCommandCollection* commands_;
  };

  // Machines 1..count form a session with machine 1 as host, each admitted
  // by it as a late joiner would be.
  explicit StreamNet(uint32_t count) {
    nodes_[1] = std::make_unique<Node>(this, 1);
    Host().List().AddPeer(true, true, 1, 1);
    for (uint32_t id = 2; id <= count; ++id) Admit(id);
  }

  // Machine `id` (the next one) joins late: the host admits it.
  void Admit(uint32_t id) {
    nodes_[id] = std::make_unique<Node>(this, id);
    {
      Node& joiner = At(id);
      for (uint32_t k = 1; k < id; ++k) joiner.List().AddPeer(false, k == 1, k, k);
      joiner.List().AddPeer(true, false, id, id);
      // The others learn the joiner and its starting point from the host's
      // next command, the last one the joiner's snapshot covers.
      NETWORK::PeerCommandCollection& host = Host().Commands();
      uint8_t admission[3 + 4 * 24] = {kKindAdmission, 1 + 4 * 24, uint8_t(id)};
      for (uint32_t u = 0; u < 24; ++u) {
        const int32_t position = u + 1 < id ? host.LastExecutedSequence(host.Player(int32_t(u))) : -1;
        NETWORK::WriteU32LE(admission + 3 + 4 * u, uint32_t(position));
      }
      host.QueueCommandMessage(admission);
      Host().Commands().AdmitPeer(id, id);
      Pump();
    }
  }

  Node& Host() { return At(1); }
  Node& At(uint32_t id) { return *nodes_.at(id); }

  bool IsUp(uint32_t id) const { return !down_.count(id); }
  bool Linked(uint32_t a, uint32_t b) const {
    return IsUp(a) && IsUp(b) && !cut_.count({a, b}) && !cut_.count({b, a});
  }
  void Cut(uint32_t a, uint32_t b) { cut_.insert({a, b}); }
  // A machine gone: nothing reaches it or leaves it again.
  void Kill(uint32_t id) { down_.insert(id); }
  // Holds back what `from` sends to `to` (it is lost when the link is cut).
  void Hold(uint32_t from, uint32_t to, bool hold) {
    if (hold) {
      held_.insert({from, to});
    } else {
      held_.erase({from, to});
    }
  }

  void Send(uint32_t from, uint32_t to, const uint8_t* message) {
    if (!Linked(from, to)) return;
    std::vector<uint8_t> bytes(message, message + message[1] + 2);
    log.push_back({from, to, bytes});
    queues_[{from, to}].push_back(std::move(bytes));
  }

  // Hands the next `count` messages queued from `from` to `to` over at
  // once, held or not, and nothing else.
  void Deliver(uint32_t from, uint32_t to, uint32_t count) {
    auto& queue = queues_[{from, to}];
    for (uint32_t i = 0; i < count && !queue.empty(); ++i) {
      std::vector<uint8_t> m = std::move(queue.front());
      queue.pop_front();
      if (Linked(from, to)) At(to).Commands().HandleCommandMessage(m.data(), uint32_t(m.size()), from);
    }
  }

  // Delivers what is queued, lets every machine execute what it can and
  // update its stream, until nothing moves.
  void Pump(uint32_t rounds = 50) {
    for (uint32_t r = 0; r < rounds; ++r) {
      bool moved = false;
      for (auto& [key, queue] : queues_) {
        if (held_.count(key)) continue;
        while (!queue.empty()) {
          std::vector<uint8_t> m = std::move(queue.front());
          queue.pop_front();
          if (!Linked(key.first, key.second)) continue;
          At(key.second).Commands().HandleCommandMessage(m.data(), uint32_t(m.size()), key.first);
          moved = true;
        }
      }
      for (auto& [id, node] : nodes_) {
        if (!IsUp(id)) continue;
        uint32_t issuer = 0;
        while (const uint8_t* m = node->Commands().NextCommandMessage(&issuer)) {
          moved = true;
          if (m[0] == kKindAdmission) {
            int32_t positions[24];
            for (uint32_t u = 0; u < 24; ++u) positions[u] = int32_t(NETWORK::ReadU32LE(m + 3 + 4 * u));
            const int32_t index = node->List().AddPeer(false, false, m[2], m[2]);
            node->Commands().SetJoinPositions(index, positions, uint32_t(index));
            continue;
          }
          node->executed.push_back({issuer, std::vector<uint8_t>(m, m + m[1] + 2)});
          moved = true;
        }
        node->Commands().UpdateCommands();
      }
      if (!moved && AllQueuesEmpty()) return;
    }
  }

  std::vector<Sent> log;

 private:
  bool AllQueuesEmpty() const {
    for (const auto& [key, queue] : queues_) {
      if (!queue.empty() && !held_.count(key) && Linked(key.first, key.second)) return false;
    }
    return true;
  }

  std::map<uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<std::pair<uint32_t, uint32_t>, std::deque<std::vector<uint8_t>>> queues_;
  std::set<std::pair<uint32_t, uint32_t>> cut_;
  std::set<std::pair<uint32_t, uint32_t>> held_;
  std::set<uint32_t> down_;
};

inline std::vector<uint8_t> GameMessage(uint8_t kind, uint32_t size, uint8_t fill) {
  std::vector<uint8_t> m(size, fill);
  m[0] = kind;
  m[1] = uint8_t(size - 2);
  return m;
}

}  // namespace knet_test
