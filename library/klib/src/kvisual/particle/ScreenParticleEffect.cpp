/*
 * Emits particles placed in screen space, in a burst at the start and then by elapsed time or
 * distance moved. LoadProperties turns the settings into members and hands the type data to the
 * manager under typeIndex_. Start claims an instance, and Update runs Emit, which works out how
 * many particles are due. EmitParticle then chooses lifetime, velocity and place, and AddParticle
 * fills the record the manager receives. When the emitter is far from the camera, another effect
 * linked through lodEffect_ can do the emitting, while the instance stays with the effect that was
 * started.
 */
#include <algorithm>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/particle/ParticleEffects.h"
#include "kvisual/particle/ParticleManager.h"

namespace KVISUAL {

namespace {

// Upper limit for one burst or one step, so that a long step or a huge rate cannot stall the
// frame.
constexpr int32_t kScreenEffectEmitLimit = 4096;

int32_t ScreenEffectCount(float value) {
  // Written as a negated test so that NaN also gives 0. The limit is compared as a float before
  // the cast, because converting an oversized float to an integer is undefined. 2.9 gives 2.
  if (!(value > 0.0f)) return 0;
  return value >= float(kScreenEffectEmitLimit) ? kScreenEffectEmitLimit : static_cast<int32_t>(value);
}

float ScreenEffectThreadUnit() { return EffectRandomUnit(EffectRandomNext(EffectThreadRandomState())); }

float ScreenEffectLength(const KCORE::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

ScreenParticleEffect::ScreenParticleEffect() { instances_.Init(64, 1); }
ScreenParticleEffect::~ScreenParticleEffect() = default;

void ScreenParticleEffect::Init() {
  // The index is allocated once and reused by a later Init. It is needed before LoadProperties
  // runs, which stores the static data under it. Without a manager it stays kNoParticleType and
  // AddParticle drops every particle.
  if (typeIndex_ == kNoParticleType)
    if (ParticleManager* manager = ParticleManager::GetInstance())
      typeIndex_ = manager->AllocateScreenStaticIndex(TablePathText(GetProperties()).c_str());
  EffectBase::Init();
}

void ScreenParticleEffect::LoadProperties() {
  const std::string name = TablePathText(GetProperties());
  ParticleSettingReader r(GetProperties(), name.c_str());
  emitsPerSecond_ = r.Float("EmitsPerSecond", 0.0f);
  // The interval falls back to 1 for a rate of zero or less, which avoids a division by zero; Emit
  // tests the rate itself before it counts anything.
  secondsPerEmit_ = emitsPerSecond_ > 0.0f ? 1.0f / emitsPerSecond_ : 1.0f;
  emitsPerMeter_ = r.Float("EmitsPerMeter", 0.0f);
  metersPerEmit_ = emitsPerMeter_ > 0.0f ? 1.0f / emitsPerMeter_ : 1.0f;
  const float lod = r.Float("LodDistance", 0.0f);
  // Kept squared because Emit and SelectLod compare squared distances. With no distance set, the
  // limit is so large that the effect practically never hands over.
  lodDistanceSq_ = lod > 0.0f ? lod * lod : 1.0e9f;
  const KCORE::Vector2 spread = r.Vec2("EmitSpread", KCORE::Vector2());
  emitSpreadMin_ = spread.x;
  emitSpreadMax_ = spread.y;
  emitCells_ = r.Vec4s("EmitCells");
  emitsAtStart_ = r.Int("EmitsAtStart", 0);
  const KCORE::Vector2 life = r.Vec2("LifetimeMinMax", KCORE::Vector2(1.0f, 1.0f));
  lifetimeMin_ = life.x;
  // Stored as minimum and width, so a random unit u gives min + u * range: a setting of (1, 3)
  // becomes 1 and 2.
  lifetimeRange_ = life.y - life.x;
  color_ = r.Colour("Color", 0xFFFFFFFFu);
  const KCORE::Vector2 inherit = r.Vec2("InheritVelMinMax", KCORE::Vector2());
  inheritVelocityMin_ = inherit.x;
  inheritVelocityMax_ = inherit.y;
  const KCORE::Vector2 speed = r.Vec2("InitialVelocityMinMax", KCORE::Vector2());
  initialSpeedMin_ = speed.x;
  initialSpeedRange_ = speed.y - speed.x;
  collide_ = r.Bool("Collide", false) ? 1u : 0u;
  const KCORE::Vector2 weight =
      r.Vec2("DistanceWeightMinMax", KCORE::Vector2(3.4028235e38f, 3.4028235e38f), false);
  distanceWeightMin_ = weight.x;
  distanceWeightMax_ = weight.y;
  emitAreaSize_ = r.Float("EmitAreaSize", 0.1f, false);
  glare_ = r.Bool("Glare", false, false);
  useEmitterLocation_ = r.Bool("UseEmitterLocation", false, false) ? 1u : 0u;
  const std::string lodName = r.Text("LodName");
  // Cleared first, so a reload without a usable LodName leaves no old link behind.
  lodEffect_ = nullptr;
  if (EffectManager* manager = EffectManager::GetCurrent(); manager && !lodName.empty()) {
    // An effect of another kind casts to null and leaves the chain empty.
    ScreenParticleEffect* next = dynamic_cast<ScreenParticleEffect*>(manager->GetEffect(lodName.c_str()));
    // Follows the chain from the new link and refuses it if an effect turns up twice. This effect
    // is in the list from the start, so A to B to A is cut when A is reached again. The size test
    // also bounds the walk.
    std::vector<const ScreenParticleEffect*> seen{this};
    for (const ScreenParticleEffect* k = next; k; k = k->lodEffect_) {
      if (std::find(seen.begin(), seen.end(), k) != seen.end() || seen.size() > 256) {
        KCORE::DebugOut("Particle effect \"%s\": the level-of-detail chain through \"%s\" comes back round; cut here\n",
                        name.c_str(), lodName.c_str());
        next = nullptr;
        break;
      }
      seen.push_back(k);
    }
    lodEffect_ = next;
  }
  const KCORE::Vector4 tilt = r.Vec4("LocalOrientationXYMinMax", KCORE::Vector4(), false);
  localOrientationRange_[0] = tilt.x;
  localOrientationRange_[1] = tilt.y;
  localOrientationRange_[2] = tilt.z;
  localOrientationRange_[3] = tilt.w;
  const KCORE::CubicCurve none;
  type_.sizeCurve = r.Curve("Size", none);
  type_.angleCurve = r.Curve("AngleAnimation", none);
  type_.imageCurve = r.Curve("ImageAnimation", none);
  type_.glareSunFactorMultiplier = r.Float("GlareSunFactorMultiplier", 1.0f, false);
  type_.glareAdditionalPower = r.Float("GlareAdditionalPower", 15.0f, false);
  type_.unused[0] = type_.unused[1] = 0.0f;
  const ParticleImageCells cells =
      PackParticleImage(r.Vec2("ImageXY", KCORE::Vector2()), r.Vec2("ImageSize", KCORE::Vector2(1.0f, 1.0f)));
  type_.imageRange = cells.range;
  type_.imageSize = cells.size;
  ParticleTypeCommon common;
  // The manager receives the size curve in both records, so the setting is read once and copied.
  common.sizeCurve = type_.sizeCurve;
  common.dampingCurve = r.Curve("VelocityDamp", none);
  common.maxBounceCount = 0;
  common.disableBouncesAfterMaxBounces = 0;
  common.maxBounceDeviation = 0.0f;
  if (ParticleManager* manager = ParticleManager::GetInstance()) manager->SetScreenStaticData(typeIndex_, common, type_);
  look_.Read(r);
  // Taken last, after look_ has done its own reads with the same reader.
  missing_ = r.GetMissing();
}

void ScreenParticleEffect::Forget(const EffectBase* gone) {
  // lodEffect_ is a bare pointer to an effect owned elsewhere, so it has to be dropped when that
  // effect goes away.
  if (lodEffect_ == gone) lodEffect_ = nullptr;
}

// Returns the first effect in the chain whose own limit lies beyond distanceSq, or null when the
// distance is past them all, in which case nothing is emitted. The step count bounds the walk.
ScreenParticleEffect* ScreenParticleEffect::SelectLod(float distanceSq) {
  ScreenParticleEffect* e = this;
  for (uint32_t k = 0; e && k < 256; ++k, e = e->lodEffect_)
    if (distanceSq < e->lodDistanceSq_) return e;
  return nullptr;
}

// Scales the time-based rate, from 1 up to the minimum distance down to 0 at the maximum. With
// limits 10 and 30, a distance of 15 gives 1 - 5 / 20 = 0.75. If the limits are equal, the fade
// takes one unit past them; the default pair is so large that the weight stays 1.
float ScreenParticleEffect::DistanceWeight(float cameraDistance) const {
  if (!useEmitterLocation_) return 1.0f;
  const float lo = distanceWeightMin_, hi = distanceWeightMax_;
  const float beyond = std::max(cameraDistance - lo, 0.0f);
  const float x = lo < hi ? beyond / (hi - lo) : beyond;
  return 1.0f - std::min(x, 1.0f);
}

bool ScreenParticleEffect::Start(EffectDataHandle* handle, const KENGINE::FrameRecord&, EffectContext* context) {
  if (!handle || !instances_.HasRoom(1)) return false;
  KCORE::Vector3 position;
  if (context && context->transform) position = context->transform->GetTranslation();
  instances_.Allocate(*handle, 1);
  Instance* instance = instances_.Get(*handle);
  if (!instance) return false;
  *instance = Instance();
  // The first step measures movement from here rather than from a default position.
  instance->lastPosition = position;
  // Bit 0x40000000 marks an instance that has not emitted yet; the first Emit clears it and fires
  // the starting burst.
  handle->value = (handle->value & 0xF1FFFFFFu) | 0x41000000u;
  return true;
}

void ScreenParticleEffect::Stop(EffectDataHandle* handle) {
  if (handle && handle->IsValid()) instances_.Release(*handle);
}

void ScreenParticleEffect::Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame,
                                  EffectContext* context) {
  Emit(handle, frame.gameTime.tickStepSeconds, context);
}

void ScreenParticleEffect::Emit(EffectDataHandle* handle, float dt, EffectContext* context) {
  if (!handle || !context) return;
  const bool first = (handle->value & 0x40000000u) != 0;
  handle->value &= ~0x40000000u;
  Instance* instance = instances_.Get(*handle);
  if (!instance) return;
  EffectContext c = *context;
  c.extra = 0xFFFFFFFFu;
  const KCORE::Vector3 v1 = context->velocity ? *context->velocity : KCORE::Vector3();
  KCORE::Matrix4 m = context->transform ? *context->transform : KCORE::Matrix4();
  const KCORE::Vector3 p = m.GetTranslation();
  // p keeps the place, and the matrix passed on to EmitParticle only turns directions.
  m.SetTranslation(KCORE::Vector3());
  const KCORE::Vector3 l = instance->lastPosition;
  const KCORE::Vector3 dv = p - l;
  const float dist = ScreenEffectLength(dv);
  // Both reciprocals fall back to 1, so an emitter at rest or a step of zero length does not
  // divide by zero.
  const float invDist = dist > 0.0f ? 1.0f / dist : 1.0f;
  const float invDt = dt > 0.0f ? 1.0f / dt : 1.0f;
  ParticleManager* manager = ParticleManager::GetInstance();
  KCORE::Vector3 cam(0.0f, 0.0f, 1.0f);
  float camDist = 0.0f;
  if (useEmitterLocation_ && manager) {
    cam = manager->ToCameraSpace(0, p);
    camDist = ScreenEffectLength(cam);
  }
  // From here on e supplies rates, intervals, lifetimes and looks, while this effect keeps the
  // instance, the distance weight and the tilt.
  ScreenParticleEffect* e = this;
  if (useEmitterLocation_) {
    const KCORE::Vector3 toCamera = (manager ? manager->GetEmitterCamera(0).position : KCORE::Vector3()) - p;
    const float d2 = toCamera.x * toCamera.x + toCamera.y * toCamera.y + toCamera.z * toCamera.z;
    // Past its own limit this effect passes the work to the first one in the chain that still
    // covers the distance; if there is none, nothing is emitted.
    if (!(d2 < lodDistanceSq_)) {
      if (!lodEffect_) return;
      e = lodEffect_->SelectLod(d2);
      if (!e) return;
    }
  }
  const float rate = e->emitsPerSecond_ * DistanceWeight(camDist);
  const float u1 = ScreenEffectThreadUnit(), u2 = ScreenEffectThreadUnit();
  // Degrees become radians. The tilt is drawn once per call and stored in this effect, so all
  // particles of one step share it even when e is another effect.
  orientationAngleX_ = (localOrientationRange_[0] + u1 * (localOrientationRange_[1] - localOrientationRange_[0])) *
                       0.017453292f;
  orientationAngleZ_ = (localOrientationRange_[2] + u2 * (localOrientationRange_[3] - localOrientationRange_[2])) *
                       0.017453292f;
  float t;
  if (first) {
    const int32_t burst = std::min(e->emitsAtStart_, kScreenEffectEmitLimit);
    for (int32_t k = 0; k < burst; ++k) e->EmitParticle(cam, m, v1, 0.0f, &c, *this);
    // After a burst the next particle waits a full interval. Without one the interval counts as
    // already elapsed: at 10 per second and dt 0.05, t = 0.1 gives 1.5, so one particle is emitted
    // right away.
    t = e->emitsAtStart_ > 0 ? 0.0f : e->secondsPerEmit_;
    if (rate <= 0.0f && e->emitsPerMeter_ < 0.0f) {
      instances_.Release(*handle);
      return;
    }
  } else {
    t = instance->timeSinceEmit;
  }
  // A rate of zero or less also clears its accumulator, so nothing builds up for later.
  const float dAcc = e->emitsPerMeter_ > 0.0f ? dist + instance->distanceSinceEmit : 0.0f;
  const int32_t nDist = ScreenEffectCount(e->emitsPerMeter_ * dAcc);
  const float tAcc = rate > 0.0f ? t + dt : 0.0f;
  const int32_t nTime = ScreenEffectCount(rate * tAcc);
  // The two counts are not added: the larger one decides the spacing, and a tie goes to distance.
  if (nTime > nDist) {
    const float step = e->secondsPerEmit_ * invDt;
    // f is the part of the step at which a particle is due, and age is the time it has lived by
    // the end of it. At 100 per second with full weight, t = 0.007 and dt = 0.035 give 4 particles
    // aged 0.032, 0.022, 0.012 and 0.002.
    float f = (e->secondsPerEmit_ - t) * invDt;
    KCORE::Vector3 q;
    float age = 0.0f;
    for (int32_t k = 0; k < nTime; ++k, f += step) {
      // The point on the path is not passed on; it only serves to measure how far the emitter
      // moved after the last particle.
      q = l + dv * f;
      age = dt - f * dt;
      e->EmitParticle(cam, m, v1, age, &c, *this);
    }
    instance->distanceSinceEmit = ScreenEffectLength(p - q);
    instance->timeSinceEmit = dt - age;
  } else if (nDist > 0) {
    const float step = e->metersPerEmit_ * invDist;
    // With 2 per metre, 1.2 moved and 0.1 carried over, 1.3 gives 2 particles, at f = 0.33 and
    // 0.75, and 0.3 is carried on.
    float f = (e->metersPerEmit_ - instance->distanceSinceEmit) * invDist;
    float age = 0.0f;
    for (int32_t k = 0; k < nDist; ++k, f += step) {
      age = dt - f * dt;
      e->EmitParticle(cam, m, v1, age, &c, *this);
    }
    instance->distanceSinceEmit = dAcc - float(nDist) * e->metersPerEmit_;
    instance->timeSinceEmit = dt - age;
  } else {
    // Nothing was due, so both accumulators carry over to the next step.
    instance->distanceSinceEmit = dAcc;
    instance->timeSinceEmit = tAcc;
  }
  instance->lastPosition = p;
  instance->age += dt;
}

// Called on the effect that emits; tilt is the effect that was started and lends its angles. A
// particle can still be dropped here, so a call does not guarantee one.
void ScreenParticleEffect::EmitParticle(const KCORE::Vector3& cam, const KCORE::Matrix4& rotation,
                                        const KCORE::Vector3& velocity, float age, EffectContext* context,
                                        ScreenParticleEffect& tilt) {
  (void)context;
  ParticleManager* manager = ParticleManager::GetInstance();
  float sx = 0.0f, sy = 0.0f;
  bool behind = false;
  if (useEmitterLocation_) {
    const float length = ScreenEffectLength(cam);
    // Turns the emitter's direction in camera space into a screen position by dividing by the sine
    // of the view angle: a component equal to that sine lands on 1. Zero sines and a zero aspect
    // are caught beforehand.
    const KCORE::Vector3 n = length > 0.0f ? cam * (1.0f / length) : KCORE::Vector3(0.0f, 0.0f, 1.0f);
    behind = n.z < 0.0f;
    const ParticleCameraBlock camera = manager ? manager->GetEmitterCamera(0) : ParticleCameraBlock();
    const float aspect = camera.aspect != 0.0f ? camera.aspect : 1.0f;
    const float sinX = std::sin(camera.fov), sinY = std::sin(camera.fov / aspect);
    sx = sinX != 0.0f ? n.x / sinX : 0.0f;
    sy = sinY != 0.0f ? n.y / sinY : 0.0f;
  }
  const float l = lifetimeMin_ + NextUnit() * lifetimeRange_;
  // The floor of 0.01 keeps the later division by lifetime finite, and 100 is the ceiling.
  // Negative lifetimes all become -1, so they reach AddParticle as one value.
  const float lifetime = l < 0.0f ? -1.0f : l <= 0.01f ? 0.01f : l >= 100.0f ? 100.0f : l;
  const float spread = emitSpreadMin_ + NextUnit() * (emitSpreadMax_ - emitSpreadMin_);
  const float phi = NextUnit() * 6.2831855f;
  // Spread runs from 0, in the local xy plane, to 1, along local z; 0.5 gives 45 degrees. phi
  // turns the direction around z.
  const float theta = spread * 1.5707964f;
  const KCORE::Vector3 d(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
  KCORE::Matrix4 mc;
  KCORE::Matrix4::Multiply(mc, rotation,
                           KCORE::Matrix4::RotationEuler(tilt.orientationAngleX_, 0.0f, tilt.orientationAngleZ_));
  const KCORE::Vector3 w = mc.GetRow3(0) * d.x + mc.GetRow3(1) * d.y + mc.GetRow3(2) * d.z;
  const float wl = ScreenEffectLength(w);
  // Normalised again, so scale in the emitter's matrix does not change the speed.
  const KCORE::Vector3 dir = wl > 0.0f ? w * (1.0f / wl) : KCORE::Vector3(0.0f, 0.0f, 1.0f);
  const float speed = initialSpeedMin_ + NextUnit() * initialSpeedRange_;
  const float k1 = inheritVelocityMin_ + ScreenEffectThreadUnit() * (inheritVelocityMax_ - inheritVelocityMin_);
  const KCORE::Vector3 v = dir * speed + velocity * k1;
  const uint32_t count = static_cast<uint32_t>(emitCells_.size());
  const float u = NextUnit();
  KCORE::Vector3 position;
  if (count > 0) {
    uint32_t i = static_cast<uint32_t>(u * float(count));
    // Keeps the index on the last cell if the product rounds up to count.
    if (i >= count - 1) i = count - 1;
    const KCORE::Vector4& cell = emitCells_[i];
    if (!useEmitterLocation_) {
      const float a = NextUnit(), b = NextUnit();
      // A cell holds its low corner in x, y and its high corner in z, w. From -1 to 1, a draw of
      // 0.25 gives -0.5.
      position = KCORE::Vector3(cell.x + a * (cell.z - cell.x), cell.y + b * (cell.w - cell.y), 0.0f);
    } else {
      const float angle = ScreenEffectThreadUnit() * 6.2831855f;
      // The radius is drawn evenly, so points crowd towards the centre of the disc.
      const float radius = ScreenEffectThreadUnit() * emitAreaSize_;
      position = KCORE::Vector3(sx + std::cos(angle) * radius, sy + std::sin(angle) * radius, 0.0f);
      // Only the cell drawn above counts: a point that lies in a different cell is dropped too.
      if (position.x < cell.x || position.x > cell.z || position.y < cell.y || position.y > cell.w) return;
    }
  }
  // Tested after the random draws, so an emitter behind the camera uses up as many as a visible
  // one; moving this up would change the sequence for later particles.
  if (behind) return;
  AddParticle(lifetime, position, v, age);
}

// Expects a lifetime other than zero, which the limits in EmitParticle ensure. Without a manager
// or a type index the particle is dropped.
void ScreenParticleEffect::AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity,
                                       float age) {
  const float angle = look_.angleMin + NextUnit() * look_.angleRange;
  const float t1 = ScreenEffectThreadUnit(), t2 = ScreenEffectThreadUnit();
  ParticleManager* manager = ParticleManager::GetInstance();
  if (!manager || typeIndex_ == kNoParticleType) return;
  const float tick = manager->GetTickSeconds();
  Particle p;
  p.position = position;
  // The type index shares this word with the flags, so the mask keeps it out of their bits.
  p.flags = (typeIndex_ & ParticleFlags::TypeMask) | (glare_ ? ParticleFlags::Glare : 0u) |
            (look_.angleFromVelocity == 1 ? ParticleFlags::AngleFromVelocity : 0u) |
            (collide_ == 1 ? ParticleFlags::Collide : 0u);
  // Velocity is stored per tick: 3 units per second at a tick of 1/60 s becomes 0.05.
  p.velocity = velocity * tick;
  // Age is a fraction of the lifetime: 0.5 s of 2 s is stored as 0.25. A particle due early in the
  // step therefore starts further along its curves.
  p.age = age / lifetime;
  p.acceleration = look_.worldGravity * tick;
  p.restitution = look_.restitution;
  p.inverseLifetime = 1.0f / lifetime;
  p.color = color_;
  p.angle = angle;
  p.sizeScale = ParticleSizeScale(look_.sizeScaleMin + t1 * (look_.sizeScaleMax - look_.sizeScaleMin));
  p.fadeIn = ParticleUnitByte(look_.fadeIn);
  p.fadeOut = ParticleUnitByte(look_.fadeOut);
  // The particle is tied to no transform slot, so it does not follow the emitter once it is added.
  p.transformSlot = kNoTransformSlot;
  p.spinScale = ParticleSpinByte(look_.spinScaleMin + t2 * (look_.spinScaleMax - look_.spinScaleMin));
  manager->AddScreen(0, p);
}

}  // namespace KVISUAL
