#pragma once
// The overlay as the game makes it ("MenuOverlay2"): its chat window
// attaches to the text chat of the game session that the matchmaking
// component ("Network.MatchMaking") holds through its network game.

#include "kgame/overlay/MenuOverlay2.h"

namespace KENGINE {
class GameClientServerBase;
}
namespace NETWORK {
class GameSessionBase;
}

// The game session of the owner's matchmaking: null without the component,
// a network game or a session of the game's class.
NETWORK::GameSessionBase* FindMatchMakingSession(KENGINE::GameClientServerBase* owner);

class GameMenuOverlay2 : public KGAME::MenuOverlay2 {
 public:
  using KGAME::MenuOverlay2::MenuOverlay2;
  void Init() override;
};
