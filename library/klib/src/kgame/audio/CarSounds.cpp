/*
 * Connects the cars to their sounds through three components: the player's engine, the AI engine
 * and the tyres. Each looks up its car and picks a settings table in Init, then reads its curves
 * and parameter ids once its sound banks are loaded. At the end of a frame it turns the car's
 * state into parameters and events and moves the emitter, unless the banks are not loaded, the car
 * is missing or out of the world, or the frame is paused. A parameter id of 0 means the table has
 * no such parameter, and its value is not sent.
 */
#include "kgame/audio/CarSounds.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/carfx/TireEffect.h"

namespace KGAME {

using KCORE::PropertyPath;
using KCORE::Vector3;

namespace {

KCORE::PropertyPool* CarSoundPool() { return KCORE::PropertyPool::GetCurrent(); }

// A missing pool or value gives a default curve, so callers need no check.
KCORE::HermiteCurve CarSoundCurve(const PropertyPath& path) {
  KCORE::PropertyPool* pool = CarSoundPool();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(path) : nullptr;
  return curve ? *curve : KCORE::HermiteCurve();
}

// Leaves *out untouched when the value is missing. The result tells whether it was there, which
// the backfire setting relies on.
bool CarSoundFloat(const PropertyPath& path, float* out) {
  KCORE::PropertyPool* pool = CarSoundPool();
  const float* v = pool ? pool->GetValuePtr<float>(path) : nullptr;
  if (v) *out = *v;
  return v != nullptr;
}

float CarSoundFloatOr(const PropertyPath& path, float fallback) {
  float value = fallback;
  CarSoundFloat(path, &value);
  return value;
}

KCORE::String CarSoundString(const PropertyPath& path) {
  KCORE::PropertyPool* pool = CarSoundPool();
  return pool ? pool->GetString(path, KCORE::String()) : KCORE::String();
}

// The car's database table ("Data.Cars.<name>.") as the car entry names it.
PropertyPath CarSoundDatabase(const PropertyPath& carPath) {
  return PropertyPath(CarSoundString(carPath + PropertyPath("DatabasePath")).c_str());
}

float CarSoundSpeedKmh(const Car& car) { return car.GetVelocity().Length() * 3.6f; }

bool CarSoundAnyContact(const Car& car) {
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    // Slots not in use are passed over, as their contact flag says nothing about the car.
    if (tire.inUse && tire.contact) return true;
  }
  return false;
}

// The emitter where the line from the nearest listener meets the car's box
// (lifted as the sound's data expects), or the car's position without a
// sound engine.
Vector3 CarSoundEmitter(KAUDIO::AudioEventSystem* system, const Car& car, bool raised) {
  // The box comes from a default CarShape, not from the car passed in, so it has the same size for
  // all cars.
  const CarShape shape;
  const Vector3 half = (shape.boxMax - shape.boxMin) * 0.5f;
  Vector3 centre = (shape.boxMax + shape.boxMin) * 0.5f;
  // Lifts the box by 1.15 times its full height: a half height of 0.5 moves the centre up by 1.15.
  if (raised) centre.y += 2.0f * half.y * 1.15f;
  Vector3 out = car.GetPosition();
  if (system) system->GetEmitterPointOnBox(&out, car.GetTransform(), centre, centre - half, centre + half);
  return out;
}

// The car the component sits under, looked up by path.
Car* CarSoundOwnerCar(const KENGINE::GameComponent& self) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  // Null without an owner, or when the component at the parent path is not a Car. The components
  // store this result and check it before use.
  return owner ? dynamic_cast<Car*>(owner->GetComponent(self.GetParentPath())) : nullptr;
}

}  // namespace

// --- player engine ----------------------------------------------------------------

EngineSounds::EngineSounds(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                           const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

EngineSounds::~EngineSounds() {
  // The car may already be gone: look it up again rather than trust car_.
  if (Car* car = CarSoundOwnerCar(*this)) {
    // Clears the registration only if it is still this object, so a listener set later by someone
    // else survives.
    if (car->GetGearShiftListener() == this) car->SetGearShiftListener(nullptr);
  }
}

PropertyPath EngineSounds::SettingsPathFor(const PropertyPath& carPath, const Car* car) {
  KCORE::PropertyPool* pool = CarSoundPool();
  auto soundsOf = [&](const KCORE::String& part) {
    return PropertyPath("Data.UpgradeParts.Engine") + PropertyPath(part.c_str()) + PropertyPath("Audio.EngineSounds");
  };
  // The fitted parts, by name: the first that is an engine part with a
  // sound table wins; a car without one uses its own table. A car already
  // set up knows its parts, the default engine part among them; its
  // "Upgrades" names also count (the catalogue may not have been built when
  // the car was).
  if (pool && car) {
    for (const CarUpgradePart& part : car->GetParts().parts) {
      if (!part.Name.IsEmpty() && pool->FindTable(soundsOf(part.Name))) return soundsOf(part.Name);
    }
  }
  // Reads at most 64 names and ends at the first empty one, so a gap hides the names after it.
  for (int i = 0; pool && i < 64; ++i) {
    const KCORE::String part = pool->GetString(carPath + PropertyPath("Upgrades"), KCORE::String(), i);
    if (part.IsEmpty()) break;
    if (pool->FindTable(soundsOf(part))) return soundsOf(part);
  }
  // Returned without checking that the table exists, unlike the part tables above.
  return CarSoundDatabase(carPath) + PropertyPath("Audio.EngineSounds");
}

void EngineSounds::Init() {
  ClientComponent::Init();
  // The car has to be known first: the random seed and the choice of settings table both use it.
  car_ = CarSoundOwnerCar(*this);
  // Seeding with the car's id gives cars with different ids different seeds, while the same id
  // repeats the same draws.
  random_.Seed(0x5EED0000u + static_cast<uint32_t>(car_ ? car_->GetId() : 0));
  AudioSource::Init(SettingsPathFor(GetParentPath(), car_));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  // From here on the car holds a pointer to this component, which the destructor takes back.
  if (car_) car_->SetGearShiftListener(this);
}

void EngineSounds::OnSoundBanksLoaded(const PropertyPath& table) {
  // Gear 0 is skipped because it shares the last curve with gear 6. The remaining gears fill all
  // seven curves: -1 goes to index 0, and 1 to 6 go to their own number.
  for (int gear = -1; gear <= 6; ++gear) {
    if (gear == 0) continue;
    tuning_.gearCurves[CARSOUND::GearCurveIndex(gear)] = CarSoundCurve(table + PropertyPath(CARSOUND::GearCurveKey(gear)));
  }
  tuning_.stateEffectDrop = CarSoundFloatOr(table + PropertyPath("EngineStateEffectDropAmount"), 0.0f);
  tuning_.postShiftTime = CarSoundFloatOr(table + PropertyPath("GearShift.PostGearShiftTime"), 0.0f);
  tuning_.shiftRpmCurve = CarSoundCurve(table + PropertyPath("GearShift.GearShiftRpmCurve"));
  tuning_.postShiftRpmCurve = CarSoundCurve(table + PropertyPath("GearShift.PostGearShiftRpmCurve"));
  // Backfires are switched on by the mere presence of a probability in the table, even if its
  // value is 0.
  tuning_.backfireEnabled = CarSoundFloat(table + PropertyPath("BackFireEventProbability"), &tuning_.backfireProbability);

  start_ = GetEventId("Event_Start");
  engineStart_ = GetEventId("EngineStartSound");
  backfire_ = GetEventId("BackFireEvent");
  rpm_ = GetEventId("RTPC_Rpm");
  load_ = GetEventId("RTPC_Load");
  speed_ = GetEventId("RTPC_VehicleSpeed");
  stateEffect_ = GetEventId("RTPC_EngineStateEffect");
  gear_ = GetEventId("RTPC_PlayerGear");
  torque_ = GetEventId("RTPC_PlayerTorque");
  health_ = GetEventId("RTPC_Health");
  shiftStart_ = GetEventId("GearShift.Event_GearShiftStart");
  postShiftStart_ = GetEventId("GearShift.Event_PostGearShiftStart");
  landing_ = GetEventId("Suspension.Event_SuspensionCrashStart");
  tilt_ = GetEventId("Suspension.RTPC_SuspensionTilt");
  compression_ = GetEventId("Suspension.RTPC_SuspensionCompression");
  // The fly time parameter is named in the global audio settings and not in the car's table, so
  // its id is made from that name. An empty name turns it off.
  const KCORE::String fly = CarSoundString(PropertyPath("Data.Audio.GlobalGameSettings.GlobalFlyTimeParam"));
  flyTime_ = fly.IsEmpty() ? 0 : KAUDIO::AudioEventSystem::GetId(fly.c_str());

  // Gives the parameters a defined start value before the first EndFrame sends real ones.
  for (uint32_t id : {rpm_, load_, speed_, stateEffect_, gear_, torque_, tilt_, compression_}) {
    if (id) SetRtpc(id, 0.0f);
  }
  // Health starts at 1, not 0, and keeps that value as long as the car has no health property.
  if (health_) SetRtpc(health_, 1.0f);
  if (KAUDIO::AudioEventSystem* system = GetAudioEventSystem(); system && flyTime_) {
    system->SetRtpc(KAUDIO::kAllGameObjects, flyTime_, 0.0f);
  }
  // The banks can be loaded again while the sound runs; a second start event would then be posted
  // on top of it.
  if (!IsPlaying()) PostEvent(start_);
}

void EngineSounds::OnResetDone(int, bool) { PostEvent(engineStart_); }
void EngineSounds::OnEngineStart() { PostEvent(engineStart_); }

void EngineSounds::ReloadSettings() {
  // OnSoundBanksLoaded leaves the backfire probability alone when its key is missing, so the old
  // tuning is cleared here.
  tuning_ = CARSOUND::EngineSoundTuning();
  Reload();
}

// Runs the model on input made by the caller instead of the car's state. Road speed and torque are
// sent as 0, and suspension, health and position are not updated.
void EngineSounds::StepWith(const CARSOUND::EngineSoundInput& input) {
  last_ = model_.Step(tuning_, input);
  Send(last_, 0.0f, input.gear, 0.0f);
}

// Turns one model step into engine calls. The trigger flags are true for a single step, so a frame
// must be sent exactly once: skipping it loses its events, and sending it twice repeats them.
void EngineSounds::Send(const CARSOUND::EngineSoundFrame& frame, float speedKmh, int gear, float torque) {
  if (frame.postShiftStart) PostEvent(shiftStart_);
  if (frame.postPostShiftStart) PostEvent(postShiftStart_);
  if (frame.postLanding) PostEvent(landing_);
  if (stateEffect_) SetRtpc(stateEffect_, frame.stateEffect);
  if (frame.setFlyTime && flyTime_) {
    if (KAUDIO::AudioEventSystem* system = GetAudioEventSystem()) {
      // Sent to all game objects, not just this source, so that other sounds can react to the car
      // being in the air.
      system->SetRtpc(KAUDIO::kAllGameObjects, flyTime_, frame.flyTime);
    }
  }
  if (rpm_) SetRtpc(rpm_, frame.rpm);
  if (load_) SetRtpc(load_, frame.load);
  if (speed_) SetRtpc(speed_, speedKmh);
  if (gear_) SetRtpc(gear_, static_cast<float>(gear));
  if (torque_) SetRtpc(torque_, torque);
  // Comes after the parameters, so the backfire is posted with this frame's revs and load already
  // set.
  if (frame.postBackfire) PostEvent(backfire_);
}

void EngineSounds::EndFrame(const KENGINE::FrameRecord& frame) {
  // On a skipped frame the model does not step either, so shift and flight times stand still
  // during a pause.
  if (!IsLoaded() || !car_ || !car_->IsInWorld() || KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  const Car& car = *car_;
  const Engine& engine = car.GetDrivetrain().engine;
  CARSOUND::EngineSoundInput in;
  in.dt = frame.gameTime.frameSpanSeconds;
  in.rpm = car.GetRpm();
  in.idleRpm = engine.IdleRpm;
  in.redlineRpm = engine.RedLineRpm;
  in.throttle = car.GetThrottle();
  // The output torque serves as engine load. The model scales it by 0.0002, so 2500 adds 0.5.
  in.engineLoad = engine.outputTorque;
  in.gear = car.GetCurrentGear();
  in.anyTyreInContact = CarSoundAnyContact(car);
  // Drawn on every frame that gets this far, whether or not a backfire is possible, so the
  // sequence depends on the number of frames.
  in.backfireDraw = random_.NextFloat();
  last_ = model_.Step(tuning_, in);

  // Suspension: tilt across the sides, mean compression.
  float sums[2] = {0.0f, 0.0f};
  int counts[2] = {0, 0};
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    if (!car.GetTireModel(slot).inUse) continue;
    // The cast is needed just to reach the accessor; the wheel is read and not changed.
    const WheelSuspension& wheel = const_cast<Car&>(car).GetSuspension().wheels[slot];
    // A rest length of about 0 counts as ratio 0 instead of dividing by it.
    const float ratio = wheel.restLength > 1e-6f ? wheel.length / wheel.restLength : 0.0f;
    // The lowest bit of the slot number picks the side. Odd slots at 0.9 and 0.7 average 0.8, even
    // slots at 0.6 and 0.6 average 0.6: the tilt is 0.2 and the compression 2.8 / 4 = 0.7.
    sums[slot & 1] += ratio;
    ++counts[slot & 1];
  }
  const float odd = counts[1] ? sums[1] / static_cast<float>(counts[1]) : 0.0f;
  const float even = counts[0] ? sums[0] / static_cast<float>(counts[0]) : 0.0f;
  const int all = counts[0] + counts[1];
  if (tilt_) SetRtpc(tilt_, odd - even);
  if (compression_) SetRtpc(compression_, all ? (sums[0] + sums[1]) / static_cast<float>(all) : 0.0f);

  float health = 0.0f;
  // Without a health property nothing is sent, and the last value stays in force.
  if (health_ && CarSoundFloat(GetParentPath() + PropertyPath("DamageRules.HealthLevel"), &health)) {
    SetRtpc(health_, health);
  }
  SetPosition(CarSoundEmitter(GetAudioEventSystem(), car, true));
  Send(last_, CarSoundSpeedKmh(car), in.gear, engine.outputTorque);
}

// --- AI engine --------------------------------------------------------------------

EngineSoundsAI::EngineSoundsAI(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void EngineSoundsAI::Init() {
  ClientComponent::Init();
  car_ = CarSoundOwnerCar(*this);
  KENGINE::GameClientServerBase* owner = GetOwner();
  // The reference for relative speed is looked up once, here. If "Cars.Car0" is not there at this
  // point, EndFrame leaves out the relative speed.
  reference_ = owner ? dynamic_cast<Car*>(owner->GetComponent(PropertyPath("Cars.Car0"))) : nullptr;
  AudioSource::Init(CarSoundDatabase(GetParentPath()) + PropertyPath("AudioAI.EngineSounds"));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

void EngineSoundsAI::OnSoundBanksLoaded(const PropertyPath& table) {
  rpmCurve_ = CarSoundCurve(table + PropertyPath("RpmCurve"));
  transitionTime_ = CarSoundFloatOr(table + PropertyPath("LoadTransitionTimer"), 0.0f);
  crashReactionTime_ = CarSoundFloatOr(table + PropertyPath("CrashReactionTime"), 0.0f);
  // Most settings fall back to 0, but a crash speed of 0 would make nearly any contact count as a
  // crash, so this one has its own default.
  crashReactionSpeed_ = CarSoundFloatOr(table + PropertyPath("CrashReactionSpeed"), kDefaultCrashReactionSpeed);
  rpmMin_ = CarSoundFloatOr(table + PropertyPath("Limits.RpmMin"), 0.0f);
  rpmMax_ = CarSoundFloatOr(table + PropertyPath("Limits.RpmMax"), 0.0f);
  loadMin_ = CarSoundFloatOr(table + PropertyPath("Limits.LoadMin"), 0.0f);
  loadMax_ = CarSoundFloatOr(table + PropertyPath("Limits.LoadMax"), 1.0f);
  start_ = GetEventId("Event_Start");
  engineStart_ = GetEventId("EngineStartSound");
  rpm_ = GetEventId("RTPC_Rpm");
  loadRtpc_ = GetEventId("RTPC_Load");
  speed_ = GetEventId("RTPC_VehicleSpeed");
  relativeSpeedRtpc_ = GetEventId("RTPC_VehicleRelativeSpeed");
  flyTime_ = GetEventId("RTPC_FlyTime");
  crashRtpc_ = GetEventId("RTPC_CrashReaction");
  for (uint32_t id : {rpm_, loadRtpc_, speed_, relativeSpeedRtpc_, flyTime_, crashRtpc_}) {
    if (id) SetRtpc(id, 0.0f);
  }
  if (!IsPlaying()) PostEvent(start_);
}

void EngineSoundsAI::OnEngineStart() { PostEvent(engineStart_); }

void EngineSoundsAI::OnCarContact(Car*, KC::Body*, const KC::Contact& contact) {
  // Counts only the speed along the contact normal, so scraping along a wall adds little. The
  // absolute value below makes the direction of the normal irrelevant.
  const float closing = (contact.velocity1 - contact.velocity2).Dot(contact.normal);
  // Also a NaN from a broken contact is no crash.
  if (!(std::fabs(closing) >= crashReactionSpeed_)) return;
  OnCrash();
}

void EngineSoundsAI::OnCrash() {
  // The timer is started first, whether or not the table has the parameter. The parameter goes to
  // 1 for a new reaction and back to 0 in EndFrame when the timer runs out.
  if (crash_.OnCrash(crashReactionTime_) && crashRtpc_) SetRtpc(crashRtpc_, 1.0f);
}

void EngineSoundsAI::EndFrame(const KENGINE::FrameRecord& frame) {
  if (!IsLoaded() || !car_ || !car_->IsInWorld() || KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  const Car& car = *car_;
  const Engine& engine = car.GetDrivetrain().engine;
  const float dt = frame.gameTime.frameSpanSeconds;
  const float rpm = CARSOUND::ShapedRpm(rpmCurve_, CARSOUND::RawRpm(car.GetRpm(), engine.IdleRpm, engine.RedLineRpm));
  float load = load_.Step(dt, car.GetThrottle(), transitionTime_, loadMin_, loadMax_);
  if (!CarSoundAnyContact(car)) {
    // Sends 0 in the air, below the floor of 0.1 that load_ keeps. load_ itself goes on following
    // the throttle, so the load is up to date on landing.
    load = 0.0f;
    if (flyTime_) SetRtpc(flyTime_, 1.0f);
  } else if (flyTime_) {
    SetRtpc(flyTime_, 0.0f);
  }
  SetPosition(CarSoundEmitter(GetAudioEventSystem(), car, false));
  if (rpm_) SetRtpc(rpm_, rpm);
  if (loadRtpc_) SetRtpc(loadRtpc_, load);
  if (speed_) SetRtpc(speed_, CarSoundSpeedKmh(car));
  // The timer must be stepped before the id is tested; with the order swapped it would stand still
  // for tables without this parameter.
  if (crash_.Step(dt) && crashRtpc_) SetRtpc(crashRtpc_, 0.0f);
  // The reference car has no speed relative to itself, so its parameter stays at the 0 set on
  // loading.
  if (reference_ && reference_ != car_) {
    // The previous result is fed back in, which smooths sudden changes over several frames.
    relativeSpeed_ = CARSOUND::RelativeSpeedStep(car.GetPosition(), car.GetVelocity(), reference_->GetPosition(),
                                                 reference_->GetVelocity(), relativeSpeed_);
    if (relativeSpeedRtpc_) SetRtpc(relativeSpeedRtpc_, relativeSpeed_);
  }
}

// --- tyres ------------------------------------------------------------------------

SurfaceSounds::SurfaceSounds(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void SurfaceSounds::Init() {
  ClientComponent::Init();
  car_ = CarSoundOwnerCar(*this);
  KENGINE::GameClientServerBase* owner = GetOwner();
  // May be null, in which case SurfaceTypeOf reports type 0 for any tyre in contact.
  tireEffect_ = owner ? dynamic_cast<TireEffect*>(owner->GetComponent(GetParentPath() + PropertyPath("TireEffect")))
                      : nullptr;
  KCORE::PropertyPool* pool = CarSoundPool();
  const bool* human = pool ? pool->GetValuePtr<bool>(GetFullPath() + PropertyPath("IsHuman")) : nullptr;
  // A missing property counts as not human. The flag picks the settings table here and the set of
  // tyre effect entries later.
  human_ = human && *human;
  AudioSource::Init(CarSoundDatabase(GetParentPath()) +
                    PropertyPath(human_ ? "Audio.SurfaceSounds" : "AudioAI.SurfaceSounds"));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

void SurfaceSounds::OnSoundBanksLoaded(const PropertyPath& /*table*/) {
  start_ = GetEventId("Event_Start");
  slide_ = GetEventId("RTPC_Slide");
  wheelSpin_ = GetEventId("RTPC_WheelSpin");
  generalSkid_ = GetEventId("RTPC_GeneralSkid");
  brake_ = GetEventId("RTPC_Brake");
  surfaceRtpc_ = GetEventId("RTPC_SurfaceType");
  speed_ = GetEventId("RTPC_VehicleSpeed");
  for (uint32_t id : {slide_, wheelSpin_, generalSkid_, brake_, surfaceRtpc_, speed_}) {
    if (id) SetRtpc(id, 0.0f);
  }
  if (!IsPlaying()) PostEvent(start_);
}

// The last tyre in slot order that touches the ground decides. With contacts of type 2 and then 5
// the result is 5; with no contact the previous type is returned, so it does not change during a
// jump.
uint32_t SurfaceSounds::SurfaceTypeOf(const TireEffect* effect, bool human, const TyreSurface* tyres, int count,
                                      uint32_t previous) {
  uint32_t type = previous;
  for (int slot = 0; slot < count; ++slot) {
    if (!tyres[slot].contact) continue;
    const int32_t index =
        effect ? effect->GetEntry(static_cast<int>(tyres[slot].surface % TireEffect::kSurfaces), !human).soundSurfaceIndex
               : 0;
    // Negative indices become 0, because the type is unsigned.
    type = index > 0 ? static_cast<uint32_t>(index) : 0u;
  }
  return type;
}

void SurfaceSounds::EndFrame(const KENGINE::FrameRecord& frame) {
  if (!IsLoaded() || !car_ || !car_->IsInWorld() || KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  Car& car = *car_;
  CARSOUND::SkidPair pairs[Car::kTireSlots];
  TyreSurface surfaces[Car::kTireSlots];
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car.GetTireModel(slot);
    // Such a slot keeps its default entries in both arrays, and its contact flag is not set.
    if (!tire.inUse || !tire.contact) continue;
    // The limit of 12 matches the division by 12 in AggregateSkids, which keeps wheel spin and
    // brake between -1 and 1.
    pairs[slot].longitudinal = std::min(std::max(tire.slipSpeed, -12.0f), 12.0f);
    pairs[slot].lateral = tire.lateralSpeed;
    surfaces[slot].contact = true;
    surfaces[slot].surface = car.GetSuspension().contacts[slot].surface;
  }
  skid_ = CARSOUND::AggregateSkids(pairs, Car::kTireSlots);
  // Passing in the last type lets it persist while no tyre has contact.
  surfaceType_ = SurfaceTypeOf(tireEffect_, human_, surfaces, Car::kTireSlots, surfaceType_);
  if (surfaceRtpc_) SetRtpc(surfaceRtpc_, static_cast<float>(surfaceType_));
  if (slide_) SetRtpc(slide_, skid_.slide);
  if (wheelSpin_) SetRtpc(wheelSpin_, skid_.wheelSpin);
  if (generalSkid_) SetRtpc(generalSkid_, skid_.generalSkid);
  if (brake_) SetRtpc(brake_, skid_.brake);
  if (speed_) SetRtpc(speed_, CarSoundSpeedKmh(car));
  const KCORE::Matrix4 transform = car.GetTransform();
  // The tyre sound sits 6 units from the car's position, against the direction of the third row of
  // its transform, and not on the car's box like the engine sounds.
  SetPosition(car.GetPosition() - transform.GetRow3(2) * 6.0f);
}

}  // namespace KGAME
