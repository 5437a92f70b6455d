#pragma once
// A traffic lane: the road a group's vehicles follow, authored as a scene
// object with a key-frame animation. The lane keeps its own copy of the keys
// (key space) with the object's world matrix; vehicles play their own copy
// of the lane's path, so distance along a lane is animation time. The lane
// also keeps the spacing bookkeeping: the vehicle spawned last at its start
// and when, and the vehicles stopped on it (obstacles), oldest first.
// Lanes whose ends meet are joined into one when traffic is placed.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kvisual/animation/ObjectAnimation.h"

namespace KGAME {

class TrafficVehicle;

class TrafficLane {
 public:
  // Ends nearer than this in every coordinate meet.
  static constexpr float kJoinTolerance = 0.2f;
  // The gap reported when nothing is ahead.
  static constexpr float kNoObstacleGap = 999999.0f;

  TrafficLane(const KVISUAL::AnimationKey* keys, int count, const KCORE::Matrix4& world);
  TrafficLane(const TrafficLane&) = delete;
  TrafficLane& operator=(const TrafficLane&) = delete;

  void Reset();
  void RemoveVehicle(const TrafficVehicle* vehicle);
  void MoveToBack(TrafficVehicle* vehicle);
  // The stopped vehicle with the smallest time at or after t, when that
  // time lies within the lane.
  TrafficVehicle* FindObstacleAhead(float t) const;
  // Distance (key space) from the vehicle to the obstacle ahead, less the
  // vehicle's front and the obstacle's rear extent; kNoObstacleGap without.
  float GapAhead(const TrafficVehicle& vehicle, TrafficVehicle** obstacle) const;
  float DistanceToLastSpawned() const;
  bool IsSpawnPointClear(float needed) const;
  // Joins the other lane onto this one when an end of one meets the start
  // of the other; the other lane is left empty (no keys) and the caller
  // drops it.
  bool Join(TrafficLane& other);

  // Key-space position at a time (clamped, linear between keys).
  KCORE::Vector3 PositionAt(float time) const;
  KCORE::Vector3 WorldKeyPosition(int key) const;
  const std::vector<KVISUAL::AnimationKey>& GetKeys() const { return keys_; }
  int GetKeyCount() const { return static_cast<int>(keys_.size()); }
  float GetLastTime() const { return keys_.empty() ? 0.0f : keys_.back().time; }
  const KCORE::Matrix4& GetMatrix() const { return matrix_; }
  const KCORE::Vector3& GetSpawnPoint() const { return spawnPoint_; }
  const std::vector<TrafficVehicle*>& GetObstacles() const { return obstacles_; }
  uint16_t GetSegments() const { return segments_; }
  void AddSegments(uint16_t n) { segments_ = static_cast<uint16_t>(segments_ + n); }
  float GetRate() const { return rate_; }
  void SetRate(float rate) { rate_ = rate; }
  TrafficVehicle* GetLastSpawned() const { return lastSpawned_; }
  uint32_t GetLastSpawnTime() const { return lastSpawnTime_; }
  void SetLastSpawned(TrafficVehicle* vehicle, uint32_t timeMs) {
    lastSpawned_ = vehicle;
    lastSpawnTime_ = timeMs;
  }
  // A fresh animation over the lane's keys (the vehicle's own path); valid
  // while the lane's keys stay as they are.
  KVISUAL::ObjectAnimation* MakePath() const;

 private:
  void UpdateSpawnPoint();

  std::vector<KVISUAL::AnimationKey> keys_;
  TrafficVehicle* lastSpawned_ = nullptr;
  uint32_t lastSpawnTime_ = 0;
  uint16_t segments_ = 1;
  KCORE::Matrix4 matrix_;
  KCORE::Vector3 spawnPoint_;
  std::vector<TrafficVehicle*> obstacles_;
  float rate_ = 0.0f;
};

}  // namespace KGAME
