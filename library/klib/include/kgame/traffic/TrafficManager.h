#pragma once
// The road traffic of the running level: the client component "TrafficManager"
// owns one traffic group per traffic action of the level data. A placement
// request (the action's Link or Execute) asks for the SyncFrame hook alone:
// lanes that continue one another across groups are joined, every group is
// emptied and puts its initial vehicles on the road, then the manager runs
// every group once per tick with the player's position ("Cars.Car0"), which
// drives spawning and despawning. Without a player car nothing spawns and
// nothing leaves. The level clears the manager when it goes.
//
// Others (the racing AI's traffic sensor, the traffic sounds) read the
// vehicles through GatherVehicles or the groups.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class TrafficGroup;
class TrafficTypeLoader;
struct TrafficPlace;

// One vehicle on the road as others see it.
struct TrafficVehicleView {
  KCORE::Vector3 position;        // body centre, world
  KCORE::Vector3 forward{0.0f, 0.0f, 1.0f};  // unit heading (the body's z row)
  KCORE::Vector3 velocity;        // m/s, world (the lane's rate while animation-driven)
  float forwardSpeed = 0.0f;      // velocity along forward
  float frontExtent = 0.0f;       // body bounds along forward from the centre (> 0)
  float rearExtent = 0.0f;        // (< 0)
  float halfWidth = 0.0f;         // body bounds across
  bool stopped = false;           // braked to a stop or knocked out of its lane
  bool simulated = false;         // riding its tires under physics
  int32_t id = -1;                // group index << 16 | vehicle index
};

class TrafficManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "TrafficManager";
  // Where others find it, relative to their owner.
  static constexpr const char* kInstancePath = "TrafficManager";

  TrafficManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~TrafficManager() override;

  // The owner's manager, or null.
  static TrafficManager* Find(KENGINE::GameClientServerBase* owner);
  // The manager made last that still lives: the level's traffic actions
  // load with the level, before the game is known to them.
  static TrafficManager* GetCurrent();

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // Makes and builds the group of a traffic action unless one with the same
  // id and path exists. Returns the group (the existing one when so), or
  // null when the group's data was refused (reported).
  TrafficGroup* AddGroup(const KCORE::PropertyPath& groupPath, uint32_t id);
  // The same over places and a loader of the caller's (tests, tools).
  TrafficGroup* AddGroup(const KCORE::PropertyPath& groupPath, uint32_t id, const std::vector<TrafficPlace>& places,
                         TrafficTypeLoader& loader);
  // The loader AddGroup uses (null: vehicle scene records).
  void SetTypeLoader(TrafficTypeLoader* loader);
  // Refused groups and skipped vehicle types, one line each.
  const std::vector<std::string>& GetMessages() const { return messages_; }
  // Asks for the placement pass (SyncFrame once).
  void RequestPlacement();
  // Takes every vehicle off the road and destroys lanes, vehicles and types;
  // a second call before the next AddGroup does nothing.
  void Clear();

  // Every vehicle on the road, group by group in creation order, vehicles in
  // table order. The vector is cleared first.
  void GatherVehicles(std::vector<TrafficVehicleView>& out) const;
  int GetActiveCount() const;

  int GetGroupCount() const { return static_cast<int>(groups_.size()); }
  TrafficGroup& GetGroup(int i) const { return *groups_[static_cast<size_t>(i)]; }
  float GetDensityScale() const { return densityScale_; }
  const KCORE::PropertyPath& GetOverridePath() const { return overridePath_; }
  bool IsCleared() const { return cleared_; }

  // The placement pass and one tick without the engine's hooks (tests,
  // headless races). A null player position skips spawning and despawning.
  void Place(const KENGINE::FrameRecord& frame);
  void Tick(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player);

 private:
  bool PlayerPosition(KCORE::Vector3& out) const;

  std::vector<std::unique_ptr<TrafficGroup>> groups_;
  KCORE::PropertyPath overridePath_;
  float densityScale_ = 1.0f;
  bool cleared_ = false;
  TrafficTypeLoader* loader_ = nullptr;
  std::vector<std::string> messages_;
};

}  // namespace KGAME
