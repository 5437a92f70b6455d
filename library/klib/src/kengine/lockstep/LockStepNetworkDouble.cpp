/*
 * Carries datagrams between machines inside one process, with delay, loss and reordering drawn
 * from a seeded generator. Each endpoint forwards to the shared network: Send stamps a due time
 * and queues in the receiver's inbox, and Take hands out what is due by nowMs_. cut_ and extra_
 * are square tables stored flat, with machine pairs indexed as row times count plus column.
 */
#include "kengine/lockstep/LockStepNetworkDouble.h"

namespace KENGINE {

class LockStepNetworkDouble::Endpoint final : public LockStepPeerTransport {
 public:
  Endpoint(LockStepNetworkDouble* network, int machine) : network_(network), machine_(machine) {}
  void SendTo(int peer, const uint8_t* bytes, std::size_t size) override { network_->Send(machine_, peer, bytes, size); }
  bool Receive(int* sender, std::vector<uint8_t>* bytes) override { return network_->Take(machine_, sender, bytes); }
  void Disconnect(int peer) override {
    const std::size_t n = network_->endpoints_.size();
    if (peer < 0 || std::size_t(peer) >= n) return;
    // Both directions are marked, so neither side hears the other afterwards.
    network_->cut_[std::size_t(machine_) * n + std::size_t(peer)] = true;
    network_->cut_[std::size_t(peer) * n + std::size_t(machine_)] = true;
  }

 private:
  LockStepNetworkDouble* network_;
  int machine_;
};

LockStepNetworkDouble::LockStepNetworkDouble(int machines, const Settings& settings)
    : settings_(settings), random_(settings.seed) {
  const std::size_t n = machines < 1 ? 1 : std::size_t(machines);
  for (std::size_t i = 0; i < n; ++i) endpoints_.push_back(std::make_unique<Endpoint>(this, int(i)));
  inbox_.resize(n);
  silenced_.assign(n, false);
  cut_.assign(n * n, false);
  extra_.assign(n * n, 0);
}

// Affects one direction, so the two ways of a pair can differ; unknown machines are ignored.
void LockStepNetworkDouble::SetExtraDelay(int from, int to, uint32_t ms) {
  const std::size_t n = endpoints_.size();
  if (from < 0 || to < 0 || std::size_t(from) >= n || std::size_t(to) >= n) return;
  extra_[std::size_t(from) * n + std::size_t(to)] = ms;
}

// Defined here, where Endpoint is a complete type, as destroying the endpoints requires.
LockStepNetworkDouble::~LockStepNetworkDouble() = default;

LockStepPeerTransport* LockStepNetworkDouble::GetTransport(int machine) {
  return machine >= 0 && std::size_t(machine) < endpoints_.size() ? endpoints_[std::size_t(machine)].get() : nullptr;
}

void LockStepNetworkDouble::Send(int from, int to, const uint8_t* bytes, std::size_t size) {
  const std::size_t n = endpoints_.size();
  if (to < 0 || std::size_t(to) >= n || to == from) return;
  ++sent_;
  // Every draw is made whatever happens to the datagram, so one machine's
  // fate does not shift another's.
  const uint32_t spread = settings_.maximumDelayMs > settings_.minimumDelayMs
                              ? settings_.maximumDelayMs - settings_.minimumDelayMs + 1
                              : 1;
  // Limits are inclusive: 10 and 30 give a spread of 21, so indexes 0 to 20 become 10 to 30 ms.
  const uint32_t delay = settings_.minimumDelayMs + random_.NextIndex(spread);
  const bool lost = random_.NextIndex(1000) < settings_.lossPerMille;
  const bool held = random_.NextIndex(1000) < settings_.reorderPerMille;
  if (lost || silenced_[std::size_t(from)] || cut_[std::size_t(to) * n + std::size_t(from)]) {
    ++lost_;
    return;
  }
  Datagram d;
  d.dueMs = nowMs_ + delay + (held ? settings_.reorderDelayMs : 0) + extra_[std::size_t(from) * n + std::size_t(to)];
  // Breaks ties between datagrams due at the same time in the order they were sent.
  d.order = order_++;
  d.from = from;
  d.bytes.assign(bytes, bytes + size);
  inbox_[std::size_t(to)].push_back(std::move(d));
}

bool LockStepNetworkDouble::Take(int to, int* from, std::vector<uint8_t>* bytes) {
  std::vector<Datagram>& inbox = inbox_[std::size_t(to)];
  std::size_t best = inbox.size();
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    if (inbox[i].dueMs > nowMs_) continue;
    if (best == inbox.size() || inbox[i].dueMs < inbox[best].dueMs ||
        (inbox[i].dueMs == inbox[best].dueMs && inbox[i].order < inbox[best].order))
      best = i;
  }
  if (best == inbox.size()) return false;
  const std::size_t n = endpoints_.size();
  // A datagram queued before the cut is removed here unheard and the next one tried. Each
  // recursion erases one, so it ends; a false result can still have overwritten the outputs.
  const bool heard = !cut_[std::size_t(to) * n + std::size_t(inbox[best].from)];
  *from = inbox[best].from;
  *bytes = std::move(inbox[best].bytes);
  inbox.erase(inbox.begin() + std::ptrdiff_t(best));
  if (!heard) return Take(to, from, bytes);
  return true;
}

}  // namespace KENGINE
