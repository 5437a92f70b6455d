// "AIRoles" from the server's master to the client's over the loop-back
// link: the client switches its matchers from the server's word.

#include <gtest/gtest.h>

#include <vector>

#include "../../kgame/race/RaceTestSupport.h"
#include "kai/game/AIParentChild.h"

namespace {

class AIRolesReplicationTest : public racetest::RaceLinkTest {};

TEST_F(AIRolesReplicationTest, TheServersRoleWordReachesTheClientsMaster) {
  pool_.SetValue(KCORE::PropertyPath("Server.AI.MasterAI.DatabasePath"),
                 KCORE::PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2"));
  pool_.SetValue(KCORE::PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.SpeedMatching.MaxSpeedMatchers"), 1);
  pool_.SetValue(KCORE::PropertyPath("Data.CurrentAI.GameModes.CombatRacingV2.SpeedMatching.PlayerAloneAreaFront"),
                 10.0f);
  auto* serverMaster = new KAI::ServerMasterAICombatRacingV2(server.get(), KCORE::PropertyPath("AI"),
                                                             KCORE::PropertyPath("MasterAI"));
  auto* clientMaster =
      new KAI::MasterAICombatRacingV2(client.get(), KCORE::PropertyPath("AI"), KCORE::PropertyPath("MasterAI"));
  serverMaster->Init();
  clientMaster->Init();
  EXPECT_EQ(serverMaster->matchers.settings.maxMatchers, 1);
  EXPECT_EQ(serverMaster->GetUpdateMask(), KENGINE::HookBits::Update);
  EXPECT_EQ(clientMaster->GetUpdateMask(), KENGINE::HookBits::BeginFrame);
  Tick(16);
  EXPECT_EQ(clientMaster->GetRoles(), 0u);
  // Alone for long enough (no waiting time set), the second AI car 200 m
  // ahead is the nearest: bit 1.
  for (int i = 0; i < 3; ++i) serverMaster->Step(16, 1000.0f, 3, {1300.0f, 1200.0f});
  EXPECT_EQ(serverMaster->matchers.roles, 0x2);
  for (uint32_t t = 32; t <= 96; t += 16) Tick(t);
  EXPECT_EQ(clientMaster->GetRoles(), 0x2u);
  serverMaster->Reset(frame);
  for (uint32_t t = 112; t <= 160; t += 16) Tick(t);
  EXPECT_EQ(clientMaster->GetRoles(), 0u);
  clientMaster->Release();
  serverMaster->Release();
}

}  // namespace
