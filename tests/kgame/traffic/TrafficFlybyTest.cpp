// Traffic vehicles are objects that may fly by: each vehicle's body is of
// its manager's kind, which a fly-by set holds once "TrafficManager" is
// among the added names; other bodies are of no kind.

#include <typeindex>
#include <vector>

#include "TrafficSupport.h"
#include "kgame/audio/RaceSounds.h"
#include "kgame/traffic/TrafficManager.h"

namespace {

using KGAME::FlybySounds;
using KGAME::TrafficGroup;
using KGAME::TrafficManager;

class TrafficFlyby : public traffictest::TrafficFixture {};

TEST_F(TrafficFlyby, AVehiclesBodyIsOfItsManagersKind) {
  WriteGroup("Level.Traffic.G", 2, {"data/traffic/sedan.scne"});
  const std::vector<KVISUAL::AnimationKey> keys = StraightKeys(5);
  auto* manager = new TrafficManager(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("TrafficManager"));
  TrafficGroup* g = manager->AddGroup(KCORE::PropertyPath("Level.Traffic.G"), 1, {Place(keys, 0.0f, 0.0f)}, loader_);
  ASSERT_NE(g, nullptr);
  manager->Place(frame_);
  ASSERT_GE(g->GetVehicleCount(), 1u);
  const std::type_index managerKind = typeid(*manager);
  for (uint32_t v = 0; v < g->GetVehicleCount(); ++v) {
    EXPECT_EQ(FlybySounds::KindOfBody(&g->GetVehicle(v).GetBody(), manager), managerKind) << v;
  }
  KC::Body stranger;
  EXPECT_EQ(FlybySounds::KindOfBody(&stranger, manager), std::type_index(typeid(void)));
  EXPECT_EQ(FlybySounds::KindOfBody(&g->GetVehicle(0).GetBody(), nullptr), std::type_index(typeid(void)))
      << "no manager chosen: not a fly-by kind";
  EXPECT_EQ(FlybySounds::KindOfBody(nullptr, manager), std::type_index(typeid(void)));

  // With the manager's kind chosen, a fast vehicle is requested.
  FlybySounds sounds(nullptr, KCORE::PropertyPath("Audio.InGame"), KCORE::PropertyPath("FlybySounds"));
  sounds.AddKind(managerKind);
  sounds.SetMinRelativeSpeed(10.0f);
  FlybySounds::Candidate fast;
  fast.body = &g->GetVehicle(0).GetBody();
  fast.kind = FlybySounds::KindOfBody(fast.body, manager);
  fast.velocity = KCORE::Vector3(0.0f, 0.0f, 25.0f);
  EXPECT_TRUE(sounds.Consider({fast}, KCORE::Vector3()));
  manager->Clear();
  manager->Release();
}

}  // namespace
