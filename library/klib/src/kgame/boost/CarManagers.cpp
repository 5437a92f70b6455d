/*
 * Client-side car bookkeeping for a race: finding cars by id or distance, adding up damage
 * reported by remote calls, and steering the first car along jump curves. The managers collect
 * their cars from the owner in Init, so lookups before that find nothing. Damage arrives through a
 * bound remote call, goes out to listeners first and is then summed per victim. The jump manager
 * runs once per tick, holds at most one active helper, and turns its pull into a change of the car
 * body's velocity.
 */
#include "kgame/boost/CarManagers.h"

#include <cmath>
#include <cstring>

#include "GameplayCalls.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

namespace {
using KCORE::PropertyPath;
using KCORE::Vector3;
}  // namespace

CarManager::CarManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void CarManager::Init() {
  ClientComponent::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->FindComponentsUnder("Cars.Car#", cars_);
}

// The id is the index into the list Init filled. A negative or too large id gives null, and the
// entry itself may also be null, so callers test the result.
Car* CarManager::GetCar(int id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= cars_.Size()) return nullptr;
  return cars_[static_cast<std::size_t>(id)];
}

// The test is strict, so of two equally near points the earlier index wins, and a distance that is
// not a number can never win. With no positions the result is -1 and the distance, if asked for,
// is kNoDistance.
int CarManager::FindNearest(const std::vector<Vector3>& positions, const Vector3& point, float* distance) {
  int best = -1;
  float bestDistance = kNoDistance;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const float d = (positions[i] - point).Length();
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  if (distance) *distance = bestDistance;
  return best;
}

Car* CarManager::FindNearestCar(const Vector3& point, float* distance) const {
  std::vector<Vector3> positions;
  // Null entries are skipped, so indices into positions no longer match cars_. This second list is
  // filled in step with positions to map the result back: with car A, null, car B in cars_, index
  // 1 here is B.
  std::vector<Car*> cars;
  for (Car* car : cars_) {
    if (!car) continue;
    cars.push_back(car);
    positions.push_back(car->GetPosition());
  }
  const int best = FindNearest(positions, point, distance);
  return best >= 0 ? cars[static_cast<std::size_t>(best)] : nullptr;
}

void CarManager::OnPlayerLeft(int id) {
  if (Car* car = GetCar(id)) car->RemoveFromScene(true);
}

// --- client damage rules ------------------------------------------------------------

HitpointDamageRules::HitpointDamageRules(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // The order must match what the delegate reads below: victim and attacker as ints, then damage
  // and speed as floats.
  const uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT,
                                                                      KCORE::PROPERTY_FLOAT, KCORE::PROPERTY_FLOAT};
  if (call_.Bind(GetFullPath() + PropertyPath("DamageDealt"),
                 KCORE::PropertyDelegate{this,
                                         [](void* o, const KCORE::PropertyFunctionValue& call) {
                                           static_cast<HitpointDamageRules*>(o)->OnDamageDealt(
                                               call.GetInt(0), call.GetInt(1), GameplayCalls::FloatOf(call.arguments[2]),
                                               GameplayCalls::FloatOf(call.arguments[3]));
                                         }},
                 types, KCORE::PropertyFunctionValue::kMaxArguments) &&
      owner) {
    // Reached only when the bind succeeded and there is an owner; otherwise the component exists
    // but hears no damage calls.
    owner->RegisterRemoteReceiver(&call_);
  }
}

// The bound delegate holds a raw pointer to this object, so the handle is released before the
// object goes away.
HitpointDamageRules::~HitpointDamageRules() { call_.Release(); }

void HitpointDamageRules::Init() {
  ClientComponent::Init();
  KCORE::Array<Car*> cars;
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->FindComponentsUnder("Cars.Car#", cars);
  // One zeroed record per car found. Running Init again discards the totals gathered so far.
  records_.assign(cars.Size(), DamageRecord());
}

void HitpointDamageRules::OnDamageDealt(int victim, int attacker, float damage, float speed) {
  // Listeners hear each call, even those the checks below keep out of the totals, such as one with
  // attacker -1.
  damageDealt.Fire(victim, attacker, damage, speed);
  if (attacker == -1 || victim < 0 || victim >= RaceCallOrigin::kMaxCars) return;
  // One infinite or NaN value would stay in the running sums for good, so such a report is left
  // out of them.
  if (!std::isfinite(damage) || !std::isfinite(speed)) return;
  // A victim id can exceed the number of cars found in Init. The list then grows to fit, bounded
  // by kMaxCars: with 4 records, victim 6 makes it 7 long.
  if (static_cast<std::size_t>(victim) >= records_.size()) records_.resize(static_cast<std::size_t>(victim) + 1);
  DamageRecord& record = records_[static_cast<std::size_t>(victim)];
  record.damage += damage;
  record.speed += speed;
  // Who dealt it: the victim's own id here would tell the HUD and the
  // awards nothing.
  record.latestDamageId = attacker;
}

// The pointer goes straight into records_, so it holds only until the list grows or Init refills
// it. Don't keep it across damage calls.
const HitpointDamageRules::DamageRecord* HitpointDamageRules::GetRecord(int victim) const {
  if (victim < 0 || static_cast<std::size_t>(victim) >= records_.size()) return nullptr;
  return &records_[static_cast<std::size_t>(victim)];
}

// --- jump helpers -------------------------------------------------------------------

bool JumpHelper::Accepts(const Vector3& position, const Vector3& velocity) const {
  // Squared lengths are compared with squared limits, which avoids the roots. The car must be
  // strictly inside the start radius and at least at the minimum speed.
  return (position - start).LengthSquared() < startRadiusSquared && velocity.LengthSquared() >= minSpeedSquared;
}

bool JumpHelper::Reached(const Vector3& position) const { return (position - end).LengthSquared() < endRadiusSquared; }

// An empty curve returns the position itself, which makes the pull zero. A curve of one point
// returns that point.
Vector3 JumpHelper::NearestPoint(const Vector3& position) const {
  if (curve.empty()) return position;
  Vector3 best = curve.front();
  float bestDistance = (best - position).LengthSquared();
  for (std::size_t i = 1; i < curve.size(); ++i) {
    // The nearest point of each segment.
    const Vector3 a = curve[i - 1];
    const Vector3 ab = curve[i] - a;
    const float length = ab.LengthSquared();
    // The projection of the position onto the segment, as a share of its length. For a segment
    // from (0,0,0) to (10,0,0) and position (4,3,0), t is 40 / 100 = 0.4 and the point is (4,0,0).
    // Two equal curve points have length 0 and take t = 0 instead of dividing by zero.
    float t = length > 0.0f ? (position - a).Dot(ab) / length : 0.0f;
    // Without the clamp the point could lie on the line beyond the segment's ends, off the curve.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const Vector3 p = a + ab * t;
    const float d = (p - position).LengthSquared();
    if (d < bestDistance) {
      bestDistance = d;
      best = p;
    }
  }
  return best;
}

JumpHelperManager::JumpHelperManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                     const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void JumpHelperManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const PropertyPath* all = pool ? pool->GetValuePtr<PropertyPath>(GetFullPath() + PropertyPath("AllCars")) : nullptr;
  // Cleared first so that a second Init does not list the cars twice.
  cars_.Clear();
  if (all && GetOwner()) {
    for (KENGINE::GameComponent* c : GetOwner()->FindComponentsByPattern(all->ToString().c_str()))
      if (Car* car = dynamic_cast<Car*>(c)) cars_.PushBack(car);
  }
  active_ = nullptr;
}

void JumpHelperManager::Reset(const KENGINE::FrameRecord&) { active_ = nullptr; }

Vector3 JumpHelperManager::Step(const Vector3& position, const Vector3& velocity) {
  for (const std::unique_ptr<JumpHelper>& h : helpers_) {
    // A helper is taken only while none is active, so the first match in list order wins and keeps
    // the car even after it leaves the start radius.
    if (!active_ && h->Accepts(position, velocity)) active_ = h.get();
    if (active_ != h.get()) continue;
    if (h->Reached(position)) {
      active_ = nullptr;
      return Vector3();
    }
    // The pull grows with the distance from the curve: 3 units away with strength 2 gives a pull
    // of length 6 towards the nearest point.
    return (h->NearestPoint(position) - position) * h->strength;
  }
  return Vector3();
}

void JumpHelperManager::Update(const KENGINE::FrameRecord& frame) {
  // A tick without a time step is skipped, so it neither picks nor ends a helper. Only the first
  // car is pulled, which is why one active_ is enough.
  if (frame.gameTicks.tickStepMs == 0 || cars_.Size() == 0 || !cars_[0]) return;
  Car* car = cars_[0];
  const Vector3 pull = Step(car->GetPosition(), car->GetVelocity());
  // The pull as a change of velocity over the tick.
  if (pull.LengthSquared() > 0.0f) car->GetBody().motion.linearVelocity += pull * frame.gameTicks.tickStepSeconds;
}

}  // namespace KGAME
