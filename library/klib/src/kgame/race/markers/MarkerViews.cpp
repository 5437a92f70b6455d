#include "kgame/race/markers/MarkerViews.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

class MarkerCarView final : public RouteMarkerCar, public WrongWaySource {
 public:
  explicit MarkerCarView(Car* car) : car_(car) {}
  KCORE::Vector3 GetPosition() const override { return car_->GetPosition(); }
  WrongWaySample Sample() const override {
    WrongWaySample sample;
    sample.forward = car_->GetTransform().GetRow3(2);
    sample.gear = car_->GetCurrentGear();
    return sample;
  }

 private:
  Car* car_;
};

Car* MarkerCarAt(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  return owner && !carPath.IsEmpty() ? dynamic_cast<Car*>(owner->GetComponent(carPath)) : nullptr;
}

}  // namespace

WrongWaySource* MakeWrongWaySource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  return car ? new MarkerCarView(car) : nullptr;
}

RouteMarkerCar* MakeRouteMarkerCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  return car ? new MarkerCarView(car) : nullptr;
}

KCORE::Array<RouteMarkerObject*> FindLevelMarkerObjects(KENGINE::GameClientServerBase*) { return {}; }

}  // namespace KGAME
