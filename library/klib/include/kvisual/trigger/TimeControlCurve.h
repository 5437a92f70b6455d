#pragma once
// Slow motion from level data: the curve action hands a time-scale curve and
// a duration to the curve updater, which asks the engine's time control every
// frame for the curve's value, on real time, until the duration has passed.
// Requests last one frame and the slowest of a frame wins, so nothing has to
// restore the scale when a curve ends.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KENGINE {
class GameClientServerBase;
class TimeControl;
}  // namespace KENGINE

namespace KVISUAL {

class TimeControlCurveUpdater : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "TimeControlCurveUpdater";
  static constexpr const char* kPath = "Engine.TimeControl.CurveUpdater";
  // The slowest scale a curve may ask for, in tenths: a curve value below
  // 0.1 would otherwise ask for 0 : 10, a standstill with no way out.
  static constexpr int32_t kMinTenths = 1;

  using ClientComponent::ClientComponent;
  ~TimeControlCurveUpdater() override;

  void Init() override;
  // An engine reset ends a playing curve.
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  // Plays the curve (x: seconds since the first frame, y: time scale) for
  // the duration, replacing a playing one; the handle keeps the curve's
  // block alive while it plays, so a reload of the data cannot free it.
  void Play(const KCORE::Property<KCORE::HermiteCurve>& curve, uint32_t durationMs);
  // Ends a playing curve (no further request) and reports it.
  void Stop();

  bool IsPlaying() const { return curve_.IsBound(); }
  uint32_t GetDurationMs() const { return durationMs_; }
  KENGINE::TimeControl* GetTimeControl() const { return timeControl_; }
  void SetTimeControl(KENGINE::TimeControl* control) { timeControl_ = control; }
  // The tenths asked for a curve value: truncated, at least kMinTenths.
  static int32_t TenthsOf(float value);

  // "CurvePlayingChanged": true when a curve starts, false when it ends.
  KENGINE::Event curvePlayingChanged;

 private:
  KENGINE::TimeControl* timeControl_ = nullptr;
  KCORE::Property<KCORE::HermiteCurve> curve_;
  uint32_t startMs_ = 0;
  bool started_ = false;  // startMs_ taken (a clock may read 0)
  uint32_t durationMs_ = 0;
};

class TimeControlCurveAction final : public TriggerAction {
 public:
  explicit TimeControlCurveAction(KENGINE::GameClientServerBase* owner) : owner_(owner) {}
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "TimeControlCurveAction"; }

  TimeControlCurveUpdater* GetUpdater() const { return updater_; }
  // "Duration" in ms, truncated toward zero; negative durations end at once.
  uint32_t GetDurationMs() const;

 private:
  KENGINE::GameClientServerBase* owner_;
  TimeControlCurveUpdater* updater_ = nullptr;
  KCORE::Property<KCORE::HermiteCurve> timeCurve_;
  KCORE::Property<float> duration_;
};

}  // namespace KVISUAL
