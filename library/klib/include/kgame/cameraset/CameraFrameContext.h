#pragma once
// The frame a camera director hands to its camera objects: a copy of the
// engine's frame record on the director's time line (game time, or real time
// for the free cameras) and that line's step.

#include <cstdint>

#include "kcore/time/FrameRecord.h"

namespace KGAME {

struct CameraFrameContext {
  KENGINE::FrameRecord frame;
  uint32_t stepMs = 0;
  float stepSeconds = 0.0f;

  // A context whose step is `ms` milliseconds (tests, tools).
  static CameraFrameContext WithStepMs(uint32_t ms) {
    CameraFrameContext context;
    context.stepMs = ms;
    context.stepSeconds = static_cast<float>(ms) * 0.001f;
    return context;
  }
};

}  // namespace KGAME
