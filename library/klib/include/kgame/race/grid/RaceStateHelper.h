#pragma once
// Putting every car on its starting-grid slot when the game is loaded and
// whenever it is reset; the last twenty frames of the local car's motion
// for the special-event camera; the crowd of a race or derby.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"
#include "kgame/damage/FragInfo.h"

namespace KGAME {

class Car;
class Track;

// A grid place of the track: position and orientation (rows side, up,
// forward; the translation row unused).
struct StartPoint {
  KCORE::Vector3 position;
  KCORE::Matrix4 orientation;
};

// What the grid needs of a track; the track component implements it.
class StartPointSource {
 public:
  virtual ~StartPointSource() = default;
  virtual int GetStartPointCount() const = 0;
  virtual StartPoint GetStartPoint(int index) const = 0;
};

// The grid slot of each of n players (player 0 first). By default player i
// stands on slot n - i - 1. Outside network games: `startingGrid` s >= 0 puts
// player 0 on slot s and the player who would stand there on slot n - 1;
// `playerInTheMiddle` with more than two cars puts player 0 on slot 1 and
// player 1 on slot 0 and keeps the last two players on n - 2 and n - 1 (with
// three cars: player 2 on slot 2); every slot is used once.
std::vector<int> ComputeGridSlots(int playerCount, int startingGrid, bool playerInTheMiddle, bool networkMode);

class RaceStateHelper : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RaceStateHelper";
  // Where a car goes when the track has no start point for its slot.
  static constexpr float kNoSlotHeight = 100.0f;

  using ClientComponent::ClientComponent;

  // Reads "PlayerInTheMiddle", "PlayerStartingGrid" and "NetworkMode",
  // finds the start points (the track component at "Track", or another
  // StartPointSource there) and places the cars.
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // Places every car of the owner's "Cars" table (player i = the car whose
  // "CarId" is i) on its slot: at the start point moved back along its
  // forward row by the car's first tire radius, speed 0; a slot without a
  // start point gives (0, 100, 0) and no rotation.
  void PlaceCars(bool playerInTheMiddle);

  // Start points handed in directly (tests, tools); they replace the track's.
  void SetStartPoints(std::vector<StartPoint> points);
  // Where player i was put by the last placement.
  const std::vector<KCORE::Vector3>& GetPlacedPositions() const { return placed_; }
  const std::vector<int>& GetPlacedSlots() const { return slots_; }

 private:
  void ReadSettings();
  int GetStartPointCount() const;
  StartPoint GetStartPoint(int index) const;

  bool networkMode_ = false;
  bool playerInTheMiddle_ = false;
  int startingGrid_ = -1;
  const StartPointSource* track_ = nullptr;
  const Track* level_ = nullptr;
  bool ownPoints_ = false;
  std::vector<StartPoint> points_;
  std::vector<KCORE::Vector3> placed_;
  std::vector<int> slots_;
};

// The last twenty positions and velocities of the local car, newest first.
class SpecialEventUpdate : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SpecialEventUpdate";
  static constexpr int kHistory = 20;

  using ClientComponent::ClientComponent;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  const KCORE::Vector3* GetPositions() const { return positions_; }
  const KCORE::Vector3* GetVelocities() const { return velocities_; }
  // The car whose motion is kept (tests hand one in).
  void SetCar(Car* car) { car_ = car; }

 private:
  void Clear();

  KCORE::Vector3 positions_[kHistory];
  KCORE::Vector3 velocities_[kHistory];
  Car* car_ = nullptr;
};

// The crowd of a race: plays the crowd once the sound events are there.
class RacingSounds : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RacingSounds";
  static constexpr const char* kEventTable = "Data.Audio.InGame";

  RacingSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  ~RacingSounds() override;

  void Init() override;
  int GetLocalCarId() const { return localCarId_; }
  uint32_t GetCrowdEvent() const { return playCrowd_; }
  uint32_t GetCheerEvent() const { return playCheer_; }
  uint32_t GetBooEvent() const { return playBoo_; }

 protected:
  void OnEventsLoaded() override;

  int localCarId_ = -1;
  uint32_t playCrowd_ = 0;
  uint32_t stopCrowd_ = 0;
  uint32_t playCheer_ = 0;
  uint32_t playBoo_ = 0;
};

// The crowd of a derby: also cheers the local car's frags and boos its
// wrecks.
class DerbySounds : public RacingSounds {
 public:
  static constexpr const char* kClassName = "DerbySounds";

  using RacingSounds::RacingSounds;

  // The frag tracker's frag (attacker, victim car ids).
  void OnFrag(int attackerCarId, int victimCarId);
  // A car's frag tracker's FragAdded.
  void OnFragAdded(const FragInfo& info) { OnFrag(info.attackerCarId, info.victimCarId); }
};

}  // namespace KGAME
