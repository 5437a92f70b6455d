// The race's trigger actions: ending the race, killing and resetting the car
// of the event, and the shockwave around an object.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RaceTestSupport.h"
#include "kcore/math/MathRandom.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/actions/RaceActions.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/race/state/RaceNames.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/traffic/TrafficActions.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using namespace KGAME;
using racetest::EventCounter;

// Runs the race's trigger actions in a client and a server joined by a loopback link, and reads
// the outcome from car bodies, race status, game rules and recorded frag reports. The fixture
// writes cars and settings into the property pool, the components are built on top of them, and an
// action is then loaded and executed. Cars and settings have to be in place before the action
// looks for them. Later tests cover how an action finds its game: through its owner, or through
// the game that the trigger component publishes while it lives.
struct Report {
  int attacker, victim, count;
  bool operator==(const Report& o) const { return attacker == o.attacker && victim == o.victim && count == o.count; }
};

// The nearest car's frag tracker: keeps the reports.
class RecordingFragTracker : public KENGINE::ClientComponent, public ShockwaveFragSink {
 public:
  using ClientComponent::ClientComponent;
  void ReportShockwaveFrag(int attackerId, int victimId, int count) override {
    reports.push_back({attackerId, victimId, count});
  }
  std::vector<Report> reports;
};

// A game's component entries outlive their components in a pool, so every
// case of a table starts from a pool of its own.
class RaceActionsTest : public ::testing::Test {
 protected:
  // kNoBoost leaves the car without a Boost component at all, while kIdle gives it one whose
  // IsBoosting is false. The shockwave spares the first kind but can hit the second.
  enum Boost { kNoBoost, kIdle, kBoosting };

  // Table tests also call this between cases, after TearDown, so it has to build everything anew.
  void SetUp() override {
    poolOwner_ = std::make_unique<KCORE::PropertyPool>();
    KCORE::PropertyPool::MakeCurrent(poolOwner_.get());
    server = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link = std::make_unique<KENGINE::LoopbackLink>(client.get(), server.get());
  }
  // The components go first, while their games and the pool still exist, then the link, the games
  // and the tables. The pool stops being current before it is destroyed. The vectors are cleared
  // because the same fixture object is set up again within a test, and a component left in made
  // would be released twice.
  void TearDown() override {
    for (KENGINE::GameComponent* c : made) c->Release();
    made.clear();
    cars.clear();
    link.reset();
    client.reset();
    server.reset();
    tables.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    poolOwner_.reset();
  }
  // Car <index> under the server with its id.
  void AddServerCars(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string path = "Server.Cars.Car" + std::to_string(i);
      tables.push_back(std::make_unique<KCORE::PropertyTable>(path.c_str()));
      pool().SetValue(KCORE::PropertyPath((path + ".CarId").c_str()), i);
    }
  }
  KCORE::PropertyPool& pool() { return *poolOwner_; }
  // TearDown releases what is made here, so a test must not release it as well. Init is left to
  // the caller, since some components need properties or a status set around it.
  template <class T>
  T* Make(KENGINE::GameClientServerBase* owner, const std::string& parent, const char* name) {
    T* component = new T(owner, KCORE::PropertyPath(parent.c_str()), KCORE::PropertyPath(name));
    made.push_back(component);
    return component;
  }
  // Client car <index> (id 10 + index) on the x axis.
  Car* AddClientCar(float x, Boost boost) {
    // The index is the order of adding. The id is 10 higher so that the two cannot be confused:
    // car 1 reports as 11.
    const int index = static_cast<int>(cars.size());
    const std::string name = "Car" + std::to_string(index);
    tables.push_back(std::make_unique<KCORE::PropertyTable>(("Client.Cars." + name).c_str()));
    pool().SetValue(KCORE::PropertyPath(("Client.Cars." + name + ".Id").c_str()), 10 + index);
    Car* car = Make<Car>(client.get(), "Cars", name.c_str());
    car->Init();
    car->GetBody().motion.position[0] = x;
    car->GetBody().motion.position[1] = 0.0f;
    car->GetBody().motion.position[2] = 0.0f;
    if (boost != kNoBoost) {
      // A plain component under the name Boost is enough, with its IsBoosting flag written
      // straight into the pool.
      Make<KENGINE::ClientComponent>(client.get(), "Cars." + name, "Boost");
      pool().SetValue(KCORE::PropertyPath(("Client.Cars." + name + ".Boost.IsBoosting").c_str()), boost == kBoosting);
    }
    cars.push_back(car);
    return car;
  }
  // Minimum and maximum velocity are equal, so the speed a hit car gains is exact. The spin has a
  // range from 1 to 2, so tests can only check that there is some. Blast binds its action to this
  // same table, so the settings have to be written first.
  void Settings(float radius, int maxKills, float velocity = 10.0f) {
    const KCORE::PropertyPath t("Level.Trigger.Shockwave");
    pool().SetValue(t + KCORE::PropertyPath("Radius"), radius);
    pool().SetValue(t + KCORE::PropertyPath("VelocityAddMinimum"), velocity);
    pool().SetValue(t + KCORE::PropertyPath("VelocityAddMaximum"), velocity);
    pool().SetValue(t + KCORE::PropertyPath("AngularVelocityAddMinimum"), 1.0f);
    pool().SetValue(t + KCORE::PropertyPath("AngularVelocityAddMaximum"), 2.0f);
    pool().SetValue(t + KCORE::PropertyPath("MaxKills"), maxKills);
  }
  // Blasts at the origin; which cars moved, and the reports.
  std::vector<int> Blast(std::vector<Report>* reports = nullptr) {
    // The recorder sits under car 0 and must exist before the blast. Reports go to the nearest
    // car's tracker, so they are caught here only when car 0 is the nearest.
    auto* frags = Make<RecordingFragTracker>(client.get(), "Cars.Car0", "FragTracker");
    ShockwaveAction action(client.get());
    action.GetProperties().Bind(KCORE::PropertyPath("Level.Trigger.Shockwave"));
    action.Load();
    // Load has to find every car added so far, so a test adds all its cars before calling Blast.
    EXPECT_EQ(action.GetCars().size(), cars.size());
    action.Blast(KCORE::Vector3(0.0f, 0.0f, 0.0f));
    std::vector<int> moved;
    for (size_t i = 0; i < cars.size(); ++i) {
      // Cars start at rest, so any linear velocity means a hit. The result holds car indexes,
      // while the reports hold ids.
      if (cars[i]->GetBody().motion.linearVelocity.LengthSquared() > 0.0f) moved.push_back(static_cast<int>(i));
    }
    if (reports) *reports = frags->reports;
    return moved;
  }

  std::unique_ptr<KCORE::PropertyPool> poolOwner_;
  KENGINE::FrameRecord frame{};
  std::unique_ptr<KENGINE::GameServer> server;
  std::unique_ptr<KENGINE::GameClient> client;
  std::unique_ptr<KENGINE::LoopbackLink> link;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables;
  std::vector<KENGINE::GameComponent*> made;
  std::vector<Car*> cars;
};

TEST_F(RaceActionsTest, TheShockwaveSparesTheNearestCarAndCreditsItWithTheHits) {
  struct Case {
    const char* name;
    std::vector<float> at;  // car 0 is nearest in every case
    std::vector<Boost> boost;
    float radius;
    int maxKills;
    std::vector<int> moved;
  };
  // In the first row the cars stand at 5, 8 and 20 with radius 10: car 0 is nearest and spared,
  // car 1 is hit, car 2 is too far. With MaxKills 1, car 1 at 9 is taken before car 2 at 4,
  // because the pass goes by index and not by distance. With MaxKills 0 nobody moves: car 0 is the
  // first in range, is spared as the nearest, and the pass ends there.
  const Case cases[] = {
      {"the car beyond the radius is out", {5, 8, 20}, {kIdle, kIdle, kIdle}, 10, 5, {1}},
      {"a car exactly at the radius is out", {5, 10, 9.5f}, {kIdle, kIdle, kIdle}, 10, 5, {2}},
      {"MaxKills 1 takes the first in index order", {2, 9, 4}, {kIdle, kIdle, kIdle}, 10, 1, {1}},
      {"MaxKills 0 still hits the first car checked", {3, 4, 5}, {kIdle, kIdle, kIdle}, 10, 0, {}},
      {"boosting cars are spared", {1, 4, 5}, {kIdle, kBoosting, kIdle}, 10, 5, {2}},
      {"cars without boost are spared", {1, 4, 5}, {kIdle, kNoBoost, kIdle}, 10, 5, {2}},
      {"only the nearest in range", {1, 40, 50}, {kIdle, kIdle, kIdle}, 10, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Throws away the previous case's games and cars, so the indexes start from 0 again and no
    // velocity carries over.
    TearDown();
    SetUp();
    for (size_t i = 0; i < c.at.size(); ++i) AddClientCar(c.at[i], c.boost[i]);
    Settings(c.radius, c.maxKills);
    EXPECT_EQ(Blast(), c.moved);
  }
}

// The pass checks the limit after each car in range, the nearest included:
// with MaxKills 0 the first car in index order decides alone.
TEST_F(RaceActionsTest, MaxKillsZeroHitsTheFirstCarInRangeWhenItQualifies) {
  AddClientCar(6, kIdle);
  AddClientCar(2, kIdle);
  AddClientCar(7, kIdle);
  Settings(10, 0);
  // Car 1 at 2 is the nearest, so car 0 at 6 may be hit. It comes first and the limit is reached
  // right after it, so car 2 at 7 is not touched although it is in range.
  EXPECT_EQ(Blast(), std::vector<int>{0});
}

TEST_F(RaceActionsTest, AHitCarGainsTheSpeedAwayFromTheCentreAndTheNearestHearsOfIt) {
  AddClientCar(5, kIdle);
  AddClientCar(8, kIdle);
  AddClientCar(20, kIdle);
  Settings(10, 5, 10.0f);
  std::vector<Report> reports;
  EXPECT_EQ(Blast(&reports), std::vector<int>{1});
  // The car stands at x 8 and the blast is at the origin, so away from the centre is along x, and
  // the whole speed of 10 goes there.
  EXPECT_EQ(cars[1]->GetBody().motion.linearVelocity.x, 10.0f);
  EXPECT_EQ(cars[1]->GetBody().motion.linearVelocity.y, 0.0f);
  const KCORE::Vector3 spin = cars[1]->GetBody().motion.angularVelocity;
  EXPECT_GT(spin.LengthSquared(), 0.0f);
  // The nearest car, id 10, is credited with car 1, id 11, as its first and only hit.
  EXPECT_EQ(reports, (std::vector<Report>{{10, 11, 1}}));
}

// The shockwave once kept a flag table of 12 cars and wrote past it with
// more; every car of a larger game is taken.
TEST_F(RaceActionsTest, CarsBeyondTheTwelfthAreHitToo) {
  AddClientCar(1, kIdle);
  // Cars 1 to 14 stand at 51 to 64, far outside the radius of 10. That leaves car 15 at 3 as the
  // only one to hit, reported under id 25.
  for (int i = 1; i < 15; ++i) AddClientCar(50.0f + static_cast<float>(i), kIdle);
  AddClientCar(3, kIdle);  // car 15
  Settings(10, 5);
  std::vector<Report> reports;
  EXPECT_EQ(Blast(&reports), std::vector<int>{15});
  EXPECT_EQ(reports, (std::vector<Report>{{10, 25, 1}}));
}

TEST_F(RaceActionsTest, EndRaceFinishesTheRaceThroughTheGameRules) {
  AddServerCars(1);
  auto* rules = Make<ServerGameRules>(server.get(), "", "GameRules");
  rules->Init();
  pool().SetValue(KCORE::PropertyPath("Client.GameRules.LocalCar"), KCORE::PropertyPath("Cars.Car0"));
  auto* mirror = Make<GameRules>(client.get(), "", "GameRules");
  mirror->Init();
  EventCounter finished;
  finished.ListenBool(rules->raceFinished);
  mirror->StartRace();
  EndRaceAction action(client.get());
  action.Load();
  // The action belongs to the client but the counted event is the server's. No update runs in
  // between, so the request has to cross the link within this call.
  action.Execute(frame, nullptr);
  EXPECT_EQ(finished.calls, 1);
  EXPECT_TRUE(rules->IsRaceFinished());
  // Without game rules the action does nothing.
  EndRaceAction alone(nullptr);
  // No trigger component has published a game in this test, so an action without an owner has none
  // to fall back on either.
  alone.Load();
  alone.Execute(frame, nullptr);
}

// The level's actions are made while the track loads, before the race's
// trigger component gives them a game: they act in the live race's game,
// and in none once it has gone.
TEST_F(RaceActionsTest, ActionsMadeWithTheLevelBeforeTheRaceActInTheLiveRacesGame) {
  AddServerCars(1);
  auto* rules = Make<ServerGameRules>(server.get(), "", "GameRules");
  rules->Init();
  pool().SetValue(KCORE::PropertyPath("Client.GameRules.LocalCar"), KCORE::PropertyPath("Cars.Car0"));
  auto* mirror = Make<GameRules>(client.get(), "", "GameRules");
  mirror->Init();
  mirror->StartRace();
  AddClientCar(0.0f, kIdle);
  AddClientCar(2.0f, kIdle);
  Settings(10.0f, 3);

  KVISUAL::TriggerManager triggers;
  KVISUAL::TriggerManager* before = KVISUAL::TriggerManager::SetCurrent(&triggers);
  // Registers the action classes without any game, as happens when a level loads ahead of its
  // race. CreateAction then picks the class by the Type property of each table.
  RegisterRaceActionClasses(triggers);
  pool().SetValue(KCORE::PropertyPath("Level.Trigger.End.Type"), KCORE::PropertyPath("EndRaceAction"));
  pool().SetValue(KCORE::PropertyPath("Level.Trigger.Shockwave.Type"), KCORE::PropertyPath("ShockwaveAction"));
  const KCORE::PropertyTable endTable(KCORE::PropertyPath("Level.Trigger.End"));
  const KCORE::PropertyTable blastTable(KCORE::PropertyPath("Level.Trigger.Shockwave"));
  std::unique_ptr<KVISUAL::TriggerAction> end(triggers.CreateAction(endTable, 0));
  std::unique_ptr<KVISUAL::TriggerAction> blast(triggers.CreateAction(blastTable, 0));
  ASSERT_TRUE(end && blast);
  // The unique pointers own the two actions, so the manager has to let go of them.
  triggers.RemoveAction(end.get());
  triggers.RemoveAction(blast.get());
  // Both are loaded while no race game is published, so they cannot settle on a game here and have
  // to find it when they execute.
  end->Load();
  blast->Load();

  // Made with plain new, not Make, because the test releases it halfway through and TearDown must
  // not do so again.
  auto* component = new RaceTriggerActions(client.get(), KCORE::PropertyPath("Trigger"), KCORE::PropertyPath("RaceActions"));
  component->Init();
  EventCounter finished;
  finished.ListenBool(rules->raceFinished);
  end->Execute(frame, nullptr);
  EXPECT_EQ(finished.calls, 1) << "the level's end-race action found no game rules";
  EXPECT_TRUE(rules->IsRaceFinished());

  KVISUAL::DynamicObject centre;
  KVISUAL::EffectContext context;
  // The shockwave is centred on the context's dynamic object, here at the origin. Car 0 stands
  // right there and is the nearest, and car 1 at 2 is within the radius of 10.
  context.dynamicObject = &centre;
  blast->Execute(frame, &context);
  EXPECT_GT(cars[1]->GetBody().motion.linearVelocity.LengthSquared(), 0.0f) << "the level's shockwave found no cars";
  EXPECT_EQ(cars[0]->GetBody().motion.linearVelocity.LengthSquared(), 0.0f) << "the nearest car is spared";

  // The race goes: the actions reach nothing and do nothing.
  component->Release();
  // Clears the first blast's speed, so that any speed found afterwards could only come from the
  // second.
  cars[1]->GetBody().motion.linearVelocity = KCORE::Vector3();
  blast->Execute(frame, &context);
  end->Execute(frame, nullptr);
  EXPECT_EQ(cars[1]->GetBody().motion.linearVelocity.LengthSquared(), 0.0f);
  EXPECT_EQ(finished.calls, 1);
  // The manager is a local object, so the previous one is put back before it goes out of scope.
  KVISUAL::TriggerManager::SetCurrent(before);
}

TEST_F(RaceActionsTest, KillAndResetActOnTheCarOfTheEvent) {
  struct Case {
    const char* name;
    int object, other;  // car index, -1 none, 9 a body of no car
    int car;            // the car acted on, -1 none
  };
  const Case cases[] = {
      {"the object's car", 1, -1, 1},
      {"the other object's car", -1, 0, 0},
      {"the object wins over the other", 1, 0, 1},
      {"a body of no car", 9, -1, -1},
      {"no bodies", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddServerCars(2);
    KC::Body stranger;
    std::vector<ServerPlayerRaceStatus*> server_;
    std::vector<PlayerRaceStatus*> client_;
    for (int i = 0; i < 2; ++i) {
      AddClientCar(0, kIdle);
      const std::string parent = "Cars.Car" + std::to_string(i);
      server_.push_back(Make<ServerPlayerRaceStatus>(server.get(), parent, "RaceStatus"));
      server_.back()->Init();
      // Gives both cars a known status, so that a car the kill did not reach still reads 1.
      server_.back()->SetStatus(1);
      client_.push_back(Make<PlayerRaceStatus>(client.get(), parent, "RaceStatus"));
      client_.back()->Init();
    }
    // Turns the table's codes into bodies: below 0 is no body, 9 is one that belongs to no car,
    // and anything else is that car's own.
    auto body = [&](int i) -> KC::Body* { return i < 0 ? nullptr : i == 9 ? &stranger : &cars[i]->GetBody(); };
    KVISUAL::EffectContext context;
    context.object = body(c.object);
    context.otherObject = body(c.other);
    // The two actions leave their marks in different places, so both can run before the checks:
    // the reset shows as pending on the client, the kill as a requested status on the server.
    ResetPlayerAction reset(client.get());
    reset.Load();
    reset.Execute(frame, &context);
    KillPlayerAction kill(client.get());
    kill.Load();
    kill.Execute(frame, &context);
    for (int i = 0; i < 2; ++i) {
      // With car -1 no index matches, so neither car may have changed.
      EXPECT_EQ(client_[i]->IsResetPending(), i == c.car) << i;
      EXPECT_EQ(server_[i]->GetStatus(), i == c.car ? RaceStatusValue::KillRequested : 1) << i;
    }
  }
}

TEST_F(RaceActionsTest, TheGamesComponentRegistersTheFourWithItsGameAsOwner) {
  KVISUAL::TriggerManager triggers;
  KVISUAL::TriggerManager* before = KVISUAL::TriggerManager::SetCurrent(&triggers);
  auto* component = new RaceTriggerActions(client.get(), KCORE::PropertyPath("Trigger"), KCORE::PropertyPath("RaceActions"));
  // Init registers the actions with the current trigger manager, which is why the local one is
  // made current first, and it publishes the client as the race's game.
  component->Init();
  EXPECT_EQ(GetRaceActionGame(), client.get());
  for (const char* name : {"EndRaceAction", "KillPlayerAction", "ResetPlayerAction", "ShockwaveAction"}) {
    ASSERT_TRUE(triggers.HasActionFactory(name)) << name;
  }
  component->Release();
  // A game that went is not handed to later actions.
  EXPECT_EQ(GetRaceActionGame(), nullptr);
  KVISUAL::TriggerManager::SetCurrent(before);
}

// The game releases its components after cutting them loose, so a component
// that read its owner when destroyed left a dangling game to later actions.
TEST_F(RaceActionsTest, AGameThatGoesTakesItsPublishedTriggerGameWithIt) {
  KVISUAL::TriggerManager triggers;
  KVISUAL::TriggerManager* before = KVISUAL::TriggerManager::SetCurrent(&triggers);
  // The race and the traffic actions each publish a game of their own, so both components are put
  // through the same steps.
  for (int which = 0; which < 2; ++which) {
    auto game = std::make_unique<KENGINE::GameClient>(nullptr, "Doomed");
    KENGINE::GameComponent* component =
        which == 0 ? static_cast<KENGINE::GameComponent*>(new RaceTriggerActions(
                         game.get(), KCORE::PropertyPath("Trigger"), KCORE::PropertyPath("RaceActions")))
                   : new TrafficTriggerActions(game.get(), KCORE::PropertyPath("Trigger"),
                                               KCORE::PropertyPath("TrafficActions"));
    // The test does not release this component: destroying the game does. The check before the
    // reset shows that the game really was published, so the null afterwards means it was
    // withdrawn.
    component->Init();
    EXPECT_EQ(which == 0 ? GetRaceActionGame() : GetTrafficActionGame(), game.get()) << which;
    game.reset();
    EXPECT_EQ(which == 0 ? GetRaceActionGame() : GetTrafficActionGame(), nullptr) << which;
  }
  KVISUAL::TriggerManager::SetCurrent(before);
}

}  // namespace
