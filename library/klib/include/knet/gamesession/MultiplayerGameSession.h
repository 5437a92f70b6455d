#pragma once
// The game's session classes over the session logic: GameSession and
// SessionPlayer, which every machine builds (their replicated objects are
// ReplicatedSession and ReplicatedPlayer, class ids 19 and 20), and
// MultiplayerGameSession, the session a lobby creates: it fills the base
// session from the lobby's parameters, attaches the session information
// object and answers LAN discovery with the session's summary.

#include <memory>
#include <string>

#include "kcore/net/BitStream.h"
#include "knet/gamesession/GameSession.h"
#include "knet/lobby/LinkSession.h"
#include "knet/lobby/LobbyParameters.h"
#include "knet/lobby/LobbySessionList.h"

namespace NETWORK {

class SessionPlayer : public SessionPlayerBase {
 public:
  // Also clears the game's own values (car, start choice, scores, start
  // acknowledgement), so a new player announces them.
  void CreateCompanionObjects() override;
};

class GameSession : public GameSessionBase, public SummarySource {
 public:
  // The summary of a discovery reply ("ZW30" and the session's record).
  void WriteSummary(KCORE::BitStream& stream) override;
  // The summary as a session list entry: the password is only marked.
  LOBBY::SessionListInfo GetSummary();
  // Joins the session of a list entry; its type bit is kept in SessionType.
  bool JoinFromListEntry(const LOBBY::SessionListInfo& entry, const EndpointRecord& hostRecord, uint64_t playerId,
                         uint64_t invitation = 0, const std::string& password = std::string());
  std::unique_ptr<SessionPlayerBase> CreatePlayer() override;
  ReplicatedSession* CreateSessionData() override;
  ReplicatedSession* GetSession() { return GetData(); }
  uint32_t GetJoinSessionType() const { return joinSessionType_; }

 private:
  uint32_t joinSessionType_ = 0;
};

// A component the lobby's session owns for its start countdowns; made by
// the game level.
class SessionStarter {
 public:
  virtual ~SessionStarter() = default;
  virtual void Init() = 0;
};

class MultiplayerGameSession : public GameSession {
 public:
  explicit MultiplayerGameSession(const LOBBY::LobbyParameters& parameters,
                                  std::unique_ptr<SessionStarter> starter = nullptr);
  // The starter goes first, before the session it reads.
  ~MultiplayerGameSession() override;

  bool Create(uint64_t localPlayerId, int32_t linkParameter = 0) override;
  ReplicatedSession* CreateSessionData() override;
  // A joined machine names its own players too: the host gave them none.
  void OnJoinFinished(bool failed) override;
  SessionStarter* GetStarter() const { return starter_.get(); }

 private:
  // This machine's first player takes the active profile's name.
  void NameLocalPlayer();

  LOBBY::LobbyParameters parameters_;
  std::unique_ptr<SessionStarter> starter_;
};

}  // namespace NETWORK
