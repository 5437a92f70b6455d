#pragma once
// One stream of road traffic: vehicle types, the lanes (or parking places)
// they use, and the rules for how many vehicles are on the road, how often
// new ones enter at a lane start and when stopped ones leave. Parameters come
// from the property tree at the group's path, each replaceable from an
// override path; the lanes are the objects of a named prefab group (lane
// mode when every object carries a key-frame animation, else each object is
// a parking place: fixed mode). Vehicle types are scene records named in the
// "Vehicles" list, each name optionally followed by ":max" and a count.
// Every vehicle a group will show is made by Build; spawning and despawning
// only activate and deactivate them. Random draws come from the thread's
// Mersenne Twister and fast random float, seeded for the race.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kvisual/animation/ObjectAnimation.h"

namespace KENGINE {
struct FrameRecord;
}
namespace KVISUAL {
class DynamicObject;
struct LodSet;
struct TrafficProperties;
}  // namespace KVISUAL

namespace KGAME {

class TrafficLane;
class TrafficVehicle;

struct TrafficGroupParams {
  std::string groupName;
  uint32_t density = 0;
  uint32_t spawnDelayMs = 0;
  float speedScale = 1.0f;
  float idealDistance = 0.0f;
  float idealDistanceDelta = 0.0f;
  bool dropToGround = false;
  float dropToGroundAdjustMax = 0.0f;
  float minimumActivationMass = 0.0f;
  float despawnPlayerDistance = 0.0f;
  std::vector<std::string> vehicles;
};

// Reads the parameters at the group path, each replaced by its override
// when the override path holds it. False, with every missing name in the
// message, when a parameter other than "Vehicles" is found nowhere.
bool ReadTrafficGroupParams(const KCORE::PropertyPath& groupPath, const KCORE::PropertyPath& overridePath,
                            TrafficGroupParams& out, std::string& error);

// "name" or "name:max<N>" with N a decimal count: the record name and the
// type's maximum (-1 without a limit). False, with the reason, for an empty
// name, a name that is not a plain record name inside the data tree, or a
// suffix that is not a count.
bool ParseTrafficVehicleName(const std::string& entry, std::string& name, int32_t& maximum, std::string& error);

// One wheel of a vehicle type: its rest frame relative to the body, radius
// and suspension offset, and the settings of its model.
struct TrafficWheelTemplate {
  KCORE::Matrix4 local;
  float radius = 0.3f;
  float offset = 0.0f;
  const KVISUAL::TrafficProperties* settings = nullptr;  // null: defaults
  const KVISUAL::LodSet* model = nullptr;  // what is drawn for it (null: nothing)
};

// A loaded vehicle type: the body template and its wheels.
struct TrafficVehicleType {
  std::string name;
  int32_t maximum = -1;
  KVISUAL::DynamicObject* body = nullptr;
  std::vector<TrafficWheelTemplate> wheels;
  uint32_t created = 0;
  std::shared_ptr<void> keepAlive;  // what the loader holds for the type
};

// Turns a record name into a vehicle type. The default loader opens the
// scene record through the engine's file system.
class TrafficTypeLoader {
 public:
  virtual ~TrafficTypeLoader() = default;
  // False, with the reason, when the record is missing or cannot be used.
  virtual bool Load(const std::string& recordName, TrafficVehicleType& out, std::string& error) = 0;
};

// A lane or parking object of the prefab group.
struct TrafficPlace {
  const KVISUAL::AnimationKey* keys = nullptr;  // null: a parking place
  int keyCount = 0;
  KCORE::Matrix4 world;
};

class TrafficGroup {
 public:
  enum Mode : uint32_t { kLaneMode = 0, kFixedMode = 1 };
  static constexpr uint32_t kUpdatePeriod = 10;
  static constexpr int kTypeRedraws = 200;
  // The most vehicles one group makes (the density scale can ask for more).
  static constexpr uint32_t kMaxVehicles = 4096;

  TrafficGroup(const KCORE::PropertyPath& path, uint32_t id, const TrafficGroupParams& params, float densityScale);
  ~TrafficGroup();
  TrafficGroup(const TrafficGroup&) = delete;
  TrafficGroup& operator=(const TrafficGroup&) = delete;

  // Loads the types and makes every vehicle over the places. Messages for
  // skipped types go to `messages` (one line each, with the group's path).
  void Build(const std::vector<TrafficPlace>& places, TrafficTypeLoader& loader, std::vector<std::string>& messages);

  // Null player: vehicles move but nothing spawns or leaves.
  void Update(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player);
  void PlaceInitial(const KENGINE::FrameRecord& frame);
  void DespawnAll();
  void Stop();
  void Release(TrafficVehicle* vehicle);
  bool Spawn(const KENGINE::FrameRecord& frame, TrafficVehicle* vehicle, int freePosition, int startKey, int slot);
  bool SpawnRandom(const KENGINE::FrameRecord& frame);
  bool SpawnOnLane(const KENGINE::FrameRecord& frame, TrafficLane* lane, int key);

  // Lane joining across groups (the manager's placement pass).
  struct LanePair {
    TrafficLane* old = nullptr;
    TrafficLane* joined = nullptr;
  };
  void JoinLanesWith(TrafficGroup& other, std::vector<LanePair>& pairs);
  void ReplaceLanes(const std::vector<LanePair>& pairs);
  void RebindVehicles();
  // Lanes this group points to; the manager hands them out once to be
  // destroyed (lanes shared after joining).
  std::vector<TrafficLane*>& LaneSlots() { return lanes_; }

  const KCORE::PropertyPath& GetPath() const { return path_; }
  uint32_t GetId() const { return id_; }
  const TrafficGroupParams& GetParams() const { return params_; }
  Mode GetMode() const { return mode_; }
  bool IsLooped() const { return looped_; }
  uint32_t GetVehicleCount() const { return static_cast<uint32_t>(vehicles_.size()); }
  TrafficVehicle& GetVehicle(uint32_t i) const { return *vehicles_[i].vehicle; }
  uint32_t GetVehicleLane(uint32_t i) const { return vehicles_[i].lane; }
  uint32_t GetActiveCount() const { return activeCount_; }
  uint32_t GetFreeCount() const { return static_cast<uint32_t>(free_.size()); }
  uint32_t GetLaneCount() const { return static_cast<uint32_t>(lanes_.size()); }
  TrafficLane* GetLane(uint32_t i) const { return lanes_[i]; }
  uint32_t GetRoundRobin() const { return roundRobin_; }
  uint32_t GetUpdatePeriod() const { return kUpdatePeriod; }
  uint32_t GetMaxSegments() const { return maxSegments_; }
  const std::vector<TrafficVehicleType>& GetTypes() const { return types_; }
  // The limit of vehicles on the road: min(vehicles, density x scale).
  uint32_t GetLimit() const;
  // Vehicles made per lane by Build.
  uint32_t PerLaneCount(uint32_t laneCount) const;
  float GetDensityScale() const { return densityScale_; }

 private:
  struct Entry {
    TrafficVehicle* vehicle = nullptr;
    uint32_t lane = 0;
  };
  void Reset();
  int DrawType();
  void PlaceFixed(const KENGINE::FrameRecord& frame);
  void PlaceLane(const KENGINE::FrameRecord& frame, uint32_t laneIndex, int perLane);
  int FreePositionOf(const TrafficVehicle* vehicle) const;

  uint32_t id_ = 0;
  KCORE::PropertyPath path_;
  TrafficGroupParams params_;
  std::vector<Entry> vehicles_;
  std::vector<uint32_t> free_;
  std::vector<TrafficVehicleType> types_;
  std::vector<KCORE::Matrix4> spawnTransforms_;
  std::vector<TrafficLane*> lanes_;  // owned until Stop (shared after joins)
  uint32_t lastSpawnTime_ = 0;
  float densityScale_ = 1.0f;
  uint32_t activeCount_ = 0;
  uint32_t roundRobin_ = 0;
  uint32_t maxSegments_ = 0;
  float currentSpeedScale_ = 1.0f;
  Mode mode_ = kLaneMode;
  bool looped_ = false;
};

}  // namespace KGAME
