// Starting-grid slots, placement with too few start points, the local car's
// motion history, and the crowd's sounds through the recording backend.

#include <gtest/gtest.h>

#include <vector>

#include "RaceTestSupport.h"
#include "kengine/components/AudioSource.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/grid/RaceStateHelper.h"

namespace {

using namespace KGAME;

TEST(RaceGridSlots, EveryPlayerGetsTheSlotTheOptionsChoose) {
  struct Case {
    const char* name;
    int players, startingGrid;
    bool middle, network;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {"four cars, no options", 4, -1, false, false, {3, 2, 1, 0}},
      {"four cars, starting grid 1", 4, 1, false, false, {1, 2, 3, 0}},
      {"starting grid on the player's own slot", 4, 3, false, false, {3, 2, 1, 0}},
      {"starting grid past the field", 4, 9, false, false, {3, 2, 1, 0}},
      {"five cars in the middle", 5, -1, true, false, {1, 0, 2, 3, 4}},
      {"three cars in the middle get distinct slots", 3, -1, true, false, {1, 0, 2}},
      {"two cars ignore the middle", 2, -1, true, false, {1, 0}},
      {"network mode ignores both options", 4, 1, true, true, {3, 2, 1, 0}},
      {"no cars", 0, -1, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> slots = ComputeGridSlots(c.players, c.startingGrid, c.middle, c.network);
    EXPECT_EQ(slots, c.slots);
    std::vector<int> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<int>(i));
  }
}

class RaceGridTest : public racetest::RaceLinkTest {};

TEST_F(RaceGridTest, CarsBeyondTheStartPointsGoAboveTheOrigin) {
  AddCars(3);
  pool_.SetValue(KCORE::PropertyPath("Client.RaceStateHelper.PlayerStartingGrid"), -1);
  auto* helper = new RaceStateHelper(client.get(), KCORE::PropertyPath(), "RaceStateHelper");
  StartPoint point;
  point.position = KCORE::Vector3(10.0f, 1.0f, 20.0f);
  helper->SetStartPoints({point, point});  // slots 0 and 1 only
  helper->Init();
  EXPECT_EQ(helper->GetPlacedSlots(), (std::vector<int>{2, 1, 0}));
  const std::vector<KCORE::Vector3>& placed = helper->GetPlacedPositions();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].x, 0.0f);
  EXPECT_EQ(placed[0].y, RaceStateHelper::kNoSlotHeight);
  EXPECT_EQ(placed[0].z, 0.0f);
  EXPECT_EQ(placed[1].x, 10.0f);  // no car component: nothing to move back by
  EXPECT_EQ(placed[2].z, 20.0f);
  helper->Release();
}

// The game's client cars carry their player's "Id" and no "CarId" (only the
// server's do): they are still put on their slots, not left where they loaded.
TEST_F(RaceGridTest, ClientCarsKnownByTheirPlayerIdAreMovedOntoTheirSlots) {
  std::vector<KGAME::Car*> cars;
  for (int i = 0; i < 2; ++i) {
    const std::string name = "Car" + std::to_string(i);
    tables.push_back(std::make_unique<KCORE::PropertyTable>(("Client.Cars." + name).c_str()));
    pool_.SetValue(KCORE::PropertyPath(("Client.Cars." + name + ".Id").c_str()), i);
    cars.push_back(new KGAME::Car(client.get(), KCORE::PropertyPath("Cars"), KCORE::PropertyPath(name.c_str())));
  }
  auto* helper = new RaceStateHelper(client.get(), KCORE::PropertyPath(), "RaceStateHelper");
  StartPoint front, back;
  front.position = KCORE::Vector3(10.0f, 1.0f, 20.0f);
  back.position = KCORE::Vector3(-30.0f, 2.0f, -70.0f);
  helper->SetStartPoints({front, back});
  helper->Init();
  // Player 0 takes the last slot, player 1 the first.
  EXPECT_EQ(cars[0]->GetPosition().x, -30.0f);
  EXPECT_EQ(cars[0]->GetPosition().z, -70.0f);
  EXPECT_EQ(cars[1]->GetPosition().x, 10.0f);
  EXPECT_EQ(cars[1]->GetPosition().z, 20.0f);
  helper->Release();
  for (KGAME::Car* car : cars) car->Release();
}

TEST(RaceCrowdSounds, TheDerbyCheersTheLocalCarsFragsAndBoosItsWrecks) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  KENGINE::RecordingAudioBackend backend;
  {
    KENGINE::ScopedAudioBackend scoped(&backend);
    pool.SetValue(KCORE::PropertyPath("Data.Audio.InGame.Event_DerbyPlayCrowd"), 11);
    pool.SetValue(KCORE::PropertyPath("Data.Audio.InGame.Event_DerbyPlayCheer"), 12);
    pool.SetValue(KCORE::PropertyPath("Data.Audio.InGame.Event_DerbyPlayBoo"), 13);
    pool.SetValue(KCORE::PropertyPath("Audio.Derby.LocalCarId"), 2);
    auto* sounds = new DerbySounds(nullptr, "Audio", "Derby");
    sounds->Init();
    EXPECT_EQ(sounds->GetLocalCarId(), 2);
    sounds->OnFrag(2, 0);  // the local car fragged
    sounds->OnFrag(1, 2);  // the local car wrecked
    sounds->OnFrag(0, 1);  // none of the local car's business
    EXPECT_EQ(backend.PostsOf(static_cast<KENGINE::AudioSource*>(sounds)), (std::vector<uint32_t>{11, 12, 13}));
    // A car's frag tracker reaches the crowd through its FragAdded.
    KGAME::FragInfo frag;
    frag.attackerCarId = 3;
    frag.victimCarId = 2;
    sounds->OnFragAdded(frag);
    frag.attackerCarId = 2;
    frag.victimCarId = 1;
    sounds->OnFragAdded(frag);
    EXPECT_EQ(backend.PostsOf(static_cast<KENGINE::AudioSource*>(sounds)),
              (std::vector<uint32_t>{11, 12, 13, 13, 12}));
    EXPECT_EQ(sounds->GetEventId("Event_Missing"), 0u);
    sounds->Release();
    EXPECT_TRUE(backend.posts.empty());  // the source went away
  }
  // Without a table the source stays silent.
  KENGINE::AudioSource silent;
  EXPECT_FALSE(silent.Init(KCORE::PropertyPath("Data.Audio.Nothing")));
  silent.PostEvent(silent.GetEventId("Event_DerbyPlayCrowd"));
  EXPECT_TRUE(backend.posts.empty());
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
