#pragma once
// Monotonic time and sleeping.

#include <cstdint>

namespace PLATFORM {

// Waits without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Monotonic clock (unaffected by changes of the wall clock).
uint64_t GetMonotonicNs();
uint64_t GetMonotonicUs();

// Suspends the calling thread; 0 gives the rest of the time slice away.
void SleepMs(uint32_t milliseconds);

}  // namespace PLATFORM
