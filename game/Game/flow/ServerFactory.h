#pragma once
// The game's server factory: the application hands it to the engine's
// set-up, which calls it once with itself and the path "Server".

#include "kcore/property/PropertyPath.h"

namespace KENGINE {
class GameEngine;
class GameServer;
}  // namespace KENGINE

class Game;

// A new `Server` (the game's subclass of the engine's server) loading the
// race that `game` holds when its loading starts.
KENGINE::GameServer* CreateServer(KENGINE::GameEngine* engine, const KCORE::PropertyPath& name,
                                  const Game* game = nullptr);
