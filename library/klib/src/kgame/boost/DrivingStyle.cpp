/*
 * Measures how the client's car is being driven and feeds the results to the boost. Each tick the
 * drift and airtime components sample the car and write properties that were offered for sending
 * when they were bound. The nitro component reads the server's distance values, runs them through
 * two curves and hands the sum of that factor and the boost's share to the engine through a car
 * view. The sound component reacts to the boost starting. The components look up the car in Init
 * and do nothing useful with it before then.
 */
#include "kgame/boost/DrivingStyle.h"

#include <algorithm>
#include <cmath>

#include "GameplayCalls.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/car/component/Car.h"
#include "kgame/network/ValueEncodings.h"
#include "kgame/race/standing/RaceMirror.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// serializer: the value's own lockstep encoding (null: the link's default).
void DrivingStylePublish(KENGINE::ClientComponent* self, KCORE::PropertyBaseWithoutType& value,
                         const KENGINE::LockStepSerializer* serializer = nullptr) {
  // Without a client there is nobody to send to, and the property simply stays local.
  if (KENGINE::GameClient* client = self->GetClient())
    client->SendProperty(value.GetBlock(), serializer);
}

// A missing curve comes back as a default one, so found is the only way to tell it from a curve
// that really exists. DistanceNitro::Init relies on this to choose its fallback.
KCORE::HermiteCurve DrivingStyleCurve(const PropertyPath& path, bool* found = nullptr) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(path) : nullptr;
  if (found) *found = curve != nullptr;
  return curve ? *curve : KCORE::HermiteCurve();
}

}  // namespace

DrivingStyleSample SampleDrivingStyle(const Car& car) {
  DrivingStyleSample s;
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    // One tire in use with contact is enough to count as on the ground, so a car on two wheels is
    // not airborne. Slots not in use are ignored because their contact flag says nothing about
    // this car.
    if (tire.inUse && tire.contact) {
      s.onGround = true;
      break;
    }
  }
  s.reverseGear = car.GetCurrentGear() == -1;
  s.velocity = car.GetVelocity();
  const auto& r = car.GetBody().motion.rotation;
  // Row 2 of the body's rotation is used as the forward axis. Measure compares the velocity with
  // it, so it has to be of unit length for the ratio there to hold.
  s.forward = KCORE::Vector3(r[2][0], r[2][1], r[2][2]);
  return s;
}

// --- drift ------------------------------------------------------------------------

DriftingAmount::DriftingAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  if (drift_.Bind(GetFullPath() + PropertyPath("Drift"), 0.0f, 0))
    DrivingStylePublish(this, drift_, ValueEncodings::Fraction().get());
}

void DriftingAmount::Init() {
  ClientComponent::Init();
  car_ = GameplayCalls::Find<Car>(*this, GetParentPath());
  // The second argument is used when the setting is absent: 0.1 as the smallest drift that counts,
  // 5 as the speed to exceed.
  sensitivity_ = GameplayCalls::FloatAt(PropertyPath("Settings.Gameplay.Drifting.Sensitivity"), 0.1f);
  speedThreshold_ = GameplayCalls::FloatAt(PropertyPath("Settings.Gameplay.Drifting.SpeedThreshold"), 5.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
}

// The result is 0 in the air, in reverse gear, at or below the speed threshold, and at or below
// the sensitivity; otherwise it lies above the sensitivity and reaches 1 at most.
float DriftingAmount::Measure(const DrivingStyleSample& s, float speedThreshold, float sensitivity) {
  float drift = 0.0f;
  if (s.onGround && !s.reverseGear) {
    const float speed = s.velocity.Length();
    // The absolute value makes sliding backwards along the car's axis count the same as driving
    // forwards: neither is drift.
    const float along = std::fabs(s.velocity.Dot(s.forward));
    // Drift is twice the share of speed not along the axis, capped at 1. At speed 20 with 16 along
    // the axis it is 2 * (1 - 0.8) = 0.4; with 10 or less along it, a slide of 60 degrees or more,
    // it is 1. The check for speed above 0 prevents a division by zero if the threshold is set
    // below 0.
    if (speed > speedThreshold && speed > 0.0f) drift = std::min(2.0f * (1.0f - along / speed), 1.0f);
  }
  return drift <= sensitivity ? 0.0f : drift;
}

void DriftingAmount::Step(const DrivingStyleSample& sample) {
  const float drift = Measure(sample, speedThreshold_, sensitivity_);
  // The wire carries 256 levels between 0 and 1.
  const float quantised = std::round(drift * 255.0f) / 255.0f;
  // Comparing after rounding means small changes within one level don't touch the property. A
  // drift of 0.5 is stored as 128 / 255, about 0.502, and stays there until the level changes.
  if (drift_.IsBound() && quantised != drift_.Get()) drift_.Set(quantised);
}

void DriftingAmount::Update(const KENGINE::FrameRecord&) {
  if (car_) Step(SampleDrivingStyle(*car_));
}

// --- airtime ---------------------------------------------------------------------

AirtimeAmount::AirtimeAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  if (status_.Bind(GetFullPath() + PropertyPath("Status"), false, 0)) DrivingStylePublish(this, status_);
  if (airtime_.Bind(GetFullPath() + PropertyPath("Airtime"), int{0}, 0u)) DrivingStylePublish(this, airtime_);
}

void AirtimeAmount::Init() {
  ClientComponent::Init();
  car_ = GameplayCalls::Find<Car>(*this, GetParentPath());
  SetUpdateMask(KENGINE::HookBits::Update);
}

void AirtimeAmount::Step(bool onGround, uint32_t stepMs) {
  if (!status_.IsBound() || !airtime_.IsBound()) return;
  status_.Set(!onGround);
  // Milliseconds add up while no tire touches and drop to 0 on the first step with contact. With
  // 16 ms steps the value goes 16, 32, 48 and then 0 on landing, so the length of a finished jump
  // must be read before that.
  airtime_.Set(onGround ? 0 : airtime_.Get() + static_cast<int>(stepMs));
}

void AirtimeAmount::Update(const KENGINE::FrameRecord& frame) {
  if (car_) Step(SampleDrivingStyle(*car_).onGround, frame.gameTicks.tickStepMs);
}

// --- pack control ------------------------------------------------------------------

DistanceNitro::DistanceNitro(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

DistanceNitro::~DistanceNitro() {
  if (ownsView_) delete view_;
}

// Takes ownership of the view and deletes the one owned before. Passing null leaves the component
// without a view, and Update then only computes the factor.
void DistanceNitro::SetCarView(BoostCarView* view) {
  if (ownsView_) delete view_;
  view_ = view;
  ownsView_ = view != nullptr;
}

void DistanceNitro::Init() {
  ClientComponent::Init();
  // A view set before Init is kept; only when there is none is one made for the parent's car.
  if (!view_) SetCarView(MakeBoostCarView(GameplayCalls::Find<Car>(*this, GetParentPath())));
  const PropertyPath self = GetFullPath();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const PropertyPath* event = pool ? pool->GetValuePtr<PropertyPath>(self + PropertyPath("EventPath")) : nullptr;
  const PropertyPath packControl = (event ? *event : PropertyPath()) + PropertyPath("PackControl");
  enabled_ = GameplayCalls::BoolAt(self + PropertyPath("Enabled"), true);
  // Leaves before the curves are loaded and the distances bound, so a disabled component has none
  // of them. Update tests the flag as well.
  if (!enabled_) {
    ClearUpdateFlags();
    return;
  }
  multiplayer_ = GameplayCalls::BoolAt(self + PropertyPath("IsMultiplayer"), false);
  ai_ = GameplayCalls::BoolAt(self + PropertyPath("IsAI"), false);
  // Multiplayer is tested first, so an AI car in a multiplayer race uses the multiplayer curves.
  const char* curve = multiplayer_ ? "AutoNitroMultiplayer" : ai_ ? "AutoNitroAI" : "AutoNitro";
  const char* modifier = multiplayer_ ? "AutoNitroModMultiplayer" : ai_ ? "AutoNitroModAI" : "AutoNitroMod";
  // Each curve from the event's pack control when it has one, else the
  // setting of the same name.
  auto pick = [&](const char* name) {
    // The two curves are picked independently: an event may supply its own main curve while the
    // modifier still comes from the settings.
    bool found = false;
    KCORE::HermiteCurve c = event ? DrivingStyleCurve(packControl + PropertyPath(name), &found) : KCORE::HermiteCurve();
    if (found) return c;
    return DrivingStyleCurve(PropertyPath("Settings.Gameplay.PackControl") + PropertyPath(name));
  };
  curve_ = pick(curve);
  modifier_ = pick(modifier);
  distanceToFirst_.Bind(GetParentPath() + PropertyPath("DistanceToFirst"), 0.0f);
  KENGINE::GameClientServerBase* owner = GetOwner();
  totalDistance_.Bind((owner ? owner->GetBasePath() : PropertyPath()) + PropertyPath("DistanceToFirst.TotalDistance"),
                      0.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
}

float DistanceNitro::Factor(float distanceToFirst, float totalDistance) const {
  // The curves multiply, so a 0 from either cancels the factor: 0.3 for the distance to the first
  // car and 0.5 for the total distance give 0.15.
  return curve_.Evaluate(distanceToFirst) * modifier_.Evaluate(totalDistance);
}

void DistanceNitro::Update(const KENGINE::FrameRecord&) {
  if (!enabled_) return;
  factor_ = Factor(ReadServerValue(GetClient(), distanceToFirst_, 0.0f), ReadServerValue(GetClient(), totalDistance_, 0.0f));
  if (!view_) return;
  // Looked up each tick: the boost may come and go with the player's rules.
  if (boostPath_.IsEmpty()) boostPath_ = GetParentPath() + PropertyPath(kBoostName);
  const CarBoost* boost = GameplayCalls::Find<CarBoost>(*this, boostPath_);
  // The engine gets one combined input. A factor of 0.15 and a boost share of 0.2 give 0.35;
  // without a boost component the factor goes in alone.
  view_->SetEngineBoostInput(factor_ + (boost ? boost->GetEngineBoostShare() : 0.0f));
}

// --- boost sounds ---------------------------------------------------------------------

BoostSounds::BoostSounds(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void BoostSounds::Init() {
  ClientComponent::Init();
  car_ = GameplayCalls::Find<Car>(*this, GetParentPath());
  human_ = GameplayCalls::BoolAt(GetFullPath() + PropertyPath("IsHuman"), true);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::String database =
      pool ? pool->GetString(GetParentPath() + PropertyPath("DatabasePath"), KCORE::String()) : KCORE::String();
  // The event bank sits under the car's own database entry, so that path must be read before this
  // call. Human and AI cars use different sections of it.
  AudioSource::Init(PropertyPath(database.c_str()) +
                    PropertyPath(human_ ? "Audio.BoostSounds" : "AudioAI.BoostSounds"));
}

void BoostSounds::OnEventsLoaded() { startSound_ = GetEventId("Event_Start"); }

void BoostSounds::OnBoostingChanged(bool boosting) {
  // Only the start of a boost has a sound. The position is set before the event is posted so that
  // the sound begins at the car.
  if (!boosting) return;
  if (car_) SetPosition(car_->GetPosition());
  PostEvent(startSound_);
}

}  // namespace KGAME
