/*
 * Runs a group of traffic vehicles from a fixed pool that Build fills with inactive vehicles.
 * Spawn takes a vehicle's index out of free_ and puts it on the road, and Release puts the index
 * back. In lane mode the vehicles follow animated lanes and Update adds more over time; in fixed
 * mode they stand at given places. Lanes may be joined after Build, and RebindVehicles has to
 * follow before PlaceInitial, since vehicles are matched to lanes by pointer.
 */
#include "kgame/traffic/TrafficGroup.h"

#include <algorithm>
#include <cmath>

#include "kcollide/world/World.h"
#include "kcore/math/MathRandom.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/traffic/TrafficLane.h"
#include "kgame/traffic/TrafficVehicle.h"

namespace KGAME {

std::string TrafficPathText(const KCORE::PropertyPath& path);

namespace {

uint32_t TrafficGroupNow(const KENGINE::FrameRecord& frame) { return frame.gameTicks.tickTimeMs; }

}  // namespace

TrafficGroup::TrafficGroup(const KCORE::PropertyPath& path, uint32_t id, const TrafficGroupParams& params,
                           float densityScale)
    : id_(id), path_(path), params_(params), densityScale_(densityScale), currentSpeedScale_(params.speedScale) {}

TrafficGroup::~TrafficGroup() {
  roundRobin_ = 0;
  lastSpawnTime_ = 0;
  Reset();
}

// Gives each lane its rounded-up share plus one spare: a density of 10 at scale 1 over 4 lanes
// gives 3 + 1 = 4. The clamp comes before the cast because a negative or huge value would not
// convert to an unsigned number.
uint32_t TrafficGroup::PerLaneCount(uint32_t laneCount) const {
  const double wanted = static_cast<double>(params_.density) * static_cast<double>(densityScale_);
  const double per = std::ceil(wanted / static_cast<double>(std::max<uint32_t>(laneCount, 1)));
  return static_cast<uint32_t>(std::clamp(per, 0.0, static_cast<double>(kMaxVehicles))) + 1;
}

uint32_t TrafficGroup::GetLimit() const {
  const float wanted = static_cast<float>(params_.density) * densityScale_;
  const uint32_t n = wanted > 0.0f ? static_cast<uint32_t>(wanted) : 0u;
  return std::min(GetVehicleCount(), n);
}

// Draws a random type that still has room, or -1. The first draw treats a maximum of 0 or less as
// no limit; the redraws accept only a negative one as that. A type with maximum 2 and two vehicles
// made is refused in both cases.
int TrafficGroup::DrawType() {
  if (types_.empty()) return -1;
  KCORE::RandomMT& random = KCORE::GetThreadRandomMT();
  const uint32_t n = static_cast<uint32_t>(types_.size());
  int t = static_cast<int>(random.Next() % n);
  if (types_[static_cast<size_t>(t)].maximum <= 0 ||
      types_[static_cast<size_t>(t)].created < static_cast<uint32_t>(types_[static_cast<size_t>(t)].maximum)) {
    return t;
  }
  for (int i = 0; i < kTypeRedraws; ++i) {
    t = static_cast<int>(random.Next() % n);
    const TrafficVehicleType& type = types_[static_cast<size_t>(t)];
    // A maximum of 0 means none of that type once another type was drawn.
    if (type.maximum < 0 || (type.maximum > 0 && type.created < static_cast<uint32_t>(type.maximum))) return t;
  }
  return -1;
}

void TrafficGroup::Build(const std::vector<TrafficPlace>& places, TrafficTypeLoader& loader,
                         std::vector<std::string>& messages) {
  Reset();
  activeCount_ = 0;
  if (params_.vehicles.empty()) return;
  // A bad entry costs only itself: it is reported in messages and the remaining entries are still
  // loaded.
  for (const std::string& entry : params_.vehicles) {
    TrafficVehicleType type;
    std::string error;
    if (!ParseTrafficVehicleName(entry, type.name, type.maximum, error)) {
      messages.push_back("traffic group " + TrafficPathText(path_) + ": " + error + "; skipped");
      continue;
    }
    if (!loader.Load(type.name, type, error)) {
      messages.push_back("traffic group " + TrafficPathText(path_) + ": vehicle '" + type.name + "': " + error +
                         "; skipped");
      continue;
    }
    type.created = 0;
    types_.push_back(std::move(type));
  }
  if (types_.empty()) return;

  bool lanes = !places.empty();
  // One place without keys is enough to put the whole group in fixed mode.
  for (const TrafficPlace& p : places) lanes = lanes && p.keys && p.keyCount > 0;
  mode_ = lanes ? kLaneMode : kFixedMode;
  uint32_t perPlace = 1;
  if (mode_ == kLaneMode) {
    for (const TrafficPlace& p : places) {
      auto* lane = new TrafficLane(p.keys, p.keyCount, p.world);
      lane->SetRate(currentSpeedScale_);
      lanes_.push_back(lane);
    }
    perPlace = PerLaneCount(static_cast<uint32_t>(lanes_.size()));
  }
  // The index given to a vehicle must equal its position in vehicles_, because free_ stores these
  // indices and the spawn methods look vehicles up with them. It therefore advances only when a
  // vehicle has been added.
  uint32_t index = 0;
  for (size_t o = 0; o < places.size(); ++o) {
    if (mode_ == kLaneMode) lanes_[o]->Reset();
    for (uint32_t k = 0; k < perPlace && vehicles_.size() < kMaxVehicles; ++k) {
      const int t = DrawType();
      // No type has room left, so this place gets no more vehicles; the next place draws afresh.
      if (t < 0) break;
      TrafficVehicleType& type = types_[static_cast<size_t>(t)];
      ++type.created;
      auto* vehicle = new TrafficVehicle(this, type.body, params_.groupName.c_str(), index,
                                         params_.minimumActivationMass);
      Entry entry{vehicle, static_cast<uint32_t>(o)};
      if (mode_ == kFixedMode) {
        // Added once per vehicle, so in fixed mode spawnTransforms_ and vehicles_ have the same
        // length, and a place without a vehicle leaves no gap.
        spawnTransforms_.push_back(places[o].world);
      } else {
        vehicle->SetPath(lanes_[o]->MakePath());
        vehicle->SetLane(lanes_[o]);
      }
      const float mass = vehicle->GetBody().mass;
      vehicle->GetTires().SetWheelCount(static_cast<uint32_t>(type.wheels.size()));
      std::vector<const KVISUAL::LodSet*> wheelModels;
      for (const TrafficWheelTemplate& w : type.wheels) {
        vehicle->GetTires().AddWheel(w.local, w.radius, w.offset, mass, w.settings);
        wheelModels.push_back(w.model);
      }
      vehicle->SetWheelModels(wheelModels);
      // Made inactive: out of the world until spawned.
      vehicle->active_ = true;
      vehicles_.push_back(entry);
      vehicle->Despawn();
      ++index;
    }
  }
  activeCount_ = 0;
}

// Drops the loaded types along with the pool, so nothing can spawn until Build has run again. The
// speed scale returns to the configured value.
void TrafficGroup::Reset() {
  free_.clear();
  activeCount_ = 0;
  for (TrafficLane* lane : lanes_) delete lane;
  lanes_.clear();
  for (Entry& e : vehicles_) delete e.vehicle;
  vehicles_.clear();
  spawnTransforms_.clear();
  currentSpeedScale_ = params_.speedScale;
  lastSpawnTime_ = 0;
  types_.clear();
  maxSegments_ = 0;
}

void TrafficGroup::Stop() {
  roundRobin_ = 0;
  lastSpawnTime_ = 0;
  Reset();
}

// Must run once per despawn: a second call would list the index twice and let one vehicle be
// spawned twice. The test keeps the count from passing below zero for vehicles that were never
// counted as active.
void TrafficGroup::Release(TrafficVehicle* vehicle) {
  free_.push_back(vehicle->GetIndex());
  if (activeCount_ > 0) --activeCount_;
}

// Returns a position within free_, the form Spawn expects, not the vehicle's index; -1 means it is
// not free.
int TrafficGroup::FreePositionOf(const TrafficVehicle* vehicle) const {
  for (size_t i = 0; i < free_.size(); ++i) {
    if (free_[i] == vehicle->GetIndex()) return static_cast<int>(i);
  }
  return -1;
}

// freePosition is a position in free_, and slot picks a fixed place or is -1 to use the vehicle's
// lane. A false result leaves the vehicle in free_.
bool TrafficGroup::Spawn(const KENGINE::FrameRecord& frame, TrafficVehicle* v, int freePosition, int startKey,
                         int slot) {
  const uint32_t now = TrafficGroupNow(frame);
  TrafficLane* lane = v->GetLane();
  KVISUAL::ObjectAnimation* path = v->GetPath();
  // Only a spawn at the lane's start has to wait and find the spot clear; PlaceLane spaces the
  // later keys itself. With 3 segments and a delay of 2000 ms, the lane must have rested for 6000
  // ms.
  if (path && startKey == 0 && lane) {
    if (now - lane->GetLastSpawnTime() < maxSegments_ * params_.spawnDelayMs && lane->GetLastSpawned()) {
      // The group's own wait in Update now counts from this lane's last spawn.
      lastSpawnTime_ = lane->GetLastSpawnTime();
      return false;
    }
    if (!lane->IsSpawnPointClear(std::fabs(v->GetFrontExtent()) + 1.0f)) return false;
  }
  float rate = 0.0f;
  if (slot >= 0 && static_cast<size_t>(slot) < spawnTransforms_.size()) {
    v->PlaceAt(spawnTransforms_[static_cast<size_t>(slot)]);
  } else if (lane) {
    v->PlaceAt(lane->GetMatrix());
    rate = lane->GetRate();
  }
  // Erasing shifts every later entry down by one, so positions above this one that a caller still
  // holds become wrong.
  free_.erase(free_.begin() + freePosition);
  v->Reset(&frame);
  // The factor is about 1 / 2^32 and scales a 32-bit draw to the range 0 to 1. An ideal distance
  // of 10 with a delta of 4 thus ends up between 11 and 15.
  const float u = static_cast<float>(KCORE::GetThreadRandomMT().Next()) * 2.3283064e-10f;
  v->StartDriving(rate, roundRobin_, params_.idealDistance + 1.0f + u * params_.idealDistanceDelta);
  v->ActivateVehicle();
  if (path) {
    v->SetAnimationMode(5);
    path->Play(0, 0, 0);
    path->speed = rate;
    path->SetKey(startKey);
    v->SetAnimationTime(path->GetTime());
    path->ApplyToBody(v->GetBody(), v->GetTransform());
    // Drawn at the lane's start from the first frame, not where the reset
    // left the body.
    v->PlaceWheels();
    if (lane) lane->SetLastSpawned(v, now);
  } else {
    // A vehicle without a path starts at rest, and in fixed mode its body is also deactivated if
    // there is a current world.
    v->GetBody().motion.linearVelocity = KCORE::Vector3();
    v->GetBody().motion.angularVelocity = KCORE::Vector3();
    if (mode_ == kFixedMode) {
      if (KC::World* world = KC::World::Current()) world->DeactivateBody(&v->GetBody());
    }
  }
  ++activeCount_;
  lastSpawnTime_ = now;
  return true;
}

bool TrafficGroup::SpawnRandom(const KENGINE::FrameRecord& frame) {
  // Besides having nothing to spawn, an empty list would make the modulo below divide by zero.
  if (free_.empty()) return false;
  const uint32_t p = KCORE::GetThreadRandomMT().Next() % static_cast<uint32_t>(free_.size());
  return Spawn(frame, vehicles_[free_[p]].vehicle, static_cast<int>(p), 0, -1);
}

bool TrafficGroup::SpawnOnLane(const KENGINE::FrameRecord& frame, TrafficLane* lane, int key) {
  // Holds positions in free_, not vehicle indices: with free_ as 7, 2, 5 and vehicles 7 and 5 on
  // this lane, it becomes 0, 2.
  std::vector<int> candidates;
  for (size_t i = 0; i < free_.size(); ++i) {
    if (vehicles_[free_[i]].vehicle->GetLane() == lane) candidates.push_back(static_cast<int>(i));
  }
  if (candidates.empty()) return false;
  const uint32_t pick = KCORE::GetThreadRandomMT().Next() % static_cast<uint32_t>(candidates.size());
  const int position = candidates[pick];
  return Spawn(frame, vehicles_[free_[static_cast<size_t>(position)]].vehicle, position, key, -1);
}

void TrafficGroup::Update(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player) {
  if (mode_ != kLaneMode || looped_) return;
  roundRobin_ = (roundRobin_ + 1) % kUpdatePeriod;
  // Vehicles are updated even without a player; only the spawning below needs one. The loop runs
  // over vehicles_, so a vehicle released during its update does not disturb it.
  for (Entry& e : vehicles_) e.vehicle->Update(frame, player);
  if (!player) return;
  if (activeCount_ >= GetLimit() || free_.empty()) return;
  const float r = KCORE::ThreadRandomOneToTwo();
  const uint32_t now = TrafficGroupNow(frame);
  // With 3 segments, a delay of 2000 ms and r = 1.5 the wait is 9000 ms. r is drawn again on each
  // call, so the spawn comes at a varying moment between one and two times the base wait.
  // maxSegments_ is 0 until PlaceLane raises it, which makes the wait 0 as well.
  const float wait = static_cast<float>(maxSegments_) * static_cast<float>(params_.spawnDelayMs) * ((r - 1.0f) + 1.0f);
  if (static_cast<float>(now - lastSpawnTime_) > wait) SpawnRandom(frame);
}

void TrafficGroup::DespawnAll() {
  // The free list is rebuilt from nothing: inactive vehicles are added here, while active ones
  // count on Despawn to hand their index back through Release.
  free_.clear();
  for (Entry& e : vehicles_) {
    if (e.vehicle->IsActive()) {
      e.vehicle->Despawn();
    } else {
      free_.push_back(e.vehicle->GetIndex());
    }
  }
  for (TrafficLane* lane : lanes_) {
    if (lane) lane->Reset();
  }
  activeCount_ = 0;
  roundRobin_ = 0;
  lastSpawnTime_ = 0;
}

void TrafficGroup::PlaceFixed(const KENGINE::FrameRecord& frame) {
  const float wanted = static_cast<float>(params_.density) * densityScale_;
  const int n = std::min(wanted > 0.0f ? static_cast<int>(wanted) : 0, static_cast<int>(spawnTransforms_.size()));
  if (n < 1) return;
  const int f = static_cast<int>(free_.size());
  std::vector<uint8_t> taken(static_cast<size_t>(f), 0);
  KCORE::RandomMT& random = KCORE::GetThreadRandomMT();
  // Runs downwards because Spawn erases position i from free_; the lower positions still to come
  // are not shifted.
  for (int i = std::min(n, f) - 1; i >= 0; --i) {
    // Looks for an unused place at random, with at most twice as many draws as there were free
    // vehicles. If all of them hit taken places, this vehicle simply stays free.
    for (int d = 0; d < 2 * f; ++d) {
      const uint32_t t = random.Next() % static_cast<uint32_t>(f);
      if (taken[t]) continue;
      taken[t] = 1;
      Spawn(frame, vehicles_[free_[static_cast<size_t>(i)]].vehicle, i, 0, static_cast<int>(t));
      break;
    }
  }
}

void TrafficGroup::PlaceLane(const KENGINE::FrameRecord& frame, uint32_t laneIndex, int perLane) {
  TrafficLane* lane = lanes_[laneIndex];
  if (!lane || lane->GetKeyCount() < 2) return;
  maxSegments_ = std::max<uint32_t>(maxSegments_, lane->GetSegments());
  const std::vector<KVISUAL::AnimationKey>& keys = lane->GetKeys();
  const int segments = std::max<int>(lane->GetSegments(), 1);
  // With 13 keys and 3 segments this is 12 / 3 = 4 keys, and the first limit is the time of key 4.
  const int perSegment = std::max((lane->GetKeyCount() - 1) / segments, 1);
  float limit = keys[static_cast<size_t>(std::min(perSegment, lane->GetKeyCount() - 1))].time;
  if (TrafficVehicle* last = lane->GetLastSpawned()) {
    const int current = last->GetPath() ? last->GetPath()->GetCurrentKey() : 0;
    // Rounds the last vehicle's key up to a segment end and adds one more segment: at 4 keys per
    // segment, key 4 gives 8 and key 5 gives 12.
    const int key = ((current + perSegment - 1) / perSegment + 1) * perSegment;
    limit = keys[static_cast<size_t>(std::min(key, lane->GetKeyCount() - 1))].time;
  }
  // The first gap in seconds: a delay of 2000 ms and a random part of 0.5 give 2.5, or 1.25 on a
  // lane of two segments.
  float spacing = ((KCORE::ThreadRandomOneToTwo() - 1.0f) + static_cast<float>(params_.spawnDelayMs) * 0.001f) /
                  static_cast<float>(segments);
  for (int round = 0; round < perLane; ++round) {
    TrafficVehicle* last = lane->GetLastSpawned();
    if (!last || !last->IsActive()) {
      SpawnOnLane(frame, lane, 0);
      continue;
    }
    const int currentKey = last->GetPath() ? last->GetPath()->GetCurrentKey() : 0;
    const KVISUAL::AnimationKey& p = keys[static_cast<size_t>(std::clamp(currentKey, 0, lane->GetKeyCount() - 1))];
    const float need = 2.0f * std::fabs(last->GetRearExtent()) + std::fabs(last->GetFrontExtent());
    // The next vehicle would land beyond the stretch to be filled, so the lane is done.
    if (limit < p.time + spacing) break;
    int chosen = -1;
    for (int k = currentKey + 1; k < lane->GetKeyCount(); ++k) {
      const KVISUAL::AnimationKey& q = keys[static_cast<size_t>(k)];
      // A key has to be far enough in both time and straight-line distance. With the last vehicle
      // at 10 s and a gap of 2.5 s the key must lie after 12.5 s, and extents of 2.5 behind and 2
      // in front demand more than 7 units.
      if (q.time > p.time + spacing && (q.position - p.position).Length() > need) {
        chosen = k;
        break;
      }
    }
    if (chosen < 0) continue;
    SpawnOnLane(frame, lane, chosen);
    spacing = (KCORE::ThreadRandomOneToTwo() - 1.0f) + static_cast<float>(params_.spawnDelayMs) * 0.001f;
  }
}

// Fills an empty group once; with vehicles already active, a looped lane or no free vehicle it
// does nothing.
void TrafficGroup::PlaceInitial(const KENGINE::FrameRecord& frame) {
  if (looped_ || activeCount_ > 0 || free_.empty()) return;
  if (mode_ == kFixedMode) {
    PlaceFixed(frame);
    return;
  }
  const float wanted = static_cast<float>(params_.density) * densityScale_;
  const int n = wanted > 0.0f ? static_cast<int>(wanted) : 0;
  const int laneCount = static_cast<int>(lanes_.size());
  // Rounds up, so 10 vehicles on 4 lanes make 3 per lane. The limit is checked again for each
  // lane, so if every spawn succeeds the lanes receive 3, 3, 3 and 1.
  const int perLane = (n > 0 && laneCount > 0) ? (n + laneCount - 1) / laneCount : 0;
  for (uint32_t i = 0; i < lanes_.size(); ++i) {
    if (activeCount_ >= GetLimit()) break;
    PlaceLane(frame, i, std::min<int>(perLane, static_cast<int>(GetLimit() - activeCount_)));
  }
}

void TrafficGroup::JoinLanesWith(TrafficGroup& other, std::vector<LanePair>& pairs) {
  pairs.clear();
  if (lanes_.empty() || other.lanes_.empty()) return;
  for (TrafficLane*& a : lanes_) {
    if (!a) continue;
    for (TrafficLane*& slot : other.lanes_) {
      if (!slot || slot == a) continue;
      // Read before joining, so the joined lane takes the slower of the two original rates: 1.0
      // and 0.8 give 0.8.
      const float rate = std::min(a->GetRate(), slot->GetRate());
      if (a->Join(*slot)) {
        pairs.push_back({slot, a});
        a->SetRate(rate);
        slot = a;
      }
    }
  }
}

void TrafficGroup::ReplaceLanes(const std::vector<LanePair>& pairs) {
  for (TrafficLane*& slot : lanes_) {
    // The search goes on after a match, so a slot follows a chain of joins in one pass if the
    // pairs are listed in that order.
    for (const LanePair& p : pairs) {
      if (slot == p.old) {
        slot = p.joined;
        p.joined->AddSegments(1);
      }
    }
  }
}

// Gives each vehicle the lane now in its slot and a new path made from it, since its old pointers
// may refer to a lane that was joined into another.
void TrafficGroup::RebindVehicles() {
  if (mode_ != kLaneMode) return;
  for (Entry& e : vehicles_) {
    if (!e.vehicle->GetPath() || e.lane >= lanes_.size() || !lanes_[e.lane]) continue;
    TrafficLane* lane = lanes_[e.lane];
    e.vehicle->SetLane(lane);
    e.vehicle->SetPath(lane->MakePath());
    if (lane->GetKeyCount() >= 2) {
      const KCORE::Vector3 d = lane->GetKeys().front().position - lane->GetKeys().back().position;
      const float t = TrafficLane::kJoinTolerance;
      // A lane whose first and last keys meet within the tolerance on all three axes is closed,
      // and one such lane marks the whole group as looped.
      if (std::fabs(d.x) <= t && std::fabs(d.y) <= t && std::fabs(d.z) <= t) looped_ = true;
    }
  }
  // PlaceInitial and Update both return at once for a looped group, so its vehicles are taken off
  // the road here.
  if (looped_) DespawnAll();
}

}  // namespace KGAME
