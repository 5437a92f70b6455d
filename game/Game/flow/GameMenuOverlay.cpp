/*
 * Lets the menu overlay find the current game session: Init installs a finder that walks from the
 * owner through the matchmaking component and its network game on each call, giving null if a link
 * of that chain is missing.
 */
#include "flow/GameMenuOverlay.h"

#include "global/NetworkStandIns.h"
#include "kengine/engine/GameClientServerBase.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"

NETWORK::GameSessionBase* FindMatchMakingSession(KENGINE::GameClientServerBase* owner) {
  if (!owner) return nullptr;
  auto* matchMaking = dynamic_cast<NetworkMatchMaking*>(owner->GetComponent(KCORE::PropertyPath("Network.MatchMaking")));
  NETWORK::NetworkGame* game = matchMaking ? matchMaking->GetNetworkGame() : nullptr;
  return game ? dynamic_cast<NETWORK::GameSession*>(game->GetSession()) : nullptr;
}

void GameMenuOverlay2::Init() {
  KGAME::MenuOverlay2::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  SetSessionFinder([owner] { return FindMatchMakingSession(owner); });
}
