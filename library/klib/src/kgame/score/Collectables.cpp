#include "kgame/score/Collectables.h"

#include <algorithm>
#include <cstring>

#include "../boost/GameplayCalls.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/markers/MarkerViews.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kvisual/object/DynamicObject.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

constexpr const char* kCollectableName = "collectable";
constexpr const char* kCollectable2Name = "collectable2";

}  // namespace

CollectableManager::CollectableManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                       const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::PropertyFunctionHandle handle;
  const uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT};
  if (handle.Bind(GetFullPath() + PropertyPath("RpcCollectableCollected"),
                  KENGINE::RpcDelegate0<CollectableManager, &CollectableManager::Empty>(this), types,
                  KCORE::PropertyFunctionValue::kMaxArguments)) {
    RegisterRpc(rpcCollected_, handle);
  }
}

void CollectableManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
}

void CollectableManager::OnContact(int carId, const char* objectName) {
  if (!objectName || !*objectName) return;
  auto report = [&](int kind) {
    collected.Fire(carId, kind);
    if (rpcCollected_.slot >= 0)
      CallRpc(rpcCollected_.slot, static_cast<uint32_t>(carId), static_cast<uint32_t>(kind));
  };
  if (std::strstr(objectName, kCollectableName)) report(1);
  if (std::strstr(objectName, kCollectable2Name)) report(2);
}

void CollectableManager::OnContact(Car* car, KC::Body* other, const KC::Contact&) {
  if (!car || !other) return;
  // A scene object's body carries the object's handle; another body's user
  // word may hold anything, so the handle must lead back to this very body.
  const KVISUAL::DynamicObject* object = KVISUAL::DynamicObject::FromHandle(other->userData);
  if (!object || &object->GetBody() != other) return;
  // A body gives many contacts in a tick and again each tick it is
  // touched: only the first of an unbroken run of ticks is a new touch.
  // The contacts come from the world's step inside the owner's update, so
  // the game time of that update names the tick (game time: the same on
  // every machine, still through a pause).
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (owner) {
    const uint32_t now = owner->GetUpdateGameTime();
    const int carId = car->GetId();
    const uint32_t handle = object->GetHandle();
    // Touches with no contact in this tick or the one before have ended.
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [now](const Touch& t) { return now - t.lastTickMs > kTouchGapMs; }),
                   touches_.end());
    auto same = std::find_if(touches_.begin(), touches_.end(),
                             [&](const Touch& t) { return t.carId == carId && t.object == handle; });
    if (same != touches_.end()) {
      same->lastTickMs = now;
      return;
    }
    touches_.push_back({carId, handle, now});
  }
  OnContact(car->GetId(), object->GetName().c_str());
}

ServerCollectableManager::ServerCollectableManager(KENGINE::GameClientServerBase* owner,
                                                   const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerCollectableManager::~ServerCollectableManager() { rpc_.Release(); }

void ServerCollectableManager::Init() {
  ServerComponent::Init();
  carId_ = GameplayCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1);
  GameplayCalls::FromClients(this, rpc_, GetFullPath() + PropertyPath("RpcCollectableCollected"),
                             KCORE::PropertyDelegate{this,
                                                     [](void* o, const KCORE::PropertyFunctionValue& call) {
                                                       static_cast<ServerCollectableManager*>(o)->OnCollectableCollected(
                                                           call.GetInt(0), call.GetInt(1));
                                                     }},
                             {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT});
  SetUpdateMask(0);
}

void ServerCollectableManager::OnCollectableCollected(int carId, int kind) {
  // A client speaks for its own car only, and of the two kinds there are.
  if (carId != carId_ || carId < 0 || !RaceCallOrigin::Owns(carId) || (kind != 1 && kind != 2)) return;
  collectableCollected.Fire(carId, kind);
}

int CollectableField::AddLevelObjects(KCORE::LoadingLockerBase* locker) {
  int found = 0;
  for (const auto& marker : MakeLevelMarkerObjects(".*collectable.*", locker)) {
    Add(marker->GetSceneObjectName().c_str(), marker->GetMarkerPosition());
    ++found;
  }
  return found;
}

void CollectableField::Step(int carId, const KCORE::Vector3& position, CollectableManager& manager) {
  if (carId < 0 || carId >= RaceCallOrigin::kMaxCars) return;
  if (inside_.size() <= static_cast<std::size_t>(carId)) inside_.resize(static_cast<std::size_t>(carId) + 1);
  std::vector<bool>& inside = inside_[static_cast<std::size_t>(carId)];
  inside.resize(items_.size(), false);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const float dx = position.x - items_[i].position.x;
    const float dz = position.z - items_[i].position.z;
    const bool in = dx * dx + dz * dz < kPickupRadius * kPickupRadius;
    if (in && !inside[i]) {
      ++touches_;
      manager.OnContact(carId, items_[i].name.c_str());
    }
    inside[i] = in;
  }
}

}  // namespace KGAME
