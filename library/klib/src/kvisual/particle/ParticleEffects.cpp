/*
 * Turns authored effect settings into particle spawn records for the billboard and mesh pipes. A
 * setting reader pulls typed values out of a property table and gathers the required keys it did
 * not find. The shared base keeps one small instance per running effect, and on each update it
 * works out how many particles elapsed time or travelled distance calls for and places them along
 * the path since the last update. EmitParticle draws lifetime, direction, speed and offset, then
 * hands over to the derived kind's AddParticle, which fills a spawn record for the
 * ParticleManager. Init must have obtained a type index before that, because AddParticle returns
 * without spawning while there is none.
 */
#include "kvisual/particle/ParticleEffects.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/Color.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/particle/ParticleManager.h"

namespace KVISUAL {

namespace {

// Data could ask for any number of particles in one frame; the pipes hold
// 204 pending emissions a tick, so nothing past this is ever kept.
constexpr int32_t kParticleEmitLimit = 4096;
// Bounds both the chain check in ResolveLod and the walk in SelectLod, so neither loop can run on
// without end.
constexpr uint32_t kParticleLodChainLimit = 256;

// Asks for a single, non-array block of T's property type and returns the address of its first
// value, or null when there is no such block. The pointer refers to the value where the block
// keeps it, so callers copy it straight away.
template <typename T>
const T* ParticleSettingValue(const KCORE::PropertyTable& table, const char* key) {
  KCORE::PropertyBlockBase* block = FindSetting(table, key, KCORE::PropertyTypeOf<T>::value, false);
  return block ? static_cast<const T*>(block->GetValueAddress(0)) : nullptr;
}

float ParticleEffectLength(const KCORE::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Turns d by treating the first three rows of m as the images of the x, y and z axes. The
// translation row takes no part, and d = (0, 0, 1) returns row 2 itself.
KCORE::Vector3 ParticleEffectRows(const KCORE::Matrix4& m, const KCORE::Vector3& d) {
  return m.GetRow3(0) * d.x + m.GetRow3(1) * d.y + m.GetRow3(2) * d.z;
}

// Truncates and clamps to 0..4096, so 2.9 gives 2 and 1e9 gives 4096. The negated comparison sends
// NaN to 0 as well, and the upper bound is tested before the cast because converting an
// out-of-range float to an integer is undefined.
int32_t ParticleEmitCount(float value) {
  if (!(value > 0.0f)) return 0;
  return value >= float(kParticleEmitLimit) ? kParticleEmitLimit : static_cast<int32_t>(value);
}

// Steps the state that EffectThreadRandomState returns. Adding, removing or moving a draw changes
// the values that later draws on the same state receive.
float ParticleThreadUnit() { return EffectRandomUnit(EffectRandomNext(EffectThreadRandomState())); }

}  // namespace

// ---------------------------------------------------------------------------
// Settings.

ParticleSettingReader::~ParticleSettingReader() {
  // Reporting from the destructor gathers the misses of a whole load into one message. The
  // separator is empty for the first key and a comma and space for the rest.
  if (missing_.empty()) return;
  std::string keys;
  for (const std::string& k : missing_) keys += (keys.empty() ? "" : ", ") + k;
  KCORE::DebugOut("Particle effect \"%s\": missing settings %s; their defaults are used\n", effectName_.c_str(),
                  keys.c_str());
}

// Optional keys are dropped here, so missing_ and the destructor's message name required keys
// only.
void ParticleSettingReader::Missing(const char* key, bool required) {
  if (required) missing_.emplace_back(key);
}

// The bound test comes first so that FindProperty is not called on an unbound table. Callers use
// this to tell an absent key from one that merely holds its default.
bool ParticleSettingReader::Has(const char* key) const { return table_.IsBound() && table_.FindProperty(key); }

// Tries the stored types in the order int, unsigned, byte, float, and the first one present wins.
// The key counts as missing only after all four have failed.
int32_t ParticleSettingReader::Int(const char* key, int32_t fallback, bool required) {
  if (const int* v = ParticleSettingValue<int>(table_, key)) return *v;
  if (const unsigned* v = ParticleSettingValue<unsigned>(table_, key)) return static_cast<int32_t>(*v);
  if (const uint8_t* v = ParticleSettingValue<uint8_t>(table_, key)) return *v;
  // The bound keeps the cast inside the int range, which ends near 2.147e9. NaN and larger
  // magnitudes fall through, so the key is handled as missing. 12.7 gives 12 and -12.7 gives -12.
  if (const float* v = ParticleSettingValue<float>(table_, key))
    if (std::fabs(*v) < 2.0e9f) return static_cast<int32_t>(*v);
  Missing(key, required);
  return fallback;
}

// An int is accepted too, so data that stores 5 reads as 5.0. Ints beyond 2^24 may be rounded,
// since a float cannot hold them all.
float ParticleSettingReader::Float(const char* key, float fallback, bool required) {
  if (const float* v = ParticleSettingValue<float>(table_, key)) return *v;
  if (const int* v = ParticleSettingValue<int>(table_, key)) return static_cast<float>(*v);
  Missing(key, required);
  return fallback;
}

// A setting stored as an int is true for any value but 0, so both 2 and -1 read as true.
bool ParticleSettingReader::Bool(const char* key, bool fallback, bool required) {
  if (const bool* v = ParticleSettingValue<bool>(table_, key)) return *v;
  if (const int* v = ParticleSettingValue<int>(table_, key)) return *v != 0;
  Missing(key, required);
  return fallback;
}

// The packed 32 bits are passed on as stored, whether the block holds a Color or a plain unsigned.
uint32_t ParticleSettingReader::Colour(const char* key, uint32_t fallback, bool required) {
  if (const KCORE::Color* v = ParticleSettingValue<KCORE::Color>(table_, key)) return v->value;
  if (const unsigned* v = ParticleSettingValue<unsigned>(table_, key)) return *v;
  Missing(key, required);
  return fallback;
}

// Unlike Int and Float, the vector readers try no other stored type: a plain float under this key
// counts as missing.
KCORE::Vector2 ParticleSettingReader::Vec2(const char* key, KCORE::Vector2 fallback, bool required) {
  if (const KCORE::Vector2* v = ParticleSettingValue<KCORE::Vector2>(table_, key)) return *v;
  Missing(key, required);
  return fallback;
}

KCORE::Vector3 ParticleSettingReader::Vec3(const char* key, KCORE::Vector3 fallback, bool required) {
  if (const KCORE::Vector3* v = ParticleSettingValue<KCORE::Vector3>(table_, key)) return *v;
  Missing(key, required);
  return fallback;
}

KCORE::Vector4 ParticleSettingReader::Vec4(const char* key, KCORE::Vector4 fallback, bool required) {
  if (const KCORE::Vector4* v = ParticleSettingValue<KCORE::Vector4>(table_, key)) return *v;
  Missing(key, required);
  return fallback;
}

KCORE::CubicCurve ParticleSettingReader::Curve(const char* key, const KCORE::CubicCurve& fallback, bool required) {
  if (const KCORE::CubicCurve* v = ParticleSettingValue<KCORE::CubicCurve>(table_, key)) return *v;
  Missing(key, required);
  return fallback;
}

// Returns null for an absent key without recording it, so the caller can let the key's presence
// switch a feature on. The value stays in the table's block and is not copied here.
const KCORE::HermiteCurve* ParticleSettingReader::Hermite(const char* key) const {
  return ParticleSettingValue<KCORE::HermiteCurve>(table_, key);
}

// Prefers an array block and otherwise accepts one vector as a list of length one. An absent key
// gives an empty list and is not recorded as missing.
std::vector<KCORE::Vector4> ParticleSettingReader::Vec4s(const char* key) const {
  std::vector<KCORE::Vector4> out;
  if (KCORE::PropertyBlockBase* block = FindSetting(table_, key, KCORE::PROPERTY_VECTOR4, true)) {
    const auto& values = static_cast<KCORE::PropertyArrayBlock<KCORE::Vector4>*>(block)->GetValue();
    out.assign(values.begin(), values.end());
  } else if (const KCORE::Vector4* one = ParticleSettingValue<KCORE::Vector4>(table_, key)) {
    out.push_back(*one);
  }
  return out;
}

// An absent text comes back empty, and both ResolveLod and MeshParticleEffect::LoadKind skip their
// lookup for an empty name.
std::string ParticleSettingReader::Text(const char* key, bool required) {
  if (!HasSettingText(table_, key)) {
    Missing(key, required);
    return std::string();
  }
  return ReadSettingText(table_, key);
}

// Finds a one-byte setting, trying bool, uint8 and char in turn, each as a single value before an
// array. The first block found settles the answer: a single value serves index 0 only, an array
// the indices below its element count. Past that the result is null, and the remaining types are
// not tried.
const uint8_t* GetParticleSetting(const KCORE::PropertyTable& table, const char* name, uint32_t index) {
  for (KCORE::PropertyType type : {KCORE::PROPERTY_BOOL, KCORE::PROPERTY_UINT8, KCORE::PROPERTY_CHAR}) {
    if (KCORE::PropertyBlockBase* block = FindSetting(table, name, type, false))
      return index == 0 ? static_cast<const uint8_t*>(block->GetValueAddress(0)) : nullptr;
    if (KCORE::PropertyBlockBase* block = FindSetting(table, name, type, true))
      return int(index) < block->GetElementCount() ? static_cast<const uint8_t*>(block->GetValueAddress(int(index))) : nullptr;
  }
  return nullptr;
}

// A slot below GetUsed may have a reference count of 0, so the slots are scanned instead of taking
// GetUsed as the answer.
uint32_t CountLiveInstances(const EffectDataPoolBase& pool) {
  uint32_t live = 0;
  for (uint32_t slot = 0; slot < pool.GetUsed(); ++slot)
    if (pool.GetRefCount(slot) > 0) ++live;
  return live;
}

// ---------------------------------------------------------------------------
// The shared emitter.

ParticleEffectBase::ParticleEffectBase() { instances_.Init(64, 1); }
ParticleEffectBase::~ParticleEffectBase() = default;

// Built from the property table's path on each call. Messages and the type index allocation both
// use it.
std::string ParticleEffectBase::GetName() const { return TablePathText(GetProperties()); }

ParticleManager* ParticleEffectBase::Manager() const { return ParticleManager::GetInstance(); }

// The shared settings load first because LoadKind relies on them: the billboard copies the light
// intensity and extent into its type record. The missing keys are copied out while the reader
// still exists; it prints them when it is destroyed at the end of this function.
void ParticleEffectBase::LoadProperties() {
  const std::string name = GetName();
  ParticleSettingReader reader(GetProperties(), name.c_str());
  LoadEmitter(reader);
  LoadKind(reader);
  missing_ = reader.GetMissing();
}

// Fills settings_ in place and works out reciprocals and ranges once, so emission mostly
// multiplies and adds. Keys read with a third argument of false are optional and do not enter the
// missing list.
void ParticleEffectBase::LoadEmitter(ParticleSettingReader& r) {
  ParticleEmitterSettings& s = settings_;
  s.emitsPerSecond = static_cast<float>(r.Int("EmitsPerSecond", 0));
  // 20 emits per second give 0.05 seconds per emit. For a rate of zero or less the interval
  // becomes 1, which avoids dividing by zero; the per-metre pair below works the same way.
  s.secondsPerEmit = s.emitsPerSecond > 0.0f ? 1.0f / s.emitsPerSecond : 1.0f;
  s.emitsPerMeter = r.Float("EmitsPerMeter", 0.0f);
  s.metersPerEmit = s.emitsPerMeter > 0.0f ? 1.0f / s.emitsPerMeter : 1.0f;
  const float lod = r.Float("LodDistance", 0.0f);
  // Kept squared so that range tests need no square root: 30 becomes 900. An absent, zero or
  // negative distance gives 1e9, which matches a range of about 31600 units.
  s.lodDistanceSq = lod > 0.0f ? lod * lod : 1.0e9f;
  // The setting is a full size, while EmitParticle scales signed draws around the centre, so half
  // of it is stored.
  s.emitHalfExtents = r.Vec3("EmitArea", KCORE::Vector3()) * 0.5f;
  const KCORE::Vector2 spread = r.Vec2("EmitSpread", KCORE::Vector2());
  s.emitSpreadMin = spread.x;
  s.emitSpreadMax = spread.y;
  s.emitsAtStart = r.Int("EmitsAtStart", 0);
  s.emitAreaFromVolume = r.Bool("EmitAreaFromVolume", false) ? 1u : 0u;
  const KCORE::Vector2 life = r.Vec2("LifetimeMinMax", KCORE::Vector2(1.0f, 1.0f));
  s.lifetimeMin = life.x;
  // Stored as minimum and width: 2 to 5 becomes 2 and 3, and EmitParticle computes 2 + u * 3. The
  // initial speed is kept the same way.
  s.lifetimeRange = life.y - life.x;
  s.localPosition = r.Vec3("LocalPosition", KCORE::Vector3());
  s.color = r.Colour("Color", 0xFFFFFFFFu);
  // Replaces the top byte of the colour and keeps the other 24 bits. An alpha of 0.5 gives
  // floor(127.5) = 127, so 0xFFFFFFFF becomes 0x7FFFFFFF. Values outside 0 to 1 are clamped to 0
  // or 255, and NaN gives 0.
  if (r.Has("ColorAlpha")) {
    const float a = std::floor(r.Float("ColorAlpha", 1.0f, false) * 255.0f);
    const uint32_t alpha = !(a > 0.0f) ? 0u : a >= 255.0f ? 255u : static_cast<uint32_t>(a);
    s.color = (s.color & 0x00FFFFFFu) | (alpha << 24);
  }
  const KCORE::Vector2 inherit = r.Vec2("InheritVelMinMax", KCORE::Vector2());
  s.inheritVelocityMin = inherit.x;
  s.inheritVelocityMax = inherit.y;
  const KCORE::Vector2 trigger = r.Vec2("InheritTriggerVelocityMinMax", KCORE::Vector2(), false);
  s.inheritTriggerVelocityMin = trigger.x;
  s.inheritTriggerVelocityMax = trigger.y;
  const KCORE::Vector2 speed = r.Vec2("InitialVelocityMinMax", KCORE::Vector2());
  s.initialSpeedMin = speed.x;
  s.initialSpeedRange = speed.y - speed.x;
  s.collide = r.Bool("Collide", false, false) ? 1u : 0u;
  s.isLocalSpace = r.Bool("IsLocalSpace", false, false) ? 1u : 0u;
  ResolveLod(r.Text("LodName"));
  lightIntensity_ = r.Float("LightIntensity", 0.0f, false);
  lightExtent_ = r.Float("LightExtent", 0.0f, false);
  // x and y bound the tilt about X, z and w the tilt about Z. All four are in degrees, and Emit
  // converts them to radians.
  const KCORE::Vector4 tilt = r.Vec4("LocalOrientationXYMinMax", KCORE::Vector4(), false);
  s.localOrientationRange[0] = tilt.x;
  s.localOrientationRange[1] = tilt.y;
  s.localOrientationRange[2] = tilt.z;
  s.localOrientationRange[3] = tilt.w;
  s.localOrientationOnly = r.Bool("LocalOrientationOnly", false, false);
  // The presence of the curve alone hands rate control to it. It is copied, so changing postMode
  // does not touch the curve in the table; without the looping flag the copy keeps the mode it
  // came with.
  if (const KCORE::HermiteCurve* curve = r.Hermite("EmitsByCurve")) {
    s.rateCurve = *curve;
    s.emitsByCurve = true;
    if (const uint8_t* looping = GetParticleSetting(GetProperties(), "IsEmitsByCurveLooping"))
      s.rateCurve.postMode = *looping ? 1u : 0u;
  } else {
    // settings_ outlives a single load, so without this reset a curve from an earlier load would
    // stay in force.
    s.emitsByCurve = false;
  }
}

// Leaves the link null when the name is empty, no manager is current, or the named effect is
// absent or not a particle effect. Emit then produces nothing beyond this effect's own range.
void ParticleEffectBase::ResolveLod(const std::string& name) {
  lodEffect_ = nullptr;
  EffectManager* manager = EffectManager::GetCurrent();
  if (name.empty() || !manager) return;
  ParticleEffectBase* next = dynamic_cast<ParticleEffectBase*>(manager->GetEffect(name.c_str()));
  if (!next) return;
  // A chain that comes back to one of its members would never end.
  std::vector<const ParticleEffectBase*> seen{this};
  // The list starts with this effect, so a link leading back here is caught too: for A to B to A,
  // the walk meets A on its second step. The link is set only after the whole chain has passed.
  for (const ParticleEffectBase* k = next; k; k = k->lodEffect_) {
    if (std::find(seen.begin(), seen.end(), k) != seen.end() || seen.size() > kParticleLodChainLimit) {
      KCORE::DebugOut("Particle effect \"%s\": the level-of-detail chain through \"%s\" comes back round; cut here\n",
                      GetName().c_str(), name.c_str());
      return;
    }
    seen.push_back(k);
  }
  lodEffect_ = next;
}

// The link does not own its target. An effect that goes away must be announced here, or SelectLod
// would follow a dangling pointer. Only the address is compared; the departing object is not read.
void ParticleEffectBase::Forget(const EffectBase* gone) {
  if (lodEffect_ == gone) lodEffect_ = nullptr;
}

// Returns the first effect in the chain whose range covers the distance, or null when it lies
// beyond them all. With ranges 10, 30 and 100 and a distance of 50, the input is 2500: it fails
// against 100 and 900 and passes 10000. The test is strict, so a distance of exactly 30 goes on to
// the next effect.
ParticleEffectBase* ParticleEffectBase::SelectLod(float distanceSq) {
  ParticleEffectBase* e = this;
  for (uint32_t k = 0; e && k < kParticleLodChainLimit; ++k, e = e->lodEffect_)
    if (distanceSq < e->settings_.lodDistanceSq) return e;
  return nullptr;
}

// Takes one instance from the pool and reports false for a null handle or a full pool. Seeding
// lastPosition with the current position makes the first Emit measure travel from where the effect
// began.
bool ParticleEffectBase::Start(EffectDataHandle* handle, const KENGINE::FrameRecord&, EffectContext* context) {
  if (!handle || !instances_.HasRoom(1)) return false;
  KCORE::Vector3 position;
  if (context && context->transform) position = context->transform->GetTranslation();
  instances_.Allocate(*handle, 1);
  Instance* instance = instances_.Get(*handle);
  if (!instance) return false;
  *instance = Instance();
  instance->lastPosition = position;
  // Clears bits 25 to 27, sets bits 24 and 30 and keeps the rest of what Allocate wrote.
  handle->value = (handle->value & 0xF1FFFFFFu) | 0x41000000u;
  return true;
}

// Gives back the instance only; nothing here recalls particles already handed to the manager. Null
// and invalid handles are ignored.
void ParticleEffectBase::Stop(EffectDataHandle* handle) {
  if (handle && handle->IsValid()) instances_.Release(*handle);
}

void ParticleEffectBase::Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) {
  Emit(handle, frame.gameTime.tickStepSeconds, context);
}

// Spawns one step's particles for one instance. Time and distance each yield a count; time wins if
// its count is larger, and a tie goes to distance. The counts are not added together.
void ParticleEffectBase::Emit(EffectDataHandle* handle, float dt, EffectContext* context) {
  if (!handle || !context) return;
  // Cleared as soon as it is read, so the burst belongs to this call alone, even if the call
  // returns early further down.
  const bool first = (handle->value & kStartBurstBit) != 0;
  handle->value &= ~kStartBurstBit;
  Instance* instance = instances_.Get(*handle);
  if (!instance) return;
  // A copy, because extra is overwritten below and the caller's context must not see that.
  EffectContext c = *context;
  const KCORE::Vector3 v1 = context->velocity ? *context->velocity : KCORE::Vector3();
  const KCORE::Vector3 v2 = context->contactVector ? *context->contactVector : KCORE::Vector3();
  KCORE::Matrix4 m = context->transform ? *context->transform : KCORE::Matrix4();
  KCORE::Vector3 p = m.GetTranslation();
  // The position now lives in p, and m is left as a rotation for directions and offsets.
  // EmitParticle adds the position separately.
  m.SetTranslation(KCORE::Vector3());
  // Stays in world space for the camera distance and for lastPosition, while p may be moved into
  // the owner's space below.
  const KCORE::Vector3 pw = p;
  KCORE::Vector3 l = instance->lastPosition;
  ParticleManager* manager = Manager();
  KC::Body* owner = context->object ? context->object : context->otherObject;
  c.extra = 0xFFFFFFFFu;
  // Local-space particles live relative to the owner's matrix. Position and rotation therefore go
  // through its inverse here, and the slot travels in extra so that drawing can apply the matrix
  // again. A negative slot leaves them in world space, and AddParticle turns it into
  // kNoTransformSlot.
  if (settings_.isLocalSpace && owner && manager) {
    const int32_t slot = manager->FindCallbackSlot(owner);
    c.extra = static_cast<uint32_t>(slot);
    if (slot >= 0) {
      KCORE::Matrix4 w;
      KCORE::Matrix4::InverseAffine(w, manager->GetInstanceMatrix(uint32_t(slot)));
      p = w.TransformPoint(p);
      // lastPosition is a world position and cannot be compared with the local p. Making both ends
      // equal means no travel is measured in the owner's space.
      l = p;
      KCORE::Matrix4 local;
      KCORE::Matrix4::Multiply(local, m, w);
      m = local;
    }
  }
  const KCORE::Vector3 dv = p - l;
  const float dist = ParticleEffectLength(dv);
  if (dist > 5.0f) return;
  // The fallback of 1 avoids dividing by zero. With no travel dv is zero too, so the fraction then
  // has no effect on where a particle lands.
  const float invDist = dist > 0.0f ? 1.0f / dist : 1.0f;
  const float invDt = dt > 0.0f ? 1.0f / dt : 1.0f;
  const KCORE::Vector3 camera = manager ? manager->GetEmitterCamera(0).position : KCORE::Vector3();
  const KCORE::Vector3 toCamera = camera - pw;
  const float d2 = toCamera.x * toCamera.x + toCamera.y * toCamera.y + toCamera.z * toCamera.z;
  ParticleEffectBase* e = this;
  // The negated form also treats a NaN distance as out of range. Once past it, another effect of
  // the chain supplies settings and spawning, while the position and age records stay in this
  // effect's instance.
  if (!(d2 < settings_.lodDistanceSq)) {
    if (!lodEffect_) return;
    e = lodEffect_->SelectLod(d2);
    if (!e) return;
  }
  const ParticleEmitterSettings& es = e->settings_;
  float rate = es.emitsPerSecond;
  if (settings_.emitsByCurve) rate = settings_.rateCurve.Evaluate(instance->age);
  const float* range = settings_.localOrientationRange;
  // One tilt is drawn per call and shared by all its particles. It is copied to e because
  // EmitParticle reads the members of the effect it runs on. The factor 0.017453292 is pi / 180.
  const float u1 = ParticleThreadUnit(), u2 = ParticleThreadUnit();
  orientationAngleX_ = (range[0] + u1 * (range[1] - range[0])) * 0.017453292f;
  orientationAngleZ_ = (range[2] + u2 * (range[3] - range[2])) * 0.017453292f;
  e->orientationAngleX_ = orientationAngleX_;
  e->orientationAngleZ_ = orientationAngleZ_;
  float t;
  if (first) {
    const int32_t burst = std::min(es.emitsAtStart, kParticleEmitLimit);
    for (int32_t k = 0; k < burst; ++k) e->EmitParticle(p, m, v1, v2, 0.0f, &c);
    // Without a burst, t starts at a full interval so that the first particle is due at once: at
    // 10 per second and dt 0.02, 10 * (0.1 + 0.02) = 1.2 gives one.
    t = es.emitsAtStart > 0 ? 0.0f : es.secondsPerEmit;
    if (rate <= 0.0f && es.emitsPerMeter < 0.0f) {
      instances_.Release(*handle);
      return;
    }
  } else {
    t = instance->timeSinceEmit;
  }
  // Adds this step's travel to what was left over. At 4 per metre, 0.1 left and 0.6 moved make 4 *
  // 0.7 = 2.8, so two particles. With the setting at zero or below, the sum is forced to 0 and
  // cannot build up.
  const float dAcc = es.emitsPerMeter > 0.0f ? dist + instance->distanceSinceEmit : 0.0f;
  const int32_t nDist = ParticleEmitCount(es.emitsPerMeter * dAcc);
  const float tAcc = rate > 0.0f ? t + dt : 0.0f;
  const int32_t nTime = ParticleEmitCount(rate * tAcc);
  // f is the fraction of the step at which a particle falls due, which gives its place on the path
  // and its age. With an interval of 0.05, t = 0.02 and dt = 0.1, f is 0.3 and then 0.8, and the
  // ages are 0.07 and 0.02.
  if (nTime > nDist) {
    const float step = es.secondsPerEmit * invDt;
    float f = (es.secondsPerEmit - t) * invDt;
    KCORE::Vector3 q;
    float age = 0.0f;
    for (int32_t k = 0; k < nTime; ++k, f += step) {
      q = l + dv * f;
      age = dt - f * dt;
      e->EmitParticle(q, m, v1, v2, age, &c);
    }
    instance->distanceSinceEmit = ParticleEffectLength(p - q);
    instance->timeSinceEmit = dt - age;
  } else if (nDist > 0) {
    // Here f is a fraction of the distance moved. With an interval of 0.25, 0.1 left over and 0.6
    // travelled, it is 0.25 and then about 0.67.
    const float step = es.metersPerEmit * invDist;
    float f = (es.metersPerEmit - instance->distanceSinceEmit) * invDist;
    float age = 0.0f;
    for (int32_t k = 0; k < nDist; ++k, f += step) {
      age = dt - f * dt;
      e->EmitParticle(l + dv * f, m, v1, v2, age, &c);
    }
    // The part short of a whole interval carries over: 0.7 - 2 * 0.25 leaves 0.2.
    instance->distanceSinceEmit = dAcc - float(nDist) * es.metersPerEmit;
    instance->timeSinceEmit = dt - age;
  } else {
    instance->distanceSinceEmit = dAcc;
    instance->timeSinceEmit = tAcc;
  }
  // Stored in world space, because the owner's space may itself move before the next call.
  instance->lastPosition = pw;
  instance->age += dt;
}

// Draws the properties that the kinds share, then calls AddParticle for the rest. The draws run in
// a fixed sequence, so reordering them changes which value each property receives.
void ParticleEffectBase::EmitParticle(const KCORE::Vector3& position, const KCORE::Matrix4& rotation,
                                      const KCORE::Vector3& velocity, const KCORE::Vector3& contactVelocity,
                                      float age, EffectContext* context) {
  const ParticleEmitterSettings& s = settings_;
  const float l = s.lifetimeMin + NextUnit() * s.lifetimeRange;
  // Kept within 0.01 to 100 seconds. The lower bound also protects the division age / lifetime in
  // AddParticle.
  const float lifetime = l <= 0.01f ? 0.01f : l >= 100.0f ? 100.0f : l;
  const float spread = s.emitSpreadMin + NextUnit() * (s.emitSpreadMax - s.emitSpreadMin);
  const float phi = NextUnit() * 6.2831855f;
  // A spread of 1 gives a right angle and points along z, while 0 lies in the xy plane; phi then
  // picks a random heading around z.
  const float theta = spread * 1.5707964f;
  const KCORE::Vector3 d(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
  const KCORE::Matrix4 tilt = KCORE::Matrix4::RotationEuler(orientationAngleX_, 0.0f, orientationAngleZ_);
  KCORE::Matrix4 mc = tilt;
  // With localOrientationOnly set, the emitter's own rotation is left out and just the drawn tilt
  // turns the particle's direction and offset.
  if (!s.localOrientationOnly) KCORE::Matrix4::Multiply(mc, rotation, tilt);
  const KCORE::Vector3 w = ParticleEffectRows(mc, d);
  const float wl = ParticleEffectLength(w);
  // The matrix may carry scale, so the direction is brought back to unit length before the speed
  // is applied. A vanishing direction falls back to z.
  const KCORE::Vector3 dir = wl > 0.0f ? w * (1.0f / wl) : KCORE::Vector3(0.0f, 0.0f, 1.0f);
  const float speed = s.initialSpeedMin + NextUnit() * s.initialSpeedRange;
  const float t1 = ParticleThreadUnit(), t2 = ParticleThreadUnit();
  // Each factor lies between its own bounds and decides how much of the context's velocity, or of
  // its contact vector, is added to the emission speed.
  const float k1 = s.inheritVelocityMin + t1 * (s.inheritVelocityMax - s.inheritVelocityMin);
  const float k2 = s.inheritTriggerVelocityMin + t2 * (s.inheritTriggerVelocityMax - s.inheritTriggerVelocityMin);
  const KCORE::Vector3 v = dir * speed + velocity * k1 + contactVelocity * k2;
  const KCORE::Vector3 h = s.emitHalfExtents;
  const float areaVolume = h.x * h.y * h.z;
  KCORE::Vector3 e;
  float bodyVolume = 0.0f;
  KC::Body* object = context ? context->object : nullptr;
  if (object && object->shape) {
    e = KCORE::Vector3(object->shape->boundsHalfExtents[0], object->shape->boundsHalfExtents[1],
                       object->shape->boundsHalfExtents[2]);
    bodyVolume = 2.0f * e.x * e.y * e.z;
  }
  const float w1 = NextSigned(), w2 = NextSigned(), w3 = NextSigned();
  KCORE::Vector3 o;
  if (s.emitAreaFromVolume && object && bodyVolume > areaVolume)
    o = KCORE::Vector3(w3 * e.x, w2 * e.y, w1 * e.z);
  else
    o = KCORE::Vector3(s.localPosition.x + w1 * h.x, s.localPosition.y + w2 * h.z, s.localPosition.z + w3 * h.y);
  // The offset is turned by the same matrix as the direction, so the emission area follows the
  // tilt.
  AddParticle(lifetime, position + ParticleEffectRows(mc, o), v, age, context);
}

// ---------------------------------------------------------------------------
// Billboards.

void FlatParticleLook::Read(ParticleSettingReader& r) {
  const KCORE::Vector2 fade = r.Vec2("FadeInOut", KCORE::Vector2(0.0f, 1.0f));
  fadeIn = fade.x;
  fadeOut = fade.y;
  const KCORE::Vector2 angle = r.Vec2("AngleMinMax", KCORE::Vector2());
  angleMin = angle.x;
  angleRange = angle.y - angle.x;
  angleFromVelocity = r.Bool("AngleFromVelocity", false) ? 1u : 0u;
  worldGravity = r.Vec3("WorldGravity", KCORE::Vector3());
  restitution = r.Float("Restitution", 0.0f);
  // The default pair (1, 1) has no width, so each particle then gets a spin multiplier of exactly
  // 1.
  const KCORE::Vector2 spin = r.Vec2("AngleAnimationRandomMultiplierRange", KCORE::Vector2(1.0f, 1.0f), false);
  spinScaleMin = spin.x;
  spinScaleMax = spin.y;
  if (r.Has("SizeRange")) {
    const KCORE::Vector2 size = r.Vec2("SizeRange", KCORE::Vector2(1.0f, 1.0f), false);
    sizeScaleMin = size.x;
    sizeScaleMax = size.y;
  }
}

// An index is taken only while none is held, so calling this again keeps the first one. LoadKind
// passes the index to the manager, so it has to be there before the properties load.
void BillboardParticleEffect::Init() {
  if (typeIndex_ == kNoParticleType)
    if (ParticleManager* manager = Manager()) typeIndex_ = manager->AllocateBillboardStaticIndex(GetName().c_str());
  EffectBase::Init();
}

// Builds two records, type_ for drawing and common_ for the update, and stores both with the
// manager under the type index. Particles carry only that index, so curves are shared by all
// particles of the type.
void BillboardParticleEffect::LoadKind(ParticleSettingReader& r) {
  const KCORE::CubicCurve none;
  type_.sizeCurve = r.Curve("Size", none);
  type_.angleCurve = r.Curve("AngleAnimation", none);
  type_.imageCurve = r.Curve("ImageAnimation", none);
  const ParticleImageCells cells =
      PackParticleImage(r.Vec2("ImageXY", KCORE::Vector2()), r.Vec2("ImageSize", KCORE::Vector2(1.0f, 1.0f)));
  type_.imageRange = cells.range;
  type_.imageSize = cells.size;
  type_.lightIntensity = GetLightIntensity();
  type_.lightExtent = GetLightExtent();
  // Starts from defaults so that nothing from an earlier load survives in the fields not set
  // below.
  common_ = ParticleTypeCommon();
  common_.sizeCurve = type_.sizeCurve;
  common_.dampingCurve = r.Curve("VelocityDamp", none);
  // The billboard update has no collision step and does not read the bounce fields, so they are
  // simply zeroed.
  common_.maxBounceCount = 0;
  common_.disableBouncesAfterMaxBounces = 0;
  common_.maxBounceDeviation = 0.0f;
  if (ParticleManager* manager = Manager()) manager->SetBillboardStaticData(typeIndex_, common_, type_);
  look_.Read(r);
  const KCORE::Vector2 offset = r.Vec2("RandomAnimationOffsetRange", KCORE::Vector2(), false);
  animationOffsetMin_ = offset.x;
  animationOffsetMax_ = offset.y;
}

void BillboardParticleEffect::AddParticle(float lifetime, const KCORE::Vector3& position,
                                          const KCORE::Vector3& velocity, float age, EffectContext* context) {
  // All draws happen before the early return, so the random sequences advance equally whether or
  // not a particle is spawned.
  const float angle = look_.angleMin + NextUnit() * look_.angleRange;
  const float t1 = ParticleThreadUnit(), t2 = ParticleThreadUnit(), t3 = ParticleThreadUnit();
  ParticleManager* manager = Manager();
  if (!manager || typeIndex_ == kNoParticleType) return;
  const float tick = manager->GetTickSeconds();
  ParticleSpawnInfo spawn;
  spawn.position = position;
  // A particle that fell due partway through the step starts with some of its life spent: age 0.02
  // of a 2 second life gives 0.01.
  spawn.ageFraction = age / lifetime;
  // Velocity is kept per tick, because the update adds it to the position directly. With a tick of
  // 0.01 s, 10 units per second become 0.1.
  spawn.velocity = velocity * tick;
  spawn.lifetime = lifetime;
  // One factor of the tick is applied here; the update kernel multiplies by the second when it
  // adds this to the per-tick velocity.
  spawn.acceleration = look_.worldGravity * tick;
  spawn.restitution = look_.restitution;
  spawn.fadeIn = look_.fadeIn;
  spawn.fadeOut = look_.fadeOut;
  spawn.typeIndex = typeIndex_;
  spawn.color = GetSettings().color;
  spawn.collide = GetSettings().collide;
  spawn.sizeScale = look_.sizeScaleMin + t1 * (look_.sizeScaleMax - look_.sizeScaleMin);
  spawn.angle = angle;
  spawn.spinScale = look_.spinScaleMin + t2 * (look_.spinScaleMax - look_.spinScaleMin);
  spawn.angleFromVelocity = look_.angleFromVelocity;
  // The cast truncates, so a range of 0 to 4 gives 0, 1, 2 or 3 while t3 stays below 1.
  spawn.animationOffset = static_cast<int32_t>(animationOffsetMin_ + t3 * (animationOffsetMax_ - animationOffsetMin_));
  // Read as signed, the 0xFFFFFFFF that Emit puts in extra becomes -1, which selects no transform
  // slot.
  const int32_t extra = context ? static_cast<int32_t>(context->extra) : -1;
  spawn.transformSlot = extra >= 0 ? static_cast<uint16_t>(extra) : kNoTransformSlot;
  spawn.meshIndex = 0;
  manager->AddBillboard(0, spawn);
}

// ---------------------------------------------------------------------------
// Mesh particles.

void MeshParticleEffect::Init() {
  // Works like the billboard's Init, but with a mesh type index, which is counted separately from
  // the caller's point of view.
  if (typeIndex_ == kNoParticleType)
    if (ParticleManager* manager = Manager()) typeIndex_ = manager->AllocateMeshStaticIndex(GetName().c_str());
  EffectBase::Init();
}

void MeshParticleEffect::LoadKind(ParticleSettingReader& r) {
  MeshParticleType mesh;
  mesh.sizeCurve = r.Curve("Size", KCORE::CubicCurve());
  common_ = ParticleTypeCommon();
  common_.sizeCurve = mesh.sizeCurve;
  common_.dampingCurve = r.Curve("VelocityDamp", KCORE::CubicCurve());
  // 0xFF, also used when the key is absent, means no limit: the update then lets the particle
  // bounce without counting.
  common_.maxBounceCount = r.Has("MaxBounceCount") ? static_cast<uint8_t>(r.Int("MaxBounceCount", 0xFF, false)) : 0xFF;
  // Degrees become radians in two steps, first by 1 / 180 and then by pi: 90 gives 0.5 * pi, about
  // 1.5708.
  common_.maxBounceDeviation =
      r.Has("MaxBounceDeviationAngle") ? r.Float("MaxBounceDeviationAngle", 0.0f, false) * 0.0055555557f * 3.1415927f
                                       : 0.0f;
  common_.disableBouncesAfterMaxBounces = r.Bool("DisableBouncesAfterMaxBounces", false, false) ? 1 : 0;
  initialAngularVelocity_ = r.Vec3("InitialAngularVelocity", KCORE::Vector3(), false);
  if (r.Has("SizeRange")) {
    const KCORE::Vector2 size = r.Vec2("SizeRange", KCORE::Vector2(1.0f, 1.0f), false);
    sizeScaleMin_ = size.x;
    sizeScaleMax_ = size.y;
  }
  ParticleManager* manager = Manager();
  if (manager) manager->SetMeshStaticData(typeIndex_, common_, mesh);
  const std::string path = r.Text("Geometry");
  // The group is looked up once per load, so it must be in the mesh pipe by then. If the lookup
  // fails, geometry_ stays null and AddParticle returns without spawning.
  geometry_ = manager && !path.empty() ? manager->GetMeshPipe().FindGroup(path) : nullptr;
  if (!geometry_ || geometry_->totalWeight == 0)
    KCORE::DebugOut("Particle effect \"%s\": mesh group \"%s\" %s; it emits nothing\n", GetName().c_str(),
                    path.c_str(), geometry_ ? "has no weight" : "is not loaded");
}

void MeshParticleEffect::AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity,
                                     float age, EffectContext* context) {
  // As with billboards, the draws precede the early return, so a missing mesh group does not shift
  // the random sequences.
  const uint32_t pick = NextRaw();
  const float g = NextSigned(), h = NextSigned(), c = NextUnit();
  const float p = NextSigned(), q = NextSigned();
  const float t1 = ParticleThreadUnit();
  ParticleManager* manager = Manager();
  // The raw draw selects one variant of the group, which then supplies the gravity, restitution
  // and shape index used below.
  const ParticleMeshVariant* variant = geometry_ ? geometry_->Pick(pick) : nullptr;
  if (!manager || !variant || typeIndex_ == kNoParticleType) return;
  // A unit quaternion's axis: the third component from 1 - g^2 - h^2.
  const KCORE::Vector3 axis(g, h, std::sqrt(std::max(0.0f, 1.0f - g * g - h * h)));
  const KCORE::Quaternion orientation = KCORE::Quaternion::FromAxisAngle(axis, c * 6.2831855f);
  // The spin frame follows the motion; a particle at rest spins about the
  // vertical.
  const float speed = ParticleEffectLength(velocity);
  const KCORE::Vector3 n = speed > 0.0f ? velocity * (1.0f / speed) : KCORE::Vector3(0.0f, 1.0f, 0.0f);
  // u is horizontal and v is n cross u; together with n they frame the motion. For n = (0, 0, 1),
  // u is (1, 0, 0) and v is (0, 1, 0). For vertical motion u and v are both zero, so only the part
  // about n is left.
  const KCORE::Vector3 u(n.z, 0.0f, -n.x);
  const KCORE::Vector3 v(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
  const KCORE::Vector3 s(p * initialAngularVelocity_.x, q * initialAngularVelocity_.y,
                         std::sqrt(std::max(0.0f, 1.0f - p * p + q * q)) * initialAngularVelocity_.z);
  const uint32_t k = GetSettings().color;
  uint32_t colour = k | 0xFF000000u;
  const uint32_t tint = context ? context->userValue : 0xFFFFFFFFu;
  // 0xFFFFFFFF means no tint. Otherwise each channel becomes (tint + 1) * colour >> 8, where 255
  // leaves a channel unchanged and 127 on 200 gives 128 * 200 >> 8 = 100. Alpha is 255 either way.
  if (tint != 0xFFFFFFFFu) {
    colour = 0xFF000000u;
    for (uint32_t shift = 0; shift <= 16; shift += 8)
      colour |= ((((tint >> shift) & 0xFFu) + 1u) * ((k >> shift) & 0xFFu) >> 8) << shift;
  }
  const float tick = manager->GetTickSeconds();
  ParticleSpawnInfo spawn;
  spawn.position = position;
  spawn.ageFraction = age / lifetime;
  spawn.velocity = velocity * tick;
  spawn.lifetime = lifetime;
  // Gravity comes from the chosen variant and acts along y alone. As for billboards, the second
  // factor of the tick follows in the update.
  spawn.acceleration = KCORE::Vector3(0.0f, variant->gravity * tick, 0.0f);
  spawn.restitution = variant->restitution;
  spawn.typeIndex = typeIndex_;
  spawn.color = colour;
  spawn.collide = GetSettings().collide;
  spawn.sizeScale = sizeScaleMin_ + t1 * (sizeScaleMax_ - sizeScaleMin_);
  spawn.orientation = orientation;
  spawn.angularVelocity = u * s.x + v * s.y + n * s.z;
  spawn.meshIndex = variant->shape;
  const int32_t extra = context ? static_cast<int32_t>(context->extra) : -1;
  spawn.transformSlot = extra >= 0 ? static_cast<uint16_t>(extra) : kNoTransformSlot;
  spawn.fadeIn = 0.0f;
  spawn.fadeOut = 1.0f;
  manager->AddMesh(0, spawn);
}

// ---------------------------------------------------------------------------

void RegisterParticleEffectClasses(EffectManager& effects) {
  effects.RegisterClass<BillboardParticleEffect>("BillboardParticleEffect");
  effects.RegisterClass<MeshParticleEffect>("MeshParticleEffect");
  effects.RegisterClass<ScreenParticleEffect>("ScreenParticleEffect");
}

}  // namespace KVISUAL
