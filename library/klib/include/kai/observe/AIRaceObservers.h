#pragma once
// The AI's view of the race as a whole: signed distances between every pair
// of cars (straight line, along the race, along the lap), the race clock,
// the human player's progress, each car's place and distance to the human,
// and the moving objects ahead of a car.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class Body;
class World;
}  // namespace KC
namespace KGAME {
class SectorStatus;
}  // namespace KGAME

namespace KAI {

class AIInterface;
class PlayerInterface;
class AIGetterPosition;
class AIGetterVelocity;

// Lower-triangular table of signed values D(i, j), i > j; D(j, i) = -D(i, j)
// and D(i, i) = 0 are not stored. Filled every BeginFrame.
class AIObserverDistance : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverDistance";
  AIObserverDistance(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  // Sizes the table for n players (Init does it from AIInterface).
  void Resize(int players);
  // Fills every stored value from the players' list.
  void Fill();
  int GetSize() const { return players_; }
  float GetDistance(int i, int j) const;
  float GetDistanceBetween(const PlayerInterface* first, const PlayerInterface* second) const;

 protected:
  // The stored value for the pair (i > j).
  virtual float Compute(const PlayerInterface* pi, const PlayerInterface* pj) const;

 private:
  int players_ = 0;
  // Row r holds D(r + 1, j) for j = 0..r, one block of N(N-1)/2 floats.
  std::vector<float> values_;
};

class AIObserverRaceDistance : public AIObserverDistance {
 public:
  static constexpr const char* kClassName = "AIObserverRaceDistance";
  using AIObserverDistance::AIObserverDistance;

 protected:
  float Compute(const PlayerInterface* pi, const PlayerInterface* pj) const override;
};

class AIObserverTrackDistance : public AIObserverDistance {
 public:
  static constexpr const char* kClassName = "AIObserverTrackDistance";
  using AIObserverDistance::AIObserverDistance;

 protected:
  float Compute(const PlayerInterface* pi, const PlayerInterface* pj) const override;
};

// "AI.AIObserverTime": the tick and the race clock (runs while
// "GameRules.RaceStarted" is true).
class AIObserverTime : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverTime";
  AIObserverTime(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  float stepSeconds = 0.0f;
  uint32_t stepMs = 0;
  float clockSeconds = 0.0f;
  bool zeroStep = false;
  float raceTime = 0.0f;

 private:
  void Clear();
  KCORE::Property<bool> raceStarted_;
};

// "AI.AIObserverPlayerRaceResults": player 0's progress through the race.
class AIObserverPlayerRaceResults : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIObserverPlayerRaceResults";
  AIObserverPlayerRaceResults(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                              const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  // One sample with a lap length (the current level's at BeginFrame).
  void Sample(float lapLength);

  PlayerInterface* player = nullptr;
  int laps = 0;
  // 0 when the race has no laps or no length (a derby): no division by zero.
  float racePercent = 0.0f;
  float raceDistance = 0.0f;
  int position = 0;
  float speedKmh = 0.0f;
  float speed = 0.0f;
  std::vector<float> percentHistory;
  std::vector<int> positionHistory;

 private:
  KCORE::Property<int> humanPosition_;
};

// "<car>.AIObservers-Track": the car's sector status.
class AITrackObserver : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AITrackObserver";
  AITrackObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  void Init() override;
  KGAME::SectorStatus* GetSectorStatus() const { return sectorStatus; }

  KGAME::SectorStatus* sectorStatus = nullptr;
};

// "<car>.AIObservers-GameResults": the car's place and distance to the human.
class AIGameResultsObserver : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIGameResultsObserver";
  AIGameResultsObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  float GetRaceDistance() const { return racePosition_.GetOr(0.0f); }
  float GetTrackPosition() const { return trackPosition_.GetOr(0.0f); }
  int GetPlayerPlace() const { return playerPlace_.GetOr(0); }
  float GetDistanceToHuman() const { return distanceToHuman_.GetOr(0.0f); }

  AIObserverRaceDistance* raceTable = nullptr;
  int ownId = 0;
  int humanIndex = 0;

 private:
  KCORE::Property<float> trackPosition_;
  KCORE::Property<float> racePosition_;
  KCORE::Property<uint8_t> currentLap_;
  KCORE::Property<int> position_;
  KCORE::Property<int> playerPlace_;
  KCORE::Property<float> distanceToHuman_;
};

// A moving object as the observer saw it on its last query.
struct AIDynamicObjectSighting {
  KCORE::Vector3 position;
  KCORE::Vector3 velocity;
  KCORE::Vector3 forward;  // the body's forward axis
};

// "<car>.AIObservers-AIDynamicObjectObserver": bodies of moving objects
// with a behaviour (traffic vehicles) in the half second
// ahead of the car. The cars take turns: one query runs every n + 1 calls
// in all. What a query finds is also kept as sightings, which stay valid
// until the next query even when a body goes away in between.
class AIDynamicObjectObserver : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIDynamicObjectObserver";
  static constexpr int kMaxFound = 1024;
  static constexpr float kMinimumSpeed = 1.0f;
  AIDynamicObjectObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  ~AIDynamicObjectObserver() override;
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void Sample();
  void Bind(KC::World* world, const AIGetterPosition* position, const AIGetterVelocity* velocity) {
    world_ = world;
    position_ = position;
    velocity_ = velocity;
  }
  static int GetLiveCount();
  static void ResetTurnsForTests();

  std::unique_ptr<KC::Body*[]> found;
  int foundCount = 0;
  std::vector<AIDynamicObjectSighting> sightings;

 private:
  KCORE::Property<float> secondsInAdvance_;
  KC::World* world_ = nullptr;
  const AIGetterPosition* position_ = nullptr;
  const AIGetterVelocity* velocity_ = nullptr;
};

}  // namespace KAI
