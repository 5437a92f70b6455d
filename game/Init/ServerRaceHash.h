#pragma once
// The race's state as a machine's server holds it (every car's standing and
// race status, the derby's rules), hashed: machines handed the same frames
// hold the same state, whatever each client predicted ahead of it.

#include <cstdint>

namespace KENGINE {
class GameServer;
}

uint64_t HashServerRaceState(const KENGINE::GameServer& server);
