#pragma once
// Particle effect definitions: emitters that follow the transform of the
// effect record running them and shed particles into a pipe of the particle
// manager. Created by the effect manager from a table's "Type":
// "BillboardParticleEffect", "MeshParticleEffect" or "ScreenParticleEffect".
//
// Each definition keeps its instances in a pool of 64 slots with runs of
// one (63 live at most: the pool refuses its last slot). A required setting
// missing from the table is reported once per load, naming the effect and
// the key, and its default is used.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/CubicCurve.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/particle/ParticleTypes.h"

namespace KVISUAL {

class ParticleManager;
struct ParticleMeshGroup;

// The values of one definition's table, read with presence tests; the
// missing required keys are collected for one report.
class ParticleSettingReader {
 public:
  ParticleSettingReader(const KCORE::PropertyTable& table, const char* effectName)
      : table_(table), effectName_(effectName) {}
  ~ParticleSettingReader();
  ParticleSettingReader(const ParticleSettingReader&) = delete;
  ParticleSettingReader& operator=(const ParticleSettingReader&) = delete;

  bool Has(const char* key) const;
  int32_t Int(const char* key, int32_t fallback, bool required = true);
  float Float(const char* key, float fallback, bool required = true);
  bool Bool(const char* key, bool fallback, bool required = true);
  uint32_t Colour(const char* key, uint32_t fallback, bool required = true);
  KCORE::Vector2 Vec2(const char* key, KCORE::Vector2 fallback, bool required = true);
  KCORE::Vector3 Vec3(const char* key, KCORE::Vector3 fallback, bool required = true);
  KCORE::Vector4 Vec4(const char* key, KCORE::Vector4 fallback, bool required = true);
  KCORE::CubicCurve Curve(const char* key, const KCORE::CubicCurve& fallback, bool required = true);
  const KCORE::HermiteCurve* Hermite(const char* key) const;
  std::vector<KCORE::Vector4> Vec4s(const char* key) const;
  std::string Text(const char* key, bool required = true);

  const std::vector<std::string>& GetMissing() const { return missing_; }

 private:
  void Missing(const char* key, bool required);
  const KCORE::PropertyTable& table_;
  std::string effectName_;
  std::vector<std::string> missing_;
};

// The one-byte setting of a definition's table by name (element `index` of
// an array); null when no such bool or byte exists.
const uint8_t* GetParticleSetting(const KCORE::PropertyTable& table, const char* name, uint32_t index = 0);

// The emitter settings the three kinds share.
struct ParticleEmitterSettings {
  float emitsPerSecond = 0.0f;
  float secondsPerEmit = 1.0f;
  float emitsPerMeter = 0.0f;
  float metersPerEmit = 1.0f;
  float lodDistanceSq = 1.0e9f;
  float emitSpreadMin = 0.0f, emitSpreadMax = 0.0f;
  KCORE::Vector3 emitHalfExtents;
  int32_t emitsAtStart = 0;
  KCORE::Vector3 localPosition;
  uint32_t emitAreaFromVolume = 0;
  float lifetimeMin = 1.0f, lifetimeRange = 0.0f;
  float initialSpeedMin = 0.0f, initialSpeedRange = 0.0f;
  float localOrientationRange[4] = {0, 0, 0, 0};
  bool localOrientationOnly = false;
  KCORE::HermiteCurve rateCurve;
  bool emitsByCurve = false;
  uint32_t isLocalSpace = 0;
  uint32_t color = 0xFFFFFFFFu;
  uint32_t collide = 0;
  float inheritVelocityMin = 0.0f, inheritVelocityMax = 0.0f;
  float inheritTriggerVelocityMin = 0.0f, inheritTriggerVelocityMax = 0.0f;
};

// The slots of a pool that hold a live run (the pool's used count is its
// high-water mark).
uint32_t CountLiveInstances(const EffectDataPoolBase& pool);

struct ParticleEmitterInstance {
  KCORE::Vector3 lastPosition;
  float age = 0.0f;
  float timeSinceEmit = 0.0f;
  float distanceSinceEmit = 0.0f;
};

class ParticleEffectBase : public EffectBase {
 public:
  using Instance = ParticleEmitterInstance;
  static constexpr uint32_t kStartBurstBit = 0x40000000u;

  ParticleEffectBase();
  ~ParticleEffectBase() override;

  uint32_t GetInstanceCount() const override { return CountLiveInstances(instances_); }
  void LoadProperties() override;
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle* handle) override;
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const EffectBase* gone) override;

  // The member of the level-of-detail chain that emits at that squared
  // camera distance, or null beyond the chain.
  ParticleEffectBase* SelectLod(float distanceSq);
  // One frame of emission with an explicit step (Update reads the frame's).
  void Emit(EffectDataHandle* handle, float dt, EffectContext* context);
  // One particle from this definition's settings, handed to AddParticle.
  void EmitParticle(const KCORE::Vector3& position, const KCORE::Matrix4& rotation, const KCORE::Vector3& velocity,
                    const KCORE::Vector3& contactVelocity, float age, EffectContext* context);
  virtual void AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity, float age,
                           EffectContext* context) = 0;

  const ParticleEmitterSettings& GetSettings() const { return settings_; }
  ParticleEffectBase* GetLodEffect() const { return lodEffect_; }
  const Instance* GetInstance(const EffectDataHandle& handle) const { return instances_.Get(handle); }
  uint32_t GetRandomState() const { return randomState_; }
  void SetRandomState(uint32_t state) { randomState_ = state; }
  float GetLightIntensity() const { return lightIntensity_; }
  float GetLightExtent() const { return lightExtent_; }
  float GetOrientationAngleX() const { return orientationAngleX_; }
  float GetOrientationAngleZ() const { return orientationAngleZ_; }
  const std::vector<std::string>& GetMissingSettings() const { return missing_; }
  std::string GetName() const;

 protected:
  uint32_t NextRaw() { return EffectRandomNext(randomState_); }
  float NextUnit() { return EffectRandomUnit(EffectRandomNext(randomState_)); }
  float NextSigned() { return EffectRandomSigned(EffectRandomNext(randomState_)); }
  // Reads the shared keys; LoadKind continues with the kind's own.
  void LoadEmitter(ParticleSettingReader& reader);
  virtual void LoadKind(ParticleSettingReader& reader) { (void)reader; }
  void ResolveLod(const std::string& name);
  ParticleManager* Manager() const;

  std::vector<std::string> missing_;

 private:
  float lightIntensity_ = 0.0f;
  float lightExtent_ = 0.0f;
  EffectDataPool<Instance> instances_;
  ParticleEffectBase* lodEffect_ = nullptr;
  ParticleEmitterSettings settings_;
  float orientationAngleX_ = 0.0f, orientationAngleZ_ = 0.0f;
  uint32_t randomState_ = 0x60B7A437u;
};

// What a billboard or screen particle takes from its effect's settings as it
// is added: start angle and spin, fades, gravity, bounce and size spread.
struct FlatParticleLook {
  float angleMin = 0.0f, angleRange = 0.0f;
  float spinScaleMin = 1.0f, spinScaleMax = 1.0f;
  float fadeIn = 0.0f, fadeOut = 1.0f;
  uint32_t angleFromVelocity = 0;
  KCORE::Vector3 worldGravity;
  float restitution = 0.0f;
  float sizeScaleMin = 1.0f, sizeScaleMax = 1.0f;
  void Read(ParticleSettingReader& r);
};

class BillboardParticleEffect final : public ParticleEffectBase {
 public:
  const char* GetTypeName() const override { return "BillboardParticleEffect"; }
  void Init() override;
  void AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity, float age,
                   EffectContext* context) override;

  uint32_t GetTypeIndex() const { return typeIndex_; }
  const BillboardParticleType& GetType() const { return type_; }
  const ParticleTypeCommon& GetCommon() const { return common_; }

 private:
  void LoadKind(ParticleSettingReader& reader) override;
  FlatParticleLook look_;
  uint32_t typeIndex_ = kNoParticleType;
  float animationOffsetMin_ = 0.0f, animationOffsetMax_ = 0.0f;
  BillboardParticleType type_;
  ParticleTypeCommon common_;
};

class MeshParticleEffect final : public ParticleEffectBase {
 public:
  const char* GetTypeName() const override { return "MeshParticleEffect"; }
  void Init() override;
  void AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity, float age,
                   EffectContext* context) override;

  uint32_t GetTypeIndex() const { return typeIndex_; }
  const ParticleMeshGroup* GetGeometry() const { return geometry_; }
  const ParticleTypeCommon& GetCommon() const { return common_; }

 private:
  void LoadKind(ParticleSettingReader& reader) override;
  uint32_t typeIndex_ = kNoParticleType;
  const ParticleMeshGroup* geometry_ = nullptr;
  float sizeScaleMin_ = 1.0f, sizeScaleMax_ = 1.0f;
  KCORE::Vector3 initialAngularVelocity_;
  ParticleTypeCommon common_;
};

class ScreenParticleEffect final : public EffectBase {
 public:
  using Instance = ParticleEmitterInstance;

  ScreenParticleEffect();
  ~ScreenParticleEffect() override;
  const char* GetTypeName() const override { return "ScreenParticleEffect"; }
  uint32_t GetInstanceCount() const override { return CountLiveInstances(instances_); }
  void Init() override;
  void LoadProperties() override;
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle* handle) override;
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const EffectBase* gone) override;

  ScreenParticleEffect* SelectLod(float distanceSq);
  void Emit(EffectDataHandle* handle, float dt, EffectContext* context);
  // The rate weight at a camera distance (1 unless the emitter's location
  // is used).
  float DistanceWeight(float cameraDistance) const;

  uint32_t GetTypeIndex() const { return typeIndex_; }
  const ScreenParticleType& GetType() const { return type_; }
  float GetSecondsPerEmit() const { return secondsPerEmit_; }
  const std::vector<std::string>& GetMissingSettings() const { return missing_; }
  void SetRandomState(uint32_t state) { randomState_ = state; }
  const Instance* GetInstance(const EffectDataHandle& handle) const { return instances_.Get(handle); }

 private:
  void EmitParticle(const KCORE::Vector3& cam, const KCORE::Matrix4& rotation, const KCORE::Vector3& velocity,
                    float age, EffectContext* context, ScreenParticleEffect& tilt);
  void AddParticle(float lifetime, const KCORE::Vector3& position, const KCORE::Vector3& velocity, float age);
  float NextUnit() { return EffectRandomUnit(EffectRandomNext(randomState_)); }

  EffectDataPool<Instance> instances_;
  FlatParticleLook look_;
  uint32_t typeIndex_ = kNoParticleType;
  ScreenParticleEffect* lodEffect_ = nullptr;
  float lodDistanceSq_ = 1.0e9f;
  float emitsPerSecond_ = 0.0f, secondsPerEmit_ = 1.0f;
  float emitsPerMeter_ = 0.0f, metersPerEmit_ = 1.0f;
  float emitSpreadMin_ = 0.0f, emitSpreadMax_ = 0.0f;
  float distanceWeightMin_ = 3.4028235e38f, distanceWeightMax_ = 3.4028235e38f;
  float emitAreaSize_ = 0.1f;
  std::vector<KCORE::Vector4> emitCells_;
  uint32_t useEmitterLocation_ = 0;
  bool glare_ = false;
  int32_t emitsAtStart_ = 0;
  float lifetimeMin_ = 1.0f, lifetimeRange_ = 0.0f;
  float initialSpeedMin_ = 0.0f, initialSpeedRange_ = 0.0f;
  float orientationAngleX_ = 0.0f, orientationAngleZ_ = 0.0f;
  float localOrientationRange_[4] = {0, 0, 0, 0};
  uint32_t randomState_ = 0x60B7A437u;
  uint32_t color_ = 0xFFFFFFFFu;
  uint32_t collide_ = 0;
  float inheritVelocityMin_ = 0.0f, inheritVelocityMax_ = 0.0f;
  ScreenParticleType type_;
  std::vector<std::string> missing_;
};

// Registers the three classes with an effect manager.
class EffectManager;
void RegisterParticleEffectClasses(EffectManager& effects);

}  // namespace KVISUAL
