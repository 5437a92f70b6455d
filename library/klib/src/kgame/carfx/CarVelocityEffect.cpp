/*
 * Wraps another effect and bends its velocity towards that of a nearby car. Start picks the
 * nearest car and remembers it in a pooled instance, and Update blends again with the same car as
 * the distance changes. The wrapped effect runs through an inner handle kept in that instance, so
 * its life follows the outer handle.
 */
#include "kgame/carfx/CarVelocityEffect.h"

#include "kcore/property/PropertyBlock.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"

namespace KGAME {

CarVelocityEffect::CarVelocityEffect(const CarVelocitySource* cars) : cars_(cars) { pool_.Init(kCapacity, 1); }

void CarVelocityEffect::LoadProperties() {
  const KCORE::PropertyTable& table = GetProperties();
  distance_ = KVISUAL::ReadSettingFloat(table, "OverrideDistance", 0.0f);
  // Stored as a reciprocal for Blend; a distance of zero gives 0 instead of a division by zero,
  // and blending is then off.
  inverse_ = distance_ > 0.0f ? 1.0f / distance_ : 0.0f;
  curve_ = KCORE::CubicCurve();
  if (KCORE::PropertyBlockBase* block =
          KVISUAL::FindSetting(table, "VelocityFromCar", KCORE::PropertyTypeOf<KCORE::CubicCurve>::value, false)) {
    curve_ = *static_cast<const KCORE::CubicCurve*>(block->GetValueAddress(0));
  }
  KVISUAL::EffectManager* manager = KVISUAL::EffectManager::GetCurrent();
  const std::string name = KVISUAL::ReadSettingText(table, "Effect");
  wrapped_ = manager ? manager->GetEffect(name.c_str()) : nullptr;
  // Wrapping itself would recurse without end.
  if (wrapped_ == this) wrapped_ = nullptr;
}

KCORE::Vector3 CarVelocityEffect::Blend(const KCORE::Vector3& v, const void* car, float distance) const {
  // Written as a negated comparison so that a NaN distance also leaves the velocity unchanged.
  if (!car || !cars_ || !(distance < distance_)) return v;
  // With an override distance of 10 and a car at 2.5, the curve is read at 0.25. If it returns
  // 0.75, the result is a quarter of the effect's own velocity and three quarters of the car's.
  const float w = curve_.Evaluate(distance * inverse_);
  return v * (1.0f - w) + cars_->GetVelocity(car) * w;
}

bool CarVelocityEffect::Start(KVISUAL::EffectDataHandle* handle, const KENGINE::FrameRecord& frame,
                              KVISUAL::EffectContext* context) {
  // A handle already running stays as it is (a second start would only add a
  // reference to its instance).
  if (handle->IsValid() || !pool_.HasRoom(1)) return false;
  const KCORE::Vector3 p = context && context->transform ? context->transform->GetTranslation() : KCORE::Vector3();
  KCORE::Vector3 v = context && context->velocity ? *context->velocity : KCORE::Vector3();
  float distance = 1e9f;
  const void* car = cars_ ? cars_->FindNearest(p, &distance) : nullptr;
  // The huge distance is restored in case the search wrote to it without finding a car.
  if (!car) distance = 1e9f;
  v = Blend(v, car, distance);
  pool_.Allocate(*handle, 1);
  Instance* instance = pool_.Get(*handle);
  if (!instance) return false;
  ++running_;
  instance->car = car;
  instance->inner = KVISUAL::EffectDataHandle();
  // With nothing to wrap, the instance still counts as started and must be stopped as usual.
  if (!wrapped_) return true;
  KVISUAL::EffectContext copy = context ? *context : KVISUAL::EffectContext();
  // The caller's context is copied so that its velocity pointer stays as it was. The new pointer
  // refers to a local value and holds for this call alone.
  copy.velocity = &v;
  return wrapped_->Start(&instance->inner, frame, &copy);
}

void CarVelocityEffect::Update(KVISUAL::EffectDataHandle* handle, const KENGINE::FrameRecord& frame,
                               KVISUAL::EffectContext* context) {
  Instance* instance = pool_.Get(*handle);
  if (!instance) return;
  const KCORE::Vector3 p = context && context->transform ? context->transform->GetTranslation() : KCORE::Vector3();
  KCORE::Vector3 v = context && context->velocity ? *context->velocity : KCORE::Vector3();
  // Uses the remembered car even if another is closer by now, which keeps the velocity from
  // jumping between cars.
  if (instance->car && cars_) v = Blend(v, instance->car, (p - cars_->GetPosition(instance->car)).Length());
  if (!wrapped_) return;
  KVISUAL::EffectContext copy = context ? *context : KVISUAL::EffectContext();
  copy.velocity = &v;
  wrapped_->Update(&instance->inner, frame, &copy);
}

void CarVelocityEffect::Stop(KVISUAL::EffectDataHandle* handle) {
  if (!handle->IsValid()) return;
  Instance* instance = pool_.Get(*handle);
  // The inner effect goes first, since releasing the handle may free the instance that holds the
  // inner handle.
  if (instance && wrapped_) wrapped_->Stop(&instance->inner);
  pool_.Release(*handle);
  // The last reference gone: the instance has ended.
  if (!handle->IsValid() && running_ > 0) --running_;
}

void RegisterCarVelocityEffect(KVISUAL::EffectManager& manager, const CarVelocitySource* cars) {
  // The lambda keeps the raw pointer, so the car source must outlive the effects this factory
  // creates.
  manager.RegisterFactory(CarVelocityEffect::kTypeName,
                          [cars] { return static_cast<KVISUAL::EffectBase*>(new CarVelocityEffect(cars)); });
}

}  // namespace KGAME
