#pragma once
// The lobby's starter: on the host it runs the lobby countdown (ten minutes
// from the second player, shortened to 16 s by a full lobby and pushed back
// to 16 s by a join or leave in its last 15 s, ten times at most) and then
// the start countdown, and has the session start the game; the other peers
// mirror the replicated seconds. When the session's game starts, every peer
// hands the race's start (players, track, laps, mode) to its race handler
// once and lets go of the session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "knet/gamesession/MultiplayerGameSession.h"

namespace MATCHMAKING {

// One player of a race started from a lobby, in start order.
struct LobbyRacePlayer {
  int32_t peerId = -1;
  std::string name;
  int carSkin = 1;
  // 0 this machine's human, 2 a remote player.
  int type = 2;
};

// What a lobby's race starts with, the same on every machine.
struct LobbyRaceStart {
  uint32_t sessionId = 0;
  uint32_t seed = 0;
  std::string trackPath;
  std::string weatherPath;
  int laps = 0;
  // 4 derby, 1 race.
  int gameMode = 1;
  std::vector<LobbyRacePlayer> players;
  int localPlayer = -1;
};

class MultiplayerRacingStarter : public NETWORK::SessionStarter {
 public:
  static constexpr int32_t kLobbyCountdownMs = 600000;
  static constexpr int32_t kShortCountdownMs = 15999;
  static constexpr int32_t kMaxExtensions = 10;
  static constexpr uint32_t kFullLobby = 24;

  using RaceHandler = std::function<void(const LobbyRaceStart&)>;

  void Init() override {}
  // Attaches (a session) or detaches (null). A host's attachment clears
  // both countdowns.
  void SetGameSession(NETWORK::GameSessionBase* session);
  NETWORK::GameSessionBase* GetGameSession() const { return session_; }
  void SetRaceHandler(RaceHandler handler) { raceHandler_ = std::move(handler); }
  const RaceHandler& GetRaceHandler() const { return raceHandler_; }
  // The lobby countdown's length (a setting; ten minutes by default).
  void SetLobbyCountdownLength(int32_t ms) { lobbyLengthMs_ = ms; }
  // Host: ends the lobby countdown now; the race starts once every player
  // is ready.
  void StartNow() { startNow_ = true; }
  void TogglePause() { paused_ = !paused_; }

  // Once per frame while attached.
  void Update(int32_t elapsedMs);

  int32_t GetLobbyCountdownMs() const { return lobbyMs_; }
  int32_t GetStartCountdownMs() const { return startMs_; }
  int32_t GetExtensions() const { return extensions_; }
  bool IsPaused() const { return paused_; }

  // The race's skin for a player: ((session id + peer id) mod 5) + 1, at
  // least 1.
  static int CarSkin(int32_t sessionId, int32_t peerId);
  // The start of the session's game as this machine sees it.
  // The car-list index of a player who chose none.
  int32_t GetDefaultCarListIndex() const { return 0; }
  static LobbyRaceStart DescribeRace(NETWORK::GameSessionBase& session,
                                     const std::vector<NETWORK::SessionPlayerBase*>& players);

 private:
  void SetLobbyCountdown(int32_t ms);
  void SetStartCountdown(int32_t ms);
  void PushBack(uint32_t players);
  void AssignPlayerSlots();
  void StartRace(const std::vector<NETWORK::SessionPlayerBase*>& players);
  NETWORK::ReplicatedSession* Data() const;

  NETWORK::GameSessionBase* session_ = nullptr;
  NETWORK::SessionPlayerBase* localPlayer_ = nullptr;
  RaceHandler raceHandler_;
  // A session's events cannot drop a handler: each attachment's handler
  // holds this token's weak side, and a detachment lets the token go.
  std::shared_ptr<int> attachment_;
  bool startAnnounced_ = false;
  bool paused_ = false;
  bool startNow_ = false;
  uint32_t lastPlayerCount_ = 0;
  int32_t extensions_ = 0;
  int32_t lobbyMs_ = 0;
  int32_t startMs_ = 0;
  int32_t lobbyLengthMs_ = kLobbyCountdownMs;
};

}  // namespace MATCHMAKING
