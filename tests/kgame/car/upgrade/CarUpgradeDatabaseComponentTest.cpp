/*
 * Creates the upgrade database component under a game client, initialises it and checks that both
 * catalogues can be searched afterwards. The sample catalogue is loaded before Init.
 */
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"

#include <gtest/gtest.h>

#include "../CarTestData.h"
#include "kengine/engine/GameClient.h"

namespace {

class CarUpgradeDatabaseComponentTest : public cartest::PoolFixture {
 protected:
  // The slots are global and would carry over into the next test.
  void TearDown() override {
    KGAME::CarUpgradeDatabase::ClearGlobalSlots();
    PoolFixture::TearDown();
  }
};

TEST_F(CarUpgradeDatabaseComponentTest, BuildsTheCatalogueOnceBothDatabasesAreLoaded) {
  LoadCatalogue();
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
  auto* component = new KGAME::CarUpgradeDatabaseComponent(client.get(), KCORE::PropertyPath("Game"),
                                                             KCORE::PropertyPath("UpgradeDatabase"));
  EXPECT_EQ(component->GetDataPath(), KCORE::PropertyPath("Data.UpgradeParts"));
  EXPECT_EQ(component->GetBundlePath(), KCORE::PropertyPath("Data.UpgradeBundles"));
  component->Init();
  EXPECT_GE(component->GetRebuildCount(), 1);
  EXPECT_NE(component->GetDatabase().FindPart("semislick"), nullptr);
  EXPECT_NE(component->GetDatabase().FindBundle("stock"), nullptr);
  // Released while the client it was constructed with still exists; the client goes last.
  component->Release();
  client.reset();
}

}  // namespace
