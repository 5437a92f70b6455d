#pragma once
// "<player>.AirTricks": feeds the air trick tracker from the player's car
// each tick (body orientation and position, contacts, speed), the player's
// "AirtimeAmount.Airtime" and the level's ground under the landing car. It
// only reads the car: the race runs the same with or without it.

#include <functional>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kgame/award/AirTricks.h"

namespace KC {
class Body;
}  // namespace KC

namespace KGAME {

class Car;
class Level;

class AirTricks : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AirTricks";

  AirTricks(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);
  ~AirTricks() override;

  // The most recently built component, or null; the car reset clears its
  // score through it.
  static AirTricks* GetInstance();

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // One tick of facts, as Update gathers them from the car and the level.
  void Step(const AirTrickTracker::Tick& tick) { tracker_.Step(tick); }
  void ResetScore() { tracker_.ResetScore(); }
  int GetScore() const { return tracker_.GetScore(); }
  const AirTrickTracker& GetTracker() const { return tracker_; }

  // Tests: the car and level to read (found in Init otherwise).
  void SetCar(const Car* car) { car_ = car; }
  void SetLevel(const Level* level) { level_ = level; }

  // The landing test on the body as it stands: the ground is sampled a
  // quarter of the body's length ahead and behind (along its heading laid
  // flat) and a quarter of its width to each side; the ground's normal
  // through those four points, dotted with
  // the body's up axis, gives the goodness (100 flat on the ground, 0 on its
  // side, negative on its roof). False when a sample finds no ground.
  static bool MeasureLanding(const KC::Body& body, const std::function<float(const KCORE::Vector3&)>& groundHeight,
                             float* goodness);

 private:
  const Car* car_ = nullptr;
  const Level* level_ = nullptr;
  KCORE::Property<int> airtime_;
  AirTrickTracker tracker_;
};

}  // namespace KGAME
