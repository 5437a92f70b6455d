// The HUD's adapters over a client's own cars: the minimap's half (the map
// position and heading of each other car's entity and of the local car, the
// car layer's entities, the map bounds) and the players' names.

#include "kgame/hud/HudAdapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "HudTestCars.h"

namespace {

using hud_test::CarSpec;
using KGAME::HudEnvironmentAdapter;
using KGAME::MinimapEntityInfo;
using KGAME::MinimapPoint;

class HudAdaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    KGAME::SetHudDriverNameSource(nullptr);
    adapter_.reset();
    cars_.reset();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  HudEnvironmentAdapter& Make(const std::vector<CarSpec>& specs) {
    cars_ = std::make_unique<hud_test::TestCars>(pool_, client_.get(), specs);
    adapter_ = std::make_unique<HudEnvironmentAdapter>(client_.get(), KCORE::PropertyPath("Cars.Car0"), false, 3);
    return *adapter_;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<hud_test::TestCars> cars_;
  std::unique_ptr<HudEnvironmentAdapter> adapter_;
};

TEST_F(HudAdaptersTest, APlayerIsNamedByItsCarTagThenByTheGamesDriverNameThenByItsNumber) {
  // The game knows car 0's and car 2's drivers; car 2 also has a tag.
  KGAME::SetHudDriverNameSource([this](KENGINE::GameClientServerBase* owner, int car) {
    EXPECT_EQ(owner, client_.get());
    return car == 0 ? std::string("HOST DRIVER") : car == 2 ? std::string("GUEST DRIVER") : std::string();
  });
  cars_ = std::make_unique<hud_test::TestCars>(pool_, client_.get(), std::vector<CarSpec>(4));
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car2.CarTag.PlayerName"), KCORE::String("TAGGED"));
  adapter_ = std::make_unique<HudEnvironmentAdapter>(client_.get(), KCORE::PropertyPath("Cars.Car0"), false, 3);
  EXPECT_EQ(adapter_->GetPlayerName(0), "HOST DRIVER");
  EXPECT_EQ(adapter_->GetPlayerName(1), "PLAYER 2");
  EXPECT_EQ(adapter_->GetPlayerName(2), "TAGGED");
  EXPECT_EQ(adapter_->GetPlayerName(3), "PLAYER 4");
  EXPECT_EQ(adapter_->GetPlayerName(7), "");
}

// Each case places car 1 (an entity) and car 0 (the local car) alike.
TEST_F(HudAdaptersTest, MapPositionIsMinusZMinusXAndHeadingFollowsTheForwardVector) {
  struct Case {
    KCORE::Vector3 position;
    float fx, fz;
    MinimapPoint map;
    float degrees;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0.0f, 1.0f, {0, 0}, -180.0f},
      {{3, 7, -2}, 1.0f, 0.0f, {2, -3}, -90.0f},
      {{-40.5f, 1, 12.25f}, 0.0f, -1.0f, {-12.25f, 40.5f}, 0.0f},
      {{100, -5, 100}, -1.0f, 0.0f, {-100, -100}, -270.0f},
      {{1, 0, 1}, 0.6f, 0.8f, {-1, -1}, -143.130102f},
      {{1, 0, 1}, -0.6f, -0.8f, {-1, -1}, -323.130102f},
  };
  HudEnvironmentAdapter& race = Make({CarSpec{}, CarSpec{}});
  ASSERT_EQ(race.GetEntityAdapters().size(), 1u);
  const KGAME::HudEntityAdapter& entity = *race.GetEntityAdapters()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at (" << c.position.x << ", " << c.position.y << ", " << c.position.z
                                    << ") facing (" << c.fx << ", " << c.fz << ")");
    for (int car = 0; car < 2; ++car) cars_->Place(car, CarSpec{c.position, c.fx, c.fz, 1});
    const MinimapPoint map = entity.GetMapPosition();
    EXPECT_EQ(map.x, c.map.x);
    EXPECT_EQ(map.y, c.map.y);
    EXPECT_NEAR(entity.GetHeading(), c.degrees, 1e-3f);
    const MinimapPoint local = race.GetLocalMapPosition();
    EXPECT_EQ(local.x, c.map.x);
    EXPECT_EQ(local.y, c.map.y);
    EXPECT_NEAR(race.GetLocalHeading(), c.degrees, 1e-3f);
  }
}

TEST_F(HudAdaptersTest, TheCarLayerHoldsTheOtherCarsStillRacingInTheirOrder) {
  HudEnvironmentAdapter& race = Make({
      CarSpec{{0, 0, 0}, 0, 1, 1},    // the local car: never an entity
      CarSpec{{3, 0, 4}, 0, 1, 1},    // map (-4, -3): 25
      CarSpec{{1, 0, 1}, 0, 1, 2},    // wrecked: not on the layer
      CarSpec{{-6, 0, 8}, 0, 1, 1},   // map (-8, 6): 100
      CarSpec{{2, 0, 2}, 0, 1, 5},    // disconnected
  });
  // One entity per other player, in the same order, whatever its status.
  ASSERT_EQ(race.GetEntityAdapters().size(), 4u);
  ASSERT_EQ(race.GetOthers().size(), 4u);
  const int statuses[4] = {1, 2, 1, 5};
  for (std::size_t k = 0; k < 4; ++k) {
    const MinimapPoint map = race.GetEntityAdapters()[k]->GetMapPosition();
    const MinimapPoint other = KGAME::HudMapPosition(race.GetOthers()[k]->GetCar()->GetPosition());
    EXPECT_EQ(map.x, other.x) << k;
    EXPECT_EQ(map.y, other.y) << k;
    EXPECT_EQ(race.GetEntityAdapters()[k]->GetRaceStatus(), statuses[k]) << k;
  }
  // The list is appended to, not replaced.
  std::vector<MinimapEntityInfo> list(1);
  race.GetEntities(&list, KGAME::MinimapEnvironment::kCarLayer);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].entity, nullptr);
  EXPECT_EQ(list[1].entity, race.GetEntityAdapters()[0].get());
  EXPECT_EQ(list[1].lengthSquared, 25.0f);
  EXPECT_EQ(list[2].entity, race.GetEntityAdapters()[2].get());
  EXPECT_EQ(list[2].lengthSquared, 100.0f);
  for (int layer : {0, 1, 3, -2}) {
    std::vector<MinimapEntityInfo> none;
    race.GetEntities(&none, layer);
    EXPECT_TRUE(none.empty()) << "layer " << layer;
  }
  // Statuses are read at each call: the wrecked car racing again is back in
  // its place, the one gone out leaves.
  cars_->SetStatus(2, 1);
  cars_->SetStatus(3, 3);
  list.clear();
  race.GetEntities(&list, KGAME::MinimapEnvironment::kCarLayer);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].entity, race.GetEntityAdapters()[0].get());
  EXPECT_EQ(list[1].entity, race.GetEntityAdapters()[1].get());
  EXPECT_EQ(list[1].lengthSquared, 2.0f);
}

// A race of one: nothing on the map but the local car; without a track the
// map spans twice the 10-unit radius.
TEST_F(HudAdaptersTest, ARaceOfOneHasNoEntitiesAndNoTrackGivesTheSmallestMap) {
  HudEnvironmentAdapter& race = Make({CarSpec{{5, 0, -3}, 1, 0, 1}});
  EXPECT_TRUE(race.GetEntityAdapters().empty());
  std::vector<MinimapEntityInfo> list;
  race.GetEntities(&list, KGAME::MinimapEnvironment::kCarLayer);
  EXPECT_TRUE(list.empty());
  const float* bounds = race.GetMapBounds();
  EXPECT_EQ(bounds[0], 0.0f);
  EXPECT_EQ(bounds[1], 0.0f);
  EXPECT_EQ(bounds[2], 20.0f);
  EXPECT_EQ(bounds[3], 20.0f);
  EXPECT_EQ(race.GetLocalMapPosition().x, 3.0f);
  EXPECT_EQ(race.GetLocalMapPosition().y, -5.0f);
}

}  // namespace
