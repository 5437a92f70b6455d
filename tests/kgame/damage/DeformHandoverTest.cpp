// Results of a worker thread enter the simulation on the same ticks whatever
// its speed: two runs with differently slow workers take every result on the
// same tick and give the same state.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kgame/damage/DeformHandover.h"

namespace {

// A runner thread that squares request ids after a pause of its own choosing.
class HandoverTestRunner {
 public:
  explicit HandoverTestRunner(int pauseMicros) : pause_(pauseMicros), thread_([this] { Run(); }) {}
  ~HandoverTestRunner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Post(uint32_t id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(id);
    }
    changed_.notify_all();
  }
  void Wait(uint32_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_.size() > id; });
  }
  uint64_t Result(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_[id];
  }

 private:
  void Run() {
    uint32_t n = 0;
    for (;;) {
      uint32_t id;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        id = queue_.front();
        queue_.pop_front();
      }
      // Uneven speed: some requests are slow, some fast.
      if (pause_ && (++n % 3) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(uint64_t{id} * id + 7);
      }
      changed_.notify_all();
    }
  }

  int pause_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint32_t> queue_;
  std::vector<uint64_t> done_;
  bool stop_ = false;
  std::thread thread_;
};

// Ticks a little simulation whose state folds in each result when taken;
// returns the state after every tick.
std::vector<uint64_t> HandoverTestRun(int pauseMicros, uint32_t delay) {
  HandoverTestRunner runner(pauseMicros);
  KGAME::DeformTickHandover handover(delay);
  std::vector<uint64_t> states;
  uint64_t state = 1469598103934665603ull;
  uint32_t next = 0;
  for (uint64_t tick = 0; tick < 200; ++tick) {
    handover.Take(
        tick, [&](uint32_t id) { runner.Wait(id); },
        [&](uint32_t id) { state = (state ^ runner.Result(id) ^ (tick << 32)) * 1099511628211ull; });
    if (tick % 2 == 0) {
      runner.Post(next);
      handover.Posted(tick, next++);
    }
    states.push_back(state);
  }
  handover.Flush([&](uint32_t id) { runner.Wait(id); }, nullptr);
  EXPECT_EQ(handover.GetPendingCount(), 0u);
  return states;
}

TEST(DeformTickHandover, ResultsEnterOnTheSameTicksHoweverFastTheRunnerIs) {
  for (uint32_t delay : {1u, 3u}) {
    const std::vector<uint64_t> fast = HandoverTestRun(0, delay);
    const std::vector<uint64_t> slow = HandoverTestRun(300, delay);
    EXPECT_EQ(fast, slow) << delay;
  }
  // A different delay is a different (but again repeatable) simulation.
  EXPECT_NE(HandoverTestRun(0, 1), HandoverTestRun(0, 2));
}

}  // namespace
