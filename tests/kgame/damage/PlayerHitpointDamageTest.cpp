// The client side of hit points: "DestroySector" from the server releases
// the car's panels of that sector, and sectors from the wire are checked.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DamageTestSupport.h"
#include "LinkedCarsTest.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClient.h"
#include "kengine/sync/LoopbackLink.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/damage/PlayerHitpointDamage.h"

namespace {

// All panels of the helper share this box; the tests that use them look only at sectors and
// states.
constexpr float kPlayerHitpointPanelBox[6] = {0.0f, 0.0f, 0.0f, 0.05f, 0.4f, 0.6f};

// Panels of the given sectors (-1: none), fastened so only their sector frees them.
struct PlayerHitpointPanels {
  // Declared before the panels because members are destroyed in reverse order, so the car outlives
  // the panels that were given its address.
  KGAME::PanelCar car;
  std::vector<std::unique_ptr<KGAME::CarPanel>> owned;
  // The same panels as raw pointers, in the order of the sector list. AttachPanels is handed the
  // address of this vector, so the helper has to live until the player is detached from it.
  std::vector<KGAME::CarPanel*> panels;
  explicit PlayerHitpointPanels(std::initializer_list<int> sectors) {
    for (int sector : sectors) {
      // The name takes the size before the insertion, so the panels are called p0, p1 and so on.
      owned.push_back(std::make_unique<KGAME::CarPanel>(&car, "p" + std::to_string(owned.size()), KCORE::Matrix4(),
                                                        kPlayerHitpointPanelBox));
      KGAME::PanelSettings s;
      s.damageSectorIndex = sector;
      s.momentumRelease = 100000.0f;
      // An ASSERT cannot be used in a constructor. A failed setup is reported here and the panel
      // is still added, so indices keep matching the sector list.
      EXPECT_TRUE(owned.back()->Setup(s, {}, nullptr));
      panels.push_back(owned.back().get());
    }
  }
  // One flag per panel in construction order; any state other than Released reads as false.
  std::vector<bool> Released() const {
    std::vector<bool> r;
    for (const KGAME::CarPanel* p : panels) r.push_back(p->GetState() == KGAME::CarPanelState::Released);
    return r;
  }
};

class PlayerHitpointDamageTest : public damagetest::LinkedCarsTest {};

TEST_F(PlayerHitpointDamageTest, ADestroyedSectorOnTheServerReleasesThatSectorsPanelsOnTheClient) {
  const std::string table = "Data.TestCar.Gameplay.RacingDamage";
  pool_.SetValue(KCORE::PropertyPath((table + ".ArmorPoints").c_str()), 10.0f);
  pool_.SetValue(KCORE::PropertyPath((table + ".ArmorDamageScale").c_str()), 1.0f);
  auto* rules = Make<KGAME::ServerHitpointDamageRules>(server_.get(), "DamageRules", "HitpointDamageRules");
  auto* damage = Make<KGAME::ServerPlayerHitpointDamage>(server_.get(), "Cars.Car0", "HitpointDamage");
  rules->AddCar(damage);
  // The loader is called only once both values are in the pool, since it is handed nothing but the
  // table's path.
  damage->OnDamageTableLoaded(KCORE::PropertyPath(table.c_str()));
  auto* player = Make<KGAME::PlayerHitpointDamage>(client_.get(), "Cars.Car0", "HitpointDamage");
  // Two panels share sector 8, one has no sector and one has another, so a release that takes too
  // few or too many shows up in the flags.
  PlayerHitpointPanels p({8, -1, 8, 3});
  player->AttachPanels(&p.panels);

  // This is a copy, so the edit takes effect only through SetArmor. Sector 8 keeps 0.5 points and
  // the hit brings 3.0, which uses it up; the armour then reads exactly 0, not -2.5.
  auto armor = damage->GetArmor();
  armor[8] = 0.5f;
  damage->SetArmor(armor);
  // The braces zero the other sectors, so the hit touches sector 8 alone.
  KGAME::DamagePointEncoding::ArmorStatus hit{};
  hit.value[8] = 3.0f;
  rules->ApplyDamage(0, 1, hit, 0.1f, 10.0f, 0);
  ASSERT_EQ(damage->GetArmor(8), 0.0f);
  // There is no Pump between the damage and this check: the call has to reach the client within
  // ApplyDamage.
  EXPECT_EQ(player->GetDestroyedSectors(), 1u << 8);
  EXPECT_EQ(p.Released(), (std::vector<bool>{true, false, true, false}));
  // The panels are a local of this test, so the player must let go of them before they are
  // destroyed.
  player->AttachPanels(nullptr);
}

TEST_F(PlayerHitpointDamageTest, OnlyTheDescriptionsSectorsReleasePanels) {
  auto* player = Make<KGAME::PlayerHitpointDamage>(client_.get(), "Cars.Car0", "HitpointDamage");
  // Sectors 0 and 12 are the two ends of the accepted range; the panel with -1 must stay on even
  // when -1 itself arrives as a sector.
  PlayerHitpointPanels p({0, 12, -1});
  player->AttachPanels(&p.panels);
  struct Case {
    int sector;
    int released;
    uint32_t mask;
  } cases[] = {{-1, 0, 0u}, {13, 0, 0u}, {-2147483647 - 1, 0, 0u}, {40, 0, 0u}, {12, 1, 1u << 12}, {12, 0, 1u << 12},
               {0, 1, (1u << 12) | 1u}};
  // The cases run in order on one player, so the mask accumulates. The first 12 releases its panel
  // and sets bit 12; the second finds the panel already off and returns 0 with the mask unchanged;
  // sector 0 then adds bit 0, giving 4097. Refused sectors leave no bit, including 40, which a
  // 32-bit mask could not hold.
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

namespace {

// The car's loose parts from its description: tables over the shared
// defaults, refused tables and missing parents left out with their reason,
// children linked to their parents.
TEST(CarDamageParts, BuildsThePanelsTheDescriptionAllowsAndLinksTheirParents) {
  KCORE::PropertyPool pool;
  // Build receives only the description's path, so the tables have to be in the current pool.
  KCORE::PropertyPool::MakeCurrent(&pool);
  const KCORE::PropertyPath description("Data.Cars.Tester");
  EXPECT_EQ(KGAME::CarDamageParts::PanelTablesOf(description), KCORE::PropertyPath("Data.Cars.Tester.Panels"));
  EXPECT_EQ(KGAME::CarDamageParts::DefaultsOf(description), KCORE::PropertyPath("Data.CarCommon.PanelDefaults"));
  // The generic value parameter lets each entry be stored under its own type: int, float or
  // String.
  auto set = [&pool](const char* key, auto value) {
    pool.SetValue(KCORE::PropertyPath((std::string("Data.Cars.Tester.Panels.") + key).c_str()), value);
  };
  // Stands in for parts that set no mass of their own; the door's own 0 overrides it and gets the
  // door refused.
  pool.SetValue(KCORE::PropertyPath("Data.CarCommon.PanelDefaults.Mass"), 40.0f);
  set("hood.DamageSectorIndex", 8);
  set("scoop.Parent", KCORE::String("hood"));
  set("scoop.DamageSectorIndex", 8);
  set("door.Mass", 0.0f);  // would divide by zero
  set("flap.Parent", KCORE::String("wing"));
  set("flaplet.Parent", KCORE::String("flap"));
  std::vector<KGAME::CarDamageParts::PartSource> sources;
  // The flap's parent, wing, is not among the sources, and the flaplet falls with the refused
  // flap. The pipe has no table at all and is built from the defaults.
  for (const char* name : {"hood", "scoop", "door", "flap", "flaplet", "pipe"}) {
    KGAME::CarDamageParts::PartSource s;
    s.name = name;
    s.node = KCORE::Matrix4::Translation(KCORE::Vector3(0, 1, static_cast<float>(sources.size())));
    const float box[6] = {0, 0, 0, 0.5f, 0.1f, 0.5f};
    std::copy(box, box + 6, s.box);
    s.exhaust = std::string(name) == "pipe";
    sources.push_back(s);
  }
  KGAME::CarDamageParts parts;
  std::vector<std::string> refused;
  // Six sources less door, flap and flaplet leave three; each part left out adds one message.
  EXPECT_EQ(parts.Build(sources, {}, description, 1200.0f, &refused), 3);
  std::vector<std::string> names;
  for (const KGAME::CarPanel* p : parts.GetPanels()) names.push_back(p->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"hood", "scoop", "pipe"}));
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_NE(refused[0].find("door"), std::string::npos);
  EXPECT_NE(refused[0].find("Mass"), std::string::npos);
  EXPECT_NE(refused[1].find("flap"), std::string::npos);
  EXPECT_NE(refused[2].find("flaplet"), std::string::npos);
  EXPECT_EQ(parts.GetPanels()[1]->GetParent(), parts.GetPanels()[0]);
  EXPECT_EQ(parts.GetPanels()[0]->GetChildCount(), 1);
  // The exhaust flag of the source decides that this panel is built as a CarExhaustPipe.
  EXPECT_NE(dynamic_cast<KGAME::CarExhaustPipe*>(parts.GetPanels()[2]), nullptr);
  EXPECT_EQ(parts.GetPanelCar().mass, 1200.0f);

  // A destroyed sector 8 takes the hood and its scoop; a repair puts them back.
  const uint64_t intact = parts.Hash(0);
  // (The scoop goes with its parent, before the sector's walk reaches it.)
  EXPECT_EQ(KGAME::CarPanel::ReleaseSector(parts.GetPanels(), 8), 1);
  EXPECT_EQ(parts.GetPanels()[0]->GetState(), KGAME::CarPanelState::Released);
  EXPECT_EQ(parts.GetPanels()[1]->GetState(), KGAME::CarPanelState::Released);
  EXPECT_NE(parts.GetPanels()[2]->GetState(), KGAME::CarPanelState::Released);
  EXPECT_NE(parts.Hash(0), intact);
  parts.Repair();
  for (const KGAME::CarPanel* p : parts.GetPanels()) EXPECT_NE(p->GetState(), KGAME::CarPanelState::Released);
  // A second build starts afresh.
  set("door.Mass", 30.0f);
  refused.clear();
  // With a mass of 30 the door now passes, while flap and flaplet are still refused. The result is
  // 4, not 7, because the first build's panels are gone.
  EXPECT_EQ(parts.Build(sources, {}, description, 1200.0f, &refused), 4);
  // The pool is a local of this test, so it must stop being the current one before it is
  // destroyed.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
