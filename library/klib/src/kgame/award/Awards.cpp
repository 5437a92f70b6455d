/*
 * Keeps two kinds of award bookkeeping: a manager that lists the award components placed directly
 * below it, and a tracker that publishes how far and how long the car has been airborne or in a
 * slipstream. The manager's Init builds the list, Reset restarts what is on it, and Grant counts
 * an award and announces it by event. The tracker's Init binds its properties and finds the car;
 * after that EndFrame samples the car once a frame and Step turns speed and time into the
 * published values.
 */
#include "kgame/award/Awards.h"

#include <cstring>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// The client's own flags, under its base path (none without an owner).
PropertyPath AwardsClientPath(const KENGINE::GameComponent& self, const char* name) {
  const KENGINE::GameClientServerBase* owner = self.GetOwner();
  return owner ? owner->GetBasePath() + PropertyPath(name) : PropertyPath(name);
}

}  // namespace

// --- award ------------------------------------------------------------------------

void Award::Restart() {
  // The flag is raised before the hook, so an override of OnRestart already finds it set.
  restarting_ = true;
  OnRestart();
}

// --- manager ----------------------------------------------------------------------

AwardManager::AwardManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                           const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  raceFinished_.Bind(AwardsClientPath(*this, "GameRules.RaceFinished"), false);
  raceStarted_.Bind(AwardsClientPath(*this, "GameRules.RaceStarted"), false);
  totalAwards_.Bind(GetFullPath() + PropertyPath("TotalAwards"), int{0}, 0u);
}

void AwardManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  // Emptied first, so that a second Init doesn't list the same awards twice.
  awards_.Clear();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    // One level below the manager, in the order the components were placed.
    const KCORE::String prefix = GetFullPath().ToString() + ".";
    // The pattern may also match components deeper down, which is why the rest of each path is
    // searched for another dot. After the prefix, "Jump" is kept and "Jump.Timer" is skipped.
    const KCORE::String pattern = prefix + "*";
    for (KENGINE::GameComponent* c : owner->FindComponentsByPattern(pattern.c_str())) {
      if (!c || c == this) continue;
      const KCORE::String path = c->GetFullPath().ToString();
      if (std::strchr(path.c_str() + prefix.Length(), '.') != nullptr) continue;
      // A child that isn't an Award is stored as null and keeps its place in the order, so every
      // walk over the list must test its entries.
      awards_.PushBack(dynamic_cast<Award*>(c));
    }
  }
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* index = pool ? pool->GetValuePtr<int>(GetFullPath() + PropertyPath("ViewportIndex")) : nullptr;
  // Read once here; without a pool or a value the index is 0.
  viewportIndex_ = index ? *index : 0;
}

void AwardManager::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  if (totalAwards_.IsBound()) totalAwards_.Set(0);
  for (Award* award : awards_) {
    if (award) award->Restart();
  }
}

void AwardManager::Grant(const KCORE::String& name, int value) {
  // Counted before the event fires, so a listener that reads TotalAwards finds this award
  // included.
  if (totalAwards_.IsBound()) totalAwards_.Set(totalAwards_.Get() + 1);
  awardGranted.Fire(name, value);
}

// --- statistics -------------------------------------------------------------------

AwardStatsTracker::AwardStatsTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AwardStatsTracker::Init() {
  ClientComponent::Init();
  const PropertyPath self = GetFullPath();
  const PropertyPath player = GetParentPath();
  carVelocity_.Bind(self + PropertyPath("CarVelocity"), 0.0f, 0u);
  airDuration_.Bind(self + PropertyPath("AirTimeDuration"), int{0}, 0u);
  airDistance_.Bind(self + PropertyPath("AirTimeDistance"), 0.0f, 0u);
  driftSensitivity_.Bind(PropertyPath("Settings.Gameplay.Awards.Drifting.Sensitivity"), 0.0f);
  drift_.Bind(player + PropertyPath("DriftingAmount.Drift"), 0.0f);
  driftDuration_.Bind(self + PropertyPath("DriftingDuration"), int{0}, 0u);
  driftDistance_.Bind(self + PropertyPath("DriftingDistance"), 0.0f, 0u);
  slipAmount_.Bind(player + PropertyPath("SlipstreamAmount.Amount"), 0.0f);
  slipDistance_.Bind(self + PropertyPath("SlipstreamDistance"), 0.0f, 0u);
  slipDuration_.Bind(self + PropertyPath("SlipstreamDuration"), int{0}, 0u);
  slipSensitivity_.Bind(PropertyPath("Settings.Gameplay.Slipstream.Sensitivity"), 0.0f);
  rechargeCurve_.Bind(PropertyPath("Settings.Gameplay.Boost.Sport.Racing.SlipstreamRechargeCurve"),
                      KCORE::HermiteCurve());
  if (KENGINE::GameClientServerBase* owner = GetOwner()) car_ = dynamic_cast<Car*>(owner->GetComponent(player));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

void AwardStatsTracker::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  // This one handle stands for the whole set that Init binds, here and in Step.
  if (!carVelocity_.IsBound()) return;
  carVelocity_.Set(0.0f);
  airDuration_.Set(0);
  airDistance_.Set(0.0f);
  driftDistance_.Set(0.0f);
  driftDuration_.Set(0);
  slipDistance_.Set(0.0f);
  slipDuration_.Set(0);
}

bool AwardStatsTracker::InSlipstream() const {
  // A placeholder (no database defined it) counts as unbound: both are needed.
  if (!slipSensitivity_.IsBound() || slipSensitivity_.IsPlaceholder()) return false;
  if (!rechargeCurve_.IsBound() || rechargeCurve_.IsPlaceholder()) return false;
  const float amount = slipAmount_.GetOr(0.0f);
  // The amount must lie strictly above the sensitivity: at 0.3 against 0.3 the car is not in the
  // slipstream. The curve must also give something for it.
  return amount > slipSensitivity_.Get() && rechargeCurve_.Get().Evaluate(amount) > 0.0f;
}

void AwardStatsTracker::Step(float speed, bool onGround, uint32_t dtMs) {
  if (!carVelocity_.IsBound()) return;
  // A speed that isn't below the cap becomes the cap, which includes one that is not a number.
  const float v = speed < kMaxVelocity ? speed : kMaxVelocity;
  carVelocity_.Set(v);
  // Milliseconds times speed per second: 20 ms at a speed of 40 add 0.8.
  const float step = static_cast<float>(dtMs) * v * 0.001f;
  if (onGround) {
    // Any ground contact ends the measurement, so the two values describe the current jump and not
    // a total.
    airDistance_.Set(0.0f);
    airDuration_.Set(0);
  } else {
    airDuration_.Set(airDuration_.Get() + static_cast<int>(dtMs));
    airDistance_.Set(airDistance_.Get() + step);
  }
  // Drifting is measured by the drift amount itself; the award values stay 0.
  driftDuration_.Set(0);
  driftDistance_.Set(0.0f);
  if (InSlipstream()) {
    slipDistance_.Set(slipDistance_.Get() + step);
    slipDuration_.Set(slipDuration_.Get() + static_cast<int>(dtMs));
  } else {
    // The first frame outside the slipstream drops the run, just as landing does for the jump.
    slipDistance_.Set(0.0f);
    slipDuration_.Set(0);
  }
}

void AwardStatsTracker::EndFrame(const KENGINE::FrameRecord& frame) {
  if (!car_) return;
  const DrivingStyleSample s = SampleDrivingStyle(*car_);
  // Runs once a frame, so it takes the span of the whole frame and not that of a single tick.
  Step(s.velocity.Length(), s.onGround, frame.gameTicks.frameSpanMs);
}

}  // namespace KGAME
