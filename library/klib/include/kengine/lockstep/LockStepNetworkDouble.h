#pragma once
// An in-process network of up to 12 machines for the lockstep layer's tests,
// benchmarks and fuzzing, standing where the networking layer's peer
// connections go. Every datagram takes a delay drawn from the seed (between
// the minimum and maximum), may be lost (per mille) and may be held back for
// a further delay, which reorders it behind later ones; time moves only by
// Advance. The same seed and the same traffic give the same deliveries.
// A machine can be silenced: what it sends is lost from then on. One way of
// one link can be slowed: what goes that way from then on takes a further
// delay (a path through a congested hop while the others stay quick).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"

namespace KENGINE {

class LockStepNetworkDouble {
 public:
  struct Settings {
    uint32_t seed = 1;
    uint32_t minimumDelayMs = 10;
    uint32_t maximumDelayMs = 60;
    uint32_t lossPerMille = 0;
    uint32_t reorderPerMille = 0;
    uint32_t reorderDelayMs = 40;
  };

  LockStepNetworkDouble(int machines, const Settings& settings);
  ~LockStepNetworkDouble();
  LockStepNetworkDouble(const LockStepNetworkDouble&) = delete;
  LockStepNetworkDouble& operator=(const LockStepNetworkDouble&) = delete;

  LockStepPeerTransport* GetTransport(int machine);
  void Advance(uint32_t ms) { nowMs_ += ms; }
  uint32_t GetNowMs() const { return nowMs_; }
  void Silence(int machine) { silenced_[std::size_t(machine)] = true; }
  void SetExtraDelay(int from, int to, uint32_t ms);

  uint64_t GetSentCount() const { return sent_; }
  uint64_t GetLostCount() const { return lost_; }

 private:
  class Endpoint;
  struct Datagram {
    uint64_t dueMs;
    uint64_t order;
    int from;
    std::vector<uint8_t> bytes;
  };
  void Send(int from, int to, const uint8_t* bytes, std::size_t size);
  bool Take(int to, int* from, std::vector<uint8_t>* bytes);

  Settings settings_;
  KCORE::RandomMT random_;
  uint64_t nowMs_ = 0;
  uint64_t order_ = 0;
  uint64_t sent_ = 0;
  uint64_t lost_ = 0;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::vector<std::vector<Datagram>> inbox_;
  std::vector<bool> silenced_;
  // cut_[a * n + b]: a no longer hears b.
  std::vector<bool> cut_;
  // extra_[from * n + to]: further delay on that way, in ms.
  std::vector<uint32_t> extra_;
};

}  // namespace KENGINE
