#include "kgame/race/standing/RaceViews.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

class RaceViewOfCar final : public RaceCarView {
 public:
  explicit RaceViewOfCar(Car* car) : car_(car) {}
  KCORE::Vector3 GetPosition() const override { return car_->GetPosition(); }
  KCORE::Vector3 GetVelocity() const override { return car_->GetVelocity(); }
  float GetTrackDistance() const override { return 0.0f; }
  int GetCarId() const override { return car_->GetId(); }

 private:
  Car* car_;
};

}  // namespace

RaceCarView* MakeRaceCarView(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  if (!owner) return nullptr;
  Car* car = dynamic_cast<Car*>(owner->GetComponent(carPath));
  return car ? new RaceViewOfCar(car) : nullptr;
}

RaceCourse* MakeRaceCourse(KENGINE::GameClientServerBase*) { return nullptr; }

}  // namespace KGAME
