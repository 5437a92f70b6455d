// The game's trigger system: the library's component under its class name,
// adding the effect type that follows the game's cars; the cars are found
// in the game that set the system up.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Game.h"
#include "GameRegistration.h"
#include "global/GameTriggerSystem.h"
#include "kengine/EngineTestSupport.h"
#include "kgame/car/component/Car.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerManager.h"
#include "kgame/camactions/CameraActions.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kcore/property/PropertyPool.h"

namespace {

// Gives each test a fresh game plus cars placed by hand. The effect and trigger managers and the
// car velocity source are shared beyond a single test, so teardown has to undo what a test set
// there.
class GameTriggerSystemTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Remembered before the test starts anything, so that teardown clears the client managers only
    // if none were there beforehand.
    hadManagers_ = KVISUAL::ClientManagers::FindEffectManager(KVISUAL::ClientManagers::kName) != nullptr;
    game_ = new Game(nullptr, "Client", nullptr);
  }
  void TearDown() override {
    // The cars were built on game_, so they are released while it still exists. Their pointers,
    // including those AddCar returned, are not to be used after this.
    for (KGAME::Car* car : cars_) car->Release();
    delete game_;
    KVISUAL::ClientTriggerComponent::UnbindClientManagers();
    if (!hadManagers_) KVISUAL::ClientManagers::ClearAll();
    // The source is reached through a static accessor and outlives the test. Clearing its game
    // keeps the next test from starting with this one's, which the nearest-car test relies on for
    // its first lookup.
    GameCarVelocitySource::Instance().SetGame(nullptr);
    PoolTest::TearDown();
  }
  // Writes position and velocity straight into the car's body, so a lookup sees exact numbers
  // without any simulation step. The fixture keeps the car and releases it in TearDown; callers
  // must not release the returned pointer.
  KGAME::Car* AddCar(const char* name, KCORE::Vector3 position, KCORE::Vector3 velocity) {
    auto* car = new KGAME::Car(game_, KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name));
    KC::Body& body = car->GetBody();
    body.motion.position[0] = position.x;
    body.motion.position[1] = position.y;
    body.motion.position[2] = position.z;
    body.motion.linearVelocity = velocity;
    cars_.push_back(car);
    return car;
  }
  Game* game_ = nullptr;
  std::vector<KGAME::Car*> cars_;
  bool hadManagers_ = false;
};

TEST_F(GameTriggerSystemTest, TheGamesSystemAddsTheCarVelocityEffectToTheClientsEffectManager) {
  KENGINE::ComponentFactory factory;
  RegisterGameComponents(factory);
  // The component is asked for by the library's class name, and the cast below proves that the
  // game's registration answers that name with its own class.
  KENGINE::GameComponent* made =
      factory.Create(game_, KCORE::PropertyPath("Trigger"), KCORE::PropertyPath("TriggerSystem"),
                     KVISUAL::ClientTriggerComponent::kClassName);
  ASSERT_NE(dynamic_cast<GameTriggerSystem*>(made), nullptr);
  // The managers are looked up only after Init, because starting the system is what has to make
  // them available and fill in their types.
  made->Init();
  KVISUAL::EffectManager* effects = KVISUAL::ClientManagers::FindEffectManager(KVISUAL::ClientManagers::kName);
  ASSERT_NE(effects, nullptr);
  EXPECT_TRUE(effects->HasFactory(KGAME::CarVelocityEffect::kTypeName));
  // The library's own types are there as well.
  EXPECT_TRUE(effects->HasFactory("TriggerEffect"));
  // So are the traffic's trigger types, before any level's tables load (the
  // race's own trigger components start after the track has loaded them).
  KVISUAL::TriggerManager* triggers = KVISUAL::ClientManagers::FindTriggerManager(KVISUAL::ClientManagers::kName);
  ASSERT_NE(triggers, nullptr);
  EXPECT_TRUE(triggers->HasTriggerFactory("RaceInitTrigger"));
  EXPECT_TRUE(triggers->HasActionFactory("TrafficAnimationAction"));
  // And the race's actions a level places (ending the race, and the like).
  for (const char* name : {"EndRaceAction", "KillPlayerAction", "ResetPlayerAction", "ShockwaveAction",
                           // The cameras' actions the sample level's bridge places.
                           "CameraTargetAction", "SlowdownAction", "CameraShakeAction"}) {
    EXPECT_TRUE(triggers->HasActionFactory(name)) << name;
  }
  // The cars come from this game until the system goes.
  AddCar("Car0", {0, 0, 0}, {1, 0, 0});
  float distance = -1.0f;
  // The car stands at the origin, so the point (3, 0, 4) is the square root of 9 + 16 away,
  // exactly 5. The starting value of -1 shows that the distance was really written.
  EXPECT_NE(GameCarVelocitySource::Instance().FindNearest({3, 0, 4}, &distance), nullptr);
  EXPECT_EQ(distance, 5.0f);
  made->Release();
  // Car0 is still held by the fixture at this point, so finding nothing means the source has let
  // go of the game, not that the car has gone.
  EXPECT_EQ(GameCarVelocitySource::Instance().FindNearest({3, 0, 4}, &distance), nullptr);
}

TEST_F(GameTriggerSystemTest, TheNearestCarIsFoundAndOfEquallyNearOnesTheFirst) {
  GameCarVelocitySource& source = GameCarVelocitySource::Instance();
  float distance = -1.0f;
  // No game, and a game without cars: no car, the distance untouched.
  EXPECT_EQ(source.FindNearest({0, 0, 0}, &distance), nullptr);
  // From here the source has a game but still no cars, which must give the same answer as having
  // no game: null, with the distance left at -1.
  source.SetGame(game_);
  EXPECT_EQ(source.FindNearest({0, 0, 0}, &distance), nullptr);
  EXPECT_EQ(distance, -1.0f);

  // The cars sit at x = 10, x = -10 and z = 4, each with a different velocity, so that mixing up
  // two cars shows in the checks on GetVelocity and GetPosition below.
  const KGAME::Car* a = AddCar("Car0", {10, 0, 0}, {1, 2, 3});
  const KGAME::Car* b = AddCar("Car1", {-10, 0, 0}, {4, 5, 6});
  const KGAME::Car* c = AddCar("Car2", {0, 0, 4}, {7, 8, 9});
  struct Case {
    KCORE::Vector3 point;
    const KGAME::Car* car;
    float distance;
  };
  // At (-7, 0, 0) the distances are 17 to Car0, 3 to Car1 and about 8.1 to Car2, so Car1 wins. At
  // (0, 0, -100) Car0 and Car1 tie at the square root of 100 + 10000, about 100.5, while Car2 is
  // 104 away.
  for (const Case& k : {Case{{9, 0, 0}, a, 1.0f}, Case{{-7, 0, 0}, b, 3.0f}, Case{{0, 0, 1}, c, 3.0f},
                        // Equally near Car0 and Car1: the first in car order.
                        Case{{0, 0, -100}, a, std::sqrt(10100.0f)}}) {
    // The sum of x and z is 9, -7, 1 and -100 for the four cases, so the number in a failure
    // message tells which one it was.
    SCOPED_TRACE(k.point.x + k.point.z);
    // Two cases in a row expect 3, so without this reset a distance left over from the second
    // could pass for the third.
    distance = -1.0f;
    EXPECT_EQ(source.FindNearest(k.point, &distance), k.car);
    EXPECT_FLOAT_EQ(distance, k.distance);
  }
  EXPECT_EQ(source.GetVelocity(b), KCORE::Vector3(4, 5, 6));
  EXPECT_EQ(source.GetPosition(c), KCORE::Vector3(0, 0, 4));
  // A null car is accepted and gives a default vector, so a caller can pass on a failed lookup's
  // result.
  EXPECT_EQ(source.GetVelocity(nullptr), KCORE::Vector3());
  // Another game going leaves this one's cars found.
  Game other(nullptr, "Other", nullptr);
  // Forgetting takes effect only for the game that is currently set. The lookup after it also
  // passes null for the distance, which callers may do when they want just the car.
  source.ForgetGame(&other);
  EXPECT_EQ(source.FindNearest({9, 0, 0}, nullptr), a);
}

}  // namespace

namespace {

// Every trigger, action and effect class of the client's trigger system, by
// the name a level's tables give as "Type": once the game's trigger system
// and the race's trigger actions have started, each name is registered and
// creates the class of that name.
TEST_F(GameTriggerSystemTest, EveryRegisteredNameCreatesItsOwnClass) {
  // The kind decides which of three separate registries an entry is checked against: the trigger
  // manager's triggers, its actions, or the effect manager's effects.
  enum Kind { TriggerKind, ActionKind, EffectKind };
  struct Entry {
    Kind kind;
    const char* name;
    bool pending;  // built by the action cameras' work; checked once registered
  };
  const Entry table[] = {
      {TriggerKind, "TimedTrigger", false}, {TriggerKind, "PropertyTrigger", false},
      {TriggerKind, "DynamicObjectTrigger", false}, {TriggerKind, "VolumeTrigger", false},
      {TriggerKind, "RaceInitTrigger", false},
      {ActionKind, "CounterAction", false}, {ActionKind, "DoTriggerAction", false},
      {ActionKind, "TriggerStateAction", false}, {ActionKind, "TriggerGroupStateAction", false},
      {ActionKind, "ModifyPropertyAction", false}, {ActionKind, "DelegateAction", false},
      {ActionKind, "ObjectWakeAction", false}, {ActionKind, "ObjectAnimationAction", false},
      {ActionKind, "GroupAnimationAction", false}, {ActionKind, "GroupWakeAction", false},
      {ActionKind, "SurfaceCollisionAction", false}, {ActionKind, "ObjectRegisterEffectAction", false},
      {ActionKind, "TargetRegisterEffectAction", false}, {ActionKind, "CarToObjectContactAction", false},
      {ActionKind, "ObjectSpawnStaticEffectAction", false}, {ActionKind, "ObjectMoveToDummyAction", false},
      {ActionKind, "ObjectApplyForceAction", false}, {ActionKind, "ObjectDecomposeAction", false},
      {ActionKind, "ObjectRemoveAction", false}, {ActionKind, "PrefabLinkAction", false},
      {ActionKind, "PrefabTriggerStateAction", false}, {ActionKind, "PrefabTriggerInstanceAction", false},
      {ActionKind, "PrefabTriggerAction", false}, {ActionKind, "PhysicBlastAction", false},
      {ActionKind, "SpawnStaticEffectAction", false}, {ActionKind, "ChangeCollisionMatrixIndexAction", false},
      {ActionKind, "CameraAction", false}, {ActionKind, "CameraTargetAction", true},
      {ActionKind, "SlowdownAction", true}, {ActionKind, "CameraShakeAction", false},
      {ActionKind, "TimeControlCurveAction", false}, {ActionKind, "SphericalCameraAction", false},
      {ActionKind, "AudioAction", false}, {ActionKind, "AudioEnvironmentAction", false},
      {ActionKind, "TrafficAnimationAction", false}, {ActionKind, "EndRaceAction", false},
      {ActionKind, "KillPlayerAction", false}, {ActionKind, "ResetPlayerAction", false},
      {ActionKind, "ShockwaveAction", false},
      {EffectKind, "TriggerEffect", false}, {EffectKind, "ContactEffect", false},
      {EffectKind, "BillboardParticleEffect", false}, {EffectKind, "ScreenParticleEffect", false},
      {EffectKind, "MeshParticleEffect", false}, {EffectKind, "ForceEffect", false},
      {EffectKind, "RandomTimedEffect", false}, {EffectKind, "CarVelocityEffect", false},
      {EffectKind, "AudioEffect", false}, {EffectKind, "AudioSendEffect", false},
      {EffectKind, "ContactAudioEffect", false},
  };
  KENGINE::ComponentFactory factory;
  RegisterGameComponents(factory);
  KENGINE::GameComponent* system = factory.Create(game_, KCORE::PropertyPath("Trigger"),
                                                  KCORE::PropertyPath("TriggerSystem"),
                                                  KVISUAL::ClientTriggerComponent::kClassName);
  ASSERT_NE(system, nullptr);
  system->Init();
  KVISUAL::TriggerManager* triggers = KVISUAL::ClientManagers::FindTriggerManager(KVISUAL::ClientManagers::kName);
  KVISUAL::EffectManager* effects = KVISUAL::ClientManagers::FindEffectManager(KVISUAL::ClientManagers::kName);
  ASSERT_NE(triggers, nullptr);
  ASSERT_NE(effects, nullptr);
  // The race's trigger component adds the camera actions.
  KGAME::RegisterCameraActionClasses(*triggers);
  // Stays in force until the test body ends, so it covers each creation in the loop.
  KVISUAL::ScopedEffectManager current(effects);

  // Keeps the property blocks made for the definitions, so that they stay alive through the loop
  // and can be released together after it.
  std::vector<KCORE::PropertyBlockBase*> held;
  for (const Entry& e : table) {
    const bool registered = e.kind == TriggerKind  ? triggers->HasTriggerFactory(e.name)
                            : e.kind == ActionKind ? triggers->HasActionFactory(e.name)
                                                   : effects->HasFactory(e.name);
    // A pending name may be absent without failing the test, but once registered it is checked
    // like the others. Any other absent name stops the test at the next line.
    if (!registered && e.pending) continue;
    ASSERT_TRUE(registered) << e.name;
    const std::string at = std::string("Test.RegisteredTriggerClasses.") + e.name;
    // Builds the smallest definition the managers can create from: for TimedTrigger, the property
    // Test.RegisteredTriggerClasses.TimedTrigger.Type holding the text TimedTrigger. The table
    // below then points at the path without the final Type.
    held.push_back(pool_.Create<KCORE::String>(KCORE::PropertyPath((at + ".Type").c_str()), KCORE::String(e.name)));
    const KCORE::PropertyTable definition{KCORE::PropertyPath(at.c_str())};
    if (e.kind == TriggerKind) {
      KVISUAL::Trigger* made = triggers->CreateTrigger(definition, nullptr, 0);
      ASSERT_NE(made, nullptr) << e.name;
      // A non-null result alone would not reveal a name registered with another class's factory,
      // so the object's own type name is compared too.
      EXPECT_STREQ(made->GetTypeName(), e.name);
      // Taken out of the manager first and deleted second, so the manager is not left holding a
      // deleted object. Actions and effects follow the same order.
      triggers->RemoveTrigger(made);
      delete made;
    } else if (e.kind == ActionKind) {
      KVISUAL::TriggerAction* made = triggers->CreateAction(definition, 0);
      ASSERT_NE(made, nullptr) << e.name;
      EXPECT_STREQ(made->GetTypeName(), e.name);
      triggers->RemoveAction(made);
      delete made;
    } else {
      KVISUAL::EffectBase* made = effects->CreateEffect(definition);
      ASSERT_NE(made, nullptr) << e.name;
      EXPECT_STREQ(made->GetTypeName(), e.name);
      effects->RemoveEffect(made);
      delete made;
    }
  }
  for (KCORE::PropertyBlockBase* b : held) b->Release();
  // Released last, since the managers used throughout the loop were obtained by starting this
  // system.
  system->Release();
}

}  // namespace
