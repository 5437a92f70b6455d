/*
 * Plays timed changes of a vector and a scalar and hands the running values to a callback on each
 * entry. EndFrame drives it: the frame time becomes seconds, waiting entries use up their delay,
 * running ones are interpolated, and finished ones leave the list. When the last entry has
 * finished, the target weather is applied as a whole through ApplyDevMenuWeather.
 */
#include "kgame/devmenu/WeatherAnimationComponent.h"

#include "kgame/devmenu/DevMenuWeather.h"

#include <algorithm>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"

namespace KGAME {

namespace {

void WeatherAnimationSetCurrent(WeatherAnimation& a, float t) {
  a.current.x = a.start.x + (a.end.x - a.start.x) * t;
  a.current.y = a.start.y + (a.end.y - a.start.y) * t;
  a.current.z = a.start.z + (a.end.z - a.start.z) * t;
  a.currentScalar = a.startScalar + (a.endScalar - a.startScalar) * t;
}

// Clamping before the scaling keeps an out-of-range value from wrapping into another shade. The
// cast drops the fraction, so 0.5 gives 127 and only 1.0 and above give 255.
uint32_t WeatherAnimationChannel(float value) {
  return static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f) & 0xFFu;
}

}  // namespace

WeatherAnimationComponent::WeatherAnimationComponent(KENGINE::GameClientServerBase* owner,
                                                     const KCORE::PropertyPath& parentPath,
                                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

WeatherAnimationComponent::~WeatherAnimationComponent() = default;

void WeatherAnimationComponent::Init() {
  ClientComponent::Init();
  AddUpdateFlags(KENGINE::HookBits::EndFrame);
}

void WeatherAnimationComponent::EndFrame(const KENGINE::FrameRecord& frame) {
  // Delays and durations are in seconds while the frame span is in milliseconds: 16 ms is passed
  // on as 0.016.
  UpdateAnimations(static_cast<float>(frame.realTime.frameSpanMs) * 0.001f);
}

bool WeatherAnimationComponent::AddAnimation(const WeatherAnimation& animation) {
  if (animations_.Size() >= kMaxAnimations) {
    KCORE::DebugOut("WeatherAnimation: more than %zu animations; this one is refused\n", kMaxAnimations);
    return false;
  }
  // Interpolators are checked here because UpdateAnimations sends whatever is neither linear nor
  // ease-out to the sine.
  if (animation.kind < 1 || animation.kind > 8 || animation.interpolator < WeatherAnimation::kLinear ||
      animation.interpolator > WeatherAnimation::kSine) {
    return false;
  }
  animations_.PushBack(animation);
  return true;
}

bool WeatherAnimationComponent::LerpLinear(WeatherAnimation& a, float dt) {
  a.elapsed += dt;
  // An entry with no positive duration finishes on its first step, at its end value.
  float t = a.duration > 0.0f ? a.elapsed / a.duration : 1.0f;
  const bool finished = t >= 1.0f;
  if (finished) t = 1.0f;
  WeatherAnimationSetCurrent(a, t);
  return finished;
}

bool WeatherAnimationComponent::LerpEaseOut(WeatherAnimation& a, float dt) {
  a.elapsed += dt;
  float t = a.duration > 0.0f ? a.elapsed / a.duration : 1.0f;
  const bool finished = t >= 1.0f;
  if (finished) {
    t = 1.0f;
  } else {
    t = std::clamp(t, 0.0f, 1.0f);
    // The curve starts fast and slows towards the end: half the time gives 1 - 0.5 * 0.5 = 0.75 of
    // the way.
    t = 1.0f - (1.0f - t) * (1.0f - t);
  }
  WeatherAnimationSetCurrent(a, t);
  return finished;
}

bool WeatherAnimationComponent::LerpSine(WeatherAnimation& a, float dt) {
  a.elapsed += dt;
  // A zero duration would divide by zero; such an entry holds its middle.
  const float phase = a.duration > 0.0f ? a.elapsed / a.duration : 0.0f;
  // Maps the sine from -1..1 to 0..1. The phase 0 gives the middle, 0.5 the end value, 1 the
  // middle again and 1.5 the start value, so a full swing takes two durations.
  const float t = (std::sin(3.14159265f * phase) + 1.0f) * 0.5f;
  WeatherAnimationSetCurrent(a, t);
  return false;  // it swings for as long as it is listed
}

// The scalar goes into the top byte, followed by x, y and z: a scalar of 1 with (1, 0.5, 0) packs
// to 0xFFFF7F00.
uint32_t WeatherAnimationComponent::PackColour(const WeatherAnimation& a) {
  return (WeatherAnimationChannel(a.currentScalar) << 24) | (WeatherAnimationChannel(a.current.x) << 16) |
         (WeatherAnimationChannel(a.current.y) << 8) | WeatherAnimationChannel(a.current.z);
}

void WeatherAnimationComponent::UpdateAnimations(float dt) {
  bool removed = false;
  for (std::size_t i = 0; i < animations_.Size();) {
    WeatherAnimation& a = animations_[i];
    if (!a.started) {
      // Before the start, elapsed counts the delay; it is set back to zero below so that it can
      // then count the duration.
      a.elapsed += dt;
      if (a.elapsed < a.delay) {
        ++i;
        continue;
      }
      // The frame that starts an entry only starts it: a delay of 2 s and a
      // duration of 1 s end 3 s after the entry was added.
      a.started = true;
      a.elapsed = 0.0f;
      ++i;
      continue;
    }
    bool finished = false;
    switch (a.interpolator) {
      case WeatherAnimation::kLinear: finished = LerpLinear(a, dt); break;
      case WeatherAnimation::kEaseOut: finished = LerpEaseOut(a, dt); break;
      default: finished = LerpSine(a, dt); break;
    }
    // Called before a finished entry is erased, so the callback also receives the exact end value.
    if (a.target) a.target(a);
    if (finished) {
      // The index stays where it is, because an entry not yet handled moves into this slot.
      animations_.EraseAt(i);
      removed = true;
    } else {
      ++i;
    }
  }
  // Asking for a removal in this very update keeps an idle, empty list from applying the weather
  // again on each frame. A listed sine entry never finishes, so it holds this back.
  if (removed && animations_.IsEmpty()) CommitWeather();
}

void WeatherAnimationComponent::CommitWeather() {
  if (targetWeather_.IsEmpty()) return;
  // The event's weather, applied to the level's look.
  ApplyDevMenuWeather(KCORE::PropertyPath(targetWeather_.c_str()));
}

}  // namespace KGAME
