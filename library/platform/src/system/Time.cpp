/*
 * Reads the monotonic clock, which does not jump when the wall clock is set, and sleeps for a
 * number of milliseconds.
 */
#include "platform/system/Time.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace PLATFORM {

uint64_t GetMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t GetMonotonicUs() { return GetMonotonicNs() / 1000u; }

void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep refuses a nanosecond part of a second or
  // more.
  timespec request{static_cast<time_t>(milliseconds / 1000u),
                   static_cast<long>(milliseconds % 1000u) * 1000000L};
  timespec remaining;
  // Signals interrupt nanosleep; sleep the rest.
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace PLATFORM
