#pragma once
// Optional timing of the hook walks: with a sink installed, each component's
// hook call is timed by the monotonic clock and handed to the sink; without
// one a walk pays a single pointer test. For profiling runs (a test run's
// share of each part); nothing of it reaches the simulation's state.

#include <cstdint>

namespace KENGINE {

class GameComponent;

class HookTimeSink {
 public:
  virtual ~HookTimeSink() = default;
  // `bit` is the hook's HookBits value. Called on the thread that walks the
  // list (the render thread for render hooks).
  virtual void AddHookTime(const GameComponent& component, uint8_t bit, uint64_t nanoseconds) = 0;
};

// Null turns the timing off. The sink must outlive every walk that may have
// read it: install and remove it while no frame runs.
void SetHookTimeSink(HookTimeSink* sink);
HookTimeSink* GetHookTimeSink();

}  // namespace KENGINE
