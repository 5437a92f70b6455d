#pragma once
// The frame record handed by address to every component hook: the step and
// time of the tick or frame on each time line, in three units.

#include <cstdint>

namespace KENGINE {

// An exact ratio kept reduced with a positive denominator.
struct Fraction {
  int64_t numerator = 0;
  int64_t denominator = 1;
};

// One time block: four slots (tick step, tick time, frame span, frame time),
// each held in milliseconds, microseconds and seconds, with a valid flag.
struct FrameTimes {
  enum Slot { TickStep = 0, TickTime = 1, FrameSpan = 2, FrameTime = 3 };

  uint32_t tickStepMs = 0;
  uint32_t tickTimeMs = 0;
  uint32_t frameSpanMs = 0;
  uint32_t frameTimeMs = 0;
  uint64_t tickStepUs = 0;
  uint64_t tickTimeUs = 0;
  uint64_t frameSpanUs = 0;
  uint64_t frameTimeUs = 0;
  float tickStepS = 0.0f;
  double tickTimeS = 0.0;
  float frameSpanS = 0.0f;
  double frameTimeS = 0.0;
  bool valid[4] = {false, false, false, false};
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
  float realPhaseS = 0.0f;
  float gamePhaseS = 0.0f;
  float realPhaseFraction = 0.0f;
  float gamePhaseFraction = 0.0f;
  Fraction timeScale{1, 1};
  int32_t tickOffsetUs = 0;
  float tickOffsetS = 0.0f;
  bool paused = false;
};

}  // namespace KENGINE
