#pragma once
// Animates environment values from one weather to another: each entry waits
// its start delay, then moves a 3-vector and a scalar from their start to
// their end values over its duration and feeds them to its target. When the
// last entry finishes, the target weather becomes the event's weather. At
// most 256 entries run at once; more are refused.

#include <cstdint>
#include <functional>

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

struct WeatherAnimation {
  enum Interpolator : int { kLinear = 0, kEaseOut = 1, kSine = 2 };
  int kind = 1;  // 1 to 8: which setter of the target the values feed
  int interpolator = kLinear;
  bool started = false;
  float elapsed = 0.0f;
  float delay = 0.0f;     // seconds before the entry starts
  float duration = 1.0f;  // seconds from start to end
  KCORE::Vector3 start, end, current;
  float startScalar = 0.0f, endScalar = 0.0f, currentScalar = 0.0f;
  // Receives the entry after every step (the kind tells which values count).
  std::function<void(const WeatherAnimation&)> target;
};

class WeatherAnimationComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "WeatherAnimationComponent";
  static constexpr std::size_t kMaxAnimations = 256;
  static constexpr const char* kWeatherPathProperty = "EventSettings.Track.WeatherPath";

  WeatherAnimationComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~WeatherAnimationComponent() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // False (and nothing added) when 256 entries are running already, or the
  // entry's kind or interpolator is unknown.
  bool AddAnimation(const WeatherAnimation& animation);
  // The weather written when the last entry finishes.
  void SetTargetWeather(const char* weatherPath) { targetWeather_ = weatherPath ? weatherPath : ""; }
  // Steps every entry by dt seconds; finished entries leave the list.
  void UpdateAnimations(float dt);

  std::size_t GetAnimationCount() const { return animations_.Size(); }
  const WeatherAnimation& GetAnimation(std::size_t i) const { return animations_[i]; }
  // Kind 5's colour: the current values times 255 as A (scalar), R, G, B.
  static uint32_t PackColour(const WeatherAnimation& animation);

  // The interpolators: advance the elapsed time by dt, set the entry's
  // current values, and answer whether the entry has finished.
  static bool LerpLinear(WeatherAnimation& animation, float dt);
  static bool LerpEaseOut(WeatherAnimation& animation, float dt);
  static bool LerpSine(WeatherAnimation& animation, float dt);

 private:
  void CommitWeather();

  KCORE::Array<WeatherAnimation> animations_;
  KCORE::String targetWeather_;
};

}  // namespace KGAME
