#pragma once
// Pick-ups: level objects whose names contain "collectable" (kind 1) or
// "collectable2" (kind 2; such a name also contains "collectable", so it
// reports kind 1 and then kind 2). The client's manager hears the car touch
// one, tells the car's boost and the in-game audio at once and the server
// ("RpcCollectableCollected"), whose manager fires the event the race's
// scoring listens to. Every touch counts; the manager keeps no record of
// what was collected. A touch through the car's contacts lasts while the
// car touches the object's body on consecutive game ticks: a car resting
// on a pick-up, or scraping it over several ticks, collects it once.
//
// `CollectableField` turns the level's collectable objects into touches: a
// car entering an object's pick-up circle touches it once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class Body;
struct Contact;
}  // namespace KC

namespace KGAME {

class Car;

// "<car>.CollectableManager" on the client.
class CollectableManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CollectableManager";
  CollectableManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;

  // The car (by id) touched the object of that name; an empty name (a body
  // without an owner object) changes nothing.
  void OnContact(int carId, const char* objectName);
  // The car's contact event: a touched scene object counts by its name,
  // once per touch (a body touched in this tick or the one before is the
  // same touch); the world, cars and other bodies are not collectables.
  // The ticks are the owner's updates; without an owner every contact
  // counts.
  void OnContact(Car* car, KC::Body* other, const KC::Contact& contact);

  KENGINE::Event collected;  // (int car id, int kind)

  // Ticks closer than this (ms) are consecutive: one engine tick.
  static constexpr uint32_t kTouchGapMs = 16;

 private:
  // A car's touch of a scene object (by the object's handle) and the tick
  // (the owner's last update time) of its latest contact.
  struct Touch {
    int carId;
    uint32_t object;
    uint32_t lastTickMs;
  };
  void Empty() {}
  RpcCall rpcCollected_;
  std::vector<Touch> touches_;
};

// "<car>.CollectableManager" on the server.
class ServerCollectableManager : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCollectableManager";
  ServerCollectableManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name);
  ~ServerCollectableManager() override;
  void Init() override;
  // "RpcCollectableCollected": only from the car's own client, kinds 1 and 2.
  void OnCollectableCollected(int carId, int kind);

  KENGINE::Event collectableCollected;  // (int car id, int kind)

 private:
  int carId_ = -1;
  KCORE::PropertyFunctionHandle rpc_;
};

// The level's collectables as pick-up circles.
class CollectableField {
 public:
  struct Item {
    std::string name;
    KCORE::Vector3 position;
  };
  // Objects closer than this (horizontally) are touched.
  static constexpr float kPickupRadius = 4.0f;

  void Add(const std::string& name, const KCORE::Vector3& position) { items_.push_back({name, position}); }
  // The current level's objects named "...collectable..."; the count found.
  int AddLevelObjects(KCORE::LoadingLockerBase* locker);
  const std::vector<Item>& GetItems() const { return items_; }

  // One car's position this tick: touches every object it has entered since
  // the last tick (each reported through the manager).
  void Step(int carId, const KCORE::Vector3& position, CollectableManager& manager);
  int GetTouches() const { return touches_; }

 private:
  std::vector<Item> items_;
  // Per car, per item: inside the circle at the last step.
  std::vector<std::vector<bool>> inside_;
  int touches_ = 0;
};

}  // namespace KGAME
