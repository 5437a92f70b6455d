/*
 * Behaviours that tune an AI driver on each update: how hard it bumps, blocks and overtakes, when
 * it fires its boost, and what handicap it gets against the car its parent measures as first. The
 * decisions sit in plain functions and in the boost decider, which work on values handed to them;
 * the components around them read settings in Init, collect inputs from their parent in UpdateAI
 * and push the results out. Aggression goes to the profile and its live copies, boost to the car's
 * boost component and speed matching to the handicap collector. Settings are snapshots taken in
 * Init, so Init has to run before the updates.
 */
#include "kai/behaviour/AIBehaviours.h"

#include <algorithm>
#include <cmath>

#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIAltRoute.h"
#include "kai/game/AIInterface.h"
#include "kai/game/AIOverrides.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/reset/CarLife.h"
#include "kgame/race/state/RaceStatus.h"

namespace KAI {

namespace {

using KCORE::PropertyPath;

// Reads through a temporary property, so the caller gets a one-time copy that does not follow
// later changes. T is deduced from the fallback: 0.0f reads a float, false a bool, so the
// literal's type has to match the stored one.
template <class T>
T BehaviourRead(const PropertyPath& base, const char* name, const T& fallback) {
  KCORE::Property<T> p;
  p.Bind(base + PropertyPath(name), fallback, 2u);
  return p.GetOr(fallback);
}

// A placeholder block counts as absent, as does everything when there is no current pool.
bool BehaviourExists(const PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
  return block != nullptr && !block->IsPlaceholder();
}

}  // namespace

// Scales a 32-bit draw to 0..1 and shifts it up by 0.0001. In a test of the form draw < chance, a
// chance of 0 therefore never succeeds, while a chance of 1 still fails about once in 10,000
// draws.
float AIBehaviourDraw(KCORE::RandomMT& random) {
  return static_cast<float>(static_cast<double>(random.Next()) * (1.0 / 4294967296.0) + 0.0001);
}

// Both ends are included; lo must not exceed hi. The factor just below 1 keeps the top draw from
// rounding up to hi + 1. For 2..5 the span is 4, and u = 0.5 gives floor(1.9999998) = 1, so the
// result is 3. The span is computed in doubles so that hi + 1 cannot overflow.
int32_t AIBehaviourDrawRange(int32_t lo, int32_t hi, KCORE::RandomMT& random) {
  const double u = static_cast<double>(random.Next()) * (1.0 / 4294967296.0);
  const double span = static_cast<double>(hi) + 1.0 - static_cast<double>(lo);
  return lo + static_cast<int32_t>(std::floor(u * 0.9999999 * span));
}

// ------------------------------------------------------------------- chill

AIChill::AIChill(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIChill::Init() {
  ClientComponent::Init();
  // Cleared after the base Init, so that zero is what remains whatever the base has set.
  SetUpdateMask(0);
}

// -------------------------------------------------------------- aggression

float AIAggressionMultiplier(int place, int players, const KCORE::CubicCurve& curve) {
  // Maps the place to 0 for the leader and towards 1 for the last: third of five gives 2 / 4 =
  // 0.5. A field of one, or none, takes 0 and avoids dividing by zero. The last place is held at
  // 0.999, just short of the curve's end.
  float x = players > 1 ? static_cast<float>(place - 1) / static_cast<float>(players - 1) : 0.0f;
  x = x > 0.0f ? std::min(x, 0.999f) : 0.0f;
  return curve.Evaluate(x);
}

// Risk and overtaking values are filled in regardless; bumping and blocking keep their initial
// values unless the behaviour is active and the distance is inside the window.
AIAggressionValues AIAggressionFor(const AIAggressionSettings& s, bool active, float distanceToFirst, int place,
                                   int players) {
  AIAggressionValues v;
  v.aggression = s.riskLevel;
  v.overtake = s.overtakeAI;
  v.humanOvertake = s.overtakeHuman;
  // Both bounds are exclusive, so the fallback window of 0 and 0 matches no distance at all. With
  // 20 back and 50 front, -20 is outside and -19 inside.
  if (!active || !(-s.windowBack < distanceToFirst && distanceToFirst < s.windowFront)) return v;
  const float m = AIAggressionMultiplier(place, players, s.positionCurve);
  v.bump = v.block = s.towardsAI * m;
  v.humanBump = v.humanBlock = s.towardsHuman * m;
  return v;
}

AIAggressivityNearPlayer::AIAggressivityNearPlayer(KENGINE::GameClientServerBase* owner,
                                                   const PropertyPath& parentPath, const PropertyPath& name)
    : AIChildComponent(owner, parentPath, name) {}

void AIAggressivityNearPlayer::Init() {
  AIChildComponent::Init();
  const PropertyPath base = parent ? parent->GetDatabasePath() : PropertyPath();
  AIAggressionSettings& s = settings;
  s.windowFront = BehaviourRead(base, "Aggressivity.AggressivityDistanceFront", 0.0f);
  s.windowBack = BehaviourRead(base, "Aggressivity.AggressivityDistanceBack", 0.0f);
  s.towardsHuman = BehaviourRead(base, "Aggressivity.AggressivityTowardsHuman", 0.0f);
  s.towardsAI = BehaviourRead(base, "Aggressivity.AggressivityTowardsAI", 0.0f);
  s.overtakeHuman = BehaviourRead(base, "Aggressivity.OvertakeTowardsHuman", 0.0f);
  s.overtakeAI = BehaviourRead(base, "Aggressivity.OvertakeTowardsAI", 0.0f);
  s.positionCurve = BehaviourRead(base, "Aggressivity.AggressivityMultiplierPosition",
                                  KCORE::CubicCurve(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0));
  s.riskLevel = BehaviourRead(base, "Aggressivity.RiskLevel", 0.0f);
  // The profile is looked for in three places, first hit wins: the parent's own player, this
  // component's siblings, then the parent's siblings. It may still be null afterwards, which Apply
  // allows for.
  if (parent && parent->self) profile = parent->self->profile;
  if (profile == nullptr) profile = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
  if (profile == nullptr && parent) profile = FindAISiblingAs<AIv1Profile>(*parent, "AIv1Profile");
  if (parent) {
    // The casts give null when the parent uses another kind of sensor or navigation; Apply then
    // skips that live copy.
    sensor_ = dynamic_cast<AIObserverAIv1Sensor*>(parent->sensor);
    navigation_ = dynamic_cast<AIv1NavigationRacing*>(parent->navigation);
  }
}

// Overwrites the targets with absolute values, so calling it on every update does not accumulate.
void AIAggressivityNearPlayer::Apply(const AIAggressionValues& v) {
  last = v;
  if (profile) {
    profile->aggression = v.aggression;
    profile->bumpAggression = v.bump;
    profile->blockAggression = v.block;
    profile->overtakeAggression = v.overtake;
    profile->humanBumpAggression = v.humanBump;
    profile->humanBlockAggression = v.humanBlock;
    profile->humanOvertakeAggression = v.humanOvertake;
  }
  // The driver copies its profile once; the live copies follow here.
  if (sensor_) sensor_->traffic.bumpAggression = v.bump;
  // Navigation holds live copies of the blocking and overtaking values only; the bump value went
  // to the sensor above.
  if (navigation_) {
    navigation_->navigation.settings.blockAggression = v.block;
    navigation_->navigation.settings.overtakeAggression = v.overtake;
    navigation_->navigation.settings.humanOvertakeAggression = v.humanOvertake;
  }
}

void AIAggressivityNearPlayer::Reset(const KENGINE::FrameRecord& frame) {
  AIChildComponent::Reset(frame);
  active = true;
  // Passing false applies the base values without bumping or blocking until the next UpdateAI,
  // although active is already true. The distance and place arguments play no part in that case.
  Apply(AIAggressionFor(settings, false, 0.0f, 1, 1));
}

void AIAggressivityNearPlayer::UpdateAI(const KENGINE::FrameRecord&) {
  const float d = parent ? parent->distanceToFirst : 0.0f;
  // Without race results or an AI interface this counts as first of one, which evaluates the
  // position curve at 0.
  int place = 1;
  if (parent && parent->self && parent->self->gameResults) place = parent->self->gameResults->GetPlayerPlace();
  AIInterface* ai = AIInterface::GetInstance();
  const int players = ai ? ai->GetNumPlayers() : 1;
  Apply(AIAggressionFor(settings, active, d, place, players));
}

// ------------------------------------------------------------------- boost

bool AIBoostDecider::Step(int32_t stepMs, const AIBoostInputs& in, KCORE::RandomMT& random) {
  const AIBoostSettings& s = settings;
  // This condition guards only the starting or extending of a boost. One already running keeps
  // counting down below and still returns true with no charge left.
  if (active && in.charge > 0.0f) {
    bool ramChecks = true;
    if (s.useStraightBoost) {
      // The time on the straight must be unbroken: a single step with steering of 0.1 or more, or
      // with a bend ahead, starts it again from zero.
      if (std::fabs(in.steering) < 0.1f && !in.bendAhead) {
        straightForMs += stepMs;
      } else {
        straightForMs = 0;
      }
      if (straightForMs > s.straightTimeMs) {
        // Re-rolled every frame while straight: the car boosts until it
        // steers or a bend comes within reach.
        const float r = AIBehaviourDraw(random);
        // A boost already running is extended even when the roll fails. The flag is set only if
        // none was running, so an extended ram boost remains a ram boost and is not ended by a
        // bend.
        if (r < s.straightChance || boostLeftMs >= 1) {
          if (boostLeftMs < 1) straightBoost = true;
          boostLeftMs = AIBehaviourDrawRange(s.straightBoostMinMs, s.straightBoostMaxMs, random);
        }
      }
    }
    // Without a configured window the ram checks are not limited by the distance to the first car.
    if (s.ramWindowConfigured && !(-s.windowBack < in.distanceToFirst && in.distanceToFirst < s.windowFront)) {
      ramChecks = false;
    }
    if (ramChecks && s.useRamBoost) {
      for (const AIBoostOther& other : in.others) {
        // The timer must have gone below zero. Either outcome of a roll draws a new wait, so
        // normally one car is tried per interval: the first in list order that is in range. A wait
        // of 500 ms with 16 ms steps allows the next roll 32 steps later, at -12.
        if (!(decisionTimerMs < 0)) break;
        if (!(in.charge > s.ramChargeThreshold)) break;
        // A car out of range is passed over without a roll, leaving the decision open for the next
        // one.
        if (!(-s.ramBack < other.distance && other.distance < s.ramFront)) continue;
        const float p = other.human ? s.ramChanceHuman : s.ramChanceAI;
        const float r = AIBehaviourDraw(random);
        if (r < p) {
          // Marks the boost as a ram, which a bend ahead must not cancel.
          straightBoost = false;
          boostLeftMs = AIBehaviourDrawRange(s.ramBoostMinMs, s.ramBoostMaxMs, random);
          decisionTimerMs = AIBehaviourDrawRange(s.decisionMinMs, s.decisionMaxMs, random);
          break;
        }
        decisionTimerMs = AIBehaviourDrawRange(s.decisionMinMs, s.decisionMaxMs, random);
      }
    }
  }
  // Braking ends either kind of boost, a bend ahead only one begun on a straight. Clearing the
  // straight time as well makes the car earn the next straight boost from the beginning.
  if (in.braking || (in.bendAhead && straightBoost)) {
    boostLeftMs = 0;
    straightForMs = 0;
  }
  if (boostLeftMs < 1) straightBoost = false;
  bool on = false;
  // The remaining time is tested before the step is taken off, so durations round up to whole
  // steps: 40 ms with 16 ms steps runs 40, 24, 8 and is on for three steps.
  if (boostLeftMs >= 1) {
    boostLeftMs -= stepMs;
    on = true;
  }
  // Runs down even while inactive or without charge, so the wait does not stall.
  decisionTimerMs -= stepMs;
  return on;
}

AIBoostUsage::AIBoostUsage(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                           const PropertyPath& name)
    : AIChildComponent(owner, parentPath, name) {}

AIBoostSettings AIBoostUsage::ReadSettings(const PropertyPath& base) {
  AIBoostSettings s;
  // Existence is checked separately because a distance read with a fallback of 0 could not be told
  // from one configured as 0.
  const bool front = BehaviourExists(base + PropertyPath("Aggressivity.AggressivityDistanceFront"));
  const bool back = BehaviourExists(base + PropertyPath("Aggressivity.AggressivityDistanceBack"));
  s.ramChanceAI = BehaviourRead(base, "Boost.BoostAggressivityTowardsAI", 0.0f);
  s.ramChanceHuman = BehaviourRead(base, "Boost.BoostAggressivityTowardsHuman", 0.0f);
  s.ramFront = BehaviourRead(base, "Boost.BoostUsageMaxDistanceFront", s.ramFront);
  s.ramBack = BehaviourRead(base, "Boost.BoostUsageMaxDistanceBack", s.ramBack);
  s.straightTimeMs = BehaviourRead(base, "Boost.BoostUsageStraightSteeringTime", s.straightTimeMs);
  s.straightChance = BehaviourRead(base, "Boost.BoostAggressivityOnStraight", s.straightChance);
  s.straightBoostMinMs = BehaviourRead(base, "Boost.StraightBoostDurationMin", s.straightBoostMinMs);
  s.straightBoostMaxMs = BehaviourRead(base, "Boost.StraightBoostDurationMax", s.straightBoostMaxMs);
  // The window applies only if both distances exist and at least one ram chance is above zero.
  s.ramWindowConfigured = front && back && (s.ramChanceAI > 0.0f || s.ramChanceHuman > 0.0f);
  if (s.ramWindowConfigured) {
    s.windowFront = BehaviourRead(base, "Aggressivity.AggressivityDistanceFront", 0.0f);
    s.windowBack = BehaviourRead(base, "Aggressivity.AggressivityDistanceBack", 0.0f);
  }
  // The ram settings are read in either case: without a window the ram
  // decision still runs and needs defined values.
  s.ramChargeThreshold = BehaviourRead(base, "Boost.BoostChargeThresholdForAttack", s.ramChargeThreshold);
  s.decisionMinMs = BehaviourRead(base, "Boost.BoostDecisionTimeMin", s.decisionMinMs);
  s.decisionMaxMs = BehaviourRead(base, "Boost.BoostDecisionTimeMax", s.decisionMaxMs);
  s.ramBoostMinMs = BehaviourRead(base, "Boost.AttackBoostDurationMin", s.ramBoostMinMs);
  s.ramBoostMaxMs = BehaviourRead(base, "Boost.AttackBoostDurationMax", s.ramBoostMaxMs);
  return s;
}

void AIBoostUsage::Init() {
  AIChildComponent::Init();
  const bool useRam = MakePropertyBool("UseRamBoost", false).GetOr(false);
  const bool useStraight = MakePropertyBool("UseStraightBoost", false).GetOr(false);
  decider.settings = ReadSettings(parent ? parent->GetDatabasePath() : PropertyPath());
  // The two switches come from this component's own properties and must be set after ReadSettings,
  // whose result replaces the whole settings struct.
  decider.settings.useRamBoost = useRam;
  decider.settings.useStraightBoost = useStraight;
  if (parent) {
    boost = FindAISiblingAs<KGAME::CarBoost>(*parent, "Boost");
    // Stays bound, unlike the settings, so UpdateAI can read the current charge from it when there
    // is no boost component.
    charge_.Bind(parent->GetParentPath() + PropertyPath("Boost.BoostCharge"), 0.0f, 2u);
  }
  altRoutes_ = FindAISiblingAs<AIAltRouteChooser>(*this, "AltRouteChooser");
}

void AIBoostUsage::Reset(const KENGINE::FrameRecord& frame) {
  AIChildComponent::Reset(frame);
  active = true;
  decider.Reset();
}

void AIBoostUsage::UpdateAI(const KENGINE::FrameRecord& frame) {
  if (parent == nullptr) return;
  AIBoostInputs in;
  in.charge = boost ? boost->GetCharge() : charge_.GetOr(0.0f);
  // With any other controller type the steering, braking and bend inputs keep their initial
  // values.
  if (auto* controller = dynamic_cast<AIv1FullController*>(parent->fullController)) {
    in.steering = controller->drive.steerOutput;
    in.braking = controller->drive.brakeOutput > 0.0f;
    in.bendAhead = controller->drive.bendAhead;
  }
  in.distanceToFirst = parent->distanceToFirst;
  AIInterface* ai = AIInterface::GetInstance();
  // The other cars matter only to the ram decision, and their distances need the line table, so
  // the list stays empty without either.
  if (ai && decider.settings.useRamBoost && parent->lineTable) {
    for (PlayerInterface* j : ai->GetPlayers()) {
      if (j == nullptr || j == parent->self) continue;
      const AICarObserver* car = j->GetCarObserver();
      // Only a car known to be wrecked is dropped; a missing observer or health does not exclude
      // it. The race status below is treated the same way.
      if (car && car->health && car->health->IsWrecked()) continue;
      if (j->raceStatus && j->raceStatus->GetStatus() != 1) continue;
      in.others.push_back({parent->lineTable->GetDistanceBetween(parent->self, j), j->IsHuman()});
    }
  }
  // Stepped before the check for a boost component, so the timers advance even when there is
  // nothing to switch.
  const bool on = decider.Step(static_cast<int32_t>(frame.gameTicks.tickStepMs), in, KCORE::GetThreadRandomMT());
  if (boost == nullptr) return;
  if (on) {
    boost->TryToEnable();
  } else {
    boost->TryToDisable();
  }
}

// ---------------------------------------------------------- speed matching

float AISpeedMatchingHandicap(const AISpeedMatchingSettings& s, float ownSpeed, float firstSpeed, float distance,
                              bool* applies) {
  *applies = ownSpeed > s.requiredSpeed;
  // At or below the required speed the caller is told to add nothing, which is distinct from a
  // computed handicap of 0.
  if (!*applies) return 0.0f;
  // Being slower than the first car, or at a negative distance, raises the handicap. Speeds 50 and
  // 60 with factor 0.1 give 1, distance -100 with factor 0.01 adds 1, and a positive limit of 1.5
  // cuts the sum of 2 to 1.5. Both limits are given as positive sizes; left at 0 they pin the
  // result to 0.
  float h = -(ownSpeed - firstSpeed) * s.speedFactor - distance * s.distanceFactor;
  h = std::max(h, -s.maxNegative);
  h = std::min(h, s.maxPositive);
  return h;
}

AISpeedMatching::AISpeedMatching(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : AIChildComponent(owner, parentPath, name) {}

AISpeedMatchingSettings AISpeedMatching::ReadSettings(const PropertyPath& base) {
  AISpeedMatchingSettings s;
  s.maxPositive = BehaviourRead(base, "SpeedMatching.MaxPositiveHandicap", 0.0f);
  s.maxNegative = BehaviourRead(base, "SpeedMatching.MaxNegativeHandicap", 0.0f);
  s.speedFactor = BehaviourRead(base, "SpeedMatching.SpeedDifferenceHandicapMultiplier", 0.0f);
  s.distanceFactor = BehaviourRead(base, "SpeedMatching.DistanceHandicapMultiplier", 0.0f);
  s.requiredSpeed = BehaviourRead(base, "SpeedMatching.RequiredSpeedForSpeedMatching", 0.0f);
  s.useRaceDistance = BehaviourRead(base, "SpeedMatching.UseRaceDistance", false);
  return s;
}

void AISpeedMatching::Init() {
  AIChildComponent::Init();
  if (parent == nullptr) return;
  // A profile's own table wins; else the game mode's.
  const bool own = BehaviourExists(parent->GetDatabasePath() + PropertyPath("SpeedMatching.MaxPositiveHandicap"));
  // One key decides for the whole table: values missing from the profile's own table become 0 or
  // false and are not filled in from the game mode's.
  settings = ReadSettings(own ? parent->GetDatabasePath() : parent->GetBaseDatabasePath());
}

void AISpeedMatching::UpdateAI(const KENGINE::FrameRecord&) {
  if (parent == nullptr || parent->handicapCollector == nullptr) return;
  const float d = settings.useRaceDistance ? parent->raceDistanceToFirst : parent->distanceToFirst;
  // A missing speed source reads as 0. For the own car that means no handicap unless the required
  // speed is negative.
  const float own = parent->ownSpeed ? parent->ownSpeed->speed : 0.0f;
  const float first = parent->firstSpeed ? parent->firstSpeed->speed : 0.0f;
  bool applies = false;
  const float h = AISpeedMatchingHandicap(settings, own, first, d, &applies);
  // Added rather than assigned, so amounts already in the collector are kept.
  if (applies) parent->handicapCollector->accelB += h;
}

}  // namespace KAI
