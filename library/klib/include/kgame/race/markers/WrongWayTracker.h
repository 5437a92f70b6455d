#pragma once
// The human player's wrong-way tracker: tells the HUD when the car is
// driven against the track's direction and asks for a reset once that has
// lasted longer than the respawn time. Reversing never counts. Beside it
// the two driving aids of the air, switched off in this game: they bind
// their settings and do nothing each tick.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// What the tracker reads each tick.
struct WrongWaySample {
  bool hasSector = false;           // the car is in a sector now
  KCORE::Vector3 sectorDirection;   // that sector's direction
  KCORE::Vector3 forward;           // the car's forward axis
  int gear = 0;                     // -1 reverse
};

class WrongWaySource {
 public:
  virtual ~WrongWaySource() = default;
  virtual WrongWaySample Sample() const = 0;
};

class PlayerWrongWayTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerWrongWayTracker";
  static constexpr int kDefaultRespawnTimeMs = 7000;

  PlayerWrongWayTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~PlayerWrongWayTracker() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  virtual void OnCarReset(int carId, bool respawn);
  virtual void OnRaceEnded(bool completed);

  // Where the tracker reads the car and its sector; found in Init unless set.
  void SetSource(const WrongWaySource* source) { source_ = source; }

  bool IsGoingWrongWay() const { return goingWrongWay_.GetOr(false); }
  int GetRespawnTimer() const { return respawnTimer_.GetOr(0); }
  int GetRespawnTime() const { return respawnTime_; }
  bool IsTracking() const { return tracking_; }

  // The car has to be reset.
  KENGINE::Event wrongWayEvent;

 private:
  KCORE::Property<bool> goingWrongWay_;
  KCORE::Property<int> respawnTimer_;
  int respawnTime_ = kDefaultRespawnTimeMs;
  const WrongWaySource* source_ = nullptr;
  WrongWaySource* ownSource_ = nullptr;
  bool hasLastSector_ = false;
  KCORE::Vector3 lastSectorDirection_;
  bool tracking_ = true;
};

// Steering in the air and balancing on two wheels: off in this game.
class AirControl : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AirControl";
  using ClientComponent::ClientComponent;
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  static bool enabled;  // nothing sets it

 protected:
  KCORE::Property<int> airtime_;
};

class TwoWheelsHelper : public AirControl {
 public:
  static constexpr const char* kClassName = "TwoWheelsHelper";
  using AirControl::AirControl;
  void Update(const KENGINE::FrameRecord& frame) override;
  static bool enabled;  // nothing sets it
};

}  // namespace KGAME
