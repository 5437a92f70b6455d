// Collectables: the kinds a touched object's name gives, the server's check
// of the sender and the kind, and the pick-up circles of the field.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kcollide/narrow/Contact.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kgame/car/component/Car.h"
#include "kgame/boost/BoostTestSupport.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/score/Collectables.h"
#include "kvisual/object/DynamicObject.h"

namespace {

using boosttest::P;

struct CollectedEar {
  std::vector<std::pair<int, int>> heard;
  void On(int car, int kind) { heard.push_back({car, kind}); }
};

TEST(CollectableManager, TheNameGivesTheKindsInOrderEveryTouchCounts) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::CollectableManager manager(nullptr, P("Cars.Car0"), P("CollectableManager"));
    struct Case {
      const char* name;
      std::vector<std::pair<int, int>> kinds;
    };
    const Case cases[] = {
        {"0.course_a.collectable_1", {{3, 1}}},
        {"0.course_b.collectable2_0", {{3, 1}, {3, 2}}},
        {"0.course_a.routemarker_0", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
      CollectedEar ear;
      manager.collected.Subscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
      manager.OnContact(3, c.name);
      manager.OnContact(3, c.name);
      std::vector<std::pair<int, int>> twice = c.kinds;
      twice.insert(twice.end(), c.kinds.begin(), c.kinds.end());
      EXPECT_EQ(ear.heard, twice) << c.name;
      manager.collected.Unsubscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
    }
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(ServerCollectableManager, TakesOnlyTheCarsOwnClientAndTheTwoKinds) {
  boosttest::BoostServer s(2);
  auto* manager = new KGAME::ServerCollectableManager(KENGINE::GameServer::GetCurrent(), P("Cars.Car1"),
                                                      P("CollectableManager"));
  manager->Init();
  CollectedEar ear;
  manager->collectableCollected.Subscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
  struct Case {
    uint64_t sender;
    int car, kind;
    bool taken;
  };
  const Case cases[] = {
      {KGAME::RaceCallOrigin::CarBit(1), 1, 1, true}, {KGAME::RaceCallOrigin::CarBit(1), 1, 2, true},
      {KGAME::RaceCallOrigin::CarBit(0), 1, 1, false}, {KGAME::RaceCallOrigin::CarBit(1), 0, 1, false},
      {KGAME::RaceCallOrigin::CarBit(1), 1, 3, false}, {KGAME::RaceCallOrigin::CarBit(1), 1, -1, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = ear.heard.size();
    {
      KGAME::RaceCallOrigin origin(c.sender);
      manager->OnCollectableCollected(c.car, c.kind);
    }
    EXPECT_EQ(ear.heard.size() - before, c.taken ? 1u : 0u) << c.car << " " << c.kind;
  }
  manager->Release();
}

TEST(CollectableField, ACarEnteringAPickupCircleTouchesItOnce) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::CollectableManager manager(nullptr, P("Cars.Car0"), P("CollectableManager"));
    CollectedEar ear;
    manager.collected.Subscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
    KGAME::CollectableField field;
    field.Add("collectable_0", KCORE::Vector3(0.0f, 0.0f, 10.0f));
    // Driving along +z past it, 1 m a tick, 2 m to its side.
    for (int z = 0; z <= 20; ++z) field.Step(0, KCORE::Vector3(2.0f, 0.0f, static_cast<float>(z)), manager);
    EXPECT_EQ(ear.heard, (std::vector<std::pair<int, int>>{{0, 1}}));
    // A second pass touches it again; a car passing wide does not.
    for (int z = 0; z <= 20; ++z) field.Step(0, KCORE::Vector3(2.0f, 0.0f, static_cast<float>(z)), manager);
    for (int z = 0; z <= 20; ++z) field.Step(1, KCORE::Vector3(6.0f, 0.0f, static_cast<float>(z)), manager);
    EXPECT_EQ(field.GetTouches(), 2);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// The car's contact event names the touched body: a scene object's body
// counts by the object's name; a body whose user word only looks like an
// object's handle, and the static world, count nothing.
TEST(CollectableManager, ACarTouchingASceneObjectsBodyCollectsByTheObjectsName) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  pool.SetValue(P("Cars.Car3.Id"), 3);
  {
    KGAME::Car car(nullptr, P("Cars"), P("Car3"));
    KGAME::CollectableManager manager(nullptr, P("Cars.Car3"), P("CollectableManager"));
    KVISUAL::DynamicObject object;
    object.SetName("0.course_a.collectable2_0");
    KC::Body stranger;
    stranger.userData = object.GetHandle();
    CollectedEar ear;
    manager.collected.Subscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
    const KC::Contact contact;
    manager.OnContact(&car, &object.GetBody(), contact);
    manager.OnContact(&car, &stranger, contact);
    manager.OnContact(&car, nullptr, contact);
    EXPECT_EQ(ear.heard, (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}}));
    manager.collected.Unsubscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace

namespace {

// A touch lasts while the car's body touches the object's body on
// consecutive ticks of the client, however many contacts each tick gives: a
// car resting on a pick-up collects it once; it collects again only after a
// tick without contact.
TEST(CollectableManager, ACarCollectsOncePerTouchNotOncePerContactOrTick) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  pool.SetValue(P("Cars.Car3.Id"), 3);
  {
    KENGINE::GameClient client(nullptr, "Client");
    KGAME::Car car(nullptr, P("Cars"), P("Car3"));
    auto* manager = new KGAME::CollectableManager(&client, P("Cars.Car3"), P("CollectableManager"));
    manager->Init();
    KVISUAL::DynamicObject first;
    first.SetName("0.course_a.collectable_0");
    KVISUAL::DynamicObject second;
    second.SetName("0.course_a.collectable_1");
    struct Step {
      int firstContacts;  // contacts of the car with each body in this tick
      int secondContacts;
      int collected;      // kind-1 reports heard by the end of the tick
    };
    const Step steps[] = {
        {3, 0, 1},  // the first touch, three contacts in its tick
        {2, 0, 1},  // resting on it
        {1, 0, 1},
        {1, 4, 2},  // the second object is a touch of its own
        {0, 1, 2},  // off the first
        {1, 1, 3},  // back on it: a new touch
        {0, 0, 3},
        {0, 0, 3},
        {2, 2, 5},  // both again
        {1, 1, 5},
    };
    CollectedEar ear;
    manager->collected.Subscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
    const KC::Contact contact;
    uint32_t tickMs = 1000;
    int index = 0;
    for (const Step& s : steps) {
      // The world steps inside the client's update of each tick. The real
      // clock stands still (several ticks in one frame): the game's ticks
      // alone tell touches apart.
      KENGINE::FrameRecord tick{};
      tick.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      tick.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, tickMs);
      tick.realTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      tick.realTicks.SetMs(KENGINE::FrameTimes::kTickTime, 1000);
      client.Update(tick);
      tickMs += 16;
      for (int i = 0; i < s.firstContacts; ++i) manager->OnContact(&car, &first.GetBody(), contact);
      for (int i = 0; i < s.secondContacts; ++i) manager->OnContact(&car, &second.GetBody(), contact);
      EXPECT_EQ(static_cast<int>(ear.heard.size()), s.collected) << "tick " << index;
      ++index;
    }
    for (const auto& heard : ear.heard) EXPECT_EQ(heard, (std::pair<int, int>{3, 1}));
    manager->collected.Unsubscribe(KENGINE::Event::Bind(&ear, &CollectedEar::On));
    manager->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
