/*
 * Runs a car's boost, the grenade that throws a rammed car clear, and the slipstream. CarBoost
 * sends requests by RPC, reads the resulting state as server values, pushes the car each tick and
 * reports changes at the end of the frame. Contacts gather during the frame and are judged
 * together in EndFrame. SlipstreamAmount measures and publishes an amount, which SlipstreamCatchup
 * reads through the property and turns into a push. Both push the car through a BoostCarView, and
 * their curves and factors arrive with OnBoostTableLoaded.
 */
#include "kgame/boost/CarBoost.h"

#include <cmath>

#include "GameplayCalls.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarCollisionHelper.h"
#include "kgame/network/ValueEncodings.h"
#include "kgame/race/standing/RaceMirror.h"
#include "kgame/reset/CarLife.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/narrow/Contact.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;

const uint8_t kCarBoostNoArguments[KCORE::PropertyFunctionValue::kMaxArguments] = {};

void CarBoostReceive(KENGINE::ClientComponent* self, KCORE::PropertyFunctionHandle& handle, const char* name,
                     const KCORE::PropertyDelegate& delegate) {
  // Released first so that a handle already in use can be bound afresh. Only a successful bind is
  // registered with the owner.
  handle.Release();
  if (!handle.Bind(self->GetFullPath() + PropertyPath(name), delegate, kCarBoostNoArguments,
                   KCORE::PropertyFunctionValue::kMaxArguments)) {
    return;
  }
  if (KENGINE::GameClientServerBase* owner = self->GetOwner()) owner->RegisterRemoteReceiver(&handle);
}

// Gives the boost code a narrow view of a car. It doesn't own the car and uses the pointer
// unchecked, so the car must outlive it.
class CarBoostView final : public BoostCarView {
 public:
  explicit CarBoostView(Car* car) : car_(car) {}
  Vector3 GetPosition() const override { return car_->GetPosition(); }
  Vector3 GetVelocity() const override { return car_->GetVelocity(); }
  Vector3 GetForward() const override {
    const auto& r = car_->GetBody().motion.rotation;
    return Vector3(r[2][0], r[2][1], r[2][2]);
  }
  float GetMass() const override { return car_->GetCarMass(); }
  bool HasGroundContact() const override {
    // One wheel that is in use and touches the ground is enough.
    for (int slot = 0; slot < 4; ++slot) {
      const TireModel& tire = car_->GetTireModel(slot);
      if (tire.inUse && tire.contact) return true;
    }
    return false;
  }
  void AddVelocity(const Vector3& dv) override { car_->GetBody().motion.linearVelocity += dv; }
  void SetEngineBoostInput(float value) override { car_->GetEngine().boostInput = value; }
  void SetBoostCurve(bool boosting, const KCORE::HermiteCurve& curve) override {
    Engine& engine = car_->GetEngine();
    // When the boost ends the curve passed in is ignored and the engine's base curve comes back,
    // so callers may pass any curve with false.
    engine.turboCurve = boosting ? curve : engine.baseTurboCurve;
    car_->GetCollisionHelper().notBoosting = !boosting;
  }
  bool IsReloading() const override { return car_->GetReloadState() != kReloadIdle; }
  void AddForceAt(const Vector3& force, const Vector3& point) override {
    KC::Body& body = car_->GetBody();
    body.motion.force += force;
    // The torque is the arm from the body's position crossed with the force, so a force straight
    // through that position turns nothing.
    body.motion.torque += (point - body.GetPosition()).Cross(force);
  }

 private:
  Car* car_;
};

KCORE::HermiteCurve CarBoostCurve(const PropertyPath& path) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(path) : nullptr;
  // A missing pool or property gives an empty curve, not an error.
  return curve ? *curve : KCORE::HermiteCurve();
}

}  // namespace

// The caller owns the new view and must delete it.
BoostCarView* MakeBoostCarView(Car* car) { return car ? new CarBoostView(car) : nullptr; }

// --- the boost ------------------------------------------------------------------

CarBoost::CarBoost(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  CarBoostReceive(this, enableBoost_, "EnableBoost", KENGINE::RpcDelegate0<CarBoost, &CarBoost::OnBoostStarted>(this));
  CarBoostReceive(this, disableBoost_, "DisableBoost",
                  KENGINE::RpcDelegate0<CarBoost, &CarBoost::OnBoostStopped>(this));
  CarBoostReceive(this, resetTimer_, "ResetTimer", KENGINE::RpcDelegate0<CarBoost, &CarBoost::OnResetTimer>(this));
  CarBoostReceive(this, recharged_, "BoostRechargedCompletely",
                  KENGINE::RpcDelegate0<CarBoost, &CarBoost::OnRechargedCompletely>(this));
  struct Request {
    RpcCall* call;
    const char* name;
    KCORE::PropertyDelegate local;
  };
  // Only TryToEnable does something on the local side; the other requests have an empty local
  // function.
  const Request requests[] = {
      {&tryToEnable_, "TryToEnable", KENGINE::RpcDelegate0<CarBoost, &CarBoost::OnTryToEnableLocal>(this)},
      {&tryToDisable_, "TryToDisable", KENGINE::RpcDelegate0<CarBoost, &CarBoost::Empty>(this)},
      {&awardFill_, "AwardFillBoost", KENGINE::RpcDelegate0<CarBoost, &CarBoost::Empty>(this)},
      {&collectableFill_, "CollectableFillBoost", KENGINE::RpcDelegate0<CarBoost, &CarBoost::Empty>(this)},
      {&clearBoost_, "ClearBoost", KENGINE::RpcDelegate0<CarBoost, &CarBoost::Empty>(this)},
  };
  // A request that can't be bound stays unregistered, which is why the senders look at its slot
  // before they call.
  for (const Request& r : requests) {
    KCORE::PropertyFunctionHandle handle;
    if (handle.Bind(GetFullPath() + PropertyPath(r.name), r.local, kCarBoostNoArguments,
                    KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc(*r.call, handle);
    }
  }
  const PropertyPath self = GetFullPath();
  level_.Bind(self + PropertyPath("BoostLevel"), static_cast<char>(0));
  exp_.Bind(self + PropertyPath("BoostExp"), static_cast<char>(0));
  charge_.Bind(self + PropertyPath("BoostCharge"), 0.0f);
  boosting_.Bind(self + PropertyPath("IsBoosting"), false);
  canEnable_.Bind(self + PropertyPath("CanEnable"), false);
}

CarBoost::~CarBoost() {
  for (KCORE::PropertyFunctionHandle* h : {&enableBoost_, &disableBoost_, &resetTimer_, &recharged_}) h->Release();
  if (contactCar_) {
    // Unsubscribes with the same object and method that Init subscribed, and only then gives back
    // the reference, which might be the last one.
    contactCar_->contact.Unsubscribe(KENGINE::Event::Bind(this, &CarBoost::OnCarContact));
    contactCar_->Release();
    contactCar_ = nullptr;
  }
  if (ownsView_) delete view_;
}

// Takes ownership of the view and deletes the one it owned before, so don't pass the view that is
// already set. Null leaves the boost without a view.
void CarBoost::SetCarView(BoostCarView* view) {
  if (ownsView_) delete view_;
  view_ = view;
  ownsView_ = view != nullptr;
}

void CarBoost::Init() {
  ClientComponent::Init();
  const PropertyPath self = GetFullPath();
  enabled_ = GameplayCalls::BoolAt(self + PropertyPath("Enabled"), true);
  useEngineBoost_ = GameplayCalls::BoolAt(self + PropertyPath("UseEngineBoost"), false);
  Car* car = GameplayCalls::Find<Car>(*this, GetParentPath());
  if (car) {
    carIndex_ = car->GetId();
    // A view set before Init is kept.
    if (!view_) SetCarView(MakeBoostCarView(car));
    // The rams of other cars reach the grenade through the car's contacts.
    if (!contactCar_) {
      // The test keeps a repeated Init from subscribing, and taking a reference, a second time.
      contactCar_ = car;
      car->AddRef();  // its contact event outlives this listener
      car->contact.Subscribe(KENGINE::Event::Bind(this, &CarBoost::OnCarContact));
    }
  } else {
    // Without a car component the index comes from "Id", then from "CarId", and is -1 if neither
    // exists.
    carIndex_ = GameplayCalls::IntAt(GetParentPath() + PropertyPath("Id"),
                                     GameplayCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1));
  }
  // The boost curve of the car's own description.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::String database =
      pool ? pool->GetString(GetParentPath() + PropertyPath("DatabasePath"), KCORE::String()) : KCORE::String();
  // The curve may stay empty; OnBoostStarted then uses the boost power curve in its place.
  if (!database.IsEmpty()) turboCurve_ = CarBoostCurve(PropertyPath(database.c_str()) + PropertyPath("TurboAccelerationPS"));
  if (!boostManager_) boostManager_ = GameplayCalls::Find<BoostManager>(*this, PropertyPath("BoostManager"));
  if (!health_) health_ = GameplayCalls::Find<CarHealth>(*this, GetParentPath() + PropertyPath("CarHealth"));
  const PropertyPath grenade("Settings.Gameplay.Grenade");
  SetGrenadeTuning(CarBoostCurve(grenade + PropertyPath("GrenadeRelSpeedScale")),
                   GameplayCalls::FloatAt(grenade + PropertyPath("GrenadeRelDamageThreshold"), 0.0f));
  SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame);
  if (view_) view_->SetBoostCurve(false, turboCurve_);
  // Listeners hear of an end only if they were told of a start.
  if (active_) boostingChanged.Fire(false);
  active_ = false;
  requested_ = false;
  grenadeCooldownMs_ = 0;
  grenadeContacts_.Clear();
}

void CarBoost::Reset(const KENGINE::FrameRecord&) {
  if (view_) view_->SetBoostCurve(false, turboCurve_);
  // Has to look at the flag before it is cleared below; otherwise the engine would keep the
  // boost's input after a reset.
  if (view_ && engineInputHeld_) view_->SetEngineBoostInput(AutoNitroShare());
  engineInputHeld_ = false;
  if (active_) boostingChanged.Fire(false);
  active_ = false;
  requested_ = false;
  grenadeCooldownMs_ = 0;
  grenadeContacts_.Clear();
}

// What these readers return is the server's value, with a fallback of false or 0.
bool CarBoost::IsBoosting() const { return ReadServerValue(GetClient(), boosting_, false); }
bool CarBoost::CanEnable() const { return ReadServerValue(GetClient(), canEnable_, false); }
float CarBoost::GetCharge() const { return ReadServerValue(GetClient(), charge_, 0.0f); }
int CarBoost::GetLevel() const { return static_cast<int>(ReadServerValue(GetClient(), level_, static_cast<char>(0))); }

// Starts each frame from the server's state, so a local request from OnTryToEnableLocal holds only
// until the next frame begins.
void CarBoost::BeginFrame(const KENGINE::FrameRecord&) { requested_ = IsBoosting(); }

float CarBoost::AutoNitroShare() const {
  const DistanceNitro* nitro = GameplayCalls::Find<DistanceNitro>(*this, GetParentPath() + PropertyPath(kNitroName));
  // A missing or disabled nitro contributes 0.
  return nitro && nitro->IsEnabled() ? nitro->GetFactor() : 0.0f;
}

void CarBoost::Update(const KENGINE::FrameRecord& frame) {
  // A tick of no length moves nothing.
  if (frame.gameTicks.tickStepMs == 0 || !view_) return;
  if (!IsBoosting()) {
    // The engine boost ends: the drive keeps only the distance nitro.
    if (engineInputHeld_) view_->SetEngineBoostInput(AutoNitroShare());
    engineInputHeld_ = false;
    return;
  }
  const float dt = frame.gameTicks.tickStepSeconds;
  // Runs from 0 at OnBoostStarted and is the input of the power curve. It goes on while the wheels
  // are off the ground, so a jump uses up part of the curve.
  boostTime_ += dt;
  if (useEngineBoost_) {
    // The full boost is 1 and the nitro comes on top: a share of 0.3 gives 1.3.
    view_->SetEngineBoostInput(1.0f + AutoNitroShare());
    engineInputHeld_ = true;
    return;
  }
  // The push over the whole tick, as a change of velocity: the force per
  // unit of mass times the tick.
  if (view_->HasGroundContact()) view_->AddVelocity(view_->GetForward() * (boostPower_.Evaluate(boostTime_) * dt));
}

void CarBoost::EndFrame(const KENGINE::FrameRecord& frame) {
  // A local request counts as boosting before the server has confirmed it. Comparing with active_
  // makes the event fire once per change and not once per frame.
  const bool on = IsBoosting() || requested_;
  if (on && !active_) {
    active_ = true;
    boostingChanged.Fire(true);
  } else if (!on && active_) {
    active_ = false;
    boostingChanged.Fire(false);
  }
  // The grenade: a boosting car that carries it and rams this one hard
  // enough throws it clear, once a second at most. The frame's span on the
  // game's time line keeps the cooldown the same on every machine.
  victim_.Clear();
  // The manager and the car's health may come later in the load than the boost.
  if (grenadeContacts_.Size() > 0) {
    if (!boostManager_) boostManager_ = GameplayCalls::Find<BoostManager>(*this, PropertyPath("BoostManager"));
    if (!health_) health_ = GameplayCalls::Find<CarHealth>(*this, GetParentPath() + PropertyPath("CarHealth"));
  }
  // Counted down before the test, so a rest of 30 ms is used up within a frame of 33 ms and the
  // grenade can act in that same frame.
  if (grenadeCooldownMs_ > 0) grenadeCooldownMs_ -= static_cast<int>(frame.gameTicks.frameSpanMs);
  // A wrecked car is not thrown.
  if (!(health_ && health_->IsWrecked()) && grenadeCooldownMs_ <= 0) {
    for (const GrenadeContact& c : grenadeContacts_) {
      // The split must lie strictly above the threshold, so only a car that brought enough of the
      // closing speed counts.
      if (!c.other || !c.other->HasBoostGrenade() || !(c.split > grenadeDamageThreshold_)) continue;
      // Without a boost manager no car counts as boosting, and no grenade goes off.
      if (!IsCarBoosting(c.other->GetId())) continue;
      victim_.Offer(c.other, c.localPoint, c.impulse, c.relativeSpeed);
    }
  }
  // Emptied even during the cooldown, so that an old ram can't go off in a later frame.
  grenadeContacts_.Clear();
  if (victim_.count > 0) {
    ApplyVictimImpulse(victim_);
    grenadeCooldownMs_ = kGrenadeCooldownMs;
  }
}

// Settles on the attacker with the hardest single hit and sums up that car's contacts. Take hits
// of A 5, B 8, A 6 and B 3: B's 8 discards what A had, A's 6 is ignored as weaker, and B's 3 is
// added because B already leads. That leaves B with two contacts and a largest impulse of 8.
void GrenadeVictimRecord::Offer(const Car* from, const Vector3& localPoint, float impulse, float relativeSpeed) {
  if (impulse > largestImpulse) {
    if (from != attacker) {
      count = 0;
      pointSum = Vector3();
      speedSum = 0.0f;
      attacker = from;
    }
    largestImpulse = impulse;
  } else if (from != attacker) {
    return;
  }
  ++count;
  pointSum += localPoint;
  speedSum += std::fabs(relativeSpeed);
}

bool CarBoost::IsCarBoosting(int carId) const { return boostManager_ && boostManager_->IsCarBoosting(carId); }

void CarBoost::SetGrenadeTuning(const KCORE::HermiteCurve& relSpeedScale, float relDamageThreshold) {
  grenadeSpeedScale_ = relSpeedScale;
  grenadeDamageThreshold_ = relDamageThreshold;
}

// Turns a raw contact into the numbers the grenade needs, all seen from the own car: its damage
// split, the closing speed, an estimated impulse and the contact point in its own axes.
GrenadeContact CarBoost::ReadGrenadeContact(const KC::Body& self, const KC::Body& other, const KC::Contact& contact) {
  GrenadeContact out;
  // The normal turned to push the own car away from the other.
  Vector3 n = contact.normal;
  if ((self.GetPosition() - other.GetPosition()).Dot(n) < 0.0f) n = -n;
  // With the normal pointing towards the own car, that car approaches against it and the other car
  // along it, hence the two different signs.
  const float mine = -self.PointVelocity(contact.position).Dot(n);    // the own car into the contact
  const float theirs = other.PointVelocity(contact.position).Dot(n);  // the other car into it
  const float closing = mine + theirs;
  // The own car's damage split: the other car's part of the closing speed,
  // doubled (2: it alone drove in, 0: the own car alone did).
  if (theirs <= 0.0f) {
    // This case comes first, so two cars moving apart also give 0. In the last branch both parts
    // are positive and the division can't be by zero.
    out.split = 0.0f;
  } else if (mine <= 0.0f) {
    out.split = 2.0f;
  } else {
    // With 10 from the own car and 30 from the other the share is 2 * 30 / 40 = 1.5; equal speeds
    // give 1.
    const float share = 2.0f * theirs / closing;
    out.split = share < 2.0f ? share : 2.0f;
  }
  const float m1 = self.mass, m2 = other.mass;
  // The reduced mass of the pair: 1000 and 1500 give 600. If one mass is not positive, the other
  // is used alone.
  const float reduced = m1 > 0.0f && m2 > 0.0f ? m1 * m2 / (m1 + m2) : (m1 > 0.0f ? m1 : m2);
  out.relativeSpeed = closing;
  out.impulse = closing > 0.0f ? closing * reduced : 0.0f;
  const KCORE::Matrix4 t = self.GetTransform();
  // Turned into the car's own axes, because VictimForce needs the distance along its length.
  out.localPoint = KC::InverseRotateVector(t, contact.position - self.GetPosition());
  return out;
}

void CarBoost::OnCarContact(Car* car, KC::Body* other, const KC::Contact& contact) {
  const Car* otherCar = Car::OfBody(other);
  // Only contacts between two different cars count; hits on anything else end here.
  if (!car || !otherCar || otherCar == car) return;
  GrenadeContact c = ReadGrenadeContact(car->GetBody(), *other, contact);
  c.other = otherCar;
  AddGrenadeContact(c);
}

void CarBoost::AddGrenadeContact(const GrenadeContact& contact) {
  // Once the list is full, further contacts of the frame are dropped.
  if (grenadeContacts_.Size() < kMaxGrenadeContacts) grenadeContacts_.PushBack(contact);
}

// Works out the throw without touching the car: a force away from the attacker, and through origin
// the point where it acts.
Vector3 CarBoost::VictimForce(const GrenadeVictimRecord& record, const Vector3& ownPosition, const Vector3& forward,
                              const Vector3& attackerPosition, float speedScale, float victimImpulse, float mass,
                              Vector3* origin) {
  const float n = static_cast<float>(record.count > 0 ? record.count : 1);
  // Only the mean distance along the car is used, so the point lies on its long axis. Two contacts
  // at 1.0 and 2.0 put it 1.5 ahead of the car's position.
  const Vector3 at = ownPosition + forward * (record.pointSum.z / n);
  if (origin) *origin = at;
  const Vector3 d = attackerPosition - at;
  // Height counts for a quarter, which keeps the push mostly level: an attacker 3 to the side and
  // 4 above gives (-3, -1, 0) before scaling.
  const Vector3 away(-d.x, -0.25f * d.y, -d.z);
  const float length = away.Length();
  // An attacker standing on the point gives no direction to push along.
  if (!(length > 1e-6f)) return Vector3();
  // Dividing by the length below makes the distance to the attacker irrelevant to the strength.
  const float magnitude = speedScale * victimImpulse * mass;
  return away * (magnitude / length);
}

void CarBoost::ApplyVictimImpulse(GrenadeVictimRecord& record) {
  // The count is also a divisor just below, so it must be above 0.
  if (!view_ || !record.attacker || record.count <= 0) return;
  const float meanSpeed = record.speedSum / static_cast<float>(record.count);
  Vector3 origin;
  const Vector3 force =
      VictimForce(record, view_->GetPosition(), view_->GetForward(), record.attacker->GetPosition(),
                  grenadeSpeedScale_.Evaluate(meanSpeed), victimImpulse_, view_->GetMass(), &origin);
  const float length = force.Length();
  // A force of zero has no direction, and the record then keeps the one it had.
  if (length > 0.0f) record.direction = force * (1.0f / length);
  view_->AddForceAt(force, origin);
}

void CarBoost::TryToEnable() {
  if (enabled_ && tryToEnable_.slot >= 0) CallRpc(tryToEnable_);
}

void CarBoost::TryToDisable() {
  if (enabled_ && tryToDisable_.slot >= 0) CallRpc(tryToDisable_);
}

void CarBoost::OnTryToEnableLocal() {
  // Shows the boost at once on the requesting side, but only if the server's last word allows it.
  if (CanEnable()) requested_ = true;
}

void CarBoost::OnCollected(int carIndex, int kind) {
  // Only a collectable of kind 1 picked up by this very car fills the boost.
  if (carIndex != carIndex_ || kind != 1 || collectableFill_.slot < 0) return;
  CallRpc(collectableFill_);
}

void CarBoost::OnBoostTableLoaded(PropertyPath table) {
  boostPower_ = CarBoostCurve(table + PropertyPath("BoostPower"));
  victimImpulse_ = GameplayCalls::FloatAt(table + PropertyPath("VictimImpulse"), 0.0f);
}

void CarBoost::OnBoostStarted() {
  // The car's own curve goes first; the table's power curve stands in when it has no keys.
  if (view_) view_->SetBoostCurve(true, turboCurve_.keys.Size() ? turboCurve_ : boostPower_);
  boostTime_ = 0.0f;
}

void CarBoost::OnBoostStopped() {
  if (view_) view_->SetBoostCurve(false, turboCurve_);
}

// --- the manager ------------------------------------------------------------------

BoostManager::BoostManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                           const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void BoostManager::Init() {
  ClientComponent::Init();
  // GetBoost uses a car's id as the index into this list, so the order in which it is filled
  // matters.
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->FindComponentsUnder("Cars.Car#.Boost", boosts_);
}

CarBoost* BoostManager::GetBoost(int id) const {
  // Ids outside the list give null, which the two methods below read as not boosting and level 0.
  if (id < 0 || static_cast<std::size_t>(id) >= boosts_.Size()) return nullptr;
  return boosts_[static_cast<std::size_t>(id)];
}

bool BoostManager::IsCarBoosting(int id) const {
  const CarBoost* boost = GetBoost(id);
  return boost && boost->IsBoosting();
}

int BoostManager::GetCarBoostLevel(int id) const {
  const CarBoost* boost = GetBoost(id);
  return boost ? boost->GetLevel() : 0;
}

// --- slipstream -----------------------------------------------------------------

SlipstreamAmount::SlipstreamAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                   const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Only a bound property is offered to the network; without a client the amount stays local.
  if (published_.Bind(GetFullPath() + PropertyPath("Amount"), 0.0f, 0)) {
    if (KENGINE::GameClient* client = GetClient())
      client->SendProperty(published_.GetBlock(), ValueEncodings::Fraction().get());
  }
}

SlipstreamAmount::~SlipstreamAmount() = default;

void SlipstreamAmount::Init() {
  ClientComponent::Init();
  // An index set beforehand is kept. If none can be found it stays -1 and Update does nothing.
  if (carIndex_ < 0) {
    Car* car = GameplayCalls::Find<Car>(*this, GetParentPath());
    carIndex_ = car ? car->GetId() : GameplayCalls::IntAt(GetParentPath() + PropertyPath("Id"), -1);
  }
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame);
}

void SlipstreamAmount::SetCurves(const KCORE::HermiteCurve& distanceX, const KCORE::HermiteCurve& distanceZ,
                                 float minZ) {
  distanceX_ = distanceX;
  distanceZ_ = distanceZ;
  minZ_ = minZ;
}

void SlipstreamAmount::OnBoostTableLoaded(PropertyPath table) {
  SetCurves(CarBoostCurve(table + PropertyPath("Slipstream.DistanceX")),
            CarBoostCurve(table + PropertyPath("Slipstream.DistanceZ")),
            GameplayCalls::FloatAt(table + PropertyPath("Slipstream.MinZ"), 0.0f));
}

// Measures on the ground plane, height ignored: z is the straight distance to the other car, x the
// distance from its line of travel.
void SlipstreamAmount::MeasureCar(const Vector3& own, const Vector3& other, const Vector3& velocity, float& x,
                                  float& z) {
  const float dx = other.x - own.x;
  const float dz = other.z - own.z;
  z = std::sqrt(dx * dx + dz * dz);
  const float v2 = velocity.x * velocity.x + velocity.z * velocity.z;
  if (v2 <= 1e-5f) {
    // A car that hardly moves has no line of travel, so it counts as far off to the side.
    x = kFar;
  } else {
    // With the other car 3 across and 4 ahead, driving along z at 10, x is |3 * 10 - 4 * 0| / 10 =
    // 3 and z is 5.
    x = std::fabs(dx * velocity.z - dz * velocity.x) / std::sqrt(v2);
  }
  auto clamp = [](float value) {
    // Written this way round so that a value that is not a number becomes 0 as well.
    if (!(value > 0.0f)) return 0.0f;
    return value >= kFar ? kFar : value;
  };
  x = clamp(x);
  z = clamp(z);
}

float SlipstreamAmount::Measure(int racePosition, const Vector3& position, const Vector3& velocity,
                                float previous) const {
  // Below the minimum speed the last amount is held instead of falling to 0.
  if (velocity.LengthSquared() < kMinSpeedSquared) return previous;
  float amount = 0.0f;
  if (racePosition <= 1 || !field_) return amount;
  // Race positions count from 1 and places from 0, so the fourth car starts at place 2, the car
  // directly ahead, and works up to the leader.
  for (int place = racePosition - 2; place >= 0; --place) {
    const int other = field_->GetCarAtPlace(place);
    Vector3 otherPosition, otherVelocity;
    if (other < 0 || other == carIndex_ || !field_->GetCarMotion(other, otherPosition, otherVelocity)) continue;
    float x = 0.0f, z = 0.0f;
    MeasureCar(position, otherPosition, otherVelocity, x, z);
    // The first car at this distance or beyond ends the search, even if one further up the order
    // is nearer.
    if (z >= minZ_) break;
    const float weight = distanceX_.Evaluate(x) * distanceZ_.Evaluate(z);
    if (weight > 0.0f) amount += weight;
    // Several cars add up, but to no more than 1: weights of 0.6 and 0.7 give 1.
    if (amount >= 1.0f) {
      amount = 1.0f;
      break;
    }
  }
  return amount;
}

void SlipstreamAmount::Update(const KENGINE::FrameRecord& frame) {
  if (frame.gameTicks.tickStepMs == 0 || !field_ || carIndex_ < 0) return;
  Vector3 position, velocity;
  if (!field_->GetCarMotion(carIndex_, position, velocity)) return;
  const float next = Measure(field_->GetRacePosition(carIndex_), position, velocity, amount_);
  // An unchanged amount is not written to the property again.
  if (next == amount_) return;
  amount_ = next;
  if (published_.IsBound()) published_.Set(next);
}

SlipstreamCatchup::SlipstreamCatchup(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

SlipstreamCatchup::~SlipstreamCatchup() {
  if (ownsView_) delete view_;
}

void SlipstreamCatchup::Init() {
  ClientComponent::Init();
  // The property that SlipstreamAmount publishes for the same car; unbound it reads as 0 and gives
  // no amount.
  amount_.Bind(GetParentPath() + PropertyPath("SlipstreamAmount.Amount"), 0.0f);
  if (!view_) {
    if (Car* car = GameplayCalls::Find<Car>(*this, GetParentPath())) {
      view_ = MakeBoostCarView(car);
      // Only a view made here is deleted by the destructor.
      ownsView_ = true;
    }
  }
  if (!boost_) boost_ = GameplayCalls::Find<CarBoost>(*this, GetParentPath() + PropertyPath("Boost"));
  SetUpdateMask(KENGINE::HookBits::Update);
}

void SlipstreamCatchup::SetTuning(float catchup, float boostMultiplier, const KCORE::HermiteCurve& curve) {
  catchup_ = catchup;
  boostMultiplier_ = boostMultiplier;
  curve_ = curve;
}

void SlipstreamCatchup::OnBoostTableLoaded(PropertyPath table) {
  SetTuning(GameplayCalls::FloatAt(table + PropertyPath("Slipstream.Catchup"), 0.0f),
            GameplayCalls::FloatAt(table + PropertyPath("Slipstream.BoostCatchupMultiplier"), 1.0f),
            CarBoostCurve(table + PropertyPath("Slipstream.SlipstreamCatchupCurve")));
}

float SlipstreamCatchup::PushFor(float amount, uint32_t stepMs, bool boosting) const {
  // A curve value of 0.5, a catchup of 3 and a step of 20 ms give 0.5 * 3 * 2 = 3; a boost
  // multiplier of 1.5 raises that to 4.5.
  const float f = curve_.Evaluate(amount) * catchup_ * (static_cast<float>(stepMs) * 0.1f);
  // The slipstream never brakes: a negative result counts as no push.
  if (!(f > 0.0f)) return 0.0f;
  return f * (boosting ? boostMultiplier_ : 1.0f);
}

void SlipstreamCatchup::Update(const KENGINE::FrameRecord& frame) {
  if (!view_ || frame.gameTicks.tickStepMs == 0) return;
  const float push = PushFor(amount_.GetOr(0.0f), frame.gameTicks.tickStepMs, boost_ && boost_->IsBoosting());
  // A force per unit of mass, over the tick.
  if (push > 0.0f) view_->AddVelocity(view_->GetForward() * (push * frame.gameTicks.tickStepSeconds));
}

}  // namespace KGAME
