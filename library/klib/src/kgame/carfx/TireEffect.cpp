/*
 * Starts visual effects at the wheels of a car, by chance and in proportion to how hard the tires
 * work. At start-up a data table is opened and each of its sub tables becomes two entries for one
 * surface, one for human cars and one for the rest; a change in a table loads that surface again.
 * Per frame a snapshot of the car is taken, from a supplied source or from the car itself, and the
 * emission step works from that snapshot alone. It turns slip, slide and friction into
 * probabilities, compares them with draws from a per-thread random state, and places the effects
 * that win.
 */
#include "kgame/carfx/TireEffect.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kcore/math/DetMath.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/carfx/CarFxData.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

namespace KGAME {

namespace {

// Each thread has its own state, beginning at kFirstState, so seeding on one thread leaves the
// draws of the others alone.
uint32_t& TireEmissionState() {
  thread_local uint32_t state = TireEmissionRandom::kFirstState;
  return state;
}

// One entry's keys read from a table, human or "Ai" form.
bool TireEffectReadEntry(const KCORE::PropertyPath& table, const char* prefix, TireSurfaceEffect& entry,
                         std::string& error) {
  // The prefix is joined to the key name itself, so "Ai" and "SlipRange" read "AiSlipRange" from
  // the same table.
  auto key = [&](const char* name) { return table + KCORE::PropertyPath((std::string(prefix) + name).c_str()); };
  auto missing = [&](const char* name) {
    error = "the key " + std::string(prefix) + name + " is missing";
    return false;
  };
  // All reads go into a copy that is stored at the very end, so a missing key halfway leaves the
  // caller's entry as it was.
  TireSurfaceEffect next = entry;
  if (!CarFxRead(key("SlipEmitPower"), next.slipPower)) return missing("SlipEmitPower");
  if (!CarFxRead(key("SlideEmitPower"), next.slidePower)) return missing("SlideEmitPower");
  if (!CarFxRead(key("FrictionEmitPower"), next.frictionPower)) return missing("FrictionEmitPower");
  struct RangeKey {
    const char* name;
    TireEffectRange* range;
  };
  const RangeKey ranges[] = {
      {"SlipRange", &next.slipRange}, {"SlideRange", &next.slideRange}, {"FrictionRange", &next.frictionRange}};
  for (const RangeKey& r : ranges) {
    KCORE::Vector2 minMax;
    if (!CarFxRead(key(r.name), minMax)) return missing(r.name);
    // The reciprocal is stored so that Normalise only multiplies. The finite test also turns away
    // NaN limits and widths too small to invert. A negative width is accepted and reverses the
    // range: limits 10 and 2 store -0.125, and an input of 6 gives 0.5.
    const float width = minMax.y - minMax.x;
    // A range of no width would divide by zero and poison every draw.
    if (!(width != 0.0f) || !std::isfinite(1.0f / width)) {
      error = "the range " + std::string(prefix) + r.name + " has no width";
      return false;
    }
    r.range->min = minMax.x;
    r.range->inverseWidth = 1.0f / width;
  }
  if (!CarFxRead(key("InheritVelocity"), next.inheritVelocity)) return missing("InheritVelocity");
  if (!CarFxRead(key("InheritRotationVelocity"), next.inheritRotationVelocity)) {
    return missing("InheritRotationVelocity");
  }
  if (!CarFxRead(key("OutwardsVelocity"), next.outwardsVelocity)) return missing("OutwardsVelocity");
  if (!CarFxRead(key("BackwardsVelocity"), next.backwardsVelocity)) return missing("BackwardsVelocity");
  struct EffectKey {
    const char* name;
    uint32_t* id;
  };
  const EffectKey effects[] = {
      {"FrictionEffect", &next.frictionEffect}, {"SlideEffect", &next.slideEffect}, {"SlipEffect", &next.slipEffect}};
  for (const EffectKey& e : effects) {
    std::string text;
    if (!CarFxReadText(key(e.name), text)) return missing(e.name);
    // A name nobody holds keeps the id it had.
    if (const uint32_t id = FindCarEffect(text.c_str())) *e.id = id;
  }
  if (!CarFxRead(key("FrictionVelocityMinMax"), next.frictionWindow)) return missing("FrictionVelocityMinMax");
  if (!CarFxRead(key("SlideVelocityMinMax"), next.slideWindow)) return missing("SlideVelocityMinMax");
  if (!CarFxRead(key("SlipVelocityMinMax"), next.slipWindow)) return missing("SlipVelocityMinMax");
  int32_t sound = 0;
  // This key is optional: without it the index is 0 and the entry still loads.
  next.soundSurfaceIndex = CarFxRead(key("SoundSurfaceIndex"), sound) ? sound : 0;
  entry = next;
  return true;
}

// Both ends count as inside. Emit passes the speed multiplied by 3.6, so the window limits must
// use that scale.
bool TireEffectInWindow(const KCORE::Vector2& window, float speed) { return window.x <= speed && speed <= window.y; }

// The car's wheels and body as the emission reads them.
bool TireEffectReadCar(Car& car, TireEffectCarState& state) {
  state.effectTransform = car.GetTransform();
  state.velocity = car.GetVelocity();
  state.angularVelocity = car.GetAngularVelocity();
  state.position = car.GetPosition();
  state.bodyZ = state.effectTransform.GetRow3(2);
  state.body = &car.GetBody();
  // The category is compared as a whole value, so a body with 0x100 and further bits set does not
  // match here.
  state.usesAiTable = car.GetPlayerType() != 0 || car.GetBody().collisionCategory == 0x100;
  state.reloading = car.GetReloadState() != kReloadIdle;
  // Contact points are stored relative to the car, and Emit brings them back with the same
  // effectTransform, so the two conversions must stay a pair.
  const KCORE::Matrix4 toCar = [&] {
    KCORE::Matrix4 inverse;
    KCORE::Matrix4::InverseAffine(inverse, state.effectTransform);
    return inverse;
  }();
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    TireEffectWheel& wheel = state.wheels[slot];
    // A wheel needs both a tire in use and a contact. For the others the remaining fields are not
    // filled, which is why Emit tests onGround before it reads anything else.
    wheel.onGround = tire.inUse != 0 && tire.contact != 0;
    if (!wheel.onGround) continue;
    const WheelGroundContact& contact = car.GetSuspension().contacts[slot];
    wheel.surface = contact.surface;
    wheel.surfaceWord = static_cast<uint16_t>(contact.surface);
    wheel.slipSpeedCopy = tire.slipSpeedCopy;
    wheel.lateralSpeedCopy = tire.lateralSpeedCopy;
    wheel.combinedSlip = tire.combinedSlip;
    wheel.slipSpeed = tire.slipSpeed;
    wheel.slipAngle = tire.slipAngle;
    wheel.anchor = toCar.TransformPoint(contact.point);
    wheel.visualZ = KCORE::Vector3{0.0f, 0.0f, 1.0f};
  }
  return true;
}

}  // namespace

// Maps the input to 0 up to 0.99999, so the power curves are not evaluated at 1 itself. With min 2
// and inverseWidth 0.125, an input of 6 gives 0.5. The negated test sends NaN to 0 as well.
float TireEffectRange::Normalise(float input) const {
  const float x = (input - min) * inverseWidth;
  if (!(x > 0.0f)) return 0.0f;
  return x < 0.99999f ? x : 0.99999f;
}

// Steps the state by a multiplication that wraps at 32 bits, then builds a float from its low 23
// bits. A state of zero would stay zero and make each draw 0, so seeds must not be zero.
float TireEmissionRandom::Draw() {
  uint32_t& state = TireEmissionState();
  state *= 16807u;
  // The fixed bits are the exponent of 1.0, so the value lies in 1 up to but not including 2. Low
  // bits of 0x400000 make 1.5, and the draw is 0.5.
  const uint32_t bits = 0x3F800000u | (state & 0x007FFFFFu);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value - 1.0f;
}

// Seeding with a value taken from GetState repeats the draws that followed it on this thread.
void TireEmissionRandom::Seed(uint32_t state) { TireEmissionState() = state; }
uint32_t TireEmissionRandom::GetState() { return TireEmissionState(); }

TireEffect::TireEffect(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// The blocks registered in Init would call back into this object, so the registrations have to go
// before it does.
TireEffect::~TireEffect() {
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    for (KCORE::PropertyBlockBase* block : listened_) pool->RemoveListener(block, this);
  }
}

// A resolver that is set replaces the manager's table entirely. -1 stands for an unknown name and
// also for a missing manager; LoadSurface rejects both alike.
int TireEffect::ResolveSurface(const std::string& name) const {
  if (resolver_) return resolver_(name);
  const KVISUAL::ObjectPropertyManager* manager = KVISUAL::ObjectPropertyManager::GetInstance();
  if (!manager) return -1;
  const uint32_t* index = manager->GetSurfaceTable().FindIndex(KCORE::String(name.c_str()));
  return index ? static_cast<int>(*index) : -1;
}

void TireEffect::Init() {
  ClientComponent::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    // The car is expected at the parent path. If another type of component sits there the cast
    // gives null, and frames then emit only through source_.
    car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
  }
  std::string text;
  if (CarFxReadText(GetFullPath() + KCORE::PropertyPath("DatabasePath"), text))
    dataPath_ = KCORE::PropertyPath(text.c_str());
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockTable* root = pool && !dataPath_.IsEmpty() ? pool->FindTable(dataPath_) : nullptr;
  surfaceTables_ = 0;
  if (root) {
    const KCORE::PropertyTable table(root);
    for (KCORE::PropertyBlockTable* sub : table.GetSubTables()) {
      // A table is listened to and counted even if its load fails below, so a later correction of
      // its data can still bring the surface in.
      pool->AddListener(sub, this);
      listened_.push_back(sub);
      ++surfaceTables_;
      LoadSurface(sub->GetPath());
    }
  }
  // The frame hook is requested only when at least one sub table was found, whether or not it
  // loaded.
  SetUpdateMask(surfaceTables_ > 0 ? KENGINE::HookBits::SyncFrame : 0);
}

// The last part of the path names the surface, in lower case for the lookup. Both entries must
// read completely before either is stored, so human and "Ai" values come from the same load.
bool TireEffect::LoadSurface(const KCORE::PropertyPath& table) {
  std::string name = table.GetLastPartName().c_str();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int index = ResolveSurface(name);
  lastError_.clear();
  if (index < 0 || index >= kSurfaces) {
    lastError_ = "the surface " + name + " is unknown";
  } else {
    // Starting from the present entries matters: an effect name that cannot be found keeps the id
    // from the earlier load.
    TireSurfaceEffect human = human_[static_cast<size_t>(index)];
    TireSurfaceEffect other = other_[static_cast<size_t>(index)];
    if (TireEffectReadEntry(table, "", human, lastError_) && TireEffectReadEntry(table, "Ai", other, lastError_)) {
      human_[static_cast<size_t>(index)] = human;
      other_[static_cast<size_t>(index)] = other;
      return true;
    }
  }
  KCORE::DebugPrint("CarEffects", "TireEffect: %s: %s; the table is ignored\n", table.ToString().c_str(),
                    lastError_.c_str());
  return false;
}

// The changed block may be the surface table or a value inside it. If no table exists at its path,
// the parent is taken, one level up, and the whole surface is read again.
void TireEffect::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  KCORE::PropertyPath table = block.GetPath();
  if (!pool->FindTable(table)) table = table.GetParent();
  LoadSurface(table);
}

void TireEffect::SyncFrame(const KENGINE::FrameRecord& frame) {
  // A frame that advances no game time emits nothing and uses up no random draws.
  if (frame.gameTicks.tickStepMs == 0) return;
  TireEffectCarState state;
  bool have = false;
  // A source that is set takes precedence; if it reports no state, the car is not tried instead.
  if (source_) {
    have = source_(state);
  } else if (car_) {
    have = TireEffectReadCar(*car_, state);
  }
  if (have) Emit(frame, state);
}

void TireEffect::Emit(const KENGINE::FrameRecord& frame, const TireEffectCarState& state) {
  if (state.reloading) return;
  const KCORE::Matrix4& t = state.effectTransform;
  CarEffectOutput& out = CarEffectOutput::Current();
  for (int slot = 0; slot < 12; ++slot) {
    const TireEffectWheel& wheel = state.wheels[slot];
    if (!wheel.onGround) continue;
    // Each kind of car reads its own entry; the human table is never
    // overwritten with the other's values.
    const TireSurfaceEffect& e = GetEntry(static_cast<int>(wheel.surface), state.usesAiTable);
    if (!e.HasEffects()) continue;
    const float slip = std::fabs(wheel.slipSpeedCopy);
    const float slide = std::fabs(wheel.lateralSpeedCopy);
    const float friction = wheel.combinedSlip;
    // Draws stay below 1, so a probability of 1 fires at each test and one of 0 or less does not
    // fire. At 0.25 about one test in four succeeds.
    const float pSlip = std::min(e.slipPower.Evaluate(e.slipRange.Normalise(slip)), 1.0f);
    const float pSlide = std::min(e.slidePower.Evaluate(e.slideRange.Normalise(slide)), 1.0f);
    const float pFriction = std::min(e.frictionPower.Evaluate(e.frictionRange.Normalise(friction)), 1.0f);
    // All three draws are taken before any result is tested. Skipping one would shift the sequence
    // for the remaining wheels.
    const bool frictionFires = TireEmissionRandom::Draw() < pFriction;
    const bool slideFires = TireEmissionRandom::Draw() < pSlide;
    const bool slipFires = TireEmissionRandom::Draw() < pSlip;
    if (!frictionFires && !slideFires && !slipFires && extra_ == 0) continue;

    const KCORE::Vector3 p = t.TransformPoint(wheel.anchor);
    // The length of the two speeds taken together: 3 and 4 give 5. It scales both thrown-off
    // velocities below.
    const float m = std::sqrt(slip * slip + slide * slide);
    // Odd slots throw along the car's X row and even slots against it, for a positive
    // outwardsVelocity.
    const float sign = (slot & 1) ? 1.0f : -1.0f;
    const float outwards = sign * e.outwardsVelocity * KCORE::DetMath::Cos(wheel.slipAngle) * m;
    const float backwards = e.backwardsVelocity * KCORE::DetMath::Sin(wheel.slipAngle) * m;
    // The cross product adds the speed the wheel's point has from the car's rotation, which grows
    // with its distance from the car's position.
    const KCORE::Vector3 velocity = state.velocity * e.inheritVelocity +
                                    state.angularVelocity.Cross(p - state.position) * e.inheritRotationVelocity +
                                    t.GetRow3(0) * outwards + t.GetRow3(2) * backwards;
    const KCORE::Vector3 n = wheel.slipSpeed > 0.0f ? -state.bodyZ : state.bodyZ;
    const float along = velocity.Dot(n);
    CarEffectPlacement placement;
    placement.Velocity(velocity)
        .Scalar1(along)
        .Position(p)
        .Scalar2(along)
        .Direction(n)
        .Colour(0xFFFFFFFFu)
        .Owner(state.body)
        .Words(wheel.surfaceWord, wheel.surfaceWord);
    const float speed = state.velocity.Length() * 3.6f;
    if (frictionFires && TireEffectInWindow(e.frictionWindow, speed))
      out.Start(e.frictionEffect, frame, placement, nullptr);
    if (slideFires && TireEffectInWindow(e.slideWindow, speed)) out.Start(e.slideEffect, frame, placement, nullptr);
    if (slipFires && TireEffectInWindow(e.slipWindow, speed)) {
      // This changes the placement that is shared by all starts of the wheel. Friction and slide
      // must start before it, and the extra effect below carries the added velocity whenever the
      // slip effect was started.
      placement.AddedVelocity(t.TransformVector(wheel.visualZ * -wheel.slipSpeedCopy));
      out.Start(e.slipEffect, frame, placement, nullptr);
    }
    if (extra_ != 0) out.Start(extra_, frame, placement, nullptr);
  }
}

}  // namespace KGAME
