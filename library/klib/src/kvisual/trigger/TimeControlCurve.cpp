/*
 * Drives the game's time scale along a curve, for example for slow motion. The action binds a
 * curve and a duration from its settings and hands them to the updater, a client component, when
 * it is executed. The updater then evaluates the curve at the beginning of each frame, passes the
 * value to the time control and stops once the duration has passed. Only one curve plays at a
 * time, and a new Play replaces it.
 */
#include "kvisual/trigger/TimeControlCurve.h"

#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/TimeControl.h"

namespace KVISUAL {

TimeControlCurveUpdater::~TimeControlCurveUpdater() = default;

void TimeControlCurveUpdater::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  timeControl_ = GetOwner() ? dynamic_cast<KENGINE::TimeControl*>(
                                  GetOwner()->GetComponent(KCORE::PropertyPath("Engine.TimeControl")))
                            : nullptr;
}

void TimeControlCurveUpdater::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  Stop();
}

void TimeControlCurveUpdater::Play(const KCORE::Property<KCORE::HermiteCurve>& curve, uint32_t durationMs) {
  // An unbound curve is ignored, and one that is already playing goes on.
  if (!curve.IsBound()) return;
  curve_ = curve;
  // The start time is taken from the first BeginFrame after this, so the curve begins at 0 however
  // late that frame comes.
  started_ = false;
  startMs_ = 0;
  durationMs_ = durationMs;
  curvePlayingChanged.Fire(true);
}

void TimeControlCurveUpdater::Stop() {
  curve_.Release();
  started_ = false;
  startMs_ = 0;
  durationMs_ = 0;
  // Fired even when no curve was playing, as on Reset, so listeners must cope with repeated false.
  curvePlayingChanged.Fire(false);
}

int32_t TimeControlCurveUpdater::TenthsOf(float value) {
  const float scaled = value * 10.0f;
  // NaN and values below the floor ask for the floor; huge ones saturate.
  if (!(scaled >= static_cast<float>(kMinTenths))) return kMinTenths;
  // 2147483520 is the largest float below 2^31, so the cast below cannot overflow.
  if (scaled >= 2147483520.0f) return 2147483520;
  return static_cast<int32_t>(scaled);
}

void TimeControlCurveUpdater::BeginFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::BeginFrame(frame);
  if (!curve_.IsBound()) return;
  // Real time: the curve runs at normal speed whatever scale it sets.
  const uint32_t now = frame.realTime.frameTimeMs;
  if (!started_) {
    started_ = true;
    startMs_ = now;
  }
  // Unsigned subtraction stays right when the millisecond counter wraps: a start of 4294967290 and
  // a now of 10 give 16.
  const uint32_t elapsed = now - startMs_;
  const float value = curve_.Get().Evaluate(static_cast<float>(elapsed) * 0.001f);
  // Without a time control there is nobody to ask; the curve still ends.
  if (timeControl_) timeControl_->SetTimeScale(TenthsOf(value), 10);
  // Tested after the scale is set, so a duration of 0 still applies the curve once. Stop leaves
  // the time scale alone, and the last value set is not taken back here.
  if (elapsed >= durationMs_) Stop();
}

void TimeControlCurveAction::Load() {
  TriggerAction::Load();
  updater_ = owner_ ? dynamic_cast<TimeControlCurveUpdater*>(
                          owner_->GetComponent(KCORE::PropertyPath(TimeControlCurveUpdater::kPath)))
                    : nullptr;
  const KCORE::PropertyPath& table = GetProperties().GetPath();
  timeCurve_.Bind(table + KCORE::PropertyPath("TimeCurve"), KCORE::HermiteCurve());
  // No duration in the data: the curve plays for one frame.
  duration_.Bind(table + KCORE::PropertyPath("Duration"), 0.0f);
}

uint32_t TimeControlCurveAction::GetDurationMs() const {
  const double ms = static_cast<double>(duration_.GetOr(0.0f)) * 1000.0;
  // Written so that NaN gives 0 like negative values do; a duration of 0.25 s gives 250.
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(ms);
}

void TimeControlCurveAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!updater_ || !timeCurve_.IsBound()) return;
  updater_->Play(timeCurve_, GetDurationMs());
}

}  // namespace KVISUAL
