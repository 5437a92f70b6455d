#include <gtest/gtest.h>

#include <memory>

#include "EventSettings.h"
#include "Game.h"
#include "Server.h"
#include "flow/ServerFactory.h"
#include "kengine/EngineTestSupport.h"
#include "kengine/engine/GameEngine.h"

namespace {

class ServerFactory : public enginetest::PoolTest {};

TEST_F(ServerFactory, TheEnginesServerIsTheGamesServer) {
  KENGINE::GameEngine engine{KENGINE::GameEngineSettings()};
  std::unique_ptr<KENGINE::GameServer> server(CreateServer(&engine, KCORE::PropertyPath("Server")));
  ASSERT_NE(server, nullptr);
  EXPECT_NE(dynamic_cast<Server*>(server.get()), nullptr);
  EXPECT_EQ(server->GetEngine(), &engine);
  EXPECT_STREQ(server->GetBasePath().ToString().c_str(), "Server");
  EXPECT_EQ(KENGINE::GameServer::GetCurrent(), server.get());
  server.reset();
  EXPECT_EQ(KENGINE::GameServer::GetCurrent(), nullptr);
}

// The engine knows its client only through a link, which is no Game: the
// server loads the race of the game it was made with.
TEST_F(ServerFactory, TheServerLoadsTheRaceOfTheGameItWasMadeWith) {
  KENGINE::GameEngine engine{KENGINE::GameEngineSettings()};
  auto* game = new Game(nullptr, KCORE::PropertyPath("Client"), nullptr);
  EventSettings settings("EventSettings");
  std::unique_ptr<KENGINE::GameServer> server(CreateServer(&engine, KCORE::PropertyPath("Server"), game));
  auto* ours = dynamic_cast<Server*>(server.get());
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->GetEventSettings(), nullptr);  // no race yet
  game->SetEventSettings(&settings);
  EXPECT_EQ(ours->GetEventSettings(), &settings);
  game->SetEventSettings(nullptr);
  server.reset();
  delete game;
}

}  // namespace
