/*
 * Supplies frame times from a filter laid over a timer, and sync times straight from that timer.
 */
#include "kengine/engine/ApplicationTimer.h"

namespace KCORE {

FilteredApplicationTimer::FilteredApplicationTimer(uint32_t maxFrameTimeUs, TimeSource* source)
    : maxFrameTimeUs_(maxFrameTimeUs), timer_(source), filter_(timer_) {
  filter_.Reset();
}

uint32_t FilteredApplicationTimer::GetSyncTimeMs() { return timer_.GetMilliseconds32(); }
uint32_t FilteredApplicationTimer::GetSyncBaseMs() { return timer_.GetMilliseconds32(); }

uint32_t FilteredApplicationTimer::GetFrameTimeUs() {
  uint64_t us = filter_.Update();
  // A longer time stops at about 4295 seconds instead of wrapping to a small one.
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

}  // namespace KCORE
