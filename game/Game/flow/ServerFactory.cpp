#include "flow/ServerFactory.h"

#include "Server.h"

KENGINE::GameServer* CreateServer(KENGINE::GameEngine* engine, const KCORE::PropertyPath& name) {
  return new Server(engine, name);
}
