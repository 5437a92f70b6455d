// The client side of hit points: "DestroySector" from the server releases
// the car's panels of that sector, and sectors from the wire are checked.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DamageTestSupport.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/damage/PlayerHitpointDamage.h"

namespace {

constexpr float kPlayerHitpointPanelBox[6] = {0.0f, 0.0f, 0.0f, 0.05f, 0.4f, 0.6f};

// Panels of the given sectors (-1: none), fastened so only their sector frees them.
struct PlayerHitpointPanels {
  KGAME::PanelCar car;
  std::vector<std::unique_ptr<KGAME::CarPanel>> owned;
  std::vector<KGAME::CarPanel*> panels;
  explicit PlayerHitpointPanels(std::initializer_list<int> sectors) {
    for (int sector : sectors) {
      owned.push_back(std::make_unique<KGAME::CarPanel>(&car, "p" + std::to_string(owned.size()), KCORE::Matrix4(),
                                                        kPlayerHitpointPanelBox));
      KGAME::PanelSettings s;
      s.damageSectorIndex = sector;
      s.momentumRelease = 100000.0f;
      EXPECT_TRUE(owned.back()->Setup(s, {}, nullptr));
      panels.push_back(owned.back().get());
    }
  }
  std::vector<bool> Released() const {
    std::vector<bool> r;
    for (const KGAME::CarPanel* p : panels) r.push_back(p->GetState() == KGAME::CarPanelState::Released);
    return r;
  }
};

class PlayerHitpointDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link_ = std::make_unique<KENGINE::LoopbackLink>(client_.get(), server_.get());
    for (const char* side : {"Server.Cars.Car0", "Client.Cars.Car0"}) {
      tables_.push_back(std::make_unique<KCORE::PropertyTable>(side));
      pool_.SetValue(KCORE::PropertyPath((std::string(side) + ".CarId").c_str()), 0);
    }
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    link_.reset();
    client_.reset();
    server_.reset();
    tables_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Make(KENGINE::GameClientServerBase* owner, const char* parent, const char* name) {
    T* c = new T(owner, KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    c->Init();
    made_.push_back(c);
    return c;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KENGINE::LoopbackLink> link_;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables_;
  std::vector<KENGINE::GameComponent*> made_;
};

TEST_F(PlayerHitpointDamageTest, ADestroyedSectorOnTheServerReleasesThatSectorsPanelsOnTheClient) {
  const std::string table = "Data.TestCar.Gameplay.RacingDamage";
  pool_.SetValue(KCORE::PropertyPath((table + ".ArmorPoints").c_str()), 10.0f);
  pool_.SetValue(KCORE::PropertyPath((table + ".ArmorDamageScale").c_str()), 1.0f);
  auto* rules = Make<KGAME::ServerHitpointDamageRules>(server_.get(), "DamageRules", "HitpointDamageRules");
  auto* damage = Make<KGAME::ServerPlayerHitpointDamage>(server_.get(), "Cars.Car0", "HitpointDamage");
  rules->AddCar(damage);
  damage->OnDamageTableLoaded(KCORE::PropertyPath(table.c_str()));
  auto* player = Make<KGAME::PlayerHitpointDamage>(client_.get(), "Cars.Car0", "HitpointDamage");
  PlayerHitpointPanels p({8, -1, 8, 3});
  player->AttachPanels(&p.panels);

  auto armor = damage->GetArmor();
  armor[8] = 0.5f;
  damage->SetArmor(armor);
  KGAME::DamagePointEncoding::ArmorStatus hit{};
  hit.value[8] = 3.0f;
  rules->ApplyDamage(0, 1, hit, 0.1f, 10.0f, 0);
  ASSERT_EQ(damage->GetArmor(8), 0.0f);
  EXPECT_EQ(player->GetDestroyedSectors(), 1u << 8);
  EXPECT_EQ(p.Released(), (std::vector<bool>{true, false, true, false}));
  player->AttachPanels(nullptr);
}

TEST_F(PlayerHitpointDamageTest, OnlyTheDescriptionsSectorsReleasePanels) {
  auto* player = Make<KGAME::PlayerHitpointDamage>(client_.get(), "Cars.Car0", "HitpointDamage");
  PlayerHitpointPanels p({0, 12, -1});
  player->AttachPanels(&p.panels);
  struct Case {
    int sector;
    int released;
    uint32_t mask;
  } cases[] = {{-1, 0, 0u}, {13, 0, 0u}, {-2147483647 - 1, 0, 0u}, {40, 0, 0u}, {12, 1, 1u << 12}, {12, 0, 1u << 12},
               {0, 1, (1u << 12) | 1u}};
  for (const Case& c : cases) {
    EXPECT_EQ(player->OnDestroySector(c.sector), c.released) << c.sector;
    EXPECT_EQ(player->GetDestroyedSectors(), c.mask) << c.sector;
  }
  EXPECT_EQ(p.Released(), (std::vector<bool>{true, true, false}));
  player->AttachPanels(nullptr);
  EXPECT_EQ(player->OnDestroySector(3), 0);  // no panels attached: recorded only
  EXPECT_NE(player->GetDestroyedSectors() & (1u << 3), 0u);
}

}  // namespace
