/*
 * Switches a car between its player and the AI driver by setting the update masks of the driver's
 * controller, sensor and state components. Init finds these partners through paths stored in
 * properties and ends with Release, so the AI starts idle. TakeControl and ReturnControl are the
 * switching pair and fire an event each, while Release, which Reset also uses, forces the idle
 * state without firing one. BeginFrame runs a countdown that ends in ReturnControl.
 */
#include "kai/driver/AIControlsHuman.h"

#include "kai/observe/AIGetters.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KAI {

AIControlsHuman::AIControlsHuman(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

AIControlsHuman::~AIControlsHuman() {
  for (KENGINE::Event* e : {&controlTaken, &controlReturned}) e->listeners.Erase(e->listeners.begin(), e->listeners.end());
}

// The name is that of a property under this component, and its value is the path of the partner,
// so the wiring lives in data. An unset property or a missing owner gives null.
KENGINE::GameComponent* AIControlsHuman::Resolve(const char* name) const {
  KCORE::Property<KCORE::PropertyPath> path(GetFullPath() + KCORE::PropertyPath(name), KCORE::PropertyPath(), 2u);
  const KCORE::PropertyPath target = path.GetOr(KCORE::PropertyPath());
  if (target.IsEmpty() || GetOwner() == nullptr) return nullptr;
  return GetOwner()->GetComponent(target);
}

void AIControlsHuman::Init() {
  ClientComponent::Init();
  KCORE::Property<int32_t> delay(GetFullPath() + KCORE::PropertyPath("ReleaseDelayMs"), 0, 2u);
  KCORE::Property<int32_t> slow(GetFullPath() + KCORE::PropertyPath("ReleaseDelaySlowMs"), 0, 2u);
  KCORE::Property<float> threshold(GetFullPath() + KCORE::PropertyPath("ReleaseDelaySpeedThreshold"), 0.0f, 2u);
  releaseDelayMs_ = delay.GetOr(0);
  releaseDelaySlowMs_ = slow.GetOr(0);
  releaseDelaySpeedThreshold_ = threshold.GetOr(0.0f);
  raceStart_ = MakePropertyBool("RaceStart", false).GetOr(false);
  // Partners already found are kept, so a repeated Init looks up only those still missing.
  if (controller_ == nullptr) controller_ = Resolve("AIv1FullController");
  if (sensor_ == nullptr) sensor_ = Resolve("AIObserverAIv1Sensor");
  if (state_ == nullptr) state_ = Resolve("AIv1State");
  if (car_ == nullptr) car_ = dynamic_cast<KGAME::Car*>(Resolve("Car"));
  Release();
}

void AIControlsHuman::Reset(const KENGINE::FrameRecord&) { Release(); }

void AIControlsHuman::SetDriverMasks(uint8_t mask) {
  for (KENGINE::GameComponent* c : {controller_, sensor_, state_}) {
    if (c) c->SetUpdateMask(mask);
  }
}

void AIControlsHuman::SetDefaultSetting(int value) {
  KCORE::Property<int> setting(GetParentPath() + KCORE::PropertyPath("DefaultSetting"), 0, 0u);
  setting.Set(value);
}

// Does not look at active_, so Init and Reset can force the idle state from any situation. A timer
// of -1 is a stopped one, since BeginFrame skips values of zero or less.
void AIControlsHuman::Release() {
  SetUpdateMask(0);
  SetDriverMasks(0);
  SetDefaultSetting(0);
  if (car_) car_->ApplySetup(2, false);
  active_ = false;
  releaseTimerMs_ = -1;
}

void AIControlsHuman::TakeControl() {
  active_ = true;
  SetDriverMasks(KENGINE::HookBits::Update);
  SetDefaultSetting(1);
  if (car_ && car_->GetCurrentSetupIndex() == 0) car_->ApplySetup(2, false);
  controlTaken.Fire();
}

void AIControlsHuman::OnRaceStarting() {
  // Held until the countdown's event hands the car back: a countdown armed
  // here from the release delays (counting from the race's start, before
  // the countdown) let the player's car leave the grid seconds before the
  // others were released.
  TakeControl();
}

void AIControlsHuman::BeginFrame(const KENGINE::FrameRecord& frame) {
  if (!active_ || releaseTimerMs_ <= 0) return;
  releaseTimerMs_ -= static_cast<int32_t>(frame.gameTicks.tickStepMs);
  // With 30 ms left and 16 ms steps the timer goes to 14 and then to -2, so the second frame hands
  // the car back.
  if (releaseTimerMs_ <= 0) {
    releaseTimerMs_ = -1;
    ReturnControl();
    SetUpdateMask(0);
  }
}

void AIControlsHuman::ReturnControl() {
  if (!active_) return;
  SetDriverMasks(0);
  SetDefaultSetting(0);
  if (car_ && car_->GetCurrentSetupIndex() == 1) car_->ApplySetup(2, false);
  releaseTimerMs_ = -1;
  controlReturned.Fire();
}

}  // namespace KAI
