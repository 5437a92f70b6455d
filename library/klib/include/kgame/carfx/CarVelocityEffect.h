#pragma once
// The effect type "CarVelocityEffect": wraps another effect definition
// ("Effect") and passes every start and update on to it after blending the
// running record's velocity towards the velocity of the nearest car, the
// more the closer it is ("VelocityFromCar" over distance / "OverrideDistance").
// Dust, leaves and spray placed in a track follow a car driving through them.

#include <cstdint>

#include "kcore/math/CubicCurve.h"
#include "kcore/math/Vector.h"
#include "kvisual/effect/EffectBase.h"

namespace KVISUAL {
class EffectManager;
}

namespace KGAME {

// Where the effect finds cars: the nearest to a point (with its distance)
// and a chosen car's body position and velocity. Cars are opaque tokens.
class CarVelocitySource {
 public:
  virtual ~CarVelocitySource() = default;
  virtual const void* FindNearest(const KCORE::Vector3& point, float* distance) const = 0;
  virtual KCORE::Vector3 GetPosition(const void* car) const = 0;
  virtual KCORE::Vector3 GetVelocity(const void* car) const = 0;
};

class CarVelocityEffect final : public KVISUAL::EffectBase {
 public:
  static constexpr const char* kTypeName = "CarVelocityEffect";
  static constexpr uint32_t kCapacity = 64;

  struct Instance {
    const void* car = nullptr;
    KVISUAL::EffectDataHandle inner;
  };

  explicit CarVelocityEffect(const CarVelocitySource* cars = nullptr);

  const char* GetTypeName() const override { return kTypeName; }
  uint32_t GetInstanceCount() const override { return running_; }
  void LoadProperties() override;
  bool Start(KVISUAL::EffectDataHandle* handle, const KENGINE::FrameRecord& frame,
             KVISUAL::EffectContext* context) override;
  void Stop(KVISUAL::EffectDataHandle* handle) override;
  void Update(KVISUAL::EffectDataHandle* handle, const KENGINE::FrameRecord& frame,
              KVISUAL::EffectContext* context) override;
  void Forget(const KVISUAL::EffectBase* gone) override {
    if (gone == wrapped_) wrapped_ = nullptr;
  }

  // V blended towards the car's velocity for a car at distance d.
  KCORE::Vector3 Blend(const KCORE::Vector3& v, const void* car, float distance) const;

  float GetOverrideDistance() const { return distance_; }
  float GetInverseDistance() const { return inverse_; }
  const KVISUAL::EffectBase* GetWrapped() const { return wrapped_; }

 private:
  const CarVelocitySource* cars_;
  KVISUAL::EffectDataPool<Instance> pool_;
  KCORE::CubicCurve curve_;
  KVISUAL::EffectBase* wrapped_ = nullptr;
  float distance_ = 0.0f;
  float inverse_ = 0.0f;
  uint32_t running_ = 0;
};

// Registers the type with a manager; its instances find cars through the
// source (null: no cars).
void RegisterCarVelocityEffect(KVISUAL::EffectManager& manager, const CarVelocitySource* cars);

}  // namespace KGAME
