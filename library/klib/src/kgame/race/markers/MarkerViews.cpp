#include "kgame/race/markers/MarkerViews.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorStatus.h"

namespace KGAME {

namespace {

class MarkerCarView final : public RouteMarkerCar, public WrongWaySource {
 public:
  MarkerCarView(Car* car, SectorStatus* sectors) : car_(car), sectors_(sectors) {}
  KCORE::Vector3 GetPosition() const override { return car_->GetPosition(); }
  WrongWaySample Sample() const override {
    WrongWaySample sample;
    if (sectors_ && sectors_->currentSector) {
      sample.hasSector = true;
      sample.sectorDirection = sectors_->currentSector->racelineDirection;
    }
    sample.forward = car_->GetTransform().GetRow3(2);
    sample.gear = car_->GetCurrentGear();
    return sample;
  }

 private:
  Car* car_;
  SectorStatus* sectors_;
};

Car* MarkerCarAt(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  return owner && !carPath.IsEmpty() ? dynamic_cast<Car*>(owner->GetComponent(carPath)) : nullptr;
}

}  // namespace

WrongWaySource* MakeWrongWaySource(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  if (!car) return nullptr;
  auto* sectors = dynamic_cast<SectorStatus*>(owner->GetComponent(carPath + KCORE::PropertyPath("SectorStatus")));
  return new MarkerCarView(car, sectors);
}

RouteMarkerCar* MakeRouteMarkerCar(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  Car* car = MarkerCarAt(owner, carPath);
  return car ? new MarkerCarView(car, nullptr) : nullptr;
}

KCORE::Array<RouteMarkerObject*> FindLevelMarkerObjects(KENGINE::GameClientServerBase*) { return {}; }

}  // namespace KGAME
