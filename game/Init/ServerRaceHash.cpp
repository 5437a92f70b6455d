/*
 * Chains selected values of a server's standings, race statuses and derby rules into one 64-bit
 * number, each step starting from the hash before it. Components of other kinds are passed over,
 * so with none of the three present the seed comes back unchanged.
 */
#include "ServerRaceHash.h"

#include <cstddef>

#include "TestRunConfig.h"
#include "kengine/engine/GameServer.h"
#include "kgame/race/rules/DerbyRules.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/RaceStatus.h"

namespace {

// Reads the value's raw bytes, so T must hold no padding or pointers: those can differ between
// machines whose values are equal.
template <class T>
uint64_t Mix(uint64_t hash, const T& value) {
  return TestRunHashBytes(hash, &value, sizeof value);
}

}  // namespace

uint64_t HashServerRaceState(const KENGINE::GameServer& server) {
  // The components in the server's own order, which every machine builds
  // the same way from the same race.
  uint64_t hash = kTestRunHashSeed;
  for (const KENGINE::GameComponent* component : server.GetComponents()) {
    if (const auto* standing = dynamic_cast<const KGAME::ServerRacePositionTracker*>(component)) {
      hash = Mix(hash, standing->GetCarId());
      hash = Mix(hash, standing->GetPosition());
      hash = Mix(hash, standing->GetLap());
      hash = Mix(hash, standing->GetRaceDistance());
      hash = Mix(hash, standing->IsFinished());
      hash = Mix(hash, standing->IsEliminated());
    } else if (const auto* status = dynamic_cast<const KGAME::ServerPlayerRaceStatus*>(component)) {
      hash = Mix(hash, status->GetCarId());
      hash = Mix(hash, status->GetStatus());
      hash = Mix(hash, status->GetContactTimer());
    } else if (const auto* derby = dynamic_cast<const KGAME::ServerDerbyRules*>(component)) {
      hash = Mix(hash, derby->GetGameTimer());
      hash = Mix(hash, derby->GetDeaths());
      // Entry by entry, so the container's own bytes stay out; an empty order adds nothing.
      for (std::size_t i = 0; i < derby->GetDeathOrder().Size(); ++i) hash = Mix(hash, derby->GetDeathOrder()[i]);
    }
  }
  return hash;
}
