// Custom collision: the cars' classes in the world's matrix, the matrix from
// the class settings, and the friction that follows its setting.

#include <gtest/gtest.h>

#include "ResetTestSupport.h"
#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyArray.h"
#include "kgame/car/component/Car.h"
#include "kgame/reset/CustomCollision.h"
#include "kgame/reset/VolumeTriggerer.h"

namespace {

using resettest::LinkedCar;
using KCORE::Vector2;

// Makes `count` pairs whose x grows by 0.01 per index while y stays fixed, so a value read back
// from the matrix tells which pair it came from. With x = 0.5, pair 6 holds 0.56 and pair 8 holds
// 0.58; a distinct y per setting tells which array was used.
KCORE::Array<Vector2> CollisionTestPairs(float x, float y, int count = 12) {
  KCORE::Array<Vector2> pairs;
  for (int k = 0; k < count; ++k) pairs.PushBack(Vector2(x + 0.01f * static_cast<float>(k), y));
  return pairs;
}

// Binds the class settings, lets the component's Init mark both cars and fill the world's matrix,
// then reads single entries back. The cases show row 6 drawing on PlayerFast, 8 on AiFast and 9 on
// AiBoost.
TEST(CustomCollision, HumanAndAICarsMeetWithClassesSixAndEight) {
  LinkedCar game;
  KCORE::Property<int> classes[2];
  classes[0].Bind("Client.Cars.Car0.CollisionMatrixIndex", 6, 0);
  classes[1].Bind("Client.Cars.Car1.CollisionMatrixIndex", 8, 0);
  KCORE::PropertyArray<Vector2> fast("Settings.CollisionMatrix.PlayerFast", CollisionTestPairs(0.5f, 0.25f), 0);
  KCORE::PropertyArray<Vector2> ai("Settings.CollisionMatrix.AiFast", CollisionTestPairs(0.7f, 0.35f), 0);
  // Just pairs 0 and 1 exist here, with x 2.00 and 2.01, so a lookup for a higher class runs past
  // the end of the array.
  KCORE::PropertyArray<Vector2> boost("Settings.CollisionMatrix.AiBoost", CollisionTestPairs(2.0f, 3.0f, 2), 0);
  KCORE::Property<float> friction("Settings.CollisionMatrix.Friction", 0.4f, 0);
  KCORE::Property<float> restitution("Settings.CollisionMatrix.Restitution", 0.1f, 0);
  auto* human = game.Make<KGAME::Car>(false, "Car0", "Cars");
  auto* ai8 = game.Make<KGAME::Car>(false, "Car1", "Cars");
  KC::World world;
  auto* custom = game.Make<KGAME::CustomCollision>(false, "CustomCollision", "");
  // The two kludge settings live under the component's own path, so it has to be made before they
  // can be bound; they are bound before Init, which builds the matrix.
  KCORE::Property<bool> kludge(custom->GetFullPath() + KCORE::PropertyPath("UsePlayerMassKludge"), true, 0);
  KCORE::Property<float> power(custom->GetFullPath() + KCORE::PropertyPath("MassKludgePower"), 0.75f, 0);
  custom->SetWorld(&world);
  custom->Init();

  EXPECT_EQ(custom->GetMarkedCarCount(), 2);
  EXPECT_EQ(human->GetBody().collisionMatrixIndex, 6u);
  EXPECT_EQ(ai8->GetBody().collisionMatrixIndex, 8u);
  EXPECT_TRUE(human->GetBody().behaviourFlags & KC::kBehaviourCustomCollision);
  EXPECT_TRUE(ai8->GetBody().behaviourFlags & KC::kBehaviourCustomCollision);

  struct Case {
    const char* name;
    int row, column;
    // Factors 0 and 2 are x and y of the row class's pair at the column's index; 1 and 3 are those
    // of the column class's pair at the row's index. For row 8, column 6 that is AiFast pair 6
    // (0.76, 0.35) and PlayerFast pair 8 (0.58, 0.25). The kludge replaces just the human's half:
    // 0.58 becomes 0.25 and 0.25 becomes 0.
    float entry[4];
  };
  const Case cases[] = {
      // The human car first against an AI car: the kludge, 1 - 0.75.
      {"human meets AI", 6, 8, {0.25f, 0.76f, 0.0f, 0.35f}},
      // The AI car first keeps both classes' values.
      {"AI meets human", 8, 6, {0.76f, 0.58f, 0.35f, 0.25f}},
      {"human meets human", 6, 6, {0.56f, 0.56f, 0.25f, 0.25f}},
      {"human meets the static world", 6, 0, {0.5f, 1.0f, 0.25f, 1.0f}},
      // A short array leaves its missing pairs at 1.
      {"boosting AI beyond its two pairs", 9, 5, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"boosting AI within them", 9, 1, {2.01f, 1.0f, 3.0f, 1.0f}},
      {"class 3 against a car", 3, 6, {0.0f, 0.53f, 0.0f, 0.25f}},
      {"a car against class 3", 6, 3, {0.53f, 0.0f, 0.25f, 0.0f}},
      {"class 4 against a boosting car", 4, 9, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"class 4 against a fast car", 4, 8, {0.0f, 0.74f, 0.0f, 0.35f}},
      {"class 4 against class 3", 4, 3, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"classes beyond the settings", 11, 10, {1.0f, 1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float* entry = world.CollisionMatrixEntry(static_cast<uint32_t>(c.row), static_cast<uint32_t>(c.column));
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(entry[i], c.entry[i]) << "factor " << i;
  }

  // Friction and restitution follow their settings at once; the matrix
  // waits for the next Init.
  EXPECT_FLOAT_EQ(custom->GetAppliedFriction(), 0.4f);
  EXPECT_FLOAT_EQ(custom->GetAppliedRestitution(), 0.1f);
  friction.Set(0.9f);
  game.Pool().DispatchChanges();  // as the pool component does every frame
  EXPECT_FLOAT_EQ(custom->GetAppliedFriction(), 0.9f);
  EXPECT_FLOAT_EQ(custom->GetAppliedRestitution(), 0.1f);
  fast.Set(CollisionTestPairs(0.1f, 0.1f));
  // Still pair 6 of the first array; the new one would give 0.1 + 0.06 = 0.16.
  EXPECT_FLOAT_EQ(world.CollisionMatrixEntry(6, 6)[0], 0.56f);

  classes[0].Release();
  classes[1].Release();
  // The call names no world, so the values are not tied to the one in this test; without this line
  // later tests would start from 0.9 and 0.1.
  KC::SetCustomCollisionParameters(1.0f, 0.0f);  // the physics' defaults
}

// A trigger takes the car when its mask shares the bit 2 and its type fits: 0 and 1 share no bit
// with 2, while 0xFF does. Trigger 2 has the right mask but is refused for its type, which leaves
// 1 and 4.
TEST(VolumeTriggerer, ACarEnrolsWithTheVolumeTriggersItsMaskMatches) {
  LinkedCar game;
  KGAME::SceneTriggerList triggers;
  KGAME::SceneTriggerList::SetCurrent(&triggers);
  auto& list = triggers.Triggers();
  list.resize(5);
  list[0].activatorMask = 0;     // accepts nobody
  list[1].activatorMask = 2;     // cars
  list[2].activatorMask = 2;     // of another type
  list[2].type = 3;
  list[3].activatorMask = 1;     // cameras only
  list[4].activatorMask = 0xFF;  // everybody
  // The list is already current at this point, because Init is what enrols the object in it.
  auto* car = game.MakeInit<KGAME::Car>(false, "Car0", "Cars");
  auto* object = game.MakeInit<KGAME::CarVolumeTriggererObject>(false, "CarVolumeTriggererObject");
  EXPECT_EQ(object->GetEnrolmentCount(), 2);
  std::vector<std::size_t> enrolled;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].activators.empty()) enrolled.push_back(i);
  }
  EXPECT_EQ(enrolled, (std::vector<std::size_t>{1, 4}));
  // The activator reports the position of the car itself, so a trigger can test it without knowing
  // the car.
  EXPECT_EQ(list[1].activators[0]->GetActivatorPosition(), car->GetPosition());
  // A trigger made later learns nothing; Init again enrols once.
  list.emplace_back().activatorMask = 2;
  EXPECT_TRUE(list[5].activators.empty());
  object->Init();
  // Still one activator, not two: a second Init does not add to the earlier enrolment, and it also
  // picks up the trigger appended since.
  EXPECT_EQ(list[1].activators.size(), 1u);
  EXPECT_EQ(list[5].activators.size(), 1u);
  // `game` is declared before `triggers` and so is destroyed after it; from here on its components
  // find no current list.
  KGAME::SceneTriggerList::SetCurrent(nullptr);
}

// Covers both ends of the link: the object leaves the list on Release, and the list stops being
// current when it is destroyed. No Car is made, yet the object still enrols.
TEST(VolumeTriggerer, AnObjectGoneLeavesNoActivatorBehind) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::SceneTriggerList triggers;
    KGAME::SceneTriggerList::SetCurrent(&triggers);
    triggers.Triggers().resize(1);
    triggers.Triggers()[0].activatorMask = 2;
    auto* object = new KGAME::CarVolumeTriggererObject(nullptr, "Cars.Car0", "CarVolumeTriggererObject");
    object->Init();
    ASSERT_EQ(triggers.Triggers()[0].activators.size(), 1u);
    object->Release();
    EXPECT_TRUE(triggers.Triggers()[0].activators.empty());
  }
  // Nobody unset the list by hand, so its destructor at the end of the inner scope must have
  // cleared the pointer.
  EXPECT_EQ(KGAME::SceneTriggerList::GetCurrent(), nullptr);
  // The pool is a local of this test and must not stay current after it.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
