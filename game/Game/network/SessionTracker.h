#pragma once
// "Network.SessionTracker": turns the current game session's player events
// into two engine events that need no session to listen to. An arrival is
// told at once; departures wait for the synchronised frame and are told
// only during a race (the in-race state switches the hook on and off),
// last first. A departure is queued once per player: a machine's second
// player leaving in the same frame is told too. A departure names the car
// the game's start gave the player (its place among the starting players);
// a player the start left out is not told.

#include <memory>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace NETWORK {
class GameSessionBase;
class SessionPlayerBase;
}  // namespace NETWORK

class NetworkSessionTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "SessionTracker";
  using KENGINE::ClientComponent::ClientComponent;
  ~NetworkSessionTracker() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // Linked to the matchmaking's session events (the argument is the game
  // session).
  void AttachSession(void* session);
  void DetachSession(void* session);
  void* GetSession() const { return session_; }

  // The in-race state's entry and exit.
  void OnRaceEntered();
  void OnRaceExited() { StopTracking(); }
  void StopTracking();

  void HandlePlayerJoined(NETWORK::SessionPlayerBase* player);
  void HandlePlayerLeft(NETWORK::SessionPlayerBase* player);
  void HandleGameStarted(const std::vector<NETWORK::SessionPlayerBase*>& players);

  size_t GetPendingCount() const { return pending_.size(); }

  // (the player's 4-bit value, its name)
  KENGINE::Event PlayerArrived;
  KENGINE::Event PlayerLeft;

 private:
  struct Departure {
    int32_t peerId = -1;
    uint64_t playerId = 0;
    int value = 0;
    KCORE::String name;
  };

  struct Starter {
    int32_t peerId = -1;
    uint64_t playerId = 0;
    int car = 0;
    KCORE::String name;
  };

  NETWORK::GameSessionBase* session_ = nullptr;
  // The session's events cannot drop a handler: the handlers hold this
  // token's weak side, and a detachment lets it go.
  std::shared_ptr<int> attachment_;
  std::vector<Departure> pending_;
  // The players of the game the session last started, in start order.
  std::vector<Starter> starters_;
};
