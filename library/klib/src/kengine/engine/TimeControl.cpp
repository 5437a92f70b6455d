/*
 * Gathers speed requests and turns them into one engine time scale at BeginFrame. The requested
 * speed and the slow-down are multiplied, then both return to 1, so a lasting effect must be
 * requested again every frame. Pausing goes straight to the engine.
 */
#include "kengine/engine/TimeControl.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"

namespace KENGINE {

TimeControl::TimeControl(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), engine_(owner ? owner->GetEngine() : nullptr) {}

// Restores normal speed, as the last scale set would otherwise outlast the component.
TimeControl::~TimeControl() {
  if (GameEngine* engine = Engine()) engine->SetTimeScale(Fraction(1, 1));
}

void TimeControl::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::BeginFrame);
}

void TimeControl::SetSpeed(int32_t dividend, int32_t divisor) {
  requestedDividend_ = dividend;
  requestedDivisor_ = divisor;
}

// The smallest ratio wins: after 1/2 and 1/4, a request for 3/4 changes nothing. As BeginFrame
// resets to 1/1, later ratios above 1 have no effect here; SetSpeed can go faster.
void TimeControl::SetTimeScale(int32_t dividend, int32_t divisor) {
  // A ratio over 0 has no value and is not a request.
  if (divisor == 0) return;
  const double requested = static_cast<double>(dividend) / divisor;
  const double current = static_cast<double>(slowDividend_) / slowDivisor_;
  if (current > requested) {
    slowDividend_ = dividend;
    slowDivisor_ = divisor;
  }
}

void TimeControl::BeginFrame(const FrameRecord&) {
  // The 64-bit products cannot overflow from 32-bit factors. Speed 2/1 with slow-down 1/4 gives
  // 2/4.
  const int64_t dividend = static_cast<int64_t>(requestedDividend_) * slowDividend_;
  const int64_t divisor = static_cast<int64_t>(requestedDivisor_) * slowDivisor_;
  // The engine reduces the ratio and refuses one without a forward value.
  if (GameEngine* engine = Engine()) engine->SetTimeScale(Fraction(dividend, divisor));
  requestedDividend_ = requestedDivisor_ = slowDividend_ = slowDivisor_ = 1;
}

void PauseComponent::Pause() {
  if (GameEngine* engine = GetOwner() ? GetOwner()->GetEngine() : nullptr) engine->SetPaused(true);
}

void PauseComponent::Resume() {
  if (GameEngine* engine = GetOwner() ? GetOwner()->GetEngine() : nullptr) engine->SetPaused(false);
}

}  // namespace KENGINE
