/*
 * Builds the game's Server and points it at the game, null by default, before handing it back.
 */
#include "flow/ServerFactory.h"

#include "Server.h"

KENGINE::GameServer* CreateServer(KENGINE::GameEngine* engine, const KCORE::PropertyPath& name, const Game* game) {
  auto* server = new Server(engine, name);
  server->SetGame(game);
  return server;
}
