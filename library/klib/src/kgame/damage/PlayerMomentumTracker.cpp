/*
 * Reports to the server what a car hit during a tick. Update first sends the call for the report
 * staged earlier, then tells the contact and motion trackers about hits on other cars, and last
 * stages the new hits. A report thus has two halves: Stage sets the value properties, and
 * SendStaged follows at the next Update with the DamageDataAvailable call that names the car. The
 * constructor binds and declares these; Init looks up the car and its sibling trackers.
 */
#include "kgame/damage/PlayerMomentumTracker.h"

#include <cmath>

#include "DamageCalls.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/PlayerTrackers.h"
#include "kgame/network/ValueEncodings.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

const uint8_t kMomentumIntArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT};

bool MomentumVectorInRange(const KCORE::Vector3& v) {
  for (float c : {v.x, v.y, v.z}) {
    // The finite test is needed because NaN compares false against both limits and would slip
    // through. The limits themselves are allowed.
    if (!std::isfinite(c) || c < -DamageReport::kMaxComponent || c > DamageReport::kMaxComponent) return false;
  }
  return true;
}

}  // namespace

PlayerMomentumTracker::PlayerMomentumTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const PropertyPath own = GetFullPath();
  sourceValue_.Bind(own + PropertyPath("CarDamage.Source"), KCORE::Array<uint8_t>(), 0);
  velocityValue_.Bind(own + PropertyPath("CarDamage.Velocity"), KCORE::Array<KCORE::Vector3>(), 0);
  staticValue_.Bind(own + PropertyPath("StaticObjDamage.Velocity"), KCORE::Vector3(), 0);
  dynamicValue_.Bind(own + PropertyPath("DynamicObjDamage.Velocity"), KCORE::Vector3(), 0);
  shockwaveValue_.Bind(own + PropertyPath("ShockWaveDamage.Velocity"), KCORE::Vector3(), 0);
  // The server runs the handler; the client's own block only carries the call.
  if (available_.Bind(own + PropertyPath("DamageDataAvailable"),
                      {this, [](void*, const KCORE::PropertyFunctionValue&) {}}, kMomentumIntArgument,
                      KCORE::PropertyFunctionValue::kMaxArguments)) {
    // Without a client the bindings stay local and nothing is declared for sending.
    if (KENGINE::GameClient* client = GetClient()) {
      client->SendProperty(sourceValue_.GetBlock(), ValueEncodings::CarIndices().get());
      client->SendProperty(velocityValue_.GetBlock(), ValueEncodings::DamageVectors().get());
      for (KCORE::PropertyBaseWithoutType* value :
           std::initializer_list<KCORE::PropertyBaseWithoutType*>{&staticValue_, &dynamicValue_, &shockwaveValue_}) {
        client->SendProperty(value->GetBlock(), ValueEncodings::DamageVector().get());
      }
      // The sending car's index, 0 to 31.
      KCORE::PropertySerializers::IntRange<KENGINE::LockStepBitStream> carIndex(0, 31);
      KCORE::PropertySerializerBase* const arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {&carIndex};
      client->SendFunction(&available_, arguments);
    }
  }
}

PlayerMomentumTracker::~PlayerMomentumTracker() { available_.Release(); }

void PlayerMomentumTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  carId_ = DamageCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1);
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
    contacts_ = dynamic_cast<PlayerContactTracker*>(owner->GetComponent(GetParentPath() + PropertyPath("ContactTracker")));
    motion_ = dynamic_cast<PlayerMotionTracker*>(owner->GetComponent(GetParentPath() + PropertyPath("MotionTracker")));
  }
}

void PlayerMomentumTracker::Update(const KENGINE::FrameRecord& /*frame*/) {
  // Has to come before Stage below, or the call would go out in the same Update as its values.
  SendStaged();
  const CarDamageParts* parts = parts_ ? parts_ : (car_ ? car_->GetDamageParts() : nullptr);
  if (!parts) return;
  for (const CarDamageHit& hit : parts->GetTickHits()) {
    if (hit.otherCar < 0 || hit.otherCar == carId_) continue;
    if (contacts_) contacts_->OnCarContact(hit.otherCar);
    // Several hits in one tick start a single window, as the tracker ignores a start while it is
    // running.
    if (motion_) motion_->StartTracking();
  }
  if (!parts->GetTickHits().empty() || parts->GetTickObjectHits().Any())
    Stage(parts->GetTickHits(), parts->GetTickObjectHits());
}

// Returns the number of car hits kept, not whether anything was staged: a lone static object hit
// stages a report and returns 0.
int PlayerMomentumTracker::Stage(const std::vector<CarDamageHit>& hits, const CarObjectHits& objects) {
  KCORE::Array<uint8_t> sources;
  KCORE::Array<KCORE::Vector3> velocities;
  int kept = 0;
  for (const CarDamageHit& hit : hits) {
    if (kept >= DamageReport::kMaxSources) break;
    if (hit.otherCar < 0 || hit.otherCar >= DamageReport::kMaxSources || hit.otherCar == carId_) continue;
    if (!MomentumVectorInRange(hit.velocity)) continue;
    // The two arrays run in parallel, so a skipped hit adds to neither. With carId_ 0 and usable
    // hits from 1, 0 and 1, the sources are 1 and 1 and kept is 2.
    sources.PushBack(static_cast<uint8_t>(hit.otherCar));
    velocities.PushBack(hit.velocity);
    ++kept;
  }
  // An unusable object vector becomes zero, the same as no hit, so the rest of the report still
  // goes out.
  auto usable = [](const KCORE::Vector3& v) { return MomentumVectorInRange(v) ? v : KCORE::Vector3(); };
  const KCORE::Vector3 still = usable(objects.staticObject), loose = usable(objects.dynamicObject),
                       blast = usable(objects.shockwave);
  const KCORE::Vector3 none;
  // With nothing to tell, the earlier values and staged_ are left untouched.
  if (kept == 0 && still == none && loose == none && blast == none) return 0;
  // All five are set together, so no value from an older report remains beside the new ones.
  sourceValue_.Set(sources);
  velocityValue_.Set(velocities);
  staticValue_.Set(still);
  dynamicValue_.Set(loose);
  shockwaveValue_.Set(blast);
  staged_ = true;
  return kept;
}

bool PlayerMomentumTracker::SendStaged() {
  // While the car has no id the report stays staged rather than being lost.
  if (!staged_ || carId_ < 0) return false;
  // Cleared before the block is looked up, so a report without a block is dropped, not retried.
  staged_ = false;
  if (KCORE::PropertyBlockFunction* block = available_.GetBlock()) {
    block->Set(static_cast<uint32_t>(carId_), 0, 0, 0, 0);
    ++sent_;
    return true;
  }
  return false;
}

}  // namespace KGAME
