/*
 * Resets a car that touches an object of the reset category. The contact handler only sets
 * touched_, and EndFrame turns it into one request to CarReset, however many contacts the frame
 * had. Watching is a bit in the body's collision mask: it goes off at a wreck and comes back when
 * the reset is done.
 */
#include "kgame/reset/ResetObjectTracker.h"

#include "kcollide/body/Body.h"
#include "kengine/component/Event.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/reset/CarLife.h"

namespace KGAME {

using KCORE::PropertyPath;

ResetObjectTracker::ResetObjectTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// Following nothing drops the subscription and the reference to the car, so no contact can reach a
// destroyed tracker.
ResetObjectTracker::~ResetObjectTracker() { Follow(nullptr, nullptr); }

void ResetObjectTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  Follow(dynamic_cast<Car*>(owner->GetComponent(GetParentPath())),
         dynamic_cast<CarReset*>(owner->GetComponent(GetParentPath() + PropertyPath("CarReset"))));
  Watch(true);
}

void ResetObjectTracker::Follow(Car* car, CarReset* reset) {
  reset_ = reset;
  // The same car again needs no new subscription or reference; only the reset partner was
  // replaced.
  if (car == car_) return;
  if (car_) {
    car_->contact.Unsubscribe(KENGINE::Event::Bind(this, &ResetObjectTracker::OnCarContact));
    car_->Release();
  }
  car_ = car;
  if (!car_) return;
  car_->AddRef();  // its contact event outlives this listener
  car_->contact.Subscribe(KENGINE::Event::Bind(this, &ResetObjectTracker::OnCarContact));
}

void ResetObjectTracker::Watch(bool on) {
  if (!car_) return;
  uint32_t& mask = car_->GetBody().collisionMask;
  mask = on ? (mask | kResetObjectBit) : (mask & ~kResetObjectBit);
}

bool ResetObjectTracker::IsWatching() const {
  return car_ && (car_->GetBody().collisionMask & kResetObjectBit) != 0;
}

void ResetObjectTracker::Reset(const KENGINE::FrameRecord&) {
  touched_ = false;
  Watch(true);
}

void ResetObjectTracker::OnWrecked(int) { Watch(false); }

void ResetObjectTracker::OnResetDone(int, bool) { Watch(true); }

void ResetObjectTracker::OnCarContact(Car* car, KC::Body* other, const KC::Contact&) {
  // The mask is checked again here, so a contact reported after Watch(false) does not count.
  if (car == car_ && other && (other->collisionCategory & kResetObjectBit) && IsWatching()) touched_ = true;
}

void ResetObjectTracker::EndFrame(const KENGINE::FrameRecord&) {
  if (!touched_) return;
  // Cleared before reset_ is looked at, so a touch does not linger when there is no partner to
  // ask.
  touched_ = false;
  if (!reset_) return;
  reset_->ResetNow();  // nothing while a reset is pending
  ++resets_;
}

}  // namespace KGAME
