// The gameplay table loader follows the player's references to its tables
// and tells the listeners again when a table changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamageTestSupport.h"

namespace {

// Checks that two loaders, one for each car, announce the path of one shared damage table at Init
// and again after a value in it changes. Each car's entry names a reference property, and that
// property holds the table's path. A TableLog writes down the paths a loader announces, while the
// car's hit points listen to the same damage event and take up the new values. Listeners are
// subscribed before Init, and a later change is announced through DispatchChanges.
struct TableLog {
  std::vector<std::string> damage, boost;
  void Damage(KCORE::PropertyPath path) { damage.push_back(path.ToString().c_str()); }
  void Boost(KCORE::PropertyPath path) { boost.push_back(path.ToString().c_str()); }
};

TEST(GameplayTableLoader, BothCarsHearTheSharedTableAndItsReload) {
  damagetest::DamageServer s(2);
  KCORE::PropertyPool& pool = s.Pool();
  // Both cars' entries point at one damage table; car 1 has no boost reference.
  pool.SetValue(KCORE::PropertyPath("Data.TestCar.Gameplay.DamageRef"), KCORE::String(damagetest::DamageServer::kTable));
  pool.SetValue(KCORE::PropertyPath("Data.TestCar.Gameplay.BoostRef"), KCORE::String("Data.TestCar.Gameplay.Boost"));
  pool.SetValue(KCORE::PropertyPath("Data.TestCar.Gameplay.Boost.Rate"), 2.0f);
  for (int i = 0; i < 2; ++i) {
    const std::string car = "Server.Cars.Car" + std::to_string(i);
    pool.SetValue(KCORE::PropertyPath((car + ".DatabasePath").c_str()), KCORE::String("Data.TestCar"));
    // Two steps lead to the table: this entry holds the path of DamageRef, and the value of
    // DamageRef is kTable. The logs must show kTable, not the reference.
    pool.SetValue(KCORE::PropertyPath((car + ".DamageRules.DatabasePathRef").c_str()),
                  KCORE::String("Data.TestCar.Gameplay.DamageRef"));
    if (i == 0) {
      pool.SetValue(KCORE::PropertyPath((car + ".Boost.DatabasePathRef").c_str()),
                    KCORE::String("Data.TestCar.Gameplay.BoostRef"));
    }
  }
  KENGINE::GameServer server(nullptr, "Server");
  // A fixed array, so the addresses bound to the events stay valid for the loaders' whole life.
  TableLog logs[2];
  std::vector<KGAME::ServerGameplayTableLoader*> loaders;
  for (int i = 0; i < 2; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i);
    auto* loader = new KGAME::ServerGameplayTableLoader(&server, KCORE::PropertyPath(car.c_str()),
                                                         KCORE::PropertyPath("GameplayTableLoader"));
    loader->damageTableLoaded.Subscribe(KENGINE::Event::Bind(&logs[i], &TableLog::Damage));
    loader->boostTableLoaded.Subscribe(KENGINE::Event::Bind(&logs[i], &TableLog::Boost));
    loader->damageTableLoaded.Subscribe(
        KENGINE::Event::Bind(s.car(i).damage, &KGAME::ServerPlayerHitpointDamage::OnDamageTableLoaded));
    // The first announcement is expected from this call, with no dispatch in between, so a
    // listener added afterwards would miss it.
    loader->Init();
    loaders.push_back(loader);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(logs[i].damage, std::vector<std::string>{damagetest::DamageServer::kTable}) << i;
  }
  EXPECT_EQ(logs[0].boost, std::vector<std::string>{"Data.TestCar.Gameplay.Boost"});
  // A missing reference is allowed: nothing is announced for it, and car 1's damage table still
  // loads.
  EXPECT_TRUE(logs[1].boost.empty());

  // A changed value of the table reaches both cars' hit points.
  pool.SetValue(KCORE::PropertyPath((std::string(damagetest::DamageServer::kTable) + ".ArmorPoints").c_str()), 40.0f);
  pool.DispatchChanges();
  for (int i = 0; i < 2; ++i) {
    // At least two, the one from Init and one for the change; how often a change is repeated is
    // left open.
    EXPECT_GE(logs[i].damage.size(), 2u) << i;
    EXPECT_FLOAT_EQ(s.car(i).damage->GetArmor(3), 40.0f) << i;
  }
  // The vector holds plain pointers, so the loaders are released by hand while the server and the
  // logs still exist.
  for (auto* loader : loaders) loader->Release();
}

}  // namespace
