#pragma once
// The frame record handed by address to every hook: where the tick or frame
// lies on the game-time and real-time lines, in ms, µs and seconds.

#include <cstdint>

#include "kcore/time/Fraction.h"

namespace KENGINE {

// Four time slots, each held in three units with a valid flag.
struct FrameTimes {
  enum Slot { kTickStep = 0, kTickTime = 1, kFrameSpan = 2, kFrameTime = 3 };

  uint32_t tickStepMs = 0;
  uint32_t tickTimeMs = 0;
  uint32_t frameSpanMs = 0;
  uint32_t frameTimeMs = 0;
  uint64_t tickStepUs = 0;
  uint64_t tickTimeUs = 0;
  uint64_t frameSpanUs = 0;
  uint64_t frameTimeUs = 0;
  float tickStepSeconds = 0.0f;
  double tickTimeSeconds = 0.0;
  float frameSpanSeconds = 0.0f;
  double frameTimeSeconds = 0.0;
  bool valid[4] = {false, false, false, false};

  // Writes a slot in all three units at once from milliseconds.
  void SetMs(Slot slot, uint32_t ms);
  // The same from microseconds (ms truncated).
  void SetUs(Slot slot, uint64_t us);
  uint32_t GetMs(Slot slot) const;
  uint64_t GetUs(Slot slot) const;
  bool IsValid(Slot slot) const { return valid[slot]; }
};

struct FrameRecord {
  FrameTimes gameTicks;
  FrameTimes realTicks;
  FrameTimes gameTime;
  FrameTimes realTime;
  FrameTimes reserved;
  FrameTimes server;
  uint32_t realPhaseMs = 0;
  uint32_t gamePhaseMs = 0;
  float realPhaseSeconds = 0.0f;
  float gamePhaseSeconds = 0.0f;
  float realPhaseFraction = 0.0f;
  float gamePhaseFraction = 0.0f;
  Fraction timeScale{1, 1};
  int32_t tickOffsetUs = 0;
  float tickOffsetSeconds = 0.0f;
  bool paused = false;

  // Sets both phases of a frame record from the frame's new real time and
  // game time (µs) and the tick length (ms).
  void SetPhases(uint64_t realUs, uint64_t gameUs, uint32_t tickMs);
  void SetTickOffset(int32_t us);
};

// What one frame covers on both time lines, computed once per frame.
struct TickWindow {
  uint32_t realTickStart = 0;  // ms
  uint32_t realTickSpan = 0;   // ms
  uint32_t gameTickStart = 0;  // ms
  uint32_t gameTickSpan = 0;   // ms
  uint64_t previousRealTime = 0;  // µs
  uint64_t realDelta = 0;         // µs
  uint64_t previousGameTime = 0;  // µs
  uint64_t gameDelta = 0;         // µs
  Fraction timeScale{1, 1};
};

}  // namespace KENGINE
