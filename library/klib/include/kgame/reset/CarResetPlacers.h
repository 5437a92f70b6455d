#pragma once
// The placers: when the server resets a car, the reset-done event of the
// car's CarReset (car index, respawn) reaches the one placer the load rules
// chose, which puts the car back with Car::ResetAt:
// - CarResetOnSector: on the route a sector behind its last place;
// - CarResetBehindFragger: behind the car that wrecked it, at its speed;
// - CarResetOnStartingGrid: on its own start record;
// - CarResetOnResetPoint: at the level's nearest reset point;
// - CarResetOnNextSector (races): a sector ahead, keeping its speed.
// CarLauncher gives a car its start speed when the countdown ends.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/reset/ResetPlacement.h"

namespace KGAME {

class Car;

// Where a car's sector state comes from ("<player>.SectorStatus").
class ResetSectorSource {
 public:
  virtual ~ResetSectorSource() = default;
  virtual ResetSectorState GetResetSectorState() const = 0;
  // Told once the car stands at its new place.
  virtual void AfterPlacement() const {}
};

// The track ("Track") and a player's sector state ("<player>.SectorStatus")
// as the placers read them; null where the level has none (the placers then
// use the grid).
std::unique_ptr<ResetCourse> FindResetCourse(KENGINE::GameClientServerBase* owner);
std::unique_ptr<ResetSectorSource> FindResetSectorSource(KENGINE::GameClientServerBase* owner,
                                                         const KCORE::PropertyPath& playerPath);

// "<player>.CarResetBase" of the sector placer family.
class CarResetOnSector : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarResetOnSector";

  CarResetOnSector(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);

  void Init() override;

  // The reset-done event's handler.
  void OnResetDone(int carId, bool respawn) { Place(carId, respawn); }
  // Puts the car down: a respawn (a free reset) at rest, a paid one at the
  // placement speed; the grid when no sector is known or usable.
  virtual void Place(int carId, bool respawn);
  // The sector to reset on, or -1.
  virtual int GetResetSector();

  // What Place computed last (tests and the HUD read it).
  const ResetPose& GetLastPose() const { return lastPose_; }
  bool LastPlacedOnGrid() const { return lastOnGrid_; }
  float GetResetSpeed() const { return resetSpeed_; }
  // Companions found at Init (tests may set them before).
  void SetCompanions(Car* car, const ResetCourse* course, const ResetSectorSource* status) {
    car_ = car;
    course_ = course;
    status_ = status;
  }
  // The race's other cars, when a test gives them (the placer looks them
  // up under "Cars.Car#" otherwise).
  void SetOtherCars(std::vector<const Car*> cars) { otherCars_ = std::move(cars); }

 protected:
  // Places the car at a pose and notes it.
  void PlaceAt(const ResetPose& pose, bool grid);
  // Another car of the race stands within kSpotClearance of the point
  // (across the ground).
  bool SpotTaken(const KCORE::Vector3& at) const;
  static constexpr float kSpotClearance = 6.0f;
  bool GetOwnState(ResetSectorState& out) const;

  const ResetSectorSource* status_ = nullptr;
  // "ResetSpeed" at the component's path; absent reads 0 (a stand-still).
  float resetSpeed_ = 0.0f;
  float placementSpeed_ = 0.0f;
  Car* car_ = nullptr;
  const ResetCourse* course_ = nullptr;
  std::vector<const Car*> otherCars_;
  ResetPose lastPose_;
  bool lastOnGrid_ = false;
  // What Init found through the level.
  std::unique_ptr<ResetCourse> ownedCourse_;
  std::unique_ptr<ResetSectorSource> ownedStatus_;
};

// Resets behind the car that wrecked this one, at a speed matched to it,
// crediting the checkpoints between the old and the new place.
class CarResetBehindFragger : public CarResetOnSector {
 public:
  static constexpr const char* kClassName = "CarResetBehindFragger";

  CarResetBehindFragger(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // Keeps the frag tracker's suspect of this wreck (kept after placing).
  void OnWrecked(int carIndex);
  int GetResetSector() override;
  int GetFragger() const { return fragger_; }

  // What the choice reads of the fragger: its state, position and speed.
  struct FraggerView {
    ResetSectorState state;
    KCORE::Vector3 position;
    float speed = 0.0f;
  };
  virtual bool ViewFragger(int carIndex, FraggerView& out) const;
  void SetTracker(ResetCheckpointTracker* tracker) { tracker_ = tracker; }

 private:
  KCORE::Property<int32_t> wreckSuspect_;
  int fragger_ = -1;
  ResetCheckpointTracker* tracker_ = nullptr;
  KCORE::PropertyPath table_;
};

class CarResetOnStartingGrid : public CarResetOnSector {
 public:
  static constexpr const char* kClassName = "CarResetOnStartingGrid";
  using CarResetOnSector::CarResetOnSector;
  void Place(int carId, bool respawn) override;
};

class CarResetOnResetPoint : public CarResetOnSector {
 public:
  static constexpr const char* kClassName = "CarResetOnResetPoint";
  using CarResetOnSector::CarResetOnSector;
  void Place(int carId, bool respawn) override;
};

// A sector ahead of where the car was, at its current speed, passing the
// checkpoints the jump skips.
class CarResetOnNextSector : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarResetOnNextSector";

  using ClientComponent::ClientComponent;
  void Init() override;

  virtual void Place(int carId);
  virtual int GetResetSector();

  void SetCompanions(Car* car, const ResetCourse* course, const ResetSectorSource* status,
                     ResetCheckpointTracker* tracker) {
    car_ = car;
    course_ = course;
    status_ = status;
    tracker_ = tracker;
  }
  const ResetPose& GetLastPose() const { return lastPose_; }

  KENGINE::Event resetPlaced;  // (int car id, bool)

 private:
  const ResetSectorSource* status_ = nullptr;
  ResetCheckpointTracker* tracker_ = nullptr;
  Car* car_ = nullptr;
  const ResetCourse* course_ = nullptr;
  std::vector<const Car*> otherCars_;
  ResetPose lastPose_;
  std::unique_ptr<ResetCourse> ownedCourse_;
  std::unique_ptr<ResetSectorSource> ownedStatus_;
};

// "<player>.Launcher": the car keeps its place and gets the launch speed.
class CarLauncher : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CarLauncher";

  using ClientComponent::ClientComponent;
  void Init() override;
  void Launch();
  float GetSpeed() const { return speed_; }
  void SetCar(Car* car) { car_ = car; }

 private:
  Car* car_ = nullptr;
  float speed_ = 0.0f;
};

}  // namespace KGAME
