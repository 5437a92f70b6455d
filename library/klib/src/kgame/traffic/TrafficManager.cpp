/*
 * Owns the traffic groups of a level and drives them: groups are added from property tables,
 * placed together, ticked each update and finally cleared. Placement first joins lanes that
 * continue from one group into another, so a lane can end up in the slots of several groups. That
 * sharing decides the order of work in Place and Clear, where a lane must be deleted once only.
 * Per-frame updates stay off until SyncFrame has placed the vehicles, and Clear turns them off
 * again.
 */
#include "kgame/traffic/TrafficManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficLane.h"
#include "kgame/traffic/TrafficTypes.h"
#include "kgame/traffic/TrafficVehicle.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/prefab/PrefabManager.h"

namespace KGAME {
namespace {

std::atomic<TrafficManager*> g_currentTrafficManager{nullptr};

}  // namespace

TrafficManager::TrafficManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::Property<float> scale(GetFullPath() + KCORE::PropertyPath("TrafficDensityScale"), 1.0f);
  densityScale_ = scale.GetOr(1.0f);
  // The negated test also catches not-a-number, which fails every ordered comparison. Negative
  // values and values above 1000 become 0 too, rather than the nearest limit.
  if (!(densityScale_ >= 0.0f) || densityScale_ > 1000.0f) densityScale_ = 0.0f;
  KCORE::Property<KCORE::PropertyPath> path(GetFullPath() + KCORE::PropertyPath("TrafficParameterOverridePath"),
                                            KCORE::PropertyPath());
  overridePath_ = path.GetOr(KCORE::PropertyPath());
  g_currentTrafficManager.store(this);
}

TrafficManager::~TrafficManager() {
  TrafficManager* mine = this;
  // Resets the global only if it still points to this manager, since one constructed later would
  // have replaced it.
  g_currentTrafficManager.compare_exchange_strong(mine, nullptr);
  // Clear walks the groups to despawn vehicles and sort out shared lanes, so it has to run before
  // they are destroyed.
  Clear();
  groups_.clear();
}

TrafficManager* TrafficManager::GetCurrent() { return g_currentTrafficManager.load(); }

TrafficManager* TrafficManager::Find(KENGINE::GameClientServerBase* owner) {
  if (!owner) return nullptr;
  return dynamic_cast<TrafficManager*>(owner->GetComponent(KCORE::PropertyPath(kInstancePath)));
}

void TrafficManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
}

void TrafficManager::SetTypeLoader(TrafficTypeLoader* loader) { loader_ = loader; }

// Adding the same path and id again returns the existing group. When the parameters cannot be
// read, the message is kept and null is returned. The returned pointer survives later additions,
// because groups_ holds owning pointers and growing it moves only those.
TrafficGroup* TrafficManager::AddGroup(const KCORE::PropertyPath& groupPath, uint32_t id) {
  for (auto& g : groups_) {
    if (g->GetId() == id && g->GetPath() == groupPath) return g.get();
  }
  TrafficGroupParams params;
  std::string error;
  if (!ReadTrafficGroupParams(groupPath, overridePath_, params, error)) {
    messages_.push_back(error);
    KCORE::DebugPrint("Traffic", "%s\n", error.c_str());
    return nullptr;
  }
  auto group = std::make_unique<TrafficGroup>(groupPath, id, params, densityScale_);
  std::vector<TrafficPlace> places;
  if (KVISUAL::PrefabManager* prefabs = KVISUAL::PrefabManager::GetCurrent()) {
    // Without a prefab manager or a matching prefab group, places stays empty and the group is
    // still built.
    if (KVISUAL::PrefabGroup* found = prefabs->FindGroup(params.groupName, id)) CollectTrafficPlaces(*found, places);
  }
  // Used when SetTypeLoader has set no loader; it lives only until this call returns.
  SceneTrafficTypeLoader fallback;
  TrafficTypeLoader& loader = loader_ ? *loader_ : fallback;
  std::vector<std::string> messages;
  // The traffic actions load when the level activates, on the main thread
  // and outside the loading work: no loading lock to hand back here.
  group->Build(places, loader, messages);
  for (const std::string& m : messages) {
    KCORE::DebugPrint("Traffic", "%s\n", m.c_str());
    messages_.push_back(m);
  }
  // The placed objects are retired only now, after Build has worked from the places collected from
  // the same prefab group.
  if (KVISUAL::PrefabManager* prefabs = KVISUAL::PrefabManager::GetCurrent()) {
    if (KVISUAL::PrefabGroup* found = prefabs->FindGroup(params.groupName, id)) RetireTrafficPlaceObjects(*found);
  }
  groups_.push_back(std::move(group));
  cleared_ = false;
  return groups_.back().get();
}

// Takes the places and the loader from the caller, so prefabs are neither searched nor retired.
// Build writes its messages straight into messages_, without a debug print.
TrafficGroup* TrafficManager::AddGroup(const KCORE::PropertyPath& groupPath, uint32_t id,
                                       const std::vector<TrafficPlace>& places, TrafficTypeLoader& loader) {
  for (auto& g : groups_) {
    if (g->GetId() == id && g->GetPath() == groupPath) return g.get();
  }
  TrafficGroupParams params;
  std::string error;
  if (!ReadTrafficGroupParams(groupPath, overridePath_, params, error)) {
    messages_.push_back(error);
    return nullptr;
  }
  auto group = std::make_unique<TrafficGroup>(groupPath, id, params, densityScale_);
  group->Build(places, loader, messages_);
  groups_.push_back(std::move(group));
  cleared_ = false;
  return groups_.back().get();
}

void TrafficManager::RequestPlacement() { KENGINE::GameComponent::SetUpdateFlags32(this); }

bool TrafficManager::PlayerPosition(KCORE::Vector3& out) const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return false;
  Car* car = dynamic_cast<Car*>(owner->GetComponent(KCORE::PropertyPath("Cars.Car0")));
  if (!car) return false;
  out = car->GetPosition();
  return true;
}

void TrafficManager::Update(const KENGINE::FrameRecord& frame) {
  KCORE::Vector3 player;
  const bool hasPlayer = PlayerPosition(player);
  // Null tells the groups that there is no player car; player itself is only filled when the
  // lookup succeeds.
  Tick(frame, hasPlayer ? &player : nullptr);
}

void TrafficManager::Tick(const KENGINE::FrameRecord& frame, const KCORE::Vector3* player) {
  for (auto& g : groups_) g->Update(frame, player);
}

void TrafficManager::SyncFrame(const KENGINE::FrameRecord& frame) {
  Place(frame);
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Joins lanes across each pair of lane-mode groups, then despawns everything and places the
// vehicles afresh. Joining has to be finished first, so that the new vehicles start on the merged
// lanes.
void TrafficManager::Place(const KENGINE::FrameRecord& frame) {
  bool joined = false;
  std::vector<TrafficGroup::LanePair> pairs;
  std::vector<TrafficLane*> retired;
  for (size_t i = 0; i < groups_.size(); ++i) {
    for (size_t j = i + 1; j < groups_.size(); ++j) {
      if (groups_[i]->GetMode() != TrafficGroup::kLaneMode || groups_[j]->GetMode() != TrafficGroup::kLaneMode) {
        continue;
      }
      groups_[i]->JoinLanesWith(*groups_[j], pairs);
      if (pairs.empty()) continue;
      joined = true;
      // All groups swap their slots before the next pair is tried, so that later joins work on the
      // surviving lanes and not on emptied ones.
      for (auto& g : groups_) g->ReplaceLanes(pairs);
      for (const auto& p : pairs) retired.push_back(p.old);
    }
  }
  if (joined) {
    // Vehicles are rebound while the old lanes still exist; the delete below comes last.
    for (auto& g : groups_) g->RebindVehicles();
    // The lanes joined into others are referenced by no slot any more.
    std::sort(retired.begin(), retired.end());
    // The same lane may be listed more than once. Sorting brings equal pointers together, so
    // unique can drop the repeats and each lane is deleted once.
    retired.erase(std::unique(retired.begin(), retired.end()), retired.end());
    for (TrafficLane* lane : retired) delete lane;
  }
  for (auto& g : groups_) g->DespawnAll();
  for (auto& g : groups_) g->PlaceInitial(frame);
}

void TrafficManager::Clear() {
  // A repeated call, such as the one from the destructor after an explicit Clear, does nothing
  // until AddGroup resets the flag.
  if (cleared_) return;
  cleared_ = true;
  if (KVISUAL::DynamicObjectPool* pool = KVISUAL::DynamicObjectPool::Get()) pool->RecycleAll();
  SetUpdateMask(0);
  for (auto& g : groups_) g->DespawnAll();
  // Lanes shared after joining are destroyed by their first group only.
  for (size_t i = 0; i < groups_.size(); ++i) {
    for (TrafficLane* lane : groups_[i]->LaneSlots()) {
      if (!lane) continue;
      for (size_t j = i + 1; j < groups_.size(); ++j) {
        for (TrafficLane*& later : groups_[j]->LaneSlots()) {
          // The slot is changed by reference, so the later group finds null there when its own
          // turn comes.
          if (later == lane) later = nullptr;
        }
      }
    }
    // Shared within the group too: keep one slot per lane.
    std::vector<TrafficLane*>& slots = groups_[i]->LaneSlots();
    for (size_t a = 0; a < slots.size(); ++a) {
      for (size_t b = a + 1; b < slots.size(); ++b) {
        if (slots[b] == slots[a]) slots[b] = nullptr;
      }
    }
    groups_[i]->Stop();
  }
}

void TrafficManager::GatherVehicles(std::vector<TrafficVehicleView>& out) const {
  out.clear();
  for (size_t g = 0; g < groups_.size(); ++g) {
    const TrafficGroup& group = *groups_[g];
    for (uint32_t i = 0; i < group.GetVehicleCount(); ++i) {
      const TrafficVehicle& v = group.GetVehicle(i);
      if (!v.IsActive()) continue;
      TrafficVehicleView view;
      const KC::Body& body = v.GetBody();
      view.position = body.GetPosition();
      // Row 2 of the rotation is the body's forward axis in the world. The dot product below is
      // therefore a signed speed, negative when the vehicle moves backwards.
      view.forward = KCORE::Vector3(body.motion.rotation[2][0], body.motion.rotation[2][1], body.motion.rotation[2][2]);
      view.velocity = body.motion.linearVelocity;
      view.forwardSpeed = view.velocity.Dot(view.forward);
      view.frontExtent = v.GetFrontExtent();
      view.rearExtent = v.GetRearExtent();
      view.halfWidth = v.GetHalfWidth();
      view.stopped = v.GetState() == TrafficVehicle::kStopped;
      view.simulated = !v.IsKinematic();
      // Vehicle 5 of group 2 gets 2 * 65536 + 5 = 131077. Ids follow the order of groups_ and stay
      // distinct while vehicle indices are below 65536.
      view.id = static_cast<int32_t>((g << 16) | i);
      out.push_back(view);
    }
  }
}

int TrafficManager::GetActiveCount() const {
  int n = 0;
  for (const auto& g : groups_) n += static_cast<int>(g->GetActiveCount());
  return n;
}

}  // namespace KGAME
