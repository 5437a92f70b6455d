#pragma once
// Deformation results enter the simulation at fixed ticks: a request posted
// on tick t is taken on tick t + delay, waiting for the runner thread when it
// is slower and keeping its result back when it is faster, so that how fast
// the runner was never shows in the simulation and runs repeat bit for bit.

#include <cstdint>
#include <deque>
#include <functional>

namespace KGAME {

class DeformTickHandover {
 public:
  explicit DeformTickHandover(uint32_t delayTicks = 1) : delay_(delayTicks) {}

  // A request handed to the runner at this simulation tick.
  void Posted(uint64_t tick, uint32_t id) { pending_.push_back(Request{tick + delay_, id}); }
  // At a simulation tick, in posting order, every request due by now: wait
  // (blocks until the runner finished it), then take (its results enter the
  // simulation). Returns how many were taken.
  int Take(uint64_t tick, const std::function<void(uint32_t)>& wait, const std::function<void(uint32_t)>& take) {
    int taken = 0;
    while (!pending_.empty() && pending_.front().due <= tick) {
      const uint32_t id = pending_.front().id;
      pending_.pop_front();
      if (wait) wait(id);
      if (take) take(id);
      ++taken;
    }
    return taken;
  }
  // Everything still pending, in order (before the runner is stopped).
  void Flush(const std::function<void(uint32_t)>& wait, const std::function<void(uint32_t)>& take) {
    Take(~uint64_t{0}, wait, take);
  }
  size_t GetPendingCount() const { return pending_.size(); }
  uint32_t GetDelay() const { return delay_; }

 private:
  struct Request {
    uint64_t due;
    uint32_t id;
  };
  uint32_t delay_;
  std::deque<Request> pending_;
};

}  // namespace KGAME
