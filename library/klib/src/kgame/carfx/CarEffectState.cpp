/*
 * Picks one effect state for a car from its health, wreck, boost and reset events and tells
 * listeners through stateChanged. Health is polled in EndFrame, while the event handlers switch at
 * once. Both routes end in Report, which stores the state before firing. The wreck outranks the
 * rest: polling and boost events leave it alone, so it lasts until a reset calls Evaluate with
 * health above zero.
 */
#include "kgame/carfx/CarEffectState.h"

#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {
constexpr const char* kCarEffectStateNames[kCarEffectStateCount] = {"Health5", "Health4", "Health3", "Health2",
                                                                    "Health1", "Wreck",   "Boost"};
constexpr int kCarEffectStateWreck = static_cast<int>(CarEffectStateId::kWreck);
constexpr int kCarEffectStateBoost = static_cast<int>(CarEffectStateId::kBoost);
}  // namespace

const char* CarEffectStateName(int state) {
  return state >= 0 && state < kCarEffectStateCount ? kCarEffectStateNames[state] : "";
}

int CarEffectStateForHealth(float health, const float* limits, size_t count) {
  // Written as !(h > 0) would also send NaN to the wreck; NaN stays alive.
  if (health <= 0.0f) return kCarEffectStateWreck;
  size_t reached = count;
  for (size_t i = 0; i < count; ++i) {
    if (health <= limits[i]) {
      reached = i;
      break;
    }
  }
  // The limits are searched in ascending order. With {0.2, 0.4, 0.6, 0.8}, health 0.5 stops at
  // index 2 and gives state 2, 0.1 gives 4, and 0.9 passes all four and gives 0.
  return reached <= 4 ? 4 - static_cast<int>(reached) : 0;
}

CarEffectState::CarEffectState(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  limits_.Bind(KCORE::PropertyPath("Settings.VisualDamageRules.HealthStateLimits"), KCORE::Array<float>(),
               KCORE::PropertyPoolCreation::Reader);
  health_.Bind(GetParentPath() + KCORE::PropertyPath("DamageRules.HealthLevel"), 1.0f,
               KCORE::PropertyPoolCreation::Reader);
}

CarEffectState::~CarEffectState() {
  limits_.Release();
  health_.Release();
}

void CarEffectState::Init() {
  // The base Init comes first. A disabled component still announces state 0, so listeners start
  // from a known state.
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  KCORE::Property<bool> enabled(GetFullPath() + KCORE::PropertyPath("Enabled"), false,
                                KCORE::PropertyPoolCreation::Reader);
  enabled_ = enabled.GetOr(false);
  if (!enabled_) {
    state_ = 0;
    stateChanged.Fire(0, true);
    return;
  }
  Evaluate();
}

void CarEffectState::Report(int state, bool leaveNow) {
  // Listeners read the component: store first.
  state_ = state;
  stateChanged.Fire(state, leaveNow);
}

void CarEffectState::Evaluate() {
  if (!enabled_) return;
  const float health = health_.GetOr(1.0f);
  const size_t count = limits_.Size();
  const int next = CarEffectStateForHealth(health, count ? limits_.begin() : nullptr, count);
  if (next == kCarEffectStateWreck) {
    if (state_ != kCarEffectStateWreck) Report(kCarEffectStateWreck, false);
    return;
  }
  // Coming back from the wreck asks listeners to drop its effects at once, as the car has been
  // restored.
  if (next != state_) Report(next, state_ == kCarEffectStateWreck);
}

void CarEffectState::Reset(const KENGINE::FrameRecord&) { Evaluate(); }

void CarEffectState::EndFrame(const KENGINE::FrameRecord&) {
  // Polling during a boost would replace it with a health level on the very next frame.
  if (enabled_ && state_ != kCarEffectStateWreck && state_ != kCarEffectStateBoost) Evaluate();
}

void CarEffectState::OnWrecked(int) {
  if (enabled_ && state_ != kCarEffectStateWreck) Report(kCarEffectStateWreck, false);
}

void CarEffectState::OnOutOfRace() {
  if (state_ != kCarEffectStateWreck) Report(kCarEffectStateWreck, false);
}

void CarEffectState::OnBoostingChanged(bool boosting) {
  if (!enabled_) return;
  if (boosting) {
    if (state_ != kCarEffectStateWreck) Report(kCarEffectStateBoost, true);
    return;
  }
  // State 0 is a stopover: the next EndFrame evaluates health again and reports the true level if
  // it differs.
  if (state_ != kCarEffectStateWreck && state_ != 0) Report(0, false);
}

void CarEffectState::OnResetDone(int, bool) { Evaluate(); }

}  // namespace KGAME
