#pragma once
// What the race's results need of a network game session: whether it is
// active and its replicated player list, each player with an id, a total
// score and a count of wins that the session replicates once marked
// changed. The networking layer's match-making component implements the
// source; the race only speaks through these interfaces.

namespace KGAME {

class MatchSessionPlayer {
 public:
  virtual ~MatchSessionPlayer() = default;
  virtual int GetId() const = 0;
  virtual int GetTotalScore() const = 0;
  virtual void SetTotalScore(int score) = 0;
  virtual int GetWins() const = 0;
  virtual void SetWins(int wins) = 0;
  // The two values are sent to the other peers with the next replication.
  virtual void MarkTotalScoreChanged() = 0;
  virtual void MarkWinsChanged() = 0;
};

class MatchMakingSession {
 public:
  virtual ~MatchMakingSession() = default;
  virtual bool IsActive() const = 0;
  virtual int GetPlayerCount() const = 0;
  // Null outside 0..count-1.
  virtual MatchSessionPlayer* GetPlayer(int index) = 0;
};

// The match-making component ("Network.MatchMaking") as the race sees it.
class MatchMakingSessionSource {
 public:
  virtual ~MatchMakingSessionSource() = default;
  // The current game session, or null between sessions.
  virtual MatchMakingSession* GetCurrentGameSession() = 0;
};

}  // namespace KGAME
