/*
 * Builds the set of times that describes one frame. MakeFrameRecord spreads a tick window over
 * four groups, game and real time each in whole-millisecond ticks and in microseconds, and adds
 * how far the frame lies within a tick. A group holds its values in milliseconds, microseconds and
 * seconds, and its setters write all three together so that they agree.
 */
#include "kengine/engine/FrameRecord.h"

namespace KENGINE {

void FrameTimes::SetMs(Slot slot, uint32_t ms) {
  // Widened before multiplying: 5000000 ms is 5000000000 us, more than 32 bits hold.
  const uint64_t us = static_cast<uint64_t>(ms) * 1000u;
  const double seconds = ms * 0.001;
  switch (slot) {
    case kTickStep: tickStepMs = ms; tickStepUs = us; tickStepSeconds = static_cast<float>(seconds); break;
    case kTickTime: tickTimeMs = ms; tickTimeUs = us; tickTimeSeconds = seconds; break;
    case kFrameSpan: frameSpanMs = ms; frameSpanUs = us; frameSpanSeconds = static_cast<float>(seconds); break;
    case kFrameTime: frameTimeMs = ms; frameTimeUs = us; frameTimeSeconds = seconds; break;
  }
  // Marks the slot as filled; the getters do not test this.
  valid[slot] = true;
}

void FrameTimes::SetUs(Slot slot, uint64_t us) {
  // Milliseconds are cut, not rounded: 16667 us gives 16 ms, while the other two units keep the
  // fraction.
  const uint32_t ms = static_cast<uint32_t>(us / 1000u);
  const double seconds = static_cast<double>(us) * 1e-6;
  switch (slot) {
    case kTickStep: tickStepMs = ms; tickStepUs = us; tickStepSeconds = static_cast<float>(seconds); break;
    case kTickTime: tickTimeMs = ms; tickTimeUs = us; tickTimeSeconds = seconds; break;
    case kFrameSpan: frameSpanMs = ms; frameSpanUs = us; frameSpanSeconds = static_cast<float>(seconds); break;
    case kFrameTime: frameTimeMs = ms; frameTimeUs = us; frameTimeSeconds = seconds; break;
  }
  valid[slot] = true;
}

uint32_t FrameTimes::GetMs(Slot slot) const {
  switch (slot) {
    case kTickStep: return tickStepMs;
    case kTickTime: return tickTimeMs;
    case kFrameSpan: return frameSpanMs;
    case kFrameTime: return frameTimeMs;
  }
  return 0;
}

uint64_t FrameTimes::GetUs(Slot slot) const {
  switch (slot) {
    case kTickStep: return tickStepUs;
    case kTickTime: return tickTimeUs;
    case kFrameSpan: return frameSpanUs;
    case kFrameTime: return frameTimeUs;
  }
  return 0;
}

void FrameRecord::SetPhases(uint64_t realUs, uint64_t gameUs, uint32_t tickMs) {
  const uint64_t tickUs = static_cast<uint64_t>(tickMs) * 1000u;
  // A tick length of zero would divide by zero below; the phases then keep their earlier values.
  if (tickUs == 0) return;
  auto phase = [tickUs](uint64_t t) {
    uint64_t p = t % tickUs;
    // A time on a tick boundary counts as the end of a tick, not the start. With 50 ms ticks,
    // 120000 us gives 20000 and a fraction of 0.4, but 100000 us gives 50000 and a fraction of 1.
    return p == 0 ? tickUs : p;
  };
  const uint64_t pr = phase(realUs);
  const uint64_t pg = phase(gameUs);
  realPhaseMs = static_cast<uint32_t>(pr / 1000u);
  gamePhaseMs = static_cast<uint32_t>(pg / 1000u);
  realPhaseSeconds = static_cast<float>(static_cast<double>(pr) * 1e-6);
  gamePhaseSeconds = static_cast<float>(static_cast<double>(pg) * 1e-6);
  realPhaseFraction = static_cast<float>(static_cast<double>(pr) / static_cast<double>(tickUs));
  gamePhaseFraction = static_cast<float>(static_cast<double>(pg) / static_cast<double>(tickUs));
}

void FrameRecord::SetTickOffset(int32_t us) {
  tickOffsetUs = us;
  tickOffsetSeconds = static_cast<float>(static_cast<double>(us) * 1e-6);
}

// Step and span get the same value, as do tick time and frame time. The times are the window's
// start values, while the phases come from realUs and gameUs.
FrameRecord MakeFrameRecord(const TickWindow& w, uint64_t realUs, uint64_t gameUs, uint32_t tickMs, bool paused) {
  FrameRecord r;
  r.gameTicks.SetMs(FrameTimes::kTickStep, w.gameTickSpan);
  r.gameTicks.SetMs(FrameTimes::kFrameSpan, w.gameTickSpan);
  r.gameTicks.SetMs(FrameTimes::kTickTime, w.gameTickStart);
  r.gameTicks.SetMs(FrameTimes::kFrameTime, w.gameTickStart);
  r.realTicks.SetMs(FrameTimes::kTickStep, w.realTickSpan);
  r.realTicks.SetMs(FrameTimes::kFrameSpan, w.realTickSpan);
  r.realTicks.SetMs(FrameTimes::kTickTime, w.realTickStart);
  r.realTicks.SetMs(FrameTimes::kFrameTime, w.realTickStart);
  r.gameTime.SetUs(FrameTimes::kTickStep, w.gameDelta);
  r.gameTime.SetUs(FrameTimes::kFrameSpan, w.gameDelta);
  r.gameTime.SetUs(FrameTimes::kTickTime, w.previousGameTime);
  r.gameTime.SetUs(FrameTimes::kFrameTime, w.previousGameTime);
  r.realTime.SetUs(FrameTimes::kTickStep, w.realDelta);
  r.realTime.SetUs(FrameTimes::kFrameSpan, w.realDelta);
  r.realTime.SetUs(FrameTimes::kTickTime, w.previousRealTime);
  r.realTime.SetUs(FrameTimes::kFrameTime, w.previousRealTime);
  r.SetPhases(realUs, gameUs, tickMs);
  r.timeScale = w.timeScale;
  r.paused = paused;
  return r;
}

}  // namespace KENGINE
