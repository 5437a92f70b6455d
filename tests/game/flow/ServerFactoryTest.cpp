#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
