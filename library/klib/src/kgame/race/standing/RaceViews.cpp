/*
 * Wraps the car and the track in the small read-only interfaces the position tracker works with.
 * The two factories look the components up and return a new view, or null when there is no car or
 * track. The caller must delete the view, while the view only borrows the components, which have
 * to outlive it.
 */
#include "kgame/race/standing/RaceViews.h"

#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/track/TrackGates.h"

namespace KGAME {

namespace {

class RaceViewOfCar final : public RaceCarView {
 public:
  RaceViewOfCar(Car* car, SectorStatus* sectors) : car_(car), sectors_(sectors) {}
  KCORE::Vector3 GetPosition() const override { return car_->GetPosition(); }
  KCORE::Vector3 GetVelocity() const override { return car_->GetVelocity(); }
  // Without a sector status the car stays at distance 0.
  float GetTrackDistance() const override { return sectors_ ? sectors_->trackDistance : 0.0f; }
  int GetCarId() const override { return car_->GetId(); }

 private:
  Car* car_;
  SectorStatus* sectors_;
};

// The track's checkpoints in course order are the split points: each
// gate's midpoint and driving direction, captured within its half width
// (the smallest capture radius covers a road's width anyway).
class RaceViewOfTrack final : public RaceCourse {
 public:
  explicit RaceViewOfTrack(Track* track) : track_(track) {}
  int GetSplitPointCount() const override { return track_->GetCheckpoints().GetCount(); }
  SplitPoint GetSplitPoint(int index) const override {
    const CheckpointRecord& gate = track_->GetCheckpoints().Get(index);
    SplitPoint point;
    point.position = gate.position;
    point.direction = gate.normal;
    point.radius = gate.halfWidth;
    point.trackDistance = gate.routeDistance;
    return point;
  }
  float GetLapLength() const override { return track_->GetTrackLength(); }

 private:
  Track* track_;
};

}  // namespace

// The car is required, but its sector status is optional: a view without one still gives position,
// velocity and id.
RaceCarView* MakeRaceCarView(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath) {
  if (!owner) return nullptr;
  Car* car = dynamic_cast<Car*>(owner->GetComponent(carPath));
  if (!car) return nullptr;
  auto* sectors = dynamic_cast<SectorStatus*>(owner->GetComponent(carPath + KCORE::PropertyPath("SectorStatus")));
  return new RaceViewOfCar(car, sectors);
}

RaceCourse* MakeRaceCourse(KENGINE::GameClientServerBase* owner) {
  Track* track = owner ? dynamic_cast<Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;
  // The owner's own track comes first; the current track stands in when the owner is null or has
  // none.
  if (!track) track = Track::GetCurrentTrack();
  return track ? new RaceViewOfTrack(track) : nullptr;
}

}  // namespace KGAME
