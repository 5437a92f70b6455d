/*
 * Collects a car's contacts during a frame and feeds them to a record table, and separately scales
 * a car's visual damage by a damage property. BeginFrame empties the list, the car's contact event
 * fills it through OnCarContact, and Update hands it on, so a contact counts only when it arrives
 * between the two. VisualDamageScale waits for changes of the damage value and sends the new value
 * through a curve to the car.
 */
#include "kgame/damage/DamageTracker.h"

#include "kcollide/body/Body.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kcore/time/FrameRecord.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

// Null when there is no owner or the parent path holds something other than a Car.
Car* CarOf(KENGINE::GameComponent* self) {
  KENGINE::GameClientServerBase* owner = self->GetOwner();
  return owner ? dynamic_cast<Car*>(owner->GetComponent(self->GetParentPath())) : nullptr;
}

}  // namespace

DamageTracker::DamageTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

DamageTracker::~DamageTracker() { Follow(nullptr); }

void DamageTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::BeginFrame);
  Follow(CarOf(this));
}

// Unsubscribing comes before Release, as the car may go away with the last reference. The early
// return keeps a repeated call from subscribing twice; null just lets the old car go.
void DamageTracker::Follow(Car* car) {
  if (car == car_) return;
  if (car_) {
    car_->contact.Unsubscribe(KENGINE::Event::Bind(this, &DamageTracker::OnCarContact));
    car_->Release();
  }
  car_ = car;
  if (!car_) return;
  car_->AddRef();  // its contact event outlives this listener
  car_->contact.Subscribe(KENGINE::Event::Bind(this, &DamageTracker::OnCarContact));
}

void DamageTracker::BeginFrame(const KENGINE::FrameRecord&) {
  table_.BeginFrame();
  contacts_.clear();
}

void DamageTracker::OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact) {
  if (!car || car != car_) return;
  DamageRecordTable::Contact record;
  const Car* otherCar = Car::OfBody(other);
  // -1 marks a hit on something that is not a car; its impulse keeps the record's default.
  record.otherIndex = otherCar ? otherCar->GetId() : -1;
  if (otherCar && other) {
    // The impulse of the hit as the physics sees it: closing speed along the
    // normal times the pair's reduced mass.
    const KC::Body& self = car->GetBody();
    const KCORE::Vector3 relative = contact.velocity1 - contact.velocity2;
    const float closing = relative.Dot(contact.normal);
    const float m1 = self.mass > 0.0f ? self.mass : 0.0f;
    const float m2 = other->mass > 0.0f ? other->mass : 0.0f;
    // Masses of 1000 and 1500 give 600, so closing at 10 makes an impulse of 6000. A mass of 0 or
    // less yields 0 and avoids the division.
    const float reduced = m1 > 0.0f && m2 > 0.0f ? m1 * m2 / (m1 + m2) : 0.0f;
    // The absolute value makes the result independent of which way the normal points.
    record.impulse = (closing < 0.0f ? -closing : closing) * reduced;
    record.split = 1.0f;  // an even share between the two cars
    record.otherInverseMass = m2 > 0.0f ? 1.0f / m2 : 0.0f;
  }
  contacts_.push_back(record);
}

void DamageTracker::Update(const KENGINE::FrameRecord& frame) {
  const KC::Body* body = car_ ? &car_->GetBody() : nullptr;
  // Without a car or a positive mass the table gets an inverse mass of 0.
  const float inverseMass = body && body->mass > 0.0f ? 1.0f / body->mass : 0.0f;
  table_.Update(contacts_.data(), static_cast<int>(contacts_.size()), inverseMass,
                static_cast<int>(frame.gameTicks.tickTimeMs));
}

// --- visual damage scale ------------------------------------------------------------

VisualDamageScale::VisualDamageScale(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  curve_.Bind(PropertyPath("Settings.VisualDamageRules.HealthToVisualCurve"), KCORE::HermiteCurve());
}

VisualDamageScale::~VisualDamageScale() {
  if (listening_) StopListening(listening_);
}

void VisualDamageScale::Init() {
  ClientComponent::Init();
  car_ = CarOf(this);
  if (!car_) return;
  // A placeholder curve counts as none: the car gets the fixed scale 1 and damage is not followed.
  if (curve_.IsBound() && !curve_.IsPlaceholder()) {
    // The listening_ test keeps a second Init from listening twice.
    if (!listening_ && damage_.Bind(GetParentPath() + PropertyPath("CarHealth.Damage"), 0.0f)) {
      listening_ = damage_.GetBlock();
      Listen(listening_);
    }
  } else {
    car_->SetVisualDamageScale(1.0f);
  }
}

void VisualDamageScale::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  if (&block != listening_ || !car_ || !curve_.IsBound()) return;
  car_->SetVisualDamageScale(curve_.Get().Evaluate(damage_.Get()));
}

}  // namespace KGAME
