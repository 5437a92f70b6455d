/*
 * Holds a traffic path as timed keys in lane space plus a matrix into the world, and answers where
 * vehicles stand along it and how much room they have. Progress along the lane is animation time,
 * so the obstacle search compares times and positions are worked out only to measure a gap. Join
 * merges two lanes whose world ends touch and leaves the other one empty. The cached spawn point
 * must be refreshed whenever the keys or the matrix change. Vehicles are held by plain pointer and
 * are not deleted here.
 */
#include "kgame/traffic/TrafficLane.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/Quaternion.h"
#include "kgame/traffic/TrafficVehicle.h"

namespace KGAME {
namespace {

// Tests a box, not a sphere: each axis may differ by up to the tolerance on its own.
bool TrafficLaneEndsMeet(const KCORE::Vector3& a, const KCORE::Vector3& b) {
  const KCORE::Vector3 d = a - b;
  const float t = TrafficLane::kJoinTolerance;
  return d.x >= -t && d.x <= t && d.y >= -t && d.y <= t && d.z >= -t && d.z <= t;
}

// Appends the source keys, placed by the transform, after the last key of
// the target (their times shifted by the target's last time).
void TrafficLaneAppend(std::vector<KVISUAL::AnimationKey>& target, const std::vector<KVISUAL::AnimationKey>& source,
                       const KCORE::Matrix4& transform) {
  // With a last key at time 12, a source key at 3 lands at 15.
  const float base = target.empty() ? 0.0f : target.back().time;
  KCORE::Matrix4 rotation = transform;
  // Key rotations need only the turning part of the transform, so its translation is cleared in
  // this copy.
  rotation.SetTranslation(KCORE::Vector3());
  for (const KVISUAL::AnimationKey& k : source) {
    KVISUAL::AnimationKey out;
    out.time = base + k.time;
    out.position = transform.TransformPoint(k.position);
    out.rotation = KCORE::Quaternion::FromMatrix(KCORE::Matrix4::FromQuaternion(k.rotation) * rotation);
    target.push_back(out);
  }
}

}  // namespace

TrafficLane::TrafficLane(const KVISUAL::AnimationKey* keys, int count, const KCORE::Matrix4& world) : matrix_(world) {
  // A null array or a count of zero or less gives an empty lane, which spawns at the matrix
  // translation.
  if (keys && count > 0) keys_.assign(keys, keys + count);
  UpdateSpawnPoint();
}

void TrafficLane::UpdateSpawnPoint() {
  spawnPoint_ = keys_.empty() ? matrix_.GetTranslation() : matrix_.TransformPoint(keys_.front().position);
}

void TrafficLane::Reset() {
  obstacles_.clear();
  lastSpawned_ = nullptr;
  lastSpawnTime_ = 0;
}

void TrafficLane::RemoveVehicle(const TrafficVehicle* vehicle) {
  auto it = std::find(obstacles_.begin(), obstacles_.end(), vehicle);
  if (it != obstacles_.end()) obstacles_.erase(it);
}

void TrafficLane::MoveToBack(TrafficVehicle* vehicle) {
  RemoveVehicle(vehicle);
  obstacles_.push_back(vehicle);
}

// Picks the smallest time at or after t, whatever the list order. If even that one lies past the
// last key, no candidate is on the lane and null is returned.
TrafficVehicle* TrafficLane::FindObstacleAhead(float t) const {
  TrafficVehicle* best = nullptr;
  float bestTime = kNoObstacleGap;
  for (TrafficVehicle* o : obstacles_) {
    const float time = o->GetAnimationTime();
    if (time >= t && time < bestTime) {
      bestTime = time;
      best = o;
    }
  }
  if (!best || bestTime > GetLastTime()) return nullptr;
  return best;
}

KCORE::Vector3 TrafficLane::PositionAt(float time) const {
  if (keys_.empty()) return KCORE::Vector3();
  if (keys_.size() == 1) return keys_[0].position;
  time = std::min(time, keys_.back().time);
  size_t i = 0;
  while (i + 2 < keys_.size() && keys_[i + 1].time < time) ++i;
  const KVISUAL::AnimationKey& a = keys_[i];
  const KVISUAL::AnimationKey& b = keys_[i + 1];
  const float length = b.time - a.time;
  // Joined lanes can hold two keys of equal time at the seam, and that zero length must not be
  // divided by.
  const float fraction = length > 0.0f ? (time - a.time) / length : 0.0f;
  return a.position + (b.position - a.position) * fraction;
}

float TrafficLane::GapAhead(const TrafficVehicle& vehicle, TrafficVehicle** obstacle) const {
  TrafficVehicle* o = FindObstacleAhead(vehicle.GetAnimationTime());
  if (obstacle) *obstacle = o;
  if (!o) return kNoObstacleGap;
  const KCORE::Vector3 a = PositionAt(vehicle.GetAnimationTime());
  const KCORE::Vector3 b = PositionAt(o->GetAnimationTime());
  // Centres 20 apart, a front extent of 2.5 and a rear extent of -2 leave a gap of 15.5.
  return (b - a).Length() - vehicle.GetFrontExtent() + o->GetRearExtent();
}

float TrafficLane::DistanceToLastSpawned() const {
  if (!lastSpawned_) return kNoObstacleGap;
  return (lastSpawned_->GetBody().GetPosition() - spawnPoint_).Length();
}

bool TrafficLane::IsSpawnPointClear(float needed) const {
  if (!lastSpawned_ || !lastSpawned_->IsActive()) return true;
  return DistanceToLastSpawned() - std::fabs(lastSpawned_->GetRearExtent()) >= needed;
}

KCORE::Vector3 TrafficLane::WorldKeyPosition(int key) const {
  if (keys_.empty()) return matrix_.GetTranslation();
  key = std::clamp(key, 0, GetKeyCount() - 1);
  return matrix_.TransformPoint(keys_[static_cast<size_t>(key)].position);
}

// A false return leaves both lanes as they were, because the inverse is tested before any key
// changes. On success the other lane still exists but has no keys, so its owner must replace and
// delete it.
bool TrafficLane::Join(TrafficLane& other) {
  if (&other == this || keys_.size() + other.keys_.size() < 2 || keys_.empty() || other.keys_.empty()) return false;
  const KCORE::Vector3 xFirst = WorldKeyPosition(0);
  const KCORE::Vector3 xLast = WorldKeyPosition(GetKeyCount() - 1);
  const KCORE::Vector3 yFirst = other.WorldKeyPosition(0);
  const KCORE::Vector3 yLast = other.WorldKeyPosition(other.GetKeyCount() - 1);
  KCORE::Matrix4 inverse;
  if (TrafficLaneEndsMeet(xFirst, yLast)) {
    // The other lane runs into this one: this lane becomes other + this, in
    // the other's space.
    if (!KCORE::Matrix4::Inverse(inverse, other.matrix_)) return false;
    std::vector<KVISUAL::AnimationKey> joined = other.keys_;
    // Keys go through this lane's matrix to the world, then through the inverse into the other
    // lane's space.
    TrafficLaneAppend(joined, keys_, matrix_ * inverse);
    keys_.swap(joined);
    matrix_ = other.matrix_;
  } else if (TrafficLaneEndsMeet(xLast, yFirst)) {
    if (!KCORE::Matrix4::Inverse(inverse, matrix_)) return false;
    TrafficLaneAppend(keys_, other.keys_, other.matrix_ * inverse);
  } else {
    return false;
  }
  UpdateSpawnPoint();
  other.keys_.clear();
  other.obstacles_.clear();
  other.lastSpawned_ = nullptr;
  segments_ = static_cast<uint16_t>(segments_ + 1);
  return true;
}

KVISUAL::ObjectAnimation* TrafficLane::MakePath() const {
  return new KVISUAL::ObjectAnimation(keys_.data(), GetKeyCount());
}

}  // namespace KGAME
